// Song model and pattern slots: engine set-up and teardown, create, clone, remove,
// resize, sort, compact, copy and paste, and the pattern icon.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "song_probe.h"

using song_test::test_engine;

namespace {

// Returns the pattern pointer held in a slot; a clone's slot holds its parent's pointer, so
// comparing these pointers shows whether two slots share cells.
kvarel_pattern *pat(test_engine &t, int slot) { return t->patterns[slot]; }

} // namespace

TEST(SongModel, InitWithDefaultPatternAndPatch)
{
    { test_engine warm_up(3, 0); } // the log makes its buffer on first use
    int blocks_before = mem_get_stats().blocks;
    {
        test_engine t(3, 0);
        EXPECT_EQ(t->initialized, 1);
        EXPECT_EQ(kvarel_current_engine, t.e);
        ASSERT_NE(t->patterns, nullptr);
        EXPECT_EQ(t->slot_count, 16);
        ASSERT_NE(pat(t, 0), nullptr);
        for (int i = 1; i < t->slot_count; i++)
            EXPECT_EQ(pat(t, i), nullptr) << i;
        // The default pattern's ysize matches its 32 lines, and the song length below is those
        // same 32 lines.
        EXPECT_EQ(pat(t, 0)->lines, 32);
        EXPECT_EQ(pat(t, 0)->channels, 4);
        EXPECT_EQ(pat(t, 0)->ysize, 32);
        EXPECT_EQ(t->infos[0].x, 0);
        EXPECT_EQ(t->infos[0].voice[0], 255);
        EXPECT_EQ(t->infos[0].voice[15], 255);
        EXPECT_EQ(t->length_lines, 32);
        EXPECT_EQ(t->sorted_count, 1);
        EXPECT_EQ(t->bpm, 125);
        EXPECT_EQ(t->speed, 6);
        EXPECT_EQ(t->playing, 0);
        EXPECT_EQ(t->loop_pattern, -1);
        EXPECT_EQ(t->live_info.voice[0], 255);
        // No stream is open: the network runs at 44100 Hz, with the default patch.
        EXPECT_EQ(t->net->sampling_freq, 44100);
        EXPECT_STREQ(t->net->synths[1].name, "Generator");
        EXPECT_STREQ(t->net->synths[2].name, "Echo");
    }
    // Leaving the scope tears the engine down; teardown must clear the current-engine pointer and
    // free every block it allocated.
    EXPECT_EQ(kvarel_current_engine, nullptr);
    EXPECT_EQ(mem_get_stats().blocks, blocks_before);
}

TEST(SongModel, InitEmptySongAndStreamFrequency)
{
    // The stream is opened before the engine is built so the network takes its 48000 Hz rate; it
    // is closed only after the engine's scope ends.
    ASSERT_EQ(sound_stream_init(48000, 2), 0);
    {
        test_engine t(0, 0);
        EXPECT_EQ(t->patterns, nullptr);
        EXPECT_EQ(t->infos, nullptr);
        EXPECT_EQ(t->sorted_count, 0);
        // With no patterns the length is 999999 rather than 0, the same value the sort gives when
        // no slot is in use.
        EXPECT_EQ(t->length_lines, 999999);
        EXPECT_EQ(t->net->sampling_freq, 48000);
        EXPECT_EQ(t->net->synths_num, 4);
        EXPECT_FALSE(t->net->synths[1].flags & MODNET_FLAG_EXISTS); // no default patch
        EXPECT_EQ(kvarel_get_song_length(t.e), 0);
    }
    sound_stream_close();
}

