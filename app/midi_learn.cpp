// MIDI learn: knobs of a MIDI controller bound to synth controllers. A right click on a
// bar of the controllers panel opens its menu ("Learn MIDI control", then one "Remove"
// item per binding); the next control change that arrives binds its number and channel
// to that controller. A bound knob sends its value through the panel's own live path
// (ctrls_send_value), and a run of messages from one binding until a pause of
// MIDI_GESTURE_PAUSE_MS is one undo step, as one drag of the bar is. Learning and
// removing a binding are undo steps of their own.
//
// Bindings belong to the song: they are saved in its chunk "MIDL" (absent when there
// are none, so such a song is written as before) and replaced when a song is loaded.
// A binding whose synth is gone (deleted, or its slot now holding another module) is
// dropped at the next idle step. GUI thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int BINDING_BYTES = 16; // slot, controller, channel, CC number: 32-bit LE each
constexpr int PITCH_BEND_RANGE = 128; // pitch units (64 a semitone) at either end of the wheel

struct binding {
    int slot, ctl, channel, cc;
    modnet_handler handler; // the module bound, so a slot reused by another one drops it
    bool moving;            // a gesture runs: messages came within the pause
    int value;              // the last event value sent
    uint32_t last_ms;       // when the last message came
};

binding bindings[MIDI_BINDINGS_MAX];
int bindings_num = 0;
int learn_slot = -1, learn_ctl = -1;
uint8_t chunk[4 + MIDI_BINDINGS_MAX * BINDING_BYTES];

const modnet_synth *synth_at(int slot)
{
    const modnet_net *net = sound_net_net();
    if (!net || slot < 0 || slot >= net->synths_num)
        return nullptr;
    const modnet_synth &s = net->synths[slot];
    if (!(s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS) || !s.handler)
        return nullptr;
    return &s;
}

bool still_bound(const binding &b)
{
    const modnet_synth *s = synth_at(b.slot);
    return s && s->handler == b.handler && b.ctl >= 0 && b.ctl < s->ctls_num;
}

void remove_at(int i)
{
    for (int k = i; k + 1 < bindings_num; k++)
        bindings[k] = bindings[k + 1];
    bindings_num--;
}

// Adds a binding (an identical one is not doubled). False when the table is full or
// the controller does not exist.
bool add(int slot, int ctl, int channel, int cc)
{
    const modnet_synth *s = synth_at(slot);
    if (!s || ctl < 0 || ctl >= s->ctls_num || channel < 0 || channel > 15 || cc < 0 || cc > 127)
        return false;
    for (int i = 0; i < bindings_num; i++) {
        const binding &b = bindings[i];
        if (b.slot == slot && b.ctl == ctl && b.channel == channel && b.cc == cc)
            return true;
    }
    if (bindings_num >= MIDI_BINDINGS_MAX)
        return false;
    bindings[bindings_num++] = binding{slot, ctl, channel, cc, s->handler, false, 0, 0};
    return true;
}

void put32(uint8_t *p, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int write_chunk(const uint8_t **data, const kvarel_engine *engine)
{
    *data = nullptr;
    if (!app || engine != app->engine)
        return 0; // bindings belong to the studio's song only
    int n = 0;
    for (int i = 0; i < bindings_num; i++) {
        const binding &b = bindings[i];
        if (!still_bound(b))
            continue;
        uint8_t *p = chunk + 4 + n * BINDING_BYTES;
        put32(p, b.slot);
        put32(p + 4, b.ctl);
        put32(p + 8, b.channel);
        put32(p + 12, b.cc);
        n++;
    }
    if (n == 0)
        return 0;
    put32(chunk, n);
    *data = chunk;
    return 4 + n * BINDING_BYTES;
}

void load_chunk(const uint8_t *data, int size, kvarel_engine *engine)
{
    // An engine read aside (the undo history's) leaves the studio's bindings alone.
    if (!app || engine != app->engine)
        return;
    midi_bindings_clear();
    if (data)
        midi_bindings_decode(data, size);
}

// The bar of the controllers panel under the pen, or -1.
int bar_at(int x, int y)
{
    const auto *d = ctrls_win ? static_cast<const ctrls_data *>(ctrls_win->data) : nullptr;
    if (!d || !ctrls_win->visible)
        return -1;
    for (int i = 0; i < MODNET_MAX_CTLS; i++) {
        const window *bar = d->bars[i];
        if (bar && bar->visible && x >= bar->screen_x && x < bar->screen_x + bar->xsize && y >= bar->screen_y &&
            y < bar->screen_y + bar->ysize)
            return i;
    }
    return -1;
}

__attribute__((format(printf, 1, 2))) void say(const char *format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    midi_in_say(text);
}

} // namespace

