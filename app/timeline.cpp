// Timeline editor: every pattern slot of the song drawn as a box at its start line (x)
// and free vertical place (y), with the pattern's icon; scrolling, zooming, selection by
// tap and rubber band, dragging on a 4-line grid, the timeline menu (new, delete, clone,
// copy, paste), the ruler that sets the play position, and the song's times.
//
// Coordinates: a timeline point (tx, ty) lies at sx = xsize / 2 + scale_x * (tx -
// view_x) / 128 in the view (y likewise); the products are taken in 64 bits and clamped
// to the 16-bit screen range, so no slot position or zoom overflows. Slot positions the
// editor writes stay within +-TIMELINE_LIMIT lines (units), far inside 32 bits.
#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "app/sound_net.h"
#include "modnet/modnet.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t BUTTON_COLOR = 0xC618;
static constexpr uint16_t SCROLL_COLOR = 0xD69A;
static constexpr uint16_t BOX_TOP_COLOR = 0xC618;
static constexpr uint16_t SELECTED_COLOR = 0x6FCD;
static constexpr uint16_t CLONE_ICON_COLOR = 0x8410;
static constexpr int SCALE_START = 106, SCALE_STEP = 16, SCALE_MIN = 16;
// Largest zoom: a line 128 pixels wide. Beyond it nothing more can be seen, and the
// limit keeps every product of scale and position inside 64 bits with room to spare.
static constexpr int SCALE_MAX = 128 * 128;
static constexpr int TIMELINE_LIMIT = 1 << 24; // slot x and y stay within +- this
static constexpr int SNAP = 4;                 // dragged slots land on multiples of 4

static window *view_win = nullptr; // the view while it exists
static const char *const TIMELINE_MENU_ITEMS =
    "New pattern\nDelete pattern\nClone pattern\nCopy pattern to buffer\nPaste pattern from buffer";

timeline_data *timeline_get() { return view_win ? static_cast<timeline_data *>(view_win->data) : nullptr; }

static kvarel_engine *engine_of() { return app && app->engine && app->engine->initialized ? app->engine : nullptr; }
static bool playing(kvarel_engine *e) { return e && e->playing.load(std::memory_order_acquire) != 0; }

void timeline_set_view(int x, int y, wmanager *wm)
{
    // Set by New song and Load song before a view may exist: kept for the next view.
    if (app) {
        app->timeline_view_x = x;
        app->timeline_view_y = y;
    }
    if (timeline_data *t = timeline_get()) {
        t->view_x = x;
        t->view_y = y;
        win_redraw(t->self, wm);
    }
}

static int clamp_limit(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -TIMELINE_LIMIT, TIMELINE_LIMIT)); }
static int clamp16(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -30000, 30000)); }

static int to_screen_x(const timeline_data *t, int64_t tx)
{
    return clamp16(t->self->xsize / 2 + ((t->scale_x * (tx - t->view_x)) >> 7));
}
static int to_screen_y(const timeline_data *t, int64_t ty)
{
    return clamp16(t->self->ysize / 2 + ((t->scale_y * (ty - t->view_y)) >> 7));
}
// View pixels to timeline units (relative distances).
static int64_t units_x(const timeline_data *t, int64_t px) { return (px * 128) / t->scale_x; }
static int64_t units_y(const timeline_data *t, int64_t py) { return (py * 128) / t->scale_y; }

// Rounds toward minus infinity to a multiple of SNAP.
static int snap(int v) { return v >= 0 ? v / SNAP * SNAP : -((-v + SNAP - 1) / SNAP) * SNAP; }

// ---------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------

// Half a sine, 0 .. 255 .. 0 over 256 entries (integer, computed once).
static uint8_t half_sine[256];
static void make_half_sine()
{
    if (half_sine[128])
        return;
    // sin by a parabola is too crude for a smooth curve; a short integer series suffices:
    // sin(pi * i / 256) with a 5th-order polynomial in fixed point.
    for (int i = 0; i < 256; i++) {
        // x in 0..1 (16 fractional bits) over the half period; sin(pi x) ~ 4x(1-x)(1 + 0.2732 x(1-x))
        const int64_t x = (int64_t{i} << 16) / 256;
        const int64_t u = (x * ((1 << 16) - x)) >> 16;       // x(1-x), up to 1/4
        const int64_t s = (4 * u * ((1 << 16) + ((17904 * u) >> 16))) >> 16; // ~ sin(pi x)
        half_sine[i] = static_cast<uint8_t>(std::clamp<int64_t>((s * 255) >> 16, 0, 255));
    }
}

static void set_opacity(int opacity, wmanager *wm) { wm->wbd_opacity = opacity; }

