// The scroll bar: a value from 0 to max changed by two autorepeating arrow buttons, by
// page steps on the track and by dragging the slider; and its value-display form, a
// horizontal slider drawn off-screen with a caption on the left and the value on the
// right. Every change calls the window's action.
#include "wm/wm.h"

#include <algorithm>

// Options read by the next scroll bar's EV_CREATE and by make_arrow, then reset to defaults once
// both arrow buttons exist, so a caller sets them just before creating each scroll bar;
// slider_create sets them itself.
scrollbar_options next_scrollbar{};

namespace {

// Arrow captions: a first byte the button draws as an arrow.
constexpr char CAPTION_UP[] = {static_cast<char>(BUTTON_ARROW_UP), 0};
constexpr char CAPTION_DOWN[] = {static_cast<char>(BUTTON_ARROW_DOWN), 0};
constexpr char CAPTION_LEFT[] = {static_cast<char>(BUTTON_ARROW_LEFT), 0};
constexpr char CAPTION_RIGHT[] = {static_cast<char>(BUTTON_ARROW_RIGHT), 0};

// Fixed-point scale: a value times 1024 keeps ten fractional bits, so a drag scale of 1280 means
// 1.25 units per pixel.
constexpr int32_t FRACTION = 1024; // 10 fractional bits

// Saturates a 64-bit result into the int32 range, so sums such as pos plus a step or a page cannot
// wrap around.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Drawing uses pos limited to 0..max, with a negative max treated as 0, because scrollbar_set
// stores pos unchecked; the slider then still lands inside the track.
int32_t clamped_pos(const scrollbar_data *d) { return std::clamp(d->pos, 0, std::max(d->max, 0)); }

// Length of the bar along its axis, and its thickness.
int bar_length(const scrollbar_data *d) { return d->vertical && !d->value_display ? d->win->ysize : d->win->xsize; }
// The value-display form is always laid out horizontally, even when vertical is set, matching
// bar_length and pen_along.
int bar_thickness(const scrollbar_data *d)
{
    return d->vertical && !d->value_display ? d->win->xsize : d->win->ysize;
}
// The track between the arrow buttons.
int track_length(const scrollbar_data *d, const wmanager *wm) { return bar_length(d) - 2 * wm->control_size; }

// A window record may be removed or reused during a callback; matching the saved id and data
// pointer, and the removal flag, tells whether it is still this scroll bar.
bool alive(const window *win, int16_t id, const void *data)
{
    return !(win->flags & WF_REMOVED) && win->id == id && win->data == data;
}

// Calls the action; then, when the scroll bar survived it, redraws. The action may
// remove the scroll bar (a popup's level slider closes its menu).
void act_then_redraw(scrollbar_data *d, bool changed, wmanager *wm)
{
    // The window and its id are read before the action runs, because the action may remove the bar
    // and alive() needs them afterwards.
    window *win = d->win;
    const int16_t id = win->id;
    if (changed && win->action_handler)
        win->action_handler(win->action_data, win, wm);
    if (alive(win, id, d))
        win_redraw(win, wm);
}

// Button action of both arrows: the parent must still be a scroll bar with data. Pos moves by step
// in the packed direction, flipped by reverse, and is clamped to 0..max; with pos 5 and step 3 the
// up arrow gives 2, and from pos 1 it gives 0.
int32_t arrow_action(void *user, window *button, wmanager *wm)
{
    const int32_t direction = static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); // -1 or +1
    window *bar = button->parent;
    if (!bar || bar->handler != scrollbar_handler || !bar->data)
        return 0;
    auto *d = static_cast<scrollbar_data *>(bar->data);
    const int32_t sign = d->reverse ? -direction : direction;
    // The sum is formed in 64 bits and saturated before clamping, so a huge step cannot wrap into
    // a valid-looking value.
    d->pos = std::clamp(clamp32(int64_t{d->pos} + int64_t{sign} * d->step), 0, d->max);
    win_redraw(bar, wm);
    if (bar->action_handler)
        bar->action_handler(bar->action_data, bar, wm); // last: it may remove the bar
    return 0;
}

