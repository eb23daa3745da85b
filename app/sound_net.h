// Sound net editor (the synth network drawn as boxes and links, "sound net (int)"),
// the controllers panel "synth ctrls" left of it, and the synth dialogs ("Add synth",
// "Synth properties", the "CPU usage" monitor). Everything here runs on the GUI thread;
// structural changes of the network pause the audio stream around them.
#pragma once

#include <cstdint>

#include "modnet/modnet.h"

struct wmanager;
struct win_event;
struct window;
struct region;

// ---------------------------------------------------------------------------------
// Net view (app/sound_net.cpp)
// ---------------------------------------------------------------------------------

constexpr int NET_BOXES_START = 16; // entries of a new boxes array
constexpr int NET_BOXES_STEP = 8;   // entries it grows by when full
constexpr int NET_NAME_CHARS = 32;  // characters of a name drawn in a box at most

// One box of the net view, rebuilt on every draw (view pixels).
struct net_box {
    int32_t slot;
    int32_t x, y;      // centre
    uint16_t color;    // box colour as drawn (selected, dimmed or plain)
    int32_t last_light; // light value drawn last, -1 = not drawn yet
    region *activity;  // the light square less every box drawn over it; owned
};

// Data of the net view "sound net (int)".
struct net_view_data {
    int32_t view_x, view_y;     // offset in net coordinates (1024 = view width / height)
    int32_t down_x, down_y;     // pen position of the last left pen-down, view pixels
    int32_t origin_x, origin_y; // selected synth's position, or the view offset, at that pen-down
    int32_t dragging;           // 1 from a left pen-down until the pen-up
    int32_t link_drag;          // 1 while a link is drawn with the pen
    int32_t link_mode;          // 1 after the Link button until the next left pen-down
    window *add_synth_win;      // "Add synth" dialog content (its frame is the parent)
    window *synth_props_win;    // "Synth properties" dialog content
    window *menu_button, *patterns_button, *link_button;
    net_box *boxes;             // block "sound_net_win_handler"
    int32_t boxes_num;
    int32_t boxes_size;         // entries the block holds
    int32_t box_w, box_h, light; // box size and light size of the last layout
};

// Handler of the "Sound net editor" area (created by the shell): builds "vdiv", the net
// view and the controllers panel on EV_CREATE.
int32_t sound_net_editor_handler(win_event *event, wmanager *wm);
int32_t sound_net_win_handler(win_event *event, wmanager *wm);

// Draws the network into the net view (when x, y is no test point, i.e. negative).
// With a test point (view pixels) it lays the boxes out without drawing and returns the
// slot of the top-most box holding the point (-1 when none), making it current_synth
// when it is a generator.
int draw_net(window *view, int x, int y, wmanager *wm);
// Box size and light size for a view `width` pixels wide.
void net_box_size(int width, int *box_w, int *box_h, int *light);
// Draws the activity lights of every box that changed; the idle hook calls it while
// the sound net editor is visible.
void update_activity(wmanager *wm);
// The Synth menu button's action (the chosen item in the button's action_result).
int32_t synth_menu_action(void *user_data, window *button, wmanager *wm);
// Runs Synth menu item `item` (0 New synth ... 6 CPU usage) as if chosen.
void synth_menu_run(int item, wmanager *wm);
// Asks "Delete selected synth?" and removes selected_synth on Yes. The output synth is
// never removed. 1 when a synth was removed.
int sound_net_delete_selected(wmanager *wm);
// Shows the sound net editor over the timeline ("Go to synths") and rebuilds the panel.
void sound_net_show(wmanager *wm);

// Sets the net view's offset in net coordinates (1024 = the view's width or height);
// (0, 0) shows the net unscrolled. Kept for a view that does not exist yet. The caller
// redraws.
void sound_net_set_view(int view_x, int view_y, wmanager *wm);
// The same as sound_net_set_view(0, 0): what New song does.
void sound_net_reset_view(wmanager *wm);
// The net view's current offset.
void sound_net_get_view(int *view_x, int *view_y);
// Moves net position (*x, *y) to the nearest place in the view where a synth's box
// touches no other (rings of box-sized steps around it); left as it is when the view
// has no free place or does not exist.
void sound_net_free_spot(int *x, int *y);

// ---------------------------------------------------------------------------------
// Controllers panel (app/controllers.cpp)
// ---------------------------------------------------------------------------------

struct ctrls_data {
    int32_t rebuild;                // 1 until the first draw has rebuilt the panel
    window *bars[MODNET_MAX_CTLS];  // "ctl" bars in value-display form
    window *embedded_gui;           // the module window placed in the panel, or none
    int32_t built_xsize, built_ysize; // panel size at the last rebuild
};

int32_t ctrls_handler(win_event *event, wmanager *wm);
// Queues controller `ctl` of synth `slot` with the event value `value` as a bar's drag
// does (a full ring keeps it for the idle hook), and, at the end of a gesture, makes sure
// the controller holds it before the undo step is recorded. MIDI learn uses both.
void ctrls_send_value(int slot, int ctl, int value);
void ctrls_settle_value(int slot, int ctl, int value);
// Makes the controllers panel match selected_synth: one bar per controller, the module's
// own window below the bars. Safe without a panel or an engine. The caller recomputes the
// regions and redraws.
void ctrls_rebuild(wmanager *wm);
// Takes a module window that is about to be removed (its synth closed) out of the panel,
// so the panel keeps no pointer to it. Anything else is ignored.
void ctrls_forget_gui(window *gui, wmanager *wm);
// Action of controller bar i (user data = i): sends the controller as a live event.
int32_t ctl_action(void *user_data, window *bar, wmanager *wm);
// Sends again a controller change the full event ring refused (idle hook).
void ctrls_idle(wmanager *wm);
// Scroll-bar height of the panel and the synth dialogs: font height (+ 6 on hires).
int ctrls_bar_height(wmanager *wm);
// The network of the studio's engine, or none.
modnet_net *sound_net_net();
// 1 when selected_synth names an existing synth of the network.
int sound_net_selected_valid();

// ---------------------------------------------------------------------------------
// Synth dialogs (app/synth_dialogs.cpp)
// ---------------------------------------------------------------------------------

struct synth_props {
    window *win;
    window *name_field;    // "SName"
    window *finetune_bar;  // "Finetune", 0..512 shown as -256..256
    window *relative_bar;  // "Relative note", 0..256 shown as -128..128
    window *close_button;
};

struct add_synth_data {
    window *win;
    window *list;  // "Synths list"
    window *ok_button, *cancel_button;
};

int32_t synth_props_handler(win_event *event, wmanager *wm);
int32_t add_synth_handler(win_event *event, wmanager *wm);
int32_t cpu_monitor_handler(win_event *event, wmanager *wm);
// Creates the hidden dialogs; each returns the content window (its frame is the parent).
window *synth_props_create(wmanager *wm);
window *add_synth_create(wmanager *wm);
// Shows a dialog created above (focus to it) and redraws the screen.
void synth_dialog_show(window *content, wmanager *wm);
// Adds a synth of module type `type` (0..13) at the free place nearest to new_synth_x,
// new_synth_y (sound_net_free_spot) with the stream paused; the slot, or -1.
int add_synth_of_type(int type, wmanager *wm);
// Opens "CPU usage" over the net view. The monitor, or none.
window *cpu_monitor_open(wmanager *wm);
