// Button on the headless desktop: taps inside and outside with the focus handed back,
// autorepeat on the test's clock, the popup menu on release, images, level buttons,
// the other pen buttons, and a window without data.
#include "toolkit_fixture.h"

namespace {

using namespace toolkit;

class ButtonTest : public ToolkitTest {
protected:
    // A button at (100, 100), 60 × 20, after the caller has set next_button.
    window *make_button(const char *caption = "Play", uint16_t color = 0)
    {
        window *b = win_create(caption, 100, 100, 60, 20, color ? color : wm()->button_color, root, button_handler,
                               wm());
        win_set_action(b, record_action, nullptr, wm());
        show_all();
        focus_editor();
        return b;
    }
    static button_data *data(window *b) { return static_cast<button_data *>(b->data); }
};

TEST_F(ButtonTest, ReleaseInsideFiresOnceAndOutsideNotAndTheFocusGoesBackEitherWay)
{
    struct release_case {
        int x, y;
        size_t actions;
    };
    const release_case cases[] = {
        {130, 110, 1}, // inside
        {159, 119, 1}, // last pixel inside
        {160, 110, 0}, // just right of it
        {130, 99, 0},  // just above it
        {300, 300, 0}, // far away
    };
    window *b = make_button();
    for (const release_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "release at " << c.x << "," << c.y);
        calls.clear();
        down(110, 105);
        move(c.x, c.y);
        up(c.x, c.y);
        run();
        EXPECT_EQ(calls.size(), c.actions);
        EXPECT_EQ(wm()->focus, editor);
        EXPECT_EQ(data(b)->pressed, 0);
    }
}

TEST_F(ButtonTest, PressedLookWhileHeldAndCaptionCentred)
{
    window *b = make_button("Go");
    const uint16_t face = wm()->button_color, pressed = wm_pressed_color(face, wm());
    EXPECT_EQ(pixel_in(b, 2, 2), face);
    EXPECT_EQ(pixel_in(b, 5, 0), wm_bevel_light(face, wm())); // raised: top edge light
    EXPECT_EQ(pixel_in(b, 5, 19), wm_bevel_dark(face, wm()));
    // The caption (16 × 8 with the built-in font) is centred: some black inside its box,
    // none left of it.
    int black_in_caption = 0, black_outside = 0;
    for (int y = 1; y < 19; y++)
        for (int x = 1; x < 59; x++) {
            bool in = x >= 22 && x < 38 && y >= 6 && y < 14;
            if (pixel_in(b, x, y) == 0)
                (in ? black_in_caption : black_outside)++;
        }
    EXPECT_GT(black_in_caption, 10);
    EXPECT_EQ(black_outside, 0);

    down(110, 105);
    run();
    EXPECT_EQ(pixel_in(b, 2, 2), pressed);
    EXPECT_EQ(data(b)->pressed, 1);
    up(110, 105);
    run();
    EXPECT_EQ(pixel_in(b, 2, 2), face);
}

TEST_F(ButtonTest, AutorepeatFirstAfterHalfASecondThenEvery62Ms)
{
    next_button.autorepeat = 1;
    window *b = make_button();
    const uint32_t t0 = clock_ms;
    down(110, 105);
    run();
    hold(1000);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].time - t0, 500u);
    EXPECT_EQ(calls[1].time - t0, 562u);
    EXPECT_EQ(calls.size(), 9u); // 500, 562, ... 996
    up(110, 105);
    run();
    EXPECT_EQ(calls.size(), 10u); // and once on release inside
    EXPECT_EQ(data(b)->timer, -1);
    EXPECT_EQ(wm()->timers_active, 0);
    hold(200);
    EXPECT_EQ(calls.size(), 10u);
}

TEST_F(ButtonTest, AutorepeatPausesWhileThePenIsOutside)
{
    next_button.autorepeat = 1;
    make_button();
    down(110, 105);
    move(300, 300);
    run();
    hold(1000);
    EXPECT_TRUE(calls.empty());
    move(120, 110);
    run();
    hold(62);
    EXPECT_EQ(calls.size(), 1u);
    move(300, 300);
    up(300, 300);
    run();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(wm()->timers_active, 0);
}

