// List on the headless display: selection by pen, wheel and cursor keys, the actions
// and their codes, scrolling with the scroll bar, row numbers, and drawing.
#include <string>
#include <vector>

#include "fields_rig.h"

namespace {

struct action_seen {
    int action, result;
    bool operator==(const action_seen &o) const { return action == o.action && result == o.result; }
};
std::ostream &operator<<(std::ostream &out, const action_seen &a) { return out << "{" << a.action << ", " << a.result << "}"; }
std::vector<action_seen> seen;

int32_t record_action(void *, window *win, wmanager *)
{
    seen.push_back({list_get_action(win), win->action_result});
    return 0;
}

class ListTest : public fields_rig {
protected:
    // A list of `count` items whose rows fit R = 10 with the built-in 8-pixel font.
    window *list(int count, bool numbered = false)
    {
        seen.clear();
        next_list_numbered = numbered ? 1 : 0;
        window *l = make("list", 40, 40, 160, 3 + 10 * 8, wm()->list_bg_color, root, list_handler);
        win_set_action(l, record_action, nullptr, wm());
        list_data *items = list_get_items(l);
        for (int i = 0; i < count; i++) {
            char text[16];
            format_string(text, "item %d", i);
            list_add_item(text, i % 3 == 0 ? 1 : 0, items);
        }
        show_all();
        win_set_focus(l, wm());
        return l;
    }
    list_data *items(window *l) { return list_get_items(l); }
    // Screen y of the middle of row k (0 = the first row shown).
    int row_y(window *l, int k) { return l->screen_y + 2 + k * 8 + 4; }
    // Lets time pass, so that the next tap is not taken as a double tap.
    void forget_taps(window *) { fields_clock += FIELDS_TAP_GAP_MS; }
};

TEST_F(ListTest, DownKeysKeepTheSelectionOnTheLastVisibleRow)
{
    window *l = list(100);
    ASSERT_EQ(list_visible_rows(l, wm()), 10);
    for (int i = 0; i < 51; i++)
        key(SYSKEY_DOWN);
    EXPECT_EQ(items(l)->selected, 50);
    EXPECT_EQ(items(l)->scroll, 41);
    EXPECT_EQ(seen.back(), (action_seen{LIST_ACTION_MOVE, 50}));
    key(SYSKEY_PAGEUP);
    EXPECT_EQ(items(l)->selected, 40);
    EXPECT_EQ(items(l)->scroll, 40) << "the scroll position follows a selection above it";
    key(SYSKEY_PAGEDOWN);
    EXPECT_EQ(items(l)->selected, 50);
    for (int i = 0; i < 8; i++)
        key(SYSKEY_PAGEDOWN);
    EXPECT_EQ(items(l)->selected, 99) << "at most the last item";
    EXPECT_EQ(items(l)->scroll, 90);
    for (int i = 0; i < 12; i++)
        key(SYSKEY_PAGEUP);
    EXPECT_EQ(items(l)->selected, 0);
    EXPECT_EQ(items(l)->scroll, 0);
}

TEST_F(ListTest, KeysCallTheActionWithTheirCode)
{
    list(5);
    struct {
        int syskey;
        action_seen want;
    } cases[] = {
        {SYSKEY_DOWN, {LIST_ACTION_MOVE, 0}},  {SYSKEY_DOWN, {LIST_ACTION_MOVE, 1}},
        {SYSKEY_A, {LIST_ACTION_KEY, 1}},      {SYSKEY_SPACE, {LIST_ACTION_CHOOSE, 1}},
        {SYSKEY_ENTER, {LIST_ACTION_CHOOSE, 1}}, {SYSKEY_ESCAPE, {LIST_ACTION_ESCAPE, 1}},
        {SYSKEY_UP, {LIST_ACTION_MOVE, 0}},    {SYSKEY_UP, {LIST_ACTION_MOVE, 0}},
    };
    for (const auto &c : cases) {
        seen.clear();
        key(c.syskey);
        ASSERT_EQ(seen.size(), 1u) << c.syskey;
        EXPECT_EQ(seen[0], c.want) << c.syskey;
    }
}

TEST_F(ListTest, PenSelectsWithoutActingAndActsOnRelease)
{
    window *l = list(20);
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, l->screen_x + 20, row_y(l, 3), PEN_LEFT);
    h.drain();
    EXPECT_EQ(items(l)->selected, 3);
    EXPECT_TRUE(seen.empty()) << "the selection changes without the action";
    headless_wm::send(DISPLAY_MSG_MOVE, l->screen_x + 20, row_y(l, 5), PEN_LEFT);
    h.drain();
    EXPECT_EQ(items(l)->selected, 5);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, l->screen_x + 20, row_y(l, 5), PEN_LEFT);
    h.drain();
    EXPECT_EQ(seen, (std::vector<action_seen>{{LIST_ACTION_PEN_UP, 5}}));

    // Dragged above the list the selection stops at the first row and scrolls there.
    items(l)->scroll = 4;
    forget_taps(l);
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, l->screen_x + 20, row_y(l, 0), PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_MOVE, l->screen_x + 20, l->screen_y - 30, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, l->screen_x + 20, l->screen_y - 30, PEN_LEFT);
    h.drain();
    EXPECT_EQ(items(l)->selected, 0);
    EXPECT_EQ(items(l)->scroll, 0);
}

