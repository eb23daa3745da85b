// Sampler benchmark: nanoseconds per voice-frame of the Sampler's render with 16 voices
// playing a looped 16-bit sample, with linear interpolation on and off. The figure the
// README quotes is the counter "ns_per_voice_frame".
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

#include "engine/engine.h"
#include "modnet/sampler.h"

namespace {

constexpr int VOICES = 16;
constexpr int FRAMES = MODNET_BUFFER_FRAMES;
constexpr int SAMPLE_FRAMES = 20000;

void BM_SamplerRender(benchmark::State &state)
{
    const int interp = static_cast<int>(state.range(0));
    auto *net = static_cast<modnet_net *>(mem_new(MEM_DYNAMIC, sizeof(modnet_net), "sampler_bench"));
    mem_set(net, sizeof(modnet_net), 0);
    modnet_init(0, 44100, net);
    net->tick_size = ((44100 * 15360) / 125) / 24; // 125 bpm, 24 ticks per beat
    int slot = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, net);
    modnet_synth &s = net->synths[slot];
    *s.ctls[SAMPLER_CTL_POLYPHONY].ctl_value = VOICES;
    *s.ctls[SAMPLER_CTL_SAMPLE_INTERP].ctl_value = interp;

    // A sine of 20000 frames, looped forward over its second half.
    auto *hdr = static_cast<sampler_sample *>(
        modnet_new_chunk(slot, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
    hdr->length = SAMPLE_FRAMES;
    hdr->loop_start = SAMPLE_FRAMES / 2;
    hdr->loop_length = SAMPLE_FRAMES / 2;
    hdr->volume = 64;
    hdr->panning = 128;
    hdr->type = SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT;
    auto *data = static_cast<int16_t *>(
        modnet_new_chunk(slot, sampler_data_chunk(0), SAMPLE_FRAMES * 2, SAMPLER_DATA_16BIT, net));
    for (int i = 0; i < SAMPLE_FRAMES; i++)
        data[i] = static_cast<int16_t>(20000 * std::sin(i * 0.05));
    static_cast<sampler_instrument *>(modnet_get_chunk(slot, 0, net))->samples_num = 1;

    // Notes a fifth apart and a little detuned, so every voice steps with a fraction.
    for (int v = 0; v < VOICES; v++) {
        net->note = 30 + 3 * v;
        net->velocity = 200;
        net->channel_id = v;
        net->pitch = modnet_note_pitch(net->note, 17, 0);
        modnet_send(slot, MODNET_CMD_NOTE_ON, net);
    }
    // CPU time of this thread, as the CPU column measures it: steadier than wall time on
    // a machine shared with other work.
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (auto _ : state) {
        modnet_result r = s.handler(s.data, slot, s.channels_in, s.channels_out, FRAMES, MODNET_CMD_RENDER, net);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(s.channels_out[0][FRAMES - 1]);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    double ns = (t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec);
    state.counters["ns_per_voice_frame"] = ns / (static_cast<double>(state.iterations()) * FRAMES * VOICES);
    state.SetLabel(interp ? "interpolation on" : "interpolation off");
    modnet_close(net);
}
BENCHMARK(BM_SamplerRender)->Arg(1)->Arg(0);

} // namespace
