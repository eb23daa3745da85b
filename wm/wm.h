// Window manager: the single wmanager record, the window tree with its visible regions,
// the event queue and its routing (hook, target window, fallback), focus and pen grab,
// timers, the screen lock, layout programs, and the main-loop step.
//
// Everything here runs on the GUI thread, except win_post_event, which may be called
// from any thread (the queue is guarded by events_mutex). Every operation takes the
// wmanager last.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "platform/platform.h"

struct window;
struct win_event;
struct wmanager;
struct wm_timer;
struct wm_font;  // a loaded BDF font (wm/draw.h)

#include "wm/region.h"
#include "wm/draw.h"

// ---------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------

// For EV_DATA_SIZE the result is the size in bytes of the private data the window wants;
// for every other event non-zero means handled.
typedef int32_t (*win_handler)(win_event *event, wmanager *wm);
// Fired by widgets (button pressed, item chosen, value changed); the result is ignored.
typedef int32_t (*win_action)(void *user_data, window *win, wmanager *wm);
// A periodic timer; the result is ignored.
typedef int32_t (*wm_timer_handler)(void *data, wm_timer *timer, wmanager *wm);

// ---------------------------------------------------------------------------------
// Codes
// ---------------------------------------------------------------------------------

// Window flags.
enum : uint16_t {
    WF_HIDDEN = 1,   // win_show refuses it; a parent's show skips its subtree
    WF_ON_TOP = 2,   // kept last among the root's children
    WF_GRAB_PEN = 4, // a pen-down on it captures the pen until the pen goes up
    WF_REMOVED = 8,  // the record lies in the trash
};

// Event types.
enum {
    EV_IDLE = 0, // only to the application hook, once per step
    EV_DATA_SIZE = 1,
    EV_CREATE = 2,
    EV_CLOSE = 3,
    EV_DRAW = 4,
    EV_FOCUS_IN = 5,
    EV_FOCUS_OUT = 6,
    EV_PEN_DOUBLE = 7,
    EV_PEN_DOWN = 8,
    EV_PEN_UP = 9,
    EV_KEY_DOWN = 10,
    EV_KEY_UP = 11,
    EV_PEN_MOVE = 12,
    EV_SCREEN_RESIZE = 13,
    EV_RESUME = 14,
    EV_SUSPEND = 15,
    EV_TEXT = 16, // a typed character (key = its code point), to the focus window
};

// Pen buttons (win_event.buttons).
enum {
    PEN_LEFT = 1,
    PEN_MIDDLE = 2,
    PEN_RIGHT = 4,
    PEN_WHEEL_UP = 8,
    PEN_WHEEL_DOWN = 16,
};
constexpr int32_t PEN_WHEEL_MASK = PEN_WHEEL_UP | PEN_WHEEL_DOWN;

// Key codes (win_event.key, below the modifier bits). Digits and letters are their
// lower-case ASCII characters, Tab 9 and Space 32, punctuation its unshifted character.
enum {
    KEY_TAB = 9,
    KEY_ENTER = 10,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_BACKSPACE = 127,
    KEY_F1 = 256,
    KEY_F2 = 257,
    KEY_F3 = 258,
    KEY_F4 = 259,
    KEY_F5 = 260,
    KEY_F6 = 261,
    KEY_F7 = 262,
    KEY_F8 = 263,
    KEY_UP = 264,
    KEY_DOWN = 265,
    KEY_LEFT = 266,
    KEY_RIGHT = 267,
    KEY_INSERT = 268,
    KEY_DELETE = 269,
    KEY_HOME = 270,
    KEY_END = 271,
    KEY_PAGEUP = 272,
    KEY_PAGEDOWN = 273,
    KEY_CAPS = 274,
    KEY_F9 = 275, // the transport keys of the studio
    KEY_F10 = 276,
    KEY_F11 = 277,
    KEY_F12 = 278,
};
// Modifier bits ORed into key events (and alone into pen events).
constexpr int32_t KEY_SHIFT = 0x200;
constexpr int32_t KEY_CTRL = 0x400;
constexpr int32_t KEY_CODE_MASK = 0x1FF;

