// Delay: controllers, the delay times and gains of both channels, recording while the
// wet part is silent, polarity inversion, the dry level and the mono mode.
#include "tests/modules/effect_rig.h"

namespace {

enum { DRY, WET, DELAY_L, DELAY_R, VOLUME_L, VOLUME_R, MONO, INVERSE };

struct delay_mirror {
    int32_t ctl[8];
    int32_t buf_size;
    int16_t *line[2];
    int32_t pos;
};

struct delay_rig : effect_rig {
    delay_rig() : effect_rig(modnet_delay_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(delay_mirror));
    }
    delay_mirror &d() { return data<delay_mirror>(); }
};

// Frames (other than those listed) must be 0; listed frames must hold their value.
void expect_spikes(const samples &s, std::vector<std::pair<int, int>> spikes)
{
    samples want(s.size(), 0);
    for (auto [at, v] : spikes)
        want[at] = (int16_t)v;
    EXPECT_EQ(s, want);
}

} // namespace

TEST(Delay, AnswersStaticQueriesAndRegistersItsControllers)
{
    delay_rig r;
    modnet_handler h = modnet_delay_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Delay");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Delay.\nMax delay is 1/64 second");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Dry", "", 0, 512, 256, MODNET_CTL_SCALED},
        {"Wet", "", 0, 512, 256, MODNET_CTL_SCALED},
        {"Delay L", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Delay R", "", 0, 256, 160, MODNET_CTL_SCALED},
        {"Volume L", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Volume R", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Mono", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Inverse amplitude", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
    });
    EXPECT_EQ(r.d().buf_size, 689); // 44100 / 64
}

// d = 689 frames: Delay L 128 gives (689 * 128) >> 8 = 344 frames, Delay R 160 gives 430.
TEST(Delay, EachChannelIsDelayedByItsOwnTimeAndGain)
{
    struct {
        int delay_l, delay_r, wet, vol_l, vol_r, dry;
        std::vector<std::pair<int, int>> left, right;
    } cases[] = {
        {128, 160, 256, 256, 256, 256, {{0, 1000}, {344, 1000}}, {{0, 1000}, {430, 1000}}},
        // Delay 0 passes the current frame; 256 is the last frame of the line (688).
        {0, 256, 128, 256, 256, 0, {{0, 500}}, {{688, 500}}},
        // The gain is Wet * Volume / 256, per channel.
        {1, 2, 512, 128, 64, 0, {{2, 1000}}, {{5, 500}}},
        // Dry above 256 amplifies.
        {128, 160, 0, 256, 256, 384, {{0, 1500}}, {{0, 1500}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay_l << "/" << c.delay_r);
        delay_rig r;
        r.set_ctl(DELAY_L, c.delay_l);
        r.set_ctl(DELAY_R, c.delay_r);
        r.set_ctl(WET, c.wet);
        r.set_ctl(VOLUME_L, c.vol_l);
        r.set_ctl(VOLUME_R, c.vol_r);
        r.set_ctl(DRY, c.dry);
        // 1500 frames in pieces: the line wraps twice and holds no stale copy.
        samples in = impulse(1500, 1000);
        expect_spikes(r.run_long(in, 400, 0), c.left);
        delay_rig r2;
        for (int n = 0; n < 8; n++)
            r2.set_ctl(n, r.ctl(n));
        expect_spikes(r2.run_long(in, 400, 1), c.right);
    }
}

TEST(Delay, LinesKeepRecordingWhileWetIsZero)
{
    delay_rig r;
    r.set_ctl(WET, 0);
    r.set_ctl(DRY, 0);
    r.run(impulse(100, 1000));
    EXPECT_EQ(r.out(0, 100), constant(100, 0));
    r.set_ctl(WET, 256);
    r.run(constant(300, 0));
    expect_spikes(r.out(0, 300), {{244, 1000}}); // frame 344 of the whole stream
}

TEST(Delay, InverseAmplitudeNegatesOnlyTheDelayedPart)
{
    // Delay 0 at unity: the inverted copy cancels the dry signal exactly.
    delay_rig r;
    r.set_ctl(DELAY_L, 0);
    r.set_ctl(DELAY_R, 0);
    r.set_ctl(INVERSE, 1);
    r.run(noise(2000, 3));
    EXPECT_EQ(r.out(0, 2000), constant(2000, 0));
    EXPECT_EQ(r.out(1, 2000), constant(2000, 0));

    delay_rig s;
    s.set_ctl(INVERSE, 1);
    s.set_ctl(WET, 128);
    s.run(impulse(500, 1001));
    expect_spikes(s.out(0, 500), {{0, 1001}, {344, -500}});
}

TEST(Delay, MonoProcessesOnlyChannelZero)
{
    delay_rig r;
    r.set_ctl(MONO, 1);
    for (int i = 0; i < 500; i++)
        r.synth().channels_out[1][i] = -5;
    r.run(impulse(500, 1000), impulse(500, 700));
    EXPECT_EQ(r.synth().output_channels, 1);
    expect_spikes(r.out(0, 500), {{0, 1000}, {344, 1000}});
    EXPECT_EQ(r.out(1, 500), constant(500, -5));
    EXPECT_EQ(r.d().line[1][0], 0); // the right line did not record
}

TEST(Delay, SamplesWrapAtSixteenBits)
{
    delay_rig r;
    r.set_ctl(WET, 0);
    r.set_ctl(DRY, 512);
    r.run(samples{20000, -20000, 3});
    EXPECT_EQ(r.out(0, 3), (samples{-25536, 25536, 6}));
}