// Writes "mmm:ss" of s whole seconds into out (7 bytes).
static void format_time(int s, char *out)
{
    if (s < 0)
        s = 0;
    out[0] = static_cast<char>('0' + (s / 6000) % 10);
    out[1] = static_cast<char>('0' + (s / 600) % 10);
    out[2] = static_cast<char>('0' + (s / 60) % 10);
    out[3] = ':';
    out[4] = static_cast<char>('0' + (s / 10) % 6);
    out[5] = static_cast<char>('0' + s % 10);
    out[6] = 0;
}

static void draw_text(const char *text, int x, int y, uint16_t color, int opacity, wmanager *wm)
{
    wm->wbd_color = color;
    wm->wbd_fill_bg = 0;
    set_opacity(opacity, wm);
    wbd_text(text, x, y, wm);
}

static void draw_box(const timeline_data *t, const kvarel_pattern *p, const kvarel_pattern_info &info, wmanager *wm)
{
    const int w = t->self->xsize, h = t->self->ysize;
    const int left = to_screen_x(t, info.x), right = to_screen_x(t, int64_t{info.x} + p->lines);
    const int top = to_screen_y(t, info.y), bottom = to_screen_y(t, int64_t{info.y} + p->ysize);
    if (right <= 0 || left >= w || bottom <= 0 || top >= h || right <= left || bottom <= top)
        return;
    const bool selected = info.flags & KVAREL_INFO_SELECTED;
    const uint16_t fill = selected ? SELECTED_COLOR : wm->white;
    const int bh = bottom - top;
    set_opacity(256, wm);
    const int y0 = std::max(top, 0), y1 = std::min(bottom, h);
    const int x0 = std::max(left, 0), x1 = std::min(right, w);
    for (int y = y0; y < y1; y++)
        wbd_fill_box(x0, y, x1 - x0, 1, wm_mix_color(fill, BOX_TOP_COLOR, ((y - top) * 256) / bh), wm);
    // Shaded edges: light top, dark bottom, thin dark sides so neighbours stay apart.
    wbd_fill_box(x0, top, x1 - x0, 1, wm_bevel_light(BOX_TOP_COLOR, wm), wm);
    wbd_fill_box(x0, bottom - 1, x1 - x0, 1, wm_bevel_dark(fill, wm), wm);
    set_opacity(96, wm);
    wbd_fill_box(left, y0, 1, y1 - y0, wm->black, wm);
    wbd_fill_box(right - 1, y0, 1, y1 - y0, wm->black, wm);
    // The icon, clipped to the box and faded over 4 pixels at its top and bottom.
    const uint16_t ink = (info.flags & KVAREL_INFO_CLONE) ? CLONE_ICON_COLOR : wm->black;
    for (int r = 0; r < 16; r++) {
        const int y = top + 4 + r;
        if (y < top || y >= bottom - 1 || y < 0 || y >= h)
            continue;
        const int edge = std::min(y - top, bottom - 1 - y);
        set_opacity(edge >= 4 ? 256 : edge * 64, wm);
        const uint16_t row = p->icon[r];
        for (int c = 0; c < 16; c++) {
            const int x = left + 2 + c;
            if ((row >> (15 - c) & 1) && x < right - 1)
                wbd_dot(x, y, ink, wm);
        }
    }
}

// From a selected clone's box centre to its parent's box: 17 segments whose vertical
// steps follow half a sine.
static void draw_clone_link(const timeline_data *t, const kvarel_engine *e, int slot, wmanager *wm)
{
    const kvarel_pattern_info &info = e->infos[slot];
    const int parent = info.parent;
    if (parent < 0 || parent >= e->slot_count || !e->patterns[parent] || !e->patterns[slot])
        return;
    const kvarel_pattern *p = e->patterns[slot];
    const int x1 = to_screen_x(t, int64_t{info.x} + p->lines / 2), y1 = to_screen_y(t, int64_t{info.y} + p->ysize / 2);
    const kvarel_pattern_info &pi = e->infos[parent];
    const int x2 = to_screen_x(t, int64_t{pi.x} + e->patterns[parent]->lines / 2);
    const int y2 = to_screen_y(t, int64_t{pi.y} + e->patterns[parent]->ysize / 2);
    make_half_sine();
    set_opacity(64, wm);
    int px = x1, py = y1, acc = 0;
    constexpr int SEGMENTS = 17;
    int total = 0;
    for (int i = 0; i < SEGMENTS; i++)
        total += half_sine[(i * 256 + 128) / SEGMENTS];
    for (int i = 0; i < SEGMENTS; i++) {
        acc += half_sine[(i * 256 + 128) / SEGMENTS];
        const int nx = x1 + ((x2 - x1) * (i + 1)) / SEGMENTS;
        const int ny = total ? y1 + static_cast<int>((int64_t{y2 - y1} * acc) / total) : y2;
        wbd_line(px, py, nx, ny, wm->white, wm);
        px = nx;
        py = ny;
    }
}

