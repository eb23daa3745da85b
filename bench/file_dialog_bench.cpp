// How quickly the file dialog opens on a folder holding far more entries than its list:
// 10 000 files with 70-character names, created in reverse order. One iteration opens
// the dialog (frame, widgets, remembered state, directory read, sort, list fill, first
// draw on a 640x480 headless display) and closes it with Escape.
// Time: wall-clock milliseconds per open (the directory read waits on the file system).
// Counters: "shown" / "not_shown" entries of the list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "wm/wm.h"

namespace {

constexpr int FOLDER_ENTRIES = 10000;
bool escape_posted = false;
int shown = 0, not_shown = 0;

// Once the dialog is up, reads what its list shows and presses Escape.
int32_t close_at_once(win_event *ev, wmanager *wm)
{
    if (ev->type != EV_IDLE || escape_posted || !wm->focus || wm->focus->handler != list_handler)
        return 0;
    window *content = wm->focus->parent;
    if (auto *fd = static_cast<files_data *>(content ? content->data : nullptr)) {
        shown = list_get_items(fd->file_list)->count;
        not_shown = fd->not_shown;
    }
    escape_posted = true;
    win_post_event(nullptr, EV_KEY_DOWN, 0, 0, 0, 0, KEY_ESCAPE, WM_PRESSURE, wm);
    return 0;
}

// The folder (made once, kept between runs) and a remembered state that opens it.
std::string prepare_folder()
{
    std::filesystem::path dir = std::filesystem::current_path() / "bench_file_dialog_10000";
    std::string tail(64, 'n');
    if (!std::filesystem::exists(dir / ("19999" + tail + ".kvarel"))) {
        std::filesystem::create_directories(dir);
        for (int i = FOLDER_ENTRIES - 1; i >= 0; i--)
            std::ofstream(dir / (std::to_string(10000 + i) + tail + ".kvarel"));
    }
    std::string state("/\0/\0", 4);
    state += dir.string().substr(1) + "/" + std::string(1, '\0') + std::string("\xff\xff\xff\xff", 4);
    std::ofstream("bench_file_dialog_state", std::ios::binary) << state;
    return dir.string();
}

void BM_FileDialogOpenHugeFolder(benchmark::State &state)
{
    prepare_folder();
    auto wm = std::make_unique<wmanager>();
    if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0) {
        state.SkipWithError("display did not start");
        return;
    }
    wm->event_hook = close_at_once;
    window *root = win_create("desk", 0, 0, 640, 480, wm->grey[10], nullptr, nullptr, wm.get());
    win_show(root, wm.get());
    wm_update_regions(wm.get());
    win_redraw(root, wm.get());
    for (auto _ : state) {
        escape_posted = false;
        const char *result = wm_file_dialog("Load song", "kvarel", "bench_file_dialog_state", wm.get());
        benchmark::DoNotOptimize(result);
    }
    state.counters["shown"] = shown;
    state.counters["not_shown"] = not_shown;
    wm_device_end(wm.get());
}
BENCHMARK(BM_FileDialogOpenHugeFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
