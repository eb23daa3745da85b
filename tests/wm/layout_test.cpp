// Layout programs: single edges computed from a table of programs, the main window's
// panels following a divider, references evaluated on demand, and the limits of a
// program (8 codes, cycles).
#include <gtest/gtest.h>

#include <vector>

#include "../platform/headless_wm.h"

namespace {

class LayoutTest : public ::testing::Test {
protected:
    // Every test needs the headless display running before it creates windows.
    void SetUp() override { ASSERT_TRUE(h.started()); }
    wmanager *wm() { return h.wm(); }
    // Window fields are 16-bit, so the ints are narrowed here; each window gets colour 0 and no
    // handler.
    window *make(const char *name, int x, int y, int xs, int ys, window *parent)
    {
        return win_create(name, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xs),
                          static_cast<int16_t>(ys), 0, parent, nullptr, wm());
    }
    // Layout programs take effect only here: the tests change edges or programs, then read
    // geometry only after this call.
    void update()
    {
        win_show(wm()->root, wm());
        wm_update_regions(wm());
    }
    // The display is 320 by 240, the same size each test gives its root window, so percentages of
    // the root come out as 320 and 240.
    headless_wm h{320, 240};
};

// Lets one EXPECT_EQ compare a window's position and size, and print all four values when it
// fails.
struct geometry {
    int x, y, xsize, ysize;
    bool operator==(const geometry &o) const { return x == o.x && y == o.y && xsize == o.xsize && ysize == o.ysize; }
};
std::ostream &operator<<(std::ostream &out, const geometry &g)
{
    return out << "(" << g.x << ", " << g.y << ", " << g.xsize << " x " << g.ysize << ")";
}
geometry geometry_of(const window *w) { return {w->x, w->y, w->xsize, w->ysize}; }

