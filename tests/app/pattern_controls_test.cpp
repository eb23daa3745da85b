// The pattern editor's controls: the edit buttons, the text size toggle, the play
// buttons with the sequencer running on a pump thread, the scroll bars, the piano with
// its octave buttons, and the pattern icon editor.
#include <gtest/gtest.h>

#include <utility>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

void tap_window(pattern_rig &r, window *w, int dx = -1, int dy = -1)
{
    ASSERT_NE(w, nullptr);
    r.tap(w->screen_x + (dx < 0 ? w->xsize / 2 : dx), w->screen_y + (dy < 0 ? w->ysize / 2 : dy));
}

} // namespace

TEST(PatternControls, EditButtonsActOnTheCursorCell)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    editor_data *ed = r.ed();
    EXPECT_NE(ed->main_menu, nullptr);
    EXPECT_EQ(ed->reserved, -1);
    for (int l = 0; l < 32; l++)
        r.cell(l, 0) = kvarel_note{static_cast<uint8_t>(l + 1), 9, 2, 0, 0, 0};
    tap_window(r, ed->record);
    EXPECT_EQ(r.rec()->record_mode, 1);
    tap_window(r, ed->note_off);
    EXPECT_EQ(r.cell(0, 0).note, KVAREL_NOTE_OFF);
    tap_window(r, ed->delete_note);
    EXPECT_EQ(r.cell(1, 0).note, 0);
    EXPECT_EQ(r.cell(1, 0).vel, 0);
    tap_window(r, ed->insert); // line 2
    EXPECT_EQ(r.cell(2, 0).note, 0);
    EXPECT_EQ(r.cell(3, 0).note, 3);
    tap_window(r, ed->backspace); // at line 3: removes line 2 again
    EXPECT_EQ(r.cell(2, 0).note, 3);
    EXPECT_EQ(r.cursor_line(), 2);
    tap_window(r, ed->record);
    EXPECT_EQ(r.rec()->record_mode, 0);
    tap_window(r, ed->note_off); // without record mode nothing is written
    EXPECT_EQ(r.cell(2, 0).note, 3);

    // The buttons' layout: top row right to left, then the column under Record.
    const int S = r.wm()->control_size, right = editor_win->xsize;
    EXPECT_EQ(ed->record->x, right - 2 * S);
    EXPECT_EQ(ed->note_off->x, right - 3 * S);
    EXPECT_EQ(ed->delete_note->x, right - 4 * S);
    EXPECT_EQ(ed->insert->y, S);
    EXPECT_EQ(ed->backspace->y, 2 * S);
    EXPECT_EQ(ed->change_font->y, 3 * S);
    EXPECT_EQ(ed->stop->x, 3 * S);
    EXPECT_EQ(ed->h_scroll->x, 4 * S);
    EXPECT_EQ(ed->icon->x, ed->v_scroll->x);
    EXPECT_EQ(ed->icon->y, ed->v_scroll->y + ed->v_scroll->ysize);
    EXPECT_EQ(ed->piano->y + ed->piano->ysize, editor_win->ysize);
}

TEST(PatternControls, ChangeFontTogglesBetweenEightAndSixteenPixelText)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    for (int l = 0; l < 32; l++)
        r.cell(l, 0).note = 40;
    r.key(KEY_DOWN);
    r.key(KEY_DOWN);
    tap_window(r, r.ed()->change_font);
    EXPECT_EQ(r.gd()->text_scale, 512);
    EXPECT_EQ(r.gd()->line_h, 16);
    EXPECT_EQ(r.gd()->track_w, 15 * 16);
    // The tap lands in the large grid where the large grid draws it.
    r.tap(r.cell_x(0, 0), r.line_y(4));
    EXPECT_EQ(r.cursor_line(), 4);
    EXPECT_TRUE(pattern_rig::screenshot("pattern_editor_large.png"));
    tap_window(r, r.ed()->change_font);
    EXPECT_EQ(r.gd()->text_scale, 256);
    EXPECT_EQ(r.gd()->line_h, 8);
}