void midi_learn_begin()
{
    kvarel_set_extra_chunk("MIDL", write_chunk, load_chunk);
    midi_bindings_clear();
}

void midi_learn_end()
{
    kvarel_set_extra_chunk(nullptr, nullptr, nullptr);
    midi_bindings_clear();
}

void midi_bindings_clear()
{
    bindings_num = 0;
    learn_slot = learn_ctl = -1;
}

int midi_bindings_decode(const uint8_t *data, int size)
{
    if (!data || size < 4) {
        dprint("ERROR: MIDI bindings of %d bytes; none loaded\n", size);
        return 0;
    }
    const int32_t count = get32(data);
    const int held = (size - 4) / BINDING_BYTES;
    if (count < 0 || count != held || size != 4 + held * BINDING_BYTES)
        dprint("ERROR: MIDI bindings: %d announced, %d bytes hold %d; the whole ones are read\n",
               static_cast<int>(count), size, held);
    const int n = count < 0 ? 0 : (count < held ? count : held);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *p = data + 4 + i * BINDING_BYTES;
        const int slot = get32(p), ctl = get32(p + 4), channel = get32(p + 8), cc = get32(p + 12);
        const int before = bindings_num;
        if (add(slot, ctl, channel, cc))
            kept += bindings_num - before; // the same binding twice is kept once
        else
            dprint("ERROR: MIDI binding of CC %d channel %d to synth %d controller %d dropped\n", cc, channel + 1,
                   slot, ctl);
    }
    return kept;
}

void midi_bindings_from_song(const uint8_t *song, int len)
{
    const int learning_slot = learn_slot, learning_ctl = learn_ctl;
    midi_bindings_clear();
    learn_slot = learning_slot; // waiting for a knob is no part of the song
    learn_ctl = learning_ctl;
    // Top-level chunks: id and size (32-bit LE), then the bytes.
    for (int pos = 0; pos + 8 <= len;) {
        const uint32_t size = static_cast<uint32_t>(get32(song + pos + 4));
        if (size > static_cast<uint32_t>(len - pos - 8))
            return;
        if (std::memcmp(song + pos, "MIDL", 4) == 0) {
            midi_bindings_decode(song + pos + 8, static_cast<int>(size));
            return;
        }
        pos += 8 + static_cast<int>(size);
    }
}

int midi_bindings_count() { return bindings_num; }

int midi_binding_get(int i, int *slot, int *ctl, int *channel, int *cc)
{
    if (i < 0 || i >= bindings_num)
        return 0;
    *slot = bindings[i].slot;
    *ctl = bindings[i].ctl;
    *channel = bindings[i].channel;
    *cc = bindings[i].cc;
    return 1;
}

void midi_learn_start(int slot, int ctl)
{
    learn_slot = slot;
    learn_ctl = ctl;
    const modnet_synth *s = synth_at(slot);
    const char *name = s && ctl >= 0 && ctl < s->ctls_num ? s->ctls[ctl].ctl_name : nullptr;
    say("Turn a knob on the MIDI controller: it will move %s of synth %02X", name ? name : "a controller", slot);
}

int midi_learn_waiting() { return learn_slot >= 0; }

void midi_learn_cc(int channel, int cc, int value, wmanager *)
{
    if (learn_slot >= 0) {
        const int slot = learn_slot, ctl = learn_ctl;
        learn_slot = learn_ctl = -1;
        if (add(slot, ctl, channel, cc)) {
            const char *name = synth_at(slot)->ctls[ctl].ctl_name;
            say("CC %d on channel %d now moves %s of synth %02X", cc, channel + 1, name ? name : "a controller", slot);
            undo_record("MIDI learn");
        } else {
            say("No room to bind CC %d on channel %d", cc, channel + 1);
        }
        return; // the message that taught the binding does not move the controller
    }
    const uint32_t now = time_ticks();
    for (int i = 0; i < bindings_num; i++) {
        binding &b = bindings[i];
        if (b.channel != channel || b.cc != cc || !still_bound(b))
            continue;
        const modnet_ctl &c = synth_at(b.slot)->ctls[b.ctl];
        const int range = c.ctl_max - c.ctl_min > 0 ? c.ctl_max - c.ctl_min : 0;
        // 0..127 over the bar's positions, 127 reaching the top exactly.
        const int pos = static_cast<int>((int64_t{value} * range + 63) / 127);
        b.value = modnet_ctl_event_value(&c, pos);
        ctrls_send_value(b.slot, b.ctl, b.value);
        b.moving = true;
        b.last_ms = now;
    }
}

