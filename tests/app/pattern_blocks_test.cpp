// Selections by pen and block operations on the pattern grid: cut, copy, paste (also
// into a smaller pattern and past the pattern's end), transpose, interpolation and
// duplication.
#include <gtest/gtest.h>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

void select(grid_data *g, int x1, int y1, int x2, int y2)
{
    g->sel_x1 = x1;
    g->sel_y1 = y1;
    g->sel_x2 = x2;
    g->sel_y2 = y2;
}

// A full cell whose note is n, and whose 16-bit field is n too, so a copied or pasted cell shows
// which line and channel it came from. The note is a uint8_t, so the n values used here all stay
// below 256.
kvarel_note numbered(int n) { return kvarel_note{static_cast<uint8_t>(n), 1, 2, 0, static_cast<uint16_t>(n), 7}; }

} // namespace

TEST(PatternBlocks, DraggingUpwardsSelectsTheLinesInBetween)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    // Pen down on line 5 of channel 2, drag up to line 2 of channel 1.
    const int x5 = r.cell_x(2, 3), y5 = r.line_y(5);
    const int x2 = r.cell_x(1, 6), y2 = r.line_y(2);
    r.pen_down(x5, y5);
    EXPECT_EQ(g->sel_x1, 2);
    EXPECT_EQ(g->sel_y1, 5);
    EXPECT_EQ(g->sel_y2, 5) << "a tap alone selects nothing";
    r.pen_move(x2, y2);
    r.pen_up(x2, y2);
    EXPECT_EQ(g->sel_x2, 1);
    EXPECT_EQ(g->sel_y2, 2);
    // The block is lines 2..4 of channels 1..2: a copy is 2 x 3 cells.
    for (int l = 0; l < 8; l++)
        for (int k = 0; k < 4; k++)
            r.cell(l, k) = numbered(l * 4 + k + 1);
    operation_with_selection(PATTERN_OP_COPY);
    ASSERT_NE(g->clip, nullptr);
    EXPECT_EQ(g->clip_w, 2);
    EXPECT_EQ(g->clip_h, 3);
    EXPECT_EQ(g->clip[0].note, 2 * 4 + 1 + 1);
    EXPECT_EQ(g->clip[5].note, 4 * 4 + 2 + 1);
    // Pen-up put the cursor where the pen was released.
    EXPECT_EQ(g->cursor_channel, 1);
    EXPECT_EQ(g->cursor_column, 6);
    EXPECT_EQ(r.cursor_line(), 2);

    // Dragging downwards includes the line under the pen.
    r.pen_down(r.cell_x(0, 0), r.line_y(1));
    r.pen_move(r.cell_x(0, 0), r.line_y(3));
    EXPECT_EQ(g->sel_y1, 1);
    EXPECT_EQ(g->sel_y2, 4);
}