TEST_F(ButtonTest, AutorepeatStopsWhenTheFocusIsTakenAwayDuringThePress)
{
    next_button.autorepeat = 1;
    make_button();
    down(110, 105);
    run();
    hold(600);
    EXPECT_EQ(calls.size(), 2u); // 500 and 562
    win_set_focus(editor, wm()); // say, a dialog opened: the pen-up goes there
    hold(1000);
    EXPECT_EQ(calls.size(), 2u);
}

int32_t idle_timer(void *, wm_timer *, wmanager *) { return 0; }

TEST_F(ButtonTest, AutorepeatWithoutAFreeTimerActsOnceOnRelease)
{
    for (int i = 0; i < WM_MAX_TIMERS; i++)
        ASSERT_EQ(wm_add_timer(idle_timer, nullptr, 1000000, wm()), i);
    next_button.autorepeat = 1;
    window *b = make_button();
    down(110, 105);
    run();
    EXPECT_EQ(data(b)->timer, -1);
    hold(1000);
    up(110, 105);
    run();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(wm()->timers_active, WM_MAX_TIMERS); // the others' timers are untouched
}

TEST_F(ButtonTest, ButtonRemovedWhileHeldStopsItsTimer)
{
    next_button.autorepeat = 1;
    window *b = make_button();
    down(110, 105);
    run();
    EXPECT_EQ(wm()->timers_active, 1);
    win_remove(b, wm());
    EXPECT_EQ(wm()->timers_active, 0);
    hold(1000); // a timer left behind would fire into freed data
    EXPECT_TRUE(calls.empty());
}

TEST_F(ButtonTest, MenuButtonActsAfterTheMenuWithTheChosenItemOrMinusOne)
{
    next_button.menu = "New\nOpen\nSave";
    window *b = make_button("File");
    const int ch = char_height(wm());
    const int item_y = 100 + ch + 6 + ch + ch / 2; // "Open", below the title
    struct menu_case {
        int x, y;
        int32_t result;
    };
    const menu_case cases[] = {{110, item_y, 1}, {400, 300, -1}};
    for (const menu_case &c : cases) {
        SCOPED_TRACE(c.result);
        calls.clear();
        // Queued before the press: the menu's own loop takes the second tap.
        tap(110, 105);
        tap(c.x, c.y);
        run();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].win, b);
        EXPECT_EQ(calls[0].result, c.result);
        EXPECT_EQ(data(b)->pressed, 0);
        EXPECT_EQ(root->childs_num, 2); // editor and button: the menu is gone
    }
}

TEST_F(ButtonTest, ButtonRemovedWhileItsMenuIsOpenIsLeftAlone)
{
    next_button.menu = "One\nTwo";
    window *b = make_button("M");
    // While the menu runs, the button is removed, then the menu loses the focus.
    on_step = [&](int) {
        if (b && root->childs[root->childs_num - 1]->handler == popup_handler) {
            win_remove(b, wm());
            b = nullptr;
            win_set_focus(nullptr, wm());
        }
    };
    tap(110, 105);
    run();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(root->childs_num, 1);
}

TEST_F(ButtonTest, ImageFillChangesTheCallersImageAndPressedImageUsesThePressedShade)
{
    uint16_t image[4 * 2] = {0xFFFF, 0x001F, 0xFFFF, 0x07E0, 0xF800, 0xFFFF, 0x001F, 0xFFFF};
    next_button.image = image;
    next_button.image_fill = 1;
    next_button.image_xsize = 4;
    next_button.image_ysize = 2;
    window *b = make_button("img", 0x8410);
    const uint16_t face = 0x8410, pressed = wm_pressed_color(face, wm());
    const uint16_t want[8] = {face, 0x001F, face, 0x07E0, 0xF800, face, 0x001F, face};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(image[i], want[i]) << i;
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(data(b)->pressed_image[i], want[i] == face ? pressed : want[i]) << i;
    // Centred: (60 − 4) / 2 = 28, (20 − 2) / 2 = 9; one pixel lower while pressed.
    EXPECT_EQ(pixel_in(b, 29, 9), 0x001F);
    EXPECT_EQ(pixel_in(b, 28, 10), 0xF800);
    down(110, 105);
    run();
    EXPECT_EQ(pixel_in(b, 29, 10), 0x001F);
    EXPECT_EQ(pixel_in(b, 28, 10), pressed);
    up(110, 105);
    run();
    EXPECT_EQ(next_button.image, nullptr); // the options were cleared
}

