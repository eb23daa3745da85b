// Flanger: controllers, the interpolated feedback delay, the glide of the delay at the
// Response rate, the vibrato target from the shared half-sine table, and its phase.
#include "tests/modules/effect_rig.h"

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RESPONSE, VIB_SPEED, VIB_POWER, VIB_TYPE, VIB_PHASE };

struct flanger_mirror {
    int32_t ctl[9];
    int32_t buf_size;
    int16_t *line[2];
    int32_t pos;
    int32_t tick_counter;
    int32_t cur_delay;
    int32_t vib_phase;
    const uint8_t *sine;
};

struct flanger_rig : effect_rig {
    flanger_rig() : effect_rig(modnet_flanger_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(flanger_mirror));
    }
    flanger_mirror &d() { return data<flanger_mirror>(); }
};

void expect_spikes(const samples &s, std::vector<std::pair<int, int>> spikes)
{
    samples want(s.size(), 0);
    for (auto [at, v] : spikes)
        want[at] = (int16_t)v;
    EXPECT_EQ(s, want);
}

} // namespace

TEST(Flanger, AnswersStaticQueriesAndRegistersItsControllers)
{
    flanger_rig r;
    modnet_handler h = modnet_flanger_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Flanger");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Flanger.\nMax delay is 1/64 second\n\nUse low \"response\" values\nfor smooth delay changing");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Dry", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Wet", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Feedback", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Delay", "", 8, 1000, 200, MODNET_CTL_SCALED},
        {"Response", "", 0, 256, 10, MODNET_CTL_SCALED},
        {"Vibrato speed", "", 0, 512, 8, MODNET_CTL_SCALED},
        {"Vibrato power", "", 0, 256, 32, MODNET_CTL_SCALED},
        {"Vibrato type", "hsin/sin", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Set vib. phase", "", 0, 256, 0, MODNET_CTL_SCALED},
    });
    EXPECT_EQ(r.d().buf_size, 689);
    EXPECT_EQ(r.d().cur_delay, 1000 << 19);
    EXPECT_EQ(r.d().sine, sine_table);
}

// Response 0 keeps the delay at 1000/1024 of the 689-frame line: the read points are
// 672 (= 689 * 1000 / 1024) and 673 frames back with fraction 0. An impulse of 1024
// returns at frame 672 as 1023 * 1024 / 1024 = 1023 (out 1023 * Wet 128 / 256 = 511),
// is written back at Feedback 128 as 511, and returns at 1344 as 510 (out 255).
TEST(Flanger, FeedbackDelayAtAFixedTime)
{
    flanger_rig r;
    r.set_ctl(RESPONSE, 0);
    samples in = impulse(1500);
    expect_spikes(r.run_long(in, 1000, 0), {{0, 1024}, {672, 511}, {1344, 255}});
    EXPECT_EQ(r.d().cur_delay, 1000 << 19);
}

// Delay 500 with fraction 512/1024: a = p - 336, b = p - 337, v = (511 * line[a] +
// 512 * line[b]) / 1024, so the impulse is spread over frames 336 (511) and 337 (512).
TEST(Flanger, ReadsBetweenFramesWithLinearInterpolation)
{
    flanger_rig r;
    r.set_ctl(RESPONSE, 0);
    r.set_ctl(DRY, 0);
    r.set_ctl(WET, 256);
    r.d().cur_delay = (500 << 19) + (512 << 9);
    r.run(impulse(600));
    expect_spikes(r.out(0, 600), {{336, 511}, {337, 512}});
}