// Layout program slots and codes. Any other code is a number (pixels, or a percentage
// after CTL_PERCENT); the code after CTL_WIN is a window pointer.
enum { CTL_X1 = 0, CTL_Y1 = 1, CTL_X2 = 2, CTL_Y2 = 3 };
enum : int32_t {
    CTL_WIN = 30000,
    CTL_LEFT = 30001,
    CTL_RIGHT = 30002,
    CTL_TOP = 30003,
    CTL_BOTTOM = 30004,
    CTL_SUB = 30005,
    CTL_ADD = 30006,
    CTL_PERCENT = 30007,
    CTL_MIN = 30008,
    CTL_MAX = 30009,
    CTL_END = 40000,
};
constexpr int CTL_SLOTS = 4;
constexpr int CTL_CODES = 8; // codes per program

constexpr int WM_MAX_EVENTS = 32;
constexpr int WM_MAX_TIMERS = 4;
constexpr int WM_MAX_MODAL = 16; // nested modal loops tracked; deeper ones go untracked
constexpr int WM_KEY_TABLE_SIZE = 256;
constexpr int WM_GREY_STEPS = 16;
constexpr uint32_t WM_DOUBLE_TAP_MS = 200;
constexpr uint32_t WM_NO_CLICK_MS = 10000; // click_time is set this far back to forget a tap
constexpr int32_t WM_PRESSURE = 1023;

// ---------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------

struct window {
    int32_t visible; // non-zero while shown
    uint16_t flags;  // WF_...
    int16_t id;      // generation number; focus tracking compares pointer and id
    const char *name; // the caller's string, not copied
    int16_t x, y;     // top-left corner relative to the parent
    int16_t screen_x, screen_y; // absolute, recomputed at every region update
    int16_t xsize, ysize;
    uint16_t color;   // background, RGB565
    wm_font *font;    // current while the handler runs; none = keep the manager's font
    region *reg;      // visible region, owned; none outside a region update's result
    window *parent;
    window **childs;  // block "childs", grown by 4 entries; index order = stacking order
    int32_t childs_num;
    win_handler handler;
    void *data;       // block "win data", or none
    // Layout programs for the left, top, right and bottom edges. A code is pointer-wide
    // because the code after CTL_WIN holds a window pointer.
    intptr_t ctl[CTL_SLOTS][CTL_CODES];
    int16_t ctl_defined;
    int16_t ctl_done;
    win_action action_handler;
    int32_t action_result;
    void *action_data;
    uint32_t click_time; // tick of the last pen-down that reached it as focus owner
    uint16_t *wbd_buf;   // optional off-screen buffer, block "wbd_init"
    int16_t wbd_xsize, wbd_ysize;
};

struct win_event {
    int32_t type;
    uint32_t time; // ticks (ms) when queued
    window *win;   // target, or none for input (the manager fills it in)
    int32_t all;   // deliver to every child even after one handled it
    int16_t x, y;  // pen position in screen pixels
    int32_t buttons;
    int32_t key;   // key code | modifiers; pen events: modifiers alone
    int32_t pressure; // always WM_PRESSURE
};

struct wm_timer {
    wm_timer_handler handler; // none = free slot
    void *data;
    uint32_t next_tick;
    int32_t period; // ticks
};

// The display's part (device flags, screen size, pitches, frame buffer, system window)
// comes first, so that the record is the display's device.
struct wmanager : display_device {
    int32_t events_count; // queued events
    int32_t events_read;  // index of the oldest
    win_event events[WM_MAX_EVENTS];
    mutex_handle events_mutex; // guards the three fields above
    window **trash;       // block "move_to_trash"; a null entry is a free slot
    int32_t next_id;
    window *root;
    wm_timer timers[WM_MAX_TIMERS];
    int32_t timers_active;
    int32_t lock_count; // nesting depth of wm_lock_screen
    int32_t fb_ready;   // 1 while the frame buffer may be written
    wm_font *font;      // current font; none = built-in 8x8