void timeline_draw(window *view, wmanager *wm)
{
    auto *t = static_cast<timeline_data *>(view->data);
    const int w = view->xsize, h = view->ysize;
    if (!t || w <= 0 || h <= 0)
        return;
    if (!view->wbd_buf || view->wbd_xsize != w || view->wbd_ysize != h)
        wbd_resize(view, w, h, wm);
    if (!view->wbd_buf)
        return;
    const uint16_t saved_color = wm->wbd_color;
    const int32_t saved_opacity = wm->wbd_opacity, saved_fill = wm->wbd_fill_bg;
    const int S = wm->control_size;
    const int fh = wbd_char_size(wm);
    kvarel_engine *e = engine_of();
    wbd_begin(view, wm);

    // 1, 2: background and guide lines.
    set_opacity(256, wm);
    wbd_fill_box(0, 0, w, h, view->color, wm);
    const uint16_t guide = wm_mix_color(wm->white, view->color, 10 * 4);
    {
        // Odd multiples of 64 in y that the view shows.
        int64_t ty = ((t->view_y + units_y(t, -h / 2)) / 128) * 128 - 64;
        for (int n = 0; n < 64; n++, ty += 128) {
            const int y = to_screen_y(t, ty);
            if (y >= h)
                break;
            if (y > S)
                wbd_fill_box(0, y, w, 1, guide, wm);
        }
        set_opacity(44, wm);
        int64_t tx = ((t->view_x + units_x(t, -w / 2)) / 32 - 1) * 32;
        for (int n = 0; n < 1024; n++, tx += 32) {
            const int x = to_screen_x(t, tx);
            if (x >= w)
                break;
            if (x < 0)
                continue;
            const uint16_t c = tx % 128 == 0 ? wm->white : tx % 64 == 0 ? wm->grey[13] : wm->grey[11];
            wbd_fill_box(x, 0, 1, h, c, wm);
        }
    }
    // 3: the origin.
    const int ox = to_screen_x(t, 0), oy = to_screen_y(t, 0);
    set_opacity(64, wm);
    wbd_fill_box(0, oy, w, 1, wm->black, wm);
    wbd_fill_box(ox, 0, 1, h, wm->black, wm);
    draw_text("Beginning", ox - wbd_text_width("Beginning", wm) - 2, oy + 2, wm->black, 90, wm);

    // 4: the slots, and their extent.
    t->min_x = t->min_y = t->max_x = t->max_y = 0;
    if (e && e->patterns) {
        for (int i = 0; i < e->slot_count; i++) {
            const kvarel_pattern *p = e->patterns[i];
            if (!p)
                continue;
            const kvarel_pattern_info &info = e->infos[i];
            t->min_x = std::min(t->min_x, info.x);
            t->min_y = std::min(t->min_y, info.y);
            t->max_x = static_cast<int>(std::min<int64_t>(std::max<int64_t>(t->max_x, int64_t{info.x} + p->lines), INT32_MAX));
            t->max_y = static_cast<int>(std::min<int64_t>(std::max<int64_t>(t->max_y, int64_t{info.y} + p->ysize), INT32_MAX));
            if ((info.flags & KVAREL_INFO_CLONE) && (info.flags & KVAREL_INFO_SELECTED))
                draw_clone_link(t, e, i, wm);
            draw_box(t, p, info, wm);
        }
    }
    // 5: the rubber band.
    if (t->rubber_w && t->rubber_h) {
        const int rx = std::min(t->down_x, t->down_x + t->rubber_w), ry = std::min(t->down_y, t->down_y + t->rubber_h);
        const int rw = std::abs(t->rubber_w), rh = std::abs(t->rubber_h);
        set_opacity(100, wm);
        wbd_fill_box(rx, ry, rw, rh, SELECTED_COLOR, wm);
        set_opacity(200, wm);
        wbd_frame(rx, ry, rw, rh, wm->black, wm);
    }
    // 6: the ruler.
    {
        int64_t tx = ((t->view_x + units_x(t, -w / 2)) / 32 - 1) * 32;
        for (int n = 0; n < 1024; n++, tx += 32) {
            const int x = to_screen_x(t, tx), x2 = to_screen_x(t, tx + 32);
            if (x >= w)
                break;
            set_opacity(((tx / 32) & 1) ? 30 : 50, wm);
            wbd_fill_box(x, 0, x2 - x, S, wm->white, wm);
        }
        const int ty = (S - fh) / 2;
        draw_text("Timeline:", 3, ty - 1, wm->white, 80, wm);
        draw_text("Timeline:", 2, ty, wm->black, 256, wm);
    }
    // 7: song length, elapsed time and the play line.
    if (e && e->net) {
        const int freq = e->net->sampling_freq > 0 ? e->net->sampling_freq : KVAREL_DEFAULT_FREQ;
        char length[8], elapsed[8], line[16], text[64];
        format_time(e->length_frames / freq, length);
        const int tps = time_ticks_per_second();
        format_time(static_cast<int>((e->line_change_time - e->play_start_time) / static_cast<uint32_t>(tps > 0 ? tps : 1000)),
                    elapsed);
        int_to_string(kvarel_get_current_line(e), line);
        text[0] = 0;
        mem_strcat(text, length);
        mem_strcat(text, " ");
        mem_strcat(text, elapsed);
        mem_strcat(text, " (line ");
        mem_strcat(text, line);
        mem_strcat(text, ")");
        draw_text(text, 2, h - fh - 2, wm->black, 140, wm);
    }
    // 8: the play cursor.
    if (e) {
        const int x = to_screen_x(t, e->line.load(std::memory_order_relaxed));
        set_opacity(132, wm);
        wbd_fill_box(x, 0, 1, h, wm->black, wm);
        wm->wbd_color = wm->black;
        wbd_char(17, x - 8, (S - fh) / 2, wm);
        wbd_char(16, x + 2, (S - fh) / 2, wm);
    }
    wm->wbd_color = saved_color;
    wm->wbd_opacity = saved_opacity;
    wm->wbd_fill_bg = saved_fill;
    wbd_show(view, wm);

    // 9: the scroll bars follow the extent.
    if (t->h_scroll)
        scrollbar_set(t->h_scroll, std::max<int64_t>(0, int64_t{t->view_x} - t->min_x), t->max_x - t->min_x,
                      static_cast<int32_t>(units_x(t, w)), 16);
    if (t->v_scroll)
        scrollbar_set(t->v_scroll, std::max<int64_t>(0, int64_t{t->view_y} - t->min_y), t->max_y - t->min_y,
                      static_cast<int32_t>(units_y(t, h)), 16);
}

