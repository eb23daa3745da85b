// Pattern editor: the tracker grid in the "Notes editor" area, its piano, icon editor,
// edit and play buttons, and the entry for live notes and cell edits.
// Included by app/app.h; include that instead.
//
// The editor works on the pattern slot app->current_pattern of kvarel_current_engine;
// a slot that is -1, out of range or empty means "no pattern": the grid then draws
// nothing and edits, selections and block operations do nothing, while live notes
// still sound. Everything here runs on the GUI thread; live notes reach the audio
// thread only through kvarel_send_event.
#pragma once

#include <cstdint>

struct window;
struct win_event;
struct wmanager;
struct kvarel_note;

// Private data of "Editor", the window that holds the grid and its controls.
struct editor_data {
    window *editor;      // "Editor" itself
    window *h_scroll;    // "H Scroll": value = first visible channel
    window *v_scroll;    // "V Scroll": value = cursor line
    window *grid;        // "Editor (internal window)", the pattern grid
    window *piano;       // "Piano"
    window *icon;        // "Icon", the pattern icon and its editor
    window *record;      // "Record"
    window *note_off;    // "Note off button"
    window *delete_note; // "Delete note"
    window *main_menu;   // "Main menu" (null until the main menu exists)
    window *insert;      // "Insert"
    window *backspace;   // "Backspace"
    window *change_font; // "Change font"
    window *play;        // "Play": from the beginning
    window *play2;       // "Play2": from the current line
    window *play3;       // "Play3": the current pattern in a loop
    window *stop;        // "Stop"
    window *song_props_win; // song properties dialog, null when closed
    window *keyboard_win;   // on-screen keyboard, null when closed
    int32_t reserved;       // -1 at creation
};

// Private data of the pattern grid.
struct grid_data {
    window *self;
    int32_t reset_scroll;   // 1: the next draw puts both scroll bars at 0
    int32_t text_scale;     // 256 (8-pixel characters) or 512 (16-pixel)
    int32_t number_w;       // line-number column width in pixels (set when drawing)
    int32_t char_w, track_w, line_h; // pixels; track = 15 characters, cell = 14
    int32_t levels;         // 1 = Levels view (ctl_val drawn as bars)
    int32_t levels_channel; // channel being painted in the Levels view
    int32_t cursor_channel;
    int32_t cursor_column;  // 0 (note), 2..13 (hex digits), 14 (blank after the cell)
    int32_t shift_select;   // 1 while Shift + cursor keys extend the selection
    // Selection: channels min(x1, x2) .. max(x1, x2) inclusive, lines min(y1, y2) ..
    // max(y1, y2) exclusive; empty when y1 == y2.
    int32_t sel_x1, sel_y1, sel_x2, sel_y2;
    kvarel_note *clip;      // clip_w x clip_h cells (channels x lines), block "operation_with_selection"
    int32_t clip_w, clip_h;
    int32_t ensure_visible; // 1: the next draw scrolls so that the cursor column shows
};

// Block operations on the current pattern (codes of operation_with_selection).
enum {
    PATTERN_OP_CUT = 0,
    PATTERN_OP_COPY = 1,
    PATTERN_OP_PASTE = 2,
    PATTERN_OP_TRANSPOSE_UP = 3,
    PATTERN_OP_TRANSPOSE_DOWN = 4,
    PATTERN_OP_INTERPOLATE_CTL = 5,
    PATTERN_OP_INTERPOLATE_VEL = 6,
    PATTERN_OP_DUPLICATE = 7,
};

// Handler of "Notes editor" (created by the application shell): creates "Editor" with
// the grid and all its controls. Sets editor_win and pattern_grid_win.
int32_t notes_editor_handler(win_event *event, wmanager *wm);
int32_t editor_handler(win_event *event, wmanager *wm);
int32_t pattern_grid_handler(win_event *event, wmanager *wm);
int32_t piano_handler(win_event *event, wmanager *wm);
int32_t pattern_icon_handler(win_event *event, wmanager *wm);

// Applies block operation `operation` (PATTERN_OP_...) to the current pattern: the
// selection, or for paste the clipboard's size at the cursor. Cells outside the pattern
// are skipped (cut and copy store them as empty cells). Does nothing without a grid or
// a current pattern, or for an empty block. The caller redraws "Editor".
void operation_with_selection(int operation);

// The single entry of live notes and cell edits from the keyboard, the piano and the
// edit buttons. `piano_note` is 0..119 for a piano key (then `key` is ignored), or -1
// for the key code `key` (KEY_... or a character). `down` 1 = pressed, 0 = released.
// With `refocus` the keyboard focus returns to "Editor" after an edit.
void pattern_key_input(int piano_note, int key, int down, int refocus, wmanager *wm);

// Redraws the piano when its synth box would show another synth, name or message than it
// does (the current synth was chosen, renamed or removed). Called from the idle hook.
void pattern_synth_idle(wmanager *wm);

// Semitone index above the octave of the computer keyboard's note map (0..33), or -1
// for a key that plays no note. Modifier bits must be masked off by the caller.
int key_to_note_index(int key);
