// Waveform view benchmark: a ten-minute 16-bit stereo sample (26.46 M frames at 44100 Hz)
// in the sample editor's waveform view at 480 x 300; how long one redraw of the view
// takes at several zooms (frames per column), and the first redraw after an edit, which
// rebuilds the view's block summary. A frame at 50 frames a second leaves 20 ms. And the
// longest the sampler's lock is held while the editing commands work on that sample,
// which the audio thread must wait out (one device buffer of 256 frames lasts 5.8 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "wm/wm.h"

namespace {

constexpr int FRAMES = 600 * 44100;
constexpr int VIEW_XSIZE = 480, VIEW_YSIZE = 300;

struct wave_rig {
    std::unique_ptr<wmanager> wm = std::make_unique<wmanager>();
    modnet_net *net = nullptr;
    window *view = nullptr;
    sample_list_data list{};
    bool ok = false;

    wave_rig()
    {
        dprint_set_log_file("/dev/null");
        if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0)
            return;
        net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "wave_bench"));
        mem_set(net, sizeof(modnet_net), 0);
        modnet_init(0, 44100, net);
        const int slot = modnet_add_synth_type(MODNET_TYPE_SAMPLER, nullptr, 0, 0, 0, net);
        if (slot < 0)
            return;
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(slot, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
        auto *d = static_cast<int16_t *>(modnet_new_chunk(slot, sampler_data_chunk(0), FRAMES * 4,
                                                          SAMPLER_DATA_16BIT | SAMPLER_DATA_STEREO, net));
        if (!h || !d)
            return;
        h->length = FRAMES;
        h->type = SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO | SAMPLER_LOOP_FORWARD;
        h->loop_start = FRAMES / 3;
        h->loop_length = FRAMES / 3;
        // A chirp with a slow envelope: every column's range differs.
        uint32_t phase = 0, step = 1 << 20;
        for (int i = 0; i < FRAMES; i++) {
            const int tri = static_cast<int>(phase >> 16) - 32768; // sawtooth -32768..32767
            const int env = 8 + (i / 4410) % 24;                    // /32
            d[2 * i] = static_cast<int16_t>(tri * env / 32);
            d[2 * i + 1] = static_cast<int16_t>(-tri * env / 64);
            phase += step;
            step += (i & 1023) == 0 ? 7 : 0;
        }
        window *desktop = win_create("Desktop", 0, 0, 640, 480, 0xC618, nullptr, desktop_handler, wm.get());
        view = win_create("Samples editor R", 80, 80, VIEW_XSIZE, VIEW_YSIZE, 0xDEFB, desktop, wave_handler, wm.get());
        if (!view || !view->data)
            return;
        list.slot = slot;
        list.net = net;
        list.sampler = static_cast<sampler_data *>(net->synths[slot].data);
        auto *v = static_cast<wave_data *>(view->data);
        v->sampler = list.sampler;
        v->slot = slot;
        v->net = net;
        v->list = &list;
        win_show(desktop, wm.get());
        wm_update_regions(wm.get());
        win_redraw(desktop, wm.get());
        ok = v->zoom >= 1;
    }
    ~wave_rig()
    {
        if (wm->root)
            win_remove(wm->root, wm.get());
        if (net) {
            modnet_close(net);
        }
        wm_device_end(wm.get());
    }
    wave_data *data() { return static_cast<wave_data *>(view->data); }
};

wave_rig &rig()
{
    static wave_rig r;
    return r;
}

// Wall-clock milliseconds per iteration since t0.
void report_ms(benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ms_per_redraw"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
}

// Arg: frames per column; 0 = the whole sample in the view (the first-draw zoom).
void BM_WaveRedraw(benchmark::State &state)
{
    wave_rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("no view");
        return;
    }
    wave_data *v = r.data();
    v->zoom = state.range(0) > 0 ? static_cast<int32_t>(state.range(0)) : FRAMES / VIEW_XSIZE;
    v->offset = FRAMES / 2;
    win_redraw(r.view, r.wm.get()); // the summary is built once for this sample
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        win_redraw(r.view, r.wm.get());
    report_ms(state, t0);
}
BENCHMARK(BM_WaveRedraw)->Arg(1)->Arg(64)->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

// The first redraw after an edit at the whole-sample zoom: the summary is rebuilt (one
// pass over the data), then drawn.
void BM_WaveRedrawAfterEdit(benchmark::State &state)
{
    wave_rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("no view");
        return;
    }
    wave_data *v = r.data();
    v->zoom = FRAMES / VIEW_XSIZE;
    v->offset = FRAMES / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sample_wave_data_changed();
        win_redraw(r.view, r.wm.get());
    }
    report_ms(state, t0);
}
BENCHMARK(BM_WaveRedrawAfterEdit)->Unit(benchmark::kMillisecond);

// The longest wait for the sampler's lock seen by a thread that takes it over and over
// as the audio thread does for each render, while the editing commands run on the
// ten-minute stereo sample one after another: whole-sample edits of frames, a copy and
// a paste of a minute, a cut, a delete and a crop. Reported in ms beside each command's
// own time; the wait includes the watcher's own scheduling delays, so it bounds the
// hold from above.
void BM_SampleEditLockHold(benchmark::State &state)
{
    wave_rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("no view");
        return;
    }
    wave_data *v = r.data();
    struct step {
        int command;
        int32_t sel_start, sel_len;
    };
    const step steps[] = {
        {SAMPLE_CMD_REVERSE, 0, FRAMES},         {SAMPLE_CMD_NORMALIZE, 0, FRAMES},
        {SAMPLE_CMD_FADE_IN, 0, FRAMES / 2},     {SAMPLE_CMD_SMOOTH, 0, FRAMES},
        {SAMPLE_CMD_COPY, FRAMES / 4, 60 * 44100}, {SAMPLE_CMD_PASTE, FRAMES / 2, 0},
        {SAMPLE_CMD_CUT, FRAMES / 3, 60 * 44100}, {SAMPLE_CMD_DELETE, 1000, 44100},
        {SAMPLE_CMD_CROP, 44100, FRAMES - 2 * 44100}, {SAMPLE_CMD_CLEAR, 0, 44100},
    };
    double worst_wait = 0, worst_command = 0;
    for (auto _ : state) {
        std::atomic<int> stop{0};
        std::atomic<int64_t> longest{0};
        std::thread watcher([&] {
            while (!stop.load(std::memory_order_acquire)) {
                const auto t0 = std::chrono::steady_clock::now();
                mutex_lock(&v->sampler->lock);
                const auto t1 = std::chrono::steady_clock::now();
                mutex_unlock(&v->sampler->lock);
                const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
                if (ns > longest.load(std::memory_order_relaxed))
                    longest.store(ns, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        for (const step &s : steps) {
            v->sel_start = s.sel_start;
            v->sel_len = s.sel_len;
            const auto t0 = std::chrono::steady_clock::now();
            sample_editor_do_menu_command(s.command, v, r.wm.get());
            worst_command = std::max(worst_command,
                                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        stop.store(1, std::memory_order_release);
        watcher.join();
        worst_wait = std::max(worst_wait, static_cast<double>(longest.load()) / 1e6);
    }
    state.counters["longest_lock_wait_ms"] = worst_wait;
    state.counters["longest_command_ms"] = worst_command;
}
BENCHMARK(BM_SampleEditLockHold)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
