// The Generator: waveforms, gains and panning, envelope stages, voice allocation and
// stealing, mono mode, local and global controllers, the shared noise table.
//
// Most cases play note 96 (pitch 4 * 1536, freq 535232 >> 2 = 133808: a step of
// 3 + 2240/65536 phase units per frame at 44100 Hz, so the phase c runs 4, 7, 10, ...)
// or note 0 (freq 523, step 776/65536 at 44100 Hz) whose rectangle stays at -1024 for
// the first ~1000 frames.
#include <gtest/gtest.h>

#include "tests/modnet/modnet_test_util.h"

namespace {

struct gen_fixture {
    modnet_test_net t;
    int g;
    explicit gen_fixture(int freq = 44100) : t(0, freq)
    {
        g = modnet_add_synth_type(MODNET_TYPE_GENERATOR, nullptr, 0, 0, 0, t.net);
        t.set_ctl(g, GENERATOR_CTL_VOLUME, 256); // unity gain unless a case says otherwise
    }
    modnet_result render(int frames) { return t.render_handler(g, frames); }
    int16_t out(int ch, int i) { return t[g].channels_out[ch][i]; }
    void set(int ctl, int value) { t.set_ctl(g, ctl, value); }
    int note(int n, int velocity = 256, int id = 0) { return t.note_on(g, n, velocity, id); }
    void off(int voice, int id = 0) { t.note_off(g, voice, id); }
    void local(int voice, int id, int ctl, int value)
    {
        t.net->synth_channel = voice;
        t.net->channel_id = id;
        t.net->ctl_num = ctl;
        t.net->ctl_val = value;
        modnet_send_ctl(g, MODNET_CMD_SET_LOCAL_CTL, t.net);
    }
};

} // namespace

TEST(ModnetGenerator, WaveformsFirstSamples)
{
    struct wave_case {
        int type;
        bool alt_saw;
        int expect[12];
    };
    // tri frame 1: c = 7, f = 2240: x = (7 << 13) + (2240 >> 3) = 57624, w = x - 32767
    // = 24857, s = (24857 * 2048) >> 16 = 776. saw frame 0: w = 32767 - (4 << 12) = 16383,
    // s = 511. rect: -1024 while c & 16 is clear (c = 4 .. 13), +1023 from c = 16.
    // dirty: 8 * dirty_wave[c >> 2]. The alternate saw has period 32 and reaches -3000.
    const wave_case cases[] = {
        {0, false, {0, 776, 494, -283, -989, -213, 564, 706, -71, -847, -425, 352}},
        {1, false, {511, 123, -265, -654, 1006, 618, 229, -159, -548, -936, 724, 335}},
        {2, false, {-1024, -1024, -1024, -1024, 1023, 1023, 1023, 1023, 1023, 1023, -1024, -1024}},
        {4, false, {-800, -800, -720, 0, 720, 720, -952, -160, 360, 360, 16, -160}},
        {1, true, {511, 125, -261, -647, -1033, -1419, -1806, -2192, -2578, -2964, 746, 359}},
        {5, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, // a Type without waveform
    };
    for (const wave_case &c : cases) {
        gen_fixture f;
        f.set(GENERATOR_CTL_TYPE, c.type);
        if (c.alt_saw) {
            f.t.net->ctl_num = GENERATOR_CTL_ALT_SAW;
            EXPECT_EQ(modnet_send_ctl(f.g, MODNET_CMD_SET_GLOBAL_CTL, f.t.net), 0);
        }
        EXPECT_EQ(f.note(96), 0);
        f.t[f.g].channels_out[0][5] = 999;
        EXPECT_EQ(f.render(12), 1);
        for (int i = 0; i < 12; i++) {
            EXPECT_EQ(f.out(0, i), c.expect[i]) << "type " << c.type << " frame " << i;
            EXPECT_EQ(f.out(1, i), c.expect[i]) << "type " << c.type << " frame " << i;
        }
    }
}

TEST(ModnetGenerator, NoiseReadsTheSharedTableHalfWayApartPerChannel)
{
    // The table is the engine's generator rule run from seed 0, whatever the process-wide
    // sequence holds when the first Generator is created, so a noise song renders the
    // same in the studio and in kvarel-render.
    int8_t noise[32768];
    set_seed(0);
    for (int8_t &n : noise)
        n = (int8_t)(uint8_t)(pseudo_random() & 0xFF);
    for (uint32_t process_seed : {0u, 4242u, 0xFFFFFFFFu}) {
        set_seed(process_seed); // the table is made at the first Generator's creation
        gen_fixture f;
        f.set(GENERATOR_CTL_TYPE, 3);
        f.note(96);
        f.render(12);
        for (int i = 0; i < 12; i++) {
            EXPECT_EQ(f.out(0, i), 8 * noise[4 + 3 * i]) << process_seed << " frame " << i;
            EXPECT_EQ(f.out(1, i), 8 * noise[16384 + 4 + 3 * i]) << process_seed << " frame " << i;
        }
    }
}

TEST(ModnetGenerator, NoiseTableIsSharedAndFreedWithTheLast)
{
    modnet_test_net t;
    mem_stats s0 = mem_get_stats();
    int a = modnet_add_synth_type(MODNET_TYPE_GENERATOR, nullptr, 0, 0, 0, t.net);
    mem_stats s1 = mem_get_stats();
    int b = modnet_add_synth_type(MODNET_TYPE_GENERATOR, nullptr, 0, 0, 0, t.net);
    mem_stats s2 = mem_get_stats();
    int first = s1.dynamic_current - s0.dynamic_current;
    int second = s2.dynamic_current - s1.dynamic_current;
    EXPECT_EQ(first - second, 32768);
    modnet_remove_synth(a, t.net);
    EXPECT_EQ(s2.dynamic_current - mem_get_stats().dynamic_current, second); // table kept
    t.set_ctl(b, GENERATOR_CTL_TYPE, 3);
    t.note_on(b, 96);
    EXPECT_EQ(t.render_handler(b, 64), 1);
    modnet_remove_synth(b, t.net);
    EXPECT_EQ(mem_get_stats().dynamic_current, s0.dynamic_current);
}

TEST(ModnetGenerator, VolumeAndVelocityGain)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_VOLUME, 128);
    f.note(96, 200); // A = (128 * 200) >> 8 = 100; s' = s * 100 / 256 toward zero
    f.render(12);
    const int expect[12] = {0, 303, 192, -110, -386, -83, 220, 275, -27, -330, -166, 137};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(f.out(0, i), expect[i]) << i;
}

