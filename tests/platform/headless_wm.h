// A window manager started on the headless display, for GUI tests: system messages are
// injected as the back end would receive them, the manager is stepped, and state and
// pixels are read back. The application's hook is replaced by the test's own (none by
// default), so tests do not depend on the application shell.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "wm/wm.h"

class headless_wm {
public:
    explicit headless_wm(int xsize = 640, int ysize = 480, win_handler hook = nullptr)
        : wm_(std::make_unique<wmanager>())
    {
        blocks_before_ = mem_get_stats().blocks;
        started_ = wm_device_start("test", xsize, ysize, 1, wm_.get()) == 0;
        wm_->event_hook = hook;
    }
    ~headless_wm() { end(); }
    headless_wm(const headless_wm &) = delete;
    headless_wm &operator=(const headless_wm &) = delete;

    wmanager *wm() { return wm_.get(); }
    bool started() const { return started_; }

    // Ends the manager (removing what is left of the tree); afterwards every block it
    // or the display allocated must be gone.
    void end()
    {
        if (!started_)
            return;
        started_ = false;
        wm_device_end(wm_.get());
    }
    int leaked_blocks() const { return mem_get_stats().blocks - blocks_before_; }

    // Steps until the queue is empty (bounded); returns the events delivered.
    int drain(int max_steps = 200)
    {
        int delivered = 0;
        for (int i = 0; i < max_steps; i++) {
            delivered += wm_step(wm_.get());
            if (wm_->events_count == 0 && i > 0)
                break;
        }
        return delivered;
    }

    static void send(int type, int x = 0, int y = 0, int button = 0, int key = 0, int delta = 0)
    {
        display_message msg{};
        msg.type = type;
        msg.x = x;
        msg.y = y;
        msg.button = button;
        msg.key = key;
        msg.delta = delta;
        display_headless_send(&msg);
    }
    static void tap(int x, int y)
    {
        send(DISPLAY_MSG_BUTTON_DOWN, x, y, PEN_LEFT);
        send(DISPLAY_MSG_BUTTON_UP, x, y, PEN_LEFT);
    }
    static void key(int system_key)
    {
        send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, system_key);
        send(DISPLAY_MSG_KEY_UP, 0, 0, 0, system_key);
    }

    // Screen pixel (RGB565) of the headless frame buffer.
    static uint16_t pixel(int x, int y)
    {
        int xsize = 0, ysize = 0;
        uint16_t *frame = display_headless_frame(&xsize, &ysize);
        if (!frame || x < 0 || y < 0 || x >= xsize || y >= ysize)
            return 0xDEAD;
        return frame[y * xsize + x];
    }

private:
    std::unique_ptr<wmanager> wm_;
    bool started_ = false;
    int blocks_before_ = 0;
};

// The first window named `name` in the tree under `root` (depth first), or null.
inline window *find_window(window *root, const char *name)
{
    if (!root)
        return nullptr;
    if (root->name && std::strcmp(root->name, name) == 0)
        return root;
    for (int i = 0; i < root->childs_num; i++)
        if (window *w = find_window(root->childs[i], name))
            return w;
    return nullptr;
}
