// Basic controls of the toolkit: button, scroll bar (and its slider form), popup menu,
// and the standard windows (desktop, framed windows, message dialog, label, dividers).
// Included by wm/wm.h; include that instead.
//
// Options a creation call cannot carry are set in the toolkit-wide next_... records just
// before win_create; the control copies them in its EV_CREATE and clears them. Every
// handler answers EV_DATA_SIZE with the size of its data record; a window of these
// handlers that has no data logs "ERROR: Event to window (<name>) without data" and
// handles nothing.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------
// Shared by the controls
// ---------------------------------------------------------------------------------

// The event's window data, or none after logging the error line above. Not for
// EV_DATA_SIZE (no data exists yet then).
void *wm_event_data(win_event *ev);
// Gives the focus back to `win` when it is still the window of generation `id`;
// otherwise (removed, or its record reused by another window) nobody gets the focus.
void wm_focus_back(window *win, int16_t id, wmanager *wm);
// 1 when `win` is `ancestor` or lies in its subtree.
int win_is_inside(const window *win, const window *ancestor);

// ---------------------------------------------------------------------------------
// Button
// ---------------------------------------------------------------------------------

// Creation options of the next button (cleared by it).
struct button_options {
    uint16_t *image;     // RGB565 pixels shown instead of the caption; 0xFFFF = background
    int32_t image_fill;  // non-zero: the image's 0xFFFF pixels become the button colour (in the caller's array)
    int32_t image_xsize, image_ysize;
    const char *menu;    // popup items separated by line feeds; the caller's text, not copied
    int32_t level_max;   // non-zero: the button shows *next_level / level_max as a grey
    int32_t autorepeat;  // the action repeats while the button is held
    int32_t flat;        // no bevel
};
extern button_options next_button;
// The level a level button (or a popup's level slider) shows. Copied by the button and
// left set; the popup menu clears it.
extern int32_t *next_level;

struct button_data {
    window *win;
    uint16_t *image;         // normal image, or none
    uint16_t *pressed_image; // the image with 0xFFFF as the pressed shade, block "button_handler"
    int32_t image_xsize, image_ysize;
    const char *menu;
    int32_t level_max;
    int32_t *level;
    int32_t autorepeat;
    int32_t timer;           // repeat timer slot, -1 when none
    int32_t pressed;         // 1 between a left pen-down and the pen-up
    int32_t inside;          // 1 while the pen is over the button during a press
    int32_t flat;
    window *prev_focus;      // focus owner before the press
    int16_t prev_focus_id;   // its generation, so a reused record never gets the focus
};

// A caption starting with one of these bytes is drawn as an arrow.
enum : uint8_t {
    BUTTON_ARROW_RIGHT = 16,
    BUTTON_ARROW_LEFT = 17,
    BUTTON_ARROW_UP = 30,
    BUTTON_ARROW_DOWN = 31,
};

// The window's name is the caption, its colour the face. Releasing the pen over the
// button calls the window's action; for a button with a menu, action_result then holds
// the chosen item or -1.
int32_t button_handler(win_event *ev, wmanager *wm);

// ---------------------------------------------------------------------------------
// Scroll bar
// ---------------------------------------------------------------------------------

struct scrollbar_options {
    int32_t vertical;      // 0 = horizontal
    int32_t reverse;       // the value grows toward the top or left
    int32_t value_display; // the slider form: caption left, value right, drawn off-screen
    int32_t flat;          // flat slider and arrow buttons
};
extern scrollbar_options next_scrollbar;

struct scrollbar_data {
    window *win;
    window *button1;  // top (vertical) or right (horizontal) arrow
    window *button2;  // bottom or left arrow
    int32_t vertical, reverse, value_display, flat;
    char *name;       // caption of the slider form, block "scrollbar_set_name", or none
    int32_t max;      // the value runs from 0 to max (never negative)
    int32_t page;     // one page step, and the visible part for the slider's length
    int32_t step;     // one arrow step
    int32_t pos;      // the value
    int32_t dragging; // 1 while the slider (slider form: the bar) is dragged
    int32_t drag_start; // pen coordinate along the bar where the drag began
    int32_t drag_value; // pos when the drag began
    int32_t shown_offset; // added to pos for the number the slider form shows
    int32_t slider_pos, slider_len; // pixels along the track, computed at each draw
    int32_t units_per_pixel; // value change per pixel of drag, 10 fractional bits
    int32_t travel;   // pixels the slider can move
    window *prev_focus;
    int16_t prev_focus_id;
};

