// Input translation and display state on the headless display: system messages in,
// queued window-manager events out; suspension while drawing; PNG screenshots read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "headless_wm.h"
#include "test_support.h"

namespace {

// A flattened copy of one queued window-manager event, compared field by field so whole vectors
// can be checked at once; to_root stands in for the window pointer and records only whether the
// event went to the root window.
struct posted {
    int type;
    int all;
    int x, y;
    int buttons;
    int key;
    bool to_root;
    bool operator==(const posted &o) const
    {
        return type == o.type && all == o.all && x == o.x && y == o.y && buttons == o.buttons && key == o.key &&
               to_root == o.to_root;
    }
};
// Key codes carry modifier bits such as KEY_SHIFT and KEY_CTRL on top of the base code, which read
// more easily in hex when a comparison fails.
std::ostream &operator<<(std::ostream &out, const posted &p)
{
    return out << "{type " << p.type << " all " << p.all << " at " << p.x << "," << p.y << " buttons " << p.buttons
               << " key 0x" << std::hex << p.key << std::dec << (p.to_root ? " root" : "") << "}";
}

// Each test gets its own 320 x 240 headless display with a shown root window, so screen events
// have a root to be posted to and drawing has a window to fill.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every later call needs a running display; an ASSERT in SetUp stops the test before it
        // runs.
        ASSERT_TRUE(h.started());
        root = win_create("root", 0, 0, 320, 240, 0x0841, nullptr, nullptr, wm());
        win_show(root, wm());
        // Recomputes the visible regions after the root is shown, before any test draws into it
        // with win_fill_box.
        wm_update_regions(wm());
    }
    wmanager *wm() { return h.wm(); }
    // Lets the window procedure handle what was sent, then takes the queue's contents.
    std::vector<posted> translate()
    {
        // Handles every message sent so far; the queue is then read as a ring, events_count
        // entries from events_read, wrapping at WM_MAX_EVENTS.
        display_poll(wm());
        std::vector<posted> out;
        for (int i = 0; i < wm()->events_count; i++) {
            const win_event &e = wm()->events[(wm()->events_read + i) % WM_MAX_EVENTS];
            // Each translated event, key, pen or screen, carries the same fixed pressure.
            EXPECT_EQ(e.pressure, WM_PRESSURE);
            out.push_back({e.type, e.all, e.x, e.y, e.buttons, e.key, e.win == root});
            EXPECT_TRUE(e.win == nullptr || e.win == root);
        }
        // Zeroing the count marks everything as taken, so the next call sees only what its own
        // poll queued; the burst test counts events per poll this way.
        wm()->events_count = 0;
        return out;
    }
    headless_wm h{320, 240};
    window *root = nullptr;
};

// Key and pen events have all 0 and no root target; screen events have all 1 and go to the root.
posted key_event(int type, int key) { return {type, 0, 0, 0, 0, key, false}; }
posted pen_event(int type, int x, int y, int buttons, int key = 0) { return {type, 0, x, y, buttons, key, false}; }
posted screen_event(int type) { return {type, 1, 0, 0, 0, 0, true}; }

TEST_F(DisplayTest, KeysCarryTheModifiersHeldAndShiftAloneIsSilent)
{
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_A);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_A);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_F1 + 7);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_F1 + 7);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CLEAR); // no key code
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_APP1);  // an application button
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, 256 + SYSKEY_ESCAPE); // low 8 bits count
    // Shift down posts nothing, so A is 'a' with KEY_SHIFT on press and release; F8 is pressed
    // under Shift and Ctrl but released after Shift, so its release keeps only KEY_CTRL; Clear and
    // the application button post nothing; 256 + Escape posts KEY_ESCAPE.
    std::vector<posted> want = {
        key_event(EV_KEY_DOWN, 'a' | KEY_SHIFT),
        key_event(EV_KEY_UP, 'a' | KEY_SHIFT),
        key_event(EV_KEY_DOWN, KEY_F8 | KEY_SHIFT | KEY_CTRL),
        key_event(EV_KEY_UP, KEY_F8 | KEY_CTRL),
        key_event(EV_KEY_DOWN, KEY_ESCAPE),
    };
    EXPECT_EQ(translate(), want);
    // Every modifier pressed above has been released, so the held set is empty again.
    EXPECT_EQ(display_modifiers(), 0);
}