    // System colours (RGB565).
    uint16_t grey[WM_GREY_STEPS]; // entry i = i * 0x1082
    uint16_t white;
    uint16_t black;
    uint16_t yellow;
    uint16_t green;
    uint16_t red;
    uint16_t dialog_color;
    uint16_t decor_color;
    uint16_t decor_border_color;
    uint16_t button_color;
    uint16_t menu_color;
    uint16_t selection_color;
    uint16_t text_bg_color;
    uint16_t list_bg_color;
    uint16_t scroll_color;
    uint16_t scroll_track_color;

    // Metrics: 4, 14, 18, 70 and hires 0; 5, 15, 22, 90 and hires 1 when both screen
    // sides exceed 320.
    int32_t border_size, title_size, control_size, button_xsize;
    int32_t hires;
    int32_t started;      // input is dropped while 0
    int32_t exit_request; // asks the main loop to end

    // Off-screen drawing state.
    uint16_t *wbd_target;      // pixels of the selected buffer
    window *wbd_target_win;
    int32_t wbd_target_xsize, wbd_target_ysize;
    uint16_t wbd_color;        // pen colour (white at start)
    int32_t wbd_inverse;       // draw glyphs inverted
    int32_t wbd_fill_bg;       // paint glyph backgrounds
    uint16_t wbd_bg_color;     // black at start
    int32_t wbd_text_scale;    // 256 = 8-pixel characters, 512 = 16-pixel
    int32_t wbd_opacity;       // 0..256, 255 at start

    int32_t pen_x, pen_y; // last pen position; -1 at start
    window *focus, *prev_focus;
    int16_t focus_id, prev_focus_id;
    window *pen_grab;     // window holding the pen, or none
    window *fallback_win; // receives what neither the hook nor the target handled

    // Modal loops waiting now, innermost last (see wm_modal_begin): the window each one
    // shows (a frame or a menu), its id, the window its keys go to, and its WM_MODAL_ flags.
    window *modal_win[WM_MAX_MODAL];
    int16_t modal_id[WM_MAX_MODAL];
    window *modal_keys[WM_MAX_MODAL];
    int16_t modal_keys_id[WM_MAX_MODAL];
    int32_t modal_flags[WM_MAX_MODAL];
    int32_t modal_depth;
    int32_t pen_refused; // 1 from a pen-down a modal loop refused until its pen-up

    // Display back end state.
    uint16_t key_table[WM_KEY_TABLE_SIZE]; // system key number -> key code; 0 = ignored
    void *instance, *previous_instance; // as received at program start
    const char *command_line;
    int32_t show_mode;
    int32_t suspended;        // 1 while the program does not own the display

    // The owner's hook, given to the manager by whoever composes the program (the studio
    // gives app_event_hook); wm_device_start clears it.
    win_handler event_hook;

    // The engine entry's argument list (first entry "prog") and the exit code it returns.
    int32_t exit_code;
    int32_t argc;
    char *argv[ENGINE_MAX_ARGS];
    char arg_storage[ENGINE_CMDLINE_MAX + ENGINE_MAX_ARGS];
};

// ---------------------------------------------------------------------------------
// Window tree
// ---------------------------------------------------------------------------------

// The new window is invisible until shown. Its record comes from the trash when one is
// free (id one higher than before) or is a new block tagged with the name.
window *win_create(const char *name, int16_t x, int16_t y, int16_t xsize, int16_t ysize, uint16_t color,
                   window *parent, win_handler handler, wmanager *wm);
// Removes the window and its subtree; the records go to the trash and stay readable.
void win_remove(window *win, wmanager *wm);
void win_attach(window *parent, window *child, wmanager *wm);
void win_detach(window *parent, window *child, wmanager *wm);
void win_show(window *win, wmanager *wm);
void win_hide(window *win, wmanager *wm);
// Stores codes into program `slot` (CTL_X1..CTL_Y2) up to and including CTL_END, at
// most CTL_CODES; the argument after CTL_WIN is a window pointer.
void win_set_layout(window *win, int slot, wmanager *wm, ...);
void win_set_action(window *win, win_action action, void *user_data, wmanager *wm);
// Re-evaluates layouts and recomputes every visible region. Called by callers after
// structural changes (and by the manager on EV_SCREEN_RESIZE); it draws nothing.
void wm_update_regions(wmanager *wm);
// Draws the window and its subtree at once (the screen is locked around it).
void win_redraw(window *win, wmanager *wm);

