// A network holding one Sampler, shared by the fuzz targets of the sample readers:
// made and closed for every input, and played across the keyboard after a load.
#pragma once

#include "engine/engine.h"
#include "modnet/sampler.h"

struct fuzz_net {
    modnet_net *net;
    int slot;
    fuzz_net()
    {
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "fuzz_net"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(0, 8363, net);
        net->tick_size = 37 << 8;
        slot = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, net);
    }
    ~fuzz_net() { modnet_close(net); }
    fuzz_net(const fuzz_net &) = delete;
    fuzz_net &operator=(const fuzz_net &) = delete;

    void send(int command) { modnet_send(slot, command, net); }
    // Notes over the whole keyboard, with and without interpolation, then releases.
    void play()
    {
        modnet_synth &s = net->synths[slot];
        for (int interp = 0; interp < 2; interp++) {
            *s.ctls[SAMPLER_CTL_SAMPLE_INTERP].ctl_value = interp;
            for (int note : {0, 30, 48, 60, 95, 127}) {
                net->note = note;
                net->velocity = 256;
                net->channel_id = note;
                net->pitch = modnet_note_pitch(note, 0, 0);
                send(MODNET_CMD_NOTE_ON);
            }
            for (int i = 0; i < 3; i++)
                s.handler(s.data, slot, s.channels_in, s.channels_out, 300, MODNET_CMD_RENDER, net);
            send(MODNET_CMD_ALL_NOTES_OFF);
            s.handler(s.data, slot, s.channels_in, s.channels_out, 500, MODNET_CMD_RENDER, net);
            send(MODNET_CMD_CLEAN);
        }
    }
};
