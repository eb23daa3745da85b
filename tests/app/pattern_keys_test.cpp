// Keys on the pattern grid: the note map, record mode, hexadecimal entry in every field,
// note off, insert, backspace, delete, cursor moves and keyboard selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "pattern_rig.h"

using namespace pattern_test;

namespace {

// Puts the cursor on a column of channel 0 with the keys, from column 0 of line 0.
void cursor_to_column(pattern_rig &r, int column)
{
    r.key(KEY_HOME);
    while (r.gd()->cursor_channel != 0 || r.gd()->cursor_column != 0)
        r.key(KEY_TAB);
    while (r.gd()->cursor_column != column)
        r.key(KEY_RIGHT);
}

} // namespace

TEST(PatternKeys, NoteMapCoversTheThreeRowsAndNothingElse)
{
    const struct {
        int key, index;
    } cases[] = {{'z', 0},  {'s', 1},  {'m', 11}, {',', 12}, {'q', 12}, {'l', 13}, {'2', 13},
                 {'.', 14}, {'w', 14}, {';', 15}, {'3', 15}, {'/', 16}, {'e', 16}, {'r', 17},
                 {'5', 18}, {'u', 23}, {'i', 24}, {'9', 25}, {'0', 27}, {'p', 28}, {'[', 29},
                 {'=', 30}, {']', 31}, {'\\', 32}, {KEY_ENTER, 33}, {'a', -1}, {'1', -1}, {'4', -1},
                 {'8', -1}, {'f', -1}, {'k', -1}, {'-', -1}, {'Z', -1}, {KEY_SPACE, -1}, {KEY_F1, -1}, {0, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(key_to_note_index(c.key), c.index) << "key " << c.key;
}

TEST(PatternKeys, RecordModeWritesNotesWithTheCurrentSynthAndOctave)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.cell(1, 0).vel = 0x41; // kept by a note written over it
    r.type(" ");             // Space: record on
    ASSERT_EQ(r.rec()->record_mode, 1);
    r.type("zq");
    EXPECT_EQ(r.cell(0, 0).note, 4 * 12 + 1);
    EXPECT_EQ(r.cell(0, 0).synth, 2);
    EXPECT_EQ(r.cell(1, 0).note, 4 * 12 + 12 + 1);
    EXPECT_EQ(r.cell(1, 0).vel, 0x41);
    EXPECT_EQ(r.cursor_line(), 2);

    // Octave 9: "p" (index 28) is limited to note 119 + 1, "z" gives 108 + 1.
    r.key(KEY_F8);
    EXPECT_EQ(r.rec()->octave, 7);
    r.rec()->octave = 9;
    r.type("pz");
    EXPECT_EQ(r.cell(2, 0).note, 120);
    EXPECT_EQ(r.cell(3, 0).note, 109);

    // No synth to write with: nothing is written, the cursor stays.
    current_synth = -1;
    r.type("z");
    EXPECT_EQ(r.cell(4, 0).note, 0);
    current_synth = 7; // beyond the network's slots
    r.type("z");
    EXPECT_EQ(r.cell(4, 0).note, 0);
    EXPECT_EQ(r.cursor_line(), 4);
    current_synth = 1;

    // Record off: keys only play.
    r.type(" z");
    EXPECT_EQ(r.rec()->record_mode, 0);
    EXPECT_EQ(r.cell(4, 0).note, 0);

    // The last line wraps to line 0.
    r.type(" ");
    r.key(KEY_END);
    r.type("z");
    EXPECT_EQ(r.cell(31, 0).note, 9 * 12 + 1);
    EXPECT_EQ(r.cursor_line(), 0);
}

TEST(PatternKeys, HexDigitsFillEveryField)
{
    const struct {
        int column;
        const char *digits;
        int vel, synth, ctl, ctl_val;
    } cases[] = {
        {2, "80", 0x81, 0, 0, 0},     // velocity 0x80 shown "80"
        {2, "99", 0x81, 0, 0, 0},     // 0x99 is limited to 0x80
        {2, "1", 0x11, 0, 0, 0},      // high nibble of an empty velocity
        {3, "7", 0x08, 0, 0, 0},      // low nibble
        {4, "FF", 0, 0, 0, 0},        // synth FF stores 0: no synth
        {4, "03", 0, 4, 0, 0},
        {5, "a", 0, 0x0B, 0, 0},
        {6, "1234", 0, 0, 0x1234, 0}, // the four nibbles of ctl, most significant first
        {8, "f", 0, 0, 0x00F0, 0},
        {9, "C", 0, 0, 0x000C, 0},
        {10, "8000", 0, 0, 0, 0x8000},
        {12, "Ab", 0, 0, 0, 0x00AB},
    };
    for (const auto &c : cases) {
        pattern_rig r;
        ASSERT_TRUE(r.ok());
        r.rec()->record_mode = 1;
        cursor_to_column(r, c.column);
        // Each digit goes to the same column of successive lines; move back up between.
        for (const char *d = c.digits; *d; d++) {
            if (*d >= 'A' && *d <= 'F') {
                // Capital letters arrive from an on-screen keyboard as their own codes.
                win_event ev{};
                ev.type = EV_KEY_DOWN;
                ev.key = *d;
                ev.win = pattern_grid_win;
                win_send_event(&ev, r.wm());
            } else {
                r.type(std::string(1, *d));
            }
            r.key(KEY_UP);
            if (d[1] && (c.column == 2 || c.column == 4 || (c.column >= 6 && c.column < 9) ||
                         (c.column >= 10 && c.column < 13)))
                r.key(KEY_RIGHT);
        }
        const kvarel_note &cell = r.cell(0, 0);
        EXPECT_EQ(cell.vel, c.vel) << "column " << c.column << " digits " << c.digits;
        EXPECT_EQ(cell.synth, c.synth) << "column " << c.column << " digits " << c.digits;
        EXPECT_EQ(cell.ctl, c.ctl) << "column " << c.column << " digits " << c.digits;
        EXPECT_EQ(cell.ctl_val, c.ctl_val) << "column " << c.column << " digits " << c.digits;
        EXPECT_EQ(cell.note, 0);
    }
}

TEST(PatternKeys, NoteOffDeleteInsertAndBackspaceInAChannel)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    kvarel_pattern *p = r.pattern();
    for (int l = 0; l < p->lines; l++) {
        r.cell(l, 1) = kvarel_note{static_cast<uint8_t>(l + 1), 0x20, 2, 0, 0x0102, 0x0304};
        r.cell(l, 0).note = 99; // the neighbour channel is never touched
    }
    r.rec()->record_mode = 1;
    r.key(KEY_TAB);
    ASSERT_EQ(r.gd()->cursor_channel, 1);

    r.key(KEY_CAPS); // note off at line 0
    EXPECT_EQ(r.cell(0, 1).note, KVAREL_NOTE_OFF);
    EXPECT_EQ(r.cell(0, 1).synth, 0);
    EXPECT_EQ(r.cell(0, 1).vel, 0x20);
    EXPECT_EQ(r.cursor_line(), 1);

    r.key(KEY_DELETE); // column 0: note, synth and velocity
    EXPECT_EQ(r.cell(1, 1).note, 0);
    EXPECT_EQ(r.cell(1, 1).vel, 0);
    EXPECT_EQ(r.cell(1, 1).synth, 0);
    EXPECT_EQ(r.cell(1, 1).ctl, 0x0102);
    r.key(KEY_RIGHT); // velocity
    r.key(KEY_RIGHT); // 3
    r.key(KEY_RIGHT); // synth
    r.key(KEY_DELETE);
    EXPECT_EQ(r.cell(2, 1).synth, 0);
    EXPECT_EQ(r.cell(2, 1).note, 3);
    for (int i = 0; i < 3; i++)
        r.key(KEY_RIGHT); // column 7: ctl
    r.key(KEY_DELETE);
    EXPECT_EQ(r.cell(3, 1).ctl, 0);
    EXPECT_EQ(r.cell(3, 1).ctl_val, 0x0304);
    for (int i = 0; i < 5; i++)
        r.key(KEY_RIGHT); // column 12: ctl_val
    r.key(KEY_DELETE);
    EXPECT_EQ(r.cell(4, 1).ctl_val, 0);
    EXPECT_EQ(r.cursor_line(), 5);

    // Insert at line 5: lines 5.. move down, the last line's cell is lost.
    r.key(KEY_INSERT);
    EXPECT_EQ(r.cell(5, 1).note, 0);
    EXPECT_EQ(r.cell(6, 1).note, 6);
    EXPECT_EQ(r.cell(31, 1).note, 31);
    EXPECT_EQ(r.cursor_line(), 6);

    // Backspace at line 6 removes line 5 and moves up to it.
    r.key(KEY_BACKSPACE);
    EXPECT_EQ(r.cell(5, 1).note, 6);
    EXPECT_EQ(r.cell(30, 1).note, 31);
    EXPECT_EQ(r.cell(31, 1).note, 0);
    EXPECT_EQ(r.cursor_line(), 5);

    // Backspace on line 0 removes line 0's cell and goes to the last line.
    r.key(KEY_HOME);
    r.key(KEY_BACKSPACE);
    EXPECT_EQ(r.cell(0, 1).note, 0); // line 1's cell, whose note was deleted
    EXPECT_EQ(r.cell(0, 1).ctl, 0x0102);
    EXPECT_EQ(r.cell(1, 1).note, 3);
    EXPECT_EQ(r.cursor_line(), 31);
    for (int l = 0; l < p->lines; l++)
        EXPECT_EQ(r.cell(l, 0).note, 99);
}