// Evaluates one window's four layout programs (once per region update).
void layout_eval(window *win, wmanager *wm);

// The visible window whose region holds the screen point, or none.
window *wm_window_at(int x, int y, wmanager *wm);

// ---------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------

// 0 when queued, 1 when the queue was full and the event was dropped. Any thread.
int win_post_event(window *win, int type, int all, int x, int y, int buttons, int key, int pressure, wmanager *wm);
// The queue's free places (the display's room: input that does not fit waits in the
// system's queue). Any thread.
int wm_event_room(display_device *device);
// Synchronous delivery through the hook, the target window and the fallback window;
// the delivering handler's result, 0 when nobody handled it.
int win_send_event(win_event *event, wmanager *wm);
// A null or removed window means no focus.
void win_set_focus(window *win, wmanager *wm);

// ---------------------------------------------------------------------------------
// Main loop and services
// ---------------------------------------------------------------------------------

// Opens the display and sets up the manager: 0 on success, 1 on failure (logged).
int wm_device_start(const char *window_name, int xsize, int ysize, int flags, wmanager *wm);
void wm_device_end(wmanager *wm);
// The display's reader (wm_device_start installs it): posts pen, key and screen events
// for the system message, tracks the Shift and Control modifiers, suspends and resumes
// the display.
void wm_read_display_message(const display_message *msg, display_device *device);
// Fills wm->key_table with the key codes of the system key numbers (0 = no event) and
// clears the modifier bits and text input; wm_device_start calls it before the display
// opens.
void wm_fill_key_table(wmanager *wm);
// The modifier bits (KEY_SHIFT, KEY_CTRL) held now.
int32_t display_modifiers();
// Text input: keys reach the program by their position (as on a US keyboard), which the
// piano and the note keys want; a text field wants the characters the user's layout
// gives. While text input is on (the manager turns it on while a text field is being
// edited), the back end reports typed characters (DISPLAY_MSG_TEXT, posted as EV_TEXT,
// one per character), and the key-downs of character keys without Control are not
// posted, so nothing is typed twice; Enter, Backspace, cursor keys and Control shortcuts
// stay key events.
void display_text_input(int on, wmanager *wm);
int display_text_input_on();
// Fires due timers, lets the display post its input, gives EV_IDLE to the hook and
// delivers at most one queued event (into `ev`). 1 when an event was delivered.
int wm_step(win_event *ev, wmanager *wm);
// The same with the manager's own event buffer (the engine's main loop).
int wm_step(wmanager *wm);
int wm_exit_requested(wmanager *wm);
// Sets exit_request and the code the engine entry returns.
void wm_request_exit(int code, wmanager *wm);

// Modal loops. While a dialog, question, menu or file dialog waits for its answer, input
// goes only to it: pen input outside its window is not delivered (a tap elsewhere brings
// the window to the front, or closes a menu), keys and typed characters go to the window
// it gave the keyboard (the focus when wm_modal_begin ran) whenever the focus strayed
// outside it, and the fallback window is skipped. A loop opened inside another (a
// question a dialog asks, a dialog's own file dialog) waits above it and takes the input
// until it ends. Windows kept on top that never take the focus (the on-screen keyboard:
// WF_GRAB_PEN inside a WF_ON_TOP window) stay usable.
enum { WM_MODAL_CLOSE_OUTSIDE = 1 }; // a tap outside closes it: the focus leaves it
// Starts the modal wait of `win` (shown, a child of the root); returns the depth to hand
// back to wm_modal_end when the loop is over.
int wm_modal_begin(window *win, int flags, wmanager *wm);
void wm_modal_end(int depth, wmanager *wm);
// The innermost waiting modal window, or none.
window *wm_modal_window(wmanager *wm);

// Slot index 0..3, or -1 when all four run.
int wm_add_timer(wm_timer_handler handler, void *data, int period, wmanager *wm);
void wm_remove_timer(int index, wmanager *wm);

// Locks nest; only the outermost pair takes and returns the frame buffer.
void wm_lock_screen(wmanager *wm);
void wm_unlock_screen(wmanager *wm);

// The widgets and standard windows built on the manager.
#include "wm/controls.h"
#include "wm/fields.h"
