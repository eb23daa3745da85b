// Song render benchmark: how many times faster than real time the committed demo song
// (tests/fixtures/songs/demo.kvarel: 8 channels, three patterns and their clones, two
// Generators and an Echo) is exported to a 16-bit WAV file, the whole path that the
// studio's "Export to WAV" and kvarel-render take: sequencer, network, conversion, file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "song/song.h"

namespace {

// The fixture lives in the source tree, found from this file's own path.
std::string demo_song_path()
{
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/bench/"));
    return root + "/tests/fixtures/songs/demo.kvarel";
}

} // namespace

static void BM_ExportDemoSong(benchmark::State &state)
{
    dprint_set_log_file("/dev/null");
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "render_bench"));
    kvarel_engine_init(0, engine);
    std::string song = demo_song_path();
    if (kvarel_load_song(song.c_str(), engine) != 0) {
        state.SkipWithError(("cannot load " + song).c_str());
        kvarel_engine_close(engine);
        mem_free(engine);
        return;
    }
    const int frames = kvarel_get_song_length(engine);
    const double seconds = static_cast<double>(frames) / engine->net->sampling_freq;
    const std::string out = "render_bench_demo.wav";
    for (auto _ : state) {
        if (kvarel_export_to_wav(out.c_str(), 0, nullptr, nullptr, engine) != 0) {
            state.SkipWithError("export failed");
            break;
        }
    }
    std::remove(out.c_str());
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["song_seconds"] = seconds;
    kvarel_engine_close(engine);
    mem_free(engine);
}
BENCHMARK(BM_ExportDemoSong)->Unit(benchmark::kMillisecond)->UseRealTime();