TEST(PatternKeys, BlankColumnAfterACellOnlyTakesNoteOffInsertBackspaceAndDelete)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.cell(3, 0) = kvarel_note{40, 5, 2, 0, 0x1111, 0x2222};
    r.cell(4, 0).note = 41;
    r.rec()->record_mode = 1;
    // The blank character between channel 0 and channel 1, on line 3.
    r.tap(r.cell_x(0, 14), r.line_y(3));
    ASSERT_EQ(r.gd()->cursor_channel, 0);
    ASSERT_EQ(r.gd()->cursor_column, 14);
    ASSERT_EQ(r.cursor_line(), 3);
    const kvarel_note before = r.cell(3, 0);
    r.type("zq8f");
    EXPECT_EQ(std::memcmp(&r.cell(3, 0), &before, sizeof before), 0);
    EXPECT_EQ(r.cursor_line(), 3);
    EXPECT_TRUE(r.take_live_events().empty()) << "record mode off column 0 plays nothing";

    r.key(KEY_DELETE); // only moves down
    EXPECT_EQ(std::memcmp(&r.cell(3, 0), &before, sizeof before), 0);
    EXPECT_EQ(r.cursor_line(), 4);
    r.key(KEY_UP);
    r.key(KEY_INSERT);
    EXPECT_EQ(r.cell(3, 0).note, 0);
    EXPECT_EQ(r.cell(4, 0).note, 40);
    r.key(KEY_BACKSPACE); // at line 4: removes line 3 again
    EXPECT_EQ(r.cell(3, 0).note, 40);
    EXPECT_EQ(r.cell(4, 0).note, 41);
    r.key(KEY_CAPS);
    EXPECT_EQ(r.cell(3, 0).note, KVAREL_NOTE_OFF);
}

