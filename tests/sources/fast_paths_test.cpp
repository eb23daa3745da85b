// Fast paths of the render against plain rules kept here.
//
// The Sampler's mixer against a plain frame-by-frame reference of the same rules, kept
// here and written straight from them: loop ends (forward, ping-pong, none, and the
// type that plays as none), direction changes, the sample's end, the interpolation
// neighbour at the loop end and the data end, gain ramps, and the 16-bit wrap of the
// sums. Random samples, loops, start positions, steps (from standing still to steps
// that cross the loop several times per frame), gains, ramps and buffer splits; every
// output sample and the voice's final state must be equal.
//
// The Generator's triangle, saw and rectangle without envelope, 8 frames at a time,
// against the waveform rules frame by frame, with random pitches, gains, panning, voice
// counts, mono and stereo, and buffer splits.
//
// The conversion of the network's output to interleaved 16-bit stereo, 8 frames at a
// time, against the rule: +-1024 and beyond clip, the rest is s * 32.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "modnet/sampler.h"
#include "song/song.h"
#include "tests/modnet/modnet_test_util.h"
#include "tests/sources/reference_loop.h"

namespace {

// A sample as the mixer sees it: interleaved values, 8 or 16 bits, its loop.
struct ref_sample {
    std::vector<int> values; // interleaved, in the stored range
    int bits = 16;
    int channels = 1;
    int length = 0; // frames
    int loop_type = 0, l0 = 0, ll = 0;
};

// The voice fields the mixer reads and writes.
struct ref_voice {
    int32_t playing = 1;
    int32_t pos = 0, frac = 0, step = 0, step_frac = 0, reverse = 0;
    int32_t ramp_frames = 0, ramp_step_l = 0, ramp_step_r = 0, vol_l = 0, vol_r = 0;
};

int ref_value(const ref_sample &s, int frame, int ch)
{
    int v = s.values[(size_t)frame * s.channels + (s.channels == 2 ? ch : 0)];
    return s.bits == 8 ? v * 256 : v;
}

// One voice over n frames, added into out0/out1 with 16-bit wrap-around.
void ref_mix(ref_voice &v, const ref_sample &s, bool interp, bool ramp, int16_t *out0, int16_t *out1, int n)
{
    // A loop plays only when it starts inside the sample and has a length.
    bool loop_valid = s.l0 >= 0 && s.l0 < s.length && s.ll > 0;
    int l0 = loop_valid ? s.l0 : 0, ll = loop_valid ? s.ll : 0, end = l0 + ll;
    bool forward = s.loop_type == SAMPLER_LOOP_FORWARD, pingpong = s.loop_type == SAMPLER_LOOP_PINGPONG;
    bool looping = ll > 0 && (forward || pingpong);
    for (int i = 0; i < n && v.playing; i++) {
        if (looping && v.pos >= end) {
            if (forward) {
                while (v.pos >= end)
                    v.pos -= ll;
            } else {
                v.frac -= v.step_frac;
                if (v.frac < 0) {
                    v.frac += 65536;
                    v.pos--;
                }
                v.pos -= v.step;
                v.reverse = 1;
            }
        }
        if (v.reverse && !pingpong)
            v.reverse = 0;
        if (v.reverse && pingpong && v.pos < l0) {
            v.frac += v.step_frac;
            if (v.frac > 65535) {
                v.frac -= 65536;
                v.pos++;
            }
            v.pos += v.step;
            v.reverse = 0;
        }
        if (v.pos >= s.length) {
            v.pos = s.length;
            v.frac = 0;
            v.playing = 0;
            break;
        }
        int value[2] = {0, 0};
        for (int ch = 0; ch < 2; ch++) {
            if (v.pos < 0)
                continue;
            int x0 = ref_value(s, v.pos, ch);
            if (!interp) {
                value[ch] = x0;
                continue;
            }
            int next;
            if (looping && v.pos >= end - 1)
                next = forward ? l0 : v.pos;
            else
                next = v.pos + 1 < s.length ? v.pos + 1 : s.length - 1;
            int x1 = ref_value(s, next, ch);
            int w1 = v.frac >> 1, w0 = 32767 - w1;
            value[ch] = (x0 * w0 + x1 * w1) >> 15;
        }
        if (v.reverse) {
            v.frac -= v.step_frac;
            if (v.frac < 0) {
                v.frac += 65536;
                v.pos--;
            }
            v.pos -= v.step;
        } else {
            v.frac += v.step_frac;
            if (v.frac > 65535) {
                v.frac -= 65536;
                v.pos++;
            }
            v.pos += v.step;
        }
        if (ramp && v.ramp_frames > 0) {
            v.vol_l += v.ramp_step_l;
            v.vol_r += v.ramp_step_r;
            v.ramp_frames--;
        }
        out0[i] = (int16_t)(uint16_t)(out0[i] + (int32_t)(((int64_t)(v.vol_l >> 7) * value[0]) >> 20));
        out1[i] = (int16_t)(uint16_t)(out1[i] + (int32_t)(((int64_t)(v.vol_r >> 7) * value[1]) >> 20));
    }
}

struct random_case {
    std::mt19937 rng;
    explicit random_case(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }

