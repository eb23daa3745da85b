// LFO: controllers, the cosine-shaped wave built from the shared half-sine table, the
// sine and square gains, the right channel's offset in pan mode, and the phase.
#include "tests/modules/effect_rig.h"

namespace {

enum { VOLUME, TYPE, POWER, FREQUENCY, SHAPE, SET_PHASE };

struct lfo_mirror {
    int32_t ctl[6];
    uint8_t *wave;
    uint32_t phase;
};

struct lfo_rig : effect_rig {
    lfo_rig() : effect_rig(modnet_lfo_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(lfo_mirror));
    }
    lfo_mirror &d() { return data<lfo_mirror>(); }
};

// Frequency 64 (1/64 Hz units) is one cycle per second: step (64 << 20) / 44100 = 1521,
// so the wave index (phase >> 17) reaches 128 at frame 11031 and 256 at frame 22061.
constexpr int ONE_HZ = 64;

} // namespace

TEST(Lfo, AnswersStaticQueriesAndRegistersItsControllers)
{
    lfo_rig r;
    modnet_handler h = modnet_lfo_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "LFO");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "LFO.\n(Low Frequency Oscillation)");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Volume", "", 0, 512, 256, MODNET_CTL_SCALED},
        {"Type", "amp/pan", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Power", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Frequency", "", 1, 2048, 256, MODNET_CTL_SCALED},
        {"Shape", "sin/square", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Set phase", "", 0, 256, 0, MODNET_CTL_SCALED},
    });
}

// wave[(i - 128) & 511] = sine[i] / 2 + 127 and wave[(i + 128) & 511] = 127 - sine[i] / 2.
TEST(Lfo, WaveIsACosineCycleFromTheHalfSineTable)
{
    lfo_rig r;
    const uint8_t *w = r.d().wave;
    ASSERT_NE(w, nullptr);
    struct {
        int index, value;
    } cases[] = {
        {0, 254},   // sine[128] = 255
        {127, 128}, // sine[255] = 3
        {128, 127}, // sine[0] = 0
        {192, 37},  // 127 - sine[64] / 2 = 127 - 90
        {255, 0},   // 127 - sine[127] / 2
        {256, 0},   // 127 - sine[128] / 2
        {383, 126}, // 127 - sine[255] / 2
        {384, 127}, // sine[0] / 2 + 127
        {511, 254}, // sine[127] / 2 + 127
    };
    for (auto &c : cases)
        EXPECT_EQ(w[c.index], c.value) << "entry " << c.index;
}

TEST(Lfo, PowerZeroIsAPlainVolumeForBothShapes)
{
    for (int shape : {0, 1})
        for (int volume : {256, 100, 512}) {
            lfo_rig r;
            r.set_ctl(POWER, 0);
            r.set_ctl(SHAPE, shape);
            r.set_ctl(VOLUME, volume);
            samples in = noise(2000, 17, 8000);
            r.run(in);
            samples o = r.out(0, 2000);
            for (int i = 0; i < 2000; i++)
                ASSERT_EQ(o[i], (int16_t)(in[i] * volume / 256)) << "shape " << shape << " frame " << i;
        }
}

TEST(Lfo, SineSwingsBetweenNearSilenceAndVolume)
{
    lfo_rig r;
    r.set_ctl(FREQUENCY, ONE_HZ);
    samples o = r.run_long(constant(44100, 1024), 4096);
    struct {
        int frame, value;
    } cases[] = {
        {0, 8},        // wave 254: gain 256 * (256 - 254) / 256 = 2
        {11030, 512},  // wave[127] = 128: gain 128
        {11031, 516},  // wave[128] = 127: gain 129
        {22061, 1024}, // wave[256] = 0: gain 256
        {44099, 8},    // index 511 again: wave 254
    };
    for (auto &c : cases)
        EXPECT_EQ(o[c.frame], c.value) << "frame " << c.frame;
    EXPECT_EQ(*std::min_element(o.begin(), o.end()), 8);
    EXPECT_EQ(*std::max_element(o.begin(), o.end()), 1024);
    EXPECT_EQ(r.d().phase, 44100u * 1521u);
}

TEST(Lfo, SetPhaseStartsTheCycleHalfWay)
{
    lfo_rig r;
    r.set_ctl(FREQUENCY, ONE_HZ);
    EXPECT_EQ(r.event(SET_PHASE, 0x4000), 0);
    EXPECT_EQ(r.ctl(SET_PHASE), 128);
    EXPECT_EQ(r.d().phase, 1u << 25); // (0x4000 >> 6) << 17
    r.run(constant(4, 1000));
    EXPECT_EQ(r.out(0, 4), constant(4, 1000));
    r.send(MODNET_CMD_CLEAN);
    EXPECT_EQ(r.d().phase, 0u);
}

TEST(Lfo, PanShiftsTheRightChannel)
{
    // Sine: a quarter cycle (wave offset 128).
    lfo_rig s;
    s.set_ctl(TYPE, 1);
    s.run(constant(1, 1024));
    EXPECT_EQ(s.out(0, 1), constant(1, 8));   // wave[0] = 254
    EXPECT_EQ(s.out(1, 1), constant(1, 516)); // wave[128] = 127

    // Square, Power 256: the low half (gain 0) is ((phase >> 18) + offset) & 255 <= 128;
    // the right channel's offset 128 moves it by half a cycle.
    lfo_rig q;
    q.set_ctl(TYPE, 1);
    q.set_ctl(SHAPE, 1);
    q.set_ctl(FREQUENCY, ONE_HZ);
    samples in = constant(44100, 1000);
    samples left = q.run_long(in, 4096, 0);
    lfo_rig q2;
    q2.set_ctl(TYPE, 1);
    q2.set_ctl(SHAPE, 1);
    q2.set_ctl(FREQUENCY, ONE_HZ);
    samples right = q2.run_long(in, 4096, 1);
    struct {
        int frame, left, right;
    } cases[] = {
        {0, 0, 0},         // step 0: 0 and 128, both low
        {173, 0, 1000},    // step 1 (frame 173 = ceil(2^18 / 1521))
        {22061, 0, 0},     // step 128
        {22234, 1000, 0},  // step 129
        {44099, 1000, 0},  // step 255
    };
    for (auto &c : cases) {
        EXPECT_EQ(left[c.frame], c.left) << "frame " << c.frame;
        EXPECT_EQ(right[c.frame], c.right) << "frame " << c.frame;
    }
}

TEST(Lfo, VolumeZeroIsSilenceAndStandsStill)
{
    lfo_rig r;
    r.run(constant(100, 5));
    const uint32_t phase = r.d().phase;
    ASSERT_NE(phase, 0u);
    r.set_ctl(VOLUME, 0);
    EXPECT_EQ(r.run(constant(100, 5)), 0);
    EXPECT_EQ(r.d().phase, phase);
}
