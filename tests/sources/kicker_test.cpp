// The Kicker: level and pitch following one envelope, the double-speed decay above the
// acceleration threshold, Vol. Add, Anticlick, panning, polyphony and the local Type.
//
// A rectangle voice at pitch 4 * 30000 has frequency 0: its phase never moves, its value
// stays -1024, so its output is minus the level min(1024, Vol. Add + (env >> 20)).
// Release 32 at 44100 Hz: a = (32 * 44100) >> 18 = 5, release step 2^20 / 5 = 209715.
#include <gtest/gtest.h>

#include <vector>

#include "tests/modnet/modnet_test_util.h"

namespace {

enum { VOLUME = 0, TYPE, PANNING, ATTACK, RELEASE, VOL_ADD, ENV_ACCEL, POLYPHONY, ANTICLICK };

constexpr int64_t RS = 209715;
constexpr int64_t FULL = 1 << 30;
constexpr int STILL = 4 * 30000; // a pitch with frequency 0

struct kicker_fixture {
    modnet_test_net t;
    int s;
    explicit kicker_fixture(int freq = 44100) : t(0, freq)
    {
        s = modnet_add_synth(modnet_kicker_handler, "K", 0, 0, 0, t.net);
    }
    void set(int ctl, int value) { t.set_ctl(s, ctl, value); }
    int note_pitch(int pitch, int id = 0)
    {
        t.net->pitch = pitch;
        t.net->velocity = 256;
        t.net->channel_id = id;
        return (int)modnet_send(s, MODNET_CMD_NOTE_ON, t.net);
    }
    std::vector<int> render(int frames, int ch = 0)
    {
        std::vector<int> v;
        if (t.render_handler(s, frames))
            for (int i = 0; i < frames; i++)
                v.push_back(t[s].channels_out[ch][i]);
        return v;
    }
};

// Expected levels of a still rectangle: frame 0 before the attack (level 0), frame 1
// at full, then the release: two steps per frame while the level after the first step
// stays above the threshold t, then a snap to t, then one step per frame to below 0.
std::vector<int> expected_levels(int threshold, int vol_add)
{
    std::vector<int> levels = {vol_add < 1024 ? vol_add : 1024};
    int64_t env = FULL;
    bool accel = true;
    for (;;) {
        int level = (int)(env >> 20) + vol_add;
        levels.push_back(level < 1024 ? level : 1024);
        env -= RS;
        if (env >= 0 && (env >> 20) > threshold)
            env -= RS;
        else if (accel && env >= 0) {
            env = (int64_t)threshold << 20;
            accel = false;
        }
        if (env < 0)
            return levels;
    }
}

} // namespace

TEST(Kicker, LevelFollowsTheEnvelope)
{
    struct env_case {
        const char *what;
        int accel, vol_add;
    };
    const env_case cases[] = {
        {"defaults: double speed above 896", 128, 0},
        {"Env. Accel. 0: threshold 1024, single speed", 0, 0},
        {"Vol. Add 1024: full until the end", 128, 1024},
        {"Vol. Add 300", 512, 300},
    };
    for (const env_case &c : cases) {
        kicker_fixture f;
        f.set(TYPE, 1);
        f.set(ENV_ACCEL, c.accel);
        f.set(VOL_ADD, c.vol_add);
        f.note_pitch(STILL);
        std::vector<int> expect = expected_levels(1024 - c.accel, c.vol_add);
        std::vector<int> got = f.render(4096);
        ASSERT_EQ(got.size(), 4096u);
        std::vector<int> more = f.render(4096);
        if (more.empty())
            more.assign(4096, 0); // the voice ended in the first render: silence
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_LT(expect.size(), got.size()) << c.what;
        for (size_t i = 0; i < expect.size(); i++)
            ASSERT_EQ(got[i], -expect[i]) << c.what << " frame " << i;
        for (size_t i = expect.size(); i < got.size(); i++)
            ASSERT_EQ(got[i], 0) << c.what << " after the end, frame " << i;
        EXPECT_TRUE(f.render(64).empty()) << c.what << ": the voice has ended";
    }
    // Default: frame 0 silent; frames 1..318 full and falling two steps a frame
    // (2^30 - 637 steps is the first value at or below 896 * 2^20); frame 319's step snaps
    // to 896 * 2^20; 4481 single steps take that below 0.
    EXPECT_EQ(expected_levels(896, 0).size(), 1u + 318 + 1 + 4481);
}

