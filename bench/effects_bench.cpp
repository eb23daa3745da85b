// Cost of each effect module's render: nanoseconds per stereo frame over a full
// 4096-frame buffer of noise, default controllers (the Filter also in its LQ mode and
// the Reverb also in LQ, the cheaper modes a slow device would pick).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/engine.h"
#include "modnet/modnet.h"

namespace {

// Each render covers one full module buffer, and the per-frame counter divides by this same count.
constexpr int FRAMES = MODNET_BUFFER_FRAMES;

// Holds a zeroed network with one effect synth whose input channels are filled once with noise;
// every render then works on that same input.
struct bench_effect {
    modnet_net *net;
    int slot;

    explicit bench_effect(modnet_handler h)
    {
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "effects_bench"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(0, 44100, net);
        // The timing values are set by hand after modnet_init: 44100 * 15360 = 677376000, / 125 =
        // 5419008, / 24 = 225792.
        net->tick_size = ((44100 * 15360) / 125) / 24; // 125 BPM, speed 6
        net->ticks_per_line = 6;
        slot = modnet_add_synth(h, nullptr, 0, 0, 0, net);
        modnet_synth &s = net->synths[slot];
        // A fixed seed gives every run and every effect the same noise, so results can be
        // compared.
        uint32_t seed = 12345;
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < FRAMES; i++) {
                seed = seed * 1664525u + 1013904223u;
                s.channels_in[c][i] = (int16_t)((int32_t)(seed >> 16) - 32768) / 8; // about +-4 (1.0 = 1024)
            }
    }
    ~bench_effect() { modnet_close(net); }
    bench_effect(const bench_effect &) = delete;
    bench_effect &operator=(const bench_effect &) = delete;

    // Writes through the controller's value pointer, straight into the module's own controller
    // storage, so it takes effect on the next render.
    void set_ctl(int n, int value) { *net->synths[slot].ctls[n].ctl_value = value; }
    modnet_result render()
    {
        modnet_synth &s = net->synths[slot];
        // The handler is called directly with the render command, the way the engine would call
        // it, with no mixing or routing around it.
        return s.handler(s.data, slot, s.channels_in, s.channels_out, FRAMES, MODNET_CMD_RENDER, net);
    }
};

// A negative ctl keeps every controller at its default; otherwise one controller is set once
// before timing starts.
void run(benchmark::State &state, modnet_handler h, int ctl = -1, int value = 0)
{
    bench_effect e(h);
    if (ctl >= 0)
        e.set_ctl(ctl, value);
    for (auto _ : state) {
        // The result is kept live and memory is clobbered so the render is not optimised away
        // between iterations.
        benchmark::DoNotOptimize(e.render());
        benchmark::ClobberMemory();
    }
    // Elapsed time / (iterations * FRAMES / 1e9) = nanoseconds per stereo frame.
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * FRAMES / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_filter_hq(benchmark::State &s) { run(s, modnet_filter_handler); }
// The LQ variants differ from their HQ runs only in this one controller set to 2.
void BM_filter_lq(benchmark::State &s) { run(s, modnet_filter_handler, 5, 2); }
void BM_delay(benchmark::State &s) { run(s, modnet_delay_handler); }
void BM_loop(benchmark::State &s) { run(s, modnet_loop_handler, 3, 2); }
void BM_distortion(benchmark::State &s) { run(s, modnet_distortion_handler, 2, 128); }
void BM_flanger(benchmark::State &s) { run(s, modnet_flanger_handler); }
void BM_lfo(benchmark::State &s) { run(s, modnet_lfo_handler); }
void BM_reverb_hq(benchmark::State &s) { run(s, modnet_reverb_handler); }
void BM_reverb_lq(benchmark::State &s) { run(s, modnet_reverb_handler, 6, 2); }
void BM_vocal_filter(benchmark::State &s) { run(s, modnet_vocal_filter_handler); }

} // namespace

BENCHMARK(BM_filter_hq);
BENCHMARK(BM_filter_lq);
BENCHMARK(BM_delay);
BENCHMARK(BM_loop);
BENCHMARK(BM_distortion);
BENCHMARK(BM_flanger);
BENCHMARK(BM_lfo);
BENCHMARK(BM_reverb_hq);
BENCHMARK(BM_reverb_lq);
BENCHMARK(BM_vocal_filter);
