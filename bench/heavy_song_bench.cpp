// A dense song played live at a short device buffer: 64 voices over the five sound
// sources, every effect module in a chain with its costliest settings, tempo changes and
// slides, over more than five minutes of song. Every buffer goes through the stream's fill
// and the application's sound callback as on the device's thread; figures are fractions
// of the buffer's duration (above 1.0 the device would run dry: a click). Buffers follow
// each other without waiting (a device would wait between them), so the thread keeps
// normal scheduling: a real-time thread that never waits is throttled by the system.
// The song plays three times: each buffer's least time over the passes is the song's
// own cost ("song_": worst, 99.9th percentile, mean, on the wall clock and the thread's
// CPU clock); the slowest pass is what a device would have met on this machine
// ("pass_wall_": its stalls included), and "machine_stall" is the longest the machine
// held a loop that only reads the clock, over as long as one pass. The argument is the
// buffer length.
//
// The song is built here, by code:
//   Generator (16 voices, noise-free saw)  -> Echo -> Reverb (HQ) -> OUT
//   FM (16 voices, HQ)                     -> Flanger -> Filter (HQ, resonant) -> OUT
//   Sampler (16 voices, stereo 16-bit loop, interpolated) -> Delay -> OUT
//   SpectraVoice (12 voices, cubic)        -> Vocal filter (all formants) -> LFO -> OUT
//   Kicker (4 voices)                      -> Distortion -> Loop (repeats) -> OUT
// 64 channels, one voice each, notes re-struck every 8 lines on staggered lines, slides
// and volume slides, a tempo change in every second pattern.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "modnet/modnet.h"
#include "modnet/sampler.h"
#include "platform/platform.h"
#include "song/song.h"

