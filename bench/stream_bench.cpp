// Audio stream benchmark: the worst time one device buffer takes to fill while the demo
// song (tests/fixtures/songs/demo.kvarel) plays from its first line to its end, as a
// fraction of the buffer's duration. Every buffer goes through the stream's fill and the
// application's sound callback exactly as on the device's thread; above 1.0 the device
// would run dry (a click). The argument is the buffer length in frames (the profile's
// "buffer": 1024 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "song/song.h"

namespace {

std::string demo_song_path()
{
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/bench/"));
    return root + "/tests/fixtures/songs/demo.kvarel";
}

} // namespace

static void BM_StreamWorstBufferDemoSong(benchmark::State &state)
{
    const int frames = static_cast<int>(state.range(0));
    const int freq = ENGINE_DEFAULT_FREQ;
    dprint_set_log_file("/dev/null");
    sound_stream_init(freq, 2);
    sound_stream_play();
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "stream_bench"));
    kvarel_engine_init(0, engine);
    std::string song = demo_song_path();
    if (kvarel_load_song(song.c_str(), engine) != 0) {
        state.SkipWithError(("cannot load " + song).c_str());
        kvarel_engine_close(engine);
        mem_free(engine);
        sound_stream_close();
        return;
    }
    const int song_frames = kvarel_get_song_length(engine);
    const double buffer_seconds = static_cast<double>(frames) / freq;
    std::vector<int16_t> buffer(2 * static_cast<size_t>(frames));
    double worst = 0, total = 0;
    long buffers = 0;
    for (auto _ : state) {
        // From the first line, with the stream paused around the change as the studio does.
        sound_stream_stop();
        kvarel_stop_paused(engine);
        kvarel_set_position(0, engine);
        kvarel_queue_play(engine);
        sound_stream_set_callback(sound_callback);
        sound_stream_set_user_data(engine);
        sound_stream_play();
        for (int done = 0; done < song_frames; done += frames) {
            auto start = std::chrono::steady_clock::now();
            sound_stream_headless_pump(buffer.data(), frames);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, took);
            total += took;
            buffers++;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    sound_stream_stop();
    sound_stream_set_user_data(nullptr);
    kvarel_stop_paused(engine);
    sound_stream_play();
    state.counters["worst_buffer_fraction"] = worst / buffer_seconds;
    state.counters["mean_buffer_fraction"] = buffers ? total / buffers / buffer_seconds : 0;
    state.counters["buffers_per_song"] = static_cast<double>((song_frames + frames - 1) / frames);
    kvarel_engine_close(engine);
    mem_free(engine);
    sound_stream_close();
}
BENCHMARK(BM_StreamWorstBufferDemoSong)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
