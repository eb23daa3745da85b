// Live notes from the computer keyboard and the piano (the events the editor posts
// into the engine's ring), and a pattern written through the editor played against the
// same notes written through the song API.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

struct live {
    int note, vel, synth, ctl, channel;
};

std::vector<live> events(pattern_rig &r)
{
    std::vector<live> out;
    for (const auto &[cell, channel] : r.take_live_events())
        out.push_back({cell.note, cell.vel, cell.synth, cell.ctl, channel});
    return out;
}

} // namespace

TEST(PatternLive, KeysTakeTheFirstFreeVoiceAndReleaseIt)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.key_down('z');
    r.key_down('s');
    r.key_down('z'); // a repeated key-down takes no second voice
    r.key_up('z');
    r.key_down('x'); // voice 0 is free again
    auto ev = events(r);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].note, 4 * 12 + 1);
    EXPECT_EQ(ev[0].vel, 128);
    EXPECT_EQ(ev[0].synth, 2);
    EXPECT_EQ(ev[0].ctl, 0);
    EXPECT_EQ(ev[0].channel, 0);
    EXPECT_EQ(ev[1].note, 4 * 12 + 2);
    EXPECT_EQ(ev[1].channel, 1);
    EXPECT_EQ(ev[2].note, KVAREL_NOTE_OFF);
    EXPECT_EQ(ev[2].vel, 128);
    EXPECT_EQ(ev[2].channel, 0);
    EXPECT_EQ(ev[3].note, 4 * 12 + 3);
    EXPECT_EQ(ev[3].channel, 0);
    r.key_up('s');
    r.key_up('x');
    ev = events(r);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].channel, 1);
    EXPECT_EQ(ev[1].channel, 0);
    r.key_up('x'); // released twice: nothing more
    EXPECT_TRUE(events(r).empty());
}

TEST(PatternLive, MoreThanEightHeldKeysReuseVoiceZero)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const char keys[] = "zsxdcvgbh";
    for (int i = 0; i < 9; i++)
        r.key_down(keys[i]);
    auto ev = events(r);
    ASSERT_EQ(ev.size(), 9u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(ev[i].channel, i);
    EXPECT_EQ(ev[8].channel, 0);
    EXPECT_EQ(ev[8].note, 4 * 12 + 8 + 1);
    for (int i = 0; i < 9; i++)
        r.key_up(keys[i]);
    ev = events(r);
    ASSERT_EQ(ev.size(), 9u);
    EXPECT_EQ(ev[8].channel, 0);
}

TEST(PatternLive, PianoNoteAndKeyOfTheSameSemitoneShareOneVoice)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.key_down('z');               // index 0
    pattern_key_input(60, 0, 1, 0, r.wm()); // C of octave 5: index 0 as well
    auto ev = events(r);
    ASSERT_EQ(ev.size(), 1u);
    pattern_key_input(60, 0, 0, 0, r.wm()); // the piano's release frees the shared entry
    ev = events(r);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].note, KVAREL_NOTE_OFF);
    r.key_up('z');
    EXPECT_TRUE(events(r).empty());
    // The piano note is limited to 119, its index is note mod 12.
    pattern_key_input(127, 0, 1, 0, r.wm());
    ev = events(r);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].note, 120);
}

TEST(PatternLive, RecordModeOffColumnZeroIsSilentButAStartedNoteIsAlwaysReleased)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.rec()->record_mode = 1;
    r.key(KEY_RIGHT); // column 2: keys type digits, no sound
    r.key_down('2');
    r.key_up('2');
    EXPECT_TRUE(events(r).empty());
    EXPECT_EQ(r.cell(0, 0).vel, 0x21);

    // A note started on column 0, then the cursor moves on while the key is held: the
    // release still stops the note (no voice is left sounding).
    r.key(KEY_LEFT);
    r.key(KEY_HOME);
    r.key_down('z');
    r.key(KEY_RIGHT);
    r.key_up('z');
    auto ev = events(r);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].note, 4 * 12 + 1);
    EXPECT_EQ(ev[1].note, KVAREL_NOTE_OFF);
    EXPECT_EQ(ev[1].channel, ev[0].channel);
}

TEST(PatternLive, NotesStillPlayWithoutAPatternAndAFullRingDropsThem)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.rec()->current_pattern = -1;
    r.rec()->record_mode = 1;
    r.key_down('z');
    r.key_up('z');
    EXPECT_EQ(events(r).size(), 2u);
    // 63 events fill the ring; further notes are dropped without harm.
    for (int i = 0; i < 40; i++) {
        r.key_down('z');
        r.key_up('z');
    }
    EXPECT_EQ(events(r).size(), 63u);
}

// The same notes, once typed into the editor and once written with the song API, give
// the same samples when played.
TEST(PatternLive, PatternTypedInPlaysLikeTheSameNotesWrittenDirectly)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.rec()->record_mode = 1;
    // Line 0: C-4 with velocity 0x40; line 2: E-4; line 4: G-5 on channel 1; line 8: off.
    r.type("z");
    r.key(KEY_UP);
    r.key(KEY_RIGHT);
    r.type("4"); // velocity high nibble
    r.key(KEY_UP);
    r.key(KEY_RIGHT);
    r.type("0"); // low nibble
    r.key(KEY_LEFT);
    r.key(KEY_LEFT);
    r.key(KEY_DOWN);
    r.type("c");
    r.key(KEY_TAB);
    r.key(KEY_DOWN);
    r.type("t");
    r.key(KEY_TAB | KEY_SHIFT);
    r.key(KEY_PAGEUP);
    for (int i = 0; i < 8; i++)
        r.key(KEY_DOWN);
    r.key(KEY_CAPS);
    r.take_live_events(); // what was heard while typing is not part of the song

    kvarel_engine direct;
    ASSERT_EQ(kvarel_engine_init(3, &direct), 0);
    auto put = [&](int line, int channel, int note, int vel) {
        kvarel_pattern *p = direct.patterns[0];
        kvarel_note &c = p->data[line * p->data_xsize + channel];
        c.note = static_cast<uint8_t>(note);
        c.vel = static_cast<uint8_t>(vel);
        c.synth = note == KVAREL_NOTE_OFF ? 0 : 2;
    };
    put(0, 0, 4 * 12 + 1, 0x41);
    put(2, 0, 4 * 12 + 4 + 1, 0);
    put(4, 1, 4 * 12 + 19 + 1, 0);
    put(8, 0, KVAREL_NOTE_OFF, 0);
    for (int l = 0; l < 32; l++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(std::memcmp(&r.cell(l, k), &direct.patterns[0]->data[l * 4 + k], sizeof(kvarel_note)), 0)
                << "line " << l << " channel " << k;

    constexpr int frames = 44100;
    std::vector<int16_t> typed(frames * 2), written(frames * 2);
    ASSERT_EQ(kvarel_queue_play(r.engine()), 1);
    ASSERT_EQ(kvarel_queue_play(&direct), 1);
    kvarel_render(typed.data(), KVAREL_FORMAT_INT16, 2, 44100, frames, r.engine());
    kvarel_render(written.data(), KVAREL_FORMAT_INT16, 2, 44100, frames, &direct);
    kvarel_engine_close(&direct);
    kvarel_current_engine = r.engine();
    int loud = 0;
    for (int16_t s : typed)
        loud += s > 1000 || s < -1000;
    EXPECT_GT(loud, 1000) << "the typed notes sound";
    EXPECT_TRUE(typed == written);
}
