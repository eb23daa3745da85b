// Standard windows of the toolkit: the desktop (root), framed windows with a movable,
// resizable and maximisable decorator, the modal message dialog, the text label, and
// the divider bars that resize neighbouring panels.
#include "wm/wm.h"

#include <algorithm>

namespace {

// Saturates into int16, the range window positions and sizes are written in below, so oversized
// values stick at the limit instead of wrapping.
int16_t to16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Pen-down, pen-up, pen-move and pen double-click all count as pen events.
bool is_pen(int type)
{
    return type == EV_PEN_DOWN || type == EV_PEN_UP || type == EV_PEN_MOVE || type == EV_PEN_DOUBLE;
}

// Size of a window's parent (the screen for the root).
int parent_xsize(const window *win, const wmanager *wm) { return win->parent ? win->parent->xsize : wm->screen_xsize; }
// The root has no parent, so the screen size stands in for it.
int parent_ysize(const window *win, const wmanager *wm) { return win->parent ? win->parent->ysize : wm->screen_ysize; }

// Regions are recomputed first so the redraw from the root clips to the new geometry.
void relayout_and_redraw(wmanager *wm)
{
    wm_update_regions(wm);
    win_redraw(wm->root, wm);
}

} // namespace

// ---------------------------------------------------------------------------------
// Desktop
// ---------------------------------------------------------------------------------