    ref_sample sample()
    {
        ref_sample s;
        s.bits = chance(50) ? 16 : 8;
        s.channels = chance(30) ? 2 : 1;
        s.length = chance(10) ? range(1, 4) : range(5, 400);
        const int lo = s.bits == 16 ? -32768 : -128, hi = s.bits == 16 ? 32767 : 127;
        for (int i = 0; i < s.length * s.channels; i++)
            s.values.push_back(chance(5) ? (chance(50) ? lo : hi) : range(lo, hi));
        s.loop_type = range(0, 99) < 40 ? SAMPLER_LOOP_FORWARD : (chance(70) ? SAMPLER_LOOP_PINGPONG : range(0, 3));
        s.l0 = chance(5) ? range(-3, s.length + 3) : range(0, s.length - 1);
        // Mostly inside the data, sometimes ending beyond it, sometimes of length 1.
        int room = s.length - (s.l0 > 0 ? s.l0 : 0);
        s.ll = chance(10) ? 1 : (chance(10) ? range(room, room + 50) : range(0, room > 0 ? room : 1));
        return s;
    }

    // A step from standing still to several loop lengths per frame.
    void step(ref_voice &v, int loop_length)
    {
        switch (range(0, 5)) {
        case 0: v.step = 0; v.step_frac = range(0, 65535); break;
        case 1: v.step = 0; v.step_frac = range(0, 3000); break;
        case 2: v.step = range(1, 3); v.step_frac = range(0, 65535); break;
        case 3: v.step = range(loop_length, 4 * loop_length + 10); v.step_frac = range(0, 65535); break;
        case 4: v.step = range(0, 97391); v.step_frac = range(0, 65532) & ~3; break;
        default: v.step = range(0, 2); v.step_frac = 65536 / range(1, 9) & 0xFFFF; break;
        }
        // Whole steps land exactly on loop and sample ends.
        if (chance(20))
            v.step_frac = 0;
    }

    // Gains x4096: whole gains (the usual case), odd values, large and negative ones.
    int32_t gain()
    {
        switch (range(0, 3)) {
        case 0: return range(0, 1024) * 4096;
        case 1: return range(-4080, 4080) * 4096;
        case 2: return range(-(1 << 28), 1 << 28);
        default: return range(0, 65536) * 4096;
        }
    }
};

// The Sampler rig: one voice per sample slot, its fields set directly, and a tick so
// long that none falls in the test, so that the mixer alone decides the output.
struct fast_rig {
    modnet_test_net t{0, 44100};
    int s = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t.net);
    sampler_data &data() { return *static_cast<sampler_data *>(t[s].data); }

