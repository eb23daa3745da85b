// Sound net editor benchmark: a big network of 63 synths besides the output with 200
// links in the studio's net view at 640 x 480; how long one redraw of the view takes
// (boxes, activity regions, links, names), and one idle pass of the activity lights
// while every light changes. A frame at 50 frames a second leaves 20 ms.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "bench/bench_studio.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int SYNTHS = 63;
constexpr int LINKS = 200;

struct big_net_studio {
    bench_studio base;
    wmanager *wm = base.wm.get();
    bool ok = false;
    int links = 0;
    big_net_studio()
    {
        if (!base.started)
            return;
        modnet_net *net = app && app->engine ? app->engine->net : nullptr;
        if (!net || !net_view_win)
            return;
        // The net view enlarged (dividers dragged up and left) to about 540 x 400, so
        // that an 8 x 8 grid of boxes shows every box and every light whole.
        app->divider->y = 60;
        vdiv_win->x = 80;
        wm_update_regions(wm);
        // Slots 1 and 2 hold the default patch; the rest fill the grid with OUT.
        for (int i = 3; i <= SYNTHS; i++)
            if (modnet_add_synth_type(i % MODNET_TYPES_NUM, nullptr, 0, 0, 0, net) < 0)
                return;
        for (int i = 0; i <= SYNTHS; i++) {
            net->synths[i].x = 64 + (i % 8) * 128;
            net->synths[i].y = 110 + (i / 8) * 118;
        }
        // 200 distinct links (a link made twice would be removed again).
        for (int k = 0; links < LINKS && k < 10 * LINKS; k++) {
            const int dest = (k * 7) % (SYNTHS + 1), src = 1 + (k * 13 + k / 64) % SYNTHS;
            if (dest == src || (dest == 0 && src % 5 != 0)) // a few synths feed the output
                continue;
            bool exists = false;
            for (int j = 0; j < net->synths[dest].links_num; j++)
                exists = exists || net->synths[dest].links[j] == src;
            for (int j = 0; j < net->synths[src].links_num; j++)
                exists = exists || net->synths[src].links[j] == dest;
            if (exists)
                continue;
            modnet_make_link(dest, src, net);
            links++;
        }
        selected_synth = 5;
        win_redraw(wm->root, wm);
        // Every box keeps its whole light (nothing overlaps), so the light pass below
        // draws 64 lights.
        auto *d = static_cast<net_view_data *>(net_view_win->data);
        int lights = 0;
        for (int i = 0; i < d->boxes_num; i++)
            lights += d->boxes[i].activity && d->boxes[i].activity->num_rects == 1;
        ok = links == LINKS && d->boxes_num == SYNTHS + 1 && lights == SYNTHS + 1;
    }
};

void BM_NetViewRedraw63Synths200Links(benchmark::State &state)
{
    big_net_studio s;
    if (!s.ok) {
        state.SkipWithError("the studio could not be set up");
        return;
    }
    for (auto _ : state)
        win_redraw(net_view_win, s.wm);
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NetViewRedraw63Synths200Links)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NetActivityLights63Synths(benchmark::State &state)
{
    big_net_studio s;
    if (!s.ok) {
        state.SkipWithError("the studio could not be set up");
        return;
    }
    win_redraw(net_view_win, s.wm);
    modnet_net *net = app->engine->net;
    int level = 0;
    for (auto _ : state) {
        level = (level + 97) % 1024; // every light changes each pass
        for (int i = 0; i <= SYNTHS; i++)
            net->synths[i].activity.store(level, std::memory_order_relaxed);
        update_activity(s.wm);
    }
}
BENCHMARK(BM_NetActivityLights63Synths)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