TEST(PatternControls, PlayButtonsStartTheSequencerAndLeaveRecordMode)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    sound_stream_play();
    sound_stream_set_callback(sound_callback);
    sound_stream_set_user_data(r.engine());
    ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
    const int second = kvarel_new_pattern(16, 4, 32, 0, r.engine());
    ASSERT_EQ(second, 1);
    kvarel_engine *e = r.engine();

    r.rec()->record_mode = 1;
    tap_window(r, r.ed()->play);
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(r.rec()->record_mode, 0);
    EXPECT_EQ(e->loop_pattern.load(), -1);
    tap_window(r, r.ed()->stop);
    EXPECT_EQ(e->playing.load(), 0);

    r.rec()->current_pattern = second;
    r.rec()->record_mode = 1;
    tap_window(r, r.ed()->play3);
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->loop_pattern.load(), second);
    EXPECT_EQ(r.rec()->record_mode, 0);
    EXPECT_GE(e->line.load(), 32 - 1);
    tap_window(r, r.ed()->play2); // plays on from where it is, the whole song
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->loop_pattern.load(), -1);
    tap_window(r, r.ed()->stop);
    EXPECT_EQ(e->playing.load(), 0);

    // Play3 without a current pattern does nothing.
    r.rec()->current_pattern = -1;
    tap_window(r, r.ed()->play3);
    EXPECT_EQ(e->playing.load(), 0);

    sound_stream_headless_end_thread();
    sound_stream_set_user_data(nullptr);
    sound_stream_close();
}

TEST(PatternControls, ScrollBarsMoveTheCursorLineAndTheFirstChannel)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    window *v = r.ed()->v_scroll, *h = r.ed()->h_scroll;
    const int S = r.wm()->control_size;
    tap_window(r, v, S / 2, v->ysize - S / 2); // down arrow
    EXPECT_EQ(r.cursor_line(), 1);
    tap_window(r, v, S / 2, S / 2); // up arrow
    EXPECT_EQ(r.cursor_line(), 0);
    tap_window(r, v, S / 2, S / 2); // stays at 0
    EXPECT_EQ(r.cursor_line(), 0);
    const int rows = pattern_grid_win->ysize / r.gd()->line_h;
    tap_window(r, v, S / 2, v->ysize - S - 2); // the track below the slider: a page
    EXPECT_EQ(r.cursor_line(), rows);

    // 16 channels: the horizontal bar scrolls them, the keys scroll back.
    kvarel_pattern_set_number_of_channels(0, 16, r.engine());
    win_redraw(r.notes(), r.wm());
    tap_window(r, h, h->xsize - S / 2, S / 2); // right arrow
    EXPECT_EQ(r.first_channel(), 1);
    r.tap(r.cell_x(1, 0), r.line_y(r.cursor_line())); // the first visible channel is 1 now
    EXPECT_EQ(r.gd()->cursor_channel, 1);
    r.key(KEY_TAB | KEY_SHIFT); // channel 0 is out of view: the grid scrolls back
    EXPECT_EQ(r.first_channel(), 0);
}

