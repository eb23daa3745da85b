// The Kicker's render against a plain reference of its rules, kept here and written
// straight from them: frame by frame, one output channel after the other from the
// stored voice, the envelope with its attack, single- and double-speed decay and the
// jump to the threshold, the pitch following the level. Random controllers (both
// waveforms, volume, panning, attack and release times, level added, acceleration
// threshold, polyphony, anticlick), network rates, notes, velocities (a few far out of
// range, negative or large), pitch changes, note-offs in the attack, local waveform
// changes (including values that silence a voice), all notes off, and random buffer
// splits, some rendered with buffer 0 alone. Every output sample and the render's result
// must be equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/modnet/modnet_test_util.h"
#include "tests/sources/reference_loop.h"

namespace {

enum { VOLUME = 0, TYPE, PANNING, ATTACK, RELEASE, VOL_ADD, ENV_ACCEL, POLYPHONY, ANTICLICK, CTLS };
const int CTL_MIN[CTLS] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
const int CTL_MAX[CTLS] = {256, 1, 256, 512, 512, 1024, 1024, 4, 1};

struct ref_voice {
    int32_t playing = 0, velocity = 0, env_attack = 0, accel = 0, type = 0;
    uint32_t phase = 0, step = 0, env = 0;
};

uint32_t ref_env_step(int time, int freq)
{
    const uint32_t a = (uint32_t)(time * freq) >> 18;
    return a ? (1u << 20) / a : 1u << 30;
}

uint32_t ref_step(int pitch, int freq)
{
    const uint32_t f = modnet_pitch_to_freq(pitch);
    return ((f / freq) << 16) | ((((f % freq) << 14) / freq) << 2);
}

// Waveform value times a / 256, truncated toward zero; 0 for an unknown type.
int32_t ref_wave(int type, uint32_t phase, int32_t a)
{
    const uint32_t c = phase >> 16, f = phase & 65535;
    if (type == 0) {
        const int32_t x = (int32_t)(((c & 7) << 13) + (f >> 3));
        const int32_t w = (c & 8) ? 32767 - x : x - 32767;
        return ((w * 2048) >> 16) * a / 256;
    }
    if (type == 1)
        return ((c & 16) ? 1023 : -1024) * a / 256;
    return 0;
}

struct ref_kicker {
    int ctl[CTLS];
    int freq;
    ref_voice voices[4];

    int c(int n) const { return ctl[n] < CTL_MIN[n] ? CTL_MIN[n] : (ctl[n] > CTL_MAX[n] ? CTL_MAX[n] : ctl[n]); }