int midi_learn_bend_pitch(int note, int wheel)
{
    // The pitch the engine gives a note (see the sequencer), moved as a slide moves it:
    // larger values are lower, 64 units a semitone, the wheel's ends two semitones away.
    const modnet_synth *s = synth_at(current_synth);
    const int finetune = s ? s->finetune.load(std::memory_order_relaxed) : 0;
    const int relative = s ? s->relative_note.load(std::memory_order_relaxed) : 0;
    const int base = 7680 - note * 64 - finetune / 4 - relative * 64;
    const int offset = -(wheel * PITCH_BEND_RANGE) / 8192;
    int pitch = base + offset;
    return pitch < -32768 ? -32768 : (pitch > 7679 ? 7679 : pitch);
}

void midi_learn_idle(wmanager *wm)
{
    const uint32_t now = time_ticks();
    bool ended = false;
    for (int i = 0; i < bindings_num;) {
        binding &b = bindings[i];
        if (!still_bound(b)) {
            if (learn_slot == b.slot)
                learn_slot = learn_ctl = -1;
            remove_at(i);
            continue;
        }
        if (b.moving && now - b.last_ms >= MIDI_GESTURE_PAUSE_MS) {
            b.moving = false;
            ctrls_settle_value(b.slot, b.ctl, b.value);
            ended = true;
        }
        i++;
    }
    if (learn_slot >= 0 && !synth_at(learn_slot))
        learn_slot = learn_ctl = -1;
    if (ended) {
        undo_record("MIDI control");
        if (ctrls_win && ctrls_win->visible) {
            ctrls_rebuild(wm);
            win_redraw(ctrls_win, wm);
        }
    }
}

int midi_learn_pen(win_event *ev, wmanager *wm)
{
    if (ev->type != EV_PEN_DOWN || !(ev->buttons & PEN_RIGHT) || !ctrls_win)
        return 0;
    // Not while a dialog or menu waits for its answer: it has the pen.
    const win_handler modal = wm->focus ? wm->focus->handler : nullptr;
    if (modal == dialog_handler || modal == popup_handler || modal == files_handler)
        return 0;
    const int bar = bar_at(ev->x, ev->y);
    const modnet_synth *s = synth_at(selected_synth);
    if (bar < 0 || !s || bar >= s->ctls_num)
        return 0;
    const int slot = selected_synth;
    // "Learn MIDI control", then one item per binding of this controller.
    char text[64 + MIDI_BINDINGS_MAX * 40];
    int listed[MIDI_BINDINGS_MAX];
    int items = 0;
    int len = std::snprintf(text, sizeof text, "%s",
                            learn_slot == slot && learn_ctl == bar ? "Stop learning" : "Learn MIDI control");
    for (int i = 0; i < bindings_num; i++) {
        const binding &b = bindings[i];
        if (b.slot != slot || b.ctl != bar)
            continue;
        len += std::snprintf(text + len, sizeof text - len, "\nRemove CC %d, channel %d", b.cc, b.channel + 1);
        listed[items++] = i;
    }
    const char *title = s->ctls[bar].ctl_name ? s->ctls[bar].ctl_name : "Controller";
    const int item = wm_popup_menu(title, text, 0, ev->x, ev->y, 0xE73C, wm);
    if (item == 0) {
        if (learn_slot == slot && learn_ctl == bar) {
            learn_slot = learn_ctl = -1;
            midi_in_say("Learning stopped");
        } else {
            midi_learn_start(slot, bar);
        }
    } else if (item >= 1 && item <= items) {
        const binding b = bindings[listed[item - 1]];
        remove_at(listed[item - 1]);
        say("CC %d on channel %d no longer moves controller %d", b.cc, b.channel + 1, b.ctl + 1);
        undo_record("remove MIDI control");
    }
    return 1;
}
