// The whole studio on the headless display and the headless sound stream, for the main
// menu, song dialog and timeline tests. Modal dialogs run their own loops: a script of
// steps runs from the idle hook, one step each time the queue has run dry while a
// dialog is open, and acts as the user would (keys, taps, typing into the file dialog).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "modnet/modnet.h"
#include "platform/headless_wm.h"
#include "song/song.h"
#include "test_support.h"

namespace songs_test {

inline std::vector<std::function<void()>> script;
inline size_t script_at = 0;
inline int idle_after_script = 0;
inline uint32_t clock_ms = 1000;

inline window *find_window(window *root, const char *name)
{
    if (!root)
        return nullptr;
    if (root->name && std::string(root->name) == name)
        return root;
    for (int i = 0; i < root->childs_num; i++)
        if (window *w = find_window(root->childs[i], name))
            return w;
    return nullptr;
}

// A visible frame over the desktop (dialog, file dialog, status, export).
inline bool modal_open(wmanager *wm)
{
    for (int i = 0; wm->root && i < wm->root->childs_num; i++) {
        window *w = wm->root->childs[i];
        if (w->visible && w->handler == popup_handler)
            return true;
        if (w->visible && w->name && std::string(w->name) == "decorator" && w->childs_num == 1 &&
            w->childs[0]->handler != keyboard_handler && w->childs[0]->handler != song_props_handler)
            return true;
    }
    return false;
}

inline files_data *file_dialog(wmanager *wm)
{
    for (int i = 0; wm->root && i < wm->root->childs_num; i++) {
        window *frame = wm->root->childs[i];
        if (frame->visible && frame->childs_num == 1 && frame->childs[0]->handler == files_handler)
            return static_cast<files_data *>(frame->childs[0]->data);
    }
    return nullptr;
}

// The message of the open message dialog, "" when none.
inline std::string dialog_text(wmanager *wm)
{
    for (int i = 0; wm->root && i < wm->root->childs_num; i++) {
        window *frame = wm->root->childs[i];
        if (frame->visible && frame->childs_num == 1 && frame->childs[0]->handler == dialog_handler) {
            auto *d = static_cast<dialog_data *>(frame->childs[0]->data);
            return d && d->message ? d->message : "";
        }
    }
    return "";
}

inline int32_t script_hook(win_event *ev, wmanager *wm)
{
    int32_t r = app_event_hook(ev, wm);
    if (ev->type != EV_IDLE || wm->events_count > 0 || !modal_open(wm))
        return r;
    if (script_at < script.size()) {
        clock_ms += 300;
        script[script_at++]();
    } else if (++idle_after_script > 50) {
        ADD_FAILURE() << "a dialog stayed open after the script";
        wm_request_exit(0, wm);
    }
    return r;
}

inline void press(int syskey) { headless_wm::key(syskey); }
inline void answer(char c) { press(SYSKEY_A + (c - 'a')); } // 'y' or 'n' in a message dialog
inline void tap_on(window *w, int dx = 5, int dy = 5)
{
    clock_ms += 300;
    headless_wm::tap(w->screen_x + dx, w->screen_y + dy);
}

// Taps item `i` of the open popup menu (items are one font height apart, under the title).
inline void choose_item(wmanager *wm, int i)
{
    for (int k = 0; wm->root && k < wm->root->childs_num; k++) {
        window *w = wm->root->childs[k];
        if (w->visible && w->handler == popup_handler) {
            const int ch = char_height(wm);
            const int top = (w->name && w->name[0]) ? ch + 6 : 3;
            headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, w->screen_x + 10, w->screen_y + top + i * ch + ch / 2, PEN_LEFT);
            headless_wm::send(DISPLAY_MSG_BUTTON_UP, w->screen_x + 10, w->screen_y + top + i * ch + ch / 2, PEN_LEFT);
            return;
        }
    }
    ADD_FAILURE() << "no popup menu is open";
}