// Arrow buttons repeat while held. They start at 0,0 with size 1x1 and are placed by the layout
// rules set in scrollbar_create. The step direction travels in the action's user pointer, and
// next_button is reset so that no options left by an earlier button creation apply.
window *make_arrow(const char *caption, window *bar, int32_t direction, wmanager *wm)
{
    next_button = button_options{};
    next_button.autorepeat = 1;
    next_button.flat = next_scrollbar.flat;
    window *b = win_create(caption, 0, 0, 1, 1, bar->color, bar, button_handler, wm);
    if (b)
        win_set_action(b, arrow_action, reinterpret_cast<void *>(static_cast<intptr_t>(direction)), wm);
    return b;
}

// Runs on EV_CREATE: fills every field of the record from next_scrollbar and defaults (step 1,
// travel 1), then builds the two arrow buttons as children of the bar.
void scrollbar_create(window *win, scrollbar_data *d, wmanager *wm)
{
    d->win = win;
    d->vertical = next_scrollbar.vertical;
    d->reverse = next_scrollbar.reverse;
    d->value_display = next_scrollbar.value_display;
    d->flat = next_scrollbar.flat;
    d->name = nullptr;
    d->max = 0;
    d->page = 0;
    d->step = 1;
    d->pos = 0;
    d->dragging = 0;
    d->drag_start = 0;
    d->drag_value = 0;
    d->shown_offset = 0;
    d->slider_pos = 0;
    d->slider_len = 0;
    d->units_per_pixel = 0;
    d->travel = 1;
    d->prev_focus = nullptr;
    d->prev_focus_id = 0;

    // Each arrow button is one control_size square long along the bar and spans its full
    // thickness.
    const int cs = wm->control_size;
    // Without reverse the up and left arrows subtract a step, the down and right arrows
    // add one (the slider moves the way the arrow points); reverse exchanges them.
    if (d->vertical) {
        d->button1 = make_arrow(CAPTION_UP, win, -1, wm);
        d->button2 = make_arrow(CAPTION_DOWN, win, +1, wm);
        // Vertical: button1 takes the top control_size rows and button2 takes the bottom ones (its
        // edges are given as 100% and 100% minus control_size).
        win_set_layout(d->button1, CTL_X1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button1, CTL_Y1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button1, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(d->button1, CTL_Y2, wm, cs, CTL_END);
        win_set_layout(d->button2, CTL_X1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button2, CTL_Y1, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(d->button2, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(d->button2, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, cs, CTL_END);
    } else {
        d->button1 = make_arrow(CAPTION_RIGHT, win, +1, wm);
        d->button2 = make_arrow(CAPTION_LEFT, win, -1, wm);
        // Horizontal: button1, the right arrow, sits at the right end, and button2, the left
        // arrow, takes the first control_size columns.
        win_set_layout(d->button1, CTL_X1, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(d->button1, CTL_Y1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button1, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, cs, CTL_END);
        win_set_layout(d->button1, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(d->button2, CTL_X1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button2, CTL_Y1, wm, CTL_PERCENT, 0, CTL_END);
        win_set_layout(d->button2, CTL_X2, wm, cs, CTL_END);
        win_set_layout(d->button2, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
    }
    // Reset only now, because make_arrow reads next_scrollbar.flat for each button.
    next_scrollbar = scrollbar_options{};
    // The value display draws into an off-screen buffer sized to the window; draw_value_display
    // makes it again when it is missing or resizes it when the window size changed.
    if (d->value_display)
        wbd_init(win, win->xsize, win->ysize, wm);
}

// Slider position and length along the track (pixels from the track's start), the
// travel and the drag scale, from max, page and pos.
void compute_slider(scrollbar_data *d, int track)
{
    // A bar shorter than its two arrows has no track: there is no slider, and a scale of 0 makes
    // any drag leave pos unchanged.
    if (track <= 0) {
        d->slider_pos = 0;
        d->slider_len = 0;
        d->travel = 1;
        d->units_per_pixel = 0;
        return;
    }
    // The range is max + 1 in 64 bits, so max at INT32_MAX cannot overflow.
    const int64_t range = int64_t{d->max} + 1;
    // Without a range or a page the slider fills the track; the scale is range over track, for
    // example max 99 on a 50-pixel track gives 100*1024/50 = 2048, two units per pixel.
    if (d->max <= 0 || d->page <= 0) {
        d->slider_pos = 0;
        d->slider_len = track;
        d->travel = track;
        d->units_per_pixel = clamp32(range * FRACTION / track);
        return;
    }
    // g / 1024 = 1 + page / (max + 1): the track is the travel plus the slider.
    int64_t g = int64_t{d->page} * FRACTION / range;
    // A page too small to register in g still gets g just above 1024, so the travel stays a little
    // under the track and a slider length remains.
    g = g == 0 ? FRACTION + 1 : g + FRACTION;
    // The travel is at least 1, since it divides the range on the next lines.
    const int64_t travel = std::max<int64_t>(int64_t{track} * FRACTION / g, 1);
    d->travel = static_cast<int32_t>(travel);
    int64_t len = track - travel;
    d->units_per_pixel = clamp32(range * FRACTION / travel);
    // Pos over max at 1/1024 precision, times the travel: pos 50 with max 99 gives 51200/99 = 517,
    // and 80*517/1024 = 40, so the slider spans 40..60.
    int64_t pos = travel * ((int64_t{clamped_pos(d)} * FRACTION) / d->max) / FRACTION;
    // The slider is at least 2 pixels long, so it stays visible and grabbable.
    len = std::max<int64_t>(len, 2);
    // Reverse mirrors the slider, so pos 0 sits at the far end: track 100, pos 40 and length 20
    // give 40 measured from the other side.
    if (d->reverse)
        pos = track - pos - len;
    // The slider is kept inside the track; when the 2-pixel minimum would run past the end, the
    // length is cut instead.
    pos = std::clamp<int64_t>(pos, 0, track);
    if (pos + len > track)
        len = track - pos;
    d->slider_pos = static_cast<int32_t>(pos);
    d->slider_len = static_cast<int32_t>(len);
}

// A box given along and across the bar.
void bar_box(scrollbar_data *d, int along, int along_len, int across, int across_len, uint16_t color, wmanager *wm)
{
    // Along and across are mapped to x and y by orientation, so each drawing step is written once
    // for both forms.
    if (d->vertical)
        win_fill_box(d->win, across, along, across_len, along_len, color, wm);
    else
        win_fill_box(d->win, along, across, along_len, across_len, color, wm);
}

// compute_slider runs at each draw, and pen_ordinary hit-tests against the slider_pos and
// slider_len stored by the latest draw.
void draw_ordinary(scrollbar_data *d, wmanager *wm)
{
    window *win = d->win;
    const int cs = wm->control_size;
    const int track = track_length(d, wm);
    const int thick = bar_thickness(d);
    compute_slider(d, track);
    if (track <= 0)
        return;
    uint16_t track_color = d->flat ? win->color : wm->scroll_track_color;
    // The flat style draws the slider as the window colour mixed toward black and the track in the
    // window colour; otherwise the track takes the manager's track colour and the slider is
    // beveled.
    uint16_t slider_color = d->flat ? wm_mix_color(win->color, wm->black, 54 * 4) : win->color;
    if (d->dragging)
        slider_color = wm_pressed_color(slider_color, wm);

    // Window coordinates of the slider's start and end; the track begins after the first arrow, at
    // control_size.
    const int s = cs + d->slider_pos, e = s + d->slider_len;
    // The track is drawn in two parts, before and after the slider, so the slider area is not
    // filled twice.
    bar_box(d, cs, d->slider_pos, 0, thick, track_color, wm);
    bar_box(d, e, cs + track - e, 0, thick, track_color, wm);
    if (d->slider_len <= 0)
        return;
    if (d->flat) {
        bar_box(d, s, d->slider_len, 0, thick, slider_color, wm);
        return;
    }
    // The raised slider is filled inset by one pixel on every side, and the one-pixel bevel is
    // drawn around the full slider.
    bar_box(d, s + 1, d->slider_len - 2, 1, thick - 2, slider_color, wm);
    if (d->vertical)
        win_bevel(win, 0, s, thick, d->slider_len, slider_color, 1, wm);
    else
        win_bevel(win, s, 0, d->slider_len, thick, slider_color, 1, wm);
}

// The manager's off-screen state, kept across a draw so that an editor's selected
// target and pen survive a slider being drawn in between.
struct wbd_state {
    window *target;
    uint16_t color, bg_color;
    int32_t inverse, fill_bg, opacity;
};
// Snapshot of the manager's off-screen drawing state, taken so that drawing a slider leaves an
// editor's target and pen settings as they were.
wbd_state save_wbd(const wmanager *wm)
{
    return wbd_state{wm->wbd_target_win, wm->wbd_color, wm->wbd_bg_color, wm->wbd_inverse, wm->wbd_fill_bg,
                     wm->wbd_opacity};
}
// The target is selected first and the saved fields are written after it, so they are what holds
// after the call, whatever wbd_begin itself sets.
void restore_wbd(const wbd_state &s, wmanager *wm)
{
    wbd_begin(s.target, wm);
    wm->wbd_color = s.color;
    wm->wbd_bg_color = s.bg_color;
    wm->wbd_inverse = s.inverse;
    wm->wbd_fill_bg = s.fill_bg;
    wm->wbd_opacity = s.opacity;
}

constexpr int OPAQUE = 256;

// Colour and opacity are written to the manager and stay in effect for later drawing calls until
// changed.
void wbd_text_at(const char *text, int x, int y, uint16_t color, int opacity, wmanager *wm)
{
    wm->wbd_color = color;
    wm->wbd_opacity = opacity;
    wbd_text(text, x, y, wm);
}

// Draws the whole slider off-screen on each EV_DRAW and then shows it. If the buffer cannot be
// made, nothing is drawn.
void draw_value_display(scrollbar_data *d, wmanager *wm)
{
    window *win = d->win;
    const int xsize = win->xsize, ysize = win->ysize;
    if (xsize <= 0 || ysize <= 0)
        return;
    if (!win->wbd_buf)
        wbd_init(win, xsize, ysize, wm);
    else if (win->wbd_xsize != xsize || win->wbd_ysize != ysize)
        wbd_resize(win, xsize, ysize, wm);
    if (!win->wbd_buf)
        return;
    const wbd_state saved = save_wbd(wm);
    wbd_begin(win, wm);
    // A cleared buffer with inverse and background filling off, so the previous state of another
    // target does not affect this drawing.
    wm->wbd_inverse = 0;
    wm->wbd_fill_bg = 0;
    wbd_clear(wm);

    const int cs = wm->control_size;
    // The value area spans the window minus control_size at each end, the same span the pen
    // mapping in pen_value_display uses.
    const int track = xsize - 2 * cs;
    const int cell = wbd_char_size(wm);
    // The text is vertically centred: a 20-pixel bar with an 8-pixel cell gives y = 6.
    const int text_y = (ysize - cell) / 2;
    wm->wbd_opacity = OPAQUE;
    wbd_fill_box(cs, 0, track, ysize, wm->grey[9], wm);

    int64_t bar = 0;
    // The filled length is pos over max of track - 2 pixels: pos 30, max 100 and track 102 give
    // (30720/100) = 307, then 307*100/1024 = 29.
    if (d->max > 0 && track > 2)
        bar = ((int64_t{clamped_pos(d)} * FRACTION) / d->max) * (track - 2) / FRACTION;
    wbd_fill_box(cs + 1, 1, static_cast<int>(bar), ysize - 2, wm->grey[11], wm);
    // A one-pixel mark at the end of the filled part.
    wbd_fill_box(cs + 1 + static_cast<int>(bar), 1, 1, ysize - 2, wm->grey[14], wm);

    // The caption is drawn twice: a black copy one pixel to the right, drawn first at opacity 50,
    // then the white caption over it.
    if (d->name) {
        wbd_text_at(d->name, cs + 2, text_y, wm->black, 50, wm);
        wbd_text_at(d->name, cs + 1, text_y, wm->white, OPAQUE, wm);
    }

    char number[16];
    // The shown number is pos plus shown_offset, saturated to int32; with offset -50, pos 0..100
    // shows -50..50.
    int_to_string(clamp32(int64_t{d->pos} + d->shown_offset), number);
    const int w = wbd_text_width(number, wm);
    // The number is right-aligned against the end of the value area.
    const int nx = cs + track - w;
    wm->wbd_opacity = 128;
    // A grey ground at opacity 128 sits behind the number, two pixels wider on the left, followed
    // by four one-pixel columns at falling opacity.
    wbd_fill_box(nx - 2, 0, w + 2, ysize, wm->grey[5], wm);
    const int edge[] = {100, 64, 32, 16}; // a soft edge to the left of the number's ground
    for (int i = 0; i < 4; i++) {
        wm->wbd_opacity = edge[i];
        wbd_fill_box(nx - 3 - i, 0, 1, ysize, wm->grey[5], wm);
    }
    // As with the caption, a black copy one pixel to the right goes under the white number.
    wbd_text_at(number, nx, text_y, wm->black, 60, wm);
    wbd_text_at(number, nx - 1, text_y, wm->white, OPAQUE, wm);

    wbd_show(win, wm);
    restore_wbd(saved, wm);
}

// Pen coordinate along the bar, relative to the window.
int pen_along(const scrollbar_data *d, const win_event *ev)
{
    // The pen position along the bar in window pixels, which includes the first arrow's
    // control_size.
    return d->vertical && !d->value_display ? ev->y - d->win->screen_y : ev->x - d->win->screen_x;
}

// Right and bottom edges are exclusive, as in window sizes.
bool pen_in_window(const window *win, const win_event *ev)
{
    return ev->x >= win->screen_x && ev->x < win->screen_x + win->xsize && ev->y >= win->screen_y &&
           ev->y < win->screen_y + win->ysize;
}

// A left pen-down inside the bar pages back when it lands before the slider, starts a drag on the
// slider and pages forward after it; reverse flips the page's sign. Later events while dragging
// set pos to drag_value plus the pen's travel times the scale: scale 1280 and 8 pixels give 10
// units.
int32_t pen_ordinary(win_event *ev, scrollbar_data *d, wmanager *wm)
{
    const int u = pen_along(d, ev);
    if (ev->type == EV_PEN_DOWN && (ev->buttons & PEN_LEFT) && pen_in_window(d->win, ev)) {
        const int s = wm->control_size + d->slider_pos;
        const int64_t p = d->reverse ? -int64_t{d->page} : d->page;
        if (u < s) {
            // Saturated so a large page cannot wrap; the clamp into 0..max follows below.
            d->pos = clamp32(d->pos - p);
        } else if (u < s + d->slider_len) {
            d->dragging = 1;
            d->drag_start = u;
            d->drag_value = d->pos;
        } else {
            d->pos = clamp32(d->pos + p);
        }
    } else if (d->dragging) {
        // The offset is taken from the pen-down point and the value at that time, not added per
        // move, so rounding does not accumulate.
        int64_t delta = int64_t{d->units_per_pixel} * (u - d->drag_start) / FRACTION;
        d->pos = clamp32(d->reverse ? d->drag_value - delta : d->drag_value + delta);
    }
    // Every pen-down and move counts as a change: the action runs even with the same value.
    d->pos = std::clamp(d->pos, 0, d->max);
    act_then_redraw(d, true, wm);
    return 1;
}

// Pen events without the left button count as a change, so the action runs. With it, a pen-down
// inside the bar starts a drag, and while dragging the pen's x sets pos. The action then runs only
// when the value differs.
int32_t pen_value_display(win_event *ev, scrollbar_data *d, wmanager *wm)
{
    bool changed = false;
    if (!(ev->buttons & PEN_LEFT)) {
        changed = true;
    } else {
        if (ev->type == EV_PEN_DOWN && pen_in_window(d->win, ev))
            d->dragging = 1;
        const int track = d->win->xsize - 2 * wm->control_size;
        if (d->dragging && track > 1) {
            // Left of the value area x is negative and the result clamps to 0.
            const int64_t x = ev->x - d->win->screen_x - wm->control_size;
            // X over track - 1, at 1/2048 precision, times max: track 101, max 100 and x 50 give
            // 102400/100 = 1024, then 100*1024/2048 = 50.
            const int64_t pos = int64_t{d->max} * ((x * 2048) / (track - 1)) / 2048;
            const int32_t value = std::clamp<int64_t>(pos, 0, d->max);
            changed = value != d->pos;
            d->pos = value;
        }
    }
    d->pos = std::clamp(d->pos, 0, d->max);
    act_then_redraw(d, changed, wm);
    return 1;
}

// Any pen-up hands focus back to the window recorded at EV_FOCUS_IN, ends the drag, redraws and
// runs the action once more, whatever moved before.
int32_t pen_up(scrollbar_data *d, wmanager *wm)
{
    window *win = d->win;
    wm_focus_back(d->prev_focus, d->prev_focus_id, wm);
    d->dragging = 0;
    win_redraw(win, wm);
    if (win->action_handler)
        win->action_handler(win->action_data, win, wm); // last: it may remove the bar
    return 1;
}

// Null for a missing or removed window or one with another handler, so the public setters below
// ignore such windows.
scrollbar_data *bar_data(window *win)
{
    return win && !(win->flags & WF_REMOVED) && win->handler == scrollbar_handler
               ? static_cast<scrollbar_data *>(win->data)
               : nullptr;
}

} // namespace

int32_t scrollbar_handler(win_event *ev, wmanager *wm)
{
    // Answered before wm_event_data is read: it gives the size of the per-window record this
    // handler uses.
    if (ev->type == EV_DATA_SIZE)
        return sizeof(scrollbar_data);
    auto *d = static_cast<scrollbar_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        scrollbar_create(ev->win, d, wm);
        return 1;
    case EV_CLOSE:
        // The caption and the off-screen buffer are released when the bar closes.
        mem_free(d->name);
        d->name = nullptr;
        wbd_free(ev->win, wm);
        return 1;
    case EV_DRAW:
        if (d->value_display)
            draw_value_display(d, wm);
        else
            draw_ordinary(d, wm);
        return 1;
    case EV_FOCUS_IN:
        // Remembers which window had focus before the bar took it, for pen_up to hand it back.
        d->prev_focus = wm->prev_focus;
        d->prev_focus_id = wm->prev_focus_id;
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
        return d->value_display ? pen_value_display(ev, d, wm) : pen_ordinary(ev, d, wm);
    case EV_PEN_UP:
        return pen_up(d, wm);
    default:
        return 0;
    }
}

// Stores the settings without redrawing or running the action. Negative max and page become 0, and
// pos is kept as given; drawing clamps it and the next arrow or pen event brings it into 0..max.
void scrollbar_set(window *win, int32_t pos, int32_t max, int32_t page, int32_t step)
{
    scrollbar_data *d = bar_data(win);
    if (!d)
        return;
    d->pos = pos;
    d->max = std::max(max, 0);
    d->page = std::max(page, 0);
    d->step = step;
}

// Clamps into 0..max; it neither redraws nor runs the action.
void scrollbar_set_pos(window *win, int32_t pos, wmanager *)
{
    if (scrollbar_data *d = bar_data(win))
        d->pos = std::clamp(pos, 0, d->max);
}

int32_t scrollbar_get_pos(window *win)
{
    scrollbar_data *d = bar_data(win);
    return d ? d->pos : 0;
}

// Only the number the value display shows changes; pos and its range stay as they are.
void scrollbar_set_shown_offset(window *win, int32_t offset, wmanager *)
{
    if (scrollbar_data *d = bar_data(win))
        d->shown_offset = offset;
}

// A null text removes the caption. Otherwise the buffer is reused when mem_get_size reports it big
// enough, else grown or newly allocated, and the text is copied with its terminating zero.
void scrollbar_set_name(window *win, const char *text, wmanager *)
{
    scrollbar_data *d = bar_data(win);
    if (!d)
        return;
    if (!text) {
        mem_free(d->name);
        d->name = nullptr;
        return;
    }
    const int bytes = mem_strlen(text) + 1;
    if (!d->name || mem_get_size(d->name) < bytes) {
        char *grown = d->name ? static_cast<char *>(mem_resize(d->name, bytes))
                              : static_cast<char *>(mem_new(MEM_DYNAMIC, bytes, "scrollbar_set_name"));
        if (!grown)
            return; // keeps the old caption
        d->name = grown;
    }
    mem_copy(d->name, text, bytes);
}

// Makes a value-display slider whose left and right edges track the parent, 2 pixels in from each
// side; the width of 10 given at creation is replaced by that layout, while y and ysize stay as
// given. The name names the window and the caption is drawn on the slider.
window *slider_create(const char *name, const char *caption, int y, int ysize, uint16_t color, window *parent,
                      win_action action, void *data, wmanager *wm)
{
    next_scrollbar = scrollbar_options{};
    next_scrollbar.value_display = 1;
    window *bar = win_create(name, 2, static_cast<int16_t>(y), 10, static_cast<int16_t>(ysize), color, parent,
                             scrollbar_handler, wm);
    if (!bar)
        return nullptr;
    win_set_layout(bar, CTL_X1, wm, 2, CTL_END);
    win_set_layout(bar, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    scrollbar_set_name(bar, caption, wm);
    win_set_action(bar, action, data, wm);
    return bar;
}
