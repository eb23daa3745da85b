// Filter: controllers, the impulse response of each type in both qualities, the dry/wet
// mix, mono modes, the response smoothing with its 1/200 s period and the Impulse glide.
#include "tests/modules/effect_rig.h"

namespace {

enum { VOLUME, FREQ, RESONANCE, TYPE, RESPONSE, MODE, IMPULSE, MIX };

// The module's private data, in its documented order.
struct filter_mirror {
    int32_t ctl[8];
    struct {
        int32_t band, low, prev;
    } ch[2];
    int32_t tick_counter;
    int32_t vol_s, freq_s, res_s;
};

struct filter_rig : effect_rig {
    filter_rig() : effect_rig(modnet_filter_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(filter_mirror));
    }
    filter_mirror &d() { return data<filter_mirror>(); }
};

} // namespace

TEST(Filter, AnswersStaticQueriesAndRegistersItsControllers)
{
    filter_rig r;
    modnet_handler h = modnet_filter_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Filter");
    const char *info = reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr));
    ASSERT_NE(info, nullptr);
    const char *head = "State Variable Filter\n(Chamberlin version)\nDouble Sampled\n\n";
    EXPECT_EQ(std::strncmp(info, head, std::strlen(head)), 0);
    const char *tail = "\n\nUse low \"response\" values\nfor smooth frequency, resonance\nor volume change";
    ASSERT_GT(std::strlen(info), std::strlen(head) + std::strlen(tail)); // references in between
    EXPECT_STREQ(info + std::strlen(info) - std::strlen(tail), tail);
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Freq", "Hz", 0, 14000, 14000, MODNET_CTL_SCALED},
        {"Resonance", "", 0, 1530, 0, MODNET_CTL_SCALED},
        {"Type", "l/h/b/n", 0, 3, 0, MODNET_CTL_DIRECT},
        {"Response", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Mode", "HQ/HQmono/LQ/LQmono", 0, 3, 0, MODNET_CTL_DIRECT},
        {"Impulse", "Hz", 0, 14000, 0, MODNET_CTL_SCALED},
        {"Mix", "", 0, 256, 256, MODNET_CTL_SCALED},
    });
    EXPECT_EQ(r.d().vol_s, 256 * 256);
    EXPECT_EQ(r.d().freq_s, 14000 * 256);
    EXPECT_EQ(r.d().res_s, 0);
}