// Types a file name into the open file dialog's name field (confirm_file then taps OK).
inline void choose_file(wmanager *wm, const std::string &name)
{
    files_data *fd = file_dialog(wm);
    ASSERT_NE(fd, nullptr) << "a file dialog is open";
    tap_on(fd->name_field, fd->name_field->xsize - 4, 4);
    // The field may hold the current file's name; it is cleared here rather than with
    // Backspace, which would overflow the manager's event queue together with the name.
    text_set(fd->name_field, "", wm);
    for (char c : name) {
        int k = c == '_' ? 0 : (c >= 'a' && c <= 'z') ? SYSKEY_A + (c - 'a') : (c >= '0' && c <= '9') ? SYSKEY_0 + (c - '0') : c == '.' ? SYSKEY_PERIOD : 0;
        ASSERT_NE(k, 0) << "file names in tests use a-z, 0-9 and '.'";
        headless_wm::key(k);
    }
}
inline void confirm_file(wmanager *wm)
{
    files_data *fd = file_dialog(wm);
    ASSERT_NE(fd, nullptr);
    tap_on(fd->ok_button);
}

class songs_rig : public ::testing::Test {
protected:
    void SetUp() override
    {
        script.clear();
        script_at = 0;
        idle_after_script = 0;
        time_set_test_clock(&clock_ms);
        ASSERT_TRUE(h.started());
        ASSERT_EQ(sound_stream_init(44100, 2), 0);
        sound_stream_play();
        ASSERT_EQ(app_init(wm()), 0);
        ASSERT_NE(app, nullptr);
        ASSERT_NE(app->engine, nullptr);
        headless_wm::key(SYSKEY_SPACE); // the logo
        drain();
        dir = test_scratch_dir("songs");
        for (const char *id : {"kvarel_song_l", "kvarel_song_w"})
            remember(id, dir);
        song_mark_saved();
    }
    void TearDown() override
    {
        script.clear();
        // Views outlive the studio inside one process: the next test starts unscrolled.
        sound_net_reset_view(wm());
        timeline_set_view(0, 0, wm());
        app_deinit(wm());
        sound_stream_close();
        h.end();
        EXPECT_EQ(h.leaked_blocks(), 0) << "blocks left behind";
        time_set_test_clock(nullptr);
    }
    wmanager *wm() { return h.wm(); }
    kvarel_engine *engine() { return app->engine; }
    void drain()
    {
        clock_ms += 300;
        h.drain();
    }
    // The file dialog of `id` opens in `folder` (an absolute path ending in "/").
    static void remember(const std::string &id, const std::string &folder)
    {
        std::string bytes("/\0/\0", 4);
        bytes += folder.substr(1) + '\0';
        bytes += std::string("\xff\xff\xff\xff", 4);
        bytes += std::string("0:/\0\0\xff\xff\xff\xff", 9);
        ASSERT_TRUE(test_write_file(id, bytes));
    }
    // Runs `command` with the script answering its dialogs; checks every step ran.
    template <typename F> auto run(std::vector<std::function<void()>> steps, F command)
    {
        script = std::move(steps);
        script_at = 0;
        idle_after_script = 0;
        auto result = command();
        EXPECT_EQ(script_at, script.size()) << "every step of the script ran";
        EXPECT_FALSE(modal_open(wm())) << "no dialog left open";
        wm()->exit_request = 0;
        script.clear();
        return result;
    }
    std::string song_bytes()
    {
        std::vector<char> buffer(1 << 20);
        int handle = v3_open_in_memory(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(kvarel_write_song(handle, engine()), 0);
        int size = v3_tell(handle);
        v3_close(handle);
        return std::string(buffer.data(), static_cast<size_t>(size));
    }

    // First member: the file dialogs' remembered places live in the working directory.
    test_private_workdir workdir;
    headless_wm h{640, 480, script_hook};
    std::string dir;
};

} // namespace songs_test