    void put(int slot, const ref_sample &rs)
    {
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(s, sampler_header_chunk(slot), SAMPLER_HEADER_SIZE, 0, t.net));
        h->length = rs.length;
        h->loop_start = rs.l0;
        h->loop_length = rs.ll;
        h->volume = 64;
        h->panning = 128;
        h->type = (uint8_t)(rs.loop_type | (rs.bits == 16 ? SAMPLER_TYPE_16BIT : 0) |
                            (rs.channels == 2 ? SAMPLER_TYPE_STEREO : 0));
        int bytes = rs.bits / 8;
        auto *d = static_cast<uint8_t *>(modnet_new_chunk(s, sampler_data_chunk(slot), (int)rs.values.size() * bytes,
                                                          bytes + (rs.channels == 2 ? 8 : 0), t.net));
        for (size_t i = 0; i < rs.values.size(); i++) {
            if (rs.bits == 16)
                reinterpret_cast<int16_t *>(d)[i] = (int16_t)rs.values[i];
            else
                reinterpret_cast<int8_t *>(d)[i] = (int8_t)rs.values[i];
        }
    }
    void set_voice(int n, int sample, const ref_voice &r)
    {
        sampler_voice &v = data().voices[n];
        v = {};
        v.playing = r.playing;
        v.channel_id = n;
        v.sample = sample;
        v.pos = r.pos;
        v.pos_frac = r.frac;
        v.step = r.step;
        v.step_frac = r.step_frac;
        v.reverse = r.reverse;
        v.ramp_frames = r.ramp_frames;
        v.ramp_step_l = r.ramp_step_l;
        v.ramp_step_r = r.ramp_step_r;
        v.vol_l = r.vol_l;
        v.vol_r = r.vol_r;
    }
};

void expect_voice(const sampler_voice &v, const ref_voice &r, const std::string &where)
{
    EXPECT_EQ(v.playing, r.playing) << where;
    EXPECT_EQ(v.pos, r.pos) << where;
    EXPECT_EQ(v.pos_frac, r.frac) << where;
    EXPECT_EQ(v.reverse, r.reverse) << where;
    EXPECT_EQ(v.vol_l, r.vol_l) << where;
    EXPECT_EQ(v.vol_r, r.vol_r) << where;
    EXPECT_EQ(v.ramp_frames, r.ramp_frames) << where;
}

