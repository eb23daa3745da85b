// Popup menu on the headless desktop, driven by input queued before the call or posted
// while its loop runs: choosing, closing by a tap elsewhere, the title, placement at the
// screen's edges, the level slider, the focus hand-back, the loop's ending on an exit
// request, timers and nested menus, and item lists too long or too many.
#include "toolkit_fixture.h"

namespace {

using namespace toolkit;

class PopupTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        show_all();
        focus_editor();
    }
    int ch() { return char_height(wm()); }
    // The open menu (the last child of the root), or none.
    window *open_menu()
    {
        window *last = root->childs_num ? root->childs[root->childs_num - 1] : nullptr;
        return last && last->handler == popup_handler ? last : nullptr;
    }
    int32_t popup(const char *title, const char *items, int x, int y, int32_t level_max = 0)
    {
        return wm_popup_menu(title, items, level_max, x, y, wm()->menu_color, wm());
    }
};

TEST_F(PopupTest, ThreeItemsWithoutTitleAndTheSecondChosen)
{
    int seen_x = 0, seen_y = 0, seen_xsize = 0, seen_ysize = 0;
    on_step = [&](int) {
        if (window *m = open_menu()) {
            seen_x = m->x, seen_y = m->y, seen_xsize = m->xsize, seen_ysize = m->ysize;
        }
    };
    tap(20, 10 + 3 + ch() + ch() / 2);
    EXPECT_EQ(popup(nullptr, "Copy\nPaste\nCut", 10, 10), 1);
    EXPECT_EQ(seen_x, 10);
    EXPECT_EQ(seen_y, 10);
    EXPECT_EQ(seen_ysize, 3 * ch() + 6);
    EXPECT_EQ(seen_xsize, text_width("Paste", wm()) + 6);
    EXPECT_EQ(open_menu(), nullptr);
    EXPECT_EQ(wm()->focus, editor);
}

// An item's key after a tab stands at the menu's right edge, a gap right of the widest
// text; items without a key are drawn as before.
TEST_F(PopupTest, KeysAfterATabStandAtTheRightEdge)
{
    int seen_xsize = 0;
    bool key_at_right = false, text_at_left = false;
    on_step = [&](int) {
        window *m = open_menu();
        if (!m || seen_xsize)
            return;
        seen_xsize = m->xsize;
        // Ink of "F12" (the second item's key) lies in its right part, and ink of "Stop"
        // at its left; nothing in between.
        const int y = m->screen_y + 3 + ch(), key_w = text_width("F12", wm());
        for (int yy = y; yy < y + ch(); yy++) {
            for (int x = m->screen_x + m->xsize - 3 - key_w; x < m->screen_x + m->xsize - 3; x++)
                key_at_right |= pixel(x, yy) == wm()->black;
            for (int x = m->screen_x + 3; x < m->screen_x + 3 + text_width("Stop", wm()); x++)
                text_at_left |= pixel(x, yy) == wm()->black;
        }
    };
    tap(400, 300); // beside the menu: it closes
    EXPECT_EQ(popup(nullptr, "Play song\tF9\nStop\tF12\nAbout", 10, 10), -1);
    EXPECT_EQ(seen_xsize, text_width("Play song", wm()) + 16 + text_width("F12", wm()) + 6);
    EXPECT_TRUE(key_at_right);
    EXPECT_TRUE(text_at_left);
}

TEST_F(PopupTest, DrawsTitleItemsHighlightAndOutline)
{
    window *menu = nullptr;
    int checked = 0;
    const int y0 = ch() + 6;
    on_step = [&](int step) {
        menu = open_menu();
        if (!menu)
            return;
        if (step == 0) {
            // Nothing highlighted yet: the title bar, the items on the menu colour.
            const uint16_t bar = wm_mix_color(wm()->menu_color, 0, 39 * 4);
            EXPECT_EQ(pixel_in(menu, 0, 0), 0x0000);
            EXPECT_EQ(pixel_in(menu, 2, 2), bar);
            EXPECT_EQ(pixel_in(menu, 1, y0 + 1), wm()->menu_color);
            EXPECT_EQ(pixel_in(menu, menu->xsize - 1, menu->ysize - 1), 0x0000);
            checked++;
            down(menu->screen_x + 5, menu->screen_y + y0 + ch() + 1); // over "Two"
        } else if (step == 3) {
            auto *d = static_cast<popup_data *>(menu->data);
            EXPECT_EQ(d->highlight, 1);
            EXPECT_EQ(pixel_in(menu, 2, y0 + ch()), 0x0000); // the black bar
            EXPECT_EQ(pixel_in(menu, 2, y0), wm()->menu_color);
            checked++;
            move(menu->screen_x + 500, menu->screen_y + y0); // beside the menu: no highlight
        } else if (step == 6) {
            EXPECT_EQ(static_cast<popup_data *>(menu->data)->highlight, -1);
            checked++;
            move(menu->screen_x + 5, menu->screen_y + y0 + 2 * ch());
            up(menu->screen_x + 5, menu->screen_y + y0 + 2 * ch());
        }
    };
    EXPECT_EQ(popup("Menu", "One\nTwo\nThree", 50, 50), 2);
    EXPECT_EQ(checked, 3);
}

