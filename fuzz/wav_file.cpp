// Fuzz target: the WAV reader over arbitrary bytes, as a new instrument and into a
// sample slot, then the Sampler playing what was loaded and the writer saving it.
#include <vector>

#include "engine/engine.h"
#include "modnet/sampler.h"

namespace {

// A network with one Sampler, made and closed for every input.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_net fuzz;
    std::vector<uint8_t> bytes(data, data + size);
    for (int slot : {-1, 3}) {
        int file = v3_open_in_memory(bytes.data(), static_cast<int>(size));
        if (!file)
            return 0;
        sampler_load_wav(file, "fuzz.wav", fuzz.slot, fuzz.net, slot);
        v3_close(file);
    }
    fuzz.play();
    sampler_save_wav("/dev/null", fuzz.slot, fuzz.net, 0);
    return 0;
}
