// Helpers for the effect module tests: a network holding one effect whose input
// buffers the test fills before calling the handler, a source module that plays
// samples the test prepared (for tests through the whole network), and a table of
// controller descriptors to compare with what a module registers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "modnet/modnet.h"

typedef std::vector<int16_t> samples;

// A source that plays two prepared sample arrays (silence past their end), 2 outputs.
struct feed_data {
    const int16_t *src[2];
    int length;
    int pos;
};

inline modnet_result feed_handler(void *data, int synth_num, int16_t **, int16_t **out, int frames,
                                  int command, modnet_net *net)
{
    auto *d = static_cast<feed_data *>(data);
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        return sizeof(feed_data);
    case MODNET_CMD_GET_NAME:
        return reinterpret_cast<modnet_result>("Feed");
    case MODNET_CMD_GET_FLAGS:
        return MODNET_FLAG_GENERATOR;
    case MODNET_CMD_GET_OUTPUTS_NUM:
        return 2;
    case MODNET_CMD_RENDER:
        modnet_set_outputs_num(2, synth_num, net);
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < frames; i++) {
                int p = d->pos + i;
                out[c][i] = (d->src[c] && p < d->length) ? d->src[c][p] : 0;
            }
        d->pos += frames;
        return 1;
    default:
        return 0;
    }
}

// Expected controller descriptor.
struct ctl_spec {
    const char *name;
    const char *label;
    int min, max, def, type;
};

// One effect in a network of its own (44100 frames per second unless given).
struct effect_rig {
    modnet_net *net;
    int slot;

    explicit effect_rig(modnet_handler h, int freq = 44100)
    {
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "effect_rig"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(0, freq, net);
        net->global_volume = 256;
        // The song engine's tempo at 125 BPM, speed 6 (882 frames per tick at 44100).
        net->tick_size = ((freq * 15360) / 125) / 24;
        net->ticks_per_line = 6;
        slot = modnet_add_synth(h, nullptr, 0, 512, 512, net);
    }
    ~effect_rig() { modnet_close(net); }
    effect_rig(const effect_rig &) = delete;
    effect_rig &operator=(const effect_rig &) = delete;

    modnet_synth &synth() { return net->synths[slot]; }
    template <class T> T &data() { return *static_cast<T *>(synth().data); }

    int ctl(int n) { return *synth().ctls[n].ctl_value; }
    // Writes a controller's value word directly, as a loader restores a saved value.
    void set_ctl(int n, int value) { *synth().ctls[n].ctl_value = value; }
    // A global controller event (pattern or controllers panel); returns the handler's
    // answer (0 = the network stored the mapped value).
    modnet_result event(int n, int event_value)
    {
        net->ctl_num = n;
        net->ctl_val = event_value;
        return modnet_send_ctl(slot, MODNET_CMD_SET_GLOBAL_CTL, net);
    }
    modnet_result send(int command) { return modnet_send(slot, command, net); }

    // Fills the input buffers (right = left when r is empty) and calls the handler to
    // render l.size() frames (at most 4096).
    modnet_result run(const samples &l, const samples &r = {})
    {
        modnet_synth &s = synth();
        const int frames = (int)l.size();
        for (int i = 0; i < frames; i++) {
            s.channels_in[0][i] = l[i];
            s.channels_in[1][i] = r.empty() ? l[i] : r[i];
        }
        return s.handler(s.data, slot, s.channels_in, s.channels_out, frames, MODNET_CMD_RENDER, net);
    }
    samples out(int ch, int frames) { return samples(synth().channels_out[ch], synth().channels_out[ch] + frames); }
    // Renders any number of frames in pieces of at most `piece`; returns channel ch's
    // output (the other channel's input copies l).
    samples run_long(const samples &l, int piece, int ch = 0)
    {
        samples result;
        for (size_t at = 0; at < l.size(); at += piece) {
            size_t n = l.size() - at < (size_t)piece ? l.size() - at : (size_t)piece;
            samples part(l.begin() + at, l.begin() + at + n);
            run(part);
            samples o = out(ch, (int)n);
            result.insert(result.end(), o.begin(), o.end());
        }
        return result;
    }

    void expect_ctls(const std::vector<ctl_spec> &want)
    {
        modnet_synth &s = synth();
        ASSERT_EQ(s.ctls_num, (int)want.size());
        for (int n = 0; n < s.ctls_num; n++) {
            SCOPED_TRACE(want[n].name);
            const modnet_ctl &c = s.ctls[n];
            EXPECT_STREQ(c.ctl_name, want[n].name);
            EXPECT_STREQ(c.ctl_label, want[n].label);
            EXPECT_EQ(c.ctl_min, want[n].min);
            EXPECT_EQ(c.ctl_max, want[n].max);
            EXPECT_EQ(c.ctl_def, want[n].def);
            EXPECT_EQ(c.ctl_type, want[n].type);
            EXPECT_EQ(*c.ctl_value, want[n].def);
        }
    }
};

inline samples impulse(int frames, int16_t value = 1024, int at = 0)
{
    samples s(frames, 0);
    s[at] = value;
    return s;
}

inline samples constant(int frames, int16_t value)
{
    return samples(frames, value);
}

// Deterministic full-range noise (a 32-bit LCG), scaled by `amplitude` / 32768.
inline samples noise(int frames, uint32_t seed, int amplitude = 32768)
{
    samples s(frames);
    for (int i = 0; i < frames; i++) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = (int16_t)(((int32_t)(seed >> 16) - 32768) * amplitude / 32768);
    }
    return s;
}

// The Dry/Wet/... "scaled" event value that maps exactly onto `value` of a 0..max
// controller: the smallest event value v with (v * max) >> 15 == value.
inline int scaled_event(int value, int max)
{
    return (int)(((int64_t)value * 32768 + max - 1) / max);
}
