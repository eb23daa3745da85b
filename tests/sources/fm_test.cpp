// The FM synthesizer: the smoothed sine, carrier and modulator with frequency
// multipliers, feedback and depth scaling, envelope tables with HQ blending and LQ
// steps, sustain and release, panning and mono modes, the fixed internal rate, voice
// ownership, and tables rebuilt after controller events.
//
// Note 48 has freq 8363: at the internal 44100 Hz its step is 12428 (16.16), and one
// sine cycle is 2^22 phase units, so the sine index of frame k is (k * 12428) >> 10.
#include <gtest/gtest.h>

#include <vector>

#include "tests/modnet/modnet_test_util.h"

namespace {

enum {
    C_VOLUME = 0, M_VOLUME, PANNING, C_FREQ_MUL, M_FREQ_MUL, M_FEEDBACK, C_ATTACK, C_DECAY, C_SUSTAIN, C_RELEASE,
    M_ATTACK, M_DECAY, M_SUSTAIN, M_RELEASE, M_SCALING, POLYPHONY, MODE,
};

constexpr uint32_t STEP48 = 12428;

// The 4096-entry sine from the half-sine table: one 512-entry period (x128), 16 in-place
// smoothing passes, stretched 8 times, 8 more passes.
const std::vector<int> &sine4096()
{
    static std::vector<int> t = [] {
        std::vector<int> v(4096);
        for (int i = 0; i < 512; i++)
            v[i] = i < 256 ? sine_table[i] * 128 : -sine_table[i - 256] * 128;
        auto smooth = [&v](int n, int passes) {
            for (int p = 0; p < passes; p++)
                for (int i = 0; i < n; i++)
                    v[i] = (v[(i + n - 1) % n] + v[(i + 1) % n]) / 2;
        };
        smooth(512, 16);
        for (int i = 4095; i >= 0; i--)
            v[i] = v[i / 8];
        smooth(4096, 8);
        return v;
    }();
    return t;
}

int sine(int64_t i) { return sine4096()[(size_t)(i & 4095)]; }

struct fm_fixture {
    modnet_test_net t;
    int s;
    explicit fm_fixture(int freq = 44100) : t(0, freq) { s = modnet_add_synth(modnet_fm_handler, "FM", 0, 0, 0, t.net); }
    void set(int ctl, int value) { t.set_ctl(s, ctl, value); }
    // A carrier whose envelope is full from the first frame and stays there while the
    // key is held (attack 0, decay 1 at full sustain), and a silent modulator.
    void flat_carrier()
    {
        set(C_ATTACK, 0);
        set(C_DECAY, 1);
        set(C_SUSTAIN, 256);
        set(M_VOLUME, 0);
    }
    void flat_modulator()
    {
        set(M_VOLUME, 256);
        set(M_ATTACK, 0);
        set(M_DECAY, 1);
        set(M_SUSTAIN, 256);
    }
    modnet_result render(int frames) { return t.render_handler(s, frames); }
    int out(int ch, int i) { return t[s].channels_out[ch][i]; }
    int note(int n, int id = 0) { return t.note_on(s, n, 256, id); }
};

} // namespace

TEST(FM, SilentModulatorLeavesAPureCarrier)
{
    for (int mode : {0, 2}) {
        fm_fixture f;
        f.flat_carrier();
        f.set(MODE, mode);
        EXPECT_EQ(f.note(48), 0);
        ASSERT_EQ(f.render(300), 1);
        for (int k = 0; k < 300; k++) {
            int expect = sine((k * STEP48) >> 10) >> 5; // (16384 * c / 16384) >> 5
            EXPECT_EQ(f.out(0, k), expect) << "mode " << mode << " frame " << k;
            EXPECT_EQ(f.out(1, k), expect) << "mode " << mode << " frame " << k;
        }
    }
}

