// The application shell on the headless display and the headless sound stream: start-up
// layout, the logo, the volume bar, the level meter in the divider, the idle wait of the
// main loop, live-note latency, suspend, closing the main window, small screens, and a
// teardown that leaves no block behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/songs.h"
#include "app/sound_net.h"
#include "modnet/modnet.h"
#include "platform/headless_wm.h"
#include "song/song.h"
#include "test_support.h"

namespace {

constexpr int BUFFER_FRAMES = 1024; // the studio's default device buffer

// EV_DRAW deliveries to one window, counted by wrapping its handler.
win_handler counted_handler = nullptr;
window *counted_win = nullptr;
int counted_draws = 0;
int32_t counting_handler(win_event *ev, wmanager *wm)
{
    if (ev->win == counted_win && ev->type == EV_DRAW)
        counted_draws++;
    return counted_handler ? counted_handler(ev, wm) : 0;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        time_set_test_clock(&now);
        ASSERT_TRUE(h.started());
        ASSERT_EQ(sound_stream_init(44100, 2), 0);
        sound_stream_play();
        ASSERT_EQ(app_init(wm()), 0);
        ASSERT_NE(app, nullptr);
        ASSERT_NE(app->engine, nullptr);
        root = wm()->root;
        main_win = find_window(root, "Kvarel");
        logo = find_window(root, "Logo");
        ASSERT_NE(main_win, nullptr);
    }
    void TearDown() override
    {
        counted_win = nullptr;
        app_deinit(wm());
        EXPECT_EQ(app, nullptr);
        sound_stream_close();
        h.end();
        EXPECT_EQ(h.leaked_blocks(), 0) << "the memory report would not end in 0 0";
        time_set_test_clock(nullptr);
    }
    wmanager *wm() { return h.wm(); }

    void close_logo()
    {
        headless_wm::key(SYSKEY_SPACE);
        h.drain();
        ASSERT_FALSE(logo && logo->visible);
    }
    // One device buffer rendered as the device would ask for it; returns the frames.
    std::vector<int16_t> pump(int frames = BUFFER_FRAMES)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        sound_stream_headless_pump(out.data(), frames);
        return out;
    }
    static int first_sounding_frame(const std::vector<int16_t> &buffer)
    {
        for (size_t i = 0; i < buffer.size(); i++)
            if (buffer[i] != 0)
                return static_cast<int>(i / 2);
        return -1;
    }
    void play_note()
    {
        kvarel_note cell{};
        cell.note = 49;
        cell.synth = static_cast<uint8_t>(current_synth + 1);
        ASSERT_EQ(kvarel_send_event(&cell, 0, app->engine), 1);
    }
    void step(int n = 1)
    {
        for (int i = 0; i < n; i++)
            wm_step(wm());
    }
    void count_draws_of(window *w)
    {
        counted_win = w;
        counted_handler = w->handler;
        w->handler = counting_handler;
        counted_draws = 0;
    }

    std::atomic<uint32_t> now{1000};
    headless_wm h{640, 480, app_event_hook};
    window *root = nullptr, *main_win = nullptr, *logo = nullptr;
};