namespace {

constexpr int FREQ = 44100;
constexpr int CHANNELS = 64;
constexpr int LINES = 64;
constexpr int SONG_SECONDS_MIN = 300;

// Slots in the order they are added (1 and 2: the default patch's Generator and Echo).
enum : int { GEN = 1, ECHO, REVERB, FM, FLANGER, FILTER, SAMPLER, DELAY, SV, VOCAL, LFO, KICK, DIST, LOOP };

struct source_lanes {
    int slot;
    int first, count; // channels
    int low;          // lowest note
};
// 16 + 16 + 16 + 12 + 4 = 64 voices, each source's polyphony set to its lane count.
const source_lanes LANES[] = {
    {GEN, 0, 16, 36}, {FM, 16, 16, 48}, {SAMPLER, 32, 16, 40}, {SV, 48, 12, 44}, {KICK, 60, 4, 30},
};

bool set_ctl(modnet_net *net, int slot, const char *name, int value)
{
    for (int i = 0; i < net->synths[slot].ctls_num; i++)
        if (std::strcmp(net->synths[slot].ctls[i].ctl_name, name) == 0) {
            *net->synths[slot].ctls[i].ctl_value = value;
            return true;
        }
    return false;
}

// A 4000-frame stereo 16-bit sample (a triangle against a saw a fifth above), looped
// after its first 500 frames, on every note.
bool make_sample(modnet_net *net)
{
    constexpr int LEN = 4000;
    auto *h = static_cast<sampler_sample *>(
        modnet_new_chunk(SAMPLER, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
    auto *d = static_cast<int16_t *>(
        modnet_new_chunk(SAMPLER, sampler_data_chunk(0), LEN * 4, SAMPLER_DATA_16BIT | SAMPLER_DATA_STEREO, net));
    auto *ins = static_cast<sampler_instrument *>(modnet_get_chunk(SAMPLER, SAMPLER_INSTRUMENT_CHUNK, net));
    if (!h || !d || !ins)
        return false;
    for (int i = 0; i < LEN; i++) {
        const int t = i % 100;
        d[2 * i] = static_cast<int16_t>(t < 50 ? -20000 + 800 * t : 20000 - 800 * (t - 50));
        d[2 * i + 1] = static_cast<int16_t>((i % 67) * 600 - 20000);
    }
    *h = sampler_sample{};
    h->length = LEN;
    h->loop_start = 500;
    h->loop_length = LEN - 500;
    h->volume = 64;
    h->type = SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO;
    h->panning = 128;
    ins->samples_num = 1;
    for (int n = 0; n < SAMPLER_NOTES; n++)
        ins->sample_map[n] = 0;
    ins->volume = 64;
    sampler_compute_envelopes(ins);
    return true;
}

bool make_net(modnet_net *net)
{
    net->global_volume = 24;
    const int types[] = {MODNET_TYPE_REVERB, MODNET_TYPE_FM,     MODNET_TYPE_FLANGER,      MODNET_TYPE_FILTER,
                         MODNET_TYPE_SAMPLER, MODNET_TYPE_DELAY, MODNET_TYPE_SPECTRAVOICE, MODNET_TYPE_VOCAL_FILTER,
                         MODNET_TYPE_LFO,     MODNET_TYPE_KICKER, MODNET_TYPE_DISTORTION,  MODNET_TYPE_LOOP};
    int slot = REVERB;
    for (int type : types) {
        if (modnet_add_synth_type(type, nullptr, 0, 100 + 60 * slot, 300, net) != slot)
            return false;
        slot++;
    }
    modnet_make_link(0, ECHO, net); // the default patch's Echo -> OUT becomes Echo -> Reverb
    const int links[][2] = {{REVERB, ECHO}, {0, REVERB},  {FLANGER, FM}, {FILTER, FLANGER}, {0, FILTER},
                            {DELAY, SAMPLER}, {0, DELAY}, {VOCAL, SV},   {LFO, VOCAL},      {0, LFO},
                            {DIST, KICK},     {LOOP, DIST}, {0, LOOP}};
    for (const auto &l : links)
        modnet_make_link(l[0], l[1], net);

    struct setting {
        int slot;
        const char *name;
        int value;
    };
    const setting settings[] = {
        {GEN, "Type", 1},          {GEN, "Polyphony", 16},       {GEN, "Mode", 0},          {GEN, "Release", 60},
        {ECHO, "Feedback", 200},   {ECHO, "Wet", 160},           {ECHO, "Stereo", 1},
        {REVERB, "Mode", 0},       {REVERB, "Wet", 120},         {REVERB, "Feedback", 230}, {REVERB, "Width", 256},
        {FM, "Polyphony", 16},     {FM, "Mode", 0},              {FM, "M.Feedback", 60},    {FM, "C.Sustain", 80},
        {FLANGER, "Feedback", 200}, {FLANGER, "Vibrato speed", 60}, {FLANGER, "Vibrato power", 200},
        {FILTER, "Mode", 0},       {FILTER, "Type", 2},          {FILTER, "Resonance", 900}, {FILTER, "Freq", 2500},
        {FILTER, "Response", 200}, {FILTER, "Impulse", 1500},    {FILTER, "Mix", 200},
        {SAMPLER, "Polyphony", 16}, {SAMPLER, "Sample interpolation", 1}, {SAMPLER, "Volume interpolation", 1},
        {DELAY, "Delay L", 200},   {DELAY, "Delay R", 256},      {DELAY, "Wet", 300},
        {SV, "Polyphony", 12},     {SV, "Mode", 4},              {SV, "Attack", 60},        {SV, "Release", 120},
        {VOCAL, "Mono", 0},        {VOCAL, "Bandwidth", 200},    {VOCAL, "Vowel (a,e,i,o,u)", 100},
        {LFO, "Type", 1},          {LFO, "Frequency", 400},      {LFO, "Power", 200},
        {KICK, "Polyphony", 4},    {KICK, "Anticlick", 1},
        {DIST, "Type", 1},         {DIST, "Power", 150},         {DIST, "Bitrate", 10},     {DIST, "Freq", 20000},
        {LOOP, "Repeats", 3},      {LOOP, "Delay", 128},
    };
    for (const setting &s : settings)
        if (!set_ctl(net, s.slot, s.name, s.value))
            return false;
    if (!make_sample(net))
        return false;
    for (int s = 1; s <= LOOP; s++)
        modnet_setup_finished(s, net);
    return true;
}

// One pattern of LINES lines x 64 channels around `root`; variant 1 changes the tempo.
int make_pattern(kvarel_engine *e, int x, int root, int variant)
{
    const int p = kvarel_new_pattern(LINES, CHANNELS, x, 0, e);
    if (p < 0)
        return -1;
    kvarel_pattern *pat = e->patterns[p];
    auto cell = [&](int line, int ch) -> kvarel_note & { return pat->data[line * pat->data_xsize + ch]; };
    const int scale[8] = {0, 2, 4, 5, 7, 9, 11, 12};
    for (const source_lanes &lane : LANES)
        for (int k = 0; k < lane.count; k++) {
            const int ch = lane.first + k;
            const int every = lane.slot == KICK ? 4 : 8;
            for (int line = (k * 3) % every; line < LINES; line += every) {
                kvarel_note &c = cell(line, ch);
                c.note = static_cast<uint8_t>(lane.low + root + scale[(k + line / every) % 8] + 12 * (k % 3));
                c.synth = static_cast<uint8_t>(lane.slot + 1);
                c.vel = static_cast<uint8_t>(70 + (k * 7 + line) % 50);
                // Slides and volume slides on the line after some of the notes.
                if (line + 1 < LINES && k % 4 == 1) {
                    kvarel_note &s = cell(line + 1, ch);
                    s.ctl = static_cast<uint16_t>((k / 4) % 2 ? KVAREL_FX_SLIDE_UP : KVAREL_FX_SLIDE_DOWN);
                    s.ctl_val = 3;
                } else if (line + 2 < LINES && k % 4 == 2) {
                    kvarel_note &s = cell(line + 2, ch);
                    s.ctl = KVAREL_FX_VOLUME_SLIDE;
                    s.ctl_val = 0x0002;
                } else if (line + 3 < LINES && k % 4 == 3 && lane.slot != KICK) {
                    kvarel_note &s = cell(line + 3, ch);
                    s.note = static_cast<uint8_t>(c.note + 5);
                    s.synth = c.synth;
                    s.ctl = KVAREL_FX_SLIDE_TO_NOTE;
                    s.ctl_val = 20;
                }
            }
        }
    // Tempo: the second pattern of each pair runs faster from its middle, the first
    // starts back at the song's tempo.
    kvarel_note &t = cell(variant ? LINES / 2 : 0, 0);
    t.ctl = KVAREL_FX_TEMPO;
    t.ctl_val = static_cast<uint16_t>(variant ? 150 : 125);
    return p;
}

// Builds the heavy song into a fresh engine; null (and the engine freed) on failure.
kvarel_engine *make_heavy_song()
{
    auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "heavy_song_bench"));
    kvarel_engine_init(3, e); // default patch; its 4-channel pattern is replaced
    kvarel_remove_pattern(0, e);
    kvarel_compact_slots(e);
    bool ok = make_net(e->net);
    const int a = ok ? make_pattern(e, 0, 0, 0) : -1;
    const int b = ok ? make_pattern(e, LINES, 5, 1) : -1;
    ok = a >= 0 && b >= 0;
    for (int x = 2 * LINES; ok && kvarel_get_song_length(e) < (SONG_SECONDS_MIN + 10) * FREQ; x += LINES)
        ok = kvarel_clone_pattern((x / LINES) % 2 ? b : a, x, 0, e) >= 0;
    if (!ok) {
        kvarel_engine_close(e);
        mem_free(e);
        return nullptr;
    }
    return e;
}

double thread_cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Passes over the whole song. Every pass does the same work (the render is exact), so
// a buffer's least time over the passes is its own cost; what one pass adds on top of
// that is the machine's (a virtual machine's stalls, another process, cold caches).
constexpr int PASSES = 3;

// Times of every buffer of one pass over the song, in seconds.
struct pass_times {
    std::vector<double> wall, cpu;
    long sounding = 0; // buffers with sound in them: the song does play
};

void play_pass(kvarel_engine *e, int song_frames, std::vector<int16_t> &buffer, pass_times &t)
{
    const int frames = static_cast<int>(buffer.size() / 2);
    t.wall.clear();
    t.cpu.clear();
    t.sounding = 0;
    sound_stream_stop();
    kvarel_stop_paused(e);
    kvarel_set_position(0, e);
    kvarel_queue_play(e);
    sound_stream_set_callback(sound_callback);
    sound_stream_set_user_data(e);
    sound_stream_play();
    for (int done = 0; done < song_frames; done += frames) {
        const double c0 = thread_cpu_seconds();
        const auto w0 = std::chrono::steady_clock::now();
        sound_stream_headless_pump(buffer.data(), frames);
        for (int i = 0; i < 2 * frames; i += 16)
            if (buffer[static_cast<size_t>(i)] != 0) {
                t.sounding++;
                break;
            }
        t.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
        t.cpu.push_back(thread_cpu_seconds() - c0);
    }
    benchmark::DoNotOptimize(buffer.data());
}

// The longest gap between two readings of the clock in a loop that does nothing else,
// over `seconds`: how long the machine itself may hold a thread that wants to run.
double longest_stall(double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    double worst = 0;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        worst = std::max(worst, std::chrono::duration<double>(now - last).count());
        last = now;
        if (std::chrono::duration<double>(now - start).count() >= seconds)
            return worst;
    }
}

} // namespace