TEST_F(DisplayTest, KeyTableMapsEveryKindOfKey)
{
    struct key_case {
        int system_key;
        int code;
    };
    // Modifier keys, application buttons and 255 map to code 0, which is why pressing them posts
    // no key event.
    const key_case cases[] = {
        {SYSKEY_0, '0'},           {SYSKEY_0 + 9, '9'},          {SYSKEY_A, 'a'},
        {SYSKEY_A + 25, 'z'},      {SYSKEY_BACKSPACE, KEY_BACKSPACE}, {SYSKEY_TAB, 9},
        {SYSKEY_ENTER, KEY_ENTER}, {SYSKEY_ESCAPE, KEY_ESCAPE},  {SYSKEY_SPACE, ' '},
        {SYSKEY_F1, KEY_F1},       {SYSKEY_F1 + 7, KEY_F8},      {SYSKEY_F1 + 8, KEY_F9},
        {SYSKEY_F1 + 11, KEY_F12}, {SYSKEY_UP, KEY_UP},          {SYSKEY_DOWN, KEY_DOWN},
        {SYSKEY_LEFT, KEY_LEFT},   {SYSKEY_RIGHT, KEY_RIGHT},    {SYSKEY_INSERT, KEY_INSERT},
        {SYSKEY_DELETE, KEY_DELETE}, {SYSKEY_HOME, KEY_HOME},    {SYSKEY_END, KEY_END},
        {SYSKEY_PAGEUP, KEY_PAGEUP}, {SYSKEY_PAGEDOWN, KEY_PAGEDOWN}, {SYSKEY_CAPS, KEY_CAPS},
        {SYSKEY_SEMICOLON, ';'},   {SYSKEY_EQUALS, '='},         {SYSKEY_COMMA, ','},
        {SYSKEY_MINUS, '-'},       {SYSKEY_PERIOD, '.'},         {SYSKEY_SLASH, '/'},
        {SYSKEY_BACKQUOTE, '`'},   {SYSKEY_LEFTBRACKET, '['},    {SYSKEY_BACKSLASH, '\\'},
        {SYSKEY_RIGHTBRACKET, ']'}, {SYSKEY_QUOTE, '\''},        {SYSKEY_SHIFT, 0},
        {SYSKEY_CONTROL, 0},       {SYSKEY_APP1 + 3, 0},         {255, 0},
    };
    // Index 255 is read, so the table has at least 256 entries, one for each value of the low 8
    // bits.
    for (const key_case &c : cases)
        EXPECT_EQ(wm()->key_table[c.system_key], c.code) << "system key " << c.system_key;
}

// A move with no button is a hover (consecutive hovers queue as one, at the last place);
// with buttons it needs exactly one.
TEST_F(DisplayTest, PenMovesNeedOneButtonOrNoneAndWheelStepsArePenDowns)
{
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
    headless_wm::send(DISPLAY_MSG_MOVE, 4, 5, 0);
    headless_wm::send(DISPLAY_MSG_MOVE, 5, 6, 0);
    headless_wm::send(DISPLAY_MSG_MOVE, 7, 8, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_MOVE, 7, 8, PEN_LEFT | PEN_RIGHT);
    headless_wm::send(DISPLAY_MSG_MOVE, 9, 10, PEN_MIDDLE);
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, 11, 12, PEN_RIGHT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, -3, 70000, PEN_RIGHT); // positions are signed 16-bit
    headless_wm::send(DISPLAY_MSG_WHEEL, 20, 21, 0, 0, 1);
    headless_wm::send(DISPLAY_MSG_WHEEL, 20, 21, 0, 0, -2);
    headless_wm::send(DISPLAY_MSG_WHEEL, 20, 21, 0, 0, 0);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
    // Traced: the hovers at 4,5 and 5,6 queue as one at 5,6; the two-button move at 7,8 is
    // dropped; 70000 reads as 70000 - 65536 = 4464; wheel steps +1, -2 and 0 become pen downs with
    // PEN_WHEEL_UP, PEN_WHEEL_DOWN and no button, and only they lack KEY_SHIFT.
    std::vector<posted> want = {
        pen_event(EV_PEN_MOVE, 5, 6, 0, KEY_SHIFT),
        pen_event(EV_PEN_MOVE, 7, 8, PEN_LEFT, KEY_SHIFT),
        pen_event(EV_PEN_MOVE, 9, 10, PEN_MIDDLE, KEY_SHIFT),
        pen_event(EV_PEN_DOWN, 11, 12, PEN_RIGHT, KEY_SHIFT),
        pen_event(EV_PEN_UP, -3, 70000 - 65536, PEN_RIGHT, KEY_SHIFT),
        pen_event(EV_PEN_DOWN, 20, 21, PEN_WHEEL_UP),   // wheel steps carry no modifiers
        pen_event(EV_PEN_DOWN, 20, 21, PEN_WHEEL_DOWN),
        pen_event(EV_PEN_DOWN, 20, 21, 0),
    };
    EXPECT_EQ(translate(), want);
}

