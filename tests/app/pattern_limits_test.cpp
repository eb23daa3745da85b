// Bad input for the pattern editor: no current pattern (-1, out of range, deleted),
// keys that mean nothing in the cursor's column, the largest pattern (65536 lines,
// 16 channels) and pastes larger than the pattern. Nothing may be written outside the
// pattern and nothing may crash (the tests run under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

// Every key and tap the editor knows, with and without record mode.
void hammer(pattern_rig &r)
{
    const int keys[] = {'z', 'q', '2', 'a', 'f', '8', KEY_ENTER, KEY_CAPS, KEY_DELETE, KEY_INSERT, KEY_BACKSPACE,
                        KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_TAB, KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN,
                        KEY_F3, '=', '-'};
    for (int record = 0; record < 2; record++) {
        r.rec()->record_mode = record;
        for (int k : keys) {
            r.key(k);
            r.key(k | KEY_SHIFT);
            r.key(k | KEY_CTRL);
        }
        for (int k : {'a', 't', 'x', 'c', 'v'})
            r.key(k | KEY_CTRL);
        r.tap(100, 60);
        r.pen_down(120, 40);
        r.pen_move(300, 500 > r.wm()->screen_ysize ? r.wm()->screen_ysize - 1 : 500);
        r.pen_up(300, 100);
        r.wheel(100, 60, 1);
        r.wheel(100, 60, -1);
        for (int op = PATTERN_OP_CUT; op <= PATTERN_OP_DUPLICATE; op++)
            operation_with_selection(op);
    }
    r.rec()->record_mode = 0;
}

} // namespace

TEST(PatternLimits, NoCurrentPatternDrawsNothingAndEditsNothing)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const int second = kvarel_new_pattern(16, 2, 32, 0, r.engine());
    ASSERT_EQ(second, 1);
    for (int slot : {-1, 2, 1000, -1000}) {
        SCOPED_TRACE(slot);
        r.rec()->current_pattern = slot;
        hammer(r);
        win_redraw(r.notes(), r.wm());
        EXPECT_EQ(r.cursor_line(), 0);
    }
    // Slot 1 removed while it is shown.
    r.rec()->current_pattern = 1;
    r.key(KEY_END);
    kvarel_remove_pattern(1, r.engine());
    hammer(r);
    win_redraw(r.notes(), r.wm());
    for (int l = 0; l < 32; l++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(r.cell(l, k).note, 0);
    // The grid shows only the empty colour; the bars stand at 0 over 64.
    const int x = pattern_grid_win->screen_x + pattern_grid_win->xsize / 2;
    const int y = pattern_grid_win->screen_y + pattern_grid_win->ysize / 2;
    EXPECT_EQ(headless_wm::pixel(x, y), headless_wm::pixel(x + 37, y + 13));
}

TEST(PatternLimits, KeysWithoutMeaningInTheColumnChangeNothing)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.rec()->record_mode = 1;
    r.cell(0, 0) = kvarel_note{30, 5, 2, 0, 0x1234, 0x5678};
    const kvarel_note before = r.cell(0, 0);
    // Column 0: letters that are no note; hex columns: keys that are no digit.
    r.type("akf18-`'");
    for (int column = 2; column <= 13; column++) {
        r.key(KEY_HOME);
        r.key(KEY_RIGHT);
        while (r.gd()->cursor_column != column)
            r.key(KEY_RIGHT);
        r.type("gkzq,./;=[]\\");
        r.key(KEY_ENTER);
    }
    EXPECT_EQ(std::memcmp(&r.cell(0, 0), &before, sizeof before), 0);
    EXPECT_EQ(r.cursor_line(), 0);
}

