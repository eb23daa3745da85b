// Sound net editor (the synth network drawn as boxes and links, "sound net (int)"),
// the controllers panel "synth ctrls" left of it, and the synth dialogs ("Add synth",
// "Synth properties", the "CPU usage" monitor). Everything here runs on the GUI thread;
// structural changes of the network pause the audio stream around them.
#pragma once

#include <cstdint>

struct wmanager;
struct win_event;
struct window;

// Handler of the "Sound net editor" area (created by the shell): builds "vdiv", the net
// view and the controllers panel on EV_CREATE.
int32_t sound_net_editor_handler(win_event *event, wmanager *wm);

// Sets the net view's offset in net coordinates (1024 = the view's width or height);
// (0, 0) shows the net unscrolled. Kept for a view that does not exist yet. The caller
// redraws.
void sound_net_set_view(int view_x, int view_y, wmanager *wm);
// The same as sound_net_set_view(0, 0): what New song does.
void sound_net_reset_view(wmanager *wm);
// The net view's current offset (0, 0 when no view exists and none was set).
void sound_net_get_view(int *view_x, int *view_y);

// Makes the controllers panel match selected_synth: one bar per controller, the module's
// own window below the bars. Safe without a panel or an engine. The caller recomputes the
// regions and redraws.
void ctrls_rebuild(wmanager *wm);