TEST(SamplerFastPaths, RandomVoicesMatchTheReferenceFrameByFrame)
{
    constexpr int CASES = 1200;
    for_each_simd_level([] {
        for (uint32_t seed = 1; seed <= CASES; seed++) {
            random_case rc(seed);
            fast_rig rig;
            const bool interp = rc.chance(70), ramp = rc.chance(60);
            rig.t.set_ctl(rig.s, SAMPLER_CTL_SAMPLE_INTERP, interp);
            rig.t.set_ctl(rig.s, SAMPLER_CTL_VOLUME_INTERP, ramp);
            const int voices = rc.range(1, 2);
            rig.t.set_ctl(rig.s, SAMPLER_CTL_POLYPHONY, voices);
            std::vector<ref_sample> samples;
            std::vector<ref_voice> refs;
            for (int n = 0; n < voices; n++) {
                samples.push_back(rc.sample());
                const ref_sample &smp = samples.back();
                rig.put(n, smp);
                ref_voice r;
                r.pos = rc.chance(90) ? rc.range(0, smp.length - 1) : rc.range(smp.length - 2, smp.length + 2);
                r.frac = rc.chance(30) ? 0 : rc.range(0, 65535);
                rc.step(r, smp.ll > 0 ? smp.ll : 1);
                // Backwards inside a ping-pong loop, as after a turn (or wherever, rarely).
                r.reverse = smp.loop_type == SAMPLER_LOOP_PINGPONG ? rc.chance(40) : rc.chance(5);
                r.vol_l = rc.gain();
                r.vol_r = rc.chance(50) ? r.vol_l : rc.gain();
                if (rc.chance(50)) {
                    r.ramp_frames = rc.range(0, 700);
                    bool still = rc.chance(30);
                    r.ramp_step_l = still ? 0 : rc.range(-40000, 40000);
                    r.ramp_step_r = still ? 0 : rc.range(-40000, 40000);
                    // The gains stay inside 32 bits over the ramp, as the tick's limits make them.
                    r.vol_l = rc.range(-(1 << 28), 1 << 28);
                    r.vol_r = rc.range(-(1 << 28), 1 << 28);
                }
                refs.push_back(r);
                rig.set_voice(n, n, r);
            }
            rig.data().tick_pos = 0;
            rig.t.net->tick_size = 1 << 30; // 4M frames: no tick in the test

            int total = rc.range(1, 1500);
            std::vector<int16_t> ref0, ref1;
            for (int done = 0; done < total;) {
                int piece = rc.chance(20) ? rc.range(1, 9) : rc.range(1, 600);
                if (piece > total - done)
                    piece = total - done;
                bool any = false;
                for (const ref_voice &r : refs)
                    any = any || r.playing;
                ref0.assign(piece, 0);
                ref1.assign(piece, 0);
                for (int n = 0; n < voices; n++)
                    ref_mix(refs[n], samples[n], interp, ramp, ref0.data(), ref1.data(), piece);
                modnet_result result = rig.t.render_handler(rig.s, piece);
                std::string where = "seed " + std::to_string(seed) + " frame " + std::to_string(done);
                if (any) {
                    for (int i = 0; i < piece; i++) {
                        ASSERT_EQ(rig.t[rig.s].channels_out[0][i], ref0[i]) << where << " + " << i;
                        ASSERT_EQ(rig.t[rig.s].channels_out[1][i], ref1[i]) << where << " + " << i;
                    }
                } else {
                    EXPECT_EQ(result, 0) << where;
                }
                for (int n = 0; n < voices; n++)
                    expect_voice(rig.data().voices[n], refs[n], where + " voice " + std::to_string(n));
                if (::testing::Test::HasFailure())
                    return;
                done += piece;
            }
        }
    });
}

TEST(SongFastPaths, StereoConversionFollowsTheClipRuleOnEveryFrame)
{
    auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "fast_paths_test"));
    ASSERT_EQ(kvarel_engine_init(0, e), 0);
    int slot = modnet_add_synth(modnet_probe_source, "P", 0, 0, 0, e->net);
    ASSERT_GT(slot, 0);
    modnet_make_link(0, slot, e->net);
    e->net->global_volume = 256; // unity: the output synth holds the probe's values
    auto &probe = *static_cast<modnet_probe_data *>(e->net->synths[slot].data);
    probe.ramp = 1; // channel k plays value[k] + i
    // Ramps of 61 frames across both clip points, zero and the extremes; the right
    // channel runs elsewhere, so that a swap of the sides shows.
    const int starts[] = {-1050, 990, -30, -32768, 32706, 1024, -1024};
    constexpr int FRAMES = 61; // 7 blocks of 8 and a tail
    for (int start : starts) {
        probe.value[0] = (int16_t)start;
        probe.value[1] = (int16_t)(-start - 20);
        int calls = probe.calls;
        int16_t pcm[2 * FRAMES + 2];
        pcm[2 * FRAMES] = pcm[2 * FRAMES + 1] = 7;
        kvarel_render(pcm, KVAREL_FORMAT_INT16, 2, 44100, FRAMES, e);
        ASSERT_EQ(probe.calls, calls + 1) << "one piece, so the network's buffers hold the whole render";
        for (int i = 0; i < FRAMES; i++) {
            for (int k = 0; k < 2; k++) {
                int s = e->net->synths[0].channels_in[k][i];
                ASSERT_EQ(s, (int16_t)(probe.value[k] + i)) << start;
                int expected = s >= 1024 ? 32767 : (s <= -1024 ? -32768 : s * 32);
                EXPECT_EQ(pcm[2 * i + k], expected) << "start " << start << " frame " << i << " side " << k;
            }
        }
        EXPECT_EQ(pcm[2 * FRAMES], 7);
        EXPECT_EQ(pcm[2 * FRAMES + 1], 7);
    }
    kvarel_engine_close(e);
    mem_free(e);
}

