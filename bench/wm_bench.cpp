// How fast the window manager redraws the whole screen: a 640x480 headless display with
// a tree of 50 windows (panels holding labelled boxes, some overlapping), each drawing a
// bevelled background and lines of text in the proportional font of the built-in disk.
// Counter "fps": full-screen redraws per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "wm/wm.h"

namespace {

constexpr int PANELS = 5;          // children of the desktop
constexpr int BOXES_PER_PANEL = 9; // children of each panel (5 + 45 = 50 windows below the desktop)

char labels[PANELS * (BOXES_PER_PANEL + 1)][32];

int32_t text_handler(win_event *ev, wmanager *wm)
{
    if (ev->type != EV_DRAW)
        return 0;
    window *w = ev->win;
    win_fill_box(w, 1, 1, w->xsize - 2, w->ysize - 2, w->color, wm);
    win_bevel(w, 0, 0, w->xsize, w->ysize, w->color, 1, wm);
    int line = char_height(wm);
    win_text(w, w->name, 3, 2, wm->black, w->color, wm);
    win_text(w, "C-4 01 .. 0C40", 3, 2 + line, wm->black, w->color, wm);
    win_text(w, "D#5 02 7F ....", 3, 2 + 2 * line, wm->black, w->color, wm);
    return 1;
}

void BM_RedrawScreenOf50Windows(benchmark::State &state)
{
    auto wm = std::make_unique<wmanager>();
    if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0) {
        state.SkipWithError("display did not start");
        return;
    }
    wm->event_hook = nullptr;
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    wm_font *font = win_load_font("0:/win_crox1h.bdf");
    v3_close(disk);
    wm->font = font;

    window *desktop = win_create("Desktop", 0, 0, 640, 480, 0xA514, nullptr, nullptr, wm.get());
    int made = 0;
    for (int p = 0; p < PANELS; p++) {
        std::snprintf(labels[made], sizeof labels[made], "Panel %d", p);
        window *panel = win_create(labels[made++], static_cast<int16_t>(p * 124 + 8), static_cast<int16_t>(8 + p * 12),
                                   140, 440, wm->grey[13], desktop, text_handler, wm.get());
        for (int b = 0; b < BOXES_PER_PANEL; b++) {
            std::snprintf(labels[made], sizeof labels[made], "Synth %02d", p * BOXES_PER_PANEL + b);
            win_create(labels[made++], 6, static_cast<int16_t>(44 + b * 43), 128, 48, wm->button_color, panel,
                       text_handler, wm.get());
        }
    }
    win_show(desktop, wm.get());
    wm_update_regions(wm.get());

    for (auto _ : state)
        win_redraw(desktop, wm.get());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["windows"] = made;

    display_headless_screenshot("wm_bench.png");
    win_remove(desktop, wm.get());
    wm->font = nullptr;
    win_free_font(font);
    wm_device_end(wm.get());
}
BENCHMARK(BM_RedrawScreenOf50Windows)->Unit(benchmark::kMicrosecond);

} // namespace