TEST_F(ShellTest, StartUpBuildsTheMainWindowUnderTheLogo)
{
    EXPECT_STREQ(root->name, "Desktop");
    EXPECT_EQ(main_win->parent, root);
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->visible);
    EXPECT_EQ(wm()->focus, logo);
    int logo_index = -1, main_index = -1;
    for (int i = 0; i < root->childs_num; i++) {
        logo_index = root->childs[i] == logo ? i : logo_index;
        main_index = root->childs[i] == main_win ? i : main_index;
    }
    EXPECT_GT(logo_index, main_index) << "the logo lies over the main window";
    EXPECT_EQ(logo->x, (640 - logo->xsize) / 2);
    EXPECT_EQ(logo->y, (480 - logo->ysize) / 2);

    // Engine handed to the audio thread, defaults of a fresh studio.
    EXPECT_EQ(sound_stream_get_user_data(), app->engine);
    EXPECT_EQ(kvarel_current_engine, app->engine);
    EXPECT_EQ(app->octave, 4);
    EXPECT_EQ(app->record_mode, 0);
    EXPECT_EQ(app->current_pattern, 0);
    EXPECT_STREQ(app->song_file_name, "");
    EXPECT_EQ(selected_synth, 1);
    EXPECT_EQ(current_synth, 1);
    EXPECT_EQ(wm()->fallback_win, app->notes_editor);

    // Layout: divider across the middle, notes editor above it, the two lower editors
    // below it with the sound net editor on top, the volume bar in the divider's right 40 %.
    window *div = app->divider;
    int div_ysize = wm()->hires * 4 + 16;
    EXPECT_EQ(div->x, 0);
    EXPECT_EQ(div->y, 240);
    EXPECT_EQ(div->xsize, 640);
    EXPECT_EQ(div->ysize, div_ysize);
    EXPECT_EQ(app->notes_editor->y, 0);
    EXPECT_EQ(app->notes_editor->ysize, 240);
    EXPECT_EQ(app->notes_editor->xsize, 640);
    for (window *w : {app->timeline_editor, app->sound_net_editor}) {
        EXPECT_EQ(w->y, 240 + div_ysize) << w->name;
        EXPECT_EQ(w->ysize, 480 - 240 - div_ysize) << w->name;
        EXPECT_EQ(w->xsize, 640) << w->name;
    }
    int timeline_index = -1, net_index = -1;
    for (int i = 0; i < main_win->childs_num; i++) {
        if (main_win->childs[i] == app->timeline_editor)
            timeline_index = i;
        if (main_win->childs[i] == app->sound_net_editor)
            net_index = i;
    }
    EXPECT_GT(net_index, timeline_index);
    EXPECT_EQ(app->volume_win->parent, div);
    EXPECT_EQ(app->volume_win->x, 640 * 60 / 100);
    EXPECT_EQ(app->volume_win->y, 2);
    EXPECT_EQ(app->volume_win->x + app->volume_win->xsize, 640 - 2);
    EXPECT_EQ(app->volume_win->ysize, div_ysize - 4);
    ASSERT_NE(vdiv_win, nullptr);
    EXPECT_EQ(vdiv_win->parent, app->sound_net_editor);
    EXPECT_EQ(ctrls_win->x + ctrls_win->xsize, vdiv_win->x);
    EXPECT_EQ(net_view_win->x, vdiv_win->x + vdiv_win->xsize);
    EXPECT_EQ(net_view_win->x + net_view_win->xsize, 640);

    // The logo's frame is drawn over everything, the desktop colour nowhere else shows.
    EXPECT_EQ(headless_wm::pixel(logo->x, logo->y), 0x0000);
    EXPECT_EQ(headless_wm::pixel(logo->x + logo->xsize - 1, logo->y + logo->ysize - 1), 0x0000);
}

TEST_F(ShellTest, LogoClosesOnPenReleaseButAtOnceOnAKey)
{
    ASSERT_NE(logo, nullptr);
    int cx = logo->x + logo->xsize / 2, cy = logo->y + logo->ysize / 2;
    // A point of the divider the logo covers (left of the grip and of the meter).
    int dx = 300, dy = app->divider->screen_y + app->divider->ysize / 2;
    ASSERT_LT(logo->x, dx);
    ASSERT_LT(logo->y, dy);
    ASSERT_NE(headless_wm::pixel(dx, dy), 0xC618) << "the logo is drawn over the divider";
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, cx, cy, PEN_LEFT);
    h.drain();
    EXPECT_TRUE(logo->visible) << "a pen-down alone keeps the logo";
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, cx, cy, PEN_LEFT);
    h.drain();
    EXPECT_FALSE(logo->visible);
    EXPECT_EQ(wm()->focus, root);
    EXPECT_EQ(headless_wm::pixel(dx, dy), 0xC618) << "the divider shows where the logo was";
}

TEST_F(ShellTest, LogoClosesOnKeyDown)
{
    ASSERT_NE(logo, nullptr);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_A);
    step();
    step();
    EXPECT_FALSE(logo->visible);
    EXPECT_EQ(wm()->focus, root);
}

TEST_F(ShellTest, MainWindowPicture)
{
    close_logo();
    win_redraw(root, wm());
    EXPECT_EQ(display_headless_screenshot("shell_main_window.png"), 0);
    // The song beside it: the real-window check opens it to show the same state (the new
    // pattern's icon is drawn from the clock).
    EXPECT_EQ(kvarel_save_song("shell_main_window.kvarel", app->engine), 0);
    // The divider's colour between the notes editor and the lower editors.
    EXPECT_EQ(headless_wm::pixel(100, 240 + app->divider->ysize / 2), 0xC618);
    EXPECT_EQ(headless_wm::pixel(1, 400), 0xD69A) << "controllers panel left of vdiv (left of its bars)";
}

