// Distortion: controllers, the clipper and the folding saturator with their restore
// gain, bit reduction, sample-and-hold rate reduction and the output volume.
#include "tests/modules/effect_rig.h"

namespace {

enum { VOLUME, TYPE, POWER, BITRATE, FREQ };

struct distortion_mirror {
    int32_t ctl[5];
    int32_t hold_phase;
    int16_t held[2];
};

struct distortion_rig : effect_rig {
    explicit distortion_rig(int freq = 44100) : effect_rig(modnet_distortion_handler, freq)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(distortion_mirror));
    }
    distortion_mirror &d() { return data<distortion_mirror>(); }
};

const samples PROBE = {0, 1, -1, 100, -100, 255, 256, 257, -257, 300, 600, -600, 1000, -1000, 1023,
                       -1024, 4000, -4000, 32767, -32768};

} // namespace

TEST(Distortion, AnswersStaticQueriesAndRegistersItsControllers)
{
    distortion_rig r;
    modnet_handler h = modnet_distortion_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Distortion");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Distortion and Amplifier");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Volume", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Type", "lim/sat", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Power", "", 0, 256, 0, MODNET_CTL_SCALED},
        {"Bitrate", "bits", 1, 16, 16, MODNET_CTL_DIRECT},
        {"Freq", "Hz", 0, 44100, 44100, MODNET_CTL_SCALED},
    });
    // No CLEAN: the command is not answered and changes nothing.
    EXPECT_EQ(r.send(MODNET_CMD_CLEAN), 0);
}

// Each row: controller settings and the output for PROBE. Power 192: threshold
// h = (256 - 192) * 4 = 256, restore gain v = 261888 / 256 = 1023. Power 256 counts as
// 255: h = 4, v = 65472.
TEST(Distortion, TransferCurves)
{
    struct {
        const char *what;
        int volume, type, power, bits;
        samples want;
    } cases[] = {
        {"identity at the defaults", 128, 0, 0, 16, PROBE},
        {"Volume 256 doubles, 16-bit wrap", 256, 0, 0, 16,
         {0, 2, -2, 200, -200, 510, 512, 514, -514, 600, 1200, -1200, 2000, -2000, 2046, -2048, 8000,
          -8000, -2, 0}},
        {"lim, Power 192: clip at 256, back to 1023", 128, 0, 192, 16,
         {0, 3, -3, 399, -399, 1019, 1023, 1023, -1023, 1023, 1023, -1023, 1023, -1023, 1023, -1023,
          1023, -1023, 1023, -1023}},
        {"sat, Power 192: fold once at 256", 128, 1, 192, 16,
         // 600 folds to -88; -1000 folds to 488 and clips; 1023 folds to -1.
         {0, 3, -3, 399, -399, 1019, 1023, 1019, -1019, 847, -351, 351, -95, 1023, -3, 1023, 1023,
          1023, 1023, 1023}},
        {"lim, Power 256: threshold 4", 128, 0, 256, 16,
         {0, 255, -255, 1023, -1023, 1023, 1023, 1023, -1023, 1023, 1023, -1023, 1023, -1023, 1023,
          -1023, 1023, -1023, 1023, -1023}},
        {"Bitrate 1: sign only", 128, 0, 0, 1,
         {0, 0, -1024, 0, -1024, 0, 0, 0, -1024, 0, 0, -1024, 0, -1024, 0, -1024, 0, -1024, 0, -1024}},
        {"Bitrate 8: steps of 8, floor", 128, 0, 0, 8,
         {0, 0, -8, 96, -104, 248, 256, 256, -264, 296, 600, -600, 1000, -1000, 1016, -1024, 1016,
          -1024, 1016, -1024}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        distortion_rig r;
        r.set_ctl(VOLUME, c.volume);
        r.set_ctl(TYPE, c.type);
        r.set_ctl(POWER, c.power);
        r.set_ctl(BITRATE, c.bits);
        EXPECT_EQ(r.run(PROBE), 1);
        EXPECT_EQ(r.out(0, (int)PROBE.size()), c.want);
        EXPECT_EQ(r.out(1, (int)PROBE.size()), c.want);
    }
}

// The hold counter advances 256 per frame and takes a new sample when it passes the
// hold step u = (44100 << 8) / Freq.
TEST(Distortion, SampleAndHoldReducesTheRate)
{
    samples ramp(12);
    for (int i = 0; i < 12; i++)
        ramp[i] = (int16_t)(10 * (i + 1));
    distortion_rig half;
    half.set_ctl(FREQ, 22050); // u = 512: every sample is held for two frames
    half.run(ramp, ramp);
    EXPECT_EQ(half.out(0, 12), (samples{0, 0, 30, 30, 50, 50, 70, 70, 90, 90, 110, 110}));
    EXPECT_EQ(half.out(1, 12), half.out(0, 12));

    // Freq 0 behaves as 1 Hz: one new sample per second, at frame 44100.
    samples in = noise(44200, 8, 1000);
    distortion_rig zero, one;
    zero.set_ctl(FREQ, 0);
    one.set_ctl(FREQ, 1);
    samples a = zero.run_long(in, 4096), b = one.run_long(in, 4096);
    EXPECT_EQ(a, b);
    EXPECT_EQ(samples(a.begin(), a.begin() + 44100), constant(44100, 0));
    EXPECT_EQ(samples(a.begin() + 44100, a.end()), constant(100, in[44100]));
}

// At a sampling rate below Freq the hold step is shorter than a frame: every frame is
// taken, and the counter stays bounded instead of growing by 256 - u per frame.
TEST(Distortion, HoldStepBelowOneFrameTakesEveryFrame)
{
    distortion_rig r(22050);
    r.set_ctl(FREQ, 30000); // u = (22050 << 8) / 30000 = 188
    samples in = noise(4096, 12);
    for (int k = 0; k < 50; k++) {
        r.run(in);
        ASSERT_EQ(r.out(0, 4096), in);
        ASSERT_LE(r.d().hold_phase, 188);
        ASSERT_GE(r.d().hold_phase, 0);
    }
}
