// On-screen keyboard: four rows of keys, each row 16 width units wide. A key is
// highlighted while the pen is on it; releasing the pen on a key posts a key-down and a
// key-up of its code to the window that has the focus. The application gives the
// keyboard WF_GRAB_PEN, so pressing it never takes the focus from the field being typed
// into; "HIDE" hides the keyboard's frame.
#include "wm/wm.h"

namespace {

struct keyboard_key {
    const char *label; // "" for a blank key; a row ends with an entry beginning with "#"
    int units;         // width in sixteenths of the window's width
    int code;
};

constexpr int KEYBOARD_ROWS = 4;
constexpr int KEYBOARD_ROW_UNITS = 16;
constexpr int KEYBOARD_MAX_KEYS = 16; // per row, end entry included

constexpr keyboard_key keyboard_layout[KEYBOARD_ROWS][KEYBOARD_MAX_KEYS] = {
    {{"1", 1, 49}, {"2", 1, 50}, {"3", 1, 51}, {"4", 1, 52}, {"5", 1, 53}, {"6", 1, 54}, {"7", 1, 55},
     {"8", 1, 56}, {"9", 1, 57}, {"0", 1, 48}, {"-", 1, 45}, {"=", 1, 61}, {"|", 1, 124}, {"BCK", 3, KEY_BACKSPACE},
     {"#", 0, 0}},
    {{"Q", 1, 113}, {"W", 1, 119}, {"E", 1, 101}, {"R", 1, 114}, {"T", 1, 116}, {"Y", 1, 121}, {"U", 1, 117},
     {"I", 1, 105}, {"O", 1, 111}, {"P", 1, 112}, {"", 1, KEY_SPACE}, {"ENTER", 5, KEY_ENTER}, {"#", 0, 0}},
    {{"A", 1, 97}, {"S", 1, 115}, {"D", 1, 100}, {"F", 1, 102}, {"G", 1, 103}, {"H", 1, 104}, {"J", 1, 106},
     {"K", 1, 107}, {"L", 1, 108}, {";", 1, 59}, {"", 1, KEY_SPACE}, {"HIDE", 5, KEYBOARD_HIDE}, {"#", 0, 0}},
    {{"Z", 1, 122}, {"X", 1, 120}, {"C", 1, 99}, {"V", 1, 118}, {"B", 1, 98}, {"N", 1, 110}, {"M", 1, 109},
     {",", 1, 44}, {".", 1, 46}, {"/", 1, 47}, {"", 1, KEY_SPACE}, {"SPACE", 5, KEY_SPACE}, {"#", 0, 0}},
};

// One key's rectangle in window pixels: x0 <= x < x1, y <= y < y + h.
struct key_box {
    int x0, x1, y, h;
};

// Unit positions become pixels with 11 fractional bits, so every row ends exactly at
// the window's right edge.
key_box key_geometry(const window *win, int row, int units_before, int units)
{
    int unit_px = (static_cast<int>(win->xsize) << 11) / KEYBOARD_ROW_UNITS;
    int h = win->ysize / KEYBOARD_ROWS;
    key_box box;
    box.x0 = (units_before * unit_px) >> 11;
    box.x1 = ((units_before + units) * unit_px) >> 11;
    box.y = row * h + (win->ysize % KEYBOARD_ROWS) / 2;
    box.h = h;
    return box;
}

bool row_end(const keyboard_key &key) { return key.label[0] == '#'; }

keyboard_data *data_of(window *win) { return win ? static_cast<keyboard_data *>(win->data) : nullptr; }

void keyboard_draw(window *win, keyboard_data *kd, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    kd->pressed_code = 0;
    uint16_t pressed_face = wm_mix_color(wm->white, wm->green, 128);
    for (int row = 0; row < KEYBOARD_ROWS; row++) {
        int units = 0;
        for (const keyboard_key *key = keyboard_layout[row]; !row_end(*key); units += key->units, key++) {
            key_box b = key_geometry(win, row, units, key->units);
            uint16_t face = win->color;
            if (kd->pen_x >= b.x0 && kd->pen_x < b.x1 && kd->pen_y >= b.y && kd->pen_y < b.y + b.h) {
                kd->pressed_code = key->code;
                face = pressed_face;
                win_fill_box(win, b.x0, b.y, b.x1 - b.x0 - 1, b.h - 1, face, wm);
            }
            int tx = b.x0 + (b.x1 - b.x0 - text_width(key->label, wm)) / 2;
            int ty = b.y + (b.h - char_height(wm)) / 2;
            win_text(win, key->label, tx, ty, wm->black, face, wm);
            win_bevel(win, b.x0, b.y, b.x1 - b.x0, b.h, wm_mix_color(face, wm->black, 27 * 256 / 32), 1, wm);
        }
    }
}

// Hides the keyboard's frame (or the keyboard alone when it has none) and repaints
// what it uncovered.
void keyboard_hide(window *win, wmanager *wm)
{
    window *target = win;
    if (win->parent && win->parent->name && mem_strcmp(win->parent->name, "decorator") == 0)
        target = win->parent;
    win_hide(target, wm);
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

int32_t keyboard_pen(window *win, keyboard_data *kd, win_event *ev, wmanager *wm)
{
    // The keyboard follows the pen: the key under it is highlighted, and the key under
    // the pen when it is lifted is the one typed (lifting it off every key types nothing).
    if (ev->type != EV_PEN_DOWN && ev->type != EV_PEN_DOUBLE && kd->pen_x < 0)
        return 1; // no press of ours is under way
    kd->pen_x = ev->x - win->screen_x;
    kd->pen_y = ev->y - win->screen_y;
    if (ev->type != EV_PEN_UP) {
        kd->pressed_code = keyboard_key_at(win, kd->pen_x, kd->pen_y);
        win_redraw(win, wm);
        return 1;
    }
    int code = keyboard_key_at(win, kd->pen_x, kd->pen_y);
    kd->pen_x = -1;
    kd->pen_y = -1;
    kd->pressed_code = 0;
    if (code == KEYBOARD_HIDE) {
        keyboard_hide(win, wm);
        return 1;
    }
    if (code) {
        // Posted, not sent: the focus window sees the keys in order with other input.
        win_post_event(wm->focus, EV_KEY_DOWN, 0, 0, 0, 0, code, WM_PRESSURE, wm);
        win_post_event(wm->focus, EV_KEY_UP, 0, 0, 0, 0, code, WM_PRESSURE, wm);
    }
    win_redraw(win, wm);
    return 1;
}

} // namespace

int keyboard_key_at(window *win, int x, int y)
{
    if (!win)
        return 0;
    for (int row = 0; row < KEYBOARD_ROWS; row++) {
        int units = 0;
        for (const keyboard_key *key = keyboard_layout[row]; !row_end(*key); units += key->units, key++) {
            key_box b = key_geometry(win, row, units, key->units);
            if (x >= b.x0 && x < b.x1 && y >= b.y && y < b.y + b.h)
                return key->code;
        }
    }
    return 0;
}

int32_t keyboard_handler(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    if (ev->type == EV_DATA_SIZE)
        return sizeof(keyboard_data);
    keyboard_data *kd = data_of(win);
    if (!kd) {
        dprint("ERROR: Event to window (%s) without data\n", win ? win->name : "");
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        kd->pen_x = -1;
        kd->pen_y = -1;
        kd->pressed_code = 0;
        kd->reserved = 0;
        return 1;
    case EV_DRAW:
        keyboard_draw(win, kd, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_DOUBLE: // a quick second tap is a second key press
    case EV_PEN_MOVE:
    case EV_PEN_UP:
        if (!(ev->buttons & PEN_LEFT) && ev->type != EV_PEN_UP)
            return 1;
        return keyboard_pen(win, kd, ev, wm);
    default:
        return 0;
    }
}