TEST_F(DisplayTest, ScreenMessagesPostToTheRootWithAllSet)
{
    struct screen_case {
        int message;
        int code;
        std::vector<posted> events;
    };
    // A device change with any code other than DISPLAY_DEVICE_ARRIVED posts nothing, and regaining
    // focus posts a resume followed by a redraw.
    const screen_case cases[] = {
        {DISPLAY_MSG_PAINT, 0, {screen_event(EV_DRAW)}},
        {DISPLAY_MSG_DEVICE_CHANGE, DISPLAY_DEVICE_ARRIVED, {screen_event(EV_DRAW)}},
        {DISPLAY_MSG_DEVICE_CHANGE, 0x8004, {}},
        {DISPLAY_MSG_CREATE, 0, {}},
        {DISPLAY_MSG_FOCUS_LOST, 0, {screen_event(EV_SUSPEND)}},
        {DISPLAY_MSG_FOCUS_GAINED, 0, {screen_event(EV_RESUME), screen_event(EV_DRAW)}},
        {DISPLAY_MSG_SIZE, 0, {screen_event(EV_SCREEN_RESIZE)}},
    };
    for (const screen_case &c : cases) {
        display_message msg{};
        msg.type = c.message;
        msg.code = c.code;
        // Every message carries 200 x 100; the checks after the loop find the screen size and
        // pitch at those values.
        msg.x = 200;
        msg.y = 100;
        display_headless_send(&msg);
        EXPECT_EQ(translate(), c.events) << "message " << c.message;
    }
    EXPECT_EQ(wm()->screen_xsize, 200);
    EXPECT_EQ(wm()->screen_ysize, 100);
    EXPECT_EQ(wm()->y_pitch, 200) << "the frame buffer follows the new size";
    EXPECT_EQ(wm_exit_requested(wm()), 0);
    // Closing the window posts no checked event, but after the poll the manager reports that exit
    // was asked for.
    headless_wm::send(DISPLAY_MSG_DESTROY);
    translate();
    EXPECT_EQ(wm_exit_requested(wm()), 1);
}

// A burst larger than the event queue (a stalled frame's typing) is not dropped: what
// does not fit waits for the next poll, in order, and a text message is taken only
// when all its characters fit.
TEST_F(DisplayTest, InputBeyondTheQueueWaitsForTheNextPoll)
{
    // Traced: the first two polls fill the queue, the third takes the last 25 keys, and the twelve
    // characters of the text wait for a fourth poll.
    const int keys = 2 * WM_MAX_EVENTS + 25; // the third poll leaves 7 places: too few for the text
    for (int i = 0; i < keys; i++)
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_A + i % 26);
    display_message text{};
    text.type = DISPLAY_MSG_TEXT;
    std::snprintf(text.text, sizeof text.text, "%s", "twelve chars");
    display_headless_send(&text);

    std::vector<int> got;
    std::vector<size_t> per_poll;
    // Ten polls bound the loop if events go missing; it stops once every key and character has
    // arrived.
    for (int poll = 0; poll < 10 && got.size() < static_cast<size_t>(keys) + 12; poll++) {
        const std::vector<posted> events = translate();
        per_poll.push_back(events.size());
        for (const posted &e : events)
            got.push_back(e.key);
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(keys) + 12);
    for (int i = 0; i < keys; i++)
        EXPECT_EQ(got[static_cast<size_t>(i)], 'a' + i % 26) << "key " << i;
    // Each character of the text arrives as a key event whose code is that character.
    EXPECT_EQ(std::string(got.begin() + keys, got.end()), "twelve chars");
    const std::vector<size_t> want = {WM_MAX_EVENTS, WM_MAX_EVENTS, 25, 12};
    EXPECT_EQ(per_poll, want);
}