TEST_F(ListTest, TapBelowTheLastItemSelectsItAndEmptyListHasNoSelection)
{
    window *l = list(4);
    tap(l->screen_x + 20, row_y(l, 8));
    EXPECT_EQ(items(l)->selected, 3);
    EXPECT_EQ(seen, (std::vector<action_seen>{{LIST_ACTION_PEN_UP, 3}}));

    list_clear(items(l));
    win_redraw(l, wm());
    seen.clear();
    forget_taps(l);
    tap(l->screen_x + 20, row_y(l, 1));
    EXPECT_EQ(items(l)->selected, -1);
    EXPECT_TRUE(seen.empty()) << "no pen-up action without a valid selection";
    key(SYSKEY_DOWN);
    EXPECT_EQ(items(l)->selected, -1);
}

TEST_F(ListTest, DoubleTapSelectsThenChooses)
{
    window *l = list(20);
    fields_tap(l->screen_x + 20, row_y(l, 2));
    headless_wm::tap(l->screen_x + 20, row_y(l, 2)); // at the same moment: within 200 ms
    h.drain();
    EXPECT_EQ(items(l)->selected, 2);
    std::vector<action_seen> want = {{LIST_ACTION_PEN_UP, 2}, {LIST_ACTION_CHOOSE, 2}, {LIST_ACTION_PEN_UP, 2}};
    EXPECT_EQ(seen, want);
}

TEST_F(ListTest, WheelScrollsTwoRowsWithinBoundsAndKeepsTheSelection)
{
    window *l = list(15);
    items(l)->selected = 1;
    struct {
        int delta, scroll;
    } steps[] = {{-1, 2}, {-1, 4}, {-1, 5}, {-1, 5}, {1, 3}, {1, 1}, {1, 0}};
    for (const auto &s : steps) {
        headless_wm::send(DISPLAY_MSG_WHEEL, l->screen_x + 20, row_y(l, 2), 0, 0, s.delta);
        h.drain();
        EXPECT_EQ(items(l)->scroll, s.scroll);
    }
    EXPECT_EQ(items(l)->selected, 1);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ListTest, ScrollBarFollowsAndScrolls)
{
    window *l = list(100);
    auto *ld = static_cast<list_widget_data *>(l->data);
    ASSERT_NE(ld->scroll, nullptr);
    EXPECT_STREQ(ld->scroll->name, "scroll");
    EXPECT_EQ(ld->scroll->xsize, wm()->control_size - 1);
    EXPECT_EQ(ld->scroll->x + ld->scroll->xsize, l->xsize - 1);
    auto *bar = static_cast<scrollbar_data *>(ld->scroll->data);
    EXPECT_EQ(bar->max, 90);
    EXPECT_EQ(bar->page, 10);
    // The bottom arrow of the bar scrolls the list by one row.
    window *down = bar->button2;
    tap(down->screen_x + 3, down->screen_y + 3);
    EXPECT_EQ(items(l)->scroll, 1);
}

