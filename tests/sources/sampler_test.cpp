// The Sampler: stored records, envelope tables, playback of 8/16-bit mono/stereo data
// with and without interpolation, loops, pan law, envelopes with sustain and fade-out,
// gain ramps, auto-vibrato, tuning, the keyboard map, records that lie about their
// data, the render's lock, and the Sampler inside a network.
//
// Most cases run the network at 8363 frames per second, so note 48 (freq 8363) steps
// exactly one frame per frame. With every level at its default the gain is 512 per
// side: gain x4096 >> 7 = 16384, and 16384 * x >> 20 = x >> 6, so a 16-bit value x is
// heard as x >> 6 (8-bit values count x256).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "modnet/sampler.h"
#include "tests/modnet/modnet_test_util.h"

namespace {

struct sampler_fixture {
    modnet_test_net t;
    int s;
    explicit sampler_fixture(int freq = 8363, int tick_frames = 64) : t(0, freq)
    {
        s = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t.net);
        t.net->tick_size = tick_frames << 8;
    }
    sampler_data &data() { return *static_cast<sampler_data *>(t[s].data); }
    sampler_voice &voice(int v) { return data().voices[v]; }
    sampler_instrument &ins() { return *static_cast<sampler_instrument *>(modnet_get_chunk(s, 0, t.net)); }
    void set(int ctl, int value) { t.set_ctl(s, ctl, value); }
    // Sample n from interleaved values, with its loop.
    sampler_sample &put(int n, const std::vector<int> &values, int bits, bool stereo, int loop = 0, int l0 = 0,
                        int ll = 0)
    {
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(s, sampler_header_chunk(n), SAMPLER_HEADER_SIZE, 0, t.net));
        int ch = stereo ? 2 : 1;
        h->length = (int)values.size() / ch;
        h->loop_start = l0;
        h->loop_length = ll;
        h->volume = 64;
        h->panning = 128;
        h->type = (uint8_t)(loop | (bits == 16 ? SAMPLER_TYPE_16BIT : 0) | (stereo ? SAMPLER_TYPE_STEREO : 0));
        int bytes = bits / 8;
        auto *d = static_cast<uint8_t *>(modnet_new_chunk(s, sampler_data_chunk(n), (int)values.size() * bytes,
                                                          bytes + (stereo ? 8 : 0), t.net));
        for (size_t i = 0; i < values.size(); i++) {
            if (bits == 16)
                reinterpret_cast<int16_t *>(d)[i] = (int16_t)values[i];
            else
                reinterpret_cast<int8_t *>(d)[i] = (int8_t)values[i];
        }
        if (ins().samples_num < n + 1)
            ins().samples_num = (uint16_t)(n + 1);
        return *h;
    }
    modnet_result render(int frames) { return t.render_handler(s, frames); }
    int out(int ch, int i) { return t[s].channels_out[ch][i]; }
    int note(int n, int velocity = 256, int id = 0) { return t.note_on(s, n, velocity, id); }
    void off(int v, int id = 0) { t.note_off(s, v, id); }
};

std::vector<int> ramp16(int n, int scale) // (i + 1) * scale
{
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back((i + 1) * scale);
    return v;
}

// A constant 16-bit sample of 64 frames looping as a whole: it plays as long as the
// voice lives, and (without interpolation) 16384 is heard as gain / 2.
sampler_sample &put_dc(sampler_fixture &f)
{
    f.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
    return f.put(0, std::vector<int>(64, 16384), 16, false, SAMPLER_LOOP_FORWARD, 0, 64);
}

} // namespace