TEST_F(DisplayTest, LosingTheDisplayInsideADrawStopsDrawingUntilItComesBack)
{
    // Drawing inside a lock reaches the frame buffer at once, as the pixel read shows.
    wm_lock_screen(wm());
    win_fill_box(root, 0, 0, 4, 4, 0xF800, wm());
    EXPECT_EQ(headless_wm::pixel(0, 0), 0xF800);
    int presented = display_headless_presented();

    // Losing focus while locked ends the draw: one more frame is presented, the manager is
    // suspended and holds no frame buffer.
    headless_wm::send(DISPLAY_MSG_FOCUS_LOST);
    translate();
    EXPECT_EQ(display_headless_presented(), presented + 1) << "drawing ended on the display";
    EXPECT_EQ(wm()->suspended, 1);
    EXPECT_EQ(wm()->fb_ready, 0);
    win_fill_box(root, 0, 0, 4, 4, 0x001F, wm());
    EXPECT_EQ(headless_wm::pixel(0, 0), 0xF800) << "nothing is drawn while suspended";

    // A lock taken while suspended still gets no frame buffer; the matching unlock leaves the
    // outer lock in place.
    wm_lock_screen(wm()); // nested lock while suspended: still nothing
    EXPECT_EQ(wm()->fb_ready, 0);
    wm_unlock_screen(wm());

    // The lock from the start of the test is still held, so resuming takes a new frame buffer and
    // drawing works again at once.
    headless_wm::send(DISPLAY_MSG_FOCUS_GAINED);
    translate();
    EXPECT_EQ(wm()->suspended, 0);
    EXPECT_EQ(wm()->fb_ready, 1) << "a fresh frame buffer before drawing continues";
    win_fill_box(root, 0, 0, 4, 4, 0x07E0, wm());
    EXPECT_EQ(headless_wm::pixel(0, 0), 0x07E0);
    // The last unlock presents the second frame and brings the lock count back to 0.
    wm_unlock_screen(wm());
    EXPECT_EQ(display_headless_presented(), presented + 2);
    EXPECT_EQ(wm()->lock_count, 0);
}

// --- PNG --------------------------------------------------------------------------

