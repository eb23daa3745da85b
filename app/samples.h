// The module windows of the Sampler ("Sampler GUI": Load, Edit) and the SpectraVoice
// ("Spectravoice GUI": Render), and the Sampler's "Sample editor" dialog: on its
// "Samples" page the sample list (properties, slot grid, note map) and the waveform
// view with the editing commands; on its "Envelopes" page the vibrato and fade-out bars
// and the volume and panning envelope graphs.
//
// Everything here runs on the GUI thread. Every change of sample data, loop points,
// envelope points or the instrument as a whole is made while holding the sampler's
// `lock`, which each render of the audio thread holds for its whole call; the plain
// byte settings (sample volume, panning, tuning, vibrato, fade-out) are single bytes
// or words written without it.
#pragma once

#include <cstdint>

#include "modnet/modnet.h"

struct wmanager;
struct win_event;
struct window;

// Holds a sampler's lock for a scope (nothing when the sampler has no lock).
class sampler_lock {
public:
    explicit sampler_lock(sampler_data *s) : s_(s && s->lock ? s : nullptr)
    {
        if (s_)
            mutex_lock(&s_->lock);
    }
    ~sampler_lock()
    {
        if (s_)
            mutex_unlock(&s_->lock);
    }
    sampler_lock(const sampler_lock &) = delete;
    sampler_lock &operator=(const sampler_lock &) = delete;

private:
    sampler_data *s_;
};

// ---------------------------------------------------------------------------------
// Module windows (app/sampler_window.cpp, app/spectravoice_window.cpp)
// ---------------------------------------------------------------------------------

// Installs the makers of the module windows (modnet_set_gui_hooks); the shell calls it
// at start-up and again with null at teardown (app_module_windows_install(nullptr)).
void app_module_windows_install(wmanager *wm);

// "Sampler GUI" window data.
struct sampler_gui_data {
    sampler_data *sampler; // the module's private data (its lock, dialog_busy, voices)
    int32_t slot;          // its synth slot
    modnet_net *net;       // its network
    window *load_button;   // "Load"
    window *edit_button;   // "Edit"
    window *dialog;        // the "Sample editor" framed window, or null
    int16_t dialog_id;     // its generation (a removed record may be reused)
};

// "Sample editor" dialog content data.
struct sample_editor_data {
    int32_t page;           // 1 = Envelopes, 0 = Samples
    window *frame;          // the dialog's frame
    window *close_button;   // "Close"
    window *divider;        // "Divider"
    window *samples_left;   // "Samples editor L"  (sample_list_handler)
    window *samples_right;  // "Samples editor R"  (wave_handler)
    window *envelopes_left; // "Envelopes editor L" (envelope_bars_handler)
    window *envelopes_right; // "Envelopes editor R" (envelope_handler)
};

// Creates the module windows; a maker for modnet_gui_hooks. `data` is the module's
// private data block. Parentless 10 x 10 windows that the controllers panel adopts.
window *sampler_gui_create(sampler_data *sampler, int slot, modnet_net *net, wmanager *wm);
window *spectravoice_gui_create(void *module_data, int slot, modnet_net *net, wmanager *wm);
int32_t sampler_gui_handler(win_event *event, wmanager *wm);
int32_t spectravoice_gui_handler(win_event *event, wmanager *wm);
int32_t sample_editor_handler(win_event *event, wmanager *wm);
// Action of the "Load" button.
int32_t sampler_load_handler(void *user_data, window *button, wmanager *wm);

// ---------------------------------------------------------------------------------
// Waveform view and sample editing (app/sample_wave.cpp)
// ---------------------------------------------------------------------------------

struct sample_list_data;

// "Samples editor R" data.
struct wave_data {
    window *self;
    sampler_data *sampler;
    int32_t slot;
    modnet_net *net;
    int32_t zoom;     // frames per pixel; -1 until the first draw
    int32_t offset;   // frame at the view's horizontal centre
    window *scroll, *minus, *plus, *edit_btn; // "sample scroll", "-", "+", "Edit wave"
    int32_t sel_start, sel_len; // frames; sel_len < 0 = selection to the left
    int32_t drag_mode;          // -1 none, 0 selecting, 1 panning, 2 loop start, 3 loop end
    int32_t drag_x, drag_origin, drag_other;
    sample_list_data *list;     // whose selected_sample this view shows
    int32_t shown_sample;       // sample drawn last (-1 none): another one is fitted anew
    // Block summary of the shown sample (per 256 frames and channel: minimum and maximum
    // of the high bytes), block "wave_summary", and what it was built from.
    int8_t *summary;
    const void *summary_data;
    int32_t summary_bytes, summary_flags, summary_length;
    uint32_t summary_generation;
};

