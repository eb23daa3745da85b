// Loop: controllers, the loop length from the song tempo and Delay, record and repeat
// cycles with the 1 ms fade into each repeat, restarting on a Repeats event, and loops
// that become shorter while they play.
#include "tests/modules/effect_rig.h"

namespace {

enum { VOLUME, DELAY, STEREO, REPEATS };

struct loop_mirror {
    int32_t ctl[4];
    int32_t repeat;
    int32_t buf_size;
    int16_t *buf[2];
    int32_t pos;
};

struct loop_rig : effect_rig {
    loop_rig() : effect_rig(modnet_loop_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(loop_mirror));
    }
    loop_mirror &d() { return data<loop_mirror>(); }
};

// What one repeat plays at loop position b from a recording rec of len frames: a fade
// over the first 44 frames (44100 / 1000) from the last recorded sample into the loop.
int16_t repeat_sample(const samples &rec, int len, int b)
{
    const int fade = 44;
    if (b >= fade)
        return rec[b];
    int t = (b << 8) / fade;
    return (int16_t)((256 - t) * rec[len - 1] / 256 + t * rec[b] / 256);
}

} // namespace

TEST(Loop, AnswersStaticQueriesAndRegistersItsControllers)
{
    loop_rig r;
    modnet_handler h = modnet_loop_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Loop");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Loop.\nMax delay is 2 lines");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Delay", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Stereo", "off/on", 0, 1, 1, MODNET_CTL_DIRECT},
        {"Repeats", "", 0, 64, 0, MODNET_CTL_DIRECT},
    });
    EXPECT_EQ(r.d().buf_size, 14700); // 44100 / 3
}

TEST(Loop, WithoutRepeatsPassesTheInputScaledByVolume)
{
    for (int volume : {256, 128, 1}) {
        loop_rig r;
        r.set_ctl(VOLUME, volume);
        samples in = noise(3000, 11);
        EXPECT_EQ(r.run(in), 1);
        samples o = r.out(0, 3000);
        for (int i = 0; i < 3000; i++)
            ASSERT_EQ(o[i], (int16_t)(in[i] * volume / 256)) << "volume " << volume << " frame " << i;
    }
}

// 125 BPM, speed 6 at 44100: tick_size 225792 (1/256 frames), a line is 5292 frames, and
// Delay 256 loops two lines: 10584 frames.
TEST(Loop, RecordsTwoLinesThenRepeatsThemThenRecordsAgain)
{
    loop_rig r;
    ASSERT_EQ(r.net->tick_size, 225792);
    r.set_ctl(REPEATS, 2);
    const int len = 10584;
    samples in = noise(4 * len + 500, 5, 4000);
    samples left = r.run_long(in, 4096, 0);
    // Passes 0 and 3 record; passes 1, 2 and 4 repeat the latest recording.
    const samples rec[2] = {samples(in.begin(), in.begin() + len),
                            samples(in.begin() + 3 * len, in.begin() + 4 * len)};
    for (int i = 0; i < (int)in.size(); i++) {
        int pass = i / len, b = i % len;
        int16_t want = pass % 3 == 0 ? in[i] : repeat_sample(rec[pass / 3], len, b);
        ASSERT_EQ(left[i], want) << "frame " << i;
    }
    // The fade starts on the last recorded sample.
    EXPECT_EQ(left[len], in[len - 1]);
}

TEST(Loop, LoopLengthFollowsDelayAndIsCutToTheBuffer)
{
    struct {
        int bpm, delay, len;
    } cases[] = {
        {125, 128, 5292},  // one line
        {125, 64, 2646},   // half a line
        {32, 256, 14700},  // two lines would be 41342 frames: cut to a third of a second
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "bpm " << c.bpm << " delay " << c.delay);
        loop_rig r;
        r.net->tick_size = ((44100 * 15360) / c.bpm) / 24;
        r.set_ctl(DELAY, c.delay);
        r.set_ctl(REPEATS, 1);
        samples in = noise(2 * c.len + 100, 9, 3000);
        samples o = r.run_long(in, 4096);
        EXPECT_EQ(o[c.len - 1], in[c.len - 1]);           // still recording
        EXPECT_EQ(o[c.len + 100], in[100]);               // first repeat, past the fade
        EXPECT_EQ(o[2 * c.len + 50], in[2 * c.len + 50]); // recording again
    }
}

TEST(Loop, RepeatsEventRestartsRecordingAndIsStored)
{
    loop_rig r;
    r.set_ctl(REPEATS, 3);
    samples in = noise(10584 + 1000, 21, 2000);
    r.run_long(in, 4096);
    ASSERT_EQ(r.d().repeat, 1);
    ASSERT_EQ(r.d().pos, 1000);
    EXPECT_EQ(r.event(REPEATS, 5), 0); // direct controller: the network stores 5
    EXPECT_EQ(r.ctl(REPEATS), 5);
    EXPECT_EQ(r.d().repeat, 0);
    EXPECT_EQ(r.d().pos, 0);
    samples fresh = noise(100, 22, 2000);
    r.run(fresh);
    EXPECT_EQ(r.out(0, 100), fresh); // recording from the start of the loop

    // Other controllers do not disturb the loop.
    EXPECT_EQ(r.event(VOLUME, 0x8000), 0);
    EXPECT_EQ(r.d().pos, 100);
}

TEST(Loop, VolumeZeroIsSilenceAndStandsStill)
{
    loop_rig r;
    r.run(noise(300, 2));
    r.set_ctl(VOLUME, 0);
    EXPECT_EQ(r.run(noise(300, 3)), 0);
    EXPECT_EQ(r.d().pos, 300);
}

TEST(Loop, StereoOffUsesOnlyChannelZero)
{
    loop_rig r;
    r.set_ctl(STEREO, 0);
    for (int i = 0; i < 50; i++)
        r.synth().channels_out[1][i] = 9;
    r.run(constant(50, 100), constant(50, 200));
    EXPECT_EQ(r.synth().output_channels, 1);
    EXPECT_EQ(r.out(0, 50), constant(50, 100));
    EXPECT_EQ(r.out(1, 50), constant(50, 9));
}

// Degenerate lengths: Delay 0 is a loop of one frame (it would otherwise never wrap),
// and a loop made shorter than the current position wraps after the next frame.
TEST(Loop, DegenerateAndShrinkingLoopsStayInsideTheBuffer)
{
    loop_rig one;
    one.set_ctl(DELAY, 0);
    one.set_ctl(REPEATS, 1);
    one.run(samples{10, 20, 30, 40, 50, 60});
    EXPECT_EQ(one.out(0, 6), (samples{10, 10, 30, 30, 50, 50}));

    loop_rig r;
    r.set_ctl(REPEATS, 1);
    samples in = noise(10584 + 1416, 4, 3000);
    r.run_long(in, 4096);
    ASSERT_EQ(r.d().repeat, 1);
    ASSERT_EQ(r.d().pos, 1416);
    r.set_ctl(DELAY, 16); // 16 * 5292 / 128 = 661 frames, below the position
    samples next = noise(700, 6, 3000);
    r.run(next);
    samples o = r.out(0, 700);
    EXPECT_EQ(o[0], in[1416]); // the frame at the old position still plays
    // Frames 1..661 record the new 661-frame loop, then the first repeat fades in.
    EXPECT_EQ(samples(o.begin() + 1, o.begin() + 662), samples(next.begin() + 1, next.begin() + 662));
    EXPECT_EQ(o[662], next[661]);
    EXPECT_EQ(r.d().repeat, 1);
    EXPECT_EQ(r.d().pos, 38);
}
