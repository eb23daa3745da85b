// On-screen keyboard on the headless display: key geometry, typing into a text field
// that keeps the focus, releasing off the keys, "HIDE" with the frame, drawing.
#include <string>

#include "fields_rig.h"

namespace {

class KeyboardTest : public fields_rig {
protected:
    void SetUp() override
    {
        fields_rig::SetUp();
        next_text_live = 0;
        field = make("field", 20, 20, 200, 14, wm()->text_bg_color, root, text_handler);
        frame = win_create_framed("Keyboard", 100, 300, 240, 64, wm()->grey[13], root, keyboard_handler, 0, wm());
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->childs_num, 1);
        kb = frame->childs[0];
        frame->flags |= WF_ON_TOP;
        kb->flags |= WF_GRAB_PEN;
        show_all();
    }
    // Screen position of a point of the keyboard.
    int sx(int x) { return kb->screen_x + x; }
    int sy(int y) { return kb->screen_y + y; }
    void press(int x, int y)
    {
        tap(sx(x), sy(y));
    }
    window *field = nullptr, *frame = nullptr, *kb = nullptr;
};

TEST_F(KeyboardTest, KeysSpanTheirSixteenthsOfTheWidth)
{
    ASSERT_EQ(kb->xsize, 240);
    ASSERT_EQ(kb->ysize, 64);
    struct {
        int x, y, code;
    } cases[] = {
        {0, 0, '1'},          {14, 15, '1'},        {15, 0, '2'},       {194, 8, '|'},
        {195, 8, KEY_BACKSPACE}, {239, 15, KEY_BACKSPACE}, {164, 16, KEY_SPACE}, {165, 16, KEY_ENTER},
        {239, 31, KEY_ENTER}, {0, 32, 'a'},         {170, 40, KEYBOARD_HIDE}, {0, 48, 'z'},
        {165, 63, KEY_SPACE}, {240, 8, 0},          {-1, 8, 0},         {10, 64, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keyboard_key_at(kb, c.x, c.y), c.code) << c.x << "," << c.y;

    // A height that is not a multiple of four leaves half the rest above the first row.
    kb->ysize = 66;
    EXPECT_EQ(keyboard_key_at(kb, 5, 0), 0);
    EXPECT_EQ(keyboard_key_at(kb, 5, 1), '1');
    EXPECT_EQ(keyboard_key_at(kb, 5, 65), 0);
    kb->ysize = 64;
}

TEST_F(KeyboardTest, TypesIntoTheFocusedFieldWhichKeepsTheFocus)
{
    tap(field->screen_x + 150, field->screen_y + 5);
    ASSERT_EQ(wm()->focus, field);
    press(16 * 0 + 5, 16 + 5);  // "Q"
    press(15 * 2 + 5, 5);       // "3"
    press(195 + 20, 5);         // "BCK"
    press(15 * 8 + 5, 48 + 5);  // "."
    press(200, 48 + 5);         // "SPACE"
    press(15 * 6 + 5, 48 + 5);  // "M"
    EXPECT_STREQ(text_get(field), "q. m");
    EXPECT_EQ(wm()->focus, field) << "pressing the keyboard never takes the focus";
    press(200, 16 + 5); // "ENTER" ends editing
    EXPECT_EQ(static_cast<text_data *>(field->data)->editing, 0);
}

TEST_F(KeyboardTest, ReleasingOffTheKeysOrInTheGapTypesNothing)
{
    tap(field->screen_x + 150, field->screen_y + 5);
    // Press "Q", slide off the keyboard, lift there.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, sx(5), sy(20), PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_MOVE, sx(5), sy(-40), PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, sx(5), sy(-40), PEN_LEFT);
    h.drain();
    EXPECT_STREQ(text_get(field), "");
    EXPECT_EQ(wm()->pen_grab, nullptr);
    // A right-button press does not type either.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, sx(5), sy(20), PEN_RIGHT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, sx(5), sy(20), PEN_RIGHT);
    h.drain();
    EXPECT_STREQ(text_get(field), "");
}

TEST_F(KeyboardTest, HideHidesTheFrameAndShowingBringsItBackUnchanged)
{
    press(200, 32 + 5); // "HIDE"
    EXPECT_EQ(frame->visible, 0);
    EXPECT_EQ(kb->visible, 0);
    EXPECT_EQ(headless_wm::pixel(sx(5), sy(5)), root->color) << "the uncovered desktop is repainted";
    win_show(frame, wm());
    wm_update_regions(wm());
    win_redraw(root, wm());
    EXPECT_EQ(kb->visible, 1);
    EXPECT_EQ(kb->xsize, 240);
    EXPECT_EQ(keyboard_key_at(kb, 5, 20), 'q');
}

TEST_F(KeyboardTest, PressedKeyIsHighlightedAndTheScreenshotIsWritten)
{
    tap(field->screen_x + 150, field->screen_y + 5);
    press(15 * 4 + 5, 16 + 5); // "T"
    press(15 * 2 + 5, 16 + 5); // "E"
    // Hold "S" down: its face turns the mix of white and green.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, sx(15 + 5), sy(32 + 5), PEN_LEFT);
    h.drain();
    uint16_t pressed = wm_mix_color(wm()->white, wm()->green, 128);
    EXPECT_EQ(headless_wm::pixel(sx(15 + 2), sy(32 + 2)), pressed);
    EXPECT_EQ(headless_wm::pixel(sx(30 + 2), sy(32 + 2)), kb->color) << "the next key is not pressed";
    EXPECT_EQ(static_cast<keyboard_data *>(kb->data)->pressed_code, 's');
    screenshot("keyboard");
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, sx(15 + 5), sy(32 + 5), PEN_LEFT);
    h.drain();
    EXPECT_STREQ(text_get(field), "tes");
    EXPECT_EQ(headless_wm::pixel(sx(15 + 2), sy(32 + 2)), kb->color) << "released";
}

} // namespace
