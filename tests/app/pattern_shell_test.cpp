// The pattern editor inside the real application shell: the main window with a filled
// pattern (a PNG for people to look at), and the play marker following playback through
// the shell's idle hook while the test pumps the headless sound stream.
#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "modnet/modnet.h"
#include "platform/headless_wm.h"
#include "platform/platform.h"
#include "song/song.h"

namespace {

class PatternShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        time_set_test_clock(&now);
        ASSERT_TRUE(h.started());
        ASSERT_EQ(sound_stream_init(44100, 2), 0);
        sound_stream_play();
        ASSERT_EQ(app_init(h.wm()), 0);
        ASSERT_NE(app, nullptr);
        headless_wm::key(SYSKEY_SPACE); // closes the logo
        drain();
        ASSERT_NE(pattern_grid_win, nullptr);
        ASSERT_NE(editor_win, nullptr);
    }
    void TearDown() override
    {
        app_deinit(h.wm());
        sound_stream_close();
        h.end();
        EXPECT_EQ(h.leaked_blocks(), 0);
        time_set_test_clock(nullptr);
    }
    void drain()
    {
        now += 300;
        h.drain();
    }
    kvarel_note &cell(int line, int channel)
    {
        kvarel_pattern *p = app->engine->patterns[0];
        return p->data[line * p->data_xsize + channel];
    }
    // Renders device buffers on this thread until slot 0 plays `line`. A buffer of 2048
    // frames is shorter than a line (5292 frames) and long enough to leave history
    // entries (one per 1/64 s) for the idle hook to read the playing line from.
    bool pump_to_line(int line)
    {
        std::vector<int16_t> buffer(2048 * 2);
        for (int i = 0; i < 1000; i++) {
            if (app->engine->infos[0].line == line)
                return true;
            sound_stream_headless_pump(buffer.data(), 2048);
        }
        return false;
    }
    void step(int n)
    {
        for (int i = 0; i < n; i++) {
            now += 20;
            wm_step(h.wm());
        }
    }

    std::atomic<uint32_t> now{5000};
    headless_wm h{640, 480, app_event_hook};
};

} // namespace

TEST_F(PatternShellTest, MainWindowWithAFilledPattern)
{
    // A bass line, a melody with velocities, a controller ramp and a tempo change.
    const uint8_t melody[] = {61, 0, 64, 0, 68, 66, 64, 0, 61, 0, 59, 0, 56, 0, 0, 128};
    for (int l = 0; l < 32; l++) {
        if (l % 4 == 0)
            cell(l, 0) = kvarel_note{static_cast<uint8_t>(l % 8 ? 37 : 32), 0, 2, 0, 0, 0};
        if (uint8_t n = melody[l % 16])
            cell(l, 1) = kvarel_note{n, static_cast<uint8_t>(n == 128 ? 0 : 0x41 + (l % 16) * 2), 2, 0, 0, 0};
        cell(l, 2).ctl = 0x0100;
        cell(l, 2).ctl_val = static_cast<uint16_t>(l * 0x400);
    }
    cell(0, 3) = kvarel_note{0, 0, 0, 0, 0x000F, 140};
    app->record_mode = 1;
    headless_wm::key(SYSKEY_DOWN);
    headless_wm::key(SYSKEY_DOWN);
    drain();
    win_redraw(h.wm()->root, h.wm());
    EXPECT_EQ(display_headless_screenshot("pattern_main_window.png"), 0);
    // The grid fills the notes editor less the scroll bar and the controls below it.
    const int S = h.wm()->control_size, R = 6 * h.wm()->hires + 20;
    EXPECT_EQ(pattern_grid_win->xsize, app->notes_editor->xsize - S);
    EXPECT_EQ(pattern_grid_win->ysize, app->notes_editor->ysize - R - S);
}

// With follow mode off: the grid stays put and the tick moves (follow mode itself is
// tested with the studio's feedback).
TEST_F(PatternShellTest, PlayMarkerFollowsPlayback)
{
    struct follow_back {
        ~follow_back() { app_follow = 1; }
    } restore;
    app_follow = 0;
    kvarel_engine *e = app->engine;
    grid_data *g = static_cast<grid_data *>(pattern_grid_win->data);
    const int rows = pattern_grid_win->ysize / g->line_h;
    // The blank column just left of channel 1, in the middle of a line's row.
    const int x = pattern_grid_win->screen_x + g->number_w + g->track_w - 2;
    auto row_pixel = [&](int line) {
        return headless_wm::pixel(x, pattern_grid_win->screen_y + (line + rows / 2) * g->line_h + g->line_h / 2);
    };
    const uint16_t idle3 = row_pixel(3), idle6 = row_pixel(6);
    ASSERT_EQ(kvarel_queue_play(e), 1);
    ASSERT_TRUE(pump_to_line(3));
    step(3);
    EXPECT_EQ(row_pixel(3), wm_mix_color(0xFFFF, idle3, 200));
    EXPECT_EQ(row_pixel(6), idle6);
    ASSERT_TRUE(pump_to_line(6));
    step(3);
    EXPECT_EQ(row_pixel(3), idle3);
    EXPECT_EQ(row_pixel(6), wm_mix_color(0xFFFF, idle6, 200));
    EXPECT_EQ(e->infos[0].drawn_line, 6);
}
