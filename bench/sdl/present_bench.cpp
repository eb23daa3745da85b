// How fast the SDL display presents a frame: the frame buffer changed, then ended as a
// draw (find the changed rectangles, magnify them into the window surface, hand them to
// the system). Screens of 640x480 at scale 1 and 2 and 1920x1080 at scale 1; the change
// is either the whole screen or a level-meter-sized box (48x10 screen pixels).
// Counter "fps": presents per second; the CPU time per iteration is the processor cost
// of one present on the calling thread. A frame with nothing changed is measured too
// (it presents nothing). SDL's dummy video driver is used unless SDL_VIDEODRIVER names
// another (under Xvfb, "x11" measures the shared-memory upload as well).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/engine.h"
#include "platform/platform.h"
#include "wm/wm.h"

namespace {

enum change { CHANGE_NONE = 0, CHANGE_FULL = 1, CHANGE_METER = 2 };

void BM_Present(benchmark::State &state)
{
    const int xsize = static_cast<int>(state.range(0)), ysize = static_cast<int>(state.range(1));
    const int scale = static_cast<int>(state.range(2));
    const int kind = static_cast<int>(state.range(3));
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    char value[8];
    std::snprintf(value, sizeof value, "%d", scale);
    profile_close(nullptr);
    profile_new(nullptr);
    profile_add_value("scale", value, nullptr);

    auto wm = std::make_unique<wmanager>();
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
    wm->device_flags = 0;
    if (display_open("present bench", wm.get()) != 0) {
        state.SkipWithError("the SDL display did not open");
        return;
    }
    if (wm->screen_xsize != xsize || wm->screen_ysize != ysize) {
        display_close(wm.get());
        state.SkipWithError("the window system did not grant the screen size");
        return;
    }
    uint16_t *fb = display_begin_draw(wm.get());
    display_end_draw(wm.get()); // the first present shows everything
    uint16_t colour = 0x1234;
    for (auto _ : state) {
        fb = display_begin_draw(wm.get());
        colour = static_cast<uint16_t>(colour * 31 + 7);
        if (kind == CHANGE_FULL) {
            for (int i = 0; i < xsize * ysize; i++)
                fb[i] = static_cast<uint16_t>(colour + i);
        } else if (kind == CHANGE_METER) {
            for (int y = ysize / 2; y < ysize / 2 + 10; y++)
                for (int x = xsize / 2; x < xsize / 2 + 48; x++)
                    fb[y * xsize + x] = static_cast<uint16_t>(colour + x);
        }
        display_end_draw(wm.get());
    }
    display_close(wm.get());
    profile_close(nullptr);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Present)
    ->ArgNames({"x", "y", "scale", "change"})
    ->Args({640, 480, 1, CHANGE_FULL})
    ->Args({640, 480, 1, CHANGE_METER})
    ->Args({640, 480, 2, CHANGE_FULL})
    ->Args({640, 480, 2, CHANGE_METER})
    ->Args({640, 480, 2, CHANGE_NONE})
    ->Args({1920, 1080, 1, CHANGE_FULL})
    ->Args({1920, 1080, 1, CHANGE_METER})
    ->Unit(benchmark::kMicrosecond);