// Redraws the view and its scroll bars.
static void redraw_view(timeline_data *t, wmanager *wm)
{
    win_redraw(t->self, wm);
    if (t->h_scroll)
        win_redraw(t->h_scroll, wm);
    if (t->v_scroll)
        win_redraw(t->v_scroll, wm);
}

static void redraw_screen(wmanager *wm)
{
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// ---------------------------------------------------------------------------------
// Menu
// ---------------------------------------------------------------------------------

// True when the box of `lines` lines and `ysize` units at (x, y) overlaps no slot but
// those flagged `skip` (0 = none skipped). With `next_x` (may be null) the end of the
// last overlapping slot: the first line where the box could begin next to it.
static bool place_free(const kvarel_engine *e, int64_t x, int64_t y, int64_t lines, int64_t ysize, uint32_t skip,
                       int64_t *next_x)
{
    bool free = true;
    for (int i = 0; i < e->slot_count; i++) {
        const kvarel_pattern *p = e->patterns[i];
        if (!p || (skip && (e->infos[i].flags & skip)))
            continue;
        const kvarel_pattern_info &info = e->infos[i];
        const bool across = x < int64_t{info.x} + p->lines && info.x < x + lines;
        const bool down = y < int64_t{info.y} + p->ysize && info.y < y + ysize;
        if (across && down) {
            free = false;
            if (next_x)
                *next_x = std::max(*next_x, int64_t{info.x} + p->lines);
        }
    }
    return free;
}

// The first line from `x` on where a box of `lines` x `ysize` at height y overlaps
// no slot (those flagged `skip` aside). Moves right past whatever is in the way.
static int64_t first_free_line(const kvarel_engine *e, int64_t x, int64_t y, int64_t lines, int64_t ysize,
                               uint32_t skip)
{
    for (int guard = 0; guard <= e->slot_count; guard++) {
        int64_t next = x;
        if (place_free(e, x, y, lines, ysize, skip, &next))
            return x;
        x = next;
    }
    return x;
}

// Where a new pattern goes: after the selected slots (at the height of the one that
// ends last), or at the play position at the view's height; then right past the slots
// in the way. The view follows when the place lies outside it.
static void new_pattern_place(const kvarel_engine *e, timeline_data *t, int lines, int ysize, int *x, int *y,
                              wmanager *wm)
{
    int64_t start = -1, row = t ? t->view_y : 0;
    for (int i = 0; i < e->slot_count; i++) {
        const kvarel_pattern *p = e->patterns[i];
        if (p && (e->infos[i].flags & KVAREL_INFO_SELECTED) && int64_t{e->infos[i].x} + p->lines > start) {
            start = int64_t{e->infos[i].x} + p->lines;
            row = e->infos[i].y;
        }
    }
    if (start < 0)
        start = std::max(0, e->line.load(std::memory_order_relaxed));
    const int64_t found = first_free_line(e, start, row, lines, ysize, 0);
    *x = clamp_limit(found);
    *y = clamp_limit(row);
    if (t && t->self && t->self->xsize > 0) {
        const int64_t half = units_x(t, t->self->xsize / 2);
        if (found < t->view_x - half || found + lines > t->view_x + half)
            timeline_set_view(clamp_limit(found + lines / 2), t->view_y, wm);
    }
}

static void clone_selection(kvarel_engine *e, wmanager *wm)
{
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & KVAREL_INFO_SELECTED)) {
            lo = std::min<int64_t>(lo, e->infos[i].x);
            hi = std::max<int64_t>(hi, int64_t{e->infos[i].x} + e->patterns[i]->lines);
        }
    if (lo > hi)
        return;
    int64_t span = hi - lo;
    // The clones keep their arrangement and move right together until none lies on a
    // slot (the selected ones are where the clones start from: they never overlap).
    for (int guard = 0; guard <= e->slot_count; guard++) {
        int64_t shift = span;
        for (int i = 0; i < e->slot_count; i++) {
            const kvarel_pattern *p = e->patterns[i];
            if (!p || !(e->infos[i].flags & KVAREL_INFO_SELECTED))
                continue;
            int64_t next = int64_t{e->infos[i].x} + span;
            if (!place_free(e, next, e->infos[i].y, p->lines, p->ysize, KVAREL_INFO_SELECTED, &next))
                shift = std::max(shift, next - e->infos[i].x);
        }
        if (shift == span)
            break;
        span = shift;
    }
    if (hi + span > TIMELINE_LIMIT) {
        wm_dialog("The clones would lie beyond\nthe end of the timeline.", "Close", nullptr, wm);
        return;
    }
    bool failed = false;
    for (int i = e->slot_count - 1; i >= 0; i--) {
        if (!e->patterns[i] || !(e->infos[i].flags & KVAREL_INFO_SELECTED))
            continue;
        e->infos[i].flags &= ~KVAREL_INFO_SELECTED;
        // The arrays may move when they grow: read the slot again after each clone.
        const int slot = kvarel_clone_pattern(i, static_cast<int>(e->infos[i].x + span), e->infos[i].y, e);
        if (slot >= 0)
            e->infos[slot].flags |= TIMELINE_INFO_MARK;
        else
            failed = true;
    }
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & TIMELINE_INFO_MARK))
            e->infos[i].flags = (e->infos[i].flags & ~TIMELINE_INFO_MARK) | KVAREL_INFO_SELECTED;
    if (failed)
        wm_dialog("Not every pattern could be cloned:\nnot enough memory.", "Close", nullptr, wm);
}

