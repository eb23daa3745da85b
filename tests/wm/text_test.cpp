// Text field on the headless display: taps place the cursor, hardware keys (with
// Shift) edit, the block grows, Enter and Escape end editing and give the focus back,
// live fields act on every change, and bad input (control keys, a cursor left beyond a
// shorter text, texts far wider than the field, two-byte characters) stays safe.
#include <cstdio>
#include <string>
#include <vector>

#include "fields_rig.h"

namespace {

int actions = 0;
std::vector<std::string> action_texts;
int32_t count_action(void *, window *win, wmanager *)
{
    actions++;
    action_texts.emplace_back(text_get(win));
    return 0;
}

class TextTest : public fields_rig {
protected:
    void SetUp() override
    {
        fields_rig::SetUp();
        actions = 0;
        action_texts.clear();
        other = make("other", 300, 300, 50, 50, wm()->grey[5], root, nullptr);
    }
    window *field(bool live = false, int xsize = 200)
    {
        next_text_live = live ? 1 : 0;
        window *f = make("name", 20, 40, xsize, 14, wm()->text_bg_color, root, text_handler);
        win_set_action(f, count_action, nullptr, wm());
        show_all();
        return f;
    }
    text_data *data(window *f) { return static_cast<text_data *>(f->data); }
    // A tap right of the text: editing at the end, the focus taken from `other`.
    void start_editing(window *f)
    {
        win_set_focus(other, wm());
        tap(f->screen_x + f->xsize - 4, f->screen_y + 5);
        ASSERT_EQ(data(f)->editing, 1);
        ASSERT_EQ(wm()->focus, f);
    }
    window *other = nullptr;
};

TEST_F(TextTest, TapRightOfTextPutsCursorAtEndAndTypingAppends)
{
    window *f = field();
    text_set(f, "abc", wm());
    EXPECT_EQ(data(f)->cursor, 0) << "text_set does not move the cursor";
    start_editing(f);
    EXPECT_EQ(data(f)->cursor, 3);
    type("de");
    EXPECT_STREQ(text_get(f), "abcde");
    EXPECT_EQ(data(f)->cursor, 5);

    // A tap on the second cell (built-in font: 8 pixels from x = 1) puts the cursor there.
    tap(f->screen_x + 1 + 8 + 3, f->screen_y + 5);
    EXPECT_EQ(data(f)->cursor, 1);
    type("x");
    EXPECT_STREQ(text_get(f), "axbcde");
}

TEST_F(TextTest, ShiftMapsKeysAndPlainKeysArriveLowerCase)
{
    window *f = field();
    start_editing(f);
    struct {
        int syskey;
        bool shift;
        char want;
    } cases[] = {
        {SYSKEY_A, false, 'a'},          {SYSKEY_A, true, 'A'},         {SYSKEY_0 + 2, true, '@'},
        {SYSKEY_0 + 9, true, '('},       {SYSKEY_0, true, ')'},         {SYSKEY_MINUS, true, '_'},
        {SYSKEY_PERIOD, true, '>'},      {SYSKEY_SLASH, true, '?'},     {SYSKEY_SEMICOLON, true, ':'},
        {SYSKEY_QUOTE, true, '"'},       {SYSKEY_BACKSLASH, true, '|'}, {SYSKEY_BACKQUOTE, true, '~'},
        {SYSKEY_LEFTBRACKET, true, '{'}, {SYSKEY_EQUALS, true, '+'},    {SYSKEY_0 + 7, false, '7'},
    };
    std::string want;
    for (const auto &c : cases) {
        key(c.syskey, c.shift);
        want += c.want;
    }
    EXPECT_EQ(std::string(text_get(f)), want);
}

TEST_F(TextTest, FortyCharactersGrowTheBlockFrom32To48KeepingTheTerminator)
{
    window *f = field();
    EXPECT_EQ(mem_get_size(data(f)->text), 32);
    start_editing(f);
    std::string forty(40, 'k');
    type(forty);
    EXPECT_EQ(mem_get_size(data(f)->text), 48);
    EXPECT_EQ(std::string(text_get(f)), forty);
}

TEST_F(TextTest, CursorKeysDeleteAndBackspace)
{
    window *f = field();
    text_set(f, "hello", wm());
    start_editing(f);
    struct {
        int syskey;
        const char *text;
        int cursor;
    } steps[] = {
        {SYSKEY_LEFT, "hello", 4},     {SYSKEY_BACKSPACE, "helo", 3}, {SYSKEY_HOME, "helo", 0},
        {SYSKEY_LEFT, "helo", 0},      {SYSKEY_DELETE, "elo", 0},     {SYSKEY_BACKSPACE, "elo", 0},
        {SYSKEY_RIGHT, "elo", 1},      {SYSKEY_END, "elo", 3},        {SYSKEY_RIGHT, "elo", 3},
        {SYSKEY_DELETE, "elo", 3},
    };
    for (const auto &s : steps) {
        key(s.syskey);
        EXPECT_STREQ(text_get(f), s.text) << "after key " << s.syskey;
        EXPECT_EQ(data(f)->cursor, s.cursor) << "after key " << s.syskey;
    }
    EXPECT_EQ(actions, 0) << "a field that is not live acts only on Enter";
}

TEST_F(TextTest, LiveFieldActsOnEveryEditEvenBackspaceAtTheStartButNotOnCursorMoves)
{
    window *f = field(true);
    start_editing(f);
    type("ab");
    EXPECT_EQ(action_texts, (std::vector<std::string>{"a", "ab"}));
    key(SYSKEY_HOME);
    EXPECT_EQ(actions, 2);
    key(SYSKEY_BACKSPACE);
    EXPECT_EQ(actions, 3) << "backspace at position 0 still counts as an edit";
    EXPECT_STREQ(text_get(f), "ab");
}

TEST_F(TextTest, EnterActsOnceEndsEditingAndGivesTheFocusBack)
{
    window *f = field();
    start_editing(f);
    type("tune");
    key(SYSKEY_ENTER);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(data(f)->editing, 0);
    EXPECT_EQ(wm()->focus, other);
    key(SYSKEY_A);
    EXPECT_STREQ(text_get(f), "tune") << "keys after Enter no longer reach the field";

    start_editing(f);
    type("x");
    key(SYSKEY_ESCAPE);
    EXPECT_EQ(actions, 1) << "Escape ends editing without the action";
    EXPECT_EQ(wm()->focus, other);
    EXPECT_STREQ(text_get(f), "tunex");
}

TEST_F(TextTest, FocusIsNotGivenBackToARecordReusedForAnotherWindow)
{
    window *f = field();
    start_editing(f);
    win_remove(other, wm());
    window *reused = make("reused", 0, 0, 10, 10, wm()->black, root, nullptr);
    ASSERT_EQ(reused, other) << "the trash gives the record back";
    key(SYSKEY_ENTER);
    EXPECT_EQ(wm()->focus, nullptr);
}

TEST_F(TextTest, KeysThatTypeNoCharacterAreRefused)
{
    window *f = field(true);
    text_set(f, "ab", wm());
    start_editing(f);
    key(SYSKEY_LEFT, true); // Shift + Left: a cursor move, not a line feed (266 & 255 = 10)
    EXPECT_EQ(data(f)->cursor, 1);
    key(SYSKEY_ENTER, true); // Shift + Enter confirms like Enter
    EXPECT_EQ(data(f)->editing, 0);
    start_editing(f);
    actions = 0;
    // Tab, F1 (low byte 0: a terminator in the middle), Up, Caps, Insert, Page Down,
    // Control + a, and codes beyond the keys (a control byte, a lone high byte).
    key(SYSKEY_TAB);
    key(SYSKEY_F1);
    key(SYSKEY_UP);
    key(SYSKEY_CAPS);
    key(SYSKEY_INSERT);
    key(SYSKEY_PAGEDOWN);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
    key(SYSKEY_A);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
    h.drain();
    for (int code : {1, 13, 31, 0x80, 0xC5, 0xFF}) {
        win_post_event(f, EV_KEY_DOWN, 0, 0, 0, 0, code, WM_PRESSURE, wm());
        h.drain();
    }
    EXPECT_STREQ(text_get(f), "ab");
    EXPECT_EQ(actions, 0);
}

TEST_F(TextTest, ShorterTextLeavesTheCursorButEditsStartAtTheEnd)
{
    window *f = field();
    text_set(f, "a long name here", wm());
    start_editing(f);
    ASSERT_EQ(data(f)->cursor, 16);
    std::string longer(100, 'z');
    text_set(f, longer.c_str(), wm());
    EXPECT_GE(mem_get_size(data(f)->text), 101) << "text_set grows the block";
    text_set(f, "ab", wm());
    EXPECT_EQ(data(f)->cursor, 16) << "a cursor beyond the new end is left as it was";
    struct {
        int syskey;
        const char *text;
        int cursor;
    } steps[] = {{SYSKEY_BACKSPACE, "a", 1}, {SYSKEY_A + 2, "ac", 2}};
    text_set(f, "ab", wm());
    for (const auto &s : steps) {
        key(s.syskey);
        EXPECT_STREQ(text_get(f), s.text);
        EXPECT_EQ(data(f)->cursor, s.cursor);
    }
    data(f)->cursor = 40;
    key(SYSKEY_RIGHT);
    EXPECT_EQ(data(f)->cursor, 2);
    data(f)->cursor = 40;
    key(SYSKEY_DELETE);
    EXPECT_STREQ(text_get(f), "ac");
}

TEST_F(TextTest, TwoByteCharactersAreOneCell)
{
    window *f = field();
    // "Åsa – ё" and an ideograph beyond 15 bits, in the program's form.
    std::string name = from_system_name("\xc3\x85sa \xe2\x80\x93 \xd1\x91\xe9\x9f\xb3");
    text_set(f, name.c_str(), wm());
    start_editing(f);
    int end = static_cast<int>(name.size());
    EXPECT_EQ(data(f)->cursor, end);
    key(SYSKEY_BACKSPACE); // the ideograph, whole
    key(SYSKEY_LEFT);      // over the ё, whole
    EXPECT_EQ(std::string(to_system_name(text_get(f))), "\xc3\x85sa \xe2\x80\x93 \xd1\x91");
    EXPECT_EQ(data(f)->cursor, static_cast<int>(std::string(from_system_name("\xc3\x85sa \xe2\x80\x93 ")).size()));
    key(SYSKEY_HOME);
    key(SYSKEY_DELETE); // the Å, whole
    EXPECT_EQ(std::string(to_system_name(text_get(f))), "sa \xe2\x80\x93 \xd1\x91");

    // A cursor left inside a character by text_set edits from that character's start.
    text_set(f, name.c_str(), wm());
    data(f)->cursor = 1; // the second byte of the Å
    type("x");
    EXPECT_EQ(std::string(to_system_name(text_get(f))), "x\xc3\x85sa \xe2\x80\x93 \xd1\x91\xe9\x9f\xb3");

    // Every cell is one glyph: a tap on the 4th cell lands on the dash's first byte.
    text_set(f, name.c_str(), wm());
    tap(f->screen_x + 1 + 4 * 8 + 2, f->screen_y + 5);
    EXPECT_EQ(data(f)->cursor, static_cast<int>(std::string(from_system_name("\xc3\x85sa ")).size()));
}

TEST_F(TextTest, DrawsCursorCellAndOutlineInsideTheFieldOnly)
{
    window *f = field(false, 60);
    std::string wide(5000, 'w');
    text_set(f, wide.c_str(), wm());
    start_editing(f);
    key(SYSKEY_HOME);
    int y = f->screen_y + (f->ysize - 8) / 2;
    // The cursor's cell has a white background; the next cell the field's colour.
    EXPECT_EQ(headless_wm::pixel(f->screen_x + 1, y), wm()->white);
    EXPECT_EQ(headless_wm::pixel(f->screen_x + 9, y), wm()->text_bg_color);
    uint16_t outline = wm_mix_color(wm()->text_bg_color, root->color, 128);
    EXPECT_EQ(headless_wm::pixel(f->screen_x, f->screen_y), outline);
    EXPECT_EQ(headless_wm::pixel(f->screen_x + f->xsize - 1, y), outline);
    EXPECT_EQ(headless_wm::pixel(f->screen_x + f->xsize, y), root->color) << "nothing drawn past the field";
    key(SYSKEY_END);
    EXPECT_EQ(data(f)->cursor, 5000);
    type("q");
    EXPECT_EQ(mem_strlen(text_get(f)), 5001);
    // The field scrolls: the cursor's cell behind the last character stays in view.
    EXPECT_GT(data(f)->view_start, 4990);
    bool cursor_shown = false;
    for (int x = 1; x < f->xsize - 1; x++)
        cursor_shown |= headless_wm::pixel(f->screen_x + x, y) == wm()->white;
    EXPECT_TRUE(cursor_shown);
    // A tap on the first cell shown lands on the text under it, not on its start.
    tap(f->screen_x + 2, f->screen_y + 5);
    EXPECT_EQ(data(f)->cursor, data(f)->view_start);
    EXPECT_GT(data(f)->cursor, 4990);
}

TEST_F(TextTest, NoDataIsLoggedAndNothingHandled)
{
    window *f = field();
    void *saved = f->data;
    f->data = nullptr;
    testing::internal::CaptureStdout();
    win_event ev{};
    ev.type = EV_KEY_DOWN;
    ev.win = f;
    ev.key = 'a';
    EXPECT_EQ(text_handler(&ev, wm()), 0);
    EXPECT_EQ(text_get(f), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: Event to window (name) without data"), std::string::npos);
    f->data = saved;
}

// Text input, as a French keyboard sends it: the key at the US "q" types "a", the key "2"
// types "é", AltGr+E "€". While the field is edited the characters come as text and the
// character keys give no key event (nothing typed twice); a stray byte is skipped; Enter
// still confirms, and text input ends with the editing.
TEST_F(TextTest, EditedFieldTakesTheCharactersOfTheUsersLayout)
{
    window *f = field();
    display_headless_key_text(0); // this test sends the layout's text itself
    EXPECT_EQ(display_text_input_on(), 0);
    start_editing(f);
    EXPECT_EQ(display_text_input_on(), 1);
    struct typed_key {
        int syskey;
        const char *text;
    };
    const typed_key keys[] = {{SYSKEY_A + ('q' - 'a'), "a"},
                              {SYSKEY_0 + 2, "\xc3\xa9"},
                              {SYSKEY_A + ('e' - 'a'), "\xe2\x82\xac"},
                              {SYSKEY_SPACE, " "},
                              {SYSKEY_A + ('b' - 'a'), "\xff" "b"}};
    for (const typed_key &k : keys) {
        display_message text{};
        text.type = DISPLAY_MSG_TEXT;
        std::snprintf(text.text, sizeof text.text, "%s", k.text);
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, k.syskey);
        display_headless_send(&text);
        headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, k.syskey);
        h.drain();
    }
    EXPECT_EQ(std::string(text_get(f)), std::string("a") + from_system_name("\xc3\xa9\xe2\x82\xac b"));
    key(SYSKEY_ENTER);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(data(f)->editing, 0);
    EXPECT_EQ(display_text_input_on(), 0);
    display_headless_key_text(1);
}

} // namespace