// Cloning a clone resolves to the first pattern, so c's parent is a, not b, and all three slots
// hold one pointer.
TEST(SongModel, CloneOfCloneSharesTheFirstPatternsCells)
{
    test_engine t(0, 0);
    int a = kvarel_new_pattern(16, 4, 0, 0, t.e);
    int b = kvarel_clone_pattern(a, 16, 0, t.e);
    int c = kvarel_clone_pattern(b, 32, 5, t.e);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(c, 2);
    EXPECT_EQ(pat(t, b), pat(t, a));
    EXPECT_EQ(pat(t, c), pat(t, a));
    EXPECT_EQ(t->infos[c].flags, KVAREL_INFO_CLONE);
    EXPECT_EQ(t->infos[c].parent, a);
    EXPECT_EQ(t->infos[c].x, 32);
    EXPECT_EQ(t->infos[c].y, 5);
    // A cell written through a clone is the parent's cell.
    t.cell(c, 3, 2).note = 61;
    EXPECT_EQ(t.cell(a, 3, 2).note, 61);
    // A negative index, an empty slot and an index past the 16-slot arrays are each refused with
    // -1.
    EXPECT_EQ(kvarel_clone_pattern(-1, 0, 0, t.e), -1);
    EXPECT_EQ(kvarel_clone_pattern(5, 0, 0, t.e), -1); // empty slot
    EXPECT_EQ(kvarel_clone_pattern(16, 0, 0, t.e), -1); // beyond the arrays
}

// Filling all 16 slots and asking for one more grows the arrays by exactly 16, leaving slots 17 to
// 31 empty.
TEST(SongModel, SlotArraysGrowBySixteen)
{
    test_engine t(0, 0);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(kvarel_new_pattern(16, 1, i * 16, 0, t.e), i);
    EXPECT_EQ(t->slot_count, 16);
    EXPECT_EQ(kvarel_new_pattern(16, 1, 0, 0, t.e), 16);
    EXPECT_EQ(t->slot_count, 32);
    for (int i = 17; i < 32; i++)
        EXPECT_EQ(pat(t, i), nullptr);
    // The patterns made before the growth are still in place.
    EXPECT_EQ(t->infos[15].x, 240);
    // A freed slot is reused first.
    kvarel_remove_pattern(3, t.e);
    // The freed slot 3 is handed out before any slot past 16, and its flags start cleared.
    EXPECT_EQ(kvarel_new_pattern(8, 2, 0, 0, t.e), 3);
    EXPECT_EQ(pat(t, 3)->lines, 8);
    EXPECT_EQ(t->infos[3].flags, 0u);
}

TEST(SongModel, RemovingAPatternEmptiesItsClones)
{
    test_engine t(0, 0);
    int a = kvarel_new_pattern(16, 4, 0, 0, t.e);
    int b = kvarel_clone_pattern(a, 16, 0, t.e);
    int c = kvarel_clone_pattern(a, 32, 0, t.e);
    int other = kvarel_new_pattern(16, 4, 48, 0, t.e);

    // Removing a clone empties only its slot; removing a parent, as next, also empties every clone
    // that points at it.
    kvarel_remove_pattern(b, t.e); // a clone: only its slot empties
    EXPECT_EQ(pat(t, b), nullptr);
    EXPECT_NE(pat(t, a), nullptr);
    EXPECT_NE(pat(t, c), nullptr);

    kvarel_remove_pattern(a, t.e);
    EXPECT_EQ(pat(t, a), nullptr);
    EXPECT_EQ(pat(t, c), nullptr);
    EXPECT_NE(pat(t, other), nullptr);

    // Out-of-range and empty slots change nothing.
    kvarel_remove_pattern(a, t.e);
    kvarel_remove_pattern(-1, t.e);
    kvarel_remove_pattern(t->slot_count, t.e);
    EXPECT_NE(pat(t, other), nullptr);
}

