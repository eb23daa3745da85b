// Song history benchmarks on a large song: 200 patterns of 64 lines and 8 channels full
// of notes, 32 synths of every module type (four Samplers holding 200000-frame samples).
//  - BM_UndoStep: ms for one undo of a step of each kind: a typed cell (the patterns are
//    swapped in), a controller and a sample edit (the synth is restored in place), and a
//    synth added (the network is read again).
//  - BM_UndoRecord: ms to record a typed cell as a step (what each gesture costs).
//  - BM_UndoLongSession: a session of 3000 gestures (cells, controllers, sample edits);
//    the history must stay within its memory limit the whole time.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/app.h"
#include "bench/bench_studio.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int BENCH_PATTERNS = 200;
constexpr int BENCH_SYNTHS = 32; // with the output synth
constexpr int BENCH_SAMPLE_FRAMES = 200000;

struct studio {
    bench_studio base;
    wmanager *wm = base.wm.get();
    bool ok = false;
    studio()
    {
        if (!base.started)
            return;
        ok = app && app->engine && build_song();
        undo_reset();
    }
    bool build_song()
    {
        kvarel_engine *e = app->engine;
        modnet_net *net = e->net;
        kvarel_pattern_set_number_of_lines(0, 64, e);
        kvarel_pattern_set_number_of_channels(0, 8, e);
        for (int i = 1; i < BENCH_PATTERNS; i++)
            if (kvarel_new_pattern(64, 8, (i % 20) * 64, (i / 20) * 40, e) < 0)
                return false;
        for (int i = 0; i < BENCH_PATTERNS; i++) {
            kvarel_pattern *p = e->patterns[i];
            for (int l = 0; l < p->lines; l++)
                for (int c = 0; c < p->channels; c++) {
                    kvarel_note &n = p->data[l * p->data_xsize + c];
                    n.note = static_cast<uint8_t>(1 + (i * 7 + l * 3 + c) % 96);
                    n.synth = static_cast<uint8_t>(1 + (i + c) % 8);
                    n.vel = static_cast<uint8_t>(64 + l % 32);
                }
        }
        sound_stream_stop();
        modnet_clear(net);
        int samplers = 0;
        for (int k = 1; k < BENCH_SYNTHS; k++) {
            const int type = k % MODNET_TYPES_NUM;
            const int slot = modnet_add_synth_type(type, nullptr, 0, 100 + (k % 8) * 100, 100 + (k / 8) * 150, net);
            if (slot < 0) {
                sound_stream_play();
                return false;
            }
            modnet_setup_finished(slot, net);
            if (type == MODNET_TYPE_SAMPLER) {
                auto *head = static_cast<sampler_sample *>(
                    modnet_new_chunk(slot, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
                auto *data = static_cast<int16_t *>(
                    modnet_new_chunk(slot, sampler_data_chunk(0), BENCH_SAMPLE_FRAMES * 2, SAMPLER_DATA_16BIT, net));
                if (!head || !data) {
                    sound_stream_play();
                    return false;
                }
                head->length = BENCH_SAMPLE_FRAMES;
                head->volume = 64;
                head->type = SAMPLER_TYPE_16BIT;
                for (int f = 0; f < BENCH_SAMPLE_FRAMES; f++)
                    data[f] = static_cast<int16_t>((f * 37 + samplers) & 0x7FFF);
                samplers++;
            }
            modnet_make_link(0, slot, net); // every synth heard
        }
        sound_stream_play();
        return true;
    }
    int slot_of_type(int type)
    {
        modnet_net *net = app->engine->net;
        for (int i = 0; i < net->synths_num; i++)
            if (net->synths[i].handler == modnet_handlers[type])
                return i;
        return -1;
    }
};

kvarel_note &cell(int pattern, int line, int channel)
{
    kvarel_pattern *p = app->engine->patterns[pattern];
    return p->data[line * p->data_xsize + channel];
}

// One gesture of kind `kind` (0 typed cell, 1 controller, 2 sample edit, 3 synth added),
// recorded as a step. `n` varies it.
void gesture(studio &s, int kind, int n)
{
    modnet_net *net = app->engine->net;
    switch (kind) {
    case 0:
    {
        kvarel_note &c = cell(n % BENCH_PATTERNS, n % 64, n % 8);
        c.note = c.note == 100 ? 101 : 100; // always a change
    }
        undo_record("typing");
        break;
    case 1: {
        const int slot = s.slot_of_type(MODNET_TYPE_GENERATOR);
        modnet_ctl &c = net->synths[slot].ctls[GENERATOR_CTL_VOLUME];
        *c.ctl_value = *c.ctl_value == c.ctl_min ? c.ctl_max : c.ctl_min; // always a change
        undo_record("controller");
        break;
    }
    case 2: {
        const int slot = s.slot_of_type(MODNET_TYPE_SAMPLER);
        auto *data = static_cast<int16_t *>(modnet_get_chunk(slot, sampler_data_chunk(0), net));
        std::reverse(data + (n % 1000), data + BENCH_SAMPLE_FRAMES / 2);
        undo_record("reverse");
        break;
    }
    default:
        add_synth_of_type(MODNET_TYPE_ECHO, s.wm);
        break;
    }
}

void BM_UndoStep(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("the large song could not be built");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gesture(s, kind, n++);
        state.ResumeTiming();
        if (!undo_undo(s.wm)) {
            state.SkipWithError("nothing was undone");
            break;
        }
    }
    state.counters["history_MB"] = static_cast<double>(undo_memory_used()) / (1 << 20);
}
BENCHMARK(BM_UndoStep)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndoRecord(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("the large song could not be built");
        return;
    }
    int n = 0;
    for (auto _ : state)
        gesture(s, 0, n++);
    state.counters["history_MB"] = static_cast<double>(undo_memory_used()) / (1 << 20);
}
BENCHMARK(BM_UndoRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndoLongSession(benchmark::State &state)
{
    studio s;
    if (!s.ok) {
        state.SkipWithError("the large song could not be built");
        return;
    }
    const int steps = static_cast<int>(state.range(0));
    const int64_t limit = state.range(1) << 20;
    undo_set_limits(steps, limit);
    int64_t most = 0;
    int kept = 0;
    for (auto _ : state) {
        for (int n = 0; n < 3000; n++) {
            gesture(s, n % 10 == 9 ? 2 : n % 10 == 8 ? 1 : 0, n);
            most = std::max(most, undo_memory_used());
        }
        kept = undo_steps_available();
    }
    if (most > limit)
        state.SkipWithError("the history grew beyond its memory limit");
    state.counters["most_MB"] = static_cast<double>(most) / (1 << 20);
    state.counters["limit_MB"] = static_cast<double>(limit) / (1 << 20);
    state.counters["steps_kept"] = kept;
}
// The defaults (100 steps, 64 MB), and a limit of 4 MB with steps unbounded, where the
// memory limit is what drops old steps.
BENCHMARK(BM_UndoLongSession)
    ->Args({UNDO_DEFAULT_STEPS, UNDO_DEFAULT_MEMORY_MB})
    ->Args({100000, 4})
    ->ArgNames({"steps", "MB"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
