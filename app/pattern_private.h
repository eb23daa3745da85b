// What the pattern editor's sources share among themselves (app/pattern_*.cpp): the
// editor's windows, the current pattern, and the cursor position held by the scroll
// bars. Not part of the application's surface.
#pragma once

#include <cstdint>

struct window;
struct wmanager;
struct kvarel_pattern;
struct kvarel_engine;
struct editor_data;
struct grid_data;

// Data of "Editor" / of the grid, or null while they do not exist.
editor_data *pattern_editor_data();
grid_data *pattern_grid_data();

// The pattern in slot app->current_pattern of the current engine, or null when there
// is no application record, no engine, the slot is out of range or empty, or the record
// is not a usable grid (no cells, no lines or channels, or sizes beyond its allocation).
// `slot` (may be null) receives the slot.
kvarel_pattern *pattern_current(int *slot);

// Cursor line (the value of "V Scroll") and first visible channel (of "H Scroll").
int pattern_cursor_line();
void pattern_set_cursor_line(int line, wmanager *wm);
int pattern_first_channel();
void pattern_set_first_channel(int channel, wmanager *wm);
// Puts both scroll bars' ranges as the grid's last draw computed them.
void pattern_set_scrollbars(int line, int line_max, int line_page, int first, int first_max, int first_page);

// Redraws "Editor" with everything in it; the grid with one or both scroll bars.
void pattern_redraw_editor(wmanager *wm);
void pattern_redraw_grid(int both_scrollbars, wmanager *wm);
// Gives the keyboard focus to "Editor".
void pattern_focus_editor(wmanager *wm);

// Forgets every held live note (all key entries free, all eight voices idle). Called
// when the grid is created.
void pattern_reset_live_notes();

// True when a synth is current (typed notes play it); otherwise the synth box beside the
// octave box says that none is, until one is chosen.
bool pattern_synth_ready(wmanager *wm);

// Leaves record mode (playing along never writes into the song) and returns the current
// engine when it is set up, else null. The play buttons and the transport keys call it.
kvarel_engine *pattern_stop_recording(wmanager *wm);

// Record mode and octave of the application (0 and 4 without an application record).
int pattern_record_mode();
int pattern_octave();
