// Sound source benchmark: what one more sounding voice costs, per voice-frame, for every
// sound source (Generator, FM, Kicker, SpectraVoice, and the Sampler with and without
// interpolation, mono and stereo, 8- and 16-bit, forward and ping-pong loops). FM is
// measured twice: "fm" through the attack and decay of its default envelopes (both
// levels move on every frame), "fm_held_at_sustain" with both levels steady. The
// Kicker twice: "kicker" at its slowest decay, "kicker_default_decay" with its default
// envelope, where the level changes every 5 frames and a kick lasts about 4800 frames:
// its notes are struck again (outside the measurement) after every 3 buffers, so that
// every measured frame sounds.
//
// Each case builds two identical synths that differ only in the number of sounding
// voices (lo and hi) and renders 1024-frame buffers through the module's handler; the
// difference of the two costs divided by (hi - lo) x frames is the marginal cost of a
// voice, free of the per-buffer work every render does whatever it plays.
//
//  BM_SourceVoiceFrame/<case>: counter "ns_per_voice_frame" (thread CPU time).
//  BM_SourcesCallgrind: run under callgrind (bench/run_sources.sh), renders every case
//    with lo and hi voices and dumps the instruction count of each run with a label
//    "<case> voices=<n> frames=<f>", from which the script computes instructions per
//    voice-frame. It also dumps the fixed per-frame cost of the 16-bit WAV export path
//    (render of a silent song, conversion, byte order, file writing) at two lengths.
//    Outside valgrind it does nothing.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/engine.h"
#include "modnet/sampler.h"
#include "song/song.h"

