// MIDI in for the studio: inputs chosen by the `midi_in` setting or the main menu,
// hot-plugging, and what a message does (notes live and recorded). Runs on the GUI
// thread; messages arrive through platform's rings (midi_in_next), and notes reach
// the audio thread only through kvarel_send_event, as the piano's do.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/pattern_private.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

static const char *const CONFIG_FILE = "kvarel_config.ini";
static constexpr int NOTE_OFFSET = 12;   // MIDI note 60 (middle C) is editor note 48, C-4
static constexpr int NOTE_MAX = 119;     // highest editor note index (cell note 120)
static constexpr uint8_t NO_VOICE = 255;
static constexpr uint32_t STATUS_SHOW_MS = 3000; // a hot-plug message stays this long

static char choice[MIDI_NAME_MAX];          // "", "all" or a device name
static int channel_filter = -1;             // 0..15, or -1 for any channel
static char open_names[MIDI_SLOTS][MIDI_NAME_MAX]; // "" = slot free
static char lost_names[MIDI_SLOTS][MIDI_NAME_MAX]; // inputs that went away, to reopen
static uint32_t last_check = 0;
static uint32_t last_dropped = 0;
static uint32_t ring_drops = 0;
static uint32_t logged_ring_drops = 0;
static char status_line[160];
static uint32_t status_until = 0;
static bool status_shown = false;

// Held MIDI notes: the live channel each sounds on (per channel and note), and which
// live channels are taken.
static uint8_t note_voice[16][128];
static int bend[16]; // each channel's pitch wheel, -8192..8191 (0 at rest)
static uint8_t voice_busy[MIDI_LIVE_VOICES];
static int held_notes = 0;
// The chord being recorded: its line and first channel, and notes written so far.
static int chord_line = 0, chord_channel = 0, chord_notes = 0;

uint8_t midi_velocity_to_cell(int velocity)
{
    velocity = std::clamp(velocity, 1, 127);
    return static_cast<uint8_t>(1 + (velocity * 128 + 63) / 127);
}

static void forget_notes()
{
    std::memset(note_voice, NO_VOICE, sizeof note_voice);
    std::memset(bend, 0, sizeof bend);
    std::memset(voice_busy, 0, sizeof voice_busy);
    held_notes = 0;
    chord_notes = 0;
}

static void send_live(int note, uint8_t vel, int voice)
{
    kvarel_engine *e = kvarel_current_engine;
    if (!e)
        return;
    kvarel_note cell{};
    cell.note = static_cast<uint8_t>(note);
    cell.vel = vel;
    cell.synth = static_cast<uint8_t>(current_synth + 1);
    if (!kvarel_send_event(&cell, MIDI_LIVE_FIRST + voice, e))
        ring_drops++; // the ring holds 63 events: a flood loses the rest, counted
}

// ---------------------------------------------------------------------------------
// Notes
// ---------------------------------------------------------------------------------

// Writes the note at the cursor (the first of a chord) or beside the chord's notes, and
// steps the cursor as a typed note does, once per chord.
static void record_note(int n, uint8_t vel, wmanager *wm)
{
    grid_data *gd = pattern_grid_data();
    kvarel_pattern *p = pattern_current(nullptr);
    const kvarel_engine *e = kvarel_current_engine;
    if (!gd || !p || !e || !e->net || current_synth < 0 || current_synth >= e->net->synths_num)
        return;
    if (chord_notes == 0) {
        chord_line = pattern_cursor_line();
        chord_channel = gd->cursor_channel;
    }
    const int line = chord_line, channel = chord_channel + chord_notes;
    chord_notes++;
    if (line < 0 || line >= p->lines || channel < 0 || channel >= p->channels)
        return; // a chord wider than the pattern: the extra notes are only heard
    kvarel_note &c = p->data[line * p->data_xsize + channel];
    c.note = static_cast<uint8_t>(n + 1);
    c.vel = vel;
    c.synth = static_cast<uint8_t>(current_synth + 1);
    if (chord_notes == 1)
        pattern_set_cursor_line(line + 1 < p->lines ? line + 1 : 0, wm);
    undo_record("MIDI note");
    pattern_redraw_grid(0, wm);
}