TEST_F(PopupTest, ReleaseOnTitleOrBelowTheItemsKeepsItOpen)
{
    const int y0 = 50 + ch() + 6;
    tap(55, 52);                      // the title
    tap(55, y0 + 2 * ch() + 1);       // the margin below the last item
    tap(55, y0 + ch() / 2);           // the first item
    EXPECT_EQ(popup("File", "Load\nSave", 50, 50), 0);
}

// The tap that closes the menu is not delivered (neither its pen-down nor, later, its
// pen-up); the window tapped gets the focus.
TEST_F(PopupTest, TapOutsideReturnsMinusOneAndGivesTheFocusThere)
{
    tap(300, 440); // the editor
    EXPECT_EQ(popup("Edit", "Undo\nRedo", 50, 50), -1);
    EXPECT_EQ(open_menu(), nullptr);
    run(); // the pen-up, still queued when the menu closed at the pen-down
    std::vector<int> want = {EV_FOCUS_OUT, EV_FOCUS_IN};
    EXPECT_EQ(editor_events, want);
    EXPECT_EQ(wm()->focus, editor);
}

TEST_F(PopupTest, MenuOpensAboveWindowsKeptOnTop)
{
    window *keyboard = win_create("Keyboard", 0, 300, 640, 100, 0x1234, root, nullptr, wm());
    keyboard->flags |= WF_ON_TOP;
    show_all();
    tap(20, 300 + 3 + ch() / 2); // the first item, where it overlaps the keyboard
    EXPECT_EQ(popup(nullptr, "One\nTwo", 10, 300), 0);
    EXPECT_EQ(root->childs[root->childs_num - 1], keyboard);
}

TEST_F(PopupTest, MenuNearTheEdgesIsMovedOntoTheScreen)
{
    struct place_case {
        int x, y;
        int want_x, want_y; // -1: x + xsize = 640 (or y + ysize = 480)
    };
    const place_case cases[] = {
        {10, 10, 10, 10}, {630, 10, -1, 10}, {10, 475, 10, -1}, {639, 479, -1, -1}, {-30, -40, 0, 0},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        window *menu = nullptr;
        int x = 0, y = 0, xs = 0, ys = 0;
        on_step = [&](int) {
            if ((menu = open_menu())) {
                x = menu->x, y = menu->y, xs = menu->xsize, ys = menu->ysize;
                win_set_focus(editor, wm()); // closes it
            }
        };
        EXPECT_EQ(popup("Place", "Alpha\nBeta", c.x, c.y), -1);
        EXPECT_EQ(x, c.want_x < 0 ? 640 - xs : c.want_x);
        EXPECT_EQ(y, c.want_y < 0 ? 480 - ys : c.want_y);
    }
}

TEST_F(PopupTest, LevelSliderArrowSetsTheLevelAndClosesTheMenu)
{
    int32_t level = 40;
    struct level_case {
        const char *what;
        int u;     // along the slider
        int32_t level;
    };
    const int cs = wm()->control_size;
    const level_case cases[] = {
        {"down arrow", POPUP_LEVEL_YSIZE - cs / 2, 41},
        {"up arrow", cs / 2, 40},
        {"track below the slider", POPUP_LEVEL_YSIZE - cs - 1, 65},
    };
    for (const level_case &c : cases) {
        SCOPED_TRACE(c.what);
        window *bar = nullptr;
        on_step = [&](int step) {
            window *menu = open_menu();
            if (step == 0 && menu) {
                bar = static_cast<popup_data *>(menu->data)->level_bar;
                tap(bar->screen_x + cs / 2, bar->screen_y + c.u);
            }
        };
        steps = 0;
        next_level = &level;
        EXPECT_EQ(popup("Vol", "Mute\nSolo", 100, 100, 100), -1);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(next_level, nullptr);
        EXPECT_EQ(open_menu(), nullptr);
        EXPECT_EQ(wm()->focus, editor);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->action_result, c.level);
    }
}

TEST_F(PopupTest, LevelSliderDragSetsTheLevelOnRelease)
{
    int32_t level = 0;
    window *bar = nullptr;
    on_step = [&](int step) {
        window *menu = open_menu();
        if (step == 0 && menu) {
            bar = static_cast<popup_data *>(menu->data)->level_bar;
            const int cs = wm()->control_size, x = bar->screen_x + cs / 2, top = bar->screen_y + cs;
            down(x, top + 2);
            move(x, top + 30);
        } else if (step == 4) {
            EXPECT_NE(open_menu(), nullptr); // still open while dragging
            up(bar->screen_x + 5, bar->screen_y + wm()->control_size + 30);
        }
    };
    next_level = &level;
    EXPECT_EQ(popup(nullptr, "A", 300, 100, 200), -1);
    EXPECT_GT(level, 0);
    EXPECT_LE(level, 200);
    EXPECT_EQ(open_menu(), nullptr);
}