TEST(SongModel, LinesShrinkKeepsHiddenCellsAndGrowthCarriesThem)
{
    test_engine t(0, 0);
    int s = kvarel_new_pattern(64, 2, 0, 0, t.e);
    for (int line = 0; line < 64; line++)
        t.cell(s, line, 1).note = static_cast<uint8_t>(line + 1);

    kvarel_pattern_set_number_of_lines(s, 32, t.e);
    EXPECT_EQ(pat(t, s)->lines, 32);
    EXPECT_EQ(pat(t, s)->data_ysize, 64);
    kvarel_pattern_set_number_of_lines(s, 64, t.e);
    for (int line = 32; line < 64; line++)
        EXPECT_EQ(t.cell(s, line, 1).note, line + 1) << line;

    // Growing beyond the allocation keeps every allocated line, hidden ones too.
    kvarel_pattern_set_number_of_lines(s, 32, t.e);
    kvarel_pattern_set_number_of_lines(s, 128, t.e);
    EXPECT_EQ(pat(t, s)->data_ysize, 128);
    EXPECT_EQ(pat(t, s)->lines, 128);
    for (int line = 0; line < 64; line++)
        EXPECT_EQ(t.cell(s, line, 1).note, line + 1) << line;
    for (int line = 64; line < 128; line++)
        EXPECT_EQ(t.cell(s, line, 1).note, 0) << line;

    kvarel_pattern_set_number_of_lines(s, 0, t.e); // refused
    EXPECT_EQ(pat(t, s)->lines, 128);
}

TEST(SongModel, ChannelsGrowLineByLine)
{
    test_engine t(0, 0);
    int s = kvarel_new_pattern(32, 4, 0, 0, t.e);
    for (int line = 0; line < 32; line++)
        for (int ch = 0; ch < 4; ch++)
            t.cell(s, line, ch).ctl_val = static_cast<uint16_t>(line * 16 + ch + 1);
    kvarel_pattern_set_number_of_lines(s, 16, t.e); // lines 16..31 hidden, still allocated

    kvarel_pattern_set_number_of_channels(s, 16, t.e);
    kvarel_pattern *p = pat(t, s);
    EXPECT_EQ(p->channels, 16);
    EXPECT_EQ(p->data_xsize, 16);
    EXPECT_EQ(p->data_ysize, 32);
    for (int line = 0; line < 32; line++)
        for (int ch = 0; ch < 16; ch++)
            EXPECT_EQ(t.cell(s, line, ch).ctl_val, ch < 4 ? line * 16 + ch + 1 : 0) << line << "," << ch;

    // Shrinking only changes the count; the cells stay for a later growth.
    kvarel_pattern_set_number_of_channels(s, 2, t.e);
    EXPECT_EQ(p->channels, 2);
    EXPECT_EQ(p->data_xsize, 16);
    EXPECT_EQ(t.cell(s, 5, 3).ctl_val, 5 * 16 + 4);
}

TEST(SongModel, SortOrdersByPositionThenLength)
{
    struct layout {
        std::vector<std::pair<int, int>> slots; // (x, lines); x < -1000 = removed
        std::vector<int> sorted;
        int length;
    };
    // Slots are ordered by x, then by fewer lines, with ties kept in slot order; the length is the
    // largest x+lines. In the second case 64+16 and 16+64 both give 80; in the fifth the removed
    // slot is skipped and 2+40 gives 42.
    const layout cases[] = {
        {{{0, 32}, {0, 16}}, {1, 0}, 32},
        {{{64, 16}, {0, 16}, {16, 64}}, {1, 2, 0}, 80},
        {{{8, 16}, {8, 16}, {8, 16}}, {0, 1, 2}, 24}, // ties keep slot order
        {{{-8, 4}, {0, 4}}, {0, 1}, 4},
        {{{10, 4}, {-9999, 4}, {2, 40}}, {2, 0}, 42},
        {{{-9999, 4}}, {}, 999999}, // arrays exist, no slot in use
    };
    for (const layout &c : cases) {
        test_engine t(0, 0);
        for (auto [x, lines] : c.slots)
            kvarel_new_pattern(lines, 1, x < -1000 ? 0 : x, 0, t.e);
        for (size_t i = 0; i < c.slots.size(); i++)
            if (c.slots[i].first < -1000)
                kvarel_remove_pattern(static_cast<int>(i), t.e);
        kvarel_sort_patterns(t.e);
        ASSERT_EQ(t->sorted_count, static_cast<int>(c.sorted.size()));
        for (size_t i = 0; i < c.sorted.size(); i++)
            EXPECT_EQ(t->sorted[i], c.sorted[i]) << i;
        EXPECT_EQ(t->length_lines, c.length);
    }
}