TEST(PatternBlocks, CutCopyAndPasteThroughTheKeys)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    for (int l = 0; l < 32; l++)
        for (int k = 0; k < 4; k++)
            r.cell(l, k) = numbered(l + 1);
    select(g, 1, 4, 2, 6); // channels 1..2, lines 4..5
    r.key('x' | KEY_CTRL);
    EXPECT_EQ(r.cell(4, 1).note, 0);
    EXPECT_EQ(r.cell(5, 2).note, 0);
    EXPECT_EQ(r.cell(4, 0).note, 5);
    EXPECT_EQ(r.cell(6, 1).note, 7);
    EXPECT_EQ(g->sel_x1 | g->sel_x2 | g->sel_y1 | g->sel_y2, 0) << "cut clears the selection";
    ASSERT_EQ(g->clip_w, 2);
    ASSERT_EQ(g->clip_h, 2);

    // Paste at the cursor (channel 3, line 30): only the cells inside the pattern land.
    r.key(KEY_TAB | KEY_SHIFT);
    r.key(KEY_END);
    r.key(KEY_UP);
    r.key(KEY_INSERT | KEY_SHIFT);
    EXPECT_EQ(r.cell(30, 3).note, 5);
    EXPECT_EQ(r.cell(31, 3).note, 6);
    EXPECT_EQ(r.cell(30, 2).note, 31) << "left of the cursor nothing changes";

    // Copy leaves the cells, Ctrl+V pastes at line 0 of channel 0.
    select(g, 0, 10, 0, 12);
    r.key('c' | KEY_CTRL);
    EXPECT_EQ(r.cell(10, 0).note, 11);
    r.key(KEY_HOME);
    r.key(KEY_TAB);
    r.key('v' | KEY_CTRL);
    EXPECT_EQ(r.cell(0, 0).note, 11);
    EXPECT_EQ(r.cell(1, 0).note, 12);
    EXPECT_EQ(r.cell(2, 0).note, 3);

    // Shift+Delete cuts as well.
    select(g, 3, 0, 3, 1);
    r.key(KEY_DELETE | KEY_SHIFT);
    EXPECT_EQ(r.cell(0, 3).note, 0);
    EXPECT_EQ(g->clip_w, 1);
    EXPECT_EQ(g->clip_h, 1);
    EXPECT_EQ(g->clip[0].note, 1);
}

TEST(PatternBlocks, ClipboardSurvivesAPatternSwitchAndPastesClippedIntoASmallerPattern)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    for (int l = 0; l < 32; l++)
        for (int k = 0; k < 4; k++)
            r.cell(l, k) = numbered(l + 1 + k * 32);
    select(g, 0, 0, 3, 32);
    operation_with_selection(PATTERN_OP_COPY);
    const int small = kvarel_new_pattern(16, 2, 32, 0, r.engine());
    ASSERT_GT(small, 0);
    r.rec()->current_pattern = small;
    r.key(KEY_TAB);
    r.key(KEY_DOWN); // channel 1, line 1 of the 16 x 2 pattern
    operation_with_selection(PATTERN_OP_PASTE);
    EXPECT_EQ(r.cell(1, 1, small).note, 1);
    EXPECT_EQ(r.cell(15, 1, small).note, 15);
    EXPECT_EQ(r.cell(0, 1, small).note, 0);
    EXPECT_EQ(r.cell(1, 0, small).note, 0);
    // A selection beyond the pattern copies empty cells there.
    select(g, 1, 14, 5, 18);
    operation_with_selection(PATTERN_OP_COPY);
    ASSERT_EQ(g->clip_w, 5);
    ASSERT_EQ(g->clip_h, 4);
    EXPECT_EQ(g->clip[0].note, 14);
    EXPECT_EQ(g->clip[1].note, 0);
    EXPECT_EQ(g->clip[2 * 5].note, 0);
}

TEST(PatternBlocks, TransposeKeepsTheNoteRange)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const uint8_t notes[] = {0, 1, 2, 60, 119, 120, 127, KVAREL_NOTE_OFF, KVAREL_NOTE_ALL_OFF};
    const uint8_t up[] = {0, 2, 3, 61, 120, 120, 127, KVAREL_NOTE_OFF, KVAREL_NOTE_ALL_OFF};
    const uint8_t down[] = {0, 1, 1, 59, 118, 119, 127, KVAREL_NOTE_OFF, KVAREL_NOTE_ALL_OFF};
    for (int i = 0; i < 9; i++)
        r.cell(i, 1).note = r.cell(i, 2).note = notes[i];
    select(r.gd(), 1, 0, 1, 9);
    // Shift+= moves the notes up and Shift+- moves them down, within 1..120. Empty notes (0),
    // notes at the range's edge (120 going up, 1 going down) and values above 120, including both
    // note-off markers, are left as they are.
    r.key('=' | KEY_SHIFT);
    select(r.gd(), 2, 0, 2, 9);
    r.key('-' | KEY_SHIFT);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(r.cell(i, 1).note, up[i]) << "note " << int{notes[i]};
        EXPECT_EQ(r.cell(i, 2).note, down[i]) << "note " << int{notes[i]};
    }
    EXPECT_EQ(r.cell(9, 1).note, 0);
}