void timeline_menu_action(int item, wmanager *wm)
{
    kvarel_engine *e = engine_of();
    timeline_data *t = timeline_get();
    if (!e || playing(e) || item < 0 || item > 4)
        return;
    const int vx = t ? t->view_x : 0, vy = t ? t->view_y : 0;
    switch (item) {
    case 0: {
        int x = 0, y = 0;
        new_pattern_place(e, t, 32, 32, &x, &y, wm); // a new pattern: 32 lines, a box 32 high
        if (kvarel_new_pattern(32, 4, x, y, e) < 0)
            wm_dialog("Not enough memory for a new pattern.", "Close", nullptr, wm);
        break;
    }
    case 1: {
        bool any = false;
        for (int i = 0; i < e->slot_count; i++)
            any = any || (e->patterns[i] && (e->infos[i].flags & KVAREL_INFO_SELECTED));
        if (!any)
            return;
        if (wm_dialog("Remove selected patterns?", "Yes", "No", wm) != 1)
            return;
        e = engine_of(); // the dialog ran the window manager
        if (!e || playing(e))
            return;
        for (int i = e->slot_count - 1; i >= 0; i--)
            if (e->patterns[i] && (e->infos[i].flags & KVAREL_INFO_SELECTED))
                kvarel_remove_pattern(i, e);
        if (app) {
            kvarel_compact_slots(e, &app->current_pattern);
            // The grid goes on showing a pattern (the first) when the shown one went:
            // an empty grid would look as if the notes were gone.
            song_keep_current_pattern();
        }
        break;
    }
    case 2:
        clone_selection(e, wm);
        break;
    case 3:
        kvarel_copy_selected_patterns(e);
        return;
    case 4:
        if (e->clipboard.count <= 0)
            return;
        for (int i = 0; i < e->slot_count; i++)
            e->infos[i].flags &= ~KVAREL_INFO_SELECTED;
        kvarel_paste_patterns(vx, vy, e);
        break;
    default:
        return;
    }
    static const char *const labels[] = {"new pattern", "delete patterns", "clone patterns", "copy patterns",
                                         "paste patterns"};
    undo_record(labels[item]);
    redraw_screen(wm);
}

