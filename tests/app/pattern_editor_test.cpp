// The pattern editor driven through the headless display: keys and pen events as a
// real window posts them, checked against the song's cells, the selection, the
// clipboard, the live-note ring and the pixels of the grid.
#include <gtest/gtest.h>

#include "pattern_rig.h"

using namespace pattern_test;

TEST(PatternEditor, RecordModeWritesTypedNotesAndAdvances)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    r.rec()->record_mode = 1;
    r.type("zq");
    EXPECT_EQ(r.cell(0, 0).note, 4 * 12 + 0 + 1);
    EXPECT_EQ(r.cell(0, 0).synth, 2);
    EXPECT_EQ(r.cell(1, 0).note, 4 * 12 + 12 + 1);
    EXPECT_EQ(r.cursor_line(), 2);
}

// A filled pattern for people to look at: notes, velocities, synths, controllers, a
// selection and the cursor in record mode. Written as pattern_editor.png in the test folder.
TEST(PatternEditor, ScreenshotOfAFilledPattern)
{
    pattern_rig r;
    ASSERT_TRUE(r.ok());
    kvarel_pattern *p = r.pattern();
    for (int l = 0; l < p->lines; l++) {
        for (int k = 0; k < p->channels; k++) {
            kvarel_note &c = r.cell(l, k);
            if ((l + k) % 4 == 0) {
                c.note = static_cast<uint8_t>(37 + (l * 5 + k * 7) % 36);
                c.synth = 2;
                c.vel = static_cast<uint8_t>(1 + (l * 9) % 0x81);
            }
            if (l % 8 == 4)
                c.note = KVAREL_NOTE_OFF;
            if (k == 3 && l % 2 == 0) {
                c.ctl = 0x0201;
                c.ctl_val = static_cast<uint16_t>(l * 0x400);
            }
        }
    }
    r.rec()->record_mode = 1;
    r.gd()->sel_x1 = 1;
    r.gd()->sel_x2 = 2;
    r.gd()->sel_y1 = 2;
    r.gd()->sel_y2 = 6;
    r.key(KEY_DOWN);
    r.key(KEY_DOWN);
    r.key(KEY_RIGHT);
    win_redraw(r.notes(), r.wm());
    EXPECT_TRUE(pattern_rig::screenshot("pattern_editor.png"));
}