// Response 256: g = 256 * 4 * (2^27 / 44100) = 3116032 per frame (about 5.9 delay units),
// so the glide from 1000 down to 200 reaches 200 after 135 frames and stops on it.
TEST(Flanger, DelayGlidesAtTheResponseRateAndStopsOnTheTarget)
{
    flanger_rig r;
    r.set_ctl(RESPONSE, 256);
    r.set_ctl(VIB_POWER, 0);
    r.run(constant(1, 0));
    EXPECT_EQ(r.d().cur_delay, (1000 << 19) - 3116032);
    r.run(constant(133, 0));
    EXPECT_EQ(r.d().cur_delay, (1000 << 19) - 134 * 3116032); // 203.6: not yet below 200
    r.run(constant(1, 0));
    EXPECT_EQ(r.d().cur_delay, 200 << 19);
    r.run(constant(2000, 0));
    EXPECT_EQ(r.d().cur_delay, 200 << 19);
    // Going up, the glide stops on the target from below.
    r.set_ctl(DELAY, 230);
    r.run(constant(5, 0));
    EXPECT_EQ(r.d().cur_delay, (200 << 19) + 5 * 3116032);
    r.run(constant(10, 0));
    EXPECT_EQ(r.d().cur_delay, 230 << 19);
}

// The target is Delay, kept power + 8 .. 1000 - power away from the ends, plus
// power * w / 256 with w from sine_table: hsin w = 2 * sine[phase >> 4] - 256, sin
// w = +-sine[(phase >> 3) & 255] for the first / second half of the 4096-step cycle.
TEST(Flanger, VibratoTargetFollowsTheSineTable)
{
    struct {
        int type, phase, delay, power, target;
    } cases[] = {
        {0, 0, 8, 32, 8},        // raised to 40, w = -256: 40 - 32
        {0, 2048, 8, 32, 71},    // sine[128] = 255: w = 254, 32 * 254 / 256 = 31
        {0, 1024, 500, 32, 513}, // sine[64] = 180: w = 104, 32 * 104 / 256 = 13
        {1, 1024, 500, 32, 531}, // sine[128] = 255: 32 * 255 / 256 = 31
        {1, 3072, 500, 32, 469}, // -sine[128]: -31 (truncated toward zero)
        {1, 2600, 500, 200, 351}, // -sine[325 & 255] = -sine[69] = -191: 200 * -191 / 256 = -149
        {0, 0, 1000, 100, 800},  // lowered to 900, w = -256: 900 - 100
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " phase " << c.phase);
        flanger_rig r;
        r.set_ctl(RESPONSE, 256);
        r.set_ctl(VIB_SPEED, 0);
        r.set_ctl(VIB_TYPE, c.type);
        r.set_ctl(DELAY, c.delay);
        r.set_ctl(VIB_POWER, c.power);
        EXPECT_EQ(r.event(VIB_PHASE, c.phase * 8), 0);
        EXPECT_EQ(r.d().vib_phase, c.phase);
        r.run(constant(200, 0)); // within one vibrato step; the glide needs at most 169 frames
        EXPECT_EQ(r.d().cur_delay, c.target << 19);
    }
}

TEST(Flanger, VibratoPhaseAdvancesEveryTwoHundredthOfASecond)
{
    flanger_rig r;
    EXPECT_EQ(r.event(VIB_PHASE, 0x4000), 0);
    EXPECT_EQ(r.ctl(VIB_PHASE), 128); // the network stores the event as well
    EXPECT_EQ(r.d().vib_phase, 2048);
    r.set_ctl(VIB_SPEED, 300);
    r.run_long(constant(3 * 220 + 100, 0), 97);
    EXPECT_EQ(r.d().vib_phase, 2048 + 3 * 300);
    EXPECT_EQ(r.d().tick_counter, 100);
    r.run(constant(14 * 220 - 100, 0)); // wraps at 4096
    EXPECT_EQ(r.d().vib_phase, (2048 + 17 * 300) & 4095);

    r.send(MODNET_CMD_CLEAN);
    EXPECT_EQ(r.d().vib_phase, 0);
    EXPECT_EQ(r.d().tick_counter, 0);
    EXPECT_EQ(r.d().pos, 0);
}

TEST(Flanger, DryOnlyPassesTheInput)
{
    flanger_rig r;
    r.set_ctl(WET, 0);
    samples in = noise(3000, 14);
    EXPECT_EQ(r.run_long(in, 1024), in);
}