// Retunes live channel `voice`, playing editor note `n`, to MIDI channel `ch`'s wheel.
static void send_bend(int ch, int n, int voice)
{
    kvarel_engine *e = kvarel_current_engine;
    if (!e)
        return;
    kvarel_note cell{};
    cell.ctl = KVAREL_FX_LIVE_PITCH;
    cell.ctl_val = static_cast<uint16_t>(static_cast<int16_t>(midi_learn_bend_pitch(n, bend[ch])));
    if (!kvarel_send_event(&cell, MIDI_LIVE_FIRST + voice, e))
        ring_drops++;
}

// The pitch wheel moves every note held on its channel.
static void pitch_wheel(int ch, int wheel)
{
    bend[ch] = wheel;
    for (int key = 0; key < 128; key++)
        if (note_voice[ch][key] != NO_VOICE)
            send_bend(ch, key - NOTE_OFFSET, note_voice[ch][key]);
}

static void note_on(int ch, int key, int velocity, wmanager *wm)
{
    const int n = key - NOTE_OFFSET;
    if (n < 0 || n > NOTE_MAX || note_voice[ch][key] != NO_VOICE)
        return; // below the editor's range, or a repeated note on without its note off
    int v = 0; // all busy: the first live channel is taken again
    for (int i = 0; i < MIDI_LIVE_VOICES; i++) {
        if (!voice_busy[i]) {
            v = i;
            break;
        }
    }
    if (voice_busy[v]) {
        for (auto &row : note_voice)
            for (uint8_t &nv : row)
                if (nv == v)
                    nv = NO_VOICE, held_notes--;
    }
    const uint8_t vel = midi_velocity_to_cell(velocity);
    send_live(n + 1, vel, v);
    if (bend[ch] != 0)
        send_bend(ch, n, v); // a note struck with the wheel away from rest starts bent
    voice_busy[v] = 1;
    note_voice[ch][key] = static_cast<uint8_t>(v);
    if (pattern_record_mode())
        record_note(n, vel, wm);
    held_notes++;
}

static void note_off(int ch, int key)
{
    const int v = note_voice[ch][key];
    if (v == NO_VOICE)
        return;
    send_live(KVAREL_NOTE_OFF, 0, v);
    voice_busy[v] = 0;
    note_voice[ch][key] = NO_VOICE;
    if (--held_notes <= 0) {
        held_notes = 0;
        chord_notes = 0; // the next note starts a new chord at the cursor
    }
}

void midi_in_handle(const midi_message *m, wmanager *wm)
{
    const int ch = m->status & 0x0F;
    // Data bytes are 0..127 from the parser; masked again for messages made elsewhere.
    const int d1 = m->data1 & 0x7F, d2 = m->data2 & 0x7F;
    if ((m->status & 0xF0) == 0xB0) {
        midi_learn_cc(ch, d1, d2, wm); // a binding names its own channel
        return;
    }
    if (channel_filter >= 0 && ch != channel_filter)
        return;
    switch (m->status & 0xF0) {
    case 0x90:
        if (d2 > 0) {
            note_on(ch, d1, d2, wm);
            break;
        }
        [[fallthrough]]; // note on with velocity 0 is a note off
    case 0x80:
        note_off(ch, d1);
        break;
    case 0xE0:
        pitch_wheel(ch, (d2 << 7 | d1) - 8192);
        break;
    default:
        break; // other messages do nothing here
    }
}

// ---------------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------------

static void set_status(const char *format, const char *name)
{
    std::snprintf(status_line, sizeof status_line, format, name);
    dprint("MIDI: %s\n", status_line);
    status_until = time_ticks() + STATUS_SHOW_MS;
    status_shown = false;
}

void midi_in_say(const char *text) { set_status("%s", text); }

static bool wanted(const char *name)
{
    if (!choice[0])
        return false;
    if (std::strcmp(choice, "all") == 0)
        return true;
    return std::strcmp(name, choice) == 0 || std::strstr(name, choice) != nullptr;
}

