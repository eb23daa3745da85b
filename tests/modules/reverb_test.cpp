// Reverb: controllers, the comb and all-pass delays seen in the response to a short
// doublet, the LQ modes, damping and feedback factors, freeze, width, and the DC blocker.
#include "tests/modules/effect_rig.h"

namespace {

enum { DRY, WET, FEEDBACK, DAMP, WIDTH, FREEZE, MODE };

struct comb_mirror {
    int32_t *line;
    int32_t length, pos, feedback, store, damp_a, damp_b;
};
struct allpass_mirror {
    int32_t *line;
    int32_t length, pos, feedback;
};
struct reverb_mirror {
    int32_t ctl[7];
    comb_mirror comb[16];
    int32_t combs_num;
    allpass_mirror allpass[8];
    int32_t allpasses_num;
    int32_t update;
    int32_t dc_coef;
    int32_t dc[2][3];
};

struct reverb_rig : effect_rig {
    explicit reverb_rig(int freq = 44100) : effect_rig(modnet_reverb_handler, freq)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(reverb_mirror));
    }
    reverb_mirror &d() { return data<reverb_mirror>(); }
};

// 1000 then -1000: the DC blocker passes it as 1000, -1001 and then exact zeros, so
// each comb receives 4 * 1000 and 4 * -1001 once.
samples doublet(int frames)
{
    samples s(frames, 0);
    s[0] = 1000;
    s[1] = -1000;
    return s;
}

void expect_spikes(const samples &s, std::vector<std::pair<int, int>> spikes)
{
    samples want(s.size(), 0);
    for (auto [at, v] : spikes)
        want[at] = (int16_t)v;
    EXPECT_EQ(s, want);
}

} // namespace

TEST(Reverb, AnswersStaticQueriesAndRegistersItsControllers)
{
    reverb_rig r;
    modnet_handler h = modnet_reverb_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)), "Reverb");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Reverb + DC Blocking Filter.\n(Based on FreeVerb)");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Dry", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Wet", "", 0, 256, 64, MODNET_CTL_SCALED},
        {"Feedback", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Damp", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Width", "", 0, 256, 256, MODNET_CTL_SCALED},
        {"Freeze", "", 0, 1, 0, MODNET_CTL_DIRECT},
        {"Mode", "HQ/HQmono/LQ/LQmono", 0, 3, 0, MODNET_CTL_DIRECT},
    });
    EXPECT_EQ(r.d().combs_num, 8);
    EXPECT_EQ(r.d().allpasses_num, 4);
    EXPECT_EQ(r.d().dc_coef, 23); // 10 pi / 44100 * 32768: a 5 Hz corner
    EXPECT_EQ(r.d().update, 1);
}

TEST(Reverb, DelayLengthsScaleWithTheSamplingRate)
{
    const int comb_l[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int allpass_l[4] = {556, 441, 341, 225};
    reverb_rig r;
    reverb_rig half(22050); // (length * 1024) >> 11
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(r.d().comb[j].length, comb_l[j]);
        EXPECT_EQ(r.d().comb[8 + j].length, comb_l[j] + 23);
        EXPECT_EQ(half.d().comb[j].length, comb_l[j] / 2);
        EXPECT_EQ(half.d().comb[8 + j].length, (comb_l[j] + 23) / 2);
    }
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(r.d().allpass[j].length, allpass_l[j]);
        EXPECT_EQ(r.d().allpass[4 + j].length, allpass_l[j] + 23);
        EXPECT_EQ(r.d().allpass[j].feedback, 128);
        EXPECT_EQ(half.d().allpass[j].length, allpass_l[j] / 2);
    }
}

