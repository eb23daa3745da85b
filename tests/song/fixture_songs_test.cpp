// The committed song fixtures in tests/fixtures/songs/ are made here, so that they can
// be made again after a deliberate change to the song file format:
//
//   kvarel_tests --gtest_also_run_disabled_tests --gtest_filter='SongFixtures.DISABLED_*'
//
// writes small.kvarel and demo.kvarel into the source tree (see the folder's README for
// the render checksums that go with them). The enabled test checks that the committed
// files still load as the songs they were made as.
#include <gtest/gtest.h>

#include <string>

#include "song_probe.h"

using song_test::note_cell;
using song_test::test_engine;

namespace {

const std::string fixture_dir = std::string(KVAREL_FIXTURES) + "/songs/";

// Cell synth bytes of the default patch's Generator (slot 1) and the demo's bass (slot 3).
constexpr int LEAD = 2;
constexpr int BASS = 4;

// Pattern icons are drawn from the clock; fixtures get fixed ones so that making them
// again gives the same bytes.
void fix_icons(kvarel_engine *e)
{
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && !(e->infos[i].flags & KVAREL_INFO_CLONE))
            kvarel_make_icon(1000u + static_cast<uint32_t>(i), e->patterns[i]->icon);
}

// small.kvarel: the default patch (Generator -> Echo -> OUT) and one pattern of 16 lines
// and 2 channels at 150 bpm: a melody, a bass line, a switch to the saw wave.
void make_small(test_engine &t)
{
    kvarel_engine *e = t.e;
    e->bpm = 150;
    e->name = mem_strdup("small");
    int p = kvarel_new_pattern(16, 2, 0, 0, e);
    const int melody[8] = {61, 65, 68, 73, 72, 68, 65, 63};
    for (int i = 0; i < 8; i++)
        t.cell(p, 2 * i, 0) = note_cell(melody[i], LEAD, 100 - 8 * i);
    for (int i = 0; i < 4; i++)
        t.cell(p, 4 * i, 1) = note_cell(37 + 5 * (i % 2), LEAD, 129);
    t.cell(p, 8, 1).ctl = 0x0200; // Generator controller 1 (Type) ...
    t.cell(p, 8, 1).ctl_val = 1;  // ... saw
    t.cell(p, 15, 0) = note_cell(KVAREL_NOTE_OFF, 0);
    fix_icons(e);
}

// One 32-line pattern of 8 channels around the note `root`: a chord held on channels
// 0-3, the bass on 4, an arpeggio on 5, a sliding lead on 6, a fading echo line on 7.
int make_demo_pattern(test_engine &t, int root, int x, int y)
{
    kvarel_engine *e = t.e;
    int p = kvarel_new_pattern(32, 8, x, y, e);
    const int chord[4] = {0, 4, 7, 11};
    for (int bar = 0; bar < 4; bar++) {
        int shift = (bar == 2) ? 5 : (bar == 3 ? 7 : 0);
        for (int k = 0; k < 4; k++)
            t.cell(p, 8 * bar, k) = note_cell(root + shift + chord[k], LEAD, 60);
        t.cell(p, 8 * bar + 6, 0) = note_cell(KVAREL_NOTE_OFF, 0);
    }
    for (int line = 0; line < 32; line += 4)
        t.cell(p, line, 4) = note_cell(root - 24 + ((line / 4) % 2) * 7, BASS, 129);
    const int arp[4] = {0, 7, 12, 16};
    for (int line = 0; line < 32; line++)
        t.cell(p, line, 5) = note_cell(root + 12 + arp[line % 4], LEAD, 40 + 2 * (line % 8));
    t.cell(p, 0, 6) = note_cell(root + 24, LEAD, 90);
    t.cell(p, 8, 6) = note_cell(root + 19, LEAD, 0, KVAREL_FX_SLIDE_TO_NOTE, 24);
    t.cell(p, 16, 6) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 6);
    t.cell(p, 24, 6) = note_cell(KVAREL_NOTE_OFF, 0);
    t.cell(p, 0, 7) = note_cell(root + 12, LEAD, 129);
    t.cell(p, 1, 7) = note_cell(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 0x0003);
    return p;
}