TEST(PatternKeys, CursorKeysMoveAndWrap)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    r.key(KEY_UP); // line 0 wraps to the last line
    EXPECT_EQ(r.cursor_line(), 31);
    r.key(KEY_DOWN);
    EXPECT_EQ(r.cursor_line(), 0);
    r.key(KEY_PAGEUP);
    EXPECT_EQ(r.cursor_line(), 0);
    r.key(KEY_PAGEDOWN);
    r.key(KEY_PAGEDOWN);
    EXPECT_EQ(r.cursor_line(), 31);
    r.key(KEY_PAGEUP);
    EXPECT_EQ(r.cursor_line(), 15);
    r.key(KEY_END);
    EXPECT_EQ(r.cursor_line(), 31);
    r.key(KEY_HOME);
    EXPECT_EQ(r.cursor_line(), 0);

    // Left from column 0 of channel 0 wraps to column 13 of the last channel.
    r.key(KEY_LEFT);
    EXPECT_EQ(g->cursor_channel, 3);
    EXPECT_EQ(g->cursor_column, 13);
    r.key(KEY_RIGHT);
    EXPECT_EQ(g->cursor_channel, 0);
    EXPECT_EQ(g->cursor_column, 0);
    r.key(KEY_RIGHT); // 0 -> 2
    EXPECT_EQ(g->cursor_column, 2);
    r.key(KEY_LEFT); // 2 -> 0
    EXPECT_EQ(g->cursor_column, 0);
    r.key(KEY_TAB | KEY_SHIFT);
    EXPECT_EQ(g->cursor_channel, 3);
    r.key(KEY_TAB);
    EXPECT_EQ(g->cursor_channel, 0);
    r.key(KEY_RIGHT);
    r.key(KEY_RIGHT | KEY_SHIFT); // next channel, column 0
    EXPECT_EQ(g->cursor_channel, 1);
    EXPECT_EQ(g->cursor_column, 0);
    EXPECT_EQ(r.wm()->focus, editor_win) << "cursor keys give the focus to the Editor";

    for (int f = 0; f < 8; f++) {
        r.key(KEY_F1 + f);
        EXPECT_EQ(r.rec()->octave, f);
    }
}