TEST(SamplerRecords, DefaultInstrumentImage)
{
    sampler_fixture f;
    int size = 0, flags = -1;
    ASSERT_EQ(modnet_get_chunk_info(f.s, 0, f.t.net, &size, &flags), 0);
    EXPECT_EQ(size, 2364);
    EXPECT_EQ(flags, 0);
    const auto *b = static_cast<const uint8_t *>(modnet_get_chunk(f.s, 0, f.t.net));
    auto u16 = [b](int off) { return b[off] | (b[off + 1] << 8); };
    EXPECT_EQ(b[244], 64);  // volume
    EXPECT_EQ(b[246], 128); // panning
    EXPECT_EQ(b[228], 4);   // volume points
    EXPECT_EQ(b[229], 4);   // panning points
    EXPECT_EQ(b[230], 1);   // volume sustain point
    EXPECT_EQ(b[236], 0);   // envelopes off
    const int vol[8] = {0, 0, 32, 64, 128, 32, 256, 0}, pan[8] = {0, 32, 64, 0, 128, 64, 180, 32};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(u16(132 + 2 * i), vol[i]) << i;
        EXPECT_EQ(u16(180 + 2 * i), pan[i]) << i;
    }
    EXPECT_EQ(u16(250 + 2 * 32), 1024); // vol_table[32]: the peak point
    EXPECT_EQ(u16(1274 + 2 * 0), 512);  // pan_table[0]: centre
    for (int off = 2300; off < 2364; off++)
        EXPECT_EQ(b[off], 0) << "pointer placeholders are stored as 0";
}

TEST(SamplerRecords, EnvelopeTables)
{
    struct env_case {
        const char *what;
        std::vector<sampler_env_point> points;
        std::vector<std::pair<int, int>> expect; // index, value
    };
    // Default volume points: 0..32 rises by (64 << 10) / 32 = 2048 per tick (32 per
    // entry); 32..128 falls by -32768 / 96 = -341; 128..256 falls by -256.
    const env_case cases[] = {
        {"default volume", {{0, 0}, {32, 64}, {128, 32}, {256, 0}},
         {{0, 0}, {16, 512}, {32, 1024}, {33, 1018}, {80, (65536 - 341 * 48) >> 6}, {128, 512}, {192, 256}, {256, 0}, {511, 0}}},
        {"one point makes nothing", {{0, 64}}, {{0, 0}, {10, 0}}},
        {"walk stops where x falls back", {{0, 64}, {10, 64}, {5, 0}, {20, 0}}, {{0, 1024}, {10, 1024}, {11, 0}, {20, 0}}},
        {"equal x holds the later value", {{0, 0}, {0, 64}, {8, 64}}, {{0, 1024}, {8, 1024}}},
        {"positions beyond 511 write nothing beyond the table", {{500, 64}, {600, 64}}, {{499, 0}, {500, 1024}, {511, 1024}}},
        {"values above 64 count as 64", {{0, 200}, {4, 200}}, {{0, 1024}, {4, 1024}}},
    };
    for (const env_case &c : cases) {
        sampler_instrument ins{};
        std::memcpy(ins.vol_points, c.points.data(), c.points.size() * sizeof(sampler_env_point));
        ins.vol_points_num = (uint8_t)c.points.size();
        ins.pan_points_num = 0;
        ins.vol_table[300] = 77; // stale values are cleared
        sampler_compute_envelopes(&ins);
        for (auto [i, v] : c.expect)
            EXPECT_EQ(ins.vol_table[i], v) << c.what << " entry " << i;
        if (c.points.back().x < 300) {
            EXPECT_EQ(ins.vol_table[300], 0) << c.what;
        }
    }
}

TEST(Sampler, EmptyInstrumentPlaysNothing)
{
    sampler_fixture f;
    EXPECT_EQ(f.note(48), 0);
    EXPECT_EQ(f.voice(0).playing, 0);
    f.t[f.s].channels_out[0][0] = 999;
    EXPECT_EQ(f.render(64), 0);
    EXPECT_EQ(f.out(0, 0), 999) << "a silent render leaves the outputs untouched";

    // A map entry at or above samples_num plays nothing either.
    f.put(0, ramp16(8, 640), 16, false);
    f.ins().sample_map[48] = 3;
    EXPECT_EQ(f.note(48), 0);
    EXPECT_EQ(f.render(64), 0);
}