// demo.kvarel: the default patch plus a saw bass Generator straight into OUT; patterns A
// and B, their clones, and a shorter pattern C playing over the last repeat with a tempo
// change; 160 lines, about 19 s.
void make_demo(test_engine &t)
{
    kvarel_engine *e = t.e;
    e->name = mem_strdup("demo");
    modnet_net *net = e->net;
    net->global_volume = 48;
    int bass = modnet_add_synth_type(MODNET_TYPE_GENERATOR, "Bass", 0, 300, 700, net);
    ASSERT_EQ(bass, BASS - 1);
    *net->synths[bass].ctls[GENERATOR_CTL_TYPE].ctl_value = 1;
    *net->synths[bass].ctls[GENERATOR_CTL_RELEASE].ctl_value = 128;
    *net->synths[bass].ctls[GENERATOR_CTL_SUSTAIN].ctl_value = 0;
    modnet_setup_finished(bass, net);
    modnet_make_link(0, bass, net);
    *net->synths[2].ctls[ECHO_CTL_FEEDBACK].ctl_value = 96;

    int a = make_demo_pattern(t, 60, 0, 0);
    int b = make_demo_pattern(t, 57, 32, 0);
    ASSERT_GE(kvarel_clone_pattern(a, 64, 0, e), 0);
    ASSERT_GE(kvarel_clone_pattern(b, 96, 0, e), 0);
    ASSERT_GE(kvarel_clone_pattern(a, 128, 0, e), 0);
    int c = kvarel_new_pattern(16, 8, 128, 40, e);
    for (int line = 0; line < 16; line += 2)
        t.cell(c, line, line % 8) = note_cell(84 - line, LEAD, 70);
    t.cell(c, 8, 0).ctl = KVAREL_FX_TEMPO;
    t.cell(c, 8, 0).ctl_val = 140;
    fix_icons(e);
}

} // namespace

TEST(SongFixtures, DISABLED_WriteFixtureSongs)
{
    {
        test_engine t(2, 0);
        make_small(t);
        ASSERT_EQ(kvarel_save_song((fixture_dir + "small.kvarel").c_str(), t.e), 0);
    }
    {
        test_engine t(2, 0);
        make_demo(t);
        ASSERT_EQ(kvarel_save_song((fixture_dir + "demo.kvarel").c_str(), t.e), 0);
    }
}

TEST(SongFixtures, CommittedSongsLoadAsMade)
{
    test_engine t(0, 0);
    ASSERT_EQ(kvarel_load_song((fixture_dir + "demo.kvarel").c_str(), t.e), 0);
    int patterns = 0, clones = 0;
    for (int i = 0; i < t->slot_count; i++) {
        if (!t->patterns[i])
            continue;
        (t->infos[i].flags & KVAREL_INFO_CLONE ? clones : patterns)++;
        EXPECT_EQ(t->patterns[i]->channels, 8);
    }
    EXPECT_EQ(patterns, 3);
    EXPECT_EQ(clones, 3);
    EXPECT_EQ(t->length_lines, 160);
    EXPECT_EQ(t->net->synths[1].handler, modnet_handlers[MODNET_TYPE_GENERATOR]);
    EXPECT_EQ(t->net->synths[2].handler, modnet_handlers[MODNET_TYPE_ECHO]);
    EXPECT_STREQ(t->net->synths[3].name, "Bass");

    ASSERT_EQ(kvarel_load_song((fixture_dir + "small.kvarel").c_str(), t.e), 0);
    EXPECT_STREQ(t->name, "small");
    EXPECT_EQ(t->bpm, 150);
    EXPECT_EQ(t->length_lines, 16);
}
