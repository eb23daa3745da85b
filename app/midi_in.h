// MIDI in: the studio's side of the MIDI inputs (app/midi_in.cpp). Notes from a MIDI
// keyboard play the current synth through the same event ring as the piano, and in
// record mode are written at the cursor; the inputs come from the `midi_in` setting or
// the main menu's "MIDI input" choice, and are closed and reopened as devices go and
// come back. Included by app/app.h; include that instead. GUI thread only.
#pragma once

#include <cstdint>

struct wmanager;
struct midi_message;
struct profile_data;

// Live channels of MIDI notes: 8..15 of the engine's live info, beside the eight the
// computer keyboard and the piano use, so a MIDI note never cuts a typed one.
constexpr int MIDI_LIVE_FIRST = 8;
constexpr int MIDI_LIVE_VOICES = 8;
// Checks for inputs that went away or came back at most this often.
constexpr uint32_t MIDI_HOTPLUG_MS = 1000;

// Reads `midi_in` (none when absent; "all"; or a device name, matched exactly or as a
// part of one) and `midi_channel` (1..16; any channel when absent or 0) from the
// profile `settings` (null: the studio's), opens the inputs, and has them wake the GUI
// thread.
void midi_in_start(profile_data *settings);
// Closes every input and forgets held notes.
void midi_in_stop();
// Called at every idle step: takes every queued message, checks for unplugged and
// returning inputs every MIDI_HOTPLUG_MS, logs messages dropped since the last step.
// Returns the messages taken.
int midi_in_idle(wmanager *wm);
// Acts on one message: note on (velocity 1..127) plays on the current synth, note on
// with velocity 0 and note off release it; in record mode note ons are written at the
// cursor, a chord across successive channels. Messages on other channels than the
// chosen one are ignored.
void midi_in_handle(const midi_message *m, wmanager *wm);
// The cell velocity byte for a MIDI velocity 1..127 (127 gives 256, full velocity).
uint8_t midi_velocity_to_cell(int velocity);

// The device choice: "" (none), "all", or a name. Setting it reopens the inputs and
// writes the `midi_in` line of the settings file `config_file` (other lines kept;
// null: the studio's kvarel_config.ini). 0 on success, 1 when the file could not be
// written (the choice still holds for this run).
const char *midi_in_choice();
int midi_in_choose(const char *choice, const char *config_file);
// The main menu's "MIDI input" popup: None, All, then the inputs present now.
void midi_in_menu(wmanager *wm);
// Inputs open now, and live-ring events the MIDI path could not queue since start.
int midi_in_open_count();
uint32_t midi_in_ring_drops();
