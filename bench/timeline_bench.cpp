// Timeline benchmark: a long song of 2000 pattern slots (with clones) in the studio's
// timeline at 640 x 480; how long one redraw of the view takes at the start zoom and
// zoomed out so that hundreds of boxes show, and one scroll step (view moved by 16
// lines, then redrawn). A frame at 50 frames a second leaves 20 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int SLOTS = 2000;

struct studio {
    std::unique_ptr<wmanager> wm = std::make_unique<wmanager>();
    bool ok = false;
    studio()
    {
        dprint_set_log_file("/dev/null");
        if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0)
            return;
        sound_stream_init(44100, 2);
        sound_stream_play();
        app_init(wm.get());
        display_message key{};
        key.type = DISPLAY_MSG_KEY_DOWN;
        key.key = SYSKEY_SPACE;
        display_headless_send(&key);
        for (int i = 0; i < 8; i++)
            wm_step(wm.get());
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
        win_hide(app->sound_net_editor, wm.get());
        wm_update_regions(wm.get());
        ok = true;
    }
    ~studio()
    {
        app_deinit(wm.get());
        sound_stream_close();
        wm_device_end(wm.get());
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
        win_redraw(t->self, s.wm.get());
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
        win_redraw(t->self, s.wm.get());
        if (t->h_scroll)
            win_redraw(t->h_scroll, s.wm.get());
    }
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TimelineScroll2000Slots)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