// "Exit to OS?": the answer decides, and an Escape while the question is open goes to
// the dialog (which takes it as No) instead of opening a second one.
int dialog_frames(wmanager *wm)
{
    int frames = 0;
    for (int i = 0; wm->root && i < wm->root->childs_num; i++)
        if (wm->root->childs[i]->visible && std::string(wm->root->childs[i]->name) == "decorator")
            frames++;
    return frames;
}
int dialog_frames_max = 0;
int32_t dialog_watching_hook(win_event *ev, wmanager *wm)
{
    int32_t result = app_event_hook(ev, wm);
    int frames = dialog_frames(wm);
    dialog_frames_max = frames > dialog_frames_max ? frames : dialog_frames_max;
    return result;
}

TEST_F(ShellTest, ExitQuestionAnsweredAndNeverAskedTwice)
{
    close_logo();
    wm()->event_hook = dialog_watching_hook;
    struct answer_case {
        std::vector<int> keys; // after the first Escape, queued before the dialog runs
        bool exits;
    };
    const answer_case cases[] = {
        {{SYSKEY_A + ('N' - 'A')}, false},
        {{SYSKEY_ESCAPE}, false}, // the second Escape reaches the dialog: No
        {{SYSKEY_ESCAPE, SYSKEY_ESCAPE, SYSKEY_A + ('N' - 'A')}, false},
        {{SYSKEY_ENTER}, true},
        {{SYSKEY_A + ('Y' - 'A')}, true},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.keys.size());
        wm()->exit_request = 0;
        dialog_frames_max = 0;
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_ESCAPE);
        for (int key : c.keys)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, key);
        h.drain();
        EXPECT_EQ(dialog_frames_max, 1);
        EXPECT_EQ(wm_exit_requested(wm()), c.exits ? 1 : 0);
        EXPECT_NE(app, nullptr) << "the studio keeps running until the main loop ends";
        h.drain();
        EXPECT_EQ(dialog_frames(wm()), 0) << "the question is gone";
    }
    wm()->exit_request = 0;
}

// Menus open now, and the most seen at once, counted beside the questions.
int menus_open(wmanager *wm)
{
    int menus = 0;
    for (int i = 0; wm->root && i < wm->root->childs_num; i++)
        menus += wm->root->childs[i]->visible && wm->root->childs[i]->handler == popup_handler ? 1 : 0;
    return menus;
}
int menus_max = 0;
int32_t menu_watching_hook(win_event *ev, wmanager *wm)
{
    menus_max = std::max(menus_max, menus_open(wm));
    return dialog_watching_hook(ev, wm);
}

// While "Exit to OS?" waits, taps on the pattern grid and on the main menu button are
// not delivered (the grid's cursor stays, no menu opens), and Enter still answers.
TEST_F(ShellTest, ExitQuestionHoldsTheKeysAfterTapsBehindIt)
{
    close_logo();
    wm()->event_hook = menu_watching_hook;
    dialog_frames_max = menus_max = 0;
    auto *grid = static_cast<grid_data *>(pattern_grid_win->data);
    ASSERT_NE(grid, nullptr);
    ASSERT_GT(grid->track_w, 0);
    const int channel = grid->cursor_channel;
    window *menu_button = find_window(root, "Main menu");
    ASSERT_NE(menu_button, nullptr);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_ESCAPE);
    headless_wm::tap(pattern_grid_win->screen_x + grid->number_w + 3 * grid->track_w + 4,
                     pattern_grid_win->screen_y + 3 * grid->line_h + 2);
    headless_wm::tap(menu_button->screen_x + menu_button->xsize / 2, menu_button->screen_y + menu_button->ysize / 2);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_ENTER);
    h.drain();
    EXPECT_EQ(dialog_frames_max, 1);
    EXPECT_EQ(menus_max, 0);
    EXPECT_EQ(grid->cursor_channel, channel) << "the tap on the grid was not delivered";
    EXPECT_EQ(wm_exit_requested(wm()), 1);
    wm()->exit_request = 0;
}