TEST(PatternControls, PianoPlaysNotesAndTypesDigitsInRecordMode)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    window *piano = r.ed()->piano;
    const int c = 4 * r.wm()->hires + 10; // white key width
    const int lower = piano->ysize * 3 / 4, upper = piano->ysize / 4;
    tap_window(r, piano, 2 * c + c / 2, lower); // E of octave 4
    auto ev = r.take_live_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first.note, 4 * 12 + 4 + 1);
    EXPECT_EQ(ev[1].first.note, KVAREL_NOTE_OFF);
    tap_window(r, piano, c / 2 + c / 4, upper); // C sharp
    ev = r.take_live_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first.note, 4 * 12 + 1 + 1);
    tap_window(r, piano, 7 * c + c / 2, lower); // C of the next octave
    ev = r.take_live_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first.note, 5 * 12 + 1);

    // Sliding over the keys releases each before the next.
    r.pen_down(piano->screen_x + c / 2, piano->screen_y + lower);
    r.pen_move(piano->screen_x + c / 2 + 2, piano->screen_y + lower); // same key: nothing new
    r.pen_move(piano->screen_x + c + c / 2, piano->screen_y + lower);
    r.pen_up(piano->screen_x + c + c / 2, piano->screen_y + lower);
    ev = r.take_live_events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].first.note, 4 * 12 + 1);
    EXPECT_EQ(ev[1].first.note, KVAREL_NOTE_OFF);
    EXPECT_EQ(ev[2].first.note, 4 * 12 + 2 + 1);
    EXPECT_EQ(ev[3].first.note, KVAREL_NOTE_OFF);

    // Record mode on the note column: the key is written with the current synth.
    r.rec()->record_mode = 1;
    tap_window(r, piano, 4 * c + c / 2, lower); // G
    EXPECT_EQ(r.cell(0, 0).note, 4 * 12 + 7 + 1);
    EXPECT_EQ(r.cell(0, 0).synth, 2);
    EXPECT_EQ(r.cursor_line(), 1);
    EXPECT_EQ(r.take_live_events().size(), 2u);
    r.key(KEY_UP);

    // Record mode with the cursor on a hex column: white keys 0..15 are digits.
    r.key(KEY_RIGHT);
    tap_window(r, piano, 3 * c + c / 2, lower); // "3" into the velocity's high nibble
    EXPECT_EQ(r.cell(0, 0).vel, 0x31);
    r.key(KEY_UP);
    r.key(KEY_RIGHT);
    tap_window(r, piano, 12 * c + c / 2, lower); // "c" into the low nibble
    EXPECT_EQ(r.cell(0, 0).vel, 0x3D);
    r.key(KEY_UP);
    tap_window(r, piano, c / 2 + c / 4, upper); // a black key gives nothing
    tap_window(r, piano, 16 * c + c / 2, lower); // nor does the seventeenth white key
    EXPECT_EQ(r.cell(0, 0).vel, 0x3D);
    EXPECT_TRUE(r.take_live_events().empty());
}

TEST(PatternControls, OctaveButtonsStopAtZeroAndNine)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    window *piano = r.ed()->piano;
    const int S = r.wm()->control_size;
    auto minus = [&] { tap_window(r, piano, piano->xsize - 2 * S + S / 2, piano->ysize / 2); };
    auto plus = [&] { tap_window(r, piano, piano->xsize - S / 2, piano->ysize / 2); };
    minus();
    EXPECT_EQ(r.rec()->octave, 3);
    for (int i = 0; i < 5; i++)
        minus();
    EXPECT_EQ(r.rec()->octave, 0);
    for (int i = 0; i < 12; i++)
        plus();
    EXPECT_EQ(r.rec()->octave, 9);
    // At octave 9 only one octave of keys is drawn and the keys above 119 are dead.
    const int c = 4 * r.wm()->hires + 10;
    tap_window(r, piano, 9 * c, piano->ysize * 3 / 4);
    EXPECT_TRUE(r.take_live_events().empty());
    tap_window(r, piano, c / 2, piano->ysize * 3 / 4);
    auto ev = r.take_live_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first.note, 108 + 1);
}

