// Helpers for the synth network tests: a network owned by the test, and two probe
// modules (a source and a pass-through effect) whose outputs the test sets exactly.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "modnet/modnet.h"

// A network in a memory block, as the song engine makes it; closed on scope exit.
struct modnet_test_net {
    modnet_net *net;

    explicit modnet_test_net(int flags = 0, int freq = 44100)
    {
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "modnet_test_net"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(flags, freq, net);
    }
    ~modnet_test_net() { modnet_close(net); }
    modnet_test_net(const modnet_test_net &) = delete;
    modnet_test_net &operator=(const modnet_test_net &) = delete;

    modnet_synth &operator[](int slot) { return net->synths[slot]; }

    // One period as the song engine renders it.
    void render(int frames)
    {
        modnet_render_begin(frames, net);
        modnet_render(0, frames, net);
    }
    // Renders `frames` in pieces of at most `piece` frames and returns the output
    // synth's channel `ch` over the whole span.
    std::vector<int> render_collect(int frames, int piece, int ch = 0)
    {
        std::vector<int> out;
        while (frames > 0) {
            int n = frames < piece ? frames : piece;
            render(n);
            for (int i = 0; i < n; i++)
                out.push_back(net->synths[0].channels_in[ch][i]);
            frames -= n;
        }
        return out;
    }
    void set_ctl(int slot, int ctl, int value) { *net->synths[slot].ctls[ctl].ctl_value = value; }
    int ctl(int slot, int ctl) { return *net->synths[slot].ctls[ctl].ctl_value; }
    int note_on(int slot, int note, int velocity = 256, int channel_id = 0)
    {
        net->note = note;
        net->velocity = velocity;
        net->channel_id = channel_id;
        net->pitch = modnet_note_pitch(note, net->synths[slot].finetune, net->synths[slot].relative_note);
        return (int)modnet_send(slot, MODNET_CMD_NOTE_ON, net);
    }
    void note_off(int slot, int voice, int channel_id = 0)
    {
        net->synth_channel = voice;
        net->channel_id = channel_id;
        modnet_send(slot, MODNET_CMD_NOTE_OFF, net);
    }
    // Calls a slot's handler directly for one render of `frames`.
    modnet_result render_handler(int slot, int frames)
    {
        modnet_synth &s = net->synths[slot];
        return s.handler(s.data, slot, s.channels_in, s.channels_out, frames, MODNET_CMD_RENDER, net);
    }
};

// Probe modules. Their data: a constant value per output channel (or a ramp value + i),
// whether the render answers (result 0 = silent), the output count and a call counter.
struct modnet_probe_data {
    int16_t value[MODNET_MAX_CHANNELS];
    int ramp;    // nonzero: out[i] = value + i
    int answer;  // the result of MODNET_CMD_RENDER (0: outputs untouched)
    int outputs; // channels it reports and fills
    int calls;
};

inline modnet_result modnet_probe_common(void *data, int synth_num, int command, modnet_net *net, int flags)
{
    auto *d = static_cast<modnet_probe_data *>(data);
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        return sizeof(modnet_probe_data);
    case MODNET_CMD_GET_NAME:
        return reinterpret_cast<modnet_result>(flags == MODNET_FLAG_EFFECT ? "ProbeFx" : "Probe");
    case MODNET_CMD_GET_FLAGS:
        return flags;
    case MODNET_CMD_INIT:
        d->answer = 1;
        d->outputs = 2;
        return 0;
    case MODNET_CMD_GET_INPUTS_NUM:
        return flags == MODNET_FLAG_EFFECT ? 2 : 0;
    case MODNET_CMD_GET_OUTPUTS_NUM:
        return 2;
    default:
        (void)synth_num;
        (void)net;
        return 0;
    }
}

// A source: writes value[k] (+ i when ramp) into each output channel.
inline modnet_result modnet_probe_source(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                                  int command, modnet_net *net)
{
    (void)in;
    if (command != MODNET_CMD_RENDER)
        return modnet_probe_common(data, synth_num, command, net, MODNET_FLAG_GENERATOR);
    auto *d = static_cast<modnet_probe_data *>(data);
    d->calls++;
    modnet_set_outputs_num(d->outputs, synth_num, net);
    if (!d->answer)
        return 0;
    for (int k = 0; k < d->outputs; k++)
        for (int i = 0; i < frames; i++)
            out[k][i] = (int16_t)(d->value[k] + (d->ramp ? i : 0));
    return 1;
}

// An effect: copies each input channel to its output.
inline modnet_result modnet_probe_effect(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                                  int command, modnet_net *net)
{
    if (command != MODNET_CMD_RENDER)
        return modnet_probe_common(data, synth_num, command, net, MODNET_FLAG_EFFECT);
    auto *d = static_cast<modnet_probe_data *>(data);
    d->calls++;
    if (!d->answer)
        return 0;
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < frames; i++)
            out[k][i] = in[k][i];
    return 1;
}

inline modnet_probe_data &modnet_probe(modnet_test_net &t, int slot) { return *static_cast<modnet_probe_data *>(t[slot].data); }