    int render(int16_t **out, int n)
    {
        const uint32_t attack = ref_env_step(c(ATTACK), freq), release = ref_env_step(c(RELEASE), freq);
        const uint32_t threshold = 1024 - c(ENV_ACCEL);
        bool written = false;
        for (int vn = 0; vn < c(POLYPHONY); vn++) {
            ref_voice &vo = voices[vn];
            if (!vo.playing)
                continue;
            const int32_t a = (vo.velocity * c(VOLUME)) >> 8;
            int32_t gain[2] = {a, a};
            if (c(PANNING) >= 128)
                gain[0] = (256 - c(PANNING)) * a >> 7;
            else
                gain[1] = c(PANNING) * a >> 7;
            ref_voice end = vo;
            for (int ch = 0; ch < 2; ch++) {
                ref_voice w = vo;
                for (int i = 0; i < n; i++) {
                    if (!w.playing) {
                        if (!written)
                            out[ch][i] = 0;
                        continue;
                    }
                    int32_t level = c(VOL_ADD) + (int32_t)(w.env >> 20);
                    level = level > 1024 ? 1024 : level;
                    const int32_t s = ref_wave(w.type, w.phase, gain[ch]) * level / 1024;
                    out[ch][i] = (int16_t)(uint16_t)(written ? out[ch][i] + s : s);
                    w.phase += (uint32_t)(((uint64_t)(w.env >> 20) * w.step) >> 10);
                    if (w.env_attack) {
                        w.env += attack;
                        if (w.env > (1u << 30) - 1) {
                            w.env = 1u << 30;
                            w.env_attack = 0;
                        }
                    } else {
                        w.env -= release;
                        if ((w.env >> 20) > threshold) {
                            w.env -= release;
                        } else if (w.accel) {
                            w.env = threshold << 20;
                            w.accel = 0;
                        }
                        if (w.env > 1u << 30)
                            w.playing = 0;
                    }
                }
                end = w;
            }
            vo = end;
            written = true;
        }
        return written ? 1 : 0;
    }
};

struct random_source : reference_random {
    using reference_random::reference_random;
    // Mostly 0..256; now and then a value an event may carry beyond it (negative gains,
    // gains too large for 16-bit products), which the render must follow as well.
    int velocity() { return chance(4) ? range(-40000, 40000) : range(0, 256); }
    int ctl(int n)
    {
        if (int v; edge_ctl(CTL_MIN[n], CTL_MAX[n], 9, v))
            return v;
        if (n == ATTACK || n == RELEASE) // mostly short, so that kicks end within the test
            return chance(85) ? range(0, 40) : range(0, 512);
        return range(CTL_MIN[n], CTL_MAX[n]);
    }
};

TEST(KickerReference, RandomVoicesMatchTheRulesFrameByFrame)
{
    const int rates[] = {44100, 22050, 48000, 8000};
    for_each_simd_level([&] {
        for (uint32_t seed = 1; seed <= 300; seed++) {
            random_source rs(seed);
            std::mt19937 mono_rng(seed); // apart from rs, so the other draws stay as they were
            std::uniform_int_distribution<int> mono_draw(0, 99);
            ref_kicker ref{};
            ref.freq = rates[rs.range(0, 3)];
            reference_rig rig(modnet_kicker_handler, "K", ref.freq);
            modnet_test_net &t = rig.t;
            const int s = rig.s;
            for (int n = 0; n < CTLS; n++) {
                ref.ctl[n] = rs.ctl(n);
                t.set_ctl(s, n, ref.ctl[n]);
            }
            int ids[4] = {};
            const int total = rs.range(1, 15000);
            const auto event = [&](int what) {
                modnet_net *net = t.net;
                net->channel_id = rs.range(0, 3);
                net->synth_channel = rs.range(0, 4); // 4: beyond the voices
                ref_voice *owned = net->synth_channel < 4 && ids[net->synth_channel] == net->channel_id
                                       ? &ref.voices[net->synth_channel]
                                       : nullptr;
                if (what < 35) {
                    net->velocity = rs.velocity();
                    net->pitch = rs.chance(80) ? modnet_note_pitch(rs.range(0, 126), 0, 0) : rs.range(-20000, 30719) * 4;
                    const int v = (int)rig.command(MODNET_CMD_NOTE_ON);
                    ASSERT_TRUE(v >= 0 && v < 4);
                    ref_voice &r = ref.voices[v];
                    r = ref_voice{};
                    r.playing = 1;
                    r.velocity = net->velocity;
                    r.step = ref_step(net->pitch, ref.freq);
                    r.phase = ref.ctl[ANTICLICK] ? 4u << 16 : 0; // any stored value but 0 is on
                    r.env_attack = 1;
                    r.accel = 1;
                    r.type = ref.ctl[TYPE]; // as stored: a value beyond 0..1 is silent
                    ids[v] = net->channel_id;
                } else if (what < 55) {
                    rig.command(MODNET_CMD_NOTE_OFF);
                    if (owned)
                        owned->env_attack = 0;
                } else if (what < 63) {
                    net->pitch = modnet_note_pitch(rs.range(0, 126), rs.range(-128, 127), 0);
                    rig.command(MODNET_CMD_SET_PITCH);
                    if (owned)
                        owned->step = ref_step(net->pitch, ref.freq);
                } else if (what < 70) {
                    net->velocity = rs.velocity();
                    rig.command(MODNET_CMD_SET_VELOCITY);
                    if (owned)
                        owned->velocity = net->velocity;
                } else if (what < 78) {
                    net->ctl_num = TYPE;
                    net->ctl_val = rs.chance(85) ? rs.range(0, 1) : rs.range(2, 9);
                    EXPECT_EQ(rig.command(MODNET_CMD_SET_LOCAL_CTL), 1);
                    if (owned)
                        owned->type = net->ctl_val;
                } else if (what < 97) {
                    const int n = rs.range(0, CTLS - 1);
                    ref.ctl[n] = rs.ctl(n);
                    t.set_ctl(s, n, ref.ctl[n]);
                } else {
                    rig.command(MODNET_CMD_ALL_NOTES_OFF);
                    for (ref_voice &r : ref.voices)
                        r.playing = 0;
                }
            };
            run_reference_case(
                rs, t[s], total, 3, "seed " + std::to_string(seed), event,
                [&](int16_t **want, int piece) { return ref.render(want, piece); },
                [&](int piece, bool &mono) {
                    // Now and then only buffer 0 is given: channel 0 alone, the voices moving on alike.
                    mono = mono_draw(mono_rng) < 10;
                    modnet_synth &sy = t[s];
                    int16_t *outs[2] = {sy.channels_out[0], mono ? nullptr : sy.channels_out[1]};
                    return sy.handler(sy.data, s, sy.channels_in, outs, piece, MODNET_CMD_RENDER, t.net);
                });
            if (::testing::Test::HasFatalFailure())
                return;
        }
    });
}

} // namespace