static int slot_of(const char *name)
{
    for (int s = 0; s < MIDI_SLOTS; s++)
        if (open_names[s][0] && std::strcmp(open_names[s], name) == 0)
            return s;
    return -1;
}

static void close_all()
{
    for (int s = 0; s < MIDI_SLOTS; s++) {
        if (open_names[s][0])
            midi_device_close(s);
        open_names[s][0] = 0;
        lost_names[s][0] = 0;
    }
}

static bool was_lost(const char *name, bool forget)
{
    for (auto &lost : lost_names) {
        if (lost[0] && std::strcmp(lost, name) == 0) {
            if (forget)
                lost[0] = 0;
            return true;
        }
    }
    return false;
}

// Closes inputs no longer listed (remembering them) and opens wanted ones that are.
static void sync_inputs(bool announce)
{
    if (!choice[0])
        return;
    const int count = midi_device_list();
    for (int s = 0; s < MIDI_SLOTS; s++) {
        if (!open_names[s][0])
            continue;
        bool present = false;
        for (int i = 0; i < count && !present; i++)
            present = std::strcmp(midi_device_name(i), open_names[s]) == 0;
        if (present)
            continue;
        midi_device_close(s);
        for (auto &lost : lost_names) {
            if (!lost[0]) {
                std::memcpy(lost, open_names[s], sizeof lost);
                break;
            }
        }
        set_status("MIDI input %.140s is gone", open_names[s]); // cut to the status line
        open_names[s][0] = 0;
        forget_notes(); // its held notes will never see their note offs
    }
    for (int i = 0; i < count; i++) {
        const char *name = midi_device_name(i);
        if (!wanted(name) || slot_of(name) >= 0)
            continue;
        int s = 0;
        while (s < MIDI_SLOTS && open_names[s][0])
            s++;
        if (s == MIDI_SLOTS)
            break;
        if (midi_device_open(s, name) != 0)
            continue;
        std::snprintf(open_names[s], sizeof open_names[s], "%s", name);
        if (was_lost(name, true))
            set_status("MIDI input %s is back", name);
        else if (announce)
            set_status("MIDI input %s opened", name);
    }
}

void midi_in_start(profile_data *settings)
{
    const char *c = profile_get_str_value("midi_in", settings);
    std::snprintf(choice, sizeof choice, "%s", c && std::strcmp(c, "none") != 0 ? c : "");
    const int ch = profile_get_int_value("midi_channel", settings);
    channel_filter = ch >= 1 && ch <= 16 ? ch - 1 : -1;
    forget_notes();
    midi_learn_begin();
    midi_in_set_notify(display_wake);
    sync_inputs(false);
    last_check = time_ticks();
    last_dropped = midi_in_dropped();
}

void midi_in_stop()
{
    close_all();
    midi_devices_end();
    forget_notes();
    midi_learn_end();
    midi_in_set_notify(nullptr);
    if (status_shown && status_win && status_text == status_line)
        status_win = nullptr; // the desktop and its windows go with the studio
    status_shown = false;
    status_until = 0;
}

static void show_hotplug_status(wmanager *wm)
{
    const uint32_t now = time_ticks();
    if (status_until && !status_shown) {
        if (!status_win || status_text == status_line) {
            show_status("MIDI", status_line, wm); // in place of an older one of ours
            status_shown = true;
        } else {
            status_until = 0; // another message shows: ours stays in the log only
        }
    } else if (status_shown && static_cast<int32_t>(now - status_until) >= 0) {
        if (status_win && status_text == status_line)
            hide_status(wm);
        status_shown = false;
        status_until = 0;
    }
}