TEST(SongModel, CompactRenumbersEveryReference)
{
    test_engine t(0, 0);
    int a = kvarel_new_pattern(16, 1, 0, 0, t.e);
    int gap1 = kvarel_new_pattern(16, 1, 0, 0, t.e);
    int b = kvarel_new_pattern(16, 1, 16, 0, t.e);
    int gap2 = kvarel_new_pattern(16, 1, 0, 0, t.e);
    int c = kvarel_new_pattern(16, 1, 32, 0, t.e);
    // Slots run a=0, gap1=1, b=2, gap2=3, c=4, clone=5.
    int clone = kvarel_clone_pattern(c, 48, 0, t.e); // slot 5
    kvarel_pattern *pc = pat(t, c);
    t->infos[c].flags |= KVAREL_INFO_SELECTED;
    t->infos[clone].flags |= KVAREL_INFO_SELECTED;
    kvarel_copy_selected_patterns(t.e); // the clipboard keeps the clone's parent, 4
    kvarel_remove_pattern(gap1, t.e);
    kvarel_remove_pattern(gap2, t.e);
    kvarel_sort_patterns(t.e);
    t->loop_pattern = c;

    int current = c;
    // Compaction moves slots 0, 2, 4, 5 down to 0, 1, 2, 3 and rewrites each reference to them:
    // the clone's parent, current, loop_pattern, the clipboard's parent and the sorted list all go
    // from 4 to 2.
    kvarel_compact_slots(t.e, &current);
    EXPECT_NE(pat(t, 0), nullptr);
    EXPECT_EQ(t->infos[0].x, 0);
    EXPECT_EQ(t->infos[1].x, 16);
    EXPECT_EQ(pat(t, 2), pc);
    EXPECT_EQ(pat(t, 3), pc);
    EXPECT_EQ(t->infos[3].parent, 2);
    EXPECT_EQ(pat(t, 4), nullptr);
    EXPECT_EQ(pat(t, 5), nullptr);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(t->loop_pattern, 2);
    EXPECT_EQ(t->clipboard.infos[1].parent, 2);
    ASSERT_EQ(t->sorted_count, 4);
    EXPECT_EQ(t->sorted[0], 0);
    EXPECT_EQ(t->sorted[1], 1);
    EXPECT_EQ(t->sorted[2], 2);
    EXPECT_EQ(t->sorted[3], 3);
    (void)a;
    (void)b;

    // A current pattern that named an empty slot names none afterwards.
    kvarel_remove_pattern(1, t.e);
    current = 1;
    kvarel_compact_slots(t.e, &current);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(t->infos[1].x, 32);
}

