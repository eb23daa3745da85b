// The studio's feedback and playback keys in the whole studio: the transport keys from
// any window and the Play menu that names them, follow mode, the status area's hover
// texts on the test clock, the window title, and a grown window's share of space.
#include <cstdlib>
#include <string>

#include "app/pattern_private.h"
#include "studio_rig.h"

namespace {

using namespace studio_test;

constexpr int SYSKEY_F9 = SYSKEY_F1 + 8;

class StudioTest : public studio_rig {
protected:
    void TearDown() override
    {
        if (audio_thread) {
            kvarel_stop(engine());
            sound_stream_headless_end_thread();
        }
        app_follow = 1;
        studio_rig::TearDown();
    }
    // The sequencer answers play and stop from a thread of its own.
    void start_audio()
    {
        ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
        audio_thread = true;
    }
    void key(int syskey, int modifier = 0)
    {
        if (modifier)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, modifier);
        press(syskey);
        if (modifier)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, modifier);
        drain();
    }
    void hover(int x, int y)
    {
        headless_wm::send(DISPLAY_MSG_MOVE, x, y, 0);
        h.drain();
    }
    void rest(uint32_t ms)
    {
        clock_ms += ms;
        h.drain();
    }
    editor_data *ed() { return static_cast<editor_data *>(editor_win->data); }
    std::string status() { return app_status_text() ? app_status_text() : ""; }
    bool audio_thread = false;
};

// F9 plays the song, F10 the pattern in a loop, F11 from the cursor line, F12 stops,
// whatever window has the keyboard; not while a question waits. The Play submenu names
// the keys beside its items and runs the same commands.
TEST_F(StudioTest, TransportKeysAndThePlayMenu)
{
    start_audio();
    kvarel_engine *e = engine();
    kvarel_pattern_set_number_of_lines(0, 64, e);
    ASSERT_EQ(kvarel_new_pattern(16, 4, 64, 0, e), 1);
    app->current_pattern = 0;
    // The keyboard with the timeline, not the grid: the keys act all the same.
    win_set_focus(timeline_get()->self, wm());

    app->record_mode = 1;
    key(SYSKEY_F9);
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->loop_pattern.load(), -1);
    EXPECT_EQ(app->record_mode, 0) << "playing leaves record mode";
    // Follow mode while the sequencer really plays: the cursor keeps up with the line.
    for (int i = 0; i < 20; i++) {
        sound_stream_stop();
        clock_ms += 50;
        sound_stream_play();
        h.drain();
        const int played = kvarel_info_line(&e->infos[0]);
        if (played >= 0) {
            EXPECT_LE(std::abs(pattern_cursor_line() - played), 1) << "step " << i;
        }
    }
    key(SYSKEY_F9 + 3);
    EXPECT_EQ(e->playing.load(), 0);

    key(SYSKEY_F9 + 1);
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->loop_pattern.load(), 0);
    key(SYSKEY_F9 + 3);

    kvarel_set_position(0, e);
    pattern_set_cursor_line(40, wm());
    key(SYSKEY_F9 + 2);
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_GE(e->line.load(), 40) << "from the cursor line, not from the song position";
    EXPECT_EQ(e->loop_pattern.load(), -1);
    key(SYSKEY_F9 + 3);
    EXPECT_EQ(e->playing.load(), 0);

    // Ctrl+F turns follow mode off and on, and says so.
    key(SYSKEY_A + 5, SYSKEY_CONTROL);
    EXPECT_EQ(app_follow, 0);
    EXPECT_NE(status().find("Follow off"), std::string::npos) << status();
    key(SYSKEY_A + 5, SYSKEY_CONTROL);
    EXPECT_EQ(app_follow, 1);

    // While "Exit to OS?" waits, F9 plays nothing.
    run({[&] { press(SYSKEY_F9); },
         [&] {
             EXPECT_EQ(e->playing.load(), 0);
             answer('n');
         }},
        [&] {
            press(SYSKEY_ESCAPE);
            drain();
            return 0;
        });
    EXPECT_EQ(e->playing.load(), 0);

    std::string items;
    run({[&] {
             for (int k = 0; k < wm()->root->childs_num; k++) {
                 window *w = wm()->root->childs[k];
                 if (w->visible && w->handler == popup_handler) {
                     auto *d = static_cast<popup_data *>(w->data);
                     for (int i = 0; i < d->item_count; i++)
                         items += std::string(d->item_text + d->item_start[i]) + "\n";
                 }
             }
             EXPECT_EQ(display_headless_screenshot("play_menu.png"), 0);
             choose_item(wm(), APP_PLAY_PATTERN);
         }},
        [&] {
            main_menu_run(MAIN_MENU_PLAY, wm());
            return 0;
        });
    EXPECT_EQ(items, "Play song\tF9\nPlay pattern\tF10\nPlay from cursor line\tF11\nStop\tF12\n"
                     "Follow playback: ON\tCtrl+F\n");
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->loop_pattern.load(), 0);
}

