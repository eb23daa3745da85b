// Sound net editor: the area "Sound net editor" with its vertical divider "vdiv", the
// net view "sound net (int)" that draws the synth network as boxes joined by lines, the
// pen handling (select, move, pan, link, unlink), the activity lights, and the Synth
// menu (new, delete, load, save, properties, info, CPU usage).
//
// Net coordinates: 1024 spans the view's width (x) or height (y); a net point px is
// drawn at view x = (W × (px + view_x)) >> 10 (truncating toward minus infinity).
// Positions are kept as the network stores them: moving a synth far off the view is
// allowed, and the window's clipping keeps every line and box inside the view.
//
// Threads: GUI only. Linking, unlinking and removing pause the audio stream around the
// change; moving a synth or the view changes positions the renderer never reads. The
// activity lights read the renderer's atomic `activity` word, never the audio buffers.
#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

// Colours are 16-bit values packed as 5 bits red, 6 green and 5 blue, the layout that link_grey
// and light_color take apart; the box faces chosen here are also what the activity lights darken.
static constexpr uint16_t AREA_COLOR = 0xD69A;
static constexpr uint16_t VDIV_COLOR = 0xC618;
static constexpr uint16_t VIEW_COLOR = 0xB596;
static constexpr uint16_t BUTTON_COLOR = 0xC618;
static constexpr uint16_t FRAME_COLOR = 0xD69A;
static constexpr uint16_t SELECTED_NAME_COLOR = 0x4208;
static constexpr uint16_t SLOT_NUMBER_COLOR = 0x630C;
static constexpr uint16_t BOX_SELECTED_COLOR = 0x6FCD;
static constexpr uint16_t BOX_DIMMED_COLOR = 0xD69A;
static constexpr uint16_t BOX_COLOR = 0xF79E;
static constexpr uint16_t DIMMED_TEXT_COLOR = 0x9492;
static constexpr uint16_t BLACK = 0x0000;

// Item texts are separated by newlines; their order must match the SYNTH_MENU_ enum, because the
// menu button's action_result is the chosen item's index and synth_menu_run switches on it.
static constexpr const char *SYNTH_MENU_ITEMS =
    "New synth\nDelete synth\nLoad synth\nSave synth\nAdditional synth properties\nInfo about selected synth\n"
    "CPU usage";
// Index of each line of SYNTH_MENU_ITEMS, counted from 0.
enum {
    SYNTH_MENU_NEW = 0,
    SYNTH_MENU_DELETE = 1,
    SYNTH_MENU_LOAD = 2,
    SYNTH_MENU_SAVE = 3,
    SYNTH_MENU_PROPERTIES = 4,
    SYNTH_MENU_INFO = 5,
    SYNTH_MENU_CPU = 6,
};

// Button pictures: 'X' black, '.' the button's colour.
static const char *const MENU_ART[] = {"..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........", "XX.XXXXXXX",
                                       "XX.XXXXXXX", "..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........",
                                       ".........."};
static const char *const PATTERNS_ART[] = {"XXX.XXX.XX", "..........", "XX..XXX.XX", "..........", "XXX.XX..XX",
                                           "..........", "XXX.XXX.X.", "..........", "XX..XXX.XX", "..........",
                                           "XXX.XX.XXX"};
// Fifteen columns by five rows, the size view_button is given for the Link button.
static const char *const LINK_ART[] = {"X...X.X..X.X..X", "X...X.XX.X.X.X.", "X...X.X.XX.XX..",
                                       "X...X.X..X.X.X.", "XXX.X.X..X.X..X"};
// One buffer per button, width × height pixels, filled by view_button. set_link_mode recolours
// link_pixels in place and then only redraws the button, so it relies on the button drawing from
// this buffer; the buffers are static so they outlive the buttons.
static uint16_t menu_pixels[10 * 11], patterns_pixels[10 * 11], link_pixels[15 * 5];

