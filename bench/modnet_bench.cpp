// Synth network benchmark: how many times faster than real time the default patch
// (Generator -> Echo -> OUT) renders with eight sounding Generator voices, and the cost
// per voice and frame. The network is rendered in pieces of 882 frames, one sequencer
// tick at 44100 Hz and the default tempo, as the song engine cuts its periods.
#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "modnet/modnet.h"

static void BM_DefaultPatchEightVoices(benchmark::State &state)
{
    constexpr int freq = 44100;
    constexpr int seconds = 60;
    constexpr int frames = freq * seconds;
    constexpr int piece = 882;
    constexpr int voices = 8;

    auto *net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "modnet_bench"));
    mem_set(net, sizeof(modnet_net), 0);
    modnet_init(1, freq, net);
    const int gen = modnet_find_synth("Generator", net);
    // The default patch releases at once (Sustain off); hold the notes so that all
    // eight voices sound for the whole minute (the envelope still runs: Release 512).
    *net->synths[gen].ctls[GENERATOR_CTL_SUSTAIN].ctl_value = 1;
    for (int v = 0; v < voices; v++) {
        net->note = 36 + 5 * v;
        net->velocity = 256;
        net->channel_id = v;
        net->pitch = modnet_note_pitch(net->note, 0, 0);
        modnet_send(gen, MODNET_CMD_NOTE_ON, net);
    }

    for (auto _ : state) {
        for (int done = 0; done < frames; done += piece) {
            int n = frames - done < piece ? frames - done : piece;
            modnet_render_begin(n, net);
            modnet_render(0, n, net);
            benchmark::DoNotOptimize(net->synths[0].channels_in[0][n - 1]);
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_voice_frame"] = benchmark::Counter(
        1e-9 * voices * frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    modnet_close(net);
}
BENCHMARK(BM_DefaultPatchEightVoices)->Unit(benchmark::kMillisecond)->UseRealTime();
