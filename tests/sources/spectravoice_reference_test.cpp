// SpectraVoice's render against a plain reference of its rules, kept here and written
// straight from them: frame by frame, one output channel after the other from the
// stored voice, the right channel half a table away, interpolated or plain table reads,
// the Generator's envelope (attack, sustain on and off, release, no envelope at all) and
// pan law with per-voice pan. The wavetable is the module's own (its synthesis has
// tests of its own); random table sizes, harmonics, controllers, network rates, notes,
// velocities, pitch changes (up to steps of many table lengths), note-offs, local pan
// events, all notes off, clean, and random buffer splits. Every output sample and the
// render's result must be equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "modnet/sampler.h"
#include "tests/modnet/modnet_test_util.h"
#include "tests/sources/reference_loop.h"

namespace {

// Controller numbers as the handler numbers them; CTLS_USED = 8 is how many the reference models,
// with SAMPLE_SIZE last.
enum { VOLUME = 0, PANNING, ATTACK, RELEASE, POLYPHONY, MODE, SUSTAIN, SAMPLE_SIZE, CTLS_USED };
const int CTL_MIN[CTLS_USED] = {0, 0, 0, 0, 1, 0, 0, 0};
// Polyphony runs from 1 to 16, matching the 16 entries of voices[]; modes run from 0 to 4.
const int CTL_MAX[CTLS_USED] = {256, 256, 512, 512, 16, 4, 1, 4};

// phase is the integer table position and frac its 16-bit fraction; env is full scale at 2^30.
struct ref_voice {
    int32_t playing = 0, velocity = 0, env_attack = 0, pan = 128;
    uint32_t phase = 0, frac = 0, step = 0, step_frac = 0, env = 0;
};

// Envelope step per frame from a time controller; for example, Attack 100 at 8363 Hz gives (100 *
// 8363) >> 18 = 3, so the step is 2^20 / 3 = 349525. A result of 0 gives 2^30, which reaches full
// scale in one frame.
uint32_t ref_env_step(int time, int freq)
{
    const uint32_t a = (uint32_t)(time * freq) >> 18;
    return a ? (1u << 20) / a : 1u << 30;
}

// Splits the pitch's frequency by the network rate into a whole step and a 16-bit fraction whose
// low two bits are always 0. For note 48 at 8363 Hz this gives step 1 and fraction 0.
void ref_step(ref_voice &v, int pitch, int freq)
{
    const uint32_t f = modnet_pitch_to_freq(pitch);
    v.step = f / freq;
    v.step_frac = (((f % freq) << 14) / freq) << 2;
}

// start_pos moves on by 333 with every note-on, so successive notes start 333 entries apart in the
// table.
struct ref_sv {
    int ctl[CTLS_USED];
    int freq;
    std::vector<int16_t> table;
    ref_voice voices[16];
    uint32_t start_pos = 0;

    int c(int n) const { return ctl[n] < CTL_MIN[n] ? CTL_MIN[n] : (ctl[n] > CTL_MAX[n] ? CTL_MAX[n] : ctl[n]); }