// A rectangle at note 0 holds -1024, so a channel's frame is -1024 * gain / 256.
TEST(ModnetGenerator, Panning)
{
    struct pan_case {
        int panning;   // synth controller
        int local_pan; // local controller event value, -1 for none (voice pan 128)
        int ch0, ch1;
    };
    const pan_case cases[] = {
        {128, -1, -1024, -1024}, {0, -1, -1024, 0},       {256, -1, 0, -1024},
        {192, -1, -512, -1024},  {64, -1, -1024, -512},   {128, 0x8000, 0, -1024},
        {128, 0, -1024, 0},      {0, 0x8000, -1024, -1024}, {256, 0xFFFF, 0, -1024},
    };
    for (const pan_case &c : cases) {
        gen_fixture f;
        f.set(GENERATOR_CTL_TYPE, 2);
        f.set(GENERATOR_CTL_PANNING, c.panning);
        int v = f.note(0, 256, 3);
        if (c.local_pan >= 0)
            f.local(v, 3, GENERATOR_CTL_PANNING, c.local_pan);
        f.render(8);
        EXPECT_EQ(f.out(0, 7), c.ch0) << c.panning << " " << c.local_pan;
        EXPECT_EQ(f.out(1, 7), c.ch1) << c.panning << " " << c.local_pan;
    }
}

TEST(ModnetGenerator, MonoModeWritesOneChannel)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_TYPE, 2);
    f.set(GENERATOR_CTL_MODE, 1);
    f.set(GENERATOR_CTL_PANNING, 256); // mono takes the channel-0 gain: silent here
    f.t[f.g].channels_out[1][0] = 77;
    f.note(0);
    EXPECT_EQ(f.render(8), 1);
    EXPECT_EQ(f.t[f.g].output_channels, 1);
    EXPECT_EQ(f.out(0, 0), 0);
    EXPECT_EQ(f.out(1, 0), 77);
    f.set(GENERATOR_CTL_PANNING, 128);
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -1024);
    f.set(GENERATOR_CTL_MODE, 0);
    f.render(8);
    EXPECT_EQ(f.t[f.g].output_channels, 2);
    EXPECT_EQ(f.out(1, 0), -1024);
}

