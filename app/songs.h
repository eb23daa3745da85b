// Songs in the studio: the main menu of the notes editor with its song dialogs (status
// window, song properties, export progress) and the timeline editor in the lower area.
// Included by app/app.h; include that instead.
//
// Everything here runs on the GUI thread. Loading, saving and exporting go through the
// song files and the WAV export of the song engine, which pause the audio stream
// themselves; nothing here touches the audio thread except through them and the
// engine's event ring.
#pragma once

#include <cstdint>

struct window;
struct win_event;
struct wmanager;

// ---------------------------------------------------------------------------------
// Main menu and song dialogs (app/main_menu.cpp, app/song_dialogs.cpp)
// ---------------------------------------------------------------------------------

// Items of the main menu, in the popup's order.
enum {
    MAIN_MENU_NEW = 0,
    MAIN_MENU_LOAD = 1,
    MAIN_MENU_SAVE = 2,
    MAIN_MENU_SAVE_AS = 3,
    MAIN_MENU_EXPORT = 4,
    MAIN_MENU_PATTERN = 5,
    MAIN_MENU_EDIT = 6,
    MAIN_MENU_PLAY = 7, // the Play submenu: the transport commands with their keys
    MAIN_MENU_PROPERTIES = 8,
    MAIN_MENU_LEVELS = 9,
    MAIN_MENU_KEYBOARD = 10,
    MAIN_MENU_MIDI = 11,
    MAIN_MENU_ABOUT = 12,
    MAIN_MENU_EXIT = 13,
    MAIN_MENU_ITEMS = 14,
};

// The "Main menu" button's action: the chosen item is the button's action_result (-1
// when the menu was dismissed). user_data is the editor's data (may be null).
int32_t main_menu_action(void *user_data, window *button, wmanager *wm);
// Creates the "Main menu" button (with its list picture and popup) in `parent`; the
// caller lays it out. Null when it cannot be created.
window *main_menu_button_create(window *parent, uint16_t color, wmanager *wm);
// Runs item MAIN_MENU_... as if chosen from the menu (then redraws the screen).
void main_menu_run(int item, wmanager *wm);

// The commands. Each asks through the toolkit's dialogs, tells the user about a failure
// in a dialog and returns 0 when it did its work, 1 when the user ended it (cancelled a
// file dialog, answered No) and -1 on failure (the song in the studio and the file on
// disk are then as they were).
int new_song(wmanager *wm);
int load_song(wmanager *wm);
// Load song without the file dialog (and without asking about a changed song): `path`
// is loaded as the dialog's choice would be, with the same messages and warnings.
int load_song_file(const char *path, wmanager *wm);
int save_song(wmanager *wm);
int save_song_as(wmanager *wm);
int export_song(wmanager *wm);
// The last part of a path (after the last "/"), for messages that must fit a dialog.
const char *song_file_part(const char *path);


// The song named on the command line (app/start_song.cpp): app_set_start_song keeps it
// (made absolute, so the recovery note and Save find it from any folder) and
// app_open_start_song loads it as "Load song" would, once, after the logo has closed;
// a song that cannot be read leaves the new song and says why.
void app_set_start_song(const char *path);
void app_open_start_song(wmanager *wm);

// 1 when the song differs from the one last loaded, saved or started new. Compares the
// song's file bytes with those of that moment.
int song_changed();
// After a load, a restore or an undo: the pattern shown stays when the song still has
// it, else the song's first pattern is shown (-1 when it has none).
void song_keep_current_pattern();
// After a load, a restore or a new song: the song's first sound source (the lowest synth
// slot that plays notes) becomes the current synth, which typed notes play, and the
// selected one, which the controllers panel shows; both -1 when the song has none.
void song_select_first_source();
// Remembers the present song as the unchanged one (after a load, a save, a new song).
void song_mark_saved();
// Makes the present song count as changed (a damaged file was loaded).
void song_mark_unsaved();
// Asks "Save changes to the song?" when the song was changed; 1 when the caller may go
// on (nothing changed, the user saved, or chose to discard), 0 when the user cancelled
// or the save failed.
int song_confirm_discard(wmanager *wm);