// Escape while the main menu is open closes the menu and asks nothing.
TEST_F(ShellTest, EscapeInAMenuClosesTheMenuOnly)
{
    close_logo();
    wm()->event_hook = menu_watching_hook;
    dialog_frames_max = menus_max = 0;
    window *menu_button = find_window(root, "Main menu");
    ASSERT_NE(menu_button, nullptr);
    headless_wm::tap(menu_button->screen_x + menu_button->xsize / 2, menu_button->screen_y + menu_button->ysize / 2);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_ESCAPE);
    h.drain();
    EXPECT_EQ(menus_max, 1);
    EXPECT_EQ(menus_open(wm()), 0);
    EXPECT_EQ(dialog_frames_max, 0) << "no Exit question";
    EXPECT_EQ(wm_exit_requested(wm()), 0);
}

// Dragging the divider moves the border between the editors, and with it the crossing
// point of the sound net editor's "vdiv".
TEST_F(ShellTest, DividerDragMovesBothDividers)
{
    close_logo();
    window *div = app->divider;
    int y = div->screen_y + div->ysize / 2, vx = vdiv_win->x;
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, 100, y, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_MOVE, 130, y - 40, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, 130, y - 40, PEN_LEFT);
    h.drain();
    EXPECT_EQ(div->y, 200);
    EXPECT_EQ(app->notes_editor->ysize, 200);
    EXPECT_EQ(app->sound_net_editor->y, 200 + div->ysize);
    EXPECT_EQ(app->sound_net_editor->ysize, 480 - 200 - div->ysize);
    EXPECT_EQ(vdiv_win->x, vx + 30);
    EXPECT_EQ(ctrls_win->xsize, vx + 30);
}

// Volume 0..512 from the pen position: x * 512 / xsize; the wheel moves it by 4, never
// below 0 and never past the bar's end.
TEST_F(ShellTest, VolumeBarFollowsPenAndWheel)
{
    close_logo();
    window *vol = app->volume_win;
    std::atomic<int32_t> &volume = app->engine->net->global_volume;
    int y = vol->screen_y + vol->ysize / 2;

    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, vol->screen_x, y, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, vol->screen_x, y, PEN_LEFT);
    h.drain();
    EXPECT_EQ(volume, 0) << "left edge: 0 %";
    headless_wm::send(DISPLAY_MSG_WHEEL, vol->screen_x + 5, y, 0, 0, -120);
    h.drain();
    EXPECT_EQ(volume, 0) << "the wheel does not go below 0";
    // No white bar is drawn at 0 % (row 2 lies above the text).
    EXPECT_EQ(headless_wm::pixel(vol->screen_x + 2, vol->screen_y + 2), 0x8410);

    int right = vol->screen_x + vol->xsize - 1;
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, right, y, PEN_LEFT);
    h.drain();
    EXPECT_EQ(volume, (vol->xsize - 1) * 512 / vol->xsize) << "right edge: about 200 %";
    // Dragged past the end while holding the pen: the bar ends at 200 %.
    headless_wm::send(DISPLAY_MSG_MOVE, 639, y, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, 639, y, PEN_LEFT);
    h.drain();
    EXPECT_EQ(volume, 512);
    headless_wm::send(DISPLAY_MSG_WHEEL, right - 5, y, 0, 0, 120);
    h.drain();
    EXPECT_EQ(volume, 512);
    headless_wm::send(DISPLAY_MSG_WHEEL, right - 5, y, 0, 0, -120);
    h.drain();
    EXPECT_EQ(volume, 508);

    // Half way: 100 %, bars lit over the left half only.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, vol->screen_x + vol->xsize / 2, y, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, vol->screen_x + vol->xsize / 2, y, PEN_LEFT);
    h.drain();
    EXPECT_NEAR(volume, 256, 512 / vol->xsize + 1);
    EXPECT_EQ(headless_wm::pixel(vol->screen_x + 2, vol->screen_y + 2), 0xFFFF);
    EXPECT_EQ(headless_wm::pixel(vol->screen_x + vol->xsize - 3, vol->screen_y + 2), 0x8410);
}