// While the song plays, follow mode keeps the playing line at the cursor row with a band
// across it, and shows the pattern the song has reached; with follow off the cursor
// stays and the tick marks the line.
TEST_F(StudioTest, FollowModeKeepsThePlayingLineAtTheCursorRow)
{
    kvarel_engine *e = engine();
    kvarel_pattern_set_number_of_lines(0, 64, e);
    ASSERT_EQ(kvarel_new_pattern(32, 4, 64, 0, e), 1);
    app->current_pattern = 0;
    pattern_set_cursor_line(0, wm());
    grid_data *gd = static_cast<grid_data *>(pattern_grid_win->data);
    // The playing state as the sequencer leaves it, without a sequencer: the test sets
    // the lines itself.
    e->playing.store(1);
    kvarel_set_info_line(&e->infos[0], 37);
    kvarel_set_info_line(&e->infos[1], -1);
    drain();
    EXPECT_EQ(pattern_cursor_line(), 37);
    // Yellow has much green and no blue; grey, white and black have green = 2 x blue.
    auto yellowish = [](uint16_t p) { return ((p >> 5) & 63) - 2 * (p & 31) > 30; };
    const int rows = pattern_grid_win->ysize / gd->line_h;
    const int row_top = pattern_grid_win->screen_y + rows / 2 * gd->line_h;
    const int left = pattern_grid_win->screen_x + 1;
    EXPECT_TRUE(yellowish(headless_wm::pixel(left, row_top))) << "the band's frame on the cursor row";
    EXPECT_FALSE(yellowish(headless_wm::pixel(left, row_top + gd->line_h))) << "not on the next row";
    EXPECT_EQ(display_headless_screenshot("follow_mode.png"), 0);

    // The song moves on to pattern 1: the grid shows it.
    kvarel_set_info_line(&e->infos[0], -1);
    kvarel_set_info_line(&e->infos[1], 5);
    drain();
    EXPECT_EQ(app->current_pattern, 1);
    EXPECT_EQ(pattern_cursor_line(), 5);

    // Follow off: the cursor stays where it is; only the tick left of each channel.
    app_follow = 0;
    pattern_set_cursor_line(20, wm());
    kvarel_set_info_line(&e->infos[1], 21);
    drain();
    win_redraw(pattern_grid_win, wm()); // the idle step redraws it when the song line moves
    EXPECT_EQ(pattern_cursor_line(), 20);
    const int next_top = row_top + gd->line_h;
    EXPECT_FALSE(yellowish(headless_wm::pixel(left, next_top))) << "no band on the played row";
    const int tick_x = pattern_grid_win->screen_x + gd->number_w + gd->track_w - 4; // left of channel 1
    EXPECT_GT(headless_wm::pixel(tick_x, next_top + gd->line_h / 2) >> 11, 24) << "the white tick";

    kvarel_set_info_line(&e->infos[1], -1);
    e->playing.store(0);
}