// ---------------------------------------------------------------------------------
// The view's pen and keys
// ---------------------------------------------------------------------------------

static void zoom(timeline_data *t, int delta)
{
    t->scale_x = std::clamp(t->scale_x + delta, SCALE_MIN, SCALE_MAX);
    t->scale_y = std::clamp(t->scale_y + delta, SCALE_MIN, SCALE_MAX);
}

static void pen_down(timeline_data *t, win_event *ev, wmanager *wm)
{
    const int x = ev->x - t->self->screen_x, y = ev->y - t->self->screen_y;
    const int w = t->self->xsize;
    kvarel_engine *e = engine_of();
    if (ev->buttons & PEN_WHEEL_UP) {
        zoom(t, SCALE_STEP);
    } else if (ev->buttons & PEN_WHEEL_DOWN) {
        zoom(t, -SCALE_STEP);
    } else if (ev->buttons & PEN_MIDDLE) {
        t->panning = 1;
        t->pan_x = t->view_x;
        t->pan_y = t->view_y;
        t->down_x = x;
        t->down_y = y;
    } else if (ev->buttons & PEN_RIGHT) {
        if (e && !playing(e)) {
            const int item = wm_popup_menu("Timeline menu", TIMELINE_MENU_ITEMS, 0, ev->x, ev->y, wm->menu_color, wm);
            timeline_menu_action(item, wm);
        }
        return;
    } else if (ev->buttons & PEN_LEFT) {
        if (y < wm->control_size) {
            t->down_x = TIMELINE_RULER_TAP;
            const int64_t line = units_x(t, x - w / 2) + t->view_x;
            if (e)
                kvarel_set_position(static_cast<int>(std::clamp<int64_t>(line, 0, TIMELINE_LIMIT)), e);
        } else {
            t->moving = 0;
            int hit = -1;
            for (int i = e ? e->slot_count - 1 : -1; i >= 0; i--) {
                const kvarel_pattern *p = e->patterns[i];
                if (!p)
                    continue;
                const kvarel_pattern_info &info = e->infos[i];
                if (x >= to_screen_x(t, info.x) && x < to_screen_x(t, int64_t{info.x} + p->lines) &&
                    y >= to_screen_y(t, info.y) && y < to_screen_y(t, int64_t{info.y} + p->ysize)) {
                    hit = i;
                    break;
                }
            }
            if (hit >= 0) {
                t->moving = 1;
                if (app)
                    app->current_pattern = hit;
                if (!(e->infos[hit].flags & KVAREL_INFO_SELECTED)) {
                    for (int i = 0; i < e->slot_count; i++)
                        e->infos[i].flags &= ~KVAREL_INFO_SELECTED;
                    e->infos[hit].flags |= KVAREL_INFO_SELECTED;
                }
                for (int i = 0; i < e->slot_count; i++)
                    if (e->infos[i].flags & KVAREL_INFO_SELECTED) {
                        e->infos[i].drag_x = e->infos[i].x;
                        e->infos[i].drag_y = e->infos[i].y;
                    }
            } else if (e) {
                for (int i = 0; i < e->slot_count; i++)
                    e->infos[i].flags &= ~KVAREL_INFO_SELECTED;
            }
            t->down_x = x;
            t->down_y = y;
        }
    } else {
        return;
    }
    redraw_screen(wm);
}