TEST(FM, ModulatorMultipliersFeedbackAndScaling)
{
    struct mod_case {
        const char *what;
        int cmul, mmul, feedback, scaling;
    };
    const mod_case cases[] = {
        {"modulator at the carrier's frequency", 1, 1, 0, 0},
        {"modulator an octave up", 1, 2, 0, 0},
        {"carrier multiplier 0 halves its frequency", 0, 3, 0, 0},
        {"feedback", 1, 1, 128, 0},
        {"depth scaling 2 at note 48: k = (80 * 80) >> 7 = 50", 1, 1, 0, 2},
    };
    for (const mod_case &c : cases) {
        fm_fixture f;
        f.flat_carrier();
        f.flat_modulator();
        f.set(C_FREQ_MUL, c.cmul);
        f.set(M_FREQ_MUL, c.mmul);
        f.set(M_FEEDBACK, c.feedback);
        f.set(M_SCALING, c.scaling);
        f.note(48);
        ASSERT_EQ(f.render(200), 1);
        uint32_t sc = c.cmul ? STEP48 * c.cmul : STEP48 >> 1, sm = STEP48 * c.mmul;
        int em = c.scaling ? 16384 * 50 / 128 : 16384;
        for (int k = 0; k < 200; k++) {
            int p = (int)((k * sm) >> 10) & 4095;
            int m = c.feedback ? sine(p + sine(p) * c.feedback / 256) * em / 16384 : sine(p) * em / 16384;
            int expect = sine(((k * sc) >> 10) + m) >> 5;
            EXPECT_EQ(f.out(0, k), expect) << c.what << " frame " << k;
        }
    }
}

TEST(FM, EnvelopeTablesBlendedAndStepped)
{
    // C.Attack 2, Decay 2, Sustain 128, Release 2 give the carrier table
    //   0: 0, 1: 8192, 2: 16384 (decay start), 3: 12288, 4: 8192 (release start), 5: 4096, 6: 0
    // with the end at step 6 and the key held at position 4 * 256.
    const int table[8] = {0, 8192, 16384, 12288, 8192, 4096, 0, 0};
    for (int mode : {0, 2}) {
        for (bool early_off : {false, true}) {
            fm_fixture f;
            f.set(M_VOLUME, 0);
            f.set(C_ATTACK, 2);
            f.set(C_DECAY, 2);
            f.set(C_SUSTAIN, 128);
            f.set(C_RELEASE, 2);
            f.set(MODE, mode);
            int v = f.note(48);
            if (early_off)
                f.t.note_off(f.s, v); // a note-off in the attack moves nothing
            auto level = [&](int pos) {
                int i = pos >> 8, w = pos & 255;
                return mode == 0 ? (table[i] * (256 - w) + table[i + 1] * w) / 256 : table[i];
            };
            // Held: positions run to 1024 and stay. Released at once: they run on, and the
            // voice ends when the position reaches the end, 6 * 256.
            ASSERT_EQ(f.render(1600), 1);
            for (int k = 0; k < 1600; k++) {
                int pos = early_off ? k : (k < 1024 ? k : 1024);
                int c = sine((k * STEP48) >> 10);
                int expect = pos >= 1536 ? 0 : (level(pos) * c / 16384) >> 5;
                EXPECT_EQ(f.out(0, k), expect) << "mode " << mode << " early off " << early_off << " frame " << k;
            }
            if (!early_off) {
                f.t.note_off(f.s, v);
                ASSERT_EQ(f.render(600), 1);
                for (int k = 0; k < 600; k++) {
                    int pos = 1024 + k;
                    int c = sine(((1600 + k) * STEP48) >> 10);
                    int expect = pos >= 1536 ? 0 : (level(pos) * c / 16384) >> 5;
                    EXPECT_EQ(f.out(0, k), expect) << "mode " << mode << " release frame " << k;
                }
            }
            EXPECT_EQ(f.render(10), 0) << "the voice ended at the end of its release";
        }
    }
}

TEST(FM, PanningAndMonoModes)
{
    struct pan_case {
        int panning, mode;
        int gain0, gain1, outputs;
    };
    const pan_case cases[] = {
        {128, 0, 256, 256, 2},
        {200, 0, 112, 256, 2}, // 256 * 56 >> 7
        {0, 2, 256, 0, 2},
        {200, 1, 112, 0, 1}, // mono: channel 0 with its own gain
        {64, 3, 256, 0, 1},
    };
    for (const pan_case &c : cases) {
        fm_fixture f;
        f.flat_carrier();
        f.set(PANNING, c.panning);
        f.set(MODE, c.mode);
        f.note(48);
        f.t[f.s].channels_out[1][40] = 555;
        ASSERT_EQ(f.render(64), 1);
        EXPECT_EQ(modnet_get_outputs_num(f.s, f.t.net), c.outputs);
        int c40 = sine((40 * STEP48) >> 10);
        EXPECT_EQ(f.out(0, 40), (c.gain0 * c40 / 256) >> 5) << "panning " << c.panning << " mode " << c.mode;
        if (c.outputs == 2)
            EXPECT_EQ(f.out(1, 40), (c.gain1 * c40 / 256) >> 5) << "panning " << c.panning;
        else
            EXPECT_EQ(f.out(1, 40), 555) << "mono leaves the second buffer alone";
    }
}

