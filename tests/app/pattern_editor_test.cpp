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