static void pen_move(timeline_data *t, win_event *ev, wmanager *wm)
{
    const int x = ev->x - t->self->screen_x, y = ev->y - t->self->screen_y;
    kvarel_engine *e = engine_of();
    if ((ev->buttons & PEN_MIDDLE) && t->panning) {
        t->view_x = clamp_limit(t->pan_x - units_x(t, x - t->down_x));
        t->view_y = clamp_limit(t->pan_y - units_y(t, y - t->down_y));
        redraw_screen(wm);
        return;
    }
    if (!(ev->buttons & PEN_LEFT) || t->down_x == TIMELINE_RULER_TAP || !e)
        return;
    if (t->moving) {
        if (playing(e))
            return;
        const bool exact = ev->key & KEY_SHIFT;
        const int64_t dx = units_x(t, x - t->down_x), dy = units_y(t, y - t->down_y);
        for (int i = 0; i < e->slot_count; i++) {
            kvarel_pattern_info &info = e->infos[i];
            if (!e->patterns[i] || !(info.flags & KVAREL_INFO_SELECTED))
                continue;
            int nx = clamp_limit(info.drag_x + dx), ny = clamp_limit(info.drag_y + dy);
            if (!exact) {
                nx = snap(nx);
                ny = snap(ny);
            }
            info.x = nx;
            info.y = ny;
        }
    } else {
        const int64_t ax = units_x(t, t->down_x - t->self->xsize / 2) + t->view_x;
        const int64_t ay = units_y(t, t->down_y - t->self->ysize / 2) + t->view_y;
        const int64_t bx = units_x(t, x - t->self->xsize / 2) + t->view_x;
        const int64_t by = units_y(t, y - t->self->ysize / 2) + t->view_y;
        t->rubber_x1 = clamp_limit(std::min(ax, bx));
        t->rubber_x2 = clamp_limit(std::max(ax, bx));
        t->rubber_y1 = clamp_limit(std::min(ay, by));
        t->rubber_y2 = clamp_limit(std::max(ay, by));
        for (int i = 0; i < e->slot_count; i++) {
            const kvarel_pattern *p = e->patterns[i];
            if (!p)
                continue;
            kvarel_pattern_info &info = e->infos[i];
            const bool inside = info.x >= t->rubber_x1 && info.y >= t->rubber_y1 &&
                                int64_t{info.x} + p->lines < t->rubber_x2 && int64_t{info.y} + p->ysize < t->rubber_y2;
            if (inside)
                info.flags |= KVAREL_INFO_SELECTED;
            else
                info.flags &= ~KVAREL_INFO_SELECTED;
        }
        t->rubber_w = x - t->down_x;
        t->rubber_h = y - t->down_y;
    }
    redraw_view(t, wm);
}

static void pen_up(timeline_data *t, wmanager *wm)
{
    kvarel_engine *e = engine_of();
    if (t->moving && e && !playing(e)) {
        kvarel_sort_patterns(e); // playback follows the new order from the next start
        undo_record("move patterns"); // the whole drag; a click that only selects records nothing
    }
    t->moving = 0;
    t->panning = 0;
    t->rubber_w = t->rubber_h = 0;
    redraw_view(t, wm);
}

