// Application shell: the main window's record, the application-wide variables the
// editors share, and the hooks the engine entry and the audio stream call.
#pragma once

#include <cstdint>

struct wmanager;
struct win_event;
struct window;
struct kvarel_engine;

// Private data of the main window "Kvarel" (the window manager allocates it as the
// window's data). Exactly one exists while the main window does; `app` points to it.
struct kvarel_app {
    window *divider;          // "Divider": notes editor above, timeline / sound net below
    window *notes_editor;     // "Notes editor"
    window *timeline_editor;  // "Timeline editor"
    window *sound_net_editor; // "Sound net editor" (lies on top of the timeline)
    window *volume_win;       // "Volume", the master volume bar inside the divider
    int32_t reserved;         // 0 at creation, unused
    int32_t record_mode;      // 0 = typed notes are only heard, 1 = also written
    int32_t octave;           // base octave of keyboard and piano, 0..9
    char song_file_name[1024]; // path of the song last loaded; "" after a new song
    kvarel_engine *engine;    // block "kvarel_handler", owned by the main window
    int32_t current_pattern;  // pattern shown in the pattern editor; -1 = none
    // The views' offsets kept while a view does not exist (New song before the first
    // draw) and the ones a new view starts with; 0 for every new studio.
    int32_t net_view_x, net_view_y;           // the sound net editor's view
    int32_t timeline_view_x, timeline_view_y; // the timeline editor's view
};

// The main window's record while it exists, null otherwise.
extern kvarel_app *app;

// Synth shown in the controllers panel / synth that receives played notes; -1 = none.
extern int selected_synth;
extern int current_synth;
// Net coordinates of the next synth "Add synth" places (512, 512 = centre of the view).
extern int new_synth_x, new_synth_y;

// Windows the editors share (null until their editor creates them).
extern window *pattern_grid_win; // the pattern grid
extern window *editor_win;       // "Editor", the grid's enclosing window
extern window *net_editor_win;   // "Sound net editor"
extern window *ctrls_win;        // "synth ctrls"
extern window *net_view_win;     // "sound net (int)"
extern window *vdiv_win;         // "vdiv", the sound net editor's vertical divider
extern window *status_win;       // the transient status window, or null
extern const char *status_text;  // its text, or null

// The program's entry (app/entry.cpp): starts the engine, the display and window
// manager, the sound stream and the studio, runs the main loop and takes it all down;
// returns the exit code. engine_wm is the window manager record it starts and runs.
int engine_main(void *instance, void *previous_instance, const char *command_line, int show_mode);
wmanager *engine_wm();

int app_init(wmanager *wm);
void app_deinit(wmanager *wm);
// Called by the window manager once per step with EV_IDLE and with every queued event
// before it reaches its window; non-zero = handled.
int app_event_hook(win_event *event, wmanager *wm);
// The audio stream's fill callback: renders the song engine held in user_data
// (interleaved 16-bit stereo); 0 when there is none.
int sound_callback(int16_t *buffer, int frames, int freq, void *user_data);

#include "app/pattern_editor.h"
#include "app/dialogs.h"
#include "app/songs.h"
#include "app/sound_net.h"
#include "app/samples.h"
#include "app/undo.h"
#include "app/midi_in.h"
#include "app/studio.h"
