// Pattern editor benchmarks: the grid is redrawn on every edit and every time the played
// line moves (about eight times a second at 125 bpm, speed 6), so its cost decides how
// much of the GUI thread playback takes. Measured on the studio's 640 x 480 screen with
// a 64-line, 16-channel pattern whose every cell is filled, at both text sizes.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "bench/bench_studio.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

struct studio {
    bench_studio base;
    wmanager *wm = base.wm.get();
    bool ok = false;

    studio()
    {
        if (!base.started)
            return;
        ok = app && pattern_grid_win;
        if (!ok)
            return;
        kvarel_engine *e = app->engine;
        kvarel_pattern_set_number_of_lines(0, 64, e);
        kvarel_pattern_set_number_of_channels(0, 16, e);
        kvarel_pattern *p = e->patterns[0];
        for (int l = 0; l < p->lines; l++)
            for (int k = 0; k < p->channels; k++)
                p->data[l * p->data_xsize + k] =
                    kvarel_note{static_cast<uint8_t>(1 + (l + k) % 96), 0x41, 2, 0, 0x0103, static_cast<uint16_t>(l * 64)};
        app->record_mode = 1;
    }
};

} // namespace

// One redraw of the grid as the idle hook does it when the played line moves.
static void BM_PatternGridRedraw(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("no studio");
        return;
    }
    static_cast<grid_data *>(pattern_grid_win->data)->text_scale = static_cast<int>(state.range(0));
    kvarel_engine *e = app->engine;
    int line = 0;
    for (auto _ : state) {
        e->infos[0].line = line; // the play marker moves down the pattern
        line = (line + 1) % 64;
        win_redraw(pattern_grid_win, s.wm);
    }
    state.counters["redraws_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PatternGridRedraw)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A typed note in record mode: the cell is written, the live note queued (and taken out
// of the ring again, standing in for the audio thread), the grid and its bar redrawn.
static void BM_PatternTypedNote(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("no studio");
        return;
    }
    kvarel_engine *e = app->engine;
    for (auto _ : state) {
        pattern_key_input(-1, 'z', 1, 1, s.wm);
        pattern_key_input(-1, 'z', 0, 1, s.wm);
        e->event_read.store(e->event_write.load());
    }
    state.counters["notes_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PatternTypedNote)->Unit(benchmark::kMicrosecond)->UseRealTime();
