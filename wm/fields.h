// Text and file controls of the toolkit: text field, list, file dialog and on-screen
// keyboard. Included by wm/wm.h; include that instead.
//
// Texts are byte strings in the program's two-byte form (engine/engine.h): a byte of
// 0x80 or more starts a character of several bytes. The widgets step, delete and draw
// such a character as one unit, so a name from the file system is never split.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------
// Characters of the two-byte form
// ---------------------------------------------------------------------------------

// Bytes taken by the character that starts at `text` (0 at the terminator). A character
// whose bytes are cut short by the terminator counts only the bytes that are there.
int wm_char_bytes(const char *text);
// Bytes of the character that ends just before byte `index` of `text` (0 at index 0).
int wm_char_bytes_before(const char *text, int index);
// The glyph code (0..255) that shows the character at `text` in the current font: ASCII
// as itself, control bytes and characters the font lacks as '?'. Cyrillic letters map
// to the built-in face's positions; with a loaded (Latin-1) font, Latin-1 as itself.
int wm_char_glyph(const char *text, wmanager *wm);
// Draws one line of text (no line breaks: control bytes show as '?') from (x, y),
// stopping once past `x_limit`; returns the x after the last character drawn.
int wm_draw_line_text(window *win, const char *text, int x, int y, int x_limit, uint16_t fg, uint16_t bg, wmanager *wm);

// ---------------------------------------------------------------------------------
// Text field
// ---------------------------------------------------------------------------------

// Creation option: call the action after every change, not only on Enter. Read and
// cleared by the next text field's EV_CREATE.
// 1 while `win` is a text field being edited (the manager has text input on then).
int text_is_editing(const window *win);
extern int32_t next_text_live;

constexpr int TEXT_BLOCK_START = 32; // bytes of a new field's text block
constexpr int TEXT_BLOCK_STEP = 16;  // bytes the block grows by when full

struct text_data {
    char *text;        // zero-terminated, block "text_handler" of at least length + 1 bytes
    int32_t cursor;    // byte index 0 .. length (text_set may leave it beyond; edits clamp it)
    int32_t editing;   // 1 while editing
    int32_t live;      // copied option
    window *prev_focus; // focus owner before the field got the focus
    int16_t prev_focus_id; // its id then: a reused record is not given the focus back
    int32_t view_start;    // byte index of the first character shown: a text wider than
                           // the field scrolls so that the cursor's cell stays in view
};

int32_t text_handler(win_event *event, wmanager *wm);
// Copies `text` (none = empty) into the field and redraws it; the cursor is not moved.
void text_set(window *win, const char *text, wmanager *wm);
// The field's text, owned by the field (valid until the next edit or text_set); none for
// a null window or one without data.
const char *text_get(window *win);

// ---------------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------------

// Creation option: show row numbers. Read and cleared by the next list's EV_CREATE.
extern int32_t next_list_numbered;

// What the last action call of a list was for (list_get_action).
enum {
    LIST_ACTION_KEY = 0,    // another key
    LIST_ACTION_MOVE = 1,   // a cursor movement key
    LIST_ACTION_CHOOSE = 2, // double tap, Space or Enter
    LIST_ACTION_PEN_UP = 3, // pen released
    LIST_ACTION_ESCAPE = 4,
};

struct list_widget_data {
    window *win;
    list_data *items;      // block "list_handler", owned by the list; its selected index
                           // (-1 = none) and scroll position (first row shown) are the list's state
    int32_t last_selected; // selection at the last pen event (-999 after creation)
    window *scroll;        // the scroll bar child "scroll"
    int32_t last_action;   // LIST_ACTION_...
    int32_t numbered;      // copied option
    int32_t number_xsize;  // width of the number column, pixels
};

int32_t list_handler(win_event *event, wmanager *wm);
// The list's items (none for a window without data). The owner adds, clears and sorts
// them with the list_ operations and then redraws the list.
list_data *list_get_items(window *win);
int32_t list_get_action(window *win);
// Rows that fit: (ysize - 3) / char_height, at least 1.
int list_visible_rows(window *win, wmanager *wm);

// ---------------------------------------------------------------------------------
// File dialog
// ---------------------------------------------------------------------------------

constexpr int FILES_MAX_DISKS = 32;
constexpr int FILES_RESULT_SIZE = 1024; // bytes of the result buffer, terminator included
// Longest text read from a remembered-state file (a disk name or a directory).
constexpr int FILES_PROPS_TEXT_MAX = 1024;

struct files_data {
    window *win;
    window *up_button;
    window *disk_buttons[FILES_MAX_DISKS];
    window *path_field;
    window *name_field;
    window *file_list;
    window *ok_button, *cancel_button;
    const char *mask;       // "kvarel", "xi/wav": alternatives separated by "/"
    const char *props_file; // where the dialog remembers its state, or none
    char *disk_path[FILES_MAX_DISKS]; // per disk: directory below its top, ending with "/", or none
    int32_t disk_selection[FILES_MAX_DISKS]; // per disk: remembered list row, -1 = none
    int32_t disk;           // index of the current disk
    char *result;           // the FILES_RESULT_SIZE-byte result buffer
    int32_t center_pending; // 1 until the first draw has scrolled to the remembered row
    int32_t not_shown;      // entries of the directory that did not fit into the list
    int32_t unreadable;     // 1 when the last directory asked for could not be read
    char notice[64];        // a short word to the user beside the buttons, or ""
};

// Asks for a file path in a modal dialog. Returns the result buffer (shared by every
// use, valid until the next dialog) holding disk + directory + name, or none when the
// user cancelled. `props_file` names the file that remembers, per disk, the directory
// and list row; none remembers nothing.
const char *wm_file_dialog(const char *title, const char *mask, const char *props_file, wmanager *wm);
// The same, opened at `start` (disk + folder, optionally + a file name) in place of the
// remembered folder when that folder can be read: the file's row is chosen and its name
// stands in the name field. A start of none, or on no disk, keeps the remembered folder.
const char *wm_file_dialog_at(const char *title, const char *mask, const char *props_file, const char *start,
                              wmanager *wm);
int32_t files_handler(win_event *event, wmanager *wm);
int32_t files_name_handler(void *user_data, window *win, wmanager *wm);
int32_t files_list_handler(void *user_data, window *win, wmanager *wm);
// Fills the list from the current directory (entries sorted, directories first).
void files_refresh_list(files_data *fd, wmanager *wm);
// Loads the remembered state from `props_file` (then refreshes the list).
void files_load_props(files_data *fd, wmanager *wm);
// Reads a remembered-state file already open on `handle` into `fd`. Returns 0, or -1
// when the bytes are damaged (what was read before the damage is kept).
int files_read_props(int handle, files_data *fd);
// Writes the remembered state beside `props_file` and renames it over the old file, so
// that a failed write leaves the previous state intact. 0 on success, -1 (logged).
int files_save_props(const files_data *fd);

// ---------------------------------------------------------------------------------
// On-screen keyboard
// ---------------------------------------------------------------------------------

constexpr int KEYBOARD_HIDE = 2; // code of the "HIDE" key, handled by the keyboard itself

struct keyboard_data {
    int32_t pen_x, pen_y;  // pen position relative to the window, -1 when up
    int32_t pressed_code;  // code of the key under it, 0 when none
    int32_t reserved;      // cleared at creation, unused
};

int32_t keyboard_handler(win_event *event, wmanager *wm);
// The code of the key at (x, y) relative to the keyboard window, 0 when none.
int keyboard_key_at(window *win, int x, int y);
