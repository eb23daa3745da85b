// Helpers for the song engine tests: an engine in a memory block (as the application
// makes it), and a recording module, the "song probe", that logs every command the
// sequencer sends with the frame at which it arrived and outputs constant samples the
// test chooses, so that timing and conversions can be checked exactly.
//
// The probe never allocates, so it may run inside the allocation-free render test.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "song/song.h"

namespace song_test {

struct probe_event {
    int synth;
    int command;
    int note, velocity, channel_id, synth_channel, pitch, ctl_num, ctl_val;
    long long frame; // frames this probe had rendered when the command came
};

constexpr int PROBE_LOG_SIZE = 1 << 16;
constexpr int PROBE_SYNTH = 2; // cell synth byte of the first probe (slot 1)
constexpr int PROBE_PIECES = 4096;

// Shared by every probe synth; a test resets it before use.
struct probe_state {
    probe_event log[PROBE_LOG_SIZE];
    std::atomic<int> count{0};
    int16_t out[2] = {0, 0};   // sample written to output channels 0 and 1
    int pieces[PROBE_PIECES];  // frame counts of the render calls of the first probe
    int piece_count = 0;
    int note_ons = 0;          // NOTE_ON results are 1, 2, 3, ... (mod 100)
    int ctl_result = 0;        // result of controller commands (0 = let the network set it)
};
inline probe_state probe;

inline void probe_reset()
{
    probe.count = 0;
    probe.out[0] = probe.out[1] = 0;
    probe.piece_count = 0;
    probe.note_ons = 0;
    probe.ctl_result = 0;
}

// Private data of one probe synth: its controllers and its own frame count.
struct probe_synth {
    int32_t scaled; // controller 0: scaled, 0..256
    int32_t direct; // controller 1: direct, 1..16
    long long frames;
    int first; // 1 for the probe whose render calls are recorded
};

inline modnet_result probe_handler(void *data, int synth_num, int16_t **, int16_t **out, int frames, int command,
                                   modnet_net *net)
{
    auto *d = static_cast<probe_synth *>(data);
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        return sizeof(probe_synth);
    case MODNET_CMD_GET_NAME:
        return reinterpret_cast<modnet_result>("Probe");
    case MODNET_CMD_GET_OUTPUTS_NUM:
        return 2;
    case MODNET_CMD_GET_FLAGS:
        return MODNET_FLAG_GENERATOR;
    case MODNET_CMD_INIT:
        d->frames = 0;
        d->first = 1;
        for (int i = 0; i < net->synths_num; i++)
            if (i != synth_num && net->synths[i].handler == probe_handler)
                d->first = 0;
        modnet_register_ctl(synth_num, "Scaled", "", 0, 256, 10, MODNET_CTL_SCALED, &d->scaled, net);
        modnet_register_ctl(synth_num, "Direct", "", 1, 16, 3, MODNET_CTL_DIRECT, &d->direct, net);
        return 0;
    case MODNET_CMD_RENDER:
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < frames; i++)
                out[k][i] = probe.out[k];
        if (d->first && probe.piece_count < PROBE_PIECES)
            probe.pieces[probe.piece_count++] = frames;
        d->frames += frames;
        return 1;
    case MODNET_CMD_NOTE_ON:
    case MODNET_CMD_SET_PITCH:
    case MODNET_CMD_SET_VELOCITY:
    case MODNET_CMD_NOTE_OFF:
    case MODNET_CMD_ALL_NOTES_OFF:
    case MODNET_CMD_CLEAN:
    case MODNET_CMD_SET_LOCAL_CTL:
    case MODNET_CMD_SET_GLOBAL_CTL:
        break;
    default:
        return 0; // not implemented, like any module
    }
    int i = probe.count.load(std::memory_order_relaxed);
    if (d && i < PROBE_LOG_SIZE) {
        probe.log[i] = {synth_num,         command,    net->note,    net->velocity, net->channel_id,
                        net->synth_channel, net->pitch, net->ctl_num, net->ctl_val,  d->frames};
        probe.count.store(i + 1, std::memory_order_relaxed);
    }
    switch (command) {
    case MODNET_CMD_NOTE_ON:
        return probe.note_ons++ % 100 + 1;
    case MODNET_CMD_SET_LOCAL_CTL:
    case MODNET_CMD_SET_GLOBAL_CTL:
        return probe.ctl_result;
    default:
        return 1;
    }
}

// The events of one command, in order (all when command is 0).
inline std::vector<probe_event> probe_events(int command = 0)
{
    std::vector<probe_event> out;
    for (int i = 0; i < probe.count.load(); i++)
        if (command == 0 || probe.log[i].command == command)
            out.push_back(probe.log[i]);
    return out;
}

inline int live_id(int ch) { return static_cast<int>(0xFFFF0000u | static_cast<unsigned>(ch)); }

// An engine in a memory block, closed and freed on scope exit. With `probes` > 0 the
// network gets that many probe synths (slots 1, 2, ...) linked into the output, and
// global volume 256 so that the output is exactly what the probes write.
struct test_engine {
    kvarel_engine *e;

    explicit test_engine(int flags = 0, int probes = 1)
    {
        probe_reset();
        e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "test_engine"));
        kvarel_engine_init(flags, e);
        for (int i = 0; i < probes; i++) {
            int slot = modnet_add_synth(probe_handler, nullptr, 0, 100 * i, 0, e->net);
            modnet_make_link(0, slot, e->net);
        }
        if (probes > 0)
            e->net->global_volume = 256;
    }
    ~test_engine()
    {
        kvarel_engine_close(e);
        mem_free(e);
    }
    test_engine(const test_engine &) = delete;
    test_engine &operator=(const test_engine &) = delete;

    kvarel_engine *operator->() { return e; }

    kvarel_note &cell(int slot, int line, int ch)
    {
        kvarel_pattern *p = e->patterns[slot];
        return p->data[line * p->data_xsize + ch];
    }
    // Renders `frames` frames of 16-bit stereo in calls of at most `chunk` frames.
    std::vector<int16_t> render(int frames, int chunk = 4096)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        for (int done = 0; done < frames;) {
            int n = frames - done < chunk ? frames - done : chunk;
            kvarel_render(out.data() + done * 2, KVAREL_FORMAT_INT16, 2, 44100, n, e);
            done += n;
        }
        return out;
    }
    void send(int note, int synth, int vel = 0, int ctl = 0, int ctl_val = 0, int channel = 0)
    {
        kvarel_note c{};
        c.note = static_cast<uint8_t>(note);
        c.synth = static_cast<uint8_t>(synth);
        c.vel = static_cast<uint8_t>(vel);
        c.ctl = static_cast<uint16_t>(ctl);
        c.ctl_val = static_cast<uint16_t>(ctl_val);
        kvarel_send_event(&c, channel, e);
    }
};

inline kvarel_note note_cell(int note, int synth, int vel = 0, int ctl = 0, int ctl_val = 0)
{
    kvarel_note c{};
    c.note = static_cast<uint8_t>(note);
    c.synth = static_cast<uint8_t>(synth);
    c.vel = static_cast<uint8_t>(vel);
    c.ctl = static_cast<uint16_t>(ctl);
    c.ctl_val = static_cast<uint16_t>(ctl_val);
    return c;
}

} // namespace song_test