TEST(PatternControls, IconEditorGrowsPaintsAndShrinksOnFocusLoss)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    wmanager *wm = r.wm();
    window *icon = r.ed()->icon;
    const int small_x = icon->x, small_y = icon->y, small_w = icon->xsize, small_h = icon->ysize;
    kvarel_pattern *p = r.pattern();
    for (uint16_t &row : p->icon)
        row = 0;
    p->icon[0] = 0x8001;
    win_redraw(icon, wm);
    // Normal mode: the 16 x 16 icon centred, set pixels black.
    const int ox = icon->screen_x + (icon->xsize - 16) / 2, oy = icon->screen_y + (icon->ysize - 16) / 2;
    EXPECT_EQ(headless_wm::pixel(ox, oy), 0x0000);
    EXPECT_EQ(headless_wm::pixel(ox + 1, oy), icon->color);
    EXPECT_EQ(headless_wm::pixel(ox + 15, oy), 0x0000);

    tap_window(r, icon);
    EXPECT_EQ(icon->x, 0);
    EXPECT_EQ(icon->y, 0);
    EXPECT_EQ(icon->xsize, editor_win->xsize);
    EXPECT_EQ(icon->ysize, r.ed()->piano->y);
    EXPECT_EQ(wm_window_at(10, 10, wm), icon) << "the editor lies over the grid";
    EXPECT_TRUE(pattern_rig::screenshot("pattern_icon_editor.png"));

    // Edit mode layout: the zoom grows while 16 zoom + 16 stays below both the width less
    // 32 and the height less the title; the icon is centred under the title line.
    const int title = char_height(wm) + 2;
    int zoom = 1;
    while (16 * zoom + 16 < icon->xsize - 32 && 16 * zoom + 16 < icon->ysize - (title - 1))
        zoom++;
    const int side = 16 * zoom;
    const int ix = icon->screen_x + (icon->xsize - side) / 2;
    const int iy = icon->screen_y + title + (icon->ysize - title - side) / 2;
    auto at = [&](int col, int row) { return std::pair{ix + col * zoom + zoom / 2 - 1, iy + row * zoom + zoom / 2 - 1}; };
    auto [x35, y35] = at(5, 3);
    EXPECT_EQ(headless_wm::pixel(x35, y35), 0xFFFF);
    r.tap(x35, y35);
    EXPECT_EQ(p->icon[3], 0x8000 >> 5);
    EXPECT_EQ(headless_wm::pixel(x35, y35), 0x0000);
    // A stroke sets the pixels it passes.
    r.pen_down(at(0, 8).first, at(0, 8).second);
    r.pen_move(at(1, 8).first, at(1, 8).second);
    r.pen_move(at(2, 8).first, at(2, 8).second);
    r.pen_up(at(2, 8).first, at(2, 8).second);
    EXPECT_EQ(p->icon[8], 0xE000);
    // The right button clears.
    r.pen_down(at(1, 8).first, at(1, 8).second, PEN_RIGHT);
    r.pen_up(at(1, 8).first, at(1, 8).second, PEN_RIGHT);
    EXPECT_EQ(p->icon[8], 0xA000);
    // The boxes left of the icon: third = clearing pen, second = setting pen, first = CLEAR.
    const int box_x = ix - 8 - (text_width("CLEAR", wm) + 8) / 2, box_h = side / 3;
    r.tap(box_x, iy + 2 * box_h + box_h / 2);
    r.tap(at(0, 8).first, at(0, 8).second);
    EXPECT_EQ(p->icon[8], 0x2000);
    r.tap(box_x, iy + box_h + box_h / 2);
    r.tap(at(15, 15).first, at(15, 15).second);
    EXPECT_EQ(p->icon[15], 0x0001);
    r.tap(box_x, iy + box_h / 2);
    for (uint16_t row : p->icon)
        EXPECT_EQ(row, 0);

    // Losing the focus (a tap on the piano) puts the icon back in its corner.
    tap_window(r, r.ed()->piano, 5, 5);
    EXPECT_EQ(icon->x, small_x);
    EXPECT_EQ(icon->y, small_y);
    EXPECT_EQ(icon->xsize, small_w);
    EXPECT_EQ(icon->ysize, small_h);
    EXPECT_EQ(wm_window_at(10, 10, wm), pattern_grid_win);
    r.take_live_events();

    // Without a pattern the icon is blank and does not open.
    r.rec()->current_pattern = -1;
    tap_window(r, icon);
    EXPECT_EQ(icon->x, small_x);
}