TEST(Sampler, EightAndSixteenBitDataPlayAtTheSameLevel)
{
    for (int bits : {8, 16}) {
        sampler_fixture f;
        f.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
        std::vector<int> v = bits == 8 ? std::vector<int>{127, -128, 100, 0} : std::vector<int>{32512, -32768, 25600, 0};
        f.put(0, v, bits, false);
        EXPECT_EQ(f.note(48), 0);
        EXPECT_EQ(f.render(6), 1);
        const int expect[6] = {508, -512, 400, 0, 0, 0}; // x >> 6, then the end
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(f.out(0, i), expect[i]) << bits << "-bit frame " << i;
            EXPECT_EQ(f.out(1, i), expect[i]) << bits << "-bit frame " << i;
        }
        EXPECT_EQ(f.voice(0).playing, 0) << "the voice ends at the end of an unlooped sample";
        EXPECT_EQ(f.voice(0).pos, 4);
        EXPECT_EQ(f.render(6), 0);
    }
}

TEST(Sampler, LoopsForwardAndPingPong)
{
    struct loop_case {
        int type;
        std::vector<int> positions; // frames fetched, -1 = silence after the end
    };
    // Sample of 8 frames with values (pos + 1) * 640, heard as (pos + 1) * 10; loop 2..5.
    const loop_case cases[] = {
        {SAMPLER_LOOP_OFF, {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {SAMPLER_LOOP_FORWARD, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2}},
        {SAMPLER_LOOP_PINGPONG, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 2, 3, 4, 5, 5, 4, 3, 2, 2}},
        {3, {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}}, // no such loop type
    };
    for (const loop_case &c : cases) {
        sampler_fixture f;
        f.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
        f.put(0, ramp16(8, 640), 16, false, c.type, 2, 4);
        f.note(48);
        // Two renders, so that the loop state carries across a render boundary.
        f.render(7);
        std::vector<int> got;
        for (int i = 0; i < 7; i++)
            got.push_back(f.out(0, i));
        f.render(12);
        for (int i = 0; i < 12; i++)
            got.push_back(f.out(0, i));
        for (size_t i = 0; i < c.positions.size(); i++)
            EXPECT_EQ(got[i], c.positions[i] < 0 ? 0 : (c.positions[i] + 1) * 10) << "type " << c.type << " frame " << i;
    }
}

TEST(Sampler, LinearInterpolationAndItsNeighbours)
{
    // At 16726 frames per second note 48 steps half a frame: fractions 0 and 32768, so
    // weights w1 = 0 or 16384 and w0 = 32767 - w1.
    auto lin = [](int x0, int x1, int w1) { return ((x0 * (32767 - w1) + x1 * w1) >> 15) >> 6; };
    const int h = 16384;
    struct interp_case {
        int type, l0, ll;
        std::vector<int> expect;
    };
    const interp_case cases[] = {
        // The last frame's neighbour is itself; then the voice ends.
        {SAMPLER_LOOP_OFF, 0, 0,
         {lin(1000, 2000, 0), lin(1000, 2000, h), lin(2000, 3000, 0), lin(2000, 3000, h), lin(3000, 4000, 0),
          lin(3000, 4000, h), lin(4000, 4000, 0), lin(4000, 4000, h), 0, 0}},
        // A forward loop's last frame leans on the loop start.
        {SAMPLER_LOOP_FORWARD, 1, 3,
         {lin(1000, 2000, 0), lin(1000, 2000, h), lin(2000, 3000, 0), lin(2000, 3000, h), lin(3000, 4000, 0),
          lin(3000, 4000, h), lin(4000, 2000, 0), lin(4000, 2000, h), lin(2000, 3000, 0), lin(2000, 3000, h)}},
        // A ping-pong loop's last frame leans on itself.
        {SAMPLER_LOOP_PINGPONG, 1, 3,
         {lin(1000, 2000, 0), lin(1000, 2000, h), lin(2000, 3000, 0), lin(2000, 3000, h), lin(3000, 4000, 0),
          lin(3000, 4000, h), lin(4000, 4000, 0), lin(4000, 4000, h), lin(4000, 4000, h), lin(4000, 4000, 0)}},
    };
    for (const interp_case &c : cases) {
        sampler_fixture f(16726);
        f.put(0, {1000, 2000, 3000, 4000}, 16, false, c.type, c.l0, c.ll);
        f.note(48);
        ASSERT_EQ(f.voice(0).step_frac, 32768);
        f.render(10);
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(f.out(0, i), c.expect[i]) << "loop type " << c.type << " frame " << i;
    }
}