TEST(PatternBlocks, InterpolationRampsEveryLineButTheLast)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    // Velocity from 0x41 at line 0 to 0x01 at line 4 (selection end 5).
    r.cell(0, 0).vel = 0x41;
    r.cell(4, 0).vel = 0x01;
    r.cell(2, 0).vel = 0x77;
    select(r.gd(), 0, 0, 0, 5);
    operation_with_selection(PATTERN_OP_INTERPOLATE_VEL);
    const uint8_t expected[] = {0x41, 0x31, 0x21, 0x11, 0x01};
    for (int l = 0; l < 5; l++)
        EXPECT_EQ(r.cell(l, 0).vel, expected[l]) << "line " << l;

    // Controller values rising over the full 16-bit range on 32 lines.
    r.cell(0, 1).ctl_val = 0;
    r.cell(31, 1).ctl_val = 0xFFFF;
    r.cell(0, 2).ctl_val = 0x8000;
    r.cell(31, 2).ctl_val = 0x8000;
    select(r.gd(), 1, 0, 2, 32);
    operation_with_selection(PATTERN_OP_INTERPOLATE_CTL);
    for (int l = 0; l < 31; l++) {
        EXPECT_EQ(r.cell(l, 1).ctl_val, static_cast<int>(static_cast<uint64_t>(0xFFFF) * 65536 / 31 * l / 65536))
            << "line " << l;
        EXPECT_EQ(r.cell(l, 2).ctl_val, 0x8000);
    }
    EXPECT_EQ(r.cell(31, 1).ctl_val, 0xFFFF);
    EXPECT_GT(r.cell(30, 1).ctl_val, 0xF000);

    // A one-line block changes nothing.
    r.cell(9, 3).vel = 9;
    select(r.gd(), 3, 9, 3, 10);
    operation_with_selection(PATTERN_OP_INTERPOLATE_VEL);
    EXPECT_EQ(r.cell(9, 3).vel, 9);
}

TEST(PatternBlocks, DuplicateRepeatsTheBlockToThePatternsEnd)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    kvarel_pattern *p = r.pattern();
    kvarel_pattern_set_number_of_lines(0, 16, r.engine());
    ASSERT_EQ(p->lines, 16);
    for (int l = 0; l < 16; l++)
        r.cell(l, 1) = numbered(l < 4 ? l + 1 : 99);
    select(r.gd(), 1, 0, 1, 4);
    operation_with_selection(PATTERN_OP_DUPLICATE);
    for (int l = 0; l < 16; l++)
        EXPECT_EQ(r.cell(l, 1).note, l % 4 + 1) << "line " << l;
    EXPECT_EQ(r.cell(15, 0).note, 0);
}

TEST(PatternBlocks, EmptySelectionOrNoPatternDoesNothing)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.cell(3, 0).note = 50;
    // y1 == y2, so the selection is empty. No operation, whether cut, copy, paste, transpose,
    // interpolate or duplicate, touches a cell or fills the clip.
    select(r.gd(), 0, 3, 3, 3);
    for (int op = PATTERN_OP_CUT; op <= PATTERN_OP_DUPLICATE; op++)
        operation_with_selection(op);
    EXPECT_EQ(r.cell(3, 0).note, 50);
    EXPECT_EQ(r.gd()->clip, nullptr);
    select(r.gd(), 0, 0, 0, 4);
    // With the current pattern set to index -1, and then to index 5, a cut still leaves the clip
    // empty.
    r.rec()->current_pattern = -1;
    operation_with_selection(PATTERN_OP_CUT);
    EXPECT_EQ(r.gd()->clip, nullptr);
    r.rec()->current_pattern = 5;
    operation_with_selection(PATTERN_OP_CUT);
    EXPECT_EQ(r.gd()->clip, nullptr);
    // An operation number outside the known set is only called; nothing is checked after it.
    operation_with_selection(99);
}