// The meter is drawn while sound is heard; when the level falls to 0 with the song
// stopped, the divider is redrawn once to erase it, and not again.
TEST_F(ShellTest, LevelMeterErasedByExactlyOneDividerRedraw)
{
    close_logo();
    app->engine->net->global_volume = 256;
    play_note();
    for (int i = 0; i < 4; i++)
        pump();
    ASSERT_GT(kvarel_get_level(0, app->engine) + kvarel_get_level(1, app->engine), 0);
    step();
    window *div = app->divider;
    int x0 = div->xsize * 60 / 100 - 6;
    EXPECT_EQ(headless_wm::pixel(x0 + 1, div->screen_y + div->ysize / 2), 0x738E) << "the meter's right bar is lit";

    count_draws_of(div);
    app->engine->net->global_volume = 0; // output silent from the next buffer on
    pump();
    pump();
    ASSERT_EQ(kvarel_get_level(0, app->engine) + kvarel_get_level(1, app->engine), 0);
    step(5);
    EXPECT_EQ(counted_draws, 1);
    EXPECT_EQ(headless_wm::pixel(x0 + 1, div->screen_y + div->ysize / 2), div->color);
}

// At rest the loop sleeps up to its idle limit; while sound is heard or after input it
// wakes often enough for 25 updates a second.
TEST_F(ShellTest, MainLoopWaitsLongAtRestAndBrieflyWhileSounding)
{
    close_logo();
    now += 5000;
    step(3);
    EXPECT_GE(display_headless_last_wait(), 200) << "an idle studio does not poll";

    app->engine->net->global_volume = 256;
    play_note();
    for (int i = 0; i < 4; i++)
        pump();
    ASSERT_GT(kvarel_get_level(0, app->engine) + kvarel_get_level(1, app->engine), 0);
    step(2);
    EXPECT_LE(display_headless_last_wait(), 40);
    EXPECT_GT(display_headless_last_wait(), 0);

    app->engine->net->global_volume = 0;
    pump();
    pump();
    now += 5000;
    step(3);
    EXPECT_GE(display_headless_last_wait(), 200) << "back at rest once silent";

    // A key wakes the loop at once, before any sound is rendered.
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_A);
    step(2);
    EXPECT_LE(display_headless_last_wait(), 40);
}

// A key-down that reaches the window manager sounds within one device buffer: the
// pattern editor queues the live note, and the next buffer the device asks for starts
// with it. The GUI never waits for the audio thread on this path.
TEST_F(ShellTest, LiveNoteSoundsWithinOneDeviceBuffer)
{
    close_logo();
    app->engine->net->global_volume = 256;
    ASSERT_NE(editor_win, nullptr);
    // Short buffers and slow tempos: a tick (882 frames at 125 bpm) is longer than the
    // buffer, so a note must not wait for the next tick boundary.
    struct latency_case {
        int buffer, bpm;
    };
    int k = 0;
    for (latency_case c : {latency_case{1024, 125}, {256, 125}, {1024, 40}, {4096, 300}}) {
        SCOPED_TRACE(std::to_string(c.buffer) + " frames, " + std::to_string(c.bpm) + " bpm");
        app->engine->bpm = c.bpm;
        pump(c.buffer); // the device is running
        win_set_focus(editor_win, wm());
        int key = SYSKEY_A + ("QWER"[k++] - 'A');
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, key);
        h.drain();
        int frames = 0, first = -1;
        while (first < 0 && frames < 8 * c.buffer) {
            std::vector<int16_t> buffer = pump(c.buffer);
            first = first_sounding_frame(buffer);
            frames += first < 0 ? c.buffer : first;
        }
        ASSERT_GE(first, 0) << "the note never sounded";
        EXPECT_LE(frames, c.buffer);
        headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, key);
        h.drain();
        // Silence before the next case: the note is released and the echo cut.
        app->engine->net->global_volume = 0;
        for (int i = 0; i < 8; i++)
            pump(c.buffer);
        app->engine->net->global_volume = 256;
        kvarel_note clean{};
        clean.note = KVAREL_NOTE_CLEAN;
        kvarel_send_event(&clean, 0, app->engine);
        pump(c.buffer);
        ASSERT_EQ(first_sounding_frame(pump(c.buffer)), -1);
    }
    EXPECT_EQ(app->record_mode, 0);
}

TEST_F(ShellTest, PlaybackWakesTheLoopAndSuspendStopsIt)
{
    close_logo();
    ASSERT_EQ(sound_stream_headless_start_thread(256, 2, nullptr, nullptr), 0);
    kvarel_play(app->engine);
    ASSERT_EQ(app->engine->playing, 1);
    // Playing an empty song is silent, yet the play cursor moves: the loop wakes often.
    now += 5000;
    step(3);
    EXPECT_LE(display_headless_last_wait(), 40);
    headless_wm::send(DISPLAY_MSG_FOCUS_LOST);
    h.drain();
    EXPECT_EQ(app->engine->playing, 0);
    sound_stream_headless_end_thread();
}