// Cutoff 2000 Hz at 44100 gives f = 145 in both qualities (HQ: (2000 << 15) / 88200 =
// 743, * 6433 / 32768 = 145; LQ: (1000 << 15) / 44100 = 743, the same), damping g = 1536.
// Worked HQ low-pass, x = 1024 * 32 = 32768 at frame 0:
//   frame 0: low1 0, high1 32768, band1 4640, low2 657, high2 25151, band2 8201; y = 0
//   frame 1: low1 657 + 8201*145/1024 = 1818, so y = (657 + 1818) / 64 = 38.
TEST(Filter, ImpulseResponseOfEachTypeInBothQualities)
{
    struct {
        int mode, type;
        std::vector<int16_t> want;
    } cases[] = {
        {0, 0, {0, 38, 94, 121, 130, 126, 114, 99}},
        {0, 1, {512, 172, -345, -238, -155, -92, -46, -15}},
        {0, 2, {72, 225, 118, 43, -5, -35, -51, -58}},
        {0, 3, {512, 211, -250, -116, -24, 34, 68, 84}},
        {2, 0, {0, 20, 36, 47, 56, 61, 64, 65}},
        {2, 1, {1024, -238, -203, -171, -143, -118, -96, -76}},
        {2, 2, {145, 111, 82, 58, 37, 21, 7, -3}},
        {2, 3, {1024, -217, -166, -123, -87, -56, -31, -11}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
        filter_rig r;
        r.set_ctl(MODE, c.mode);
        r.set_ctl(TYPE, c.type);
        r.set_ctl(FREQ, 2000);
        r.set_ctl(IMPULSE, 2000); // the cutoff is there from the first frame
        EXPECT_EQ(r.run(impulse(8)), 1);
        EXPECT_EQ(r.out(0, 8), c.want);
        EXPECT_EQ(r.out(1, 8), c.want);
        EXPECT_EQ(r.synth().output_channels, 2);
    }
}

TEST(Filter, DefaultLowPassPassesAConstantOnceSettled)
{
    for (int mode : {0, 2}) {
        filter_rig r;
        r.set_ctl(MODE, mode);
        r.run(constant(4096, 1000));
        samples o = r.out(0, 4096);
        EXPECT_EQ(samples(o.begin() + 600, o.end()), constant(4096 - 600, 1000)) << "mode " << mode;
    }
}

TEST(Filter, MixBlendsDryAndWetAndMixZeroBypasses)
{
    // Mix 128, LQ low-pass at 2000 Hz: wet = dry = 128, so each frame is half the
    // filtered value (0, 20, 36 at full wet) plus half the input.
    filter_rig r;
    r.set_ctl(MODE, 2);
    r.set_ctl(FREQ, 2000);
    r.set_ctl(IMPULSE, 2000);
    r.set_ctl(MIX, 128);
    r.run(impulse(3));
    EXPECT_EQ(r.out(0, 3), (samples{512, 10, 18}));

    // Mix 0, Volume 256: an exact copy, and the filter state is not touched.
    filter_rig b;
    b.set_ctl(MIX, 0);
    samples in = noise(1000, 7);
    b.run(in);
    EXPECT_EQ(b.out(0, 1000), in);
    EXPECT_EQ(b.d().ch[0].low, 0);
    EXPECT_EQ(b.d().ch[0].band, 0);

    // Mix 0, Volume 128: the smoothed volume changes at the first step (frame 220), then
    // the input is halved, truncating toward zero.
    filter_rig v;
    v.set_ctl(MIX, 0);
    v.set_ctl(VOLUME, 128);
    samples small = {-3, 3, -1, 1, 32767, -32768};
    samples block(440, 0);
    for (int i = 0; i < 440; i++)
        block[i] = small[i % small.size()];
    v.run(block);
    samples o = v.out(0, 440);
    for (int i = 0; i < 440; i++)
        ASSERT_EQ(o[i], i < 220 ? block[i] : block[i] / 2) << "frame " << i;
}

TEST(Filter, MonoModesReadAndWriteOnlyChannelZero)
{
    for (int mode : {1, 3}) {
        filter_rig r;
        r.set_ctl(MODE, mode);
        r.set_ctl(FREQ, 2000);
        r.set_ctl(IMPULSE, 2000);
        for (int i = 0; i < 8; i++)
            r.synth().channels_out[1][i] = 77;
        r.run(impulse(8), constant(8, 500));
        EXPECT_EQ(r.synth().output_channels, 1);
        EXPECT_EQ(r.out(1, 8), constant(8, 77));
        samples want = mode == 1 ? samples{0, 38, 94, 121, 130, 126, 114, 99}
                                 : samples{0, 20, 36, 47, 56, 61, 64, 65};
        EXPECT_EQ(r.out(0, 8), want);
        EXPECT_EQ(r.d().ch[1].low, 0);
    }
}

TEST(Filter, ImpulseJumpsTheCutoffAndGlidesBackAtTheResponseRate)
{
    filter_rig r;
    r.set_ctl(FREQ, 1000);
    r.set_ctl(RESPONSE, 1);
    r.set_ctl(IMPULSE, 6000);
    samples period = constant(220, 0); // 44100 / 200 frames per smoothing step
    r.run(period);
    EXPECT_EQ(r.ctl(IMPULSE), 0); // one-shot: a save stores 0
    EXPECT_EQ(r.d().freq_s, 6000 * 256 - 14000);
    for (int step = 2; step <= 91; step++)
        r.run(period);
    EXPECT_EQ(r.d().freq_s, 6000 * 256 - 91 * 14000);
    r.run(period); // the 92nd step would pass 1000 Hz and stops on it
    EXPECT_EQ(r.d().freq_s, 1000 * 256);
    r.run(period);
    EXPECT_EQ(r.d().freq_s, 1000 * 256);
    // Volume and resonance move at the same rate (256 and 1530 per step at Response 1).
    r.set_ctl(VOLUME, 0);
    r.set_ctl(RESONANCE, 1530);
    r.run(period);
    EXPECT_EQ(r.d().vol_s, 256 * 256 - 256);
    EXPECT_EQ(r.d().res_s, 1530);
}

TEST(Filter, SmoothingPeriodCarriesAcrossRenderCalls)
{
    filter_rig r;
    r.set_ctl(FREQ, 5000);
    r.run(constant(100, 0));
    EXPECT_EQ(r.d().tick_counter, 100);
    EXPECT_EQ(r.d().freq_s, 14000 * 256);
    r.run(constant(119, 0));
    EXPECT_EQ(r.d().freq_s, 14000 * 256);
    r.run(constant(1 + 300, 0)); // the step falls on the first of these frames
    EXPECT_EQ(r.d().freq_s, 5000 * 256);
    EXPECT_EQ(r.d().tick_counter, 80);
}

TEST(Filter, FullResonanceRingsAndCleanStopsIt)
{
    filter_rig quiet, ringing;
    ringing.set_ctl(RESONANCE, 1530);
    ringing.run(constant(220, 0)); // res_s reaches 1530 * 256: g = 6
    quiet.run(constant(220, 0));
    for (filter_rig *r : {&quiet, &ringing}) {
        r->set_ctl(FREQ, 1000);
        r->set_ctl(IMPULSE, 1000);
        r->run(impulse(4096));
    }
    samples q = quiet.out(0, 4096), g = ringing.out(0, 4096);
    EXPECT_EQ(samples(q.begin() + 3000, q.end()), constant(1096, 0));
    int late_peak = 0;
    for (int i = 3000; i < 4096; i++)
        late_peak = std::max(late_peak, std::abs((int)g[i]));
    EXPECT_GT(late_peak, 20); // about 44 in this window

    ringing.send(MODNET_CMD_CLEAN);
    EXPECT_EQ(ringing.d().ch[0].low, 0);
    EXPECT_EQ(ringing.d().ch[0].band, 0);
    EXPECT_EQ(ringing.d().tick_counter, 0);
    EXPECT_EQ(ringing.d().res_s, 1530 * 256); // smoothed values survive CLEAN
    ringing.run(constant(4096, 0));
    EXPECT_EQ(ringing.out(0, 4096), constant(4096, 0));

    // ALL_NOTES_OFF clears the state the same way.
    ringing.run(impulse(100));
    ringing.send(MODNET_CMD_ALL_NOTES_OFF);
    ringing.run(constant(100, 0));
    EXPECT_EQ(ringing.out(0, 100), constant(100, 0));
}
