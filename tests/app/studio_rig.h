// The whole studio on the headless display and the headless sound stream, for the
// tests of the studio's windows: main menu, song and synth dialogs, timeline, sound net
// editor, controllers panel, undo and recovery. Modal dialogs (message, file dialog,
// popup menu, export) run their own loops: a script of steps runs from the idle hook,
// one step each time the queue has run dry while such a dialog is open, and acts as
// the user would (keys, taps, typing into the file dialog).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app.h"
#include "modnet/modnet.h"
#include "platform/headless_wm.h"
#include "song/song.h"
#include "test_support.h"

namespace studio_test {

inline std::vector<std::function<void()>> script;
inline size_t script_at = 0;
inline int idle_after_script = 0;
inline std::atomic<uint32_t> clock_ms{1000};

// The content of a visible frame over the desktop whose handler is `handler`, or none.
inline window *open_frame(wmanager *wm, win_handler handler)
{
    for (int i = 0; wm->root && i < wm->root->childs_num; i++) {
        window *frame = wm->root->childs[i];
        if (frame->visible && frame->childs_num == 1 && frame->childs[0]->handler == handler)
            return frame->childs[0];
    }
    return nullptr;
}

// A dialog waits for its answer: a modal loop runs (message, question, file dialog,
// popup menu, export), or a popup menu, message or file dialog is shown.
inline bool modal_open(wmanager *wm)
{
    if (wm_modal_window(wm))
        return true;
    for (int i = 0; wm->root && i < wm->root->childs_num; i++)
        if (wm->root->childs[i]->visible && wm->root->childs[i]->handler == popup_handler)
            return true;
    return open_frame(wm, dialog_handler) || open_frame(wm, files_handler);
}

inline files_data *file_dialog(wmanager *wm)
{
    window *w = open_frame(wm, files_handler);
    return w ? static_cast<files_data *>(w->data) : nullptr;
}

// The message of the open message dialog, "" when none.
inline std::string dialog_text(wmanager *wm)
{
    window *w = open_frame(wm, dialog_handler);
    auto *d = w ? static_cast<dialog_data *>(w->data) : nullptr;
    return d && d->message ? d->message : "";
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

inline int syskey_of(char c)
{
    if (c >= 'a' && c <= 'z')
        return SYSKEY_A + (c - 'a');
    if (c >= '0' && c <= '9')
        return SYSKEY_0 + (c - '0');
    return c == '.' ? SYSKEY_PERIOD : 0;
}

// Taps item `i` of the open popup menu (items are one font height apart, under the title).
inline void choose_item(wmanager *wm, int i)
{
    for (int k = 0; wm->root && k < wm->root->childs_num; k++) {
        window *w = wm->root->childs[k];
        if (w->visible && w->handler == popup_handler) {
            const int ch = char_height(wm);
            const int top = (w->name && w->name[0]) ? ch + 6 : 3;
            headless_wm::tap(w->screen_x + 10, w->screen_y + top + i * ch + ch / 2);
            return;
        }
    }
    ADD_FAILURE() << "no popup menu is open";
}

// Types a file name into the open file dialog's name field, in place of what it held
// (confirm_file then taps OK).
inline void choose_file(wmanager *wm, const std::string &name)
{
    files_data *fd = file_dialog(wm);
    ASSERT_NE(fd, nullptr) << "a file dialog is open";
    tap_on(fd->name_field, fd->name_field->xsize - 4, 4);
    // The field may hold the current file's name; it is cleared here rather than with
    // Backspace, which would overflow the manager's event queue together with the name.
    text_set(fd->name_field, "", wm);
    for (char c : name) {
        ASSERT_NE(syskey_of(c), 0) << "file names in tests use a-z, 0-9 and '.'";
        press(syskey_of(c));
    }
}

// Taps the open file dialog's OK button.
inline void confirm_file(wmanager *wm)
{
    files_data *fd = file_dialog(wm);
    ASSERT_NE(fd, nullptr) << "a file dialog is open";
    tap_on(fd->ok_button);
}

// The file dialog of `id` (its profile file, e.g. "kvarel_song_l") opens in `folder`
// (an absolute path ending in "/").
inline void remember(const std::string &id, const std::string &folder)
{
    std::string bytes("/\0/\0", 4);
    bytes += folder.substr(1) + '\0';
    bytes += std::string("\xff\xff\xff\xff", 4);
    bytes += std::string("0:/\0\0\xff\xff\xff\xff", 9);
    ASSERT_TRUE(test_write_file(id, bytes));
}

class studio_rig : public ::testing::Test {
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
        press(SYSKEY_SPACE); // the logo
        drain();
        ASSERT_NE(net_view_win, nullptr);
        ASSERT_NE(ctrls_win, nullptr);
        ASSERT_TRUE(net_view_win->visible);
        // The song dialogs open in a scratch folder of their own.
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
    modnet_net *net() { return app->engine->net; }
    net_view_data *nd() { return static_cast<net_view_data *>(net_view_win->data); }
    ctrls_data *cd() { return static_cast<ctrls_data *>(ctrls_win->data); }
    // Moves the test clock on. While an audio thread runs (`clock_under_pause`), the
    // clock changes only with the stream paused, so that the audio thread's reads of it
    // never race with the write.
    void advance(uint32_t ms)
    {
        if (clock_under_pause)
            sound_stream_stop();
        clock_ms += ms;
        if (clock_under_pause)
            sound_stream_play();
    }
    void drain()
    {
        advance(300);
        h.drain();
    }
    // Runs `command` with the script answering its dialogs; checks every step ran. A
    // command that returns a value calls into the studio (a dialog's own loop runs
    // inside it) and its result is returned; one that returns nothing only queues
    // input, which the queue is then drained of.
    template <typename F> auto run(std::vector<std::function<void()>> steps, F command)
    {
        script = std::move(steps);
        script_at = 0;
        idle_after_script = 0;
        if constexpr (std::is_void_v<decltype(command())>) {
            command();
            drain();
            finish_run();
        } else {
            auto result = command();
            finish_run();
            return result;
        }
    }
    void finish_run()
    {
        EXPECT_EQ(script_at, script.size()) << "every step of the script ran";
        EXPECT_FALSE(modal_open(wm())) << "no dialog left open";
        wm()->exit_request = 0;
        script.clear();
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

    // Screen position of the centre of a synth's box as the view draws it now.
    void box_centre(int slot, int *x, int *y)
    {
        win_redraw(net_view_win, wm());
        *x = *y = -1;
        for (int i = 0; i < nd()->boxes_num; i++)
            if (nd()->boxes[i].slot == slot) {
                *x = net_view_win->screen_x + nd()->boxes[i].x;
                *y = net_view_win->screen_y + nd()->boxes[i].y;
            }
        ASSERT_GE(*x, 0) << "slot " << slot << " has a box";
    }
    void pen_down(int x, int y, int button = PEN_LEFT)
    {
        advance(300); // never a double tap of the previous one
        headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, x, y, button);
        drain();
    }
    void pen_move(int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(DISPLAY_MSG_MOVE, x, y, button);
        drain();
    }
    void pen_up(int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(DISPLAY_MSG_BUTTON_UP, x, y, button);
        drain();
    }
    void tap(int x, int y)
    {
        pen_down(x, y);
        pen_up(x, y);
    }
    void tap_slot(int slot)
    {
        int x, y;
        box_centre(slot, &x, &y);
        tap(x, y);
    }
    void tap_window(window *w, int dx = 4, int dy = 4) { tap(w->screen_x + dx, w->screen_y + dy); }
    // An empty point of the view (the frame's inside, below the buttons, left of boxes).
    void empty_point(int *x, int *y)
    {
        *x = net_view_win->screen_x + 8;
        *y = net_view_win->screen_y + net_view_win->ysize - char_height(wm()) * 2 - 12;
    }
    bool linked(int dest, int src)
    {
        const modnet_synth &s = net()->synths[dest];
        for (int i = 0; i < s.links_num && s.links; i++)
            if (s.links[i] == src)
                return true;
        return false;
    }
    // Adds a synth of module type `type` at net position (x, y) through the network's
    // API with the stream paused, as the studio does; the slot, or -1.
    int add_synth_paused(int type, int x, int y)
    {
        sound_stream_stop();
        const int slot = modnet_add_synth_type(type, nullptr, 0, x, y, net());
        if (slot >= 0)
            modnet_setup_finished(slot, net());
        sound_stream_play();
        return slot;
    }
    // Adds a synth of module type `type` through "Add synth" opened with the right pen
    // at screen (x, y); returns the new slot (-1 when none was added).
    int add_through_dialog(int type, int x, int y)
    {
        const int before = net()->synths_num;
        std::vector<int> existing(static_cast<size_t>(before));
        for (int i = 0; i < before; i++)
            existing[static_cast<size_t>(i)] = net()->synths[i].flags.load() & MODNET_FLAG_EXISTS;
        pen_down(x, y, PEN_RIGHT);
        pen_up(x, y, PEN_RIGHT);
        window *dlg = open_frame(wm(), add_synth_handler);
        EXPECT_NE(dlg, nullptr) << "Add synth is shown";
        if (!dlg)
            return -1;
        auto *ad = static_cast<add_synth_data *>(dlg->data);
        list_data *items = list_get_items(ad->list);
        const int ch = char_height(wm()), row = type - items->scroll;
        if (row >= 0 && row < list_visible_rows(ad->list, wm()))
            tap(ad->list->screen_x + 20, ad->list->screen_y + 2 + row * ch + ch / 2); // a tap only selects
        else
            items->selected = type; // below the rows shown: as if scrolled to and tapped
        EXPECT_EQ(items->selected, type);
        EXPECT_NE(open_frame(wm(), add_synth_handler), nullptr) << "a single tap adds nothing yet";
        tap_window(ad->ok_button);
        EXPECT_EQ(open_frame(wm(), add_synth_handler), nullptr) << "Add synth is hidden again";
        for (int i = 0; i < net()->synths_num; i++)
            if ((net()->synths[i].flags.load() & MODNET_FLAG_EXISTS) &&
                (i >= before || !existing[static_cast<size_t>(i)]))
                return i;
        return -1;
    }
    // One device buffer rendered as the device would ask for it.
    std::vector<int16_t> pump(int frames = 1024)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        sound_stream_headless_pump(out.data(), frames);
        return out;
    }

    // First member: the file dialogs' remembered places live in the working directory.
    test_private_workdir workdir;
    headless_wm h{640, 480, script_hook};
    bool clock_under_pause = false;
    std::string dir; // the song dialogs' folder
};

} // namespace studio_test