namespace {

constexpr int FRAMES = 1024;
constexpr int SAMPLE_FRAMES = 2000; // short, so that every voice crosses its loop many times

enum source_kind { SRC_GENERATOR, SRC_FM, SRC_KICKER, SRC_SPECTRAVOICE, SRC_SAMPLER, SRC_FM_HELD, SRC_KICKER_DEFAULT };

// Buffers a default kick sounds through after the render that starts it.
constexpr int KICK_DEFAULT_RENDERS = 3;

struct source_case {
    const char *name;
    source_kind kind;
    int lo, hi;          // voices of the two rigs
    uint8_t sample_type; // Sampler: header type (loop | 16-bit | stereo)
    int interp;          // Sampler: "Sample interpolation"
};

const source_case CASES[] = {
    {"generator", SRC_GENERATOR, 4, 12, 0, 0},
    {"fm", SRC_FM, 4, 12, 0, 0},
    {"fm_held_at_sustain", SRC_FM_HELD, 4, 12, 0, 0},
    {"kicker", SRC_KICKER, 1, 4, 0, 0},
    {"kicker_default_decay", SRC_KICKER_DEFAULT, 1, 4, 0, 0},
    {"spectravoice", SRC_SPECTRAVOICE, 4, 12, 0, 0},
    {"sampler_mono16_fwd_interp", SRC_SAMPLER, 4, 12, SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT, 1},
    {"sampler_mono16_fwd_nointerp", SRC_SAMPLER, 4, 12, SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT, 0},
    {"sampler_mono16_pingpong_interp", SRC_SAMPLER, 4, 12, SAMPLER_LOOP_PINGPONG | SAMPLER_TYPE_16BIT, 1},
    {"sampler_stereo16_fwd_interp", SRC_SAMPLER, 4, 12,
     SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO, 1},
    {"sampler_stereo16_fwd_nointerp", SRC_SAMPLER, 4, 12,
     SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO, 0},
    {"sampler_mono8_fwd_interp", SRC_SAMPLER, 4, 12, SAMPLER_LOOP_FORWARD, 1},
};
constexpr int CASES_NUM = sizeof(CASES) / sizeof(CASES[0]);

void set_ctl(modnet_net *net, int slot, const char *name, int value)
{
    modnet_synth &s = net->synths[slot];
    for (int i = 0; i < s.ctls_num; i++)
        if (std::string(s.ctls[i].ctl_name) == name)
            *s.ctls[i].ctl_value = value;
}

// A sine of 2000 frames looped over its second half, in the case's format.
void make_sample(modnet_net *net, int slot, const source_case &c)
{
    auto *hdr = static_cast<sampler_sample *>(
        modnet_new_chunk(slot, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
    hdr->length = SAMPLE_FRAMES;
    hdr->loop_start = SAMPLE_FRAMES / 2;
    hdr->loop_length = SAMPLE_FRAMES / 2;
    hdr->volume = 64;
    hdr->panning = 128;
    hdr->type = c.sample_type;
    const bool wide = c.sample_type & SAMPLER_TYPE_16BIT;
    const int ch = (c.sample_type & SAMPLER_TYPE_STEREO) ? 2 : 1;
    const int flags = (wide ? SAMPLER_DATA_16BIT : SAMPLER_DATA_8BIT) | (ch == 2 ? SAMPLER_DATA_STEREO : 0);
    void *data = modnet_new_chunk(slot, sampler_data_chunk(0), SAMPLE_FRAMES * ch * (wide ? 2 : 1), flags, net);
    for (int i = 0; i < SAMPLE_FRAMES * ch; i++) {
        double x = std::sin((i / ch) * 0.05 + (i % ch));
        if (wide)
            static_cast<int16_t *>(data)[i] = static_cast<int16_t>(20000 * x);
        else
            static_cast<int8_t *>(data)[i] = static_cast<int8_t>(100 * x);
    }
    static_cast<sampler_instrument *>(modnet_get_chunk(slot, 0, net))->samples_num = 1;
}

// One network with one source synth playing `voices` held notes.
struct source_rig {
    modnet_net *net = nullptr;
    int slot = -1;
    int voices_num = 0;

    source_rig(const source_case &c, int voices)
    {
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "sources_bench"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(0, 44100, net);
        net->tick_size = ((44100 * 15360) / 125) / 24; // 125 bpm
        static const modnet_handler handlers[] = {modnet_generator_handler, modnet_fm_handler,
                                                  modnet_kicker_handler, modnet_spectravoice_handler,
                                                  modnet_sampler_handler, modnet_fm_handler,
                                                  modnet_kicker_handler};
        slot = modnet_add_synth(handlers[c.kind], "S", 0, 0, 0, net);
        set_ctl(net, slot, "Polyphony", voices);
        switch (c.kind) {
        case SRC_KICKER:
            // The slowest decay, never sped up: a kick lasts about 2 s.
            set_ctl(net, slot, "Release", 512);
            set_ctl(net, slot, "Env. Accel.", 0);
            break;
        case SRC_FM_HELD:
            // Both operators at their sustain levels after 256 frames, before the
            // measurement starts: the steady part of a held note.
            for (const char *ctl : {"C.Attack", "M.Attack"})
                set_ctl(net, slot, ctl, 0);
            for (const char *ctl : {"C.Decay", "M.Decay"})
                set_ctl(net, slot, ctl, 1);
            break;
        case SRC_SPECTRAVOICE:
            spectravoice_recalc_samples(net->synths[slot].data, slot, net);
            break;
        case SRC_SAMPLER:
            set_ctl(net, slot, "Sample interpolation", c.interp);
            make_sample(net, slot, c);
            break;
        default:
            break;
        }
        voices_num = voices;
        start_notes();
    }
    // Notes a fifth apart and a little detuned, so every voice steps with a fraction.
    void start_notes()
    {
        for (int v = 0; v < voices_num; v++) {
            net->note = 30 + 3 * v;
            net->velocity = 200;
            net->channel_id = v;
            net->pitch = modnet_note_pitch(net->note, 17, 0);
            modnet_send(slot, MODNET_CMD_NOTE_ON, net);
        }
        render(); // first tick and envelope start outside the measurement
    }
    ~source_rig() { modnet_close(net); }
    source_rig(const source_rig &) = delete;
    source_rig &operator=(const source_rig &) = delete;

    void render()
    {
        modnet_synth &s = net->synths[slot];
        modnet_result r = s.handler(s.data, slot, s.channels_in, s.channels_out, FRAMES, MODNET_CMD_RENDER, net);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(s.channels_out[0][FRAMES - 1]);
    }
};

double thread_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

void BM_SourceVoiceFrame(benchmark::State &state)
{
    dprint_set_log_file("/dev/null");
    const source_case &c = CASES[state.range(0)];
    source_rig lo(c, c.lo), hi(c, c.hi);
    double t_lo = 0, t_hi = 0;
    int renders = 0;
    for (auto _ : state) {
        const int restrike = c.kind == SRC_KICKER_DEFAULT ? KICK_DEFAULT_RENDERS : 64;
        if (++renders % restrike == 0) { // every note sounds throughout (a slow kick decays in 2 s)
            lo.start_notes();
            hi.start_notes();
        }
        double t0 = thread_ns();
        lo.render();
        double t1 = thread_ns();
        hi.render();
        t_hi += thread_ns() - t1;
        t_lo += t1 - t0;
    }
    state.counters["ns_per_voice_frame"] =
        (t_hi - t_lo) / (static_cast<double>(state.iterations()) * FRAMES * (c.hi - c.lo));
    state.SetLabel(c.name);
}
BENCHMARK(BM_SourceVoiceFrame)->DenseRange(0, CASES_NUM - 1);

// The 16-bit WAV export of a song with nothing in it: the sequencer, the empty network,
// the conversion to 16-bit, byte order and file writing, per output frame.
void export_silence(int frames)
{
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "sources_bench"));
    kvarel_engine_init(0, engine);
    // One empty pattern at the start whose lines last about `frames` frames (at the
    // default tempo a line is 6 ticks of 882 frames).
    kvarel_new_pattern(frames / 5292 + 1, 1, 0, 0, engine);
    CALLGRIND_ZERO_STATS;
    kvarel_export_to_wav("sources_bench.wav", 0, nullptr, nullptr, engine);
    std::string label = "export16 frames=" + std::to_string(kvarel_get_song_length(engine));
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    std::remove("sources_bench.wav");
    kvarel_engine_close(engine);
    mem_free(engine);
}

void BM_SourcesCallgrind(benchmark::State &state)
{
    dprint_set_log_file("/dev/null");
    const bool measure = RUNNING_ON_VALGRIND;
    for (auto _ : state) {
        if (!measure)
            continue;
        constexpr int RENDERS = 16;
        for (const source_case &c : CASES) {
            for (int voices : {c.lo, c.hi}) {
                source_rig rig(c, voices);
                CALLGRIND_ZERO_STATS;
                for (int i = 0; i < RENDERS; i++) {
                    if (c.kind == SRC_KICKER_DEFAULT && i > 0 && i % KICK_DEFAULT_RENDERS == 0) {
                        CALLGRIND_TOGGLE_COLLECT;
                        rig.start_notes();
                        CALLGRIND_TOGGLE_COLLECT;
                    }
                    rig.render();
                }
                std::string label = std::string(c.name) + " voices=" + std::to_string(voices) +
                                    " frames=" + std::to_string(RENDERS * FRAMES);
                CALLGRIND_DUMP_STATS_AT(label.c_str());
            }
        }
        export_silence(44100);
        export_silence(4 * 44100);
    }
    if (!measure)
        state.SkipWithError("measures only under callgrind: run bench/run_sources.sh");
}
BENCHMARK(BM_SourcesCallgrind)->Iterations(1);

} // namespace