// The icon buttons say what they do once the pen rests on them (400 ms of the test
// clock); the text goes when the pen leaves.
TEST_F(StudioTest, HoverTextsOnTheIconButtons)
{
    struct hovered {
        window *w;
        const char *text;
    } cases[] = {
        {ed()->play, "Play the song from the beginning (F9)"},
        {ed()->stop, "Stop playing (F12)"},
        {ed()->record, "Record: typed notes are written (Space)"},
        {ed()->insert, "Insert an empty line (Insert)"},
        {app->volume_win, "Master volume: drag, or turn the wheel"},
        {find_window(net_view_win, "Link"), "Link: then tap the synth that feeds the selected one"},
        {find_window(net_view_win, "Go to patterns"), "Show the timeline of patterns"},
    };
    const int gx = pattern_grid_win->screen_x + 30, gy = pattern_grid_win->screen_y + 30;
    for (const hovered &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(c.w, nullptr);
        hover(c.w->screen_x + c.w->xsize / 2, c.w->screen_y + c.w->ysize / 2);
        rest(100);
        EXPECT_EQ(status(), "") << "not before the pen rests";
        rest(400);
        EXPECT_EQ(status(), c.text);
        hover(gx, gy); // the grid says nothing
        EXPECT_EQ(status(), "");
    }
    // Shown in the divider, left of the volume bar.
    hover(ed()->play->screen_x + 3, ed()->play->screen_y + 3);
    rest(500);
    window *area = find_window(app->divider, "Status area");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->visible);
    EXPECT_LE(area->screen_x + area->xsize, app->volume_win->screen_x);
    EXPECT_EQ(display_headless_screenshot("hover_play.png"), 0);
    hover(gx, gy);
    EXPECT_FALSE(area->visible) << "hidden again: the level meter shows";
    // A press on the button sends its text away while the pen stays there.
    hover(ed()->stop->screen_x + 3, ed()->stop->screen_y + 3);
    rest(500);
    EXPECT_EQ(status(), "Stop playing (F12)");
    tap_on(ed()->stop);
    drain();
    EXPECT_EQ(status(), "");
    rest(1000);
    EXPECT_EQ(status(), "") << "not back while the pen rests on the pressed button";
    // A message stays a few seconds, then goes.
    app_status("Saved song.kvarel", wm());
    rest(3000);
    EXPECT_EQ(status(), "Saved song.kvarel");
    rest(1500);
    EXPECT_EQ(status(), "");
}

// The title names the song and marks unsaved changes; the program's own title stays
// while no song is named and nothing changed.
TEST_F(StudioTest, WindowTitleNamesTheSongAndMarksChanges)
{
    app_title_update();
    const std::string plain = display_title();
    EXPECT_EQ(plain, "test") << "the title the display was opened with";
    engine()->patterns[0]->data[0].note = 50;
    app_title_update();
    EXPECT_EQ(std::string(display_title()), plain + " - untitled *");
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", "/music/tune.kvarel");
    app_title_update();
    EXPECT_EQ(std::string(display_title()), plain + " - tune.kvarel *");
    song_mark_saved();
    app_title_update();
    EXPECT_EQ(std::string(display_title()), plain + " - tune.kvarel");
    // Input brings the title up to date by itself a moment later.
    engine()->patterns[0]->data[0].note = 51;
    key(SYSKEY_DOWN);
    rest(300);
    EXPECT_EQ(std::string(display_title()), plain + " - tune.kvarel *");
}

// A window grown from 640 x 480 to 1200 x 960: the divider keeps its proportion (the grid
// gets its share of the height) and the piano's keys span the editor.
TEST_F(StudioTest, GrownWindowSharesTheSpace)
{
    grid_data *gd = static_cast<grid_data *>(pattern_grid_win->data);
    const int rows_before = pattern_grid_win->ysize / gd->line_h;
    const int divider_before = app->divider->y;
    headless_wm::send(DISPLAY_MSG_SIZE, 1200, 960);
    drain();
    ASSERT_EQ(wm()->screen_xsize, 1200);
    EXPECT_EQ(app->divider->y, divider_before * 2);
    EXPECT_GE(pattern_grid_win->ysize / gd->line_h, 2 * rows_before);
    // The piano's keys reach its octave band: the last key column is a key, not the band.
    window *piano = ed()->piano;
    // Right of the keys: the synth box (20 characters of 8-pixel text and 4 pixels), the
    // octave band (24) and the two octave buttons.
    const int keys_end = piano->xsize - 2 * wm()->control_size - 24 - (20 * 8 + 4);
    const int y = piano->screen_y + piano->ysize * 3 / 4;
    int key_pixels = 0;
    for (int x = keys_end * 3 / 4; x < keys_end; x++)
        key_pixels += headless_wm::pixel(piano->screen_x + x, y) != 0x3186;
    EXPECT_GT(key_pixels, keys_end / 5) << "white keys cover the last quarter";
    EXPECT_EQ(display_headless_screenshot("studio_1200x960.png"), 0);
}

} // namespace
