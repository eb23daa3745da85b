// What the pattern grid shows: the cursor box in and out of record mode, the play
// marker on the line being played, the Levels view and its pen, the name of a tapped
// field in the divider, and the wheel.
#include <gtest/gtest.h>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

uint16_t mid_grey(pattern_rig &r) { return wm_mix_color(r.wm()->white, r.wm()->black, 128); }

// Pixel at a character column of a channel on a line, `dy` rows below the row's top.
uint16_t grid_pixel(pattern_rig &r, int channel, int column, int line, int dy = 1)
{
    return headless_wm::pixel(r.cell_x(channel, column), r.line_y(line) - r.gd()->line_h / 2 + dy);
}

} // namespace

TEST(PatternDraw, CursorBoxIsBrighterInRecordMode)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.key(KEY_DOWN);
    r.key(KEY_RIGHT); // line 1, velocity column (empty cell: no ink there)
    const uint16_t mid = mid_grey(r);
    EXPECT_EQ(grid_pixel(r, 0, 2, 1), wm_mix_color(r.wm()->white, mid, 64));
    EXPECT_EQ(grid_pixel(r, 0, 2, 2), mid) << "the line below has no cursor";
    EXPECT_EQ(grid_pixel(r, 0, 3, 1), mid) << "the box is one character wide";
    const int frame_x = pattern_grid_win->screen_x + 100;
    const int outer_y = pattern_grid_win->screen_y + pattern_grid_win->ysize - 1;
    const uint16_t outer = headless_wm::pixel(frame_x, outer_y), inner = headless_wm::pixel(frame_x, outer_y - 1);
    r.key(KEY_SPACE);
    ASSERT_EQ(r.rec()->record_mode, 1);
    EXPECT_EQ(grid_pixel(r, 0, 2, 1, 3), wm_mix_color(r.wm()->white, mid, 128));
    // Record mode frames the whole grid twice in white.
    EXPECT_EQ(headless_wm::pixel(frame_x, outer_y), wm_mix_color(r.wm()->white, outer, 190));
    EXPECT_EQ(headless_wm::pixel(frame_x, outer_y - 1), wm_mix_color(r.wm()->white, inner, 80));
}

TEST(PatternDraw, PlayMarkerSitsLeftOfEveryChannelOnThePlayedLine)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const uint16_t mid = mid_grey(r);
    const int left_of_channel1 = r.cell_x(1, 0) - r.gd()->char_w / 2 - 2; // blank column of channel 0
    auto pixel_at_line = [&](int line) {
        return headless_wm::pixel(left_of_channel1, r.line_y(line));
    };
    EXPECT_EQ(pixel_at_line(5), mid);
    r.engine()->infos[0].line = 5;
    win_redraw(pattern_grid_win, r.wm());
    EXPECT_EQ(pixel_at_line(5), wm_mix_color(r.wm()->white, mid, 200));
    EXPECT_EQ(pixel_at_line(6), mid);
    r.engine()->infos[0].line = 6;
    win_redraw(pattern_grid_win, r.wm());
    EXPECT_EQ(pixel_at_line(5), mid);
    EXPECT_EQ(pixel_at_line(6), wm_mix_color(r.wm()->white, mid, 200));
    r.engine()->infos[0].line = -1; // not playing
    win_redraw(pattern_grid_win, r.wm());
    EXPECT_EQ(pixel_at_line(6), mid);
}

TEST(PatternDraw, LevelsViewDrawsAndPaintsControllerValues)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    const uint16_t mid = mid_grey(r);
    r.cell(3, 1).ctl_val = 0x4000; // half: 7 characters
    r.cell(5, 1).ctl_val = 0xFFFF; // above 0x8000: the full 14
    g->levels = 1;
    win_redraw(r.notes(), r.wm());
    const uint16_t bar = wm_mix_color(0xFFE0, mid, 210);
    EXPECT_EQ(grid_pixel(r, 1, 2, 3), bar);
    EXPECT_EQ(grid_pixel(r, 1, 6, 3), bar);
    // The glyphs' bottom row is blank: the bar shows there over the text columns too.
    EXPECT_EQ(grid_pixel(r, 1, 7, 3, 7), mid) << "half a cell";
    EXPECT_EQ(grid_pixel(r, 1, 13, 5, 7), bar);
    EXPECT_EQ(grid_pixel(r, 1, 14, 5, 7), mid) << "never over the blank column";
    // The label box at the top left.
    EXPECT_NE(headless_wm::pixel(pattern_grid_win->screen_x + 2, pattern_grid_win->screen_y + 1),
              headless_wm::pixel(pattern_grid_win->screen_x + 100, pattern_grid_win->screen_y + 1));

    // Without record mode the pen selects as usual; with it, the pen paints ctl_val.
    r.tap(r.cell_x(2, 3), r.line_y(4));
    EXPECT_EQ(r.cell(4, 2).ctl_val, 0);
    r.key(KEY_TAB); // cursor on channel 3
    r.rec()->record_mode = 1;
    const int left = r.cell_x(2, 0) - g->char_w / 2;
    const int span = g->track_w - g->char_w;
    r.pen_down(left + span / 2, r.line_y(4));
    EXPECT_EQ(g->levels_channel, 2);
    EXPECT_EQ(r.cell(4, 2).ctl_val, 0x4000);
    r.pen_move(left + span + 30, r.line_y(5)); // beyond the cell: full
    EXPECT_EQ(r.cell(5, 2).ctl_val, 0x8000);
    r.pen_move(left - 9, r.line_y(6)); // left of it: zero
    EXPECT_EQ(r.cell(6, 2).ctl_val, 0);
    r.pen_up(left - 9, r.line_y(6));
    EXPECT_EQ(g->cursor_channel, 3) << "painting does not move the cursor";
    EXPECT_EQ(r.cell(4, 1).ctl_val, 0) << "other channels stay";
}

TEST(PatternDraw, TappingAFieldNamesItInTheDivider)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    window *div = r.divider();
    auto ink = [&]() {
        int n = 0;
        for (int y = 0; y < div->ysize; y++)
            for (int x = 0; x < 100; x++)
                n += headless_wm::pixel(div->screen_x + x, div->screen_y + y) == 0x0000;
        return n;
    };
    EXPECT_EQ(ink(), 0);
    r.tap(r.cell_x(1, 4), r.line_y(2)); // synth column
    const int synth_ink = ink();
    EXPECT_GT(synth_ink, 0);
    r.tap(r.cell_x(1, 0), r.line_y(2)); // "Note" is shorter: the old name is wiped
    EXPECT_GT(ink(), 0);
    EXPECT_LT(ink(), synth_ink);
}

TEST(PatternDraw, WheelMovesTheCursorLineWithWrapAround)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const int x = r.cell_x(0, 5), y = r.line_y(0);
    r.wheel(x, y, 1);
    EXPECT_EQ(r.cursor_line(), 31);
    r.wheel(x, y, -1);
    EXPECT_EQ(r.cursor_line(), 0);
    r.wheel(x, y, -1);
    EXPECT_EQ(r.cursor_line(), 1);
}
