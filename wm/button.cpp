// The button: caption, image, arrow or level bar; pressed look while held, autorepeat on
// a timer, an optional popup menu on release, and the focus handed back after the press.
// Also the small helpers every control of the toolkit shares.
#include "wm/wm.h"

button_options next_button{};
int32_t *next_level = nullptr;

// ---------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------

void *wm_event_data(win_event *ev)
{
    window *win = ev->win;
    if (!win)
        return nullptr;
    if (!win->data)
        dprint("ERROR: Event to window (%s) without data\n", win->name);
    return win->data;
}

void wm_focus_back(window *win, int16_t id, wmanager *wm)
{
    if (win && ((win->flags & WF_REMOVED) || win->id != id))
        win = nullptr;
    win_set_focus(win, wm);
}

int win_is_inside(const window *win, const window *ancestor)
{
    for (; win; win = win->parent)
        if (win == ancestor)
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------------
// Button
// ---------------------------------------------------------------------------------

namespace {

constexpr uint16_t TRANSPARENT = 0xFFFF;

// First repeat after half a second, then sixteen per second.
int first_repeat_ticks() { return time_ticks_per_second() / 2; }
int next_repeat_ticks() { return time_ticks_per_second() / 16; }

bool pen_inside(const window *win, const win_event *ev)
{
    return ev->x >= win->screen_x && ev->x < win->screen_x + win->xsize && ev->y >= win->screen_y &&
           ev->y < win->screen_y + win->ysize;
}

// A still-alive button window of generation `id` whose data is `d`.
bool button_alive(const window *win, int16_t id, const button_data *d)
{
    return !(win->flags & WF_REMOVED) && win->id == id && win->data == d;
}

void stop_repeat(button_data *d, wmanager *wm)
{
    if (d->timer >= 0)
        wm_remove_timer(d->timer, wm);
    d->timer = -1;
}

int32_t repeat_timer(void *data, wm_timer *timer, wmanager *wm)
{
    auto *d = static_cast<button_data *>(data);
    timer->period = next_repeat_ticks();
    window *win = d->win;
    // Only while the press is still the button's own: when the focus was taken away
    // meanwhile (a dialog opened), the pen-up will not come here and nothing repeats.
    if (d->pressed && d->inside && wm->focus == win && win->action_handler)
        win->action_handler(win->action_data, win, wm);
    return 0;
}

void button_create(window *win, button_data *d, wmanager *wm)
{
    d->win = win;
    d->image = next_button.image;
    d->pressed_image = nullptr;
    d->image_xsize = next_button.image_xsize;
    d->image_ysize = next_button.image_ysize;
    d->menu = next_button.menu;
    d->level_max = next_button.level_max;
    d->level = next_level;
    d->autorepeat = next_button.autorepeat;
    d->timer = -1;
    d->pressed = 0;
    d->inside = 0;
    d->flat = next_button.flat;
    d->prev_focus = nullptr;
    d->prev_focus_id = 0;

    // An image whose size makes no sense (or whose pixel count would not fit a block)
    // is not shown at all.
    int64_t pixels = int64_t{d->image_xsize} * d->image_ysize;
    if (d->image && (d->image_xsize <= 0 || d->image_ysize <= 0 || pixels > (INT32_MAX / 2))) {
        dprint("ERROR: button image of %d x %d pixels ignored\n", d->image_xsize, d->image_ysize);
        d->image = nullptr;
    }
    if (d->image) {
        uint16_t pressed = wm_pressed_color(win->color, wm);
        d->pressed_image = static_cast<uint16_t *>(
            mem_new(MEM_DYNAMIC, static_cast<int>(pixels * 2), "button_handler"));
        if (d->pressed_image) {
            for (int64_t i = 0; i < pixels; i++)
                d->pressed_image[i] = d->image[i] == TRANSPARENT ? pressed : d->image[i];
        }
        if (next_button.image_fill) {
            for (int64_t i = 0; i < pixels; i++)
                if (d->image[i] == TRANSPARENT)
                    d->image[i] = win->color;
        }
    }
    next_button = button_options{};
}

// Grey level of a level button: (level × 256) / level_max, 255 from 255 on, else its
// low 8 bits.
int level_grey(const button_data *d)
{
    int64_t l = (int64_t{*d->level} * 256) / d->level_max;
    return l >= 255 ? 255 : static_cast<int>(l & 255);
}

// A black arrow of four boxes (widths or heights 1, 3, 5, 7) centred on (cx, cy).
void draw_arrow(window *win, uint8_t kind, int cx, int cy, wmanager *wm)
{
    const uint16_t black = wm->black;
    for (int i = 0; i < 4; i++) {
        int len = 2 * i + 1; // 1, 3, 5, 7
        switch (kind) {
        case BUTTON_ARROW_UP: // tip at the top
            win_fill_box(win, cx - i, cy - 2 + i, len, 1, black, wm);
            break;
        case BUTTON_ARROW_DOWN: // tip at the bottom
            win_fill_box(win, cx - i, cy + 1 - i, len, 1, black, wm);
            break;
        case BUTTON_ARROW_LEFT: // tip at the left
            win_fill_box(win, cx - 2 + i, cy - i, 1, len, black, wm);
            break;
        default: // right: tip at the right
            win_fill_box(win, cx + 1 - i, cy - i, 1, len, black, wm);
            break;
        }
    }
}

bool is_arrow(const char *caption)
{
    if (!caption)
        return false;
    auto c = static_cast<uint8_t>(caption[0]);
    return c == BUTTON_ARROW_UP || c == BUTTON_ARROW_DOWN || c == BUTTON_ARROW_LEFT || c == BUTTON_ARROW_RIGHT;
}

void button_draw(window *win, button_data *d, wmanager *wm)
{
    const uint16_t face = d->pressed ? wm_pressed_color(win->color, wm) : win->color;
    const int xsize = win->xsize, ysize = win->ysize;
    const bool level = d->level_max != 0;
    uint16_t fill = face;
    if (level && d->level)
        fill = wm_grey_level(level_grey(d));
    win_fill_box(win, 1, 1, xsize - 1, ysize - 1, fill, wm);
    if (!level) {
        if (d->image) {
            const uint16_t *pixels = d->pressed && d->pressed_image ? d->pressed_image : d->image;
            win_bitmap(win, (xsize - d->image_xsize) / 2, (ysize - d->image_ysize) / 2 + d->pressed, d->image_xsize,
                       d->image_ysize, pixels, wm);
        } else if (is_arrow(win->name)) {
            draw_arrow(win, static_cast<uint8_t>(win->name[0]), xsize / 2, ysize / 2 + d->pressed, wm);
        } else if (win->name) {
            win_text(win, win->name, (xsize - text_width(win->name, wm)) / 2,
                     (ysize - char_height(wm)) / 2 + d->pressed, wm->black, face, wm);
        }
    }
    if (d->flat)
        win_frame(win, 0, 0, xsize, ysize, face, wm);
    else
        win_bevel(win, 0, 0, xsize, ysize, face, 1, wm);
}

int32_t button_pen_down(win_event *ev, button_data *d, wmanager *wm)
{
    if (!(ev->buttons & PEN_LEFT))
        return 0;
    // A second pen-down without an up in between (a lost pen-up) keeps the one timer.
    if (d->autorepeat && d->timer < 0)
        d->timer = wm_add_timer(repeat_timer, d, first_repeat_ticks(), wm);
    d->pressed = 1;
    d->inside = 1;
    win_redraw(d->win, wm);
    return 1;
}

int32_t button_pen_up(win_event *ev, button_data *d, wmanager *wm)
{
    window *win = d->win;
    wm_focus_back(d->prev_focus, d->prev_focus_id, wm);
    if (!(ev->buttons & PEN_LEFT) || !d->pressed)
        return 1;
    const bool inside = pen_inside(win, ev);
    if (inside && d->menu) {
        // The menu runs the window manager; the button may be removed meanwhile, after
        // which its data is gone.
        const int16_t id = win->id;
        stop_repeat(d, wm);
        int32_t choice = wm_popup_menu(win->name, d->menu, 0, win->screen_x, win->screen_y, wm->menu_color, wm);
        if (!button_alive(win, id, d))
            return 1;
        win->action_result = choice;
    }
    d->pressed = 0;
    win_redraw(win, wm);
    stop_repeat(d, wm);
    // Last: the action may remove the button.
    if (inside && win->action_handler)
        win->action_handler(win->action_data, win, wm);
    return 1;
}

} // namespace

int32_t button_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(button_data);
    auto *d = static_cast<button_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        button_create(ev->win, d, wm);
        return 1;
    case EV_CLOSE:
        // A button removed while held must not leave its timer firing into freed data.
        stop_repeat(d, wm);
        mem_free(d->pressed_image);
        d->pressed_image = nullptr;
        return 1;
    case EV_DRAW:
        button_draw(ev->win, d, wm);
        return 1;
    case EV_FOCUS_IN:
        d->prev_focus = wm->prev_focus;
        d->prev_focus_id = wm->prev_focus_id;
        return 1;
    case EV_PEN_DOWN:
        return button_pen_down(ev, d, wm);
    case EV_PEN_MOVE:
        if (d->pressed)
            d->inside = pen_inside(d->win, ev) ? 1 : 0;
        return 1;
    case EV_PEN_UP:
        return button_pen_up(ev, d, wm);
    default:
        return 0;
    }
}