// The Generator's waveform (-1024..1024) at phase c.f, by its rules.
int ref_generator_wave(int type, uint32_t c, uint32_t f)
{
    switch (type) {
    case 0: { // triangle
        int32_t x = (int32_t)(((c & 7) << 13) + (f >> 3));
        int32_t w = (c & 8) ? 32767 - x : x - 32767;
        return (w * 2048) >> 16;
    }
    case 1: { // saw
        int32_t w = 32767 - (int32_t)((c & 15) << 12) - (int32_t)(f >> 4);
        return (w * 2048) >> 16;
    }
    default: // rectangle
        return (c & 16) ? 1023 : -1024;
    }
}

TEST(GeneratorFastPaths, RandomVoicesMatchTheWaveformRules)
{
    for (uint32_t seed = 1; seed <= 200; seed++) {
        random_case rc(seed);
        modnet_test_net t(0, 44100);
        const int g = modnet_add_synth(modnet_generator_handler, "G", 0, 0, 0, t.net);
        const int type = rc.range(0, 2), volume = rc.range(0, 256), panning = rc.range(0, 256);
        const bool mono = rc.chance(30);
        t.set_ctl(g, 0, volume);
        t.set_ctl(g, 1, type);
        t.set_ctl(g, 2, panning);
        t.set_ctl(g, 5, 16);
        t.set_ctl(g, 6, mono ? 1 : 0);
        struct ref_gen {
            uint32_t c = 4, f = 0;
            int32_t step = 0, step_frac = 0;
            int32_t gain[2] = {0, 0};
        };
        std::vector<ref_gen> voices(rc.range(1, 3));
        for (size_t v = 0; v < voices.size(); v++) {
            const int note = rc.range(0, 119), velocity = rc.range(0, 256);
            ASSERT_EQ(t.note_on(g, note, velocity, (int)v), (int)v);
            modnet_freq_to_step(modnet_pitch_to_freq(t.net->pitch), 44100, &voices[v].step, &voices[v].step_frac);
            const int32_t a = (volume * velocity) >> 8;
            const int32_t n = panning; // voice pan 128 at note-on
            voices[v].gain[0] = voices[v].gain[1] = a;
            if (n >= 128)
                voices[v].gain[0] = ((256 - n) * a) >> 7;
            else
                voices[v].gain[1] = (a * n) >> 7;
        }
        const int channels = mono ? 1 : 2;
        int total = rc.range(1, 3000);
        for (int done = 0; done < total;) {
            int piece = rc.chance(20) ? rc.range(1, 9) : rc.range(1, 900);
            if (piece > total - done)
                piece = total - done;
            std::vector<int16_t> ref[2] = {std::vector<int16_t>(piece, 0), std::vector<int16_t>(piece, 0)};
            for (ref_gen &v : voices) {
                for (int i = 0; i < piece; i++) {
                    const int s = ref_generator_wave(type, v.c, v.f);
                    for (int k = 0; k < channels; k++)
                        ref[k][i] = (int16_t)(uint16_t)(ref[k][i] + s * v.gain[k] / 256);
                    v.f += (uint32_t)v.step_frac;
                    v.c += (uint32_t)v.step;
                    if (v.f > 65535) {
                        v.c++;
                        v.f -= 65536;
                    }
                }
            }
            ASSERT_EQ(t.render_handler(g, piece), 1);
            for (int k = 0; k < channels; k++)
                for (int i = 0; i < piece; i++)
                    ASSERT_EQ(t[g].channels_out[k][i], ref[k][i])
                        << "seed " << seed << " frame " << done + i << " channel " << k;
            done += piece;
        }
    }
}

} // namespace