// The transient status window over the desktop; hide_status removes it.
void show_status(const char *title, const char *text, wmanager *wm);
void hide_status(wmanager *wm);

// Progress callback of the export: draws the bar into the export dialog and runs one
// step of the window manager (so Cancel can be pressed). data: export dialog data.
void export_progress(void *data, int progress);

// Export dialog private data.
struct export_dialog_data {
    window *win;
    wmanager *wm;
    window *cancel;
    int32_t frames; // progress calls so far
};
int32_t export_dialog_handler(win_event *event, wmanager *wm);

// The export's choices, asked after the file name: what kvarel-render's options give.
enum { EXPORT_RANGE_SONG = 0, EXPORT_RANGE_SELECTION = 1, EXPORT_RANGE_LOOPS = 2 };
struct export_options_data {
    window *win;
    window *format_button, *range_button, *stems_button; // menu buttons showing the choice
    window *tail_bar;                                     // slider: tail 0..30 s
    window *export_button, *cancel_button;
    int32_t format;      // KVAREL_EXPORT_*
    int32_t format_mask; // bit per format the typed name allows (".flac": FLAC only; ".wav": WAV only)
    int32_t range;       // EXPORT_RANGE_*
    int32_t sel_from, sel_to; // lines the selected timeline patterns cover; -1 when none is selected
    int32_t stems;       // 1: the mix and one file per synth feeding OUT, beside the chosen file
    int32_t loops;        // times the whole song plays (EXPORT_RANGE_LOOPS), else 1
    int32_t tail_seconds; // the tail slider's value when the dialog closed
    int32_t done;        // 0 while open, 1 export, -1 cancelled
    int32_t *result;     // where the dialog's opener waits (survives the record)
    // Captions the buttons show (a window's name is not copied) and their menus' items.
    char format_caption[40], range_caption[64], stems_caption[48];
    char format_items[96], range_items[160];
    int32_t format_of_item[5]; // KVAREL_EXPORT_* of each format menu item
};
int32_t export_options_handler(win_event *event, wmanager *wm);

// Song properties dialog private data.
struct song_props {
    window *win;
    window *name_field;
    window *bpm_bar;
    window *speed_bar;
    window *close_button;
};
int32_t song_props_handler(win_event *event, wmanager *wm);

// ---------------------------------------------------------------------------------
// Timeline editor (app/timeline.cpp)
// ---------------------------------------------------------------------------------

// Slot flag used inside one timeline operation (beside KVAREL_INFO_CLONE / _SELECTED).
constexpr uint32_t TIMELINE_INFO_MARK = 4;
// down_x of a pen-down on the ruler: no drag follows.
constexpr int TIMELINE_RULER_TAP = -99999;

// Data of the view "Timeline editor" (the inner window).
struct timeline_data {
    window *self;
    int32_t view_x, view_y;   // timeline point at the view's centre (x in lines)
    int32_t scale_x, scale_y; // pixels per 128 units, 16 or more
    int32_t moving;           // 1 while selected slots are dragged
    int32_t panning, pan_x, pan_y;
    int32_t down_x, down_y;   // pen-down position in view pixels
    int32_t rubber_w, rubber_h; // rubber band size in pixels, 0 = none
    int32_t min_x, min_y, max_x, max_y; // extent of all slots (and 0), from the last draw
    int32_t rubber_x1, rubber_y1, rubber_x2, rubber_y2; // rubber band in timeline units
    window *v_scroll, *h_scroll;
};

// Handler of the outer "Timeline editor" area (created by the shell): builds the view,
// its scroll bars and buttons.
int32_t timeline_editor_handler(win_event *event, wmanager *wm);
int32_t timeline_view_handler(win_event *event, wmanager *wm);
// Timeline menu items 0..4 (New, Delete, Clone, Copy, Paste); nothing while playing.
void timeline_menu_action(int item, wmanager *wm);
// The view's data, or null while no timeline exists.
timeline_data *timeline_get();
// Puts the view's centre at (x, y) (New song and Load song put it at 0, 0).
void timeline_set_view(int x, int y, wmanager *wm);
// Draws the view into its off-screen buffer and shows it (the caller locks the screen
// when outside a draw event).
void timeline_draw(window *view, wmanager *wm);