uint32_t be32(const std::string &s, size_t at)
{
    // Reads four bytes as a big-endian number; the cast to uint8_t stops a negative char from
    // spreading sign bits.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
           static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Bitwise CRC-32 with the reflected polynomial that PNG uses; 0u - (crc & 1) is all ones when the
// low bit is set and zero otherwise, so the polynomial is XORed in only then.
uint32_t crc32_of(const std::string &bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Reads back a PNG made of stored deflate blocks: checks every chunk's CRC, the zlib
// header, the block lengths and the Adler-32 sum; returns the picture as RGB bytes.
::testing::AssertionResult read_png(const std::string &file, int *width, int *height, std::string *rgb)
{
    // The length is given because the signature holds bytes outside plain ASCII; the first 8 bytes
    // of the file must match it.
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (file.compare(0, 8, signature) != 0)
        return ::testing::AssertionFailure() << "no PNG signature";
    std::string idat;
    size_t at = 8;
    bool ended = false;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes besides
    // the data.
    while (!ended) {
        if (at + 12 > file.size())
            return ::testing::AssertionFailure() << "cut short at " << at;
        uint32_t length = be32(file, at);
        std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size())
            return ::testing::AssertionFailure() << "chunk " << type << " longer than the file";
        // The CRC covers the type and the data but not the length.
        if (crc32_of(file.substr(at + 4, 4 + length)) != be32(file, at + 8 + length))
            return ::testing::AssertionFailure() << "bad CRC in " << type;
        std::string data = file.substr(at + 8, length);
        if (type == "IHDR") {
            *width = static_cast<int>(be32(data, 0));
            *height = static_cast<int>(be32(data, 4));
            // After width and height come bit depth 8, colour type 2 (RGB), then compression,
            // filter and interlace all 0.
            if (data.substr(8) != std::string("\x08\x02\x00\x00\x00", 5))
                return ::testing::AssertionFailure() << "not 8-bit RGB";
        } else if (type == "IDAT") {
            idat += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (at != file.size())
        return ::testing::AssertionFailure() << "bytes after IEND";
    // The two zlib header bytes read as one number must divide by 31; six bytes is the least that
    // holds the header and the Adler-32 sum.
    if (idat.size() < 6 || ((static_cast<uint8_t>(idat[0]) << 8) | static_cast<uint8_t>(idat[1])) % 31 != 0)
        return ::testing::AssertionFailure() << "bad zlib header";
    std::string raw;
    size_t p = 2;
    for (bool final = false; !final;) {
        if (p + 5 > idat.size())
            return ::testing::AssertionFailure() << "deflate data cut short";
        uint8_t head = static_cast<uint8_t>(idat[p]);
        // Bits 1 and 2 of a block header give its type, and only type 0, a stored block, is read;
        // LEN is taken from the next byte onward.
        if ((head & 6) != 0)
            return ::testing::AssertionFailure() << "not a stored block";
        final = head & 1;
        uint16_t len = static_cast<uint16_t>(static_cast<uint8_t>(idat[p + 1]) | static_cast<uint8_t>(idat[p + 2]) << 8);
        uint16_t nlen = static_cast<uint16_t>(static_cast<uint8_t>(idat[p + 3]) | static_cast<uint8_t>(idat[p + 4]) << 8);
        // NLEN must be the ones' complement of LEN.
        if (static_cast<uint16_t>(~len) != nlen)
            return ::testing::AssertionFailure() << "block length check fails";
        raw += idat.substr(p + 5, len);
        p += 5 + len;
    }
    // Adler-32 of the decoded bytes, modulo 65521; the sum is stored big-endian and must end the
    // IDAT data exactly.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    if (p + 4 != idat.size() || be32(idat, p) != ((b << 16) | a))
        return ::testing::AssertionFailure() << "bad Adler-32";
    // A row is one filter byte plus 3 bytes per pixel, and the filter byte must be 0, meaning
    // none.
    size_t row = 1 + static_cast<size_t>(*width) * 3;
    if (raw.size() != row * static_cast<size_t>(*height))
        return ::testing::AssertionFailure() << "image data of " << raw.size() << " bytes";
    rgb->clear();
    for (int y = 0; y < *height; y++) {
        if (raw[y * row] != 0)
            return ::testing::AssertionFailure() << "row " << y << " is filtered";
        rgb->append(raw, y * row + 1, row - 1);
    }
    return ::testing::AssertionSuccess();
}

TEST(Png, PixelsExpandToEightBitsAndRowsFollowThePitch)
{
    std::string dir = test_scratch_dir("png");
    // 3 x 2 inside rows of 4 pixels; the fourth pixel of each row must not appear.
    const uint16_t pixels[] = {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x0000, 0x8410, 0x4321};
    // The last two 565 pixels lie past the width of 3 in each row of 4 and must be skipped; 0x8410
    // has red and blue 16 of 31 and green 32 of 63, which expand by copying high bits into the low
    // ones to 0x84, 0x82, 0x84.
    ASSERT_EQ(platform_write_png((dir + "small.png").c_str(), pixels, 3, 2, 4), 0);
    int w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(read_png(test_read_file(dir + "small.png"), &w, &h, &rgb));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    const std::string want("\xff\x00\x00"
                           "\x00\xff\x00"
                           "\x00\x00\xff"
                           "\xff\xff\xff"
                           "\x00\x00\x00"
                           "\x84\x82\x84",
                           18);
    EXPECT_EQ(rgb, want);
}

TEST(Png, ScreenshotOfTheHeadlessDisplaySpansSeveralStoredBlocks)
{
    std::string dir = test_scratch_dir("screenshot");
    headless_wm h(200, 120);
    ASSERT_TRUE(h.started());
    window *root = win_create("root", 0, 0, 200, 120, 0x07E0, nullptr, nullptr, h.wm());
    window *box = win_create("box", 50, 40, 20, 10, 0xF800, root, nullptr, h.wm());
    win_show(root, h.wm());
    wm_update_regions(h.wm());
    win_redraw(root, h.wm());
    // 120 rows of 1 + 200 * 3 bytes come to 72120 bytes, more than one stored block can carry, so
    // the reader must join two blocks.
    ASSERT_EQ(display_headless_screenshot((dir + "shot.png").c_str()), 0);
    int w = 0, hgt = 0;
    std::string rgb;
    ASSERT_TRUE(read_png(test_read_file(dir + "shot.png"), &w, &hgt, &rgb)); // 72120 bytes: two blocks
    ASSERT_EQ(w, 200);
    ASSERT_EQ(hgt, 120);
    // Rows are 200 pixels of 3 bytes each in the decoded picture.
    auto at = [&](int x, int y) { return rgb.substr((static_cast<size_t>(y) * 200 + x) * 3, 3); };
    EXPECT_EQ(at(0, 0), std::string("\x00\xff\x00", 3));
    EXPECT_EQ(at(50, 40), std::string("\xff\x00\x00", 3));
    // The box starts at 50,40 and is 20 x 10, so 69,49 is its last pixel.
    EXPECT_EQ(at(69, 49), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(at(199, 119), std::string("\x00\xff\x00", 3));
    (void)box;
}

TEST(Png, UnwritablePathFails)
{
    const uint16_t pixel = 0;
    // Output printed while failing is captured and thrown away, keeping it out of the test log; a
    // zero width fails as well as a missing directory.
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform_write_png("no/such/dir/x.png", &pixel, 1, 1, 1), -1);
    EXPECT_EQ(platform_write_png("x.png", &pixel, 0, 1, 1), -1);
    testing::internal::GetCapturedStdout();
}

} // namespace