TEST(Sampler, StereoChannelsStayApart)
{
    for (int bits : {8, 16}) {
        for (int interp : {0, 1}) {
            sampler_fixture f;
            f.set(SAMPLER_CTL_SAMPLE_INTERP, interp);
            int unit = bits == 8 ? 1 : 256; // stored unit; 8-bit values count x256
            std::vector<int> v;
            for (int i = 0; i < 4; i++) {
                v.push_back(20 * (i + 1) * unit);
                v.push_back(-10 * (i + 1) * unit);
            }
            f.put(0, v, bits, true);
            f.note(48);
            f.render(4);
            for (int i = 0; i < 4; i++) {
                int l = 20 * (i + 1) * 256, r = -10 * (i + 1) * 256;
                if (interp) { // fraction 0: x * 32767 >> 15
                    l = (l * 32767) >> 15;
                    r = (r * 32767) >> 15;
                }
                EXPECT_EQ(f.out(0, i), l >> 6) << bits << "-bit interp " << interp << " frame " << i;
                EXPECT_EQ(f.out(1, i), r >> 6) << bits << "-bit interp " << interp << " frame " << i;
            }
        }
    }
}

TEST(Sampler, PanLaw)
{
    // N = sample panning + Panning + voice pan + panning envelope (128 when off) - 384;
    // a DC sample of 16384 is heard as half the side's gain.
    struct pan_case {
        int sample_pan, ctl, pan_env_zero;
        int left, right;
    };
    const pan_case cases[] = {
        {128, 128, 0, 256, 256}, // centre: 512 each
        {0, 0, 0, 256, 0},       // N < 0
        {255, 256, 0, 0, 256},   // N > 256
        {192, 128, 0, 128, 256}, // N = 192: left 64 * 4, right min(512, 768)
        {64, 128, 0, 256, 128},  // N = 64
        {128, 128, 1, 256, 0},   // panning envelope at 0 moves N to 0
    };
    for (const pan_case &c : cases) {
        sampler_fixture f;
        f.set(SAMPLER_CTL_PANNING, c.ctl);
        put_dc(f).panning = (uint8_t)c.sample_pan;
        if (c.pan_env_zero) {
            f.ins().pan_points[0] = {0, 0};
            f.ins().pan_points[1] = {100, 0};
            f.ins().pan_points_num = 2;
            f.ins().pan_type = SAMPLER_ENV_ON;
            sampler_compute_envelopes(&f.ins());
        }
        f.note(48);
        f.render(4);
        EXPECT_EQ(f.out(0, 3), c.left) << "sample pan " << c.sample_pan << " ctl " << c.ctl;
        EXPECT_EQ(f.out(1, 3), c.right) << "sample pan " << c.sample_pan << " ctl " << c.ctl;
    }
}