    // Returns 1 once any voice has written to out, and then later voices add to what is there. It
    // returns 0, with out left untouched, when no voice among the first c(POLYPHONY) is playing.
    int render(int16_t **out, int n)
    {
        // Modes 1 and 3 are mono; modes 2 and 3 read the table plainly, and modes 0 and 4
        // interpolate.
        const int mode = c(MODE), channels = (mode == 1 || mode == 3) ? 1 : 2;
        const bool interp = mode != 2 && mode != 3, sustain = c(SUSTAIN) != 0;
        // The envelope is off only when both Attack and Release are 0.
        const bool envelope = c(ATTACK) != 0 || c(RELEASE) != 0;
        const uint32_t attack = ref_env_step(c(ATTACK), freq), release = ref_env_step(c(RELEASE), freq);
        // The mask works only because the table size is a power of two (4096 to 65536).
        const uint32_t size = (uint32_t)table.size(), mask = size - 1;
        bool written = false;
        for (int vn = 0; vn < c(POLYPHONY); vn++) {
            ref_voice &vo = voices[vn];
            if (!vo.playing)
                continue;
            // With no envelope, a released note, or any note while Sustain is off, stops at once.
            // If it is the first voice, it still zeroes the block and counts as written, so that
            // render returns 1 and the next one returns 0.
            if (!envelope && (!vo.env_attack || !sustain)) {
                vo.playing = 0;
                if (!written)
                    for (int ch = 0; ch < channels; ch++)
                        for (int i = 0; i < n; i++)
                            out[ch][i] = 0;
                written = true;
                continue;
            }
            // For example, volume 256 and velocity 256 give a = 256.
            const int32_t a = (c(VOLUME) * vo.velocity) >> 8;
            // The voice's own pan is shifted by the global Panning and clamped to 0..256. The far
            // side then falls off linearly: pan 0 keeps gain[0] = a and makes gain[1] = 0, while
            // pan 200 gives gain[0] = (56 * a) >> 7.
            int32_t pan = vo.pan + c(PANNING) - 128;
            pan = pan < 0 ? 0 : (pan > 256 ? 256 : pan);
            int32_t gain[2] = {a, a};
            if (pan >= 128)
                gain[0] = ((256 - pan) * a) >> 7;
            else
                gain[1] = (a * pan) >> 7;
            // Each channel replays the voice from the same starting state, so both channels read
            // the same phases. The state after the last channel is what the voice keeps.
            ref_voice end = vo;
            for (int ch = 0; ch < channels; ch++) {
                ref_voice w = vo;
                // The right channel reads half a table ahead of the left one.
                const uint32_t o = ch == 1 ? size / 2 : 0;
                for (int i = 0; i < n; i++) {
                    // A voice that ended earlier in this block leaves its remaining frames zero if
                    // it is the first writer.
                    if (!w.playing) {
                        if (!written)
                            out[ch][i] = 0;
                        continue;
                    }
                    const uint32_t idx = (w.phase + o) & mask;
                    int32_t s = table[idx];
                    if (interp) {
                        // frac >> 1 is a 15-bit weight; frac 32768 gives wt 16384, which averages
                        // the two neighbouring entries.
                        const int32_t wt = (int32_t)(w.frac >> 1);
                        s = (table[idx] * (32767 - wt) + table[(idx + 1) & mask] * wt) >> 15;
                    }
                    const int32_t t = s * gain[ch] / 256;
                    // The top 10 bits of env scale the sample out of 1024; for example, env = 2^30
                    // gives 1024, which is full level. A further >> 5 leaves headroom for mixing.
                    const int32_t y = envelope ? (t * (int32_t)(w.env >> 20) / 1024) >> 5 : t >> 5;
                    // The sum wraps to 16 bits through the uint16_t cast.
                    out[ch][i] = (int16_t)(uint16_t)(written ? out[ch][i] + y : y);
                    w.frac += w.step_frac;
                    w.phase += w.step;
                    if (w.frac > 65535) {
                        w.phase++;
                        w.frac -= 65536;
                    }
                    if (envelope) {
                        if (w.env_attack) {
                            w.env += attack;
                            // Attack stops at 2^30. With Sustain on it holds there until a
                            // note-off; with Sustain off it goes straight into release.
                            if (w.env > (1u << 30) - 1) {
                                w.env = 1u << 30;
                                if (!sustain)
                                    w.env_attack = 0;
                            }
                        } else {
                            w.env -= release;
                            // Subtracting past zero wraps the unsigned value above 2^30, which
                            // ends the voice.
                            if (w.env > 1u << 30) {
                                w.env = 0;
                                w.playing = 0;
                            }
                        }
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
    int ctl(int n)
    {
        // edge_ctl can choose the value itself; otherwise the ranges below apply.
        if (int v; edge_ctl(CTL_MIN[n], CTL_MAX[n], 9, v))
            return v;
        if (n == ATTACK || n == RELEASE) // often none or short, so that notes pass every stage
            return chance(30) ? 0 : (chance(80) ? range(1, 30) : range(0, 512));
        return range(CTL_MIN[n], CTL_MAX[n]);
    }
};

TEST(SpectraVoiceReference, RandomVoicesMatchTheRulesFrameByFrame)
{
    const int rates[] = {44100, 22050, 48000, 8000};
    // The same 150 seeds run at every SIMD level, so each level has to match the reference.
    for_each_simd_level([&] {
        for (uint32_t seed = 1; seed <= 150; seed++) {
            random_source rs(seed);
            ref_sv ref{};
            ref.freq = rates[rs.range(0, 3)];
            reference_rig rig(modnet_spectravoice_handler, "SV", ref.freq);
            modnet_test_net &t = rig.t;
            const int s = rig.s;
            // A table of 4096..16384 entries (now and then 65536) from two random harmonics.
            t.set_ctl(s, SAMPLE_SIZE, rs.chance(90) ? rs.range(0, 2) : 4);
            // Chunk 0 holds each harmonic's frequency as two bytes, low byte first, and chunk 1
            // holds its volume.
            auto *freqs = static_cast<uint8_t *>(modnet_get_chunk(s, 0, t.net));
            auto *volumes = static_cast<uint8_t *>(modnet_get_chunk(s, 1, t.net));
            ASSERT_TRUE(freqs && volumes);
            for (int h = 0; h < 2; h++) {
                const int f = rs.range(20, 15000);
                freqs[2 * h] = (uint8_t)(f & 255);
                freqs[2 * h + 1] = (uint8_t)(f >> 8);
                volumes[h] = (uint8_t)rs.range(1, 255);
            }
            // The table is rebuilt from the harmonics just written, then copied into the
            // reference.
            spectravoice_recalc_samples(t[s].data, s, t.net);
            int size = 0;
            const int16_t *table = spectravoice_wavetable(t[s].data, &size);
            ASSERT_TRUE(table && size >= 4096);
            ref.table.assign(table, table + size);
            for (int n = 0; n < CTLS_USED; n++) {
                ref.ctl[n] = rs.ctl(n);
                t.set_ctl(s, n, ref.ctl[n]);
            }
            // ids[v] is the channel_id that started voice v. Later events change a reference voice
            // only when both synth_channel and channel_id match.
            int ids[16] = {};
            const int total = rs.range(1, 10000);
            const auto event = [&](int what) {
                modnet_net *net = t.net;
                net->channel_id = rs.range(0, 5);
                net->synth_channel = rs.range(0, 16); // 16: beyond the voices
                ref_voice *owned = net->synth_channel < 16 && ids[net->synth_channel] == net->channel_id
                                       ? &ref.voices[net->synth_channel]
                                       : nullptr;
                // The thresholds split the event code: below 35 a note-on, then note-off, pitch,
                // velocity, local pan, a controller change, all notes off, and at 98 and above
                // clean.
                if (what < 35) {
                    net->velocity = rs.range(0, 256);
                    // The pitch is mostly a note's pitch, otherwise a raw value far outside the
                    // note range.
                    net->pitch = rs.chance(80) ? modnet_note_pitch(rs.range(0, 126), 0, 0) : rs.range(-12000, 30719) * 4;
                    // The handler returns the voice it chose, and the reference restarts that same
                    // voice from scratch.
                    const int v = (int)rig.command(MODNET_CMD_NOTE_ON);
                    ASSERT_TRUE(v >= 0 && v < 16);
                    ref_voice &r = ref.voices[v];
                    r = ref_voice{};
                    ref_step(r, net->pitch, ref.freq);
                    // For example, the first three notes start at entries 0, 333 and 666.
                    r.phase = ref.start_pos & (uint32_t)(size - 1);
                    ref.start_pos += 333;
                    r.playing = 1;
                    r.velocity = net->velocity;
                    r.env_attack = 1;
                    ids[v] = net->channel_id;
                } else if (what < 55) {
                    rig.command(MODNET_CMD_NOTE_OFF);
                    if (owned)
                        owned->env_attack = 0;
                } else if (what < 62) {
                    net->pitch = rs.range(-12000, 30719) * 4;
                    rig.command(MODNET_CMD_SET_PITCH);
                    if (owned)
                        ref_step(*owned, net->pitch, ref.freq);
                } else if (what < 68) {
                    net->velocity = rs.range(0, 256);
                    rig.command(MODNET_CMD_SET_VELOCITY);
                    if (owned)
                        owned->velocity = net->velocity;
                } else if (what < 76) {
                    net->ctl_num = PANNING;
                    net->ctl_val = rs.range(0, 32767);
                    EXPECT_EQ(rig.command(MODNET_CMD_SET_LOCAL_CTL), 1);
                    if (owned)
                        owned->pan = net->ctl_val >> 7;
                } else if (what < 96) {
                    const int n = rs.range(0, CTLS_USED - 2); // the table size changes only with a new table
                    ref.ctl[n] = rs.ctl(n);
                    t.set_ctl(s, n, ref.ctl[n]);
                } else if (what < 98) {
                    rig.command(MODNET_CMD_ALL_NOTES_OFF);
                    // All notes off only releases the voices, so their envelopes still run out.
                    for (ref_voice &r : ref.voices)
                        r.env_attack = 0;
                } else {
                    rig.command(MODNET_CMD_CLEAN);
                    // Clean stops every voice at once, with no release.
                    for (ref_voice &r : ref.voices)
                        r.playing = 0;
                }
            };
            run_reference_case(
                rs, t[s], total, 4, "seed " + std::to_string(seed), event,
                [&](int16_t **want, int piece) { return ref.render(want, piece); },
                [&](int piece, bool &) { return t.render_handler(s, piece); });
            // The later seeds are skipped after a fatal failure.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    });
}

} // namespace
