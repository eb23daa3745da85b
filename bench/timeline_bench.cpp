// Timeline benchmark: a long song of 2000 pattern slots (with clones) in the studio's
// timeline at 640 x 480; how long one redraw of the view takes at the start zoom and
// zoomed out so that hundreds of boxes show, and one scroll step (view moved by 16
// lines, then redrawn). A frame at 50 frames a second leaves 20 ms.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "bench/bench_studio.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int SLOTS = 2000;

struct studio {
    bench_studio base;
    wmanager *wm = base.wm.get();
    bool ok = false;
    studio()
    {
        if (!base.started)
            return;
        kvarel_engine *e = app ? app->engine : nullptr;
        if (!e || !timeline_get())
            return;
        // Slots of 32 lines in rows of 8, every fourth a clone of the slot before it.
        for (int i = 1; i < SLOTS; i++) {
            const int x = (i / 8) * 32, y = (i % 8) * 40;
            if (i % 4 == 3 ? kvarel_clone_pattern(i - 1, x, y, e) < 0 : kvarel_new_pattern(32, 4, x, y, e) < 0)
                return;
            if (i % 3 == 0)
                e->infos[i].flags |= KVAREL_INFO_SELECTED;
        }
        win_hide(app->sound_net_editor, wm);
        wm_update_regions(wm);
        ok = true;
    }
};

void BM_TimelineRedraw2000Slots(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("the studio could not be set up");
        return;
    }
    timeline_data *t = timeline_get();
    t->scale_x = t->scale_y = static_cast<int>(state.range(0));
    t->view_x = 4000;
    t->view_y = 160;
    for (auto _ : state)
        win_redraw(t->self, s.wm);
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TimelineRedraw2000Slots)->Arg(106)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TimelineScroll2000Slots(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("the studio could not be set up");
        return;
    }
    timeline_data *t = timeline_get();
    t->view_y = 160;
    int step = 0;
    for (auto _ : state) {
        t->view_x = (step++ % 500) * 16;
        win_redraw(t->self, s.wm);
        if (t->h_scroll)
            win_redraw(t->h_scroll, s.wm);
    }
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TimelineScroll2000Slots)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