TEST(FM, PhaseStepsAssume44100WhateverTheNetworkRate)
{
    fm_fixture a(44100), b(22050);
    for (fm_fixture *f : {&a, &b}) {
        f->flat_carrier();
        f->flat_modulator();
        f->note(60);
        f->render(256);
    }
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(a.out(0, k), b.out(0, k)) << k;
}

TEST(FM, VoicesAndOwnership)
{
    // Without envelope lengths a released voice ends after one frame.
    fm_fixture f;
    f.flat_carrier();
    f.set(C_DECAY, 0);
    f.set(C_RELEASE, 0);
    f.set(POLYPHONY, 2);
    EXPECT_EQ(f.note(48, 1), 0);
    EXPECT_EQ(f.note(48, 2), 1);
    EXPECT_EQ(f.note(60, 3), 0) << "both busy: the voice after the cursor is taken over";
    f.t.note_off(f.s, 0, 1); // the old owner's note-off
    f.t.note_off(f.s, 1, 2);
    ASSERT_EQ(f.render(64), 1);
    int alone = sine((50 * (STEP48 * 2)) >> 10) >> 5; // note 60: twice the step
    EXPECT_EQ(f.out(0, 50), alone) << "voice 1 ended, voice 0 (note 60) plays on";

    modnet_send(f.s, MODNET_CMD_ALL_NOTES_OFF, f.t.net);
    ASSERT_EQ(f.render(64), 1);
    EXPECT_EQ(f.out(0, 10), 0);
    EXPECT_EQ(f.render(64), 0);

    f.note(48);
    modnet_send(f.s, MODNET_CMD_CLEAN, f.t.net);
    EXPECT_EQ(f.render(64), 0) << "CLEAN stops every voice";
}

TEST(FM, ControllerEventsRebuildTheTables)
{
    fm_fixture f;
    f.flat_carrier();
    f.note(48);
    f.render(300); // the key is held at position 256: table entries 1 and 2
    EXPECT_EQ(f.out(0, 299), sine((299 * STEP48) >> 10) >> 5);
    // C.Sustain to 128 through the controllers panel's event: the held level halves
    // (entry 1 becomes the release start, 64 * 128).
    f.t.net->ctl_num = C_SUSTAIN;
    f.t.net->ctl_val = 0x4000;
    EXPECT_EQ(modnet_send_ctl(f.s, MODNET_CMD_SET_GLOBAL_CTL, f.t.net), 0);
    EXPECT_EQ(f.t.ctl(f.s, C_SUSTAIN), 128);
    f.render(64);
    EXPECT_EQ(f.out(0, 10), (8192 * sine((310 * STEP48) >> 10) / 16384) >> 5);
}

TEST(FM, HeldNoteSoundsAtBothSustainLevelsAcrossBuffers)
{
    // Carrier: A 1, D 1, S 100 holds at position 512 with level 64 * 100. Modulator:
    // volume 200, A 2, D 1, S 128 holds at 768 with level 64 * ((128 * 200) >> 8), the
    // same 6400; depth scaling 1 at note 48 makes it 6400 * 80 / 128 = 4000. With
    // feedback, a carrier multiplier of 3 and velocity 180, in buffers of many lengths.
    fm_fixture f;
    const int sets[][2] = {{C_ATTACK, 1}, {C_DECAY, 1},    {C_SUSTAIN, 100}, {M_VOLUME, 200}, {M_ATTACK, 2},
                           {M_DECAY, 1},  {M_SUSTAIN, 128}, {M_SCALING, 1},  {M_FEEDBACK, 100}, {C_FREQ_MUL, 3}};
    for (const auto &s : sets)
        f.set(s[0], s[1]);
    f.t.note_on(f.s, 48, 180);
    ASSERT_EQ(f.render(800), 1);
    const int pieces[] = {4096, 1, 7, 1000, 333, 4096, 8, 9};
    int64_t k = 800;
    for (int piece : pieces) {
        ASSERT_EQ(f.render(piece), 1);
        for (int i = 0; i < piece; i++, k++) {
            const int p = (int)((k * STEP48) >> 10) & 4095;
            const int m = sine(p + sine(p) * 100 / 256) * 4000 / 16384;
            const int c = 180 * sine(((k * 3 * STEP48) >> 10) + m) / 256;
            const int expect = (6400 * c / 16384) >> 5;
            ASSERT_EQ(f.out(0, i), expect) << "frame " << k;
            ASSERT_EQ(f.out(1, i), expect) << "frame " << k;
        }
    }
}