TEST(PatternLimits, LargestPatternSixteenChannelsAndPastesPastItsEnd)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    kvarel_pattern_set_number_of_lines(0, 65536, r.engine());
    kvarel_pattern_set_number_of_channels(0, 16, r.engine());
    kvarel_pattern *p = r.pattern();
    ASSERT_EQ(p->lines, 65536);
    ASSERT_EQ(p->channels, 16);
    r.rec()->record_mode = 1;

    r.key(KEY_END);
    EXPECT_EQ(r.cursor_line(), 65535);
    r.key(KEY_TAB | KEY_SHIFT); // channel 15: the grid scrolls to show it
    EXPECT_EQ(r.gd()->cursor_channel, 15);
    win_redraw(r.notes(), r.wm());
    // The cursor's column (column 0 of channel 15) lies inside the grid.
    const int cursor_x = r.cell_x(15, 0) - pattern_grid_win->screen_x;
    EXPECT_GT(r.first_channel(), 0);
    EXPECT_GE(cursor_x, r.gd()->number_w);
    EXPECT_LE(cursor_x, pattern_grid_win->xsize - r.gd()->char_w);
    r.type("z"); // the last cell of the pattern; the cursor wraps to line 0
    EXPECT_EQ(r.cell(65535, 15).note, 4 * 12 + 1);
    EXPECT_EQ(r.cursor_line(), 0);

    // Select everything, copy it (65536 x 16 cells), paste it at the last line and channel.
    r.key('a' | KEY_CTRL);
    r.key('c' | KEY_CTRL);
    ASSERT_EQ(r.gd()->clip_w, 16);
    ASSERT_EQ(r.gd()->clip_h, 65536);
    r.key(KEY_UP);
    r.key('v' | KEY_CTRL);
    EXPECT_EQ(r.cell(65535, 15).note, 0) << "the clipboard's top-left cell";
    r.key(KEY_DOWN);
    EXPECT_EQ(r.cursor_line(), 0);
    r.key(KEY_UP | KEY_SHIFT); // selection from line 0 up to the last line (wrapped)
    r.key(KEY_PAGEUP);
    r.key(KEY_PAGEDOWN);
    operation_with_selection(PATTERN_OP_DUPLICATE);
    operation_with_selection(PATTERN_OP_INTERPOLATE_CTL);

    // The widest drag: from the first to the last channel, over the bottom edge.
    r.key(KEY_HOME);
    r.pen_down(pattern_grid_win->screen_x + 40, r.line_y(0));
    for (int i = 0; i < 5; i++)
        r.pen_move(pattern_grid_win->screen_x + pattern_grid_win->xsize - 1,
                   pattern_grid_win->screen_y + pattern_grid_win->ysize + 3);
    EXPECT_EQ(r.cursor_line(), 5) << "dragging below the grid scrolls one line per move";
    r.pen_up(pattern_grid_win->screen_x + pattern_grid_win->xsize - 1, pattern_grid_win->screen_y + 4);

    // The text size toggle on the big pattern.
    r.gd()->text_scale = 512;
    win_redraw(r.notes(), r.wm());
    r.key(KEY_TAB);
    r.gd()->text_scale = 256;
    win_redraw(r.notes(), r.wm());
}

TEST(PatternLimits, PasteLargerThanThePatternIsClipped)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const int small = kvarel_new_pattern(16, 1, 32, 0, r.engine());
    ASSERT_GT(small, 0);
    // A clipboard of 4 x 32 numbered cells from the 32 x 4 pattern.
    for (int l = 0; l < 32; l++)
        for (int k = 0; k < 4; k++)
            r.cell(l, k).note = static_cast<uint8_t>(1 + l + 32 * k);
    grid_data *g = r.gd();
    g->sel_x1 = 0;
    g->sel_x2 = 3;
    g->sel_y1 = 0;
    g->sel_y2 = 32;
    operation_with_selection(PATTERN_OP_COPY);
    // A guard pattern created right after the small one must stay untouched.
    const int guard = kvarel_new_pattern(16, 1, 64, 0, r.engine());
    ASSERT_GT(guard, small);
    r.rec()->current_pattern = small;
    r.key(KEY_END);
    r.key(KEY_UP); // line 14
    operation_with_selection(PATTERN_OP_PASTE);
    EXPECT_EQ(r.cell(14, 0, small).note, 1);
    EXPECT_EQ(r.cell(15, 0, small).note, 2);
    EXPECT_EQ(r.cell(13, 0, small).note, 0);
    for (int l = 0; l < 16; l++)
        EXPECT_EQ(r.cell(l, 0, guard).note, 0);
    // The cursor beyond the pattern's channels (left there by a wider pattern).
    r.rec()->current_pattern = 0;
    r.key(KEY_TAB | KEY_SHIFT);
    ASSERT_EQ(g->cursor_channel, 3);
    r.rec()->current_pattern = small;
    operation_with_selection(PATTERN_OP_PASTE);
    r.rec()->record_mode = 1;
    r.type("z");
    r.key(KEY_DELETE);
    win_redraw(r.notes(), r.wm());
    EXPECT_EQ(r.cell(0, 0, small).note, 0);
}

TEST(PatternLimits, EditorSurvivesFailedAllocations)
{
    // Every prefix of the editor's creation runs out of memory in turn; whatever was
    // built must draw, take keys and pen, and be removed without a leak.
    for (int fail = 1; fail <= 48; fail++) {
        SCOPED_TRACE(fail);
        pattern_rig r(640, 480, fail);
        ASSERT_TRUE(r.started());
        hammer(r);
        win_redraw(r.notes(), r.wm());
    }
    // The clipboard and the grid's off-screen buffer failing later on.
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.gd()->sel_x2 = 1;
    r.gd()->sel_y2 = 4;
    mem_debug_fail_allocations(1);
    operation_with_selection(PATTERN_OP_COPY);
    mem_debug_fail_allocations(0);
    EXPECT_EQ(r.gd()->clip, nullptr);
    EXPECT_EQ(r.gd()->clip_w, 0);
    operation_with_selection(PATTERN_OP_PASTE);
    wbd_free(pattern_grid_win, r.wm());
    mem_debug_fail_allocations(1);
    win_redraw(r.notes(), r.wm());
    mem_debug_fail_allocations(0);
    hammer(r);
}
