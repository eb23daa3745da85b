// The Echo: impulse responses in stereo and plain mode, delay changes, extremes of its
// controllers. The handler is driven directly with input written into its buffers.
#include <gtest/gtest.h>

#include <map>

#include "tests/modnet/modnet_test_util.h"

namespace {

struct echo_fixture {
    modnet_test_net t;
    int e;
    explicit echo_fixture(int freq) : t(0, freq)
    {
        e = modnet_add_synth_type(MODNET_TYPE_ECHO, nullptr, 0, 0, 0, t.net);
    }
    void set(int ctl, int value) { t.set_ctl(e, ctl, value); }

    // Feeds `total` frames in pieces of `piece`: input frame n is inputs[n] (0 when
    // absent) on both channels. Returns both output channels.
    std::vector<int> run(int total, int piece, const std::map<int, int> &inputs, std::vector<int> *right = nullptr)
    {
        std::vector<int> left;
        for (int done = 0; done < total; done += piece) {
            int n = total - done < piece ? total - done : piece;
            for (int k = 0; k < 2; k++)
                for (int i = 0; i < n; i++) {
                    auto it = inputs.find(done + i);
                    t[e].channels_in[k][i] = (int16_t)(it == inputs.end() ? 0 : it->second);
                }
            EXPECT_EQ(t.render_handler(e, n), 1);
            for (int i = 0; i < n; i++) {
                left.push_back(t[e].channels_out[0][i]);
                if (right)
                    right->push_back(t[e].channels_out[1][i]);
            }
        }
        return left;
    }
};

// Nonzero frames of a signal, as frame -> value.
std::map<int, int> peaks(const std::vector<int> &v)
{
    std::map<int, int> m;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i])
            m[(int)i] = v[i];
    return m;
}

} // namespace

TEST(ModnetEcho, ControllersAndName)
{
    echo_fixture f(44100);
    const char *names[] = {"Dry", "Wet", "Feedback", "Delay", "Stereo"};
    const int defs[] = {256, 128, 128, 256, 1};
    ASSERT_EQ(f.t[f.e].ctls_num, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(f.t[f.e].ctls[i].ctl_name, names[i]);
        EXPECT_EQ(f.t.ctl(f.e, i), defs[i]);
    }
    EXPECT_STREQ(f.t[f.e].ctls[ECHO_CTL_STEREO].ctl_label, "off/on");
    EXPECT_EQ(f.t[f.e].input_channels, 2);
    EXPECT_EQ(f.t[f.e].output_channels, 2);
}

// At 100 Hz the line holds 100 frames. An impulse of 1000 at frame 0 with the
// defaults (Dry 256, Wet 128, Feedback 128, Delay 256, Stereo on): the left channel
// echoes every 100 frames at half the level each time; the right channel's input
// enters half a line later, so its echoes come at 50, 150, 250, ... Pieces of 37
// frames check that the position carries across calls.
TEST(ModnetEcho, ImpulseResponseStereo)
{
    echo_fixture f(100);
    std::vector<int> right;
    std::vector<int> left = f.run(400, 37, {{0, 1000}}, &right);
    EXPECT_EQ(peaks(left), (std::map<int, int>{{0, 1000}, {100, 500}, {200, 250}, {300, 125}}));
    EXPECT_EQ(peaks(right), (std::map<int, int>{{0, 1000}, {50, 500}, {150, 250}, {250, 125}, {350, 62}}));
}

TEST(ModnetEcho, ImpulseResponsePlainAndHalfDelay)
{
    echo_fixture f(100);
    f.set(ECHO_CTL_STEREO, 0);
    f.set(ECHO_CTL_DELAY, 128); // len = (100 * 128) >> 8 = 50
    f.set(ECHO_CTL_DRY, 128);
    f.set(ECHO_CTL_WET, 200);
    std::vector<int> right;
    std::vector<int> left = f.run(160, 64, {{0, 1000}, {1, -999}}, &right);
    // Dry: 1000 * 128 / 256 = 500, -999 * 128 / 256 = -499 (toward zero). The line holds
    // 1000 then 500 (feedback halves it), each read with Wet 200/256 toward zero.
    const std::map<int, int> expect = {{0, 500},   {1, -499},  {50, 781},  {51, -780},
                                       {100, 390}, {101, -389}, {150, 195}, {151, -194}};
    EXPECT_EQ(peaks(left), expect);
    EXPECT_EQ(peaks(right), expect);
}

TEST(ModnetEcho, DelayZeroFeedsBackEveryFrame)
{
    echo_fixture f(100);
    f.set(ECHO_CTL_DELAY, 0);
    std::vector<int> left = f.run(12, 12, {{0, 1000}});
    EXPECT_EQ(left, (std::vector<int>{1000, 500, 250, 125, 62, 31, 15, 7, 3, 1, 0, 0}));
}

TEST(ModnetEcho, FullFeedbackRepeatsForever)
{
    echo_fixture f(100);
    f.set(ECHO_CTL_FEEDBACK, 256);
    f.set(ECHO_CTL_WET, 256);
    f.set(ECHO_CTL_DRY, 0);
    std::vector<int> left = f.run(100 * 50 + 1, 4096, {{0, 700}});
    for (int k = 1; k <= 50; k++)
        ASSERT_EQ(left[100 * k], 700) << k;
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(left[150], 0);
}

TEST(ModnetEcho, DryOnlyPassesInputExactly)
{
    echo_fixture f(1000);
    f.set(ECHO_CTL_WET, 0);
    std::map<int, int> in;
    for (int i = 0; i < 300; i++)
        in[i] = (i * 7919) % 65536 - 32768; // covers the whole 16-bit range
    std::vector<int> left = f.run(300, 128, in);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(left[i], in[i]) << i;
}

// Line of 1000 frames; the impulse is stored at position 0. After 300 frames Delay
// drops to 64 (len 250) with the position at 300: the next frame still uses position
// 300, the one after reads position 0 and plays the stored impulse.
TEST(ModnetEcho, ShorterDelayWrapsAfterTheOldPosition)
{
    echo_fixture f(1000);
    f.set(ECHO_CTL_STEREO, 0);
    f.set(ECHO_CTL_FEEDBACK, 0);
    f.set(ECHO_CTL_WET, 256);
    f.set(ECHO_CTL_DRY, 0);
    f.run(300, 300, {{0, 1000}});
    f.set(ECHO_CTL_DELAY, 64);
    std::vector<int> left = f.run(260, 260, {{0, 5}});
    EXPECT_EQ(peaks(left), (std::map<int, int>{{1, 1000}}));
}

TEST(ModnetEcho, CleanEmptiesTheLines)
{
    echo_fixture f(100);
    f.run(10, 10, {{0, 1000}});
    modnet_send(f.e, MODNET_CMD_CLEAN, f.t.net);
    std::vector<int> left = f.run(300, 100, {});
    EXPECT_TRUE(peaks(left).empty());
}
