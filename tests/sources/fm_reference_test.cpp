// The FM synthesizer's render against a plain reference of its rules, kept here and
// written straight from them: frame by frame, one output channel after the other, the
// envelope tables built entry by entry, the sine from the half-sine table. Random
// controllers (operator multipliers, feedback, depth scaling, volumes, envelope lengths
// and levels, panning, polyphony, all four modes), random notes, velocities and pitch
// changes (up to pitches above the top octave), note-offs, controller changes while
// notes sound (envelopes shortened under a held or released voice) and random buffer
// splits. Every output sample, the untouched buffers and the render's result must be
// equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/modnet/modnet_test_util.h"
#include "tests/sources/reference_loop.h"

namespace {

enum {
    C_VOLUME = 0, M_VOLUME, PANNING, C_FREQ_MUL, M_FREQ_MUL, M_FEEDBACK, C_ATTACK, C_DECAY, C_SUSTAIN, C_RELEASE,
    M_ATTACK, M_DECAY, M_SUSTAIN, M_RELEASE, M_SCALING, POLYPHONY, MODE, CTLS
};
const int CTL_MIN[CTLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
const int CTL_MAX[CTLS] = {256, 256, 256, 16, 16, 256, 512, 512, 256, 512, 512, 512, 256, 512, 4, 16, 3};

const std::vector<int32_t> &ref_sine()
{
    static const std::vector<int32_t> t = [] {
        std::vector<int32_t> v(4096);
        for (int i = 0; i < 512; i++)
            v[i] = i < 256 ? sine_table[i] * 128 : -sine_table[i - 256] * 128;
        for (int p = 0; p < 16; p++)
            for (int i = 0; i < 512; i++)
                v[i] = (v[(i + 511) % 512] + v[(i + 1) % 512]) / 2;
        for (int i = 4095; i >= 0; i--)
            v[i] = v[i / 8];
        for (int p = 0; p < 8; p++)
            for (int i = 0; i < 4096; i++)
                v[i] = (v[(i + 4095) % 4096] + v[(i + 1) % 4096]) / 2;
        return v;
    }();
    return t;
}

// Attack from 0 to peak over a steps, decay to sus over d, release to 0 over r; each
// ramp's first entry overwrites the previous ramp's last. Returns the last step.
int ref_envelope(std::vector<int32_t> &t, int a, int d, int r, int peak, int sus)
{
    t.assign(1540, 0);
    if (a > 0) {
        int64_t step = ((int64_t)peak << 16) / a;
        for (int i = 0; i <= a; i++)
            t[i] = (int32_t)((i * step) >> 16);
    }
    int64_t v = (int64_t)peak << 16, step = ((int64_t)(sus - peak) << 16) / (d > 0 ? d : 1);
    for (int i = 0; i <= d; i++, v += step)
        t[a + i] = (int16_t)(v >> 16);
    v = (int64_t)sus << 16;
    step = (-(int64_t)sus << 16) / (r > 0 ? r : 1);
    for (int i = 0; i <= r; i++, v += step)
        t[a + d + i] = (int16_t)(v >> 16);
    return a + d + r;
}

struct ref_voice {
    int32_t playing = 0, velocity = 0, key_on = 0, note = 0;
    uint32_t phase_c = 0, phase_m = 0, step = 0;
    int32_t pos_c = 0, pos_m = 0;
};

uint32_t ref_step(int pitch)
{
    uint32_t freq = modnet_pitch_to_freq(pitch);
    return ((freq / 44100) << 16) | ((((freq % 44100) * 16384) / 44100) * 4);
}

struct ref_fm {
    int ctl[CTLS];
    ref_voice voices[16];

    int c(int n) const { return ctl[n] < CTL_MIN[n] ? CTL_MIN[n] : (ctl[n] > CTL_MAX[n] ? CTL_MAX[n] : ctl[n]); }

    // One render of n frames into out (2 buffers); returns the render's result.
    int render(int16_t **out, int n)
    {
        const int mode = c(MODE), channels = (mode == 1 || mode == 3) ? 1 : 2;
        const bool hq = mode < 2;
        std::vector<int32_t> env_c, env_m;
        const int end_c = ref_envelope(env_c, c(C_ATTACK), c(C_DECAY), c(C_RELEASE), 16384, 64 * c(C_SUSTAIN));
        const int v = c(M_VOLUME);
        const int end_m =
            ref_envelope(env_m, c(M_ATTACK), c(M_DECAY), c(M_RELEASE), 64 * v, 64 * ((c(M_SUSTAIN) * v) >> 8));
        auto level = [hq](const std::vector<int32_t> &t, int32_t pos) {
            int i = pos >> 8, w = pos & 255;
            return hq ? (t[i] * (256 - w) + t[i + 1] * w) / 256 : t[i];
        };
        const std::vector<int32_t> &sine = ref_sine();
        bool written = false;
        for (int vn = 0; vn < c(POLYPHONY); vn++) {
            ref_voice &vo = voices[vn];
            if (!vo.playing)
                continue;
            const uint32_t sc = c(C_FREQ_MUL) ? vo.step * c(C_FREQ_MUL) : vo.step >> 1;
            const uint32_t sm = c(M_FREQ_MUL) ? vo.step * c(M_FREQ_MUL) : vo.step >> 1;
            const int32_t sus_c = (c(C_ATTACK) + c(C_DECAY)) * 256, sus_m = (c(M_ATTACK) + c(M_DECAY)) * 256;
            int32_t k = 128 - vo.note;
            for (int j = 1; j < c(M_SCALING); j++)
                k = ((128 - vo.note) * k) >> 7;
            const int32_t a = (vo.velocity * c(C_VOLUME)) >> 8;
            int32_t gain[2] = {a, a};
            if (c(PANNING) >= 128)
                gain[0] = a * (256 - c(PANNING)) >> 7;
            else
                gain[1] = a * c(PANNING) >> 7;
            ref_voice end = vo;
            for (int ch = 0; ch < channels; ch++) {
                ref_voice w = vo;
                for (int i = 0; i < n; i++) {
                    if (!w.playing) {
                        if (!written)
                            out[ch][i] = 0;
                        continue;
                    }
                    int32_t em = level(env_m, w.pos_m);
                    if (c(M_SCALING) > 0)
                        em = em * k / 128;
                    const int32_t p = (int32_t)(w.phase_m >> 10) & 4095;
                    int32_t m;
                    if (c(M_FEEDBACK) == 0) {
                        m = sine[p] * em / 16384;
                    } else {
                        const int32_t f = sine[p] * c(M_FEEDBACK) / 256;
                        m = sine[(p + f) & 4095] * em / 16384;
                    }
                    const int32_t cv = gain[ch] * sine[((int32_t)(w.phase_c >> 10) + m) & 4095] / 256;
                    const int32_t ec = level(env_c, w.pos_c);
                    const int32_t s = (ec * cv / 16384) >> 5;
                    out[ch][i] = (int16_t)(uint16_t)(written ? out[ch][i] + s : s);
                    w.phase_c += sc;
                    w.phase_m += sm;
                    w.pos_c++;
                    w.pos_m++;
                    if (w.key_on) {
                        w.pos_c = w.pos_c > sus_c ? sus_c : w.pos_c;
                        w.pos_m = w.pos_m > sus_m ? sus_m : w.pos_m;
                    } else {
                        if (w.pos_m >= end_m * 256)
                            w.pos_m = (end_m - 1) * 256 > 0 ? (end_m - 1) * 256 : 0;
                        if (w.pos_c >= end_c * 256)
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

    // A controller value: mostly short envelopes, so that voices pass every stage and
    // end within the test; now and then the extremes or a stored value out of range.
    int ctl(int n)
    {
        if (int v; edge_ctl(CTL_MIN[n], CTL_MAX[n], 20, v))
            return v;
        switch (n) {
        case C_ATTACK: case C_DECAY: case C_RELEASE: case M_ATTACK: case M_DECAY: case M_RELEASE:
            return chance(80) ? range(0, 12) : range(0, 512);
        case M_FEEDBACK:
            return chance(50) ? 0 : range(0, 256);
        case M_SCALING:
            return chance(60) ? 0 : range(1, 4);
        case C_FREQ_MUL: case M_FREQ_MUL:
            return chance(50) ? range(0, 3) : range(0, 16);
        default:
            return range(CTL_MIN[n], CTL_MAX[n]);
        }
    }
    int pitch()
    {
        switch (range(0, 3)) {
        case 0: return modnet_note_pitch(range(0, 126), range(-128, 127), 0);
        case 1: return range(-30000, 0) * 4; // above the top octave
        default: return range(0, 7679) * 4;
        }
    }
};

TEST(FMReference, RandomVoicesMatchTheRulesFrameByFrame)
{
    constexpr int CASES = 400;
    for_each_simd_level([] {
        for (uint32_t seed = 1; seed <= CASES; seed++) {
            random_source rs(seed);
            reference_rig rig(modnet_fm_handler, "FM");
            ref_fm ref{};
            for (int n = 0; n < CTLS; n++) {
                ref.ctl[n] = rs.ctl(n);
                rig.t.set_ctl(rig.s, n, ref.ctl[n]);
            }
            rig.command(MODNET_CMD_SET_LOCAL_CTL);
            int ids[16] = {}; // each voice's channel id (0 until its first note)
            const int total = rs.range(1, 12000);
            // Events between pieces: notes, note-offs, pitch and velocity changes, controller
            // changes, now and then all notes off or a clean.
            const auto event = [&](int what) {
                modnet_net *net = rig.t.net;
                net->channel_id = rs.range(0, 5);
                net->synth_channel = rs.range(0, 15);
                // A command for one note reaches the voice only while the voice still
                // belongs to the channel id of that note.
                ref_voice *owned = ids[net->synth_channel] == net->channel_id ? &ref.voices[net->synth_channel] : nullptr;
                if (what < 35) {
                    net->note = rs.chance(95) ? rs.range(0, 126) : rs.range(127, 255); // beyond: API callers
                    net->velocity = rs.chance(80) ? rs.range(0, 256) : 256;
                    net->pitch = rs.chance(70) ? modnet_note_pitch(net->note, 0, 0) : rs.pitch();
                    const int v = (int)rig.command(MODNET_CMD_NOTE_ON);
                    ASSERT_TRUE(v >= 0 && v < 16);
                    ref_voice &r = ref.voices[v];
                    r = ref_voice{};
                    r.playing = 1;
                    r.key_on = 1;
                    r.velocity = net->velocity;
                    r.note = net->note;
                    r.step = ref_step(net->pitch);
                    ids[v] = net->channel_id;
                } else if (what < 60) {
                    rig.command(MODNET_CMD_NOTE_OFF);
                    if (owned)
                        owned->key_on = 0;
                } else if (what < 68) {
                    net->pitch = rs.pitch();
                    rig.command(MODNET_CMD_SET_PITCH);
                    if (owned)
                        owned->step = ref_step(net->pitch);
                } else if (what < 74) {
                    net->velocity = rs.range(0, 256);
                    rig.command(MODNET_CMD_SET_VELOCITY);
                    if (owned)
                        owned->velocity = net->velocity;
                } else if (what < 96) {
                    const int n = rs.range(0, CTLS - 1);
                    ref.ctl[n] = rs.ctl(n);
                    rig.t.set_ctl(rig.s, n, ref.ctl[n]);
                    rig.command(rs.chance(50) ? MODNET_CMD_SET_LOCAL_CTL : MODNET_CMD_SET_GLOBAL_CTL);
                } else if (what < 98) {
                    rig.command(MODNET_CMD_ALL_NOTES_OFF);
                    for (ref_voice &r : ref.voices)
                        r.key_on = 0;
                } else {
                    rig.command(MODNET_CMD_CLEAN);
                    for (ref_voice &r : ref.voices)
                        r.playing = 0;
                }
            };
            run_reference_case(
                rs, rig.t[rig.s], total, 4, "seed " + std::to_string(seed), event,
                [&](int16_t **want, int piece) { return ref.render(want, piece); },
                [&](int piece, bool &) { return rig.t.render_handler(rig.s, piece); });
            if (::testing::Test::HasFatalFailure())
                return;
        }
    });
}

} // namespace