int32_t timeline_view_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(timeline_data);
    auto *t = static_cast<timeline_data *>(wm_event_data(ev));
    if (!t)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        t->self = ev->win;
        t->view_x = app ? app->timeline_view_x : 0;
        t->view_y = app ? app->timeline_view_y : 0;
        t->scale_x = t->scale_y = SCALE_START;
        t->down_x = t->down_y = 0;
        view_win = ev->win;
        ev->win->flags |= WF_GRAB_PEN;
        return 1;
    case EV_CLOSE:
        if (view_win == ev->win)
            view_win = nullptr;
        wbd_free(ev->win, wm);
        return 1;
    case EV_DRAW:
        timeline_draw(ev->win, wm);
        return 1;
    case EV_PEN_DOWN:
        // The view grabs the pen, so the window manager leaves the focus where it was: a
        // tap takes it here, as on every other window (Delete then reaches the view).
        if (!(ev->buttons & PEN_WHEEL_MASK))
            win_set_focus(ev->win, wm);
        pen_down(t, ev, wm);
        return 1;
    case EV_PEN_MOVE:
        pen_move(t, ev, wm);
        return 1;
    case EV_PEN_UP:
        pen_up(t, wm);
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    case EV_KEY_DOWN:
        if ((ev->key & KEY_CODE_MASK) == KEY_DELETE) {
            timeline_menu_action(1, wm);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// The area: view, scroll bars and buttons
// ---------------------------------------------------------------------------------

static int32_t h_scroll_action(void *, window *bar, wmanager *wm)
{
    if (timeline_data *t = timeline_get()) {
        t->view_x = clamp_limit(int64_t{scrollbar_get_pos(bar)} + t->min_x);
        redraw_view(t, wm);
    }
    return 0;
}

static int32_t v_scroll_action(void *, window *bar, wmanager *wm)
{
    if (timeline_data *t = timeline_get()) {
        t->view_y = clamp_limit(int64_t{scrollbar_get_pos(bar)} + t->min_y);
        redraw_view(t, wm);
    }
    return 0;
}

static int32_t zoom_in_action(void *, window *, wmanager *wm)
{
    if (timeline_data *t = timeline_get()) {
        zoom(t, SCALE_STEP);
        redraw_view(t, wm);
    }
    return 0;
}

static int32_t zoom_out_action(void *, window *, wmanager *wm)
{
    if (timeline_data *t = timeline_get()) {
        zoom(t, -SCALE_STEP);
        redraw_view(t, wm);
    }
    return 0;
}

static int32_t menu_button_action(void *, window *button, wmanager *wm)
{
    timeline_menu_action(button->action_result, wm);
    return 0;
}

static int32_t go_to_synths_action(void *, window *, wmanager *wm)
{
    if (app && app->sound_net_editor)
        win_show(app->sound_net_editor, wm);
    ctrls_rebuild(wm);
    redraw_screen(wm);
    return 0;
}

// Button pictures: 'X' black, '.' the button's colour.
static const char *const SYNTHS_ART[] = {"XXX.......", "X.X.......", "XXX.......", ".X........", ".X........",
                                         ".XXXXX.XXX", ".....X.X.X", ".....XXXXX", ".......X..", ".......X..",
                                         ".......XXX"};
static const char *const LIST_ART[] = {"..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........", "XX.XXXXXXX",
                                       "XX.XXXXXXX", "..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........",
                                       ".........."};
static uint16_t synths_pixels[10 * 11], list_pixels[10 * 11];

static window *area_button(const char *caption, const char *const *art, uint16_t *pixels, const char *menu,
                           window *parent, int from_s, int to_s, win_action action, wmanager *wm)
{
    next_button = button_options{};
    if (art) {
        for (int y = 0; y < 11; y++)
            for (int x = 0; x < 10; x++)
                pixels[y * 10 + x] = art[y][x] == 'X' ? 0x0000 : 0xFFFF;
        next_button.image = pixels;
        next_button.image_fill = 1;
        next_button.image_xsize = 10;
        next_button.image_ysize = 11;
    }
    next_button.menu = menu;
    const int S = wm->control_size;
    window *b = win_create(caption, 0, 0, static_cast<int16_t>(S), static_cast<int16_t>(S), BUTTON_COLOR, parent,
                           button_handler, wm);
    if (!b)
        return nullptr;
    win_set_action(b, action, nullptr, wm);
    win_set_layout(b, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, from_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(b, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, to_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_Y2, wm, S, CTL_END);
    return b;
}

int32_t timeline_editor_handler(win_event *ev, wmanager *wm)
{
    window *self = ev->win;
    switch (ev->type) {
    case EV_CREATE: {
        const int S = wm->control_size;
        const int16_t s16 = static_cast<int16_t>(S);
        next_scrollbar = scrollbar_options{};
        next_scrollbar.vertical = 1;
        window *v = win_create("V Scroll", 0, 0, s16, 10, SCROLL_COLOR, self, scrollbar_handler, wm);
        if (v) {
            win_set_action(v, v_scroll_action, nullptr, wm);
            win_set_layout(v, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
            win_set_layout(v, CTL_Y1, wm, 0, CTL_END);
            win_set_layout(v, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
            win_set_layout(v, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
        }
        next_scrollbar = scrollbar_options{};
        window *hs = win_create("H Scroll", 0, 0, 10, s16, SCROLL_COLOR, self, scrollbar_handler, wm);
        if (hs) {
            win_set_action(hs, h_scroll_action, nullptr, wm);
            win_set_layout(hs, CTL_X1, wm, 0, CTL_END);
            win_set_layout(hs, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
            win_set_layout(hs, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
            win_set_layout(hs, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        }
        window *view = win_create("Timeline editor", 0, 0, 10, 10, self->color, self, timeline_view_handler, wm);
        if (view) {
            win_set_layout(view, CTL_X1, wm, 0, CTL_END);
            win_set_layout(view, CTL_Y1, wm, 0, CTL_END);
            win_set_layout(view, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
            win_set_layout(view, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
            auto *t = static_cast<timeline_data *>(view->data);
            if (t) {
                t->h_scroll = hs;
                t->v_scroll = v;
            }
        }
        // Buttons last: they lie over the view's top right corner.
        area_button("Go to synths", SYNTHS_ART, synths_pixels, nullptr, self, 2, 1, go_to_synths_action, wm);
        area_button("Timeline menu", LIST_ART, list_pixels, TIMELINE_MENU_ITEMS, self, 3, 2, menu_button_action, wm);
        area_button("+", nullptr, nullptr, nullptr, self, 4, 3, zoom_in_action, wm);
        area_button("-", nullptr, nullptr, nullptr, self, 5, 4, zoom_out_action, wm);
        return 1;
    }
    case EV_DRAW:
        win_fill_box(self, 0, 0, self->xsize, self->ysize, self->color, wm);
        return 1;
    default:
        return 0;
    }
}