TEST_F(ListTest, DrawsGreyedDirectoriesSelectionAndNumbers)
{
    window *l = list(30, true);
    auto *ld = static_cast<list_widget_data *>(l->data);
    EXPECT_EQ(ld->number_xsize, 18);
    items(l)->selected = 1;
    win_redraw(l, wm());
    uint16_t dark_row = wm_mix_color(wm()->list_bg_color, wm()->black, 128);
    uint16_t number_bg = wm_mix_color(l->color, wm()->black, 240);
    int text_x = l->screen_x + ld->number_xsize + 1;
    // Row 1 is selected: the row right of its text is darkened.
    EXPECT_EQ(headless_wm::pixel(l->screen_x + 120, row_y(l, 1)), dark_row);
    EXPECT_EQ(headless_wm::pixel(l->screen_x + 120, row_y(l, 2)), l->color);
    EXPECT_EQ(headless_wm::pixel(l->screen_x + 12, row_y(l, 2)), number_bg) << "the number cell beyond its one digit";
    // Row 0 (attribute 1) draws greyed text, row 2 black text: some pixel of each.
    uint16_t grey = wm_mix_color(wm()->black, l->color, 124);
    bool has_grey = false, has_black = false, has_white = false;
    for (int x = 0; x < 48; x++)
        for (int y = 0; y < 8; y++) {
            has_grey |= headless_wm::pixel(text_x + x, l->screen_y + 2 + y) == grey;
            has_white |= headless_wm::pixel(text_x + x, l->screen_y + 2 + 8 + y) == wm()->white;
            has_black |= headless_wm::pixel(text_x + x, l->screen_y + 2 + 16 + y) == wm()->black;
        }
    EXPECT_TRUE(has_grey);
    EXPECT_TRUE(has_white);
    EXPECT_TRUE(has_black);
    // A name with a line feed stays on its row; nothing is drawn past the list.
    list_add_item("two\nlines", 0, items(l));
    items(l)->scroll = 21;
    win_redraw(l, wm());
    EXPECT_EQ(headless_wm::pixel(l->screen_x + l->xsize, row_y(l, 0)), root->color);
    EXPECT_EQ(headless_wm::pixel(l->screen_x + 5, l->screen_y + l->ysize), root->color);
}

// Text ends left of the scroll bar: a name wider than that is cut and ends in "...", a
// folder (attribute 1) ends in "/". Each row must show the same shapes as a plain row
// holding the text as it should read (built-in font: 8-pixel cells).
TEST_F(ListTest, WideNamesEndInAnEllipsisAndFoldersInASlash)
{
    window *probe = list(0);
    const int cells = (static_cast<list_widget_data *>(probe->data)->scroll->x - 1) / 8;
    win_remove(probe, wm());
    ASSERT_GT(cells, 8);
    const std::string fits(cells, 'f'), wide(cells + 5, 'w');
    struct draw_case {
        std::string text;
        int attr;
        std::string reads;
    };
    const draw_case cases[] = {
        {wide, 0, wide.substr(0, cells - 3) + "..."},
        {"folder", 1, "folder/"},
        {wide, 1, wide.substr(0, cells - 4) + ".../"},
        {fits, 0, fits},
        {fits, 1, fits.substr(0, cells - 4) + ".../"},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE(c.reads);
        window *shown = make("shown", 40, 40, 162, 20, wm()->list_bg_color, root, list_handler);
        window *plain = make("plain", 40, 100, 162, 20, wm()->list_bg_color, root, list_handler);
        list_add_item(c.text.c_str(), c.attr, list_get_items(shown));
        list_add_item(c.reads.c_str(), 0, list_get_items(plain));
        show_all();
        int differing = 0, ink = 0;
        for (int y = 2; y < 10; y++) {
            for (int x = 1; x < shown->xsize - 1; x++) {
                const bool a = headless_wm::pixel(shown->screen_x + x, shown->screen_y + y) != wm()->list_bg_color;
                const bool b = headless_wm::pixel(plain->screen_x + x, plain->screen_y + y) != wm()->list_bg_color;
                differing += a != b;
                ink += b;
            }
        }
        EXPECT_GT(ink, 0);
        EXPECT_EQ(differing, 0);
        win_remove(shown, wm());
        win_remove(plain, wm());
    }
}

} // namespace