static void BM_HeavySongBuffers(benchmark::State &state)
{
    const int frames = static_cast<int>(state.range(0));
    dprint_set_log_file("/dev/null");
    sound_stream_init(FREQ, 2);
    sound_stream_play();
    kvarel_engine *e = make_heavy_song();
    if (!e) {
        state.SkipWithError("the heavy song could not be built");
        sound_stream_close();
        return;
    }
    const int song_frames = kvarel_get_song_length(e);
    const double buffer_seconds = static_cast<double>(frames) / FREQ;
    std::vector<int16_t> buffer(2 * static_cast<size_t>(frames));
    pass_times passes[PASSES];
    for (pass_times &t : passes) {
        t.wall.reserve(static_cast<size_t>(song_frames / frames + 1));
        t.cpu.reserve(t.wall.capacity());
    }
    double stall = 0;
    for (auto _ : state) {
        for (pass_times &t : passes)
            play_pass(e, song_frames, buffer, t);
        state.PauseTiming();
        double pass_seconds = 0;
        for (double w : passes[0].wall)
            pass_seconds += w;
        stall = longest_stall(pass_seconds);
        state.ResumeTiming();
    }
    sound_stream_stop();
    sound_stream_set_user_data(nullptr);
    kvarel_stop_paused(e);
    sound_stream_play();

    // Worst, 99.9th percentile and mean of buffer times, as fractions of the buffer's
    // duration, and where in the song the worst one came (seconds).
    auto figures = [&](std::vector<double> v, const std::string &name) {
        if (v.empty())
            return;
        const size_t at = static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
        state.counters[name + "_worst_at_s"] = static_cast<double>(at) * buffer_seconds;
        double total = 0;
        for (double x : v)
            total += x;
        std::sort(v.begin(), v.end());
        const size_t p999 = std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.999));
        state.counters[name + "_worst"] = v.back() / buffer_seconds;
        state.counters[name + "_p999"] = v[p999] / buffer_seconds;
        state.counters[name + "_mean"] = total / static_cast<double>(v.size()) / buffer_seconds;
    };
    // The song's own cost: each buffer's least time over the passes.
    for (const char *clock : {"wall", "cpu"}) {
        const bool wall = clock[0] == 'w';
        std::vector<double> least = wall ? passes[0].wall : passes[0].cpu;
        for (const pass_times &t : passes)
            for (size_t i = 0; i < least.size() && i < t.wall.size(); i++)
                least[i] = std::min(least[i], wall ? t.wall[i] : t.cpu[i]);
        figures(least, std::string("song_") + clock);
    }
    // One pass as the device would have met it, the machine's stalls included: the
    // worst of the passes, and how many of its buffers took more than a tenth.
    size_t worst_pass = 0;
    for (size_t p = 0; p < PASSES; p++)
        if (*std::max_element(passes[p].wall.begin(), passes[p].wall.end()) >
            *std::max_element(passes[worst_pass].wall.begin(), passes[worst_pass].wall.end()))
            worst_pass = p;
    figures(passes[worst_pass].wall, "pass_wall");
    state.counters["pass_wall_over_tenth"] = static_cast<double>(
        std::count_if(passes[worst_pass].wall.begin(), passes[worst_pass].wall.end(),
                      [&](double w) { return w > 0.1 * buffer_seconds; }));
    state.counters["machine_stall"] = stall / buffer_seconds;
    state.counters["song_seconds"] = static_cast<double>(song_frames) / FREQ;
    state.counters["underruns"] = sound_stream_underruns();
    state.counters["sounding_fraction"] =
        passes[0].wall.empty() ? 0 : static_cast<double>(passes[0].sounding) / static_cast<double>(passes[0].wall.size());
    kvarel_engine_close(e);
    mem_free(e);
    sound_stream_close();
}
BENCHMARK(BM_HeavySongBuffers)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