int midi_in_idle(wmanager *wm)
{
    midi_message m;
    int taken = 0;
    while (midi_in_next(&m)) {
        midi_in_handle(&m, wm);
        taken++;
    }
    const uint32_t now = time_ticks();
    if (choice[0] && now - last_check >= MIDI_HOTPLUG_MS) {
        last_check = now;
        sync_inputs(false);
    }
    const uint32_t dropped = midi_in_dropped();
    if (dropped != last_dropped || ring_drops != logged_ring_drops) {
        dprint("MIDI: too many messages: %u dropped from the input queues, %u from the event ring\n",
               static_cast<unsigned>(dropped - last_dropped), static_cast<unsigned>(ring_drops - logged_ring_drops));
        last_dropped = dropped;
        logged_ring_drops = ring_drops;
    }
    midi_learn_idle(wm);
    show_hotplug_status(wm);
    return taken;
}

const char *midi_in_choice() { return choice; }

int midi_in_open_count()
{
    int n = 0;
    for (const auto &name : open_names)
        n += name[0] != 0;
    return n;
}

uint32_t midi_in_ring_drops() { return ring_drops; }

// Rewrites the settings file with `midi_in` set (its other lines kept), beside and
// renamed.
static int save_choice(const char *file)
{
    const int size = v3_get_file_size(file);
    char *old = nullptr;
    int old_size = 0;
    if (size > 0) {
        old = static_cast<char *>(mem_new(MEM_DYNAMIC, size + 1, "midi_config"));
        int h = old ? v3_open(file, "rb") : 0;
        old_size = h ? v3_read(old, 1, size, h) : 0;
        if (h)
            v3_close(h);
        if (!old || old_size != size) {
            mem_free(old);
            dprint("MIDI: cannot read %s; the input choice is not saved\n", file);
            return 1;
        }
    }
    v3_save save;
    int h = v3_save_begin(file, &save);
    bool ok = h != 0;
    for (int i = 0; ok && i < old_size;) {
        int end = i;
        while (end < old_size && old[end] != '\n')
            end++;
        const int len = end - i;
        // Keeps every line but an earlier midi_in.
        const bool ours = len >= 7 && std::strncmp(old + i, "midi_in", 7) == 0 &&
                          (len == 7 || old[i + 7] == ' ' || old[i + 7] == '\t');
        if (!ours)
            ok = v3_write(old + i, 1, len, h) == len && v3_write("\n", 1, 1, h) == 1;
        i = end + 1;
    }
    char line[MIDI_NAME_MAX + 16];
    const int n = std::snprintf(line, sizeof line, "midi_in %s\n", choice[0] ? choice : "none");
    ok = ok && v3_write(line, 1, n, h) == n;
    if (h && !ok)
        v3_save_abort(&save);
    mem_free(old);
    if (!ok || v3_save_commit(&save) != 0) {
        dprint("MIDI: cannot write %s; the input choice is not saved\n", file);
        return 1;
    }
    return 0;
}

int midi_in_choose(const char *c, const char *config_file)
{
    close_all();
    forget_notes();
    std::snprintf(choice, sizeof choice, "%s", c && std::strcmp(c, "none") != 0 ? c : "");
    sync_inputs(false);
    last_check = time_ticks();
    return save_choice(config_file ? config_file : CONFIG_FILE);
}

void midi_in_menu(wmanager *wm)
{
    static constexpr int ITEMS_MAX = 2 + 16;
    char text[ITEMS_MAX * (MIDI_NAME_MAX + 4)];
    char names[ITEMS_MAX][MIDI_NAME_MAX];
    int items = 0, len = 0;
    auto add = [&](const char *name, bool ticked) {
        std::snprintf(names[items], sizeof names[items], "%s", name);
        len += std::snprintf(text + len, sizeof text - len, "%s%s%s", items ? "\n" : "", ticked ? "* " : "", name);
        items++;
    };
    add("None", !choice[0]);
    add("All", std::strcmp(choice, "all") == 0);
    const int count = midi_device_list();
    for (int i = 0; i < count && items < ITEMS_MAX; i++)
        add(midi_device_name(i), std::strcmp(choice, midi_device_name(i)) == 0);
    const int item = wm_popup_menu("MIDI input", text, 0, wm->pen_x - 32, wm->pen_y - 64, 0xE73C, wm);
    if (item < 0 || item >= items)
        return;
    midi_in_choose(item == 0 ? "" : item == 1 ? "all" : names[item], nullptr);
}