TEST(Sampler, VolumeEnvelopeSustainAndFadeOut)
{
    // One tick per frame. A DC sample of 16384 is heard as env >> 2 (gain = env / 2).
    sampler_fixture f(8363, 1);
    f.set(SAMPLER_CTL_VOLUME_INTERP, 0);
    put_dc(f);
    f.ins().vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN;
    f.ins().vol_fadeout = 4096; // the fade falls by 8192 per tick
    int v = f.note(48);
    ASSERT_EQ(f.render(40), 1);
    for (int k = 0; k <= 32; k++)
        EXPECT_EQ(f.out(0, k), 8 * k) << "attack, frame " << k; // vol_table[k] = 32k
    for (int k = 33; k < 40; k++)
        EXPECT_EQ(f.out(0, k), 256) << "held at the sustain point, frame " << k;

    // The tick that ended the last render ran with the key down, so frame 0 still has
    // the held level; the m-th tick after the note-off sets frame m.
    f.off(v);
    ASSERT_EQ(f.render(10), 1);
    EXPECT_EQ(f.out(0, 0), 256);
    for (int m = 1; m <= 8; m++) {
        int env = ((65536 - 8192 * m) * f.ins().vol_table[31 + m]) >> 16;
        EXPECT_EQ(f.out(0, m), env >> 2) << "fade tick " << m;
    }
    EXPECT_EQ(f.voice(v).playing, 0) << "the ninth tick takes the fade below 0";
    EXPECT_EQ(f.out(0, 9), 0);
}

TEST(Sampler, NoteOffEndsAVoiceWithoutEnvelopeAtTheNextTick)
{
    // Ticks of 64 frames fall at the end of each 64-frame render.
    for (bool envelope : {false, true}) {
        sampler_fixture f;
        put_dc(f);
        if (envelope) {
            f.ins().vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN;
            f.ins().vol_points[0] = {0, 64}; // full from the start
            f.ins().vol_fadeout = 8192;      // the fade falls by 16384 per tick
            sampler_compute_envelopes(&f.ins());
        }
        int v = f.note(48);
        f.render(64);
        f.off(v);
        EXPECT_EQ(f.render(64), 1);
        EXPECT_EQ(f.out(0, 63), 256) << "the loop plays on until the tick";
        int renders = 0;
        while (f.voice(v).playing && renders < 10) {
            f.render(64);
            renders++;
        }
        EXPECT_EQ(renders, envelope ? 4 : 0) << (envelope ? "the fade ends the looped voice" : "stopped at the tick");
        EXPECT_EQ(f.voice(v).playing, 0);
    }
}

TEST(Sampler, VolumeRampReachesANewVelocityOverOneTick)
{
    sampler_fixture f(8363, 100);
    put_dc(f);
    int v = f.note(48);
    f.render(100); // ticks at its start and end, both at velocity 256
    EXPECT_EQ(f.out(0, 99), 256);
    f.t.net->synth_channel = v;
    f.t.net->velocity = 128;
    modnet_send(f.s, MODNET_CMD_SET_VELOCITY, f.t.net);
    f.render(100); // the tick at its end sees the new velocity
    EXPECT_EQ(f.out(0, 50), 256);
    f.render(100);
    // From gain 512 to 256 over the 100 frames: step (256 - 512) * 4096 / 100 = -10485.
    for (int j = 0; j < 100; j++)
        EXPECT_EQ(f.out(0, j), (2097152 - 10485 * (j + 1)) >> 13) << "frame " << j;
    f.render(100);
    EXPECT_EQ(f.out(0, 0), 128);
    EXPECT_EQ(f.out(0, 99), 128);

    // Without volume interpolation the new gain applies at the tick.
    f.set(SAMPLER_CTL_VOLUME_INTERP, 0);
    f.t.net->velocity = 256;
    modnet_send(f.s, MODNET_CMD_SET_VELOCITY, f.t.net);
    f.render(100);
    f.render(100);
    EXPECT_EQ(f.out(0, 0), 256);
}