// Wet 256, Dry 0. A comb returns its input 4 * 1000 after its length; the four
// all-passes, empty at first, pass it with four sign changes (+4000), and 4000 / 64 =
// 62 reaches the output; -4004 follows one frame later as -62. An all-pass returns what
// it stored one length later: the last one (225) gives comb 0's pulse back at 1116 +
// 225 = 1341 with the opposite sign. LQ uses combs 0, 2, 4, 6 and all-passes 0 and 2
// (so the first echo is at 1116 + 341) and doubles Wet.
TEST(Reverb, DoubletResponseShowsTheCombsAndAllPasses)
{
    struct {
        int mode;
        int channel;
        std::vector<std::pair<int, int>> spikes; // up to frame 1420
    } cases[] = {
        {0, 0, {{1116, 62}, {1117, -62}, {1188, 62}, {1189, -62}, {1277, 62}, {1278, -62}, {1341, -62},
                {1342, 62}, {1356, 62}, {1357, -62}, {1413, -62}, {1414, 62}}},
        // The right channel: combs 23 frames longer, last all-pass 248.
        {0, 1, {{1139, 62}, {1140, -62}, {1211, 62}, {1212, -62}, {1300, 62}, {1301, -62}, {1379, 62},
                {1380, -62}, {1387, -62}, {1388, 62}}},
        {2, 0, {{1116, 124}, {1117, -124}, {1277, 124}, {1278, -124}}},
        {3, 0, {{1116, 124}, {1117, -124}, {1277, 124}, {1278, -124}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channel " << c.channel);
        reverb_rig r;
        r.set_ctl(DRY, 0);
        r.set_ctl(WET, 256);
        r.set_ctl(MODE, c.mode);
        samples o = r.run_long(doublet(1420), 1000, c.channel);
        expect_spikes(o, c.spikes);
        EXPECT_EQ(r.synth().output_channels, c.mode == 3 ? 1 : 2);
    }
}

// Feedback = Feedback * 71 / 256 + 179; damp_a = trunc(256 dt / (RC + dt)) with RC =
// 1 / (2 pi (128 (256 - Damp) + 128)), recomputed after a controller event.
TEST(Reverb, CombFactorsFollowFeedbackDampAndFreeze)
{
    struct {
        int ctl, value, feedback, damp_a;
    } cases[] = {
        {DAMP, 128, 250, 179},
        {DAMP, 0, 250, 210},
        {DAMP, 256, 250, 4},
        {FEEDBACK, 0, 179, 179},
        {FEEDBACK, 128, 214, 179},
        {FREEZE, 1, 256, 256},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "controller " << c.ctl << " = " << c.value);
        reverb_rig r;
        r.run(constant(10, 0));
        ASSERT_EQ(r.d().update, 0);
        EXPECT_EQ(r.event(c.ctl, c.ctl == FREEZE ? c.value : scaled_event(c.value, 256)), 0);
        EXPECT_EQ(r.ctl(c.ctl), c.value);
        EXPECT_EQ(r.d().update, 1);
        r.run(constant(10, 0));
        for (const comb_mirror &k : r.d().comb) {
            ASSERT_EQ(k.feedback, c.feedback);
            ASSERT_EQ(k.damp_a, c.damp_a);
            ASSERT_EQ(k.damp_b, 256 - c.damp_a);
        }
    }
    // A local controller event asks for the same recomputation.
    reverb_rig r;
    r.run(constant(10, 0));
    r.net->ctl_num = DAMP;
    r.net->ctl_val = 0;
    EXPECT_EQ(modnet_send_ctl(r.slot, MODNET_CMD_SET_LOCAL_CTL, r.net), 0);
    r.run(constant(10, 0));
    EXPECT_EQ(r.d().comb[0].damp_a, 210);
}

TEST(Reverb, FreezeHoldsTheTailWithoutLoss)
{
    reverb_rig frozen, normal;
    for (reverb_rig *r : {&frozen, &normal}) {
        r->set_ctl(DRY, 0);
        r->set_ctl(WET, 256);
        r->run_long(doublet(2000), 2000);
    }
    frozen.event(FREEZE, 1);
    frozen.run(constant(10, 0)); // the factors change at this render
    std::vector<std::vector<int32_t>> snapshot;
    for (const comb_mirror &k : frozen.d().comb)
        snapshot.emplace_back(k.line, k.line + k.length);
    samples late_frozen, late_normal;
    for (int i = 0; i < 30; i++) { // about 2.8 s more
        frozen.run(constant(4096, 0));
        normal.run(constant(4096, 0));
    }
    for (int j = 0; j < 16; j++) {
        const comb_mirror &k = frozen.d().comb[j];
        EXPECT_EQ(std::vector<int32_t>(k.line, k.line + k.length), snapshot[j]) << "comb " << j;
    }
    samples f = frozen.out(0, 4096), n = normal.out(0, 4096);
    EXPECT_GT(std::count_if(f.begin(), f.end(), [](int16_t v) { return v != 0; }), 1000);
    EXPECT_EQ(n, constant(4096, 0)); // without freeze the tail has died away
}

TEST(Reverb, DryOnlyPassesTheInputAndWidthMixesTheChannels)
{
    samples l = noise(3000, 31), rr = noise(3000, 32);
    struct {
        int width, w; // w = Width / 2 + 128
    } cases[] = {{256, 256}, {128, 192}, {0, 128}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width);
        reverb_rig r;
        r.set_ctl(WET, 0);
        r.set_ctl(WIDTH, c.width);
        r.run(l, rr);
        samples o0 = r.out(0, 3000), o1 = r.out(1, 3000);
        for (int i = 0; i < 3000; i++) {
            int16_t want0 = c.w == 256 ? l[i] : (int16_t)(rr[i] * (256 - c.w) / 256 + l[i] * c.w / 256);
            int16_t want1 = c.w == 256 ? rr[i] : (int16_t)(l[i] * (256 - c.w) / 256 + rr[i] * c.w / 256);
            ASSERT_EQ(o0[i], want0) << "frame " << i;
            ASSERT_EQ(o1[i], want1) << "frame " << i;
        }
        if (c.width == 0) {
            EXPECT_EQ(o0, o1); // two equal mono channels carrying the average
        }
    }
}

TEST(Reverb, DirectCurrentLeavesNoLastingTail)
{
    reverb_rig r;
    r.set_ctl(DRY, 0);
    r.set_ctl(WET, 256);
    for (int i = 0; i < 200; i++) // about 18.6 s of a constant input
        r.run(constant(4096, 1000));
    EXPECT_EQ(r.d().dc[0][2], 0); // the blocker's output has settled at 0
    EXPECT_EQ(r.out(0, 4096), constant(4096, 0));
    EXPECT_EQ(r.out(1, 4096), constant(4096, 0));
}

TEST(Reverb, CleanEmptiesTheLinesButKeepsPositions)
{
    reverb_rig r;
    r.run(noise(3000, 40));
    const int pos = r.d().comb[3].pos;
    r.send(MODNET_CMD_CLEAN);
    EXPECT_EQ(r.d().comb[3].pos, pos);
    EXPECT_EQ(r.d().comb[3].store, 0);
    EXPECT_EQ(r.d().dc[0][0], 0);
    r.run(constant(4096, 0));
    EXPECT_EQ(r.out(0, 4096), constant(4096, 0));
}