TEST(PatternKeys, ShiftCursorKeysSelectAndControlKeysSelectAllOrAChannel)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    grid_data *g = r.gd();
    r.key(KEY_DOWN);
    r.key(KEY_DOWN | KEY_SHIFT);
    r.key(KEY_DOWN | KEY_SHIFT);
    r.key(KEY_RIGHT | KEY_SHIFT);
    EXPECT_EQ(g->shift_select, 1);
    EXPECT_EQ(g->sel_x1, 0);
    EXPECT_EQ(g->sel_y1, 1);
    EXPECT_EQ(g->sel_x2, 1);
    EXPECT_EQ(g->sel_y2, 3);
    r.key(KEY_DOWN); // without Shift: the selection stays, extending ends
    EXPECT_EQ(g->shift_select, 0);
    EXPECT_EQ(g->sel_y2, 3);

    // Shift+Down that wraps to line 0 ends the selection at the number of lines.
    r.key(KEY_END);
    r.key(KEY_DOWN | KEY_SHIFT);
    EXPECT_EQ(g->sel_y1, 31);
    EXPECT_EQ(g->sel_y2, 32);

    r.key('a' | KEY_CTRL); // a selection exists: cleared
    EXPECT_EQ(g->sel_x1 | g->sel_x2 | g->sel_y1 | g->sel_y2, 0);
    r.key('a' | KEY_CTRL); // none: everything
    EXPECT_EQ(g->sel_x1, 0);
    EXPECT_EQ(g->sel_x2, 3);
    EXPECT_EQ(g->sel_y1, 0);
    EXPECT_EQ(g->sel_y2, 32);
    r.key(KEY_TAB); // from channel 1 (Shift+Right above) to 2
    r.key('t' | KEY_CTRL);
    EXPECT_EQ(g->sel_x1, 2);
    EXPECT_EQ(g->sel_x2, 2);
    EXPECT_EQ(g->sel_y1, 0);
    EXPECT_EQ(g->sel_y2, 32);
}