// Commands of "Edit wave", in menu order.
enum : int {
    SAMPLE_CMD_SELECT_ALL = 0,
    SAMPLE_CMD_CUT,
    SAMPLE_CMD_DELETE,
    SAMPLE_CMD_COPY,
    SAMPLE_CMD_PASTE,
    SAMPLE_CMD_CROP,
    SAMPLE_CMD_CLEAR,
    SAMPLE_CMD_SET_LOOP,
    SAMPLE_CMD_SMOOTH,
    SAMPLE_CMD_FADE_IN,
    SAMPLE_CMD_FADE_OUT,
    SAMPLE_CMD_NORMALIZE,
    SAMPLE_CMD_REVERSE,
    SAMPLE_CMDS_NUM,
};

int32_t wave_handler(win_event *event, wmanager *wm);
// Runs command `command` (SAMPLE_CMD_...) on the view's selected sample, under the
// sampler's lock; redraws the view when a window manager is given.
void sample_editor_do_menu_command(int command, wave_data *view, wmanager *wm);
// Frees the sample editor's clipboard (the shell, at exit).
void sample_editor_free_clipboard();
// The clipboard: its size in bytes (0 when empty), bits (8/16) and channels (1/2).
int sample_editor_clipboard(int *bits, int *channels, const uint8_t **data);
// Tells the waveform views that sample data changed behind them (a sample loaded or
// cleared, an undo): their cached outlines are rebuilt at the next draw. The editing
// commands and the Sampler window's Load call it themselves.
void sample_wave_data_changed();

// ---------------------------------------------------------------------------------
// Sample list and envelopes (app/sample_list.cpp, app/envelope_editor.cpp)
// ---------------------------------------------------------------------------------

// "Samples editor L" data; also the data of "Envelopes editor L" (the vibrato and fade
// bars), whose five bars live in `bars` and which leaves selected_sample unused. The
// creator fills self, slot, net, sampler (selected_sample starts at 0) after
// win_create; until then the handlers draw and change nothing.
struct sample_list_data {
    window *self;
    int32_t slot;
    modnet_net *net;
    sampler_data *sampler;
    window *bars[5];          // Volume, Panning, Finetune, Rel.note, Loop (off/on/pong)
    int32_t selected_sample;  // 0..15
    int32_t painting;         // 1 while a pen stroke has changed note map entries
};

// "Envelopes editor R" data. The creator fills sampler, slot and net (vol_point and
// pan_point start at -1).
struct envelope_data {
    sampler_data *sampler;
    int32_t slot;
    modnet_net *net;
    int32_t vol_point, pan_point; // selected point of each envelope; -1 = none
    int32_t drag_env;             // 0 none, 1 volume, 2 panning
    int32_t drag_point_x, drag_point_value; // the dragged point at the pen-down
    int32_t down_x, down_y;       // pen position at the pen-down (window pixels)
    int32_t moved;                // 1 once the drag has changed the point
};

int32_t sample_list_handler(win_event *event, wmanager *wm);
int32_t envelope_bars_handler(win_event *event, wmanager *wm);
int32_t envelope_handler(win_event *event, wmanager *wm);

// Geometry of a sample list window (pixels relative to it): the side of a slot cell
// (`control_size`, smaller when nine cells would not fit the width, so that ".." stays
// reachable in a narrow dialog), the slot grid's top and the note map row's top (the
// row is one cell high).
struct sample_list_geometry {
    int cell, grid_y, map_y;
};
sample_list_geometry sample_list_geometry_of(const window *win, wmanager *wm);

// The slot menu's commands on the list's selected sample ("Clear", "Load", "Save"). Load
// and Save ask for the file in the file dialog; a file that cannot be read or written is
// reported in a message dialog and leaves the sampler as it was. 0 when done, -1 when
// refused, cancelled or failed.
enum : int { SAMPLE_SLOT_CLEAR = 0, SAMPLE_SLOT_LOAD = 1, SAMPLE_SLOT_SAVE = 2 };
int sample_list_slot_command(sample_list_data *list, int command, wmanager *wm);

// Every sample file dialog (load or save, instrument or slot) opens in the folder of
// the last sample file chosen in one of them, while the studio runs; none before the
// first (the dialog's remembered folder).
const char *sample_dialog_folder();
// Notes the folder of a sample file just chosen (a path from the file dialog); none
// forgets it (the studio's end).
void sample_dialog_chosen(const char *path);

// Envelope geometry of a window of the given size (see envelope_handler): graph left
// x0, graph width D, half height I and label height G.
struct envelope_geometry {
    int x0, d, half, label;
};
envelope_geometry envelope_geometry_of(const window *win, wmanager *wm);