int32_t count_timer(void *data, wm_timer *, wmanager *)
{
    ++*static_cast<int *>(data);
    return 0;
}

TEST_F(PopupTest, TimersKeepFiringWhileTheMenuIsOpen)
{
    int fired = 0;
    const int timer = wm_add_timer(count_timer, &fired, 10, wm());
    on_step = [&](int step) {
        clock_ms++;
        if (step == 200)
            tap(20, 440); // outside
    };
    EXPECT_EQ(popup("Menu", "P\nQ", 100, 100), -1);
    EXPECT_GE(fired, 19);
    EXPECT_LE(fired, 21);
    wm_remove_timer(timer, wm());
}

TEST_F(PopupTest, MenuOpenedOverAnotherReturnsFirstAndEndsTheOuterOne)
{
    std::vector<std::string> order;
    on_step = [&](int step) {
        if (step == 10) {
            tap(405, 205); // the inner menu's first item, once it is open
            order.push_back("inner " + std::to_string(popup(nullptr, "X\nY", 400, 200)));
        }
    };
    order.push_back("outer " + std::to_string(popup("Outer", "P\nQ", 100, 100)));
    std::vector<std::string> want = {"inner 0", "outer -1"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(open_menu(), nullptr);
    EXPECT_EQ(root->childs_num, 1);
}

TEST_F(PopupTest, ExitRequestEndsTheLoopAndTakesTheMenuAway)
{
    on_step = [&](int step) {
        if (step == 5)
            headless_wm::send(DISPLAY_MSG_DESTROY);
    };
    EXPECT_EQ(popup("Menu", "A\nB", 10, 10), -1);
    EXPECT_TRUE(wm_exit_requested(wm()));
    EXPECT_EQ(open_menu(), nullptr);
    EXPECT_EQ(root->childs_num, 1);
}

TEST_F(PopupTest, ItemsAreSplitAtLineEnds)
{
    struct split_case {
        const char *items;
        std::vector<std::string> want;
    };
    const split_case cases[] = {
        {"a\nb\nc", {"a", "b", "c"}},
        {"a\nb\nc\n", {"a", "b", "c"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"old\rnew\nz", {"new", "z"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.items ? c.items : "(none)");
        std::vector<std::string> got;
        on_step = [&](int) {
            if (window *m = open_menu()) {
                auto *d = static_cast<popup_data *>(m->data);
                for (int i = 0; i < d->item_count; i++)
                    got.push_back(d->item_text + d->item_start[i]);
                win_set_focus(editor, wm());
            }
        };
        popup(nullptr, c.items, 10, 10);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(PopupTest, HugeMenusStayOnTheScreenAndChooseSafely)
{
    std::string many;
    for (int i = 0; i < 300; i++)
        many += "item " + std::to_string(i) + "\n";
    const std::string wide(3000, 'W');
    struct huge_case {
        const char *title;
        std::string items;
        int pick_x, pick_y; // screen point of the tap
        int32_t result;
        int count;
    };
    // The tall menu is moved up to y 0, the wide ones left to x 0.
    const huge_case cases[] = {
        {"Many", many, 210, 6 + ch() + 5 * ch() + 1, 5, POPUP_MAX_ITEMS},
        {nullptr, wide + "\nshort", 20, 200 + 3 + ch() + 1, 1, 2},
        {wide.c_str(), "a\nb", 20, 200 + 6 + ch() + 1, 0, 2},
    };
    for (const huge_case &c : cases) {
        int count = 0, xs = 0, ys = 0;
        on_step = [&](int) {
            if (window *m = open_menu()) {
                count = static_cast<popup_data *>(m->data)->item_count;
                xs = m->xsize, ys = m->ysize;
            }
        };
        tap(c.pick_x, c.pick_y);
        testing::internal::CaptureStdout();
        EXPECT_EQ(popup(c.title, c.items.c_str(), 200, 200), c.result);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, c.count);
        EXPECT_LE(xs, 640);
        EXPECT_LE(ys, 480);
        if (c.count == POPUP_MAX_ITEMS) {
            EXPECT_NE(log.find("popup menu of 300 items keeps the first 128"), std::string::npos);
        }
    }
}

TEST_F(PopupTest, WindowWithoutDataLogsAndHandlesNothing)
{
    window *bare = win_create("bare", 0, 0, 10, 10, 0, root, nullptr, wm());
    bare->handler = popup_handler;
    win_event ev{};
    ev.win = bare;
    ev.type = EV_PEN_UP;
    testing::internal::CaptureStdout();
    EXPECT_EQ(popup_handler(&ev, wm()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Event to window (bare) without data\n"),
              std::string::npos);
    bare->handler = nullptr;
}

} // namespace
