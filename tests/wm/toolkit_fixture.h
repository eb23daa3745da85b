// A desktop on the headless display for the toolkit's control tests: a clock the test
// advances by hand, pen and key input posted as the display would post it, an "editor"
// window that holds the focus and records what reaches it, and actions that record
// their calls. At the end every block the manager allocated must be gone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../platform/headless_wm.h"

namespace toolkit {

// One call of an action: which window fired it, its action_result, the clock.
struct action_call {
    window *win;
    int32_t result;
    uint32_t time;
};

inline std::vector<action_call> calls;
inline std::atomic<uint32_t> clock_ms{0};

inline int32_t record_action(void *, window *win, wmanager *)
{
    calls.push_back({win, win->action_result, clock_ms});
    return 0;
}

// What reached the editor window.
inline std::vector<int> editor_events;
inline int32_t editor_handler(win_event *ev, wmanager *)
{
    if (ev->type == EV_DATA_SIZE || ev->type == EV_CREATE || ev->type == EV_CLOSE || ev->type == EV_DRAW)
        return 0;
    editor_events.push_back(ev->type);
    return 1;
}

// Called by the test's hook at every step of the manager (also inside modal loops),
// with the number of that step; none = nothing.
inline std::function<void(int step)> on_step;
inline int steps = 0;
inline int32_t stepping_hook(win_event *ev, wmanager *)
{
    if (ev->type == EV_IDLE && on_step)
        on_step(steps++);
    return 0;
}

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_ms = 1000000;
        time_set_test_clock(&clock_ms);
        calls.clear();
        editor_events.clear();
        on_step = nullptr;
        steps = 0;
        ASSERT_TRUE(h.started());
        h.wm()->event_hook = stepping_hook;
        root = win_create("Desktop", 0, 0, static_cast<int16_t>(wm()->screen_xsize),
                          static_cast<int16_t>(wm()->screen_ysize), wm()->grey[10], nullptr, desktop_handler, wm());
        editor = win_create("Editor", 0, 400, 640, 80, wm()->grey[13], root, editor_handler, wm());
    }
    void TearDown() override
    {
        h.end();
        EXPECT_EQ(h.leaked_blocks(), 0);
        time_set_test_clock(nullptr);
        on_step = nullptr;
    }

    wmanager *wm() { return h.wm(); }

    // Shows the tree, lays it out and draws it.
    void show_all()
    {
        win_show(root, wm());
        wm_update_regions(wm());
        win_redraw(root, wm());
    }
    void focus_editor()
    {
        win_set_focus(editor, wm());
        editor_events.clear();
    }

    // Input is posted as the display would post it; run() then steps the manager until
    // the queue is empty.
    static void down(int x, int y, int button = PEN_LEFT) { headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, x, y, button); }
    static void move(int x, int y, int button = PEN_LEFT) { headless_wm::send(DISPLAY_MSG_MOVE, x, y, button); }
    static void up(int x, int y, int button = PEN_LEFT) { headless_wm::send(DISPLAY_MSG_BUTTON_UP, x, y, button); }
    static void tap(int x, int y) { down(x, y), up(x, y); }
    static void wheel(int x, int y, int delta) { headless_wm::send(DISPLAY_MSG_WHEEL, x, y, 0, 0, delta); }
    static void key(int system_key) { headless_wm::key(system_key); }
    void run() { h.drain(); }

    // Advances the clock one millisecond at a time, stepping the manager at each.
    void hold(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; i++) {
            clock_ms++;
            wm_step(wm());
        }
    }

    static uint16_t pixel(int x, int y) { return headless_wm::pixel(x, y); }
    // Pixel relative to a window's top-left corner.
    static uint16_t pixel_in(const window *w, int x, int y) { return pixel(w->screen_x + x, w->screen_y + y); }

    headless_wm h{640, 480};
    window *root = nullptr;
    window *editor = nullptr;
};

} // namespace toolkit