TEST(Sampler, AutoVibratoBendsThePitchPerTick)
{
    struct vib_case {
        const char *what;
        int type, depth, sweep, rate;
        int d[3]; // period offset at the first three ticks (vib_pos 0, 16, 32)
    };
    const vib_case cases[] = {
        {"square", 2, 16, 0, 8, {127, 127, 127}},
        {"sine, negated while vib_pos > 0", 0, 128, 0, 8, {0, -((128 * 49) >> 8), -((128 * 97) >> 8)}},
        {"ramp down", 1, 64, 0, 8, {0, -32, -64}},
        {"square with sweep 4", 2, 16, 4, 8, {0, 63, 127}},
        {"no such type", 3, 16, 0, 8, {0, 0, 0}},
    };
    for (const vib_case &c : cases) {
        sampler_fixture f;
        put_dc(f);
        f.ins().vib_type = (uint8_t)c.type;
        f.ins().vib_depth = (uint8_t)c.depth;
        f.ins().vib_sweep = (uint8_t)c.sweep;
        f.ins().vib_rate = (uint8_t)c.rate;
        int v = f.note(48);
        const int renders[3] = {1, 63, 64}; // a tick before frame 0, then every 64 frames
        for (int k = 0; k < 3; k++) {
            f.render(renders[k]);
            int32_t step = 0, frac = 0;
            modnet_freq_to_step(modnet_pitch_to_freq(4 * 4608 + 4 * c.d[k]), 8363, &step, &frac);
            EXPECT_EQ(f.voice(v).step, step) << c.what << " tick " << k;
            EXPECT_EQ(f.voice(v).step_frac, frac) << c.what << " tick " << k;
        }
    }
}

TEST(Sampler, TuningAndPitchEvents)
{
    struct tune_case {
        const char *what;
        int sample_rel, sample_fine, ins_rel, ins_fine, synth_rel, synth_fine, note;
        int pitch; // expected voice pitch (4 x period)
    };
    const tune_case cases[] = {
        {"plain note 48", 0, 0, 0, 0, 0, 0, 48, 4 * 4608},
        {"sample an octave up", 12, 0, 0, 0, 0, 0, 48, 4 * 3840},
        {"instrument an octave down", 0, 0, -12, 0, 0, 0, 48, 4 * 5376},
        {"sample and instrument finetune halve", 0, 64, 0, -32, 0, 0, 48, 4 * (4608 - 32 + 16)},
        {"the synth's relative note comes with the event", 0, 0, 0, 0, 12, 0, 48, 4 * 3840},
        {"the synth's finetune comes with the event", 0, 0, 0, 0, 0, 100, 48, 4 * (4608 - 25)},
        {"a tuned note below 0 counts as 0", -60, 0, 0, 0, 0, 0, 10, 4 * (7680 - 0 - ((30720 - 2560 - 4 * 7040) >> 2))},
    };
    for (const tune_case &c : cases) {
        sampler_fixture f;
        sampler_sample &h = f.put(0, ramp16(4, 640), 16, false);
        h.relative_note = (int8_t)c.sample_rel;
        h.finetune = (int8_t)c.sample_fine;
        f.ins().relative_note = (int8_t)c.ins_rel;
        f.ins().finetune = (int8_t)c.ins_fine;
        f.t[f.s].relative_note = c.synth_rel;
        f.t[f.s].finetune = c.synth_fine;
        int v = f.note(c.note);
        EXPECT_EQ(f.voice(v).pitch, c.pitch) << c.what;
        int32_t step = 0, frac = 0;
        modnet_freq_to_step(modnet_pitch_to_freq(c.pitch), 8363, &step, &frac);
        EXPECT_EQ(f.voice(v).step, step) << c.what;
        EXPECT_EQ(f.voice(v).step_frac, frac) << c.what;

        // A slide moves the tuned pitch by the same amount as the event pitch.
        f.t.net->synth_channel = v;
        f.t.net->pitch -= 256;
        EXPECT_EQ(modnet_send(f.s, MODNET_CMD_SET_PITCH, f.t.net), 1);
        EXPECT_EQ(f.voice(v).pitch, c.pitch - 256) << c.what;
    }
    sampler_fixture f;
    f.put(0, ramp16(4, 640), 16, false).relative_note = 12;
    f.note(48);
    EXPECT_EQ(f.voice(0).step, 2);
    EXPECT_EQ(f.voice(0).step_frac, 0) << "an octave up steps two frames per frame";
}