TEST(Kicker, PitchFollowsTheEnvelope)
{
    // At 8363 Hz note 48 steps exactly 1.0 per frame at full level; each frame the
    // phase moves by (level * step) >> 10. Vol. Add 1024 keeps the amplitude full.
    for (int anticlick : {0, 1}) {
        kicker_fixture f(8363);
        f.set(VOL_ADD, 1024);
        f.set(ANTICLICK, anticlick);
        f.t.note_on(f.s, 48);
        std::vector<int> got = f.render(4);
        ASSERT_EQ(got.size(), 4u);
        if (!anticlick) {
            // Release 32 at 8363 Hz: a = 1, step 2^20. Frame 0: env 0, the phase stays.
            // Frame 1: full, c = 0, then the phase moves 1.0 and the release two steps.
            // Frame 2: c = 1 (w = 8192 - 32767); the phase moves (1022 * 65536) >> 10 =
            // 65408. Frame 3: x = (1 << 13) + (65408 >> 3) = 16368, w = -16399.
            EXPECT_EQ(got, (std::vector<int>{-1024, -1024, (-24575 * 2048) >> 16, (-16399 * 2048) >> 16}));
        } else {
            // From c = 4 the triangle starts at its zero crossing; c = 5 gives w = 8193.
            EXPECT_EQ(got[0], 0);
            EXPECT_EQ(got[1], 0);
            EXPECT_EQ(got[2], (8193 * 2048) >> 16);
        }
    }
}

TEST(Kicker, PanningChannels)
{
    struct pan_case {
        int panning, left, right;
    };
    const pan_case cases[] = {{128, 1024, 1024}, {0, 1024, 0}, {256, 0, 1024}, {192, 512, 1024}, {64, 1024, 512}};
    for (const pan_case &c : cases) {
        kicker_fixture f;
        f.set(TYPE, 1);
        f.set(PANNING, c.panning);
        f.note_pitch(STILL);
        f.render(2);
        EXPECT_EQ(f.t[f.s].channels_out[0][1], -c.left) << "panning " << c.panning;
        EXPECT_EQ(f.t[f.s].channels_out[1][1], -c.right) << "panning " << c.panning;
    }
}

TEST(Kicker, VoicesAndLocalType)
{
    kicker_fixture f;
    f.set(TYPE, 1);
    EXPECT_EQ(f.note_pitch(STILL, 1), 0);
    EXPECT_EQ(f.note_pitch(STILL, 2), 0) << "polyphony 1: every note restarts the voice";
    f.set(POLYPHONY, 2);
    EXPECT_EQ(f.note_pitch(STILL, 3), 1);
    EXPECT_EQ(f.render(2)[1], -2048) << "two voices at full level add up";

    // A local Type outside tri/rect silences that voice only.
    f.t.net->synth_channel = 1;
    f.t.net->channel_id = 3;
    f.t.net->ctl_num = TYPE;
    f.t.net->ctl_val = 2;
    EXPECT_EQ(modnet_send_ctl(f.s, MODNET_CMD_SET_LOCAL_CTL, f.t.net), 1);
    EXPECT_EQ(f.t.ctl(f.s, TYPE), 1) << "a handled local event leaves the controller";
    EXPECT_EQ(f.render(2)[1], -1023) << "voice 0 alone, one release step down";

    // A note-off from the old owner of voice 0 is ignored; the new owner's releases.
    f.set(ATTACK, 512);
    EXPECT_EQ(f.note_pitch(STILL, 4), 0);
    f.t.note_off(f.s, 0, 1);
    f.render(100);
    EXPECT_LT(f.t[f.s].channels_out[0][99], f.t[f.s].channels_out[0][50]) << "still attacking";
    // The owner's note-off ends the attack at level 1. The first release step takes the
    // level below the threshold for the first time, which sets it to the threshold.
    f.t.note_off(f.s, 0, 4);
    EXPECT_EQ(f.render(3), (std::vector<int>{-1, -896, -895}));

    modnet_send(f.s, MODNET_CMD_ALL_NOTES_OFF, f.t.net);
    EXPECT_TRUE(f.render(16).empty()) << "all notes off stops a drum at once";
}
