// SpectraVoice: the wavetable made from the harmonic chunks (where its energy lies, its
// scale, its repeatability), the harmonic controllers and the chunks behind them, and
// playback: table positions per note, both channels half a table apart, interpolation,
// the Generator's envelope and pan law.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "modnet/sampler.h"
#include "tests/modnet/modnet_test_util.h"

namespace {

enum {
    VOLUME = 0, PANNING, ATTACK, RELEASE, POLYPHONY, MODE, SUSTAIN, SAMPLE_SIZE, HARMONIC, H_FREQ, H_VOLUME,
    H_BANDWIDTH, H_BANDTYPE,
};

struct sv_fixture {
    modnet_test_net t;
    int s;
    explicit sv_fixture(int freq = 44100) : t(0, freq) { s = modnet_add_synth(modnet_spectravoice_handler, "SV", 0, 0, 0, t.net); }
    void set(int ctl, int value) { t.set_ctl(s, ctl, value); }
    std::vector<int16_t> table()
    {
        int n = 0;
        const int16_t *p = spectravoice_wavetable(t[s].data, &n);
        return p ? std::vector<int16_t>(p, p + n) : std::vector<int16_t>();
    }
    uint8_t *chunk(int c) { return static_cast<uint8_t *>(modnet_get_chunk(s, c, t.net)); }
    modnet_result global(int ctl, int value)
    {
        t.net->ctl_num = ctl;
        t.net->ctl_val = value;
        return modnet_send_ctl(s, MODNET_CMD_SET_GLOBAL_CTL, t.net);
    }
    // Plain playback: full volume, no envelope, held notes.
    void plain(int mode)
    {
        set(VOLUME, 256);
        set(ATTACK, 0);
        set(RELEASE, 0);
        set(MODE, mode);
    }
    modnet_result render(int frames) { return t.render_handler(s, frames); }
    int out(int ch, int i) { return t[s].channels_out[ch][i]; }
};

// Share of the table's energy in DFT bins lo..hi and their mirror images N-hi..N-lo
// (Goertzel per bin; Parseval for the total).
double band_share(const std::vector<int16_t> &x, int lo, int hi)
{
    const size_t n = x.size();
    double total = 0;
    for (int16_t v : x)
        total += (double)v * v;
    double band = 0;
    for (int k = lo; k <= hi; k++) {
        double w = 2 * std::numbers::pi * k / n, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (int16_t v : x) {
            double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        band += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }
    return 2 * band / (total * n);
}

int peak(const std::vector<int16_t> &x)
{
    int m = 0;
    for (int16_t v : x)
        m = std::abs(v) > m ? std::abs(v) : m;
    return m;
}

} // namespace

TEST(SpectraVoice, DefaultHarmonicGivesANearlyPureTone)
{
    sv_fixture f;
    f.t.note_on(f.s, 48);
    EXPECT_EQ(f.render(64), 0) << "no wavetable before setup is finished";
    modnet_setup_finished(f.s, f.t.net);
    std::vector<int16_t> t = f.table();
    ASSERT_EQ(t.size(), 8192u) << "Sample size 1";
    EXPECT_EQ(peak(t), 32767) << "normalised to full scale";
    // 1098 Hz in 8192 bins: centre (8192 * 1098 / 22050) / 2 = 203, half-width
    // ((512 * 4) / 256) / 2 = 4: lines at bins 199..206 (and their images 201..207).
    EXPECT_GT(band_share(t, 197, 209), 0.999);
    EXPECT_LT(band_share(t, 150, 190), 0.001);
}

TEST(SpectraVoice, TheSameHarmonicsGiveTheSameTable)
{
    sv_fixture f, g;
    modnet_setup_finished(f.s, f.t.net);
    std::vector<int16_t> first = f.table();
    for (int i = 0; i < 1000; i++)
        pseudo_random();
    spectravoice_recalc_samples(f.t[f.s].data, f.s, f.t.net);
    EXPECT_EQ(f.table(), first) << "the generator is reseeded for every synthesis";
    modnet_setup_finished(g.s, g.t.net);
    EXPECT_EQ(g.table(), first);
}

TEST(SpectraVoice, HarmonicControllersWriteTheChunks)
{
    sv_fixture f;
    // Harmonic 0 moved an octave up, harmonic 5 set in the chunks by hand.
    EXPECT_EQ(f.global(H_FREQ, 2196), 0);
    EXPECT_EQ(f.t.ctl(f.s, H_FREQ), 2196) << "the network stores the value too";
    EXPECT_EQ(f.chunk(0)[0] | (f.chunk(0)[1] << 8), 2196);
    f.chunk(0)[10] = 3000 & 255;
    f.chunk(0)[11] = 3000 >> 8;
    f.chunk(1)[5] = 100;
    f.chunk(2)[5] = 20;
    f.chunk(3)[5] = 6;

    f.t.net->ctls_changed = 0;
    EXPECT_EQ(f.global(HARMONIC, 5), 1);
    EXPECT_EQ(f.t.ctl(f.s, HARMONIC), 5);
    EXPECT_EQ(f.t.ctl(f.s, H_FREQ), 3000);
    EXPECT_EQ(f.t.ctl(f.s, H_VOLUME), 100);
    EXPECT_EQ(f.t.ctl(f.s, H_BANDWIDTH), 20);
    EXPECT_EQ(f.t.ctl(f.s, H_BANDTYPE), 6);
    EXPECT_EQ(f.t.net->ctls_changed.load(), 1) << "the controllers panel reloads";

    EXPECT_EQ(f.global(H_VOLUME, 300), 0);
    EXPECT_EQ(f.chunk(1)[5], 255) << "limited to the controller's range";
    EXPECT_EQ(f.t.ctl(f.s, H_VOLUME), 255);
    f.global(H_FREQ, 30000);
    EXPECT_EQ(f.chunk(0)[10] | (f.chunk(0)[11] << 8), 22050);
    f.global(H_BANDTYPE, 9);
    EXPECT_EQ(f.chunk(3)[5], 6);
    EXPECT_EQ(f.global(HARMONIC, 99), 1);
    EXPECT_EQ(f.t.ctl(f.s, HARMONIC), 15);

    // The synthesis follows: harmonic 0 now at 2196 Hz (bins around 407); harmonic 5 is
    // silenced again to keep the band clean.
    f.global(HARMONIC, 5);
    f.global(H_VOLUME, 0);
    spectravoice_recalc_samples(f.t[f.s].data, f.s, f.t.net);
    EXPECT_GT(band_share(f.table(), 400, 415), 0.999);
}

TEST(SpectraVoice, NotesStartAlongTheTableAndChannelsReadHalfATableApart)
{
    // Sample size 4: N = 65536. At 8363 Hz note 48 steps one entry per frame.
    sv_fixture f(8363);
    f.set(SAMPLE_SIZE, 4);
    f.plain(2);
    modnet_setup_finished(f.s, f.t.net);
    std::vector<int16_t> t = f.table();
    ASSERT_EQ(t.size(), 65536u);
    for (int start : {0, 333, 666}) {
        f.t.note_on(f.s, 48);
        ASSERT_EQ(f.render(100), 1);
        for (int k = 0; k < 100; k++) {
            EXPECT_EQ(f.out(0, k), t[(start + k) & 65535] >> 5) << "start " << start << " frame " << k;
            EXPECT_EQ(f.out(1, k), t[(start + k + 32768) & 65535] >> 5) << "start " << start << " frame " << k;
        }
        modnet_send(f.s, MODNET_CMD_CLEAN, f.t.net);
    }
    // Without envelope, Sustain off makes a note silent.
    f.set(SUSTAIN, 0);
    f.t.note_on(f.s, 48);
    f.render(16);
    EXPECT_EQ(f.out(0, 5), 0);
    EXPECT_EQ(f.render(16), 0);
}

TEST(SpectraVoice, InterpolationModes)
{
    // At 16726 Hz note 48 steps half an entry: fractions 0 and 32768.
    std::vector<int> outs[5];
    std::vector<int16_t> t;
    for (int mode : {0, 2, 4}) {
        sv_fixture f(16726);
        f.plain(mode);
        modnet_setup_finished(f.s, f.t.net);
        t = f.table();
        f.t.note_on(f.s, 48);
        f.render(40);
        for (int k = 0; k < 40; k++)
            outs[mode].push_back(f.out(0, k));
    }
    for (int k = 0; k < 40; k++) {
        int i = k / 2, w = k % 2 ? 16384 : 0;
        EXPECT_EQ(outs[0][k], ((t[i] * (32767 - w) + t[i + 1] * w) >> 15) >> 5) << k;
        EXPECT_EQ(outs[2][k], t[i] >> 5) << k;
    }
    EXPECT_EQ(outs[4], outs[0]) << "Cubic plays as HQ";
}

TEST(SpectraVoice, EnvelopeAndPanning)
{
    // At 8363 Hz: Attack 100 gives a = 3, attack step 2^20 / 3 = 349525 per frame;
    // Release 64 gives a = 2, release step 2^19.
    sv_fixture f(8363);
    f.plain(2);
    f.set(ATTACK, 100);
    f.set(RELEASE, 64);
    modnet_setup_finished(f.s, f.t.net);
    std::vector<int16_t> t = f.table();
    int v = f.t.note_on(f.s, 48);
    ASSERT_EQ(f.render(4096), 1);
    for (int k : {0, 1, 2, 3, 1000, 3072, 3073, 4095}) {
        int64_t env = std::min<int64_t>((int64_t)k * 349525, 1 << 30);
        EXPECT_EQ(f.out(0, k), (t[k] * (int)(env >> 20) / 1024) >> 5) << "attack frame " << k;
    }
    f.t.note_off(f.s, v);
    ASSERT_EQ(f.render(4096), 1);
    for (int m : {0, 1, 1000, 2048, 2049, 3000}) {
        int64_t env = (1 << 30) - (int64_t)m * 524288;
        int expect = env < 0 ? 0 : (t[4096 + m] * (int)(env >> 20) / 1024) >> 5;
        EXPECT_EQ(f.out(0, m), expect) << "release frame " << m;
    }
    EXPECT_EQ(f.render(16), 0);

    // A local Panning of 0 on the voice: channel 0 full, channel 1 silent.
    f.set(ATTACK, 0);
    f.set(RELEASE, 0);
    v = f.t.note_on(f.s, 48, 256, 7);
    f.t.net->synth_channel = v;
    f.t.net->channel_id = 7;
    f.t.net->ctl_num = PANNING;
    f.t.net->ctl_val = 0;
    EXPECT_EQ(modnet_send_ctl(f.s, MODNET_CMD_SET_LOCAL_CTL, f.t.net), 1);
    EXPECT_EQ(f.t.ctl(f.s, PANNING), 128);
    f.render(8);
    int start = 333; // the second note of this synth
    EXPECT_EQ(f.out(0, 3), t[start + 3] >> 5);
    EXPECT_EQ(f.out(1, 3), 0);
}