// At 192000 Hz an Attack or Release of 2 gives a = (2 * 192000) >> 18 = 1, a step of
// 2^20 per frame: the envelope factor env >> 20 counts frames, so a held -1024 becomes
// -(factor). Note 0 keeps the rectangle at -1024 for 4469 frames at this rate.
TEST(ModnetGenerator, EnvelopeAttackSustainRelease)
{
    gen_fixture f(192000);
    f.set(GENERATOR_CTL_TYPE, 2);
    f.set(GENERATOR_CTL_ATTACK, 2);
    f.set(GENERATOR_CTL_RELEASE, 2);
    int v = f.note(0);
    EXPECT_EQ(f.render(1100), 1);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(f.out(0, i), -i) << i; // rising by one per frame
    for (int i = 1024; i < 1100; i++)
        ASSERT_EQ(f.out(0, i), -1024) << i; // full, held by Sustain
    EXPECT_EQ(f.render(1100), 1);
    EXPECT_EQ(f.out(1, 1099), -1024);

    f.off(v);
    f.t[f.g].channels_out[0][1099] = 5;
    EXPECT_EQ(f.render(1100), 1);
    for (int j = 0; j <= 1024; j++)
        ASSERT_EQ(f.out(0, j), -(1024 - j)) << j; // falling to 0 at frame 1024
    for (int j = 1025; j < 1100; j++)
        ASSERT_EQ(f.out(0, j), 0) << j; // the voice ended; the rest is cleared
    EXPECT_EQ(f.render(16), 0);         // nothing plays any more
}

TEST(ModnetGenerator, EnvelopeWithoutSustainReleasesAtThePeak)
{
    gen_fixture f(192000);
    f.set(GENERATOR_CTL_TYPE, 2);
    f.set(GENERATOR_CTL_ATTACK, 2);
    f.set(GENERATOR_CTL_RELEASE, 2);
    f.set(GENERATOR_CTL_SUSTAIN, 0);
    f.note(0);
    EXPECT_EQ(f.render(2100), 1);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(f.out(0, i), -i) << i;
    for (int k = 0; k <= 1024; k++)
        ASSERT_EQ(f.out(0, 1024 + k), -(1024 - k)) << k;
    for (int i = 2049; i < 2100; i++)
        ASSERT_EQ(f.out(0, i), 0) << i;
}

TEST(ModnetGenerator, AttackZeroWithReleasePeaksAtTheFirstFrame)
{
    gen_fixture f(192000);
    f.set(GENERATOR_CTL_TYPE, 2);
    f.set(GENERATOR_CTL_RELEASE, 2);
    f.set(GENERATOR_CTL_SUSTAIN, 0);
    f.note(0);
    f.render(1100);
    EXPECT_EQ(f.out(0, 0), -1024);
    for (int m = 1; m <= 1025; m++)
        ASSERT_EQ(f.out(0, m), -(1025 - m)) << m;
    EXPECT_EQ(f.out(0, 1026), 0);
}

TEST(ModnetGenerator, WithoutEnvelope)
{
    {
        // Sustain on: full level until note-off, silent from the next render.
        gen_fixture f;
        f.set(GENERATOR_CTL_TYPE, 2);
        int v = f.note(0);
        EXPECT_EQ(f.render(64), 1);
        EXPECT_EQ(f.out(0, 0), -1024);
        EXPECT_EQ(f.out(1, 63), -1024);
        f.off(v);
        f.render(64);
        EXPECT_EQ(f.out(0, 0), 0);
        EXPECT_EQ(f.out(1, 63), 0);
        EXPECT_EQ(f.render(64), 0);
    }
    {
        // Sustain off: every voice ends at its first render without a sound.
        gen_fixture f;
        f.set(GENERATOR_CTL_TYPE, 2);
        f.set(GENERATOR_CTL_SUSTAIN, 0);
        f.note(0);
        f.note(12);
        f.t[f.g].channels_out[0][10] = 55;
        f.render(64);
        EXPECT_EQ(f.out(0, 10), 0);
        EXPECT_EQ(f.render(64), 0);
    }
}

TEST(ModnetGenerator, RenderWithoutVoicesLeavesOutputsAlone)
{
    gen_fixture f;
    f.t[f.g].channels_out[0][0] = 321;
    EXPECT_EQ(f.render(32), 0);
    EXPECT_EQ(f.out(0, 0), 321);
}

