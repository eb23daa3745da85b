// Song engine benchmark: how many times faster than real time a playing song renders
// through the default patch (Generator -> Echo -> OUT), and the cost of one voice for
// one frame. The song has 4 patterns of 32 lines x 8 channels placed one after the
// other; each of the 8 channels starts a note every second line, so 8 voices play
// throughout (a voice-frame is one of them for one frame). Each iteration renders 60
// seconds in 4096-frame pieces, as the audio stream asks for them. Both figures use the
// rendering thread's CPU time.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "song/song.h"

namespace {

constexpr int FREQ = 44100;
constexpr int SECONDS = 60;
constexpr int VOICES = 8;
constexpr int PIECE = 4096;

void fill_song(kvarel_engine *e)
{
    const int generator = 2; // synth byte: slot 1 of the default patch
    for (int p = 0; p < 4; p++) {
        int slot = kvarel_new_pattern(32, 8, p * 32, 0, e);
        kvarel_pattern *pat = e->patterns[slot];
        for (int line = 0; line < 32; line += 2)
            for (int ch = 0; ch < 8; ch++) {
                kvarel_note &c = pat->data[line * pat->data_xsize + ch];
                c.note = static_cast<uint8_t>(37 + (line * 3 + ch * 5 + p * 7) % 36);
                c.synth = generator;
                c.vel = static_cast<uint8_t>(60 + (line + ch) % 60);
            }
        // A few effects, so that the per-tick work is part of the figure.
        pat->data[4 * 8 + 1].ctl = KVAREL_FX_VOLUME_SLIDE;
        pat->data[4 * 8 + 1].ctl_val = 0x0002;
        pat->data[9 * 8 + 3].ctl = KVAREL_FX_SLIDE_UP;
        pat->data[9 * 8 + 3].ctl_val = 4;
    }
}

// CPU time of the calling thread in nanoseconds: the figures stay meaningful on a
// machine that other work keeps busy.
double thread_cpu_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_SongRender60s(benchmark::State &state)
{
    auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "song_bench"));
    kvarel_engine_init(3, e); // default patch; the 4-channel default pattern is replaced
    kvarel_remove_pattern(0, e);
    kvarel_compact_slots(e);
    fill_song(e);
    kvarel_queue_play(e);
    std::vector<int16_t> buffer(PIECE * 2);

    const long long frames = static_cast<long long>(FREQ) * SECONDS;
    double cpu_ns = 0;
    long long rendered = 0;
    for (auto _ : state) {
        double start = thread_cpu_ns();
        for (long long done = 0; done < frames; done += PIECE) {
            int n = frames - done < PIECE ? static_cast<int>(frames - done) : PIECE;
            kvarel_render(buffer.data(), KVAREL_FORMAT_INT16, 2, FREQ, n, e);
            benchmark::DoNotOptimize(buffer.data());
        }
        cpu_ns += thread_cpu_ns() - start;
        rendered += frames;
    }
    double audio_ns = static_cast<double>(rendered) * 1e9 / FREQ;
    state.counters["x_realtime"] = audio_ns / cpu_ns;
    state.counters["ns_per_voice_frame"] = cpu_ns / (static_cast<double>(rendered) * VOICES);

    kvarel_engine_close(e);
    mem_free(e);
}
BENCHMARK(BM_SongRender60s)->Unit(benchmark::kMillisecond);

} // namespace