TEST_F(ShellTest, ClosingTheMainWindowLeavesTheStreamSilent)
{
    close_logo();
    app->engine->net->global_volume = 256;
    play_note();
    ASSERT_GE(first_sounding_frame(pump()), 0);
    win_remove(main_win, wm());
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(sound_stream_get_user_data(), nullptr);
    EXPECT_EQ(sound_stream_stop_depth(), 0) << "the stream plays again after the close";
    EXPECT_EQ(wm()->fallback_win, nullptr);
    std::vector<int16_t> buffer(BUFFER_FRAMES * 2, 1);
    EXPECT_EQ(sound_stream_headless_pump(buffer.data(), BUFFER_FRAMES), 0);
    EXPECT_EQ(first_sounding_frame(buffer), -1);
    step(3); // the idle hook has no engine to look at
}

// The views' offsets belong to the studio: a studio started again in the same process
// (a test, or a program that restarts it) shows both views from their origin, not from
// where the previous studio left them.
TEST_F(ShellTest, RestartedStudioStartsWithFreshViewOffsets)
{
    close_logo();
    sound_net_set_view(300, -200, wm());
    timeline_set_view(48, 7, wm());
    int x = 0, y = 0;
    sound_net_get_view(&x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, -200);
    ASSERT_NE(timeline_get(), nullptr);
    EXPECT_EQ(timeline_get()->view_x, 48);
    EXPECT_EQ(timeline_get()->view_y, 7);

    app_deinit(wm());
    ASSERT_EQ(app, nullptr);
    ASSERT_EQ(app_init(wm()), 0);
    ASSERT_NE(app, nullptr);
    root = wm()->root;
    main_win = find_window(root, "Kvarel");
    logo = find_window(root, "Logo");
    sound_net_get_view(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_NE(timeline_get(), nullptr);
    EXPECT_EQ(timeline_get()->view_x, 0);
    EXPECT_EQ(timeline_get()->view_y, 0);
}

// Screens smaller than the studio's 640 x 480: the shell's windows stay inside the screen
// and their parents, and drawing stays inside the (reallocated) frame buffer.
void expect_inside(window *w, int xsize, int ysize)
{
    if (!w->visible)
        return;
    EXPECT_GE(w->xsize, 0) << w->name;
    EXPECT_GE(w->ysize, 0) << w->name;
    if (w->parent && w->xsize > 0 && w->ysize > 0) {
        EXPECT_GE(w->screen_x, w->parent->screen_x) << w->name;
        EXPECT_GE(w->screen_y, w->parent->screen_y) << w->name;
    }
    EXPECT_LE(w->screen_y, ysize) << w->name;
    EXPECT_LE(w->screen_x, xsize) << w->name;
    // The editors lay out their own widgets; the shell answers for its areas.
    bool shell_parent = w->parent == nullptr || (app && (w == app->divider || w == app->sound_net_editor)) ||
                        std::string(w->name) == "Kvarel";
    if (!shell_parent)
        return;
    for (int i = 0; i < w->childs_num; i++)
        expect_inside(w->childs[i], xsize, ysize);
}

TEST_F(ShellTest, SmallScreensKeepEveryWindowInside)
{
    close_logo();
    struct size_case {
        int x, y;
    };
    // The SDL window refuses less than 160 x 120; smaller sizes must merely not crash.
    for (size_case c : {size_case{320, 240}, {160, 120}, {1, 1}, {900, 700}, {640, 100}, {17, 9}}) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y));
        headless_wm::send(DISPLAY_MSG_SIZE, c.x, c.y);
        h.drain();
        EXPECT_EQ(root->xsize, c.x);
        EXPECT_EQ(root->ysize, c.y);
        if (c.x >= 160 && c.y >= 120) {
            EXPECT_LE(app->divider->y + app->divider->ysize, c.y);
            expect_inside(root, c.x, c.y);
        }
        play_note();
        pump();
        step(2); // the level meter draws into the shrunken divider
    }
    EXPECT_EQ(display_headless_screenshot("shell_resized.png"), 0);
}

} // namespace