// Regions are brought up to date first, so that the redraw from the root uses windows shown or
// hidden since the last draw; with no root window nothing is drawn.
static void redraw_screen(wmanager *wm)
{
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// Null until the editor area has created the view, and again after EV_CLOSE clears net_view_win.
static net_view_data *view_data()
{
    return net_view_win ? static_cast<net_view_data *>(net_view_win->data) : nullptr;
}

// LINK is armed from its button until the next tap in the view makes the link or
// cancels it; the button shows it in yellow and the status area says what to do.
static constexpr uint16_t LINK_ARMED_COLOR = 0xFFE0;

// The flag is always stored. The recolouring, the redraw and the status text happen only when the
// state really changes and the button exists, so arming twice does not redo them.
static void set_link_mode(net_view_data *d, int on, wmanager *wm)
{
    const bool was = d->link_mode != 0;
    d->link_mode = on;
    window *b = d->link_button;
    if (!b || was == (on != 0))
        return;
    // The button's picture took its face colour when made: both change together.
    const uint16_t from = on ? BUTTON_COLOR : LINK_ARMED_COLOR, to = on ? LINK_ARMED_COLOR : BUTTON_COLOR;
    for (uint16_t &px : link_pixels)
        if (px == from)
            px = to;
    b->color = to;
    win_redraw(b, wm);
    // The status is cleared only while it still shows this text, so a message another command put
    // there in the meantime stays; the comparison is by content, not by pointer.
    static const char *const ARMED = "LINK armed: tap the synth that feeds the selected one";
    const char *shown = app_status_text();
    if (on)
        app_status(ARMED, wm);
    else if (shown && std::strcmp(shown, ARMED) == 0)
        app_status(nullptr, wm);
}

// A slot counts only when the net exists, the index is within synths_num and its EXISTS flag is
// set; removed or never-used slots fail.
static int slot_valid(int slot, const modnet_net *net)
{
    return net && slot >= 0 && slot < net->synths_num &&
           (net->synths[slot].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS);
}

// ---------------------------------------------------------------------------------
// View offset
// ---------------------------------------------------------------------------------

void sound_net_set_view(int view_x, int view_y, wmanager *)
{
    // The offset is kept in app as well, because the view window can be closed and recreated:
    // EV_CREATE starts from app's copy, so the position survives.
    if (app) {
        app->net_view_x = view_x;
        app->net_view_y = view_y;
    }
    if (net_view_data *d = view_data()) {
        d->view_x = view_x;
        d->view_y = view_y;
    }
}

void sound_net_reset_view(wmanager *wm) { sound_net_set_view(0, 0, wm); }

// Reads the live view first, then app's copy, then 0; either output pointer may be null and is
// then skipped.
void sound_net_get_view(int *view_x, int *view_y)
{
    const net_view_data *d = view_data();
    if (view_x)
        *view_x = d ? d->view_x : app ? app->net_view_x : 0;
    if (view_y)
        *view_y = d ? d->view_y : app ? app->net_view_y : 0;
}

// ---------------------------------------------------------------------------------
// Layout and drawing
// ---------------------------------------------------------------------------------

void net_box_size(int width, int *box_w, int *box_h, int *light)
{
    // The box width is an eighth of the view's width, held between 28 and 50, with height five
    // eighths of it. Example: width 320 gives d = 40, a 40 × 25 box with light 4; width 240 gives
    // 30 × 18 with light 2; width 200 gives d = 25 and the minimum 28 × 17.
    const int d = width / 8;
    if (d <= 27) {
        *box_w = 28, *box_h = 17, *light = 2;
    } else if (d > 49) {
        *box_w = 50, *box_h = 31, *light = 4;
    } else {
        *box_w = d, *box_h = d * 5 / 8, *light = d > 33 ? 4 : 2;
    }
}

// Net coordinate to view pixels; 64-bit so that far-off synths never overflow.
static int net_to_px(int size, int pos, int offset)
{
    // Example: size 320, pos 100, offset 0 gives 32000 >> 10 = 31. The result is clamped to half
    // the int range, so that the box sizes added to it later cannot overflow.
    const int64_t v = (int64_t{size} * (int64_t{pos} + offset)) >> 10;
    return v < INT32_MIN / 2 ? INT32_MIN / 2 : v > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int>(v);
}

// Moves (*x, *y) to the nearest free place on rings of growing size around it, up to 16 rings;
// when no place is found, or when there is no net or view, the point is left as it was. Ring 0,
// the point itself, is accepted even outside the view.
void sound_net_free_spot(int *x, int *y)
{
    modnet_net *net = sound_net_net();
    const net_view_data *d = view_data();
    if (!net || !d || net_view_win->xsize <= 0 || net_view_win->ysize <= 0)
        return;
    const int W = net_view_win->xsize, H = net_view_win->ysize;
    int bw = 0, bh = 0, light = 0;
    net_box_size(W, &bw, &bh, &light);
    // In net units: what a box takes (closer centres overlap; upwards its number stands
    // over it, about half a box), and the step between the places tried: a box and a
    // quarter across, a box with its number and a quarter down.
    const int box_x = std::max(1, bw * 1024 / W), box_y = std::max(1, (bh + bh / 2) * 1024 / H);
    const int step_x = std::max(1, (bw + bw / 4) * 1024 / W), step_y = std::max(1, (bh + bh * 3 / 4) * 1024 / H);
    auto free_at = [&](int64_t cx, int64_t cy) {
        // A place is taken when any slot whose flags are not all zero has its centre closer than a
        // box in both x and y.
        for (int i = 0; i < net->synths_num; i++)
            if (net->synths[i].flags.load(std::memory_order_relaxed) != 0 &&
                std::llabs(net->synths[i].x - cx) < box_x && std::llabs(net->synths[i].y - cy) < box_y)
                return false;
        return true;
    };
    auto in_view = [&](int64_t cx, int64_t cy) {
        // The whole box must fit: the centre must be at least half a box from each edge of the
        // view.
        const int px = net_to_px(W, static_cast<int>(cx), d->view_x), py = net_to_px(H, static_cast<int>(cy), d->view_y);
        return px >= bw / 2 && px <= W - bw / 2 && py >= bh / 2 && py <= H - bh / 2;
    };
    // Ring r holds the places r steps away (in the larger of the two directions); the
    // nearest free one in pixels wins.
    for (int r = 0; r <= 16; r++) {
        int64_t best_x = 0, best_y = 0, best_d = -1;
        for (int j = -r; j <= r; j++)
            for (int i = -r; i <= r; i++) {
                // Only the border of the square: ring 0 has one place, ring 1 eight and ring 2
                // sixteen.
                if (std::max(std::abs(i), std::abs(j)) != r)
                    continue;
                const int64_t cx = int64_t{*x} + int64_t{i} * step_x, cy = int64_t{*y} + int64_t{j} * step_y;
                // Places beyond a quarter of the int range are skipped, so the casts to int and
                // net_to_px stay in range.
                if (cx < INT32_MIN / 4 || cx > INT32_MAX / 4 || cy < INT32_MIN / 4 || cy > INT32_MAX / 4)
                    continue;
                if ((r > 0 && !in_view(cx, cy)) || !free_at(cx, cy))
                    continue;
                // Places are ranked by pixel distance in step units. With a 40 × 25 box on ring 1,
                // straight up or down scores 625, left or right 1600 and a diagonal 2225, so the
                // place above wins: j runs from -r, and a tie keeps the first place found.
                const int64_t dx = int64_t{i} * bw, dy = int64_t{j} * bh, dist = dx * dx + dy * dy;
                if (best_d < 0 || dist < best_d) {
                    best_d = dist;
                    best_x = cx;
                    best_y = cy;
                }
            }
        if (best_d >= 0) {
            *x = static_cast<int>(best_x);
            *y = static_cast<int>(best_y);
            return;
        }
    }
}

// Grows the array by NET_BOXES_STEP entries; on failure the old array and its size are kept and
// false is returned.
static bool grow_boxes(net_view_data *d)
{
    const int size = d->boxes_size + NET_BOXES_STEP;
    void *grown = d->boxes ? mem_resize(d->boxes, size * static_cast<int>(sizeof(net_box)))
                           : mem_new(MEM_DYNAMIC, size * static_cast<int>(sizeof(net_box)), "sound_net_win_handler");
    if (!grown)
        return false;
    d->boxes = static_cast<net_box *>(grown);
    // New entries start blank with no activity region, because free_boxes frees regions over the
    // whole boxes_size and layout_boxes reuses any region it finds.
    for (int i = d->boxes_size; i < size; i++)
        d->boxes[i] = net_box{-1, 0, 0, 0, -1, nullptr};
    d->boxes_size = size;
    return true;
}

// Rebuilds the boxes array from the network: centres, and the activity region of each
// box (its light square less every box appended after it, which lies on top).
static void layout_boxes(window *view, net_view_data *d, modnet_net *net)
{
    // Entries are reused without freeing: regions left in entries past boxes_num stay allocated,
    // to be reset by region_set_rect later.
    d->boxes_num = 0;
    net_box_size(view->xsize, &d->box_w, &d->box_h, &d->light);
    if (!net)
        return;
    const int bw = d->box_w, bh = d->box_h, light = d->light;
    for (int slot = 0; slot < net->synths_num; slot++) {
        const modnet_synth &s = net->synths[slot];
        if (!(s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS))
            continue;
        if (d->boxes_num >= d->boxes_size && !grow_boxes(d))
            return; // memory ran out: the boxes so far are drawn, the log says why
        net_box &b = d->boxes[d->boxes_num];
        b.slot = slot;
        b.x = net_to_px(view->xsize, s.x, d->view_x);
        b.y = net_to_px(view->ysize, s.y, d->view_y);
        // -1 is a value update_activity never computes (it uses 0..32767), so every new layout
        // repaints each light once.
        b.last_light = -1;
        // The light sits inside the box's lower right corner. With a 40 × 25 box centred at (x,
        // y), it covers x + 15 .. x + 19 and y + 7 .. y + 11, just within the box's right edge at
        // x + 20 and bottom at y + 13.
        const int left = b.x + bw - light - bw / 2 - 1, top = b.y + bh - light - bh / 2 - 2;
        if (b.activity)
            region_set_rect(b.activity, left, top, left + light, top + light);
        else
            b.activity = region_new_rect(left, top, left + light, top + light);
        // Only boxes whose light the new box overlaps need the subtraction.
        region *box = region_new_rect(b.x - bw / 2, b.y - bh / 2, b.x - bw / 2 + bw, b.y - bh / 2 + bh);
        for (int i = 0; box && i < d->boxes_num; i++) {
            region *a = d->boxes[i].activity;
            if (!a || a->num_rects == 0)
                continue;
            const region_rect &e = a->extents;
            if (e.right <= box->extents.left || e.left >= box->extents.right || e.bottom <= box->extents.top ||
                e.top >= box->extents.bottom)
                continue;
            // Subtracts in place, which can leave a light with no rectangles; such lights are
            // skipped from then on.
            region_subtract(a, a, box);
        }
        region_free(box);
        d->boxes_num++;
    }
}

static const net_box *find_box(const net_view_data *d, int slot)
{
    // Binary search works because layout_boxes appends boxes in rising slot order.
    int lo = 0, hi = d->boxes_num - 1; // boxes are in slot order
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (d->boxes[mid].slot == slot)
            return &d->boxes[mid];
        if (d->boxes[mid].slot < slot)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// 19/64 black and 45/64 of `c`, per component.
static uint16_t link_grey(uint16_t c)
{
    // Each component is scaled by 45/64, for example a red of 31 becomes 21.
    const int r = (c >> 11) * 45 / 64, g = ((c >> 5) & 63) * 45 / 64, b = (c & 31) * 45 / 64;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// `c` blended toward black by m (0 .. 256 and more).
static uint16_t light_color(uint16_t c, int m)
{
    // k runs from 64 at m = 0 down to 0 at m = 256, and each component is scaled by k/64; for
    // example m = 128 gives k = 32, half of each component.
    if (m <= 0)
        return c;
    if (m >= 256)
        return BLACK;
    const int k = (256 - m) / 4;
    const int r = (c >> 11) * k / 64, g = ((c >> 5) & 63) * k / 64, b = (c & 31) * k / 64;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// Only existing slots count, so a solo flag left on a removed slot is ignored.
static bool any_solo(const modnet_net *net)
{
    for (int i = 0; i < net->synths_num; i++) {
        const uint32_t f = net->synths[i].flags.load(std::memory_order_relaxed);
        if ((f & MODNET_FLAG_EXISTS) && (f & MODNET_FLAG_SOLO))
            return true;
    }
    return false;
}

// Output and solo synths are never dimmed. While any synth is solo, all others are dimmed;
// otherwise only muted ones are.
static bool dimmed(uint32_t f, bool solo)
{
    if (f & (MODNET_FLAG_OUTPUT | MODNET_FLAG_SOLO))
        return false;
    return solo || (f & MODNET_FLAG_MUTE);
}

// The name inside its box: characters while they fit before the right edge - 1; when
// some are left out, the last character flush with that edge.
static void draw_box_name(window *view, const char *name, int left, int top, int bw, uint16_t fg, uint16_t bg,
                          wmanager *wm)
{
    // At most NET_NAME_CHARS characters are walked, each of wm_char_bytes bytes, and an invalid
    // sequence ends the name. After the first character that does not fit, the rest are only
    // counted, so that last ends up as the final character within the limit; that character is
    // then drawn flush with the right edge, over whatever lies there.
    const int right = left + bw - 1;
    int x = left + 1, chars = 0;
    bool cut = false;
    const char *last = nullptr;
    for (const char *p = name; *p && chars < NET_NAME_CHARS;) {
        const int bytes = wm_char_bytes(p);
        if (bytes <= 0)
            break;
        last = p;
        if (!cut) {
            const int glyph = wm_char_glyph(p, wm), cw = char_width(glyph, wm);
            if (x + cw <= right) {
                win_char(view, glyph, x, top + 2, fg, bg, wm);
                x += cw;
            } else {
                cut = true;
            }
        }
        p += bytes;
        chars++;
    }
    if (cut && last) {
        const int glyph = wm_char_glyph(last, wm);
        win_char(view, glyph, right - char_width(glyph, wm), top + 2, fg, bg, wm);
    }
}

static void paint_net(window *view, net_view_data *d, modnet_net *net, wmanager *wm)
{
    // Painting order: background, frame, the selected synth's name at the bottom, slot numbers
    // above the boxes, link lines, then the boxes, so that lines end under the boxes, and the
    // "Synths:" label last.
    const int W = view->xsize, H = view->ysize, fh = char_height(wm);
    const int bw = d->box_w, bh = d->box_h;
    win_fill_box(view, 0, 0, W, H, view->color, wm);
    win_frame(view, 2, fh + 4, W - 4, H - 2 * fh - 8, FRAME_COLOR, wm);
    if (net && slot_valid(selected_synth, net))
        win_text(view, net->synths[selected_synth].name, 2, H - fh - 2, SELECTED_NAME_COLOR, view->color, wm);
    if (net) {
        // The slot number is shown as two hex digits; slots above 255 show only their low byte.
        char number[3];
        static const char HEX[] = "0123456789ABCDEF";
        for (int i = 0; i < d->boxes_num; i++) {
            const net_box &b = d->boxes[i];
            number[0] = HEX[(b.slot >> 4) & 15];
            number[1] = HEX[b.slot & 15];
            number[2] = 0;
            win_text(view, number, b.x - bw / 2, b.y - bh / 2 - fh - 1, SLOT_NUMBER_COLOR, view->color, wm);
        }
        const uint16_t grey = link_grey(view->color);
        for (int i = 0; i < d->boxes_num; i++) {
            const net_box &b = d->boxes[i];
            const modnet_synth &s = net->synths[b.slot];
            // Each box's link list names the slots that feed it. The line is split at its middle,
            // grey on the fed box's half and black on the feeding box's half, which shows its
            // direction; links to slots without a box are skipped.
            for (int j = 0; j < s.links_num && s.links; j++) {
                const net_box *src = s.links[j] >= 0 ? find_box(d, s.links[j]) : nullptr;
                if (!src)
                    continue;
                const int mx = (b.x + src->x) / 2, my = (b.y + src->y) / 2;
                win_line(view, b.x, b.y, mx, my, grey, wm);
                win_line(view, src->x, src->y, mx, my, BLACK, wm);
            }
        }
        const bool solo = any_solo(net);
        for (int i = 0; i < d->boxes_num; i++) {
            net_box &b = d->boxes[i];
            const modnet_synth &s = net->synths[b.slot];
            const bool dim = dimmed(s.flags.load(std::memory_order_relaxed), solo);
            // The face colour is stored in the box so that update_activity can darken the light
            // from it.
            b.color = b.slot == selected_synth ? BOX_SELECTED_COLOR : dim ? BOX_DIMMED_COLOR : BOX_COLOR;
            const int left = b.x - bw / 2, top = b.y - bh / 2;
            win_fill_box(view, left, top, bw, bh, b.color, wm);
            if (!dim)
                win_bevel(view, left, top, bw, bh, b.color, 1, wm);
            draw_box_name(view, s.name, left, top, bw, dim ? DIMMED_TEXT_COLOR : BLACK, b.color, wm);
        }
    }
    win_text(view, "Synths:", 2, 2, BLACK, view->color, wm);
}

static int hit_test(const net_view_data *d, int x, int y)
{
    // Searches from the last box down, so that where boxes overlap the one drawn on top wins;
    // returns the slot, or -1 for empty space.
    for (int i = d->boxes_num - 1; i >= 0; i--) {
        const net_box &b = d->boxes[i];
        const int left = b.x - d->box_w / 2, top = b.y - d->box_h / 2;
        if (x >= left && x < left + d->box_w && y >= top && y < top + d->box_h)
            return b.slot;
    }
    return -1;
}

// Always lays the boxes out again. A negative x or y paints the net; otherwise nothing is painted
// and the slot under (x, y) is returned, or -1. With no net there are no boxes, so the hit is -1
// and net is never dereferenced.
int draw_net(window *view, int x, int y, wmanager *wm)
{
    auto *d = view ? static_cast<net_view_data *>(view->data) : nullptr;
    if (!d)
        return -1;
    modnet_net *net = sound_net_net();
    layout_boxes(view, d, net);
    if (x < 0 || y < 0) {
        paint_net(view, d, net, wm);
        return -1;
    }
    const int hit = hit_test(d, x, y);
    // A hit on a generator also becomes current_synth, which typed notes play; other kinds of
    // synth change only the selection, which the caller sets.
    if (hit >= 0 && (net->synths[hit].flags.load(std::memory_order_relaxed) & MODNET_FLAG_GENERATOR))
        current_synth = hit;
    return hit;
}

// Only lights whose value changed are painted, and the screen is locked once, at the first such
// light. Each light is painted over the rectangles left in its region, so lights hidden under
// later boxes stay hidden.
void update_activity(wmanager *wm)
{
    net_view_data *d = view_data();
    modnet_net *net = sound_net_net();
    if (!d || !net || !net_view_win->visible)
        return;
    bool locked = false;
    for (int i = 0; i < d->boxes_num; i++) {
        net_box &b = d->boxes[i];
        if (!b.activity || b.activity->num_rects == 0 || !slot_valid(b.slot, net))
            continue;
        const int level = net->synths[b.slot].activity.load(std::memory_order_relaxed);
        const int magnitude = std::abs(level);
        // Example: level 64 gives value 2048 and m = 64 in light_color, so k = 48 and the face is
        // shown at 3/4 brightness; any level of 256 or more reaches m ≥ 256, black.
        const int value = magnitude >= 1024 ? 32767 : magnitude * 32;
        if (value == b.last_light)
            continue;
        if (!locked) {
            wm_lock_screen(wm);
            locked = true;
        }
        const uint16_t c = light_color(b.color, value / 32);
        for (int r = 0; r < b.activity->num_rects; r++) {
            const region_rect &rc = b.activity->rects[r];
            win_fill_box(net_view_win, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, c, wm);
        }
        b.last_light = value;
    }
    if (locked)
        wm_unlock_screen(wm);
}

// ---------------------------------------------------------------------------------
// Structural changes (stream paused)
// ---------------------------------------------------------------------------------

static void make_link(int dest, int src, modnet_net *net)
{
    // The stream is stopped only for the change itself; the undo step is recorded after playback
    // resumes.
    sound_stream_stop();
    modnet_make_link(dest, src, net);
    sound_stream_play();
    undo_record("link synths");
}

// Returns 1 when a synth was removed, 0 otherwise, including when the user answered No.
int sound_net_delete_selected(wmanager *wm)
{
    modnet_net *net = sound_net_net();
    const int slot = selected_synth;
    // The output synth (slot 0) is never removed.
    if (!net || slot <= 0 || slot >= net->synths_num || !slot_valid(slot, net))
        return 0;
    if (wm_dialog("Delete selected synth?", "Yes", "No", wm) != 1)
        return 0;
    // The slot may have gone while the dialog ran (a song loaded behind it).
    net = sound_net_net();
    if (!net || selected_synth != slot || !slot_valid(slot, net))
        return 0;
    // A module window shown in the panel belongs to the module, which removes it: the
    // panel lets go of it first.
    const int keep = selected_synth;
    selected_synth = -1;
    ctrls_rebuild(wm);
    sound_stream_stop();
    modnet_remove_synth(keep, net);
    sound_stream_play();
    // Notes typed later must not go to a slot that no longer holds this synth.
    if (current_synth == keep)
        current_synth = -1;
    undo_record("delete synth");
    redraw_screen(wm);
    return 1;
}

// ---------------------------------------------------------------------------------
// Net view events
// ---------------------------------------------------------------------------------

static void redraw_net(window *view, wmanager *wm) { win_redraw(view, wm); }

// A tap is the end of an armed LINK: the previously selected synth feeds the synth tapped now. A
// tap anywhere disarms LINK, and a tap on empty space selects nothing, so the drag that follows
// pans the view.
static void pen_down_left(window *view, net_view_data *d, int x, int y, wmanager *wm)
{
    modnet_net *net = sound_net_net();
    const int old = selected_synth;
    const int hit = draw_net(view, x, y, wm);
    if (d->link_mode && net && old >= 0 && old < net->synths_num && hit >= 0 && hit < net->synths_num && old != hit)
        make_link(hit, old, net);
    set_link_mode(d, 0, wm);
    selected_synth = hit;
    d->down_x = x;
    d->down_y = y;
    // origin holds the position a drag starts from: the synth's position when a box was hit, else
    // the view offset.
    if (hit >= 0 && net) {
        d->origin_x = net->synths[hit].x;
        d->origin_y = net->synths[hit].y;
    } else {
        d->origin_x = d->view_x;
        d->origin_y = d->view_y;
    }
    d->dragging = 1;
    d->link_drag = 0;
    ctrls_rebuild(wm);
    redraw_screen(wm);
}

static void pen_move_left(window *view, net_view_data *d, int x, int y, int keys, wmanager *wm)
{
    modnet_net *net = sound_net_net();
    // Sizes are at least 1, so the divisions below cannot divide by zero.
    const int W = view->xsize > 0 ? view->xsize : 1, H = view->ysize > 0 ? view->ysize : 1;
    // Once Shift is seen during a drag, the drag is a link drag until pen-up. A rubber line runs
    // from the selected synth's position at pen-down to the pen.
    if ((keys & KEY_SHIFT) || d->link_drag) {
        d->link_drag = 1;
        if (slot_valid(selected_synth, net)) {
            // The full redraw erases the previous rubber line before the new one is drawn.
            redraw_net(view, wm);
            wm_lock_screen(wm);
            win_line(view, net_to_px(W, d->origin_x, d->view_x), net_to_px(H, d->origin_y, d->view_y), x, y, BLACK,
                     wm);
            wm_unlock_screen(wm);
        }
        return;
    }
    // Pixels moved become net units relative to the pen-down point, for example 32 px across a
    // 320-wide view gives 102 units, added to the start position; measuring from pen-down avoids
    // adding up rounding errors.
    const int dx = static_cast<int>((int64_t{x - d->down_x} * 1024) / W);
    const int dy = static_cast<int>((int64_t{y - d->down_y} * 1024) / H);
    if (selected_synth >= 0) {
        if (!slot_valid(selected_synth, net))
            return;
        // Positions are written directly, without pausing the stream.
        net->synths[selected_synth].x = dx + d->origin_x;
        net->synths[selected_synth].y = dy + d->origin_y;
    } else {
        // Because net_to_px adds the offset to every position, changing it moves the whole net
        // with the pen.
        d->view_x = dx + d->origin_x;
        d->view_y = dy + d->origin_y;
        if (app) {
            app->net_view_x = d->view_x;
            app->net_view_y = d->view_y;
        }
    }
    redraw_net(view, wm);
}

// A link drag that ends over a different box links the selected synth as feeding that box; a
// release over empty space or the same box makes no link.
static void pen_up_left(window *view, net_view_data *d, int x, int y, wmanager *wm)
{
    modnet_net *net = sound_net_net();
    if (d->link_drag && net) {
        const int t = draw_net(view, x, y, wm);
        if (t != selected_synth && selected_synth >= 0 && selected_synth < net->synths_num && t >= 0 &&
            t < net->synths_num)
            make_link(t, selected_synth, net);
    }
    set_link_mode(d, 0, wm);
    d->link_drag = 0;
    d->dragging = 0;
    undo_record("move synth"); // the whole drag; a click that only selects records nothing
    redraw_net(view, wm);
}

// Converts the art to pixels, 'X' to black and anything else to white. next_button is reset and
// filled just before win_create, so these options apply to this button only.
static window *view_button(const char *caption, const char *const *art, int art_w, int art_h, uint16_t *pixels,
                           const char *menu, window *parent, int from_s, int to_s, win_action action, wmanager *wm)
{
    for (int y = 0; y < art_h; y++)
        for (int x = 0; x < art_w; x++)
            pixels[y * art_w + x] = art[y][x] == 'X' ? BLACK : 0xFFFF;
    next_button = button_options{};
    next_button.image = pixels;
    next_button.image_fill = 1;
    next_button.image_xsize = art_w;
    next_button.image_ysize = art_h;
    next_button.menu = menu;
    const int S = wm->control_size;
    window *b = win_create(caption, 0, 0, static_cast<int16_t>(S), static_cast<int16_t>(S), BUTTON_COLOR, parent,
                           button_handler, wm);
    if (!b)
        return nullptr;
    win_set_action(b, action, nullptr, wm);
    // Kept inside a view narrower than the three buttons.
    win_set_layout(b, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, from_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(b, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, to_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_Y2, wm, S, CTL_END);
    return b;
}

// Hides the whole sound net editor area; whatever lies under it shows after the redraw.
static int32_t go_to_patterns_action(void *, window *, wmanager *wm)
{
    if (app && app->sound_net_editor)
        win_hide(app->sound_net_editor, wm);
    redraw_screen(wm);
    return 0;
}

static int32_t link_action(void *, window *, wmanager *wm)
{
    // A second press disarms it.
    if (net_view_data *d = view_data())
        set_link_mode(d, !d->link_mode, wm);
    redraw_screen(wm);
    return 0;
}

// The controls panel is rebuilt so that it shows the current selection when the area appears.
void sound_net_show(wmanager *wm)
{
    if (app && app->sound_net_editor)
        win_show(app->sound_net_editor, wm);
    ctrls_rebuild(wm);
    redraw_screen(wm);
}

// The dialogs are made once, hidden, when first needed, and then only shown and
// hidden. (Made on demand rather than at the first draw, so that nothing is stacked
// over the start-up logo.)
static window *add_synth_dialog(net_view_data *d, wmanager *wm)
{
    if (d && !d->add_synth_win)
        d->add_synth_win = add_synth_create(wm);
    return d ? d->add_synth_win : nullptr;
}

static window *synth_props_dialog(net_view_data *d, wmanager *wm)
{
    if (d && !d->synth_props_win)
        d->synth_props_win = synth_props_create(wm);
    return d ? d->synth_props_win : nullptr;
}

// Frees regions over the whole boxes_size, not just boxes_num, because entries past boxes_num keep
// their regions for reuse.
static void free_boxes(net_view_data *d)
{
    for (int i = 0; i < d->boxes_size && d->boxes; i++)
        region_free(d->boxes[i].activity);
    mem_free(d->boxes);
    d->boxes = nullptr;
    d->boxes_num = d->boxes_size = 0;
}

// EV_DATA_SIZE comes before any data exists and returns the size of the record to make; all other
// events are ignored while there is no record.
int32_t sound_net_win_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(net_view_data));
    auto *d = static_cast<net_view_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *view = ev->win;
    // Pen positions relative to the view's top left corner.
    const int x = ev->x - view->screen_x, y = ev->y - view->screen_y;
    switch (ev->type) {
    case EV_CREATE:
        *d = net_view_data{};
        d->view_x = app ? app->net_view_x : 0;
        d->view_y = app ? app->net_view_y : 0;
        grow_boxes(d);
        while (d->boxes_size < NET_BOXES_START && grow_boxes(d)) {
        }
        d->menu_button = view_button("Synth menu", MENU_ART, 10, 11, menu_pixels, SYNTH_MENU_ITEMS, view, 3, 2,
                                     synth_menu_action, wm);
        d->patterns_button = view_button("Go to patterns", PATTERNS_ART, 10, 11, patterns_pixels, nullptr, view, 2,
                                         1, go_to_patterns_action, wm);
        d->link_button = view_button("Link", LINK_ART, 15, 5, link_pixels, nullptr, view, 1, 0, link_action, wm);
        return 1;
    case EV_CLOSE:
        free_boxes(d);
        return 1;
    case EV_DRAW:
        draw_net(view, -1, -1, wm);
        return 1;
    case EV_PEN_DOWN:
        // A right tap turns the pen point into net units less the offset, the inverse of
        // net_to_px: x = 160 on a 320-wide unscrolled view gives 512. The add-synth dialog then
        // uses this as the new synth's place.
        if (ev->buttons & PEN_RIGHT) {
            const int W = view->xsize > 0 ? view->xsize : 1, H = view->ysize > 0 ? view->ysize : 1;
            new_synth_x = static_cast<int>((int64_t{x} * 1024) / W) - d->view_x;
            new_synth_y = static_cast<int>((int64_t{y} * 1024) / H) - d->view_y;
            synth_dialog_show(add_synth_dialog(d, wm), wm);
        } else if (ev->buttons & PEN_LEFT) {
            pen_down_left(view, d, x, y, wm);
        }
        return 1;
    case EV_PEN_DOUBLE:
        // The second tap of a double tap: a pen-down first, then the question.
        if (ev->buttons & PEN_LEFT)
            pen_down_left(view, d, x, y, wm);
        if (sound_net_selected_valid())
            synth_dialog_show(synth_props_dialog(d, wm), wm);
        return 1;
    case EV_PEN_MOVE:
        if ((ev->buttons & PEN_LEFT) && d->dragging)
            pen_move_left(view, d, x, y, ev->key, wm);
        return 1;
    case EV_PEN_UP:
        // The drag ends even when the release no longer reports the left button, so dragging never
        // stays on after the pen is lifted.
        if ((ev->buttons & PEN_LEFT) || d->dragging)
            pen_up_left(view, d, x, y, wm);
        return 1;
    case EV_KEY_DOWN:
        // Only the key code is compared, so Delete works with modifier keys held.
        if ((ev->key & KEY_CODE_MASK) == KEY_DELETE) {
            sound_net_delete_selected(wm);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Synth menu
// ---------------------------------------------------------------------------------

static void show_message(const char *text, wmanager *wm) { wm_dialog(text, "Close", nullptr, wm); }

// The first warning of the synth reader about a damaged file.
static char load_warning[128];
// Keeps only the first warning of a load, cut to 127 characters and terminated; later warnings and
// a null text are ignored.
static void remember_warning(const char *text, void *)
{
    if (load_warning[0] || !text)
        return;
    int i = 0;
    for (; text[i] && i < static_cast<int>(sizeof load_warning) - 1; i++)
        load_warning[i] = text[i];
    load_warning[i] = 0;
}

// The hook is set only around the load call, so warnings from other readers never land in
// load_warning. A failed load reports only the error; a successful one also records an undo step,
// and then shows the first warning, if there was one.
static void load_synth(wmanager *wm)
{
    const char *path = wm_file_dialog("Load synth", "kvarmod", "kvarel_synth_s", wm);
    if (!path || !app || !app->engine)
        return;
    load_warning[0] = 0;
    kvarel_set_load_warning_hook(remember_warning, nullptr);
    const int slot = kvarel_load_synth(path, 512, 512, app->engine);
    kvarel_set_load_warning_hook(nullptr, nullptr);
    if (slot >= 0)
        undo_record("load synth");
    if (slot < 0)
        show_message("Can't load this synth file", wm);
    else if (load_warning[0])
        show_message(load_warning, wm);
}

static void save_synth(wmanager *wm)
{
    if (!app || !app->engine || !slot_valid(selected_synth, sound_net_net())) {
        show_message("No synth selected", wm);
        return;
    }
    // The slot is taken before the file dialog and checked again after the overwrite question,
    // since both dialogs run the window manager and the net can change meanwhile.
    const int slot = selected_synth;
    const char *chosen = wm_file_dialog("Save synth", "kvarmod", "kvarel_synth_s", wm);
    if (!chosen)
        return;
    // The result buffer is shared by every file dialog; keep the path across the question.
    char path[FILES_RESULT_SIZE];
    int n = 0;
    // The copy is truncated at FILES_RESULT_SIZE - 1 characters and always terminated.
    for (; chosen[n] && n < FILES_RESULT_SIZE - 1; n++)
        path[n] = chosen[n];
    path[n] = 0;
    if (!confirm_overwrite(path, wm))
        return;
    if (!app || !app->engine || !slot_valid(slot, sound_net_net()))
        return;
    if (kvarel_save_synth(slot, path, app->engine) != 0)
        show_message("Can't save the synth", wm);
}

static void show_info(wmanager *wm)
{
    modnet_net *net = sound_net_net();
    // The output synth (slot 0) and synths without a handler show nothing. The handler is asked
    // with MODNET_CMD_GET_INFO and its result is read as text; a null result shows no dialog.
    if (!net || selected_synth <= 0 || !slot_valid(selected_synth, net) || !net->synths[selected_synth].handler)
        return;
    const auto text = reinterpret_cast<const char *>(
        net->synths[selected_synth].handler(nullptr, selected_synth, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr));
    if (text)
        wm_dialog(text, "Close", nullptr, wm);
}

// Runs one item of the Synth menu by its index; an unknown index does nothing.
void synth_menu_run(int item, wmanager *wm)
{
    net_view_data *d = view_data();
    switch (item) {
    case SYNTH_MENU_NEW:
        // The view's centre (512 is the centre of an unscrolled view).
        new_synth_x = 512 - (d ? d->view_x : 0);
        new_synth_y = 512 - (d ? d->view_y : 0);
        if (d)
            synth_dialog_show(add_synth_dialog(d, wm), wm);
        break;
    case SYNTH_MENU_DELETE:
        sound_net_delete_selected(wm);
        break;
    case SYNTH_MENU_LOAD:
        load_synth(wm);
        ctrls_rebuild(wm);
        redraw_screen(wm);
        break;
    case SYNTH_MENU_SAVE:
        save_synth(wm);
        redraw_screen(wm);
        break;
    case SYNTH_MENU_PROPERTIES:
        if (d)
            synth_dialog_show(synth_props_dialog(d, wm), wm);
        break;
    case SYNTH_MENU_INFO:
        show_info(wm);
        break;
    case SYNTH_MENU_CPU:
        cpu_monitor_open(wm);
        break;
    default:
        break;
    }
}

// The chosen item arrives as the button's action_result; values outside the enum fall to the
// default case of synth_menu_run.
int32_t synth_menu_action(void *, window *button, wmanager *wm)
{
    if (button)
        synth_menu_run(button->action_result, wm);
    return 0;
}

// ---------------------------------------------------------------------------------
// The area
// ---------------------------------------------------------------------------------

int32_t sound_net_editor_handler(win_event *ev, wmanager *wm)
{
    // Builds the three children: the controls panel on the left, the divider starting at a third
    // of the screen width and the net view on the right. The panel's right edge is tied to the
    // divider's left side and the view's left edge to its right side, so moving the divider
    // resizes both. The divider's width grows with wm->hires.
    window *self = ev->win;
    switch (ev->type) {
    case EV_CREATE: {
        net_editor_win = self;
        const int vdiv_xsize = wm->hires * 4 + 16;
        vdiv_win = win_create("vdiv", static_cast<int16_t>(wm->screen_xsize / 3), 0, static_cast<int16_t>(vdiv_xsize),
                              10, VDIV_COLOR, self, vdivider_handler, wm);
        if (vdiv_win) {
            win_set_layout(vdiv_win, CTL_Y1, wm, 0, CTL_END);
            win_set_layout(vdiv_win, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        }
        net_view_win = win_create("sound net (int)", 0, 0, 10, 10, VIEW_COLOR, self, sound_net_win_handler, wm);
        if (net_view_win) {
            if (vdiv_win)
                win_set_layout(net_view_win, CTL_X1, wm, CTL_WIN, vdiv_win, CTL_RIGHT, CTL_END);
            win_set_layout(net_view_win, CTL_Y1, wm, 0, CTL_END);
            win_set_layout(net_view_win, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
            win_set_layout(net_view_win, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        }
        ctrls_win = win_create("synth ctrls", 0, 0, 10, 10, AREA_COLOR, self, ctrls_handler, wm);
        if (ctrls_win) {
            win_set_layout(ctrls_win, CTL_X1, wm, 0, CTL_END);
            win_set_layout(ctrls_win, CTL_Y1, wm, 0, CTL_END);
            if (vdiv_win)
                win_set_layout(ctrls_win, CTL_X2, wm, CTL_WIN, vdiv_win, CTL_LEFT, CTL_END);
            win_set_layout(ctrls_win, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        }
        return 1;
    }
    case EV_CLOSE:
        // Clearing the globals makes view_data and the other users see that the area is gone.
        net_editor_win = ctrls_win = net_view_win = vdiv_win = nullptr;
        return 1;
    case EV_DRAW:
        // Only the background is painted here; the children paint themselves.
        win_fill_box(self, 0, 0, self->xsize, self->ysize, self->color, wm);
        return 1;
    default:
        return 0;
    }
}