TEST(ModnetGenerator, VoiceAllocationCyclesAndSteals)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_POLYPHONY, 3);
    std::vector<int> got;
    for (int n = 0; n < 7; n++)
        got.push_back(f.note(40 + n, 256, n));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));

    // A freed voice is found from the cursor onward.
    f.set(GENERATOR_CTL_TYPE, 2);
    f.off(1, 4); // voice 1 belongs to id 4
    f.render(8); // without envelope the released voice ends here
    EXPECT_EQ(f.note(50, 256, 9), 1);
}

TEST(ModnetGenerator, StolenVoiceIgnoresItsFormerOwner)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_TYPE, 2);
    f.set(GENERATOR_CTL_POLYPHONY, 1);
    EXPECT_EQ(f.note(0, 256, 0x10001), 0);
    EXPECT_EQ(f.note(0, 256, 0x10002), 0); // the second track takes the only voice over
    f.off(0, 0x10001);                     // the first track's note-off: ignored
    f.local(0, 0x10001, GENERATOR_CTL_TYPE, 0);
    EXPECT_EQ(f.render(8), 1);
    EXPECT_EQ(f.out(0, 0), -1024);
    f.off(0, 0x10002);
    f.render(8);
    EXPECT_EQ(f.render(8), 0);
}

TEST(ModnetGenerator, PolyphonyDecreaseFreezesUpperVoices)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_TYPE, 2);
    for (int n = 0; n < 4; n++)
        f.note(0, 256, n);
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -4096);
    f.set(GENERATOR_CTL_POLYPHONY, 2);
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -2048);
    // A new note goes to a voice that renders, not to the cursor's old place.
    int v = f.note(0, 256, 9);
    EXPECT_LT(v, 2);
    f.set(GENERATOR_CTL_POLYPHONY, 4);
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -4096);
    // CLEAN stops every voice.
    modnet_send(f.g, MODNET_CMD_CLEAN, f.t.net);
    EXPECT_EQ(f.render(8), 0);
}

TEST(ModnetGenerator, LocalTypeChangesOneVoice)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_TYPE, 2);
    int a = f.note(0, 256, 1);
    f.note(0, 256, 2);
    f.local(a, 1, GENERATOR_CTL_TYPE, 7); // no waveform: voice a falls silent
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -1024);
    f.local(a, 1, GENERATOR_CTL_TYPE, 2);
    f.render(8);
    EXPECT_EQ(f.out(0, 0), -2048);
    EXPECT_EQ(f.t.ctl(f.g, GENERATOR_CTL_TYPE), 2);
    // Other local controllers are the network's: Volume set synth-wide.
    f.local(a, 1, GENERATOR_CTL_VOLUME, 0x4000);
    EXPECT_EQ(f.t.ctl(f.g, GENERATOR_CTL_VOLUME), 128);
}

// Saw at note 96, then retuned to note 0 after two frames (c = 10, f = 4480): the
// saw continues from there at 776/65536 units per frame. w = 32767 - (10 << 12) - (f >> 4),
// s = floor(w / 32): f = 4480 gives -265, f = 5256 gives -267, f = 6032 gives -268.
TEST(ModnetGenerator, PitchVelocityAndAllNotesOff)
{
    gen_fixture f;
    f.set(GENERATOR_CTL_TYPE, 1);
    int v = f.note(96, 256, 7);
    f.t.net->synth_channel = v;
    f.t.net->channel_id = 8; // not the owner: ignored
    f.t.net->pitch = modnet_note_pitch(0, 0, 0);
    EXPECT_EQ(modnet_send(f.g, MODNET_CMD_SET_PITCH, f.t.net), 1);
    f.render(2);
    EXPECT_EQ(f.out(0, 0), 511);
    EXPECT_EQ(f.out(0, 1), 123);

    f.t.net->channel_id = 7;
    EXPECT_EQ(modnet_send(f.g, MODNET_CMD_SET_PITCH, f.t.net), 1);
    f.render(2);
    EXPECT_EQ(f.out(0, 0), -265);
    EXPECT_EQ(f.out(0, 1), -267);

    f.t.net->velocity = 128; // A = 128: -268 * 128 / 256
    EXPECT_EQ(modnet_send(f.g, MODNET_CMD_SET_VELOCITY, f.t.net), 1);
    f.render(1);
    EXPECT_EQ(f.out(0, 0), -134);

    modnet_send(f.g, MODNET_CMD_ALL_NOTES_OFF, f.t.net);
    f.render(1);
    EXPECT_EQ(f.out(0, 0), 0);
    EXPECT_EQ(f.render(1), 0);
}