TEST(Sampler, KeyboardMapAboveNote95UsesEntry95)
{
    sampler_fixture f;
    f.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
    f.put(0, ramp16(4, 640), 16, false);
    f.put(1, {-6400, -6400, -6400, -6400}, 16, false);
    f.ins().sample_map[95] = 1;
    for (int n : {95, 100, 127}) {
        int v = f.note(n);
        EXPECT_EQ(f.voice(v).playing, 1);
        EXPECT_EQ(f.voice(v).sample, 1) << "note " << n;
    }
    f.note(94);
    EXPECT_EQ(f.voice(f.data().next_voice).sample, 0);
}

TEST(Sampler, RecordsThatLieAboutTheirDataPlayOnlyTheData)
{
    struct lie_case {
        const char *what;
        int length, loop, l0, ll;
        std::vector<int> positions; // -1 = silence
    };
    // The data chunk holds 4 frames whatever the header says.
    const lie_case cases[] = {
        {"length beyond the data", 100, SAMPLER_LOOP_OFF, 0, 0, {0, 1, 2, 3, -1, -1}},
        {"loop starting beyond the data", 100, SAMPLER_LOOP_FORWARD, 50, 10, {0, 1, 2, 3, -1, -1}},
        {"loop running past the data", 4, SAMPLER_LOOP_FORWARD, 2, 100, {0, 1, 2, 3, -1, -1}},
        {"negative loop start", 4, SAMPLER_LOOP_PINGPONG, -5, 3, {0, 1, 2, 3, -1, -1}},
        {"negative length", -3, SAMPLER_LOOP_FORWARD, 0, 2, {-1, -1, -1, -1, -1, -1}},
    };
    for (const lie_case &c : cases) {
        sampler_fixture f;
        f.set(SAMPLER_CTL_SAMPLE_INTERP, 1);
        sampler_sample &h = f.put(0, ramp16(4, 640), 16, false, c.loop, c.l0, c.ll);
        h.length = c.length;
        f.note(48);
        f.render(6);
        for (int i = 0; i < 6; i++) {
            int p = c.positions[i];
            int expect = p < 0 ? 0 : (((p + 1) * 640 * 32767) >> 15) >> 6; // fraction 0
            EXPECT_EQ(f.out(0, i), expect) << c.what << " frame " << i;
        }
        EXPECT_EQ(f.voice(0).playing, 0) << c.what;
    }
}

TEST(Sampler, RenderWaitsForTheLock)
{
    sampler_fixture f;
    put_dc(f);
    f.note(48);
    mutex_lock(&f.data().lock);
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        f.render(64);
        rendered = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rendered.load(), 0) << "the render must wait while the GUI holds the lock";
    mutex_unlock(&f.data().lock);
    audio.join();
    EXPECT_EQ(rendered.load(), 1);
    EXPECT_EQ(f.out(0, 10), 256);
}

TEST(Sampler, PlaysInsideTheNetwork)
{
    sampler_fixture f;
    f.t.net->global_volume = 256;
    modnet_make_link(0, f.s, f.t.net);
    f.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
    f.put(0, ramp16(8, 640), 16, false, SAMPLER_LOOP_FORWARD, 0, 8);
    f.note(48);
    std::vector<int> left = f.t.render_collect(20, 7, 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(left[i], (i % 8 + 1) * 10) << "frame " << i;
    modnet_send(f.s, MODNET_CMD_CLEAN, f.t.net);
    f.t.render(8);
    EXPECT_EQ(f.t[0].channels_in[1][3], 0) << "CLEAN stops every voice";
}