int32_t desktop_handler(win_event *ev, wmanager *wm)
{
    // The root is kept covering the whole screen after a resize, and it consumes pen events that
    // no other window takes.
    window *win = ev->win;
    switch (ev->type) {
    case EV_SCREEN_RESIZE:
        win->x = 0;
        win->y = 0;
        win->xsize = to16(wm->screen_xsize);
        win->ysize = to16(wm->screen_ysize);
        return 1;
    case EV_PEN_DOUBLE:
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Framed windows
// ---------------------------------------------------------------------------------

namespace {

// The content is child 0: win_create_framed creates it as the frame's first child.
window *content_of(window *decor) { return decor->childs_num > 0 ? decor->childs[0] : nullptr; }

// The content fills the frame inside the border and below the title.
void fit_content(window *decor, wmanager *wm)
{
    window *content = content_of(decor);
    if (!content)
        return;
    const int b = wm->border_size, t = wm->title_size;
    content->x = to16(b);
    content->y = to16(b + t);
    content->xsize = to16(std::max(decor->xsize - 2 * b, 0));
    content->ysize = to16(std::max(decor->ysize - 2 * b - t, 0));
}

// When the content is gone, drawing removes the frame itself. The title is the content's name: a
// newline starts a new line, and bytes up to 15 are not drawn but still advance x by their width.
void decorator_draw(window *win, wmanager *wm)
{
    window *content = content_of(win);
    if (!content) {
        // The content was removed: the frame goes with it.
        win_remove(win, wm);
        relayout_and_redraw(wm);
        return;
    }
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    const int b = wm->border_size;
    const int lh = char_height(wm);
    // The first title line is centred in the border plus title height: border 2, title 16 and line
    // height 8 give y = 5.
    int x = b, y = (b + wm->title_size - lh) / 2;
    for (const char *p = content->name; p && *p; p++) {
        const auto c = static_cast<uint8_t>(*p);
        if (c == '\n') {
            x = b;
            y += lh;
            continue;
        }
        // What lies beyond the frame's right edge is not drawn (it would be clipped).
        if (c > 15 && x < win->xsize)
            win_char(win, c, x, y, wm->black, win->color, wm);
        x += char_width(c, wm);
    }
    // The border frame is drawn last, over the filled background.
    win_frame(win, 0, 0, win->xsize, win->ysize, wm->decor_border_color, wm);
}

// Puts the frame above its siblings; 1 when it moved.
int raise_frame(window *win, wmanager *wm)
{
    window *parent = win->parent;
    if (!parent || parent->childs_num == 0 || parent->childs[parent->childs_num - 1] == win)
        return 0;
    win_detach(parent, win, wm);
    win_attach(parent, win, wm);
    return 1;
}

void decorator_pen_down(win_event *ev, window *win, decorator_data *d, wmanager *wm)
{
    // Regions are recomputed only when the stacking order changed.
    if (raise_frame(win, wm))
        wm_update_regions(wm);
    // The starting geometry and pen position are kept, and each move is computed from them, so
    // clamping in one step does not carry into the next.
    d->start_x = win->x;
    d->start_y = win->y;
    d->start_xsize = win->xsize;
    d->start_ysize = win->ysize;
    d->start_pen_x = ev->x;
    d->start_pen_y = ev->y;
    const int rx = ev->x - win->screen_x, ry = ev->y - win->screen_y;
    // Edge grips reach the border plus 8 pixels inward: with border 2, the left 10 columns resize
    // the left edge.
    const int grip = wm->border_size + 8;
    // A press in the title moves the frame. Below it the edge flags combine, so a bottom corner
    // resizes two edges at once; the top edge has no grip, and a press in the middle gives 0,
    // which makes later moves do nothing.
    if (ry < wm->title_size) {
        d->drag_mode = DECOR_DRAG_MOVE;
    } else {
        d->drag_mode = 0;
        if (rx < grip)
            d->drag_mode |= DECOR_DRAG_LEFT;
        if (rx >= win->xsize - grip)
            d->drag_mode |= DECOR_DRAG_RIGHT;
        if (ry >= win->ysize - grip)
            d->drag_mode |= DECOR_DRAG_BOTTOM;
    }
    win_redraw(win, wm);
}

void decorator_pen_move(win_event *ev, window *win, decorator_data *d, wmanager *wm)
{
    if (!d->drag_mode)
        return;
    const int dx = ev->x - d->start_pen_x, dy = ev->y - d->start_pen_y;
    int64_t x = win->x, y = win->y, xsize = win->xsize, ysize = win->ysize;
    if (d->drag_mode & DECOR_DRAG_MOVE) {
        // Moving a maximised frame first brings back its saved size and drops the maximised state;
        // the position still follows the pen from the press.
        if (d->maximised && (dx || dy)) {
            xsize = d->saved_xsize;
            ysize = d->saved_ysize;
            d->maximised = 0;
        }
        // The title stays on the parent, so the frame can always be grabbed again.
        const int px = parent_xsize(win, wm), py = parent_ysize(win, wm);
        // At least DECORATOR_MIN_SIZE pixels of the frame stay on the parent horizontally; a frame
        // narrower than that gets x_lo = x_hi. Y runs from 0 to the parent height minus border and
        // title, so the title stays inside.
        const int64_t x_hi = std::max(px - DECORATOR_MIN_SIZE, 0);
        const int64_t x_lo = std::min<int64_t>(DECORATOR_MIN_SIZE - xsize, x_hi);
        x = std::clamp<int64_t>(int64_t{d->start_x} + dx, x_lo, x_hi);
        y = std::clamp<int64_t>(int64_t{d->start_y} + dy, 0, std::max(py - wm->border_size - wm->title_size, 0));
    } else {
        if (d->drag_mode & DECOR_DRAG_LEFT) {
            // The left edge resize changes width and x together, keeping the right edge fixed; the
            // width never goes below DECORATOR_MIN_SIZE.
            xsize = std::max<int64_t>(int64_t{d->start_xsize} - dx, DECORATOR_MIN_SIZE);
            x = int64_t{d->start_x} + d->start_xsize - xsize; // the right edge stays put
        }
        if (d->drag_mode & DECOR_DRAG_RIGHT)
            xsize = std::max<int64_t>(int64_t{d->start_xsize} + dx, DECORATOR_MIN_SIZE);
        if (d->drag_mode & DECOR_DRAG_BOTTOM)
            ysize = std::max<int64_t>(int64_t{d->start_ysize} + dy, DECORATOR_MIN_SIZE);
        // A resize that changes the size drops the maximised state, so a double-click afterwards
        // maximises rather than restoring an older size.
        if (xsize != win->xsize || ysize != win->ysize)
            d->maximised = 0;
    }
    // Nothing changed, so the relayout and full redraw are skipped.
    if (x == win->x && y == win->y && xsize == win->xsize && ysize == win->ysize)
        return;
    win->x = to16(x);
    win->y = to16(y);
    win->xsize = to16(xsize);
    win->ysize = to16(ysize);
    fit_content(win, wm);
    relayout_and_redraw(wm);
}

// Double-click toggles between the saved geometry and one that fills the parent. The drag mode is
// cleared so the moves that follow do nothing until the next press.
void decorator_toggle_maximised(window *win, decorator_data *d, wmanager *wm)
{
    if (d->maximised) {
        win->x = to16(d->saved_x);
        win->y = to16(d->saved_y);
        win->xsize = to16(d->saved_xsize);
        win->ysize = to16(d->saved_ysize);
        d->maximised = 0;
    } else {
        d->saved_x = win->x;
        d->saved_y = win->y;
        d->saved_xsize = win->xsize;
        d->saved_ysize = win->ysize;
        win->x = 0;
        win->y = 0;
        win->xsize = to16(parent_xsize(win, wm));
        win->ysize = to16(parent_ysize(win, wm));
        d->maximised = 1;
    }
    d->drag_mode = 0;
    fit_content(win, wm);
    relayout_and_redraw(wm);
}

} // namespace

int32_t decorator_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(decorator_data);
    auto *d = static_cast<decorator_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    // Pen events without the left button are consumed here, before any of the cases below sees
    // them.
    if (is_pen(ev->type) && !(ev->buttons & PEN_LEFT))
        return 1; // other buttons are consumed
    switch (ev->type) {
    case EV_CREATE:
        *d = decorator_data{};
        return 1;
    case EV_DRAW:
        decorator_draw(win, wm);
        return 1;
    case EV_PEN_DOWN:
        decorator_pen_down(ev, win, d, wm);
        return 1;
    case EV_PEN_MOVE:
        decorator_pen_move(ev, win, d, wm);
        return 1;
    case EV_PEN_UP:
        // Ends the drag: moves before the next press do nothing.
        d->drag_mode = 0;
        return 1;
    case EV_PEN_DOUBLE:
        decorator_toggle_maximised(win, d, wm);
        return 1;
    default:
        return 0;
    }
}

// The position and size describe the content; the frame adds the border on every side and the
// title above. Content at (10,30) of 100x50 with border 2 and title 16 gives a frame at (8,12) of
// 104x70. The frame is returned, with the content as its child 0; if the content cannot be made,
// the frame is removed and null returned.
window *win_create_framed(const char *name, int x, int y, int xsize, int ysize, uint16_t color, window *parent,
                          win_handler handler, int flags, wmanager *wm)
{
    const int b = wm->border_size, t = wm->title_size;
    const int px = parent ? parent->xsize : wm->screen_xsize;
    const int py = parent ? parent->ysize : wm->screen_ysize;
    int64_t w = int64_t{std::max(xsize, 0)} + 2 * b;
    int64_t h = int64_t{std::max(ysize, 0)} + t + 2 * b;
    int64_t fx, fy;
    // CENTER ignores x and y and centres the frame in the parent (or the screen).
    if (flags & WIN_FRAMED_CENTER) {
        fx = (px - w) / 2;
        fy = (py - h) / 2;
    } else {
        fx = int64_t{x} - b;
        fy = int64_t{y} - b - t;
    }
    // FIT moves the frame onto the parent and cuts what would stick out: fx -10 with width 104
    // becomes fx 0 with width 94, and a frame running past the right edge is cut at the parent's
    // width.
    if (flags & WIN_FRAMED_FIT) {
        w = fx + w > px ? px - std::max<int64_t>(fx, 0) : w + std::min<int64_t>(fx, 0);
        h = fy + h > py ? py - std::max<int64_t>(fy, 0) : h + std::min<int64_t>(fy, 0);
        fx = std::max<int64_t>(fx, 0);
        fy = std::max<int64_t>(fy, 0);
    }
    // Clamped before conversion, so a frame cut to a negative size is made 0 rather than wrapping.
    w = std::clamp<int64_t>(w, 0, INT16_MAX);
    h = std::clamp<int64_t>(h, 0, INT16_MAX);
    window *decor = win_create("decorator", to16(fx), to16(fy), to16(w), to16(h), wm->decor_color, parent,
                               decorator_handler, wm);
    if (!decor)
        return nullptr;
    window *content = win_create(name, to16(b), to16(b + t), to16(std::max<int64_t>(w - 2 * b, 0)),
                                 to16(std::max<int64_t>(h - t - 2 * b, 0)), color, decor, handler, wm);
    if (!content) {
        win_remove(decor, wm);
        return nullptr;
    }
    return decor;
}

// ---------------------------------------------------------------------------------
// Message dialog
// ---------------------------------------------------------------------------------

namespace {

// Content size of the message dialog; FIT in wm_dialog may shrink it on a small screen.
constexpr int DIALOG_XSIZE = 320;
constexpr int DIALOG_YSIZE = 190;

// wm_dialog's options for the dialog it creates (cleared by the dialog's EV_CREATE).
const char *dialog_message = nullptr;
// Null means that button is left out.
const char *dialog_button1 = nullptr;
const char *dialog_button2 = nullptr;
// Where dialog_create points the dialog's result; wm_dialog sets it to its own local.
int32_t *dialog_result = nullptr;

// Same as the scroll bar's check but without a data pointer: the window is not removed and its
// record still carries the saved id.
bool alive(const window *win, int16_t id) { return !(win->flags & WF_REMOVED) && win->id == id; }

// Ends the dialog with `value`: the content goes, and its frame with it.
void dialog_close(window *win, dialog_data *d, int32_t value, wmanager *wm)
{
    if (d->result)
        *d->result = value;
    window *decor = win->parent;
    win_remove(win, wm);
    if (decor && decor->handler == decorator_handler && decor->childs_num == 0)
        win_remove(decor, wm);
    relayout_and_redraw(wm);
}

// The value packed into the button's user pointer (1 or 0) ends the dialog, provided the parent is
// still a dialog with data.
int32_t dialog_button_action(void *value, window *button, wmanager *wm)
{
    window *dialog = button->parent;
    if (!dialog || dialog->handler != dialog_handler || !dialog->data)
        return 0;
    dialog_close(dialog, static_cast<dialog_data *>(dialog->data),
                 static_cast<int32_t>(reinterpret_cast<intptr_t>(value)), wm);
    return 0;
}

// Buttons hang from the bottom of the dialog: their y edges are 2 and char height + 14 pixels
// above it, so with 8-pixel characters a button spans ysize-22 to ysize-2, between the fixed left
// and right x.
void dialog_button(const char *caption, int left, int right, int32_t value, window *dialog, wmanager *wm)
{
    next_button = button_options{};
    window *b = win_create(caption, 0, 0, 1, 1, wm->button_color, dialog, button_handler, wm);
    if (!b)
        return;
    const int lift = char_height(wm) + 14;
    win_set_layout(b, CTL_X1, wm, left, CTL_END);
    win_set_layout(b, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(b, CTL_X2, wm, right, CTL_END);
    win_set_layout(b, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, lift, CTL_END);
    win_set_action(b, dialog_button_action, reinterpret_cast<void *>(static_cast<intptr_t>(value)), wm);
}

// Runs on EV_CREATE inside win_create_framed, which is why wm_dialog fills the pending options
// before that call. Button1 ends with 1 and button2 with 0, side by side with one pixel between.
// The options are cleared, and the dialog takes focus to receive keys.
void dialog_create(window *win, dialog_data *d, wmanager *wm)
{
    d->win = win;
    d->message = dialog_message;
    d->result = dialog_result;
    const int bx = wm->button_xsize;
    if (dialog_button1)
        dialog_button(dialog_button1, 2, bx + 2, 1, win, wm);
    if (dialog_button2)
        dialog_button(dialog_button2, bx + 3, 2 * bx + 3, 0, win, wm);
    dialog_message = dialog_button1 = dialog_button2 = nullptr;
    dialog_result = nullptr;
    win_set_focus(win, wm);
}

int32_t dialog_key(window *win, dialog_data *d, int key, wmanager *wm)
{
    // Keys are compared after masking with KEY_CODE_MASK: Escape, n or N ends with 0, Enter, y or
    // Y with 1; any other key is left unhandled (0).
    const int code = key & KEY_CODE_MASK;
    if (code == KEY_ESCAPE || code == 'n' || code == 'N') {
        dialog_close(win, d, 0, wm);
        return 1;
    }
    if (code == KEY_ENTER || code == 'y' || code == 'Y') {
        dialog_close(win, d, 1, wm);
        return 1;
    }
    return 0;
}

} // namespace

int32_t dialog_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(dialog_data);
    auto *d = static_cast<dialog_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    // Every pen event on the dialog's own area is consumed.
    if (is_pen(ev->type))
        return 1; // the dialog's own area takes the pen
    switch (ev->type) {
    case EV_CREATE:
        dialog_create(win, d, wm);
        return 1;
    case EV_DRAW:
        win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
        if (d->message)
            win_text(win, d->message, 2, 2, wm->black, win->color, wm);
        return 1;
    case EV_KEY_DOWN:
        return dialog_key(win, d, ev->key, wm);
    // Focus events are consumed without redrawing.
    case EV_FOCUS_IN:
    case EV_FOCUS_OUT:
        return 1;
    default:
        return 0;
    }
}

// Shows the message and runs the manager's loop until the dialog ends, an exit is requested or the
// frame is hidden. Returns 1 for button1, Enter or y, and 0 for the rest, for an exit request and
// for a failed creation, then hands focus back to the window that had it.
int32_t wm_dialog(const char *message, const char *button1, const char *button2, wmanager *wm)
{
    if (!wm->root) {
        dprint("ERROR: dialog without a desktop (%s)\n", message ? message : "");
        return 0;
    }
    int32_t result = 0;
    window *had_focus = wm->focus;
    const int16_t had_focus_id = wm->focus_id;
    dialog_message = message;
    dialog_button1 = button1;
    dialog_button2 = button2;
    dialog_result = &result;
    window *decor = win_create_framed("", 0, 0, DIALOG_XSIZE, DIALOG_YSIZE, wm->dialog_color, wm->root, dialog_handler,
                                      WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    // Cleared here as well, since dialog_create never runs when the frame cannot be made.
    dialog_message = dialog_button1 = dialog_button2 = nullptr;
    dialog_result = nullptr;
    if (!decor)
        return 0;
    // The id is saved because the frame may be removed inside wm_step; alive() compares it
    // afterwards.
    const int16_t id = decor->id;
    win_show(decor, wm);
    wm_update_regions(wm);
    win_redraw(decor, wm);
    const int modal = wm_modal_begin(decor, 0, wm);
    while (!wm_exit_requested(wm) && alive(decor, id) && decor->visible)
        wm_step(wm);
    wm_modal_end(modal, wm);
    // Ended by an exit request: no dialog is left behind on the screen.
    if (alive(decor, id)) {
        win_remove(decor, wm);
        relayout_and_redraw(wm);
    }
    wm_focus_back(had_focus, had_focus_id, wm);
    return result;
}

// ---------------------------------------------------------------------------------
// Label
// ---------------------------------------------------------------------------------

int32_t label_handler(win_event *ev, wmanager *wm)
{
    // Draws its name at x 0, vertically centred, on the parent's colour. On a pen-up it hands
    // focus back to the window recorded when it gained focus.
    if (ev->type == EV_DATA_SIZE)
        return sizeof(label_data);
    auto *d = static_cast<label_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        *d = label_data{};
        return 1;
    case EV_DRAW: {
        const uint16_t color = win->parent ? win->parent->color : win->color;
        win_fill_box(win, 0, 0, win->xsize, win->ysize, color, wm);
        if (win->name)
            win_text(win, win->name, 0, (win->ysize - char_height(wm)) / 2, wm->black, color, wm);
        return 1;
    }
    case EV_FOCUS_IN:
        d->prev_focus = wm->prev_focus;
        d->prev_focus_id = wm->prev_focus_id;
        return 1;
    case EV_PEN_UP:
        wm_focus_back(d->prev_focus, d->prev_focus_id, wm);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Dividers
// ---------------------------------------------------------------------------------

namespace {

// A live window with data handled by either divider handler, which lets divider_link and partner
// lookups reject anything else.
bool is_divider(const window *win)
{
    return win && !(win->flags & WF_REMOVED) && win->data &&
           (win->handler == hdivider_handler || win->handler == vdivider_handler);
}

// A bevelled bar with four 2x2 dots around its centre: 8x40 gives dots at (2,18), (5,18), (2,21)
// and (5,21).
void divider_draw(window *win, wmanager *wm)
{
    const int xs = win->xsize, ys = win->ysize;
    win_fill_box(win, 1, 1, xs - 2, ys - 2, win->color, wm);
    const uint16_t dot = wm_mix_color(win->color, wm->black, 48 * 4);
    const int cx = xs / 2, cy = ys / 2;
    win_fill_box(win, cx - 2, cy - 2, 2, 2, dot, wm);
    win_fill_box(win, cx + 1, cy - 2, 2, 2, dot, wm);
    win_fill_box(win, cx - 2, cy + 1, 2, 2, dot, wm);
    win_fill_box(win, cx + 1, cy + 1, 2, 2, dot, wm);
    win_bevel(win, 0, 0, xs, ys, win->color, 1, wm);
}

// Within the parent, so the bar can always be grabbed again and the panels laid out
// against it keep a size of zero or more.
int16_t within_parent_x(const window *win, int64_t x, const wmanager *wm)
{
    // Example: a 6-pixel-wide bar in a 400-pixel parent stays at x 0..394; a bar wider than its
    // parent stays at 0.
    return to16(std::clamp<int64_t>(x, 0, std::max(parent_xsize(win, wm) - win->xsize, 0)));
}
int16_t within_parent_y(const window *win, int64_t y, const wmanager *wm)
{
    return to16(std::clamp<int64_t>(y, 0, std::max(parent_ysize(win, wm) - win->ysize, 0)));
}

// A horizontal divider (orientation 0) moves its own y and its partner's x, so start_x is taken
// from the partner in that case, and start_y from the partner for orientation 1. The bar shows the
// pressed colour until the pen-up.
void divider_pen_down(win_event *ev, window *win, divider_data *d, wmanager *wm)
{
    window *partner = is_divider(d->partner) ? d->partner : nullptr;
    d->start_pen_x = ev->x;
    d->start_pen_y = ev->y;
    d->start_x = d->orientation == 0 && partner ? partner->x : win->x;
    d->start_y = d->orientation == 1 && partner ? partner->y : win->y;
    win->color = wm_pressed_color(static_cast<uint16_t>(d->normal_color), wm);
    d->pressed = 1;
    win_redraw(win, wm);
}

// New positions are start plus the pen's offset since the press. One pen thus moves this bar
// across its own axis and a linked partner along the other, and everything is laid out and
// redrawn.
void divider_pen_move(win_event *ev, window *win, divider_data *d, wmanager *wm)
{
    if (!d->pressed)
        return;
    window *partner = is_divider(d->partner) ? d->partner : nullptr;
    const int64_t nx = int64_t{d->start_x} + (ev->x - d->start_pen_x);
    const int64_t ny = int64_t{d->start_y} + (ev->y - d->start_pen_y);
    if (d->orientation == 0) {
        win->y = within_parent_y(win, ny, wm);
        if (partner)
            partner->x = within_parent_x(partner, nx, wm);
    } else {
        win->x = within_parent_x(win, nx, wm);
        if (partner)
            partner->y = within_parent_y(partner, ny, wm);
    }
    relayout_and_redraw(wm);
}

int32_t divider_handler(win_event *ev, int orientation, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(divider_data);
    auto *d = static_cast<divider_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    // Unlike the decorator, pen events without the left button return 0, so they are not consumed
    // here.
    const bool left = (ev->buttons & PEN_LEFT) != 0;
    switch (ev->type) {
    case EV_CREATE:
        *d = divider_data{};
        d->normal_color = win->color;
        d->orientation = orientation;
        return 1;
    case EV_DRAW:
        divider_draw(win, wm);
        return 1;
    case EV_PEN_DOWN:
        if (!left)
            return 0;
        divider_pen_down(ev, win, d, wm);
        return 1;
    case EV_PEN_MOVE:
        if (!left)
            return 0;
        divider_pen_move(ev, win, d, wm);
        return 1;
    case EV_PEN_UP:
        if (!left)
            return 0;
        // The normal colour comes back, and the redraw starts at the root.
        win->color = static_cast<uint16_t>(d->normal_color);
        d->pressed = 0;
        win_redraw(wm->root, wm);
        return 1;
    default:
        return 0;
    }
}

} // namespace

// Orientation 0 is the horizontal divider, which moves up and down.
int32_t hdivider_handler(win_event *ev, wmanager *wm) { return divider_handler(ev, 0, wm); }
int32_t vdivider_handler(win_event *ev, wmanager *wm) { return divider_handler(ev, 1, wm); }

// Links both ways, so dragging either bar also moves the other; both must be live dividers, or
// nothing is linked.
void divider_link(window *a, window *b, wmanager *)
{
    if (!is_divider(a) || !is_divider(b)) {
        dprint("ERROR: divider_link needs two dividers\n");
        return;
    }
    static_cast<divider_data *>(a->data)->partner = b;
    static_cast<divider_data *>(b->data)->partner = a;
}