// Every change of the value calls the window's action, which reads scrollbar_get_pos.
int32_t scrollbar_handler(win_event *ev, wmanager *wm);
// Sets the four values; pos is stored as given (the next pen or arrow change clamps it),
// a negative max or page counts as 0. Nothing is redrawn.
void scrollbar_set(window *win, int32_t pos, int32_t max, int32_t page, int32_t step);
// pos clamped to 0 .. max. Nothing is redrawn.
void scrollbar_set_pos(window *win, int32_t pos, wmanager *wm);
int32_t scrollbar_get_pos(window *win); // 0 for a window without data
void scrollbar_set_shown_offset(window *win, int32_t offset, wmanager *wm);
// Copies the caption of the slider form (none clears it).
void scrollbar_set_name(window *win, const char *text, wmanager *wm);
// A captioned value-display slider at height y in `parent`, spanning the parent's width
// 2 pixels in from each side, whose changes call `action`(data). None when it cannot be made.
window *slider_create(const char *name, const char *caption, int y, int ysize, uint16_t color, window *parent,
                      win_action action, void *data, wmanager *wm);

// ---------------------------------------------------------------------------------
// Popup menu
// ---------------------------------------------------------------------------------

constexpr int POPUP_MAX_ITEMS = 128;
constexpr int POPUP_LEVEL_YSIZE = 128; // height of the level slider

extern const char *next_popup_items;  // items separated by line feeds
extern int32_t next_popup_level_max;  // non-zero: a "Level" slider with this maximum

struct popup_data {
    window *win;
    char *item_text;  // copy of the items, line ends as zero bytes, block "popup_handler"
    int32_t item_start[POPUP_MAX_ITEMS]; // offset of each item in item_text
    int32_t item_count;
    int32_t highlight; // item under the pen, -1 for none
    window *prev_focus;
    window *level_bar; // the level slider, or none
    int32_t *level;    // the level value, or none
    int16_t prev_focus_id;
    int32_t *result;   // where wm_popup_menu waits for the choice (survives the window's reuse)
};

// Opens a menu with its top-left corner at screen (x, y) (moved left or up to stay on
// the screen), runs the window manager until an item is chosen, the menu is closed or
// an exit is requested, and returns the chosen item's index or -1. With level_max
// non-zero the caller first points next_level at the level variable.
int32_t wm_popup_menu(const char *title, const char *items, int32_t level_max, int x, int y, uint16_t color,
                      wmanager *wm);
int32_t popup_handler(win_event *ev, wmanager *wm);

// ---------------------------------------------------------------------------------
// Standard windows and dialogs
// ---------------------------------------------------------------------------------

// Handler of the root window: follows the screen size, consumes the pen.
int32_t desktop_handler(win_event *ev, wmanager *wm);

// win_create_framed flags.
enum {
    WIN_FRAMED_CENTER = 1, // centred in the parent (x, y ignored)
    WIN_FRAMED_FIT = 2,    // cut down to fit into the parent
};
constexpr int DECORATOR_MIN_SIZE = 16; // a frame is never resized below this

// Drag modes of a frame (bits).
enum {
    DECOR_DRAG_LEFT = 1,
    DECOR_DRAG_RIGHT = 2,
    DECOR_DRAG_BOTTOM = 8,
    DECOR_DRAG_MOVE = 16,
};

struct decorator_data {
    int32_t start_x, start_y, start_xsize, start_ysize; // geometry when the drag began
    int32_t start_pen_x, start_pen_y;
    int32_t drag_mode; // DECOR_DRAG_... bits
    int32_t maximised;
    int32_t saved_x, saved_y, saved_xsize, saved_ysize; // geometry before maximising
};

// A window named "decorator" (decor_color) holding, as its only child, the content window
// with the given name (the frame's title), colour and handler; `xsize` × `ysize` is the
// content's size. Returns the decorator, or none.
window *win_create_framed(const char *name, int x, int y, int xsize, int ysize, uint16_t color, window *parent,
                          win_handler handler, int flags, wmanager *wm);
int32_t decorator_handler(win_event *ev, wmanager *wm);

struct dialog_data {
    window *win;
    const char *message; // the caller's text, not copied
    int32_t *result;     // the caller's result
};

// A modal message with one or two buttons (button2 may be none). Returns 1 when the
// first button, Y or Enter ended it, else 0 (second button, N, Escape, exit request).
int32_t wm_dialog(const char *message, const char *button1, const char *button2, wmanager *wm);
int32_t dialog_handler(win_event *ev, wmanager *wm);

struct label_data {
    window *prev_focus;
    int16_t prev_focus_id;
};
// The window's name drawn on the parent's colour.
int32_t label_handler(win_event *ev, wmanager *wm);

struct divider_data {
    int32_t start_pen_x, start_pen_y;
    int32_t start_x, start_y;
    int32_t pressed;
    int32_t normal_color;
    int32_t orientation; // 0: a horizontal bar moved up and down; 1: vertical, moved left and right
    window *partner;     // a crossing divider moved along with it, or none
};
int32_t hdivider_handler(win_event *ev, wmanager *wm);
int32_t vdivider_handler(win_event *ev, wmanager *wm);
// Makes two dividers partners of each other.
void divider_link(window *a, window *b, wmanager *wm);
