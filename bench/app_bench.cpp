// Studio redraw benchmark: how long a full redraw of the main window takes (every editor
// area, the divider with its volume bar) on the headless display, at the studio's
// 640 x 480 screen and after the window was resized to a larger one. The whole screen
// is drawn when the window is exposed, resized, or a divider is dragged.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app.h"
#include "platform/platform.h"
#include "wm/wm.h"

static void BM_MainWindowFullRedraw(benchmark::State &state)
{
    const int xsize = static_cast<int>(state.range(0)), ysize = static_cast<int>(state.range(1));
    dprint_set_log_file("/dev/null");
    auto wm = std::make_unique<wmanager>();
    if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0) {
        state.SkipWithError("no headless display");
        return;
    }
    wm->event_hook = app_event_hook;
    sound_stream_init(44100, 2);
    sound_stream_play();
    app_init(wm.get());
    // The logo goes with the first key, as in the studio; then the screen is resized.
    display_message key{};
    key.type = DISPLAY_MSG_KEY_DOWN;
    key.key = SYSKEY_SPACE;
    display_headless_send(&key);
    if (xsize != 640 || ysize != 480) {
        display_message size{};
        size.type = DISPLAY_MSG_SIZE;
        size.x = xsize;
        size.y = ysize;
        display_headless_send(&size);
    }
    for (int i = 0; i < 8; i++)
        wm_step(wm.get());
    if (wm->screen_xsize != xsize || wm->screen_ysize != ysize)
        state.SkipWithError("the screen did not take the size");

    window *main_win = app ? app->divider->parent : nullptr;
    for (auto _ : state)
        win_redraw(main_win, wm.get());
    state.counters["pixels"] = static_cast<double>(xsize) * ysize;
    state.counters["redraws_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);

    app_deinit(wm.get());
    sound_stream_close();
    wm_device_end(wm.get());
}
BENCHMARK(BM_MainWindowFullRedraw)->Args({640, 480})->Args({1280, 960})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();