namespace {

// 8 x 8 glyph as a mask of the pixels that differ from the block's most frequent colour
// (its background), read from the screen at (x, y).
std::vector<bool> glyph_at(int x, int y)
{
    std::map<uint16_t, int> counts;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++)
            counts[headless_wm::pixel(x + i, y + j)]++;
    uint16_t background = 0;
    int most = -1;
    for (auto [color, n] : counts)
        if (n > most) {
            most = n;
            background = color;
        }
    std::vector<bool> mask;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++)
            mask.push_back(headless_wm::pixel(x + i, y + j) != background);
    return mask;
}

} // namespace

// The octave box beside the piano and the notes typed in the grid number octaves alike:
// after each octave key the digit the box shows is the glyph the grid draws for the
// octave of the note "z" (C) writes, the second character of the cell (found near its
// centre).
TEST(PatternKeys, OctaveBoxAndGridNumberOctavesAlike)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const editor_data *ed = pattern_editor_data();
    ASSERT_NE(ed, nullptr);
    ASSERT_NE(ed->piano, nullptr);
    const window *piano = ed->piano;
    const int band_x = piano->screen_x + piano->xsize - 2 * r.wm()->control_size - 24;
    r.type(" "); // record on
    for (int fkey : {KEY_F1, KEY_F5, KEY_F6, KEY_F8}) {
        SCOPED_TRACE(fkey - KEY_F1 + 1);
        r.key(fkey);
        const int line = r.cursor_line();
        r.type("z");
        EXPECT_EQ((r.cell(line, 0).note - 1) / 12, fkey - KEY_F1);
        r.key(KEY_UP); // the written line under the cursor, both redrawn
        win_redraw(r.wm()->root, r.wm());
        const std::vector<bool> box = glyph_at(band_x + 8, piano->screen_y + piano->ysize - 9);
        ASSERT_GT(std::count(box.begin(), box.end(), true), 4) << "the box shows a digit";
        bool found = false;
        for (int dy = -6; dy <= 6 && !found; dy++)
            for (int dx = -6; dx <= 6 && !found; dx++)
                found = glyph_at(r.cell_x(0, 1) - 4 + dx, r.line_y(line) - 4 + dy) == box;
        EXPECT_TRUE(found) << "the grid's octave digit is the box's";
        r.key(KEY_DOWN);
    }
}

// The synth box beside the octave box names the current synth; a note typed with none
// is neither heard nor written, and the box turns to a warning until a synth is chosen.
TEST(PatternKeys, SynthBoxNamesTheSynthAndWarnsWhenThereIsNone)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    const window *piano = pattern_editor_data()->piano;
    // A pixel of the box's background, right of its text and between its two lines.
    const int box_right = piano->screen_x + piano->xsize - 2 * r.wm()->control_size - 24;
    auto box_background = [&] { return headless_wm::pixel(box_right - 3, piano->screen_y + piano->ysize / 2); };
    const uint16_t normal = box_background();
    EXPECT_TRUE(pattern_rig::screenshot("pattern_synth_box.png"));

    r.type(" "); // record on
    current_synth = -1;
    r.take_live_events();
    r.type("z");
    EXPECT_EQ(r.cell(0, 0).note, 0);
    EXPECT_TRUE(r.take_live_events().empty()) << "no note without a synth";
    EXPECT_NE(box_background(), normal) << "the box warns";
    const char *said = app_status_text();
    ASSERT_NE(said, nullptr) << "the status area says why";
    EXPECT_NE(std::strstr(said, "No synth selected"), nullptr) << said;
    EXPECT_TRUE(pattern_rig::screenshot("pattern_no_synth.png"));

    current_synth = 1;
    pattern_synth_idle(r.wm());
    EXPECT_EQ(box_background(), normal);
    r.type("z");
    EXPECT_EQ(r.cell(0, 0).synth, 2);
}
