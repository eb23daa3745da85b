// Shared rig of the text field, list, keyboard and file dialog tests: a headless
// manager with a desktop root, typing through the system key numbers the back end
// reports, and a screenshot writer into the build folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../platform/headless_wm.h"

// The system key number of a character typed without Shift; 0 when there is none.
inline int fields_syskey(char c)
{
    if (c >= 'a' && c <= 'z')
        return SYSKEY_A + (c - 'a');
    if (c >= '0' && c <= '9')
        return SYSKEY_0 + (c - '0');
    switch (c) {
    case ' ': return SYSKEY_SPACE;
    case '.': return SYSKEY_PERIOD;
    case ',': return SYSKEY_COMMA;
    case '-': return SYSKEY_MINUS;
    case '/': return SYSKEY_SLASH;
    case ';': return SYSKEY_SEMICOLON;
    case '=': return SYSKEY_EQUALS;
    case '\n': return SYSKEY_ENTER;
    default: return 0;
    }
}

// The tests' clock (milliseconds): taps are separated by moving it on, so that two taps
// count as a double tap only when a test means them to.
inline std::atomic<uint32_t> fields_clock{1000000};
constexpr uint32_t FIELDS_TAP_GAP_MS = 300; // longer than a double tap's 200 ms

// A tap at screen (x, y) a while after the last one.
inline void fields_tap(int x, int y)
{
    fields_clock += FIELDS_TAP_GAP_MS;
    headless_wm::tap(x, y);
}

class fields_rig : public ::testing::Test {
protected:
    void SetUp() override
    {
        time_set_test_clock(&fields_clock);
        ASSERT_TRUE(h.started());
        root = win_create("desk", 0, 0, 640, 480, wm()->grey[10], nullptr, nullptr, wm());
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override
    {
        h.end();
        time_set_test_clock(nullptr);
    }
    wmanager *wm() { return h.wm(); }
    window *make(const char *name, int x, int y, int xs, int ys, uint16_t color, window *parent, win_handler handler)
    {
        return win_create(name, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xs),
                          static_cast<int16_t>(ys), color, parent, handler, wm());
    }
    void show_all()
    {
        win_show(root, wm());
        wm_update_regions(wm());
        win_redraw(root, wm());
    }
    // Types lower-case text through the hardware keys and delivers it.
    void type(const std::string &text)
    {
        for (char c : text) {
            int k = fields_syskey(c);
            ASSERT_NE(k, 0) << "no key for " << c;
            headless_wm::key(k);
            h.drain();
        }
    }
    void key(int syskey, bool shift = false)
    {
        if (shift)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
        headless_wm::key(syskey);
        if (shift)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
        h.drain();
    }
    void tap(int x, int y)
    {
        fields_tap(x, y);
        h.drain();
    }
    // Writes the frame buffer as a PNG into the working folder (inside the build folder).
    void screenshot(const std::string &name)
    {
        std::string path = "screenshot_" + name + ".png";
        EXPECT_EQ(display_headless_screenshot(path.c_str()), 0) << path;
    }
    headless_wm h{640, 480};
    window *root = nullptr;
};