TEST_F(LayoutTest, MainWindowPanelsFollowTheDivider)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *divider = make("Divider", 0, 120, 16, 16, root);
    // The divider only has X programs, so its y stays wherever it is set, at 120 and later at 150.
    win_set_layout(divider, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(divider, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    window *volume = make("Volume", 0, 0, 10, 10, divider);
    // Percentages are of the parent's size: the divider's width of 320 gives X1 = 192, and its
    // height of 16 gives Y2 = 16 - 2 = 14, so the size is 126 by 12.
    win_set_layout(volume, CTL_X1, wm(), CTL_PERCENT, 60, CTL_END);
    win_set_layout(volume, CTL_Y1, wm(), 2, CTL_END);
    win_set_layout(volume, CTL_X2, wm(), CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(volume, CTL_Y2, wm(), CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    window *notes = make("Notes editor", 0, 0, 10, 10, root);
    win_set_layout(notes, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(notes, CTL_Y1, wm(), 0, CTL_END);
    win_set_layout(notes, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    // Notes end at the divider's top (120); the timeline starts at its bottom, 120 + 16 = 136,
    // leaving 240 - 136 = 104.
    win_set_layout(notes, CTL_Y2, wm(), CTL_WIN, divider, CTL_TOP, CTL_END);
    window *timeline = make("Timeline editor", 0, 0, 10, 10, root);
    win_set_layout(timeline, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(timeline, CTL_Y1, wm(), CTL_WIN, divider, CTL_BOTTOM, CTL_END);
    win_set_layout(timeline, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    win_set_layout(timeline, CTL_Y2, wm(), CTL_PERCENT, 100, CTL_END);
    update();
    EXPECT_EQ(geometry_of(notes), (geometry{0, 0, 320, 120}));
    EXPECT_EQ(geometry_of(timeline), (geometry{0, 136, 320, 104}));
    EXPECT_EQ(geometry_of(volume), (geometry{192, 2, 126, 12}));

    // Dragging the divider by 30 pixels: the panels follow at the next update.
    divider->y = 150;
    update();
    EXPECT_EQ(geometry_of(notes), (geometry{0, 0, 320, 150}));
    EXPECT_EQ(geometry_of(timeline), (geometry{0, 166, 320, 74}));
    EXPECT_EQ(timeline->screen_y, 166);
}

TEST_F(LayoutTest, EdgeProgramsComputeAsTheirCodesSay)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *parent = make("parent", 0, 0, 200, 150, root);
    window *w = make("W", 30, 0, 20, 10, parent);
    struct edge_case {
        const char *what;
        int parent_xsize;
        // Parent widths differ per case: 199 * 33 / 100 = 65.67 gives 65, and the negative case
        // gives -65 + 100 = 35.
        std::vector<intptr_t> program; // right edge; the left edge stays at 0
        int right;
    };
    const edge_case cases[] = {
        {"percent then add", 200, {CTL_PERCENT, 50, CTL_ADD, 10, CTL_END}, 110},
        {"a second number sets the edge anew", 200, {CTL_PERCENT, 50, 10, CTL_END}, 10},
        {"right of a sibling plus 4", 200, {CTL_WIN, reinterpret_cast<intptr_t>(w), CTL_RIGHT, CTL_ADD, 4, CTL_END}, 54},
        {"min with a percentage (small parent)", 150, {100, CTL_MIN, CTL_PERCENT, 50, CTL_END}, 75},
        {"min with a percentage (large parent)", 300, {100, CTL_MIN, CTL_PERCENT, 50, CTL_END}, 100},
        {"max", 200, {100, CTL_MAX, 120, CTL_END}, 120},
        {"percent truncates toward zero", 199, {CTL_PERCENT, 33, CTL_END}, 65},
        {"negative percent truncates toward zero", 199, {CTL_PERCENT, -33, CTL_ADD, 100, CTL_END}, 35},
        {"operand from a window without CTL_WIN is skipped", 200, {70, CTL_ADD, CTL_RIGHT, 5, CTL_END}, 75},
        {"eight operative codes need no end", 200, {1, CTL_ADD, 2, CTL_ADD, 3, CTL_ADD, 4, CTL_SUB}, 10},
        {"empty program keeps the edge", 200, {CTL_END}, 80},
    };
    for (const edge_case &c : cases) {
        parent->xsize = static_cast<int16_t>(c.parent_xsize);
        // A fresh window per case keeps the previous case's geometry out; the empty program relies
        // on the starting width of 80.
        window *t = make("t", 0, 0, 80, 10, parent);
        win_set_layout(t, CTL_X1, wm(), 0, CTL_END);
        for (size_t i = 0; i < c.program.size(); i++)
            t->ctl[CTL_X2][i] = c.program[i];
        // Writing the slot directly does not set this flag, and the update needs it set to run the
        // programs.
        t->ctl_defined = 1;
        update();
        EXPECT_EQ(t->x + t->xsize, c.right) << c.what;
        win_remove(t, wm());
    }
}

TEST_F(LayoutTest, SetLayoutStoresUpToEndOrEightCodes)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *w = make("w", 0, 0, 10, 10, root);
    // Nine values are given but only the first CTL_CODES are stored, holding 1, 2, 3 and so on.
    win_set_layout(w, CTL_Y2, wm(), 1, 2, 3, 4, 5, 6, 7, 8, 9, CTL_END);
    for (int i = 0; i < CTL_CODES; i++)
        EXPECT_EQ(w->ctl[CTL_Y2][i], i + 1);
    // Only the codes up to CTL_END are written, indexes 0 to 3, so index 4 keeps the 5 from the
    // previous call.
    win_set_layout(w, CTL_Y2, wm(), CTL_WIN, root, CTL_BOTTOM, CTL_END);
    EXPECT_EQ(w->ctl[CTL_Y2][0], CTL_WIN);
    EXPECT_EQ(w->ctl[CTL_Y2][1], reinterpret_cast<intptr_t>(root));
    EXPECT_EQ(w->ctl[CTL_Y2][3], CTL_END);
    EXPECT_EQ(w->ctl[CTL_Y2][4], 5) << "codes behind the end are left as they were";
    EXPECT_EQ(w->ctl[CTL_X1][0], CTL_END);
    EXPECT_EQ(w->ctl_defined, 1);
    // Slot 4 is out of range: nothing is written, and X1 keeps its default CTL_END.
    win_set_layout(w, 4, wm(), 1, CTL_END); // no such slot: nothing
    EXPECT_EQ(w->ctl[CTL_X1][0], CTL_END);
}

TEST_F(LayoutTest, EdgesEndingBeforeTheStartAreSwapped)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *w = make("w", 50, 60, 10, 10, root);
    win_set_layout(w, CTL_X2, wm(), 20, CTL_END);
    // The X edges 20 and 50 give x = 20 with a width of 30; 10% of 240 = 24 for Y2 gives y = 24
    // with a height of 36.
    win_set_layout(w, CTL_Y2, wm(), CTL_PERCENT, 10, CTL_END); // 24 < 60
    update();
    EXPECT_EQ(geometry_of(w), (geometry{20, 24, 30, 36}));
}

TEST_F(LayoutTest, HiddenSiblingIsEvaluatedOnDemand)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *w = make("w", 0, 0, 10, 10, root);
    window *hidden = make("hidden", 0, 0, 10, 10, root);
    win_set_layout(w, CTL_X2, wm(), CTL_WIN, hidden, CTL_LEFT, CTL_END);
    win_set_layout(hidden, CTL_X1, wm(), CTL_PERCENT, 25, CTL_END);
    win_set_layout(hidden, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    hidden->flags |= WF_HIDDEN;
    // The hidden window's edges are still computed when w reads them: 25% of 320 = 80, which is
    // w's right edge.
    update();
    EXPECT_EQ(hidden->visible, 0);
    EXPECT_EQ(hidden->x, 80);
    EXPECT_EQ(w->xsize, 80);
}

TEST_F(LayoutTest, ACycleEndsAndUsesCurrentGeometry)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 10, 10, root);
    window *b = make("b", 100, 0, 10, 10, root);
    win_set_layout(a, CTL_X2, wm(), CTL_WIN, b, CTL_LEFT, CTL_END);
    win_set_layout(b, CTL_X2, wm(), CTL_WIN, a, CTL_RIGHT, CTL_ADD, 50, CTL_END);
    update(); // must return
    // b is visited first (later sibling) and reads a, which reads b's current left edge.
    EXPECT_EQ(a->xsize, 100);
    // b has no X1 program, so its left edge stays at 100; a's right edge becomes 100, and 100 + 50
    // = 150.
    EXPECT_EQ(b->x + b->xsize, 150);
}

} // namespace
