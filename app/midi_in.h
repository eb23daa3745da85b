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

// Shows `text` for a few seconds as the inputs' messages show (and logs it).
void midi_in_say(const char *text);

// MIDI learn (app/midi_learn.cpp): control changes bound to synth controllers.
constexpr int MIDI_BINDINGS_MAX = 128;
// A bound knob's messages closer together than this are one gesture, one undo step.
constexpr uint32_t MIDI_GESTURE_PAUSE_MS = 400;
struct win_event;
// Sets up the song chunk of the bindings (with no bindings), and removes it again.
void midi_learn_begin();
void midi_learn_end();
// The controllers panel's right button on a bar: its MIDI menu (learn, remove a
// binding). 1 when the event was taken.
int midi_learn_pen(win_event *ev, wmanager *wm);
// The next control change binds to controller `ctl` (0-based) of synth `slot`.
void midi_learn_start(int slot, int ctl);
int midi_learn_waiting();
// A control change: learned when learning, else sent to every controller bound to it.
void midi_learn_cc(int channel, int cc, int value, wmanager *wm);
// Ends gestures after their pause (one undo step each idle step that ends any) and
// drops bindings whose synth or controller is gone.
void midi_learn_idle(wmanager *wm);
// The pitch (engine units, 64 a semitone, larger lower) of editor note `note` on the
// current synth moved by the pitch wheel -8192..8191: two semitones at either end.
int midi_learn_bend_pitch(int note, int wheel);
void midi_bindings_clear();
int midi_bindings_count();
// Binding i's synth slot, controller, channel 0..15 and CC number; 0 past the end.
int midi_binding_get(int i, int *slot, int *ctl, int *channel, int *cc);
// Adds the bindings of a "MIDL" chunk's bytes (count, then slot, controller, channel,
// CC as 32-bit little-endian each), checking each; returns those added.
int midi_bindings_decode(const uint8_t *data, int size);
// Replaces the bindings by those of the song file bytes `song` (none when it has no
// "MIDL" chunk): the undo history bringing a step back.
void midi_bindings_from_song(const uint8_t *song, int len);