TEST(SongModel, CopyAndPasteKeepTheArrangement)
{
    test_engine t(0, 0);
    int a = kvarel_new_pattern(16, 2, 8, 40, t.e);
    int b = kvarel_new_pattern(32, 3, 24, 10, t.e);
    int unselected = kvarel_new_pattern(16, 1, 0, 0, t.e);
    int clone = kvarel_clone_pattern(a, 60, 20, t.e);
    t.cell(a, 1, 1).note = 50;
    t.cell(b, 31, 2).note = 70;
    for (int s : {a, b, clone})
        t->infos[s].flags |= KVAREL_INFO_SELECTED;

    kvarel_copy_selected_patterns(t.e);
    ASSERT_EQ(t->clipboard.count, 3);
    // Pasting keeps offsets from the clipboard's smallest x (8) and smallest y (10): x 8, 24, 60
    // become 100, 116, 152 and y 40, 10, 20 become 30, 0, 10.
    kvarel_paste_patterns(100, 0, t.e);
    // Slots 0 to 3 are taken, so the three pasted patterns land in slots 4, 5 and 6 in clipboard
    // order.
    int pa = 4, pb = 5, pclone = 6;
    ASSERT_NE(pat(t, pclone), nullptr);
    EXPECT_EQ(t->infos[pa].x, 100);
    EXPECT_EQ(t->infos[pb].x, 116);
    EXPECT_EQ(t->infos[pclone].x, 152);
    EXPECT_EQ(t->infos[pa].y, 30);
    EXPECT_EQ(t->infos[pb].y, 0);
    EXPECT_EQ(t->infos[pclone].y, 10);
    // Pasted patterns own copies of the cells; a pasted clone shows the song's pattern.
    EXPECT_NE(pat(t, pa), pat(t, a));
    EXPECT_EQ(pat(t, pb)->channels, 3);
    EXPECT_EQ(t.cell(pb, 31, 2).note, 70);
    // Writing 51 into the pasted copy leaves a's cell at 50, showing the paste copied the cells
    // rather than sharing them.
    t.cell(pa, 1, 1).note = 51;
    EXPECT_EQ(t.cell(a, 1, 1).note, 50);
    EXPECT_EQ(pat(t, pclone), pat(t, a));
    EXPECT_EQ(t->infos[pclone].flags & KVAREL_INFO_CLONE, KVAREL_INFO_CLONE);
    EXPECT_EQ(t->infos[pclone].parent, a);

    // Copying with nothing selected keeps the clipboard.
    for (int s = 0; s < t->slot_count; s++)
        if (pat(t, s))
            t->infos[s].flags &= ~KVAREL_INFO_SELECTED;
    kvarel_copy_selected_patterns(t.e);
    EXPECT_EQ(t->clipboard.count, 3);

    // A copied clone whose parent is gone is pasted as a pattern of its own.
    kvarel_remove_pattern(a, t.e); // also empties `clone` and the pasted clone
    kvarel_compact_slots(t.e);
    EXPECT_EQ(t->clipboard.infos[2].parent, -1);
    // Pasting at x 0 shifts by the smallest x, 8, so the orphaned clone from x 60 lands at 52,
    // carrying a's note 50 from when it was copied.
    kvarel_paste_patterns(0, 0, t.e);
    int orphan = -1;
    for (int s = 0; s < t->slot_count; s++)
        if (pat(t, s) && t->infos[s].x == 52)
            orphan = s;
    ASSERT_GE(orphan, 0);
    EXPECT_EQ(t->infos[orphan].flags & KVAREL_INFO_CLONE, 0u);
    EXPECT_EQ(t.cell(orphan, 1, 1).note, 50);
    (void)unselected;
}

// Every row of each generated icon must read the same from both ends: bit b equals bit 15-b for b
// from 0 to 7.
TEST(SongModel, IconRowsAreSymmetric)
{
    for (uint32_t seed = 0; seed < 300; seed++) {
        uint16_t icon[16];
        kvarel_make_icon(seed, icon);
        for (int j = 0; j < 16; j++)
            for (int bit = 0; bit < 8; bit++)
                ASSERT_EQ((icon[j] >> bit) & 1, (icon[j] >> (15 - bit)) & 1) << seed << " row " << j;
        // Bit value 1 of the first random number also mirrors the picture top to bottom.
        set_seed(seed);
        int f = pseudo_random();
        bool mirrored = true;
        for (int j = 0; j < 8; j++)
            mirrored = mirrored && icon[8 + j] == icon[7 - j];
        if (f & 1) {
            EXPECT_TRUE(mirrored) << seed;
        }
    }
    // The same seed must give an identical 16-row icon on a second call.
    uint16_t first[16], again[16];
    kvarel_make_icon(1234, first);
    kvarel_make_icon(1234, again);
    EXPECT_EQ(std::memcmp(first, again, sizeof first), 0);
}