TEST_F(ButtonTest, LevelButtonPaintsTheGreyOfItsLevel)
{
    struct level_case {
        int32_t level, level_max;
        int grey;
    };
    const level_case cases[] = {
        {50, 100, 128}, {500, 100, 255}, {0, 100, 0}, {99, 100, 253}, {100, 100, 255}, {INT32_MAX, 1, 255},
        {-1, 256, 255}, // (-256) / 256 = -1: its low 8 bits
    };
    for (const level_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << "/" << c.level_max);
        int32_t level = c.level;
        next_button.level_max = c.level_max;
        next_level = &level;
        window *b = make_button("lvl");
        next_level = nullptr;
        EXPECT_EQ(pixel_in(b, 30, 10), wm_grey_level(c.grey));
        win_remove(b, wm());
    }
}

TEST_F(ButtonTest, ArrowCaptionsDrawArrowsPointingTheirWay)
{
    // Row or column lengths along the arrow's axis, from the tip backwards.
    struct arrow_case {
        uint8_t byte;
        int dx, dy; // from the tip towards the base
    };
    const arrow_case cases[] = {{30, 0, 1}, {31, 0, -1}, {17, 1, 0}, {16, -1, 0}};
    for (const arrow_case &c : cases) {
        SCOPED_TRACE(int{c.byte});
        const char caption[2] = {static_cast<char>(c.byte), 0};
        window *b = make_button(caption);
        // Count black pixels across the axis for each of the four steps from the tip.
        int widths[4] = {};
        int tip = 0;
        bool found = false;
        for (int step = -6; step <= 6; step++) {
            int count = 0;
            for (int across = -6; across <= 6; across++) {
                int x = 30 + (c.dx ? c.dx * step : across);
                int y = 10 + (c.dy ? c.dy * step : across);
                count += pixel_in(b, x, y) == 0;
            }
            if (count && !found)
                found = true, tip = step;
            if (found && step - tip < 4)
                widths[step - tip] = count;
        }
        EXPECT_EQ(widths[0], 1);
        EXPECT_EQ(widths[1], 3);
        EXPECT_EQ(widths[2], 5);
        EXPECT_EQ(widths[3], 7);
        win_remove(b, wm());
    }
}

TEST_F(ButtonTest, OtherPenButtonsDoNotPress)
{
    window *b = make_button();
    for (int button : {PEN_RIGHT, PEN_MIDDLE}) {
        down(110, 105, button);
        run();
        EXPECT_EQ(data(b)->pressed, 0);
        up(110, 105, button);
        run();
    }
    wheel(110, 105, 1);
    run();
    EXPECT_EQ(data(b)->pressed, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ButtonTest, WindowWithoutDataLogsAndHandlesNothing)
{
    window *w = win_create("bare", 0, 0, 10, 10, 0, root, nullptr, wm());
    w->handler = button_handler;
    win_event ev{};
    ev.win = w;
    for (int type : {EV_DRAW, EV_PEN_DOWN, EV_PEN_UP, EV_FOCUS_IN}) {
        ev.type = type;
        ev.buttons = PEN_LEFT;
        testing::internal::CaptureStdout();
        EXPECT_EQ(button_handler(&ev, wm()), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Event to window (bare) without data\n"),
                  std::string::npos);
    }
    w->handler = nullptr;
}

} // namespace
