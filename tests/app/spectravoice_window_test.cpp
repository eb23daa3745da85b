// The SpectraVoice's own window in the controllers panel: "Render" rebuilds the
// wavetable from the harmonic controllers (a changed controller alone does not), the
// next note plays the new table, Render while the audio thread plays (table sizes
// changing under it), and a screenshot of the window in the panel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modnet/sampler.h"
#include "studio_rig.h"

namespace studio_test {
namespace {

constexpr int SV_CTL_SAMPLE_SIZE = 7;
constexpr int SV_CTL_HARMONIC = 8;
constexpr int SV_CTL_H_FREQ = 9;
constexpr int SV_CTL_H_VOLUME = 10;

class SpectraVoiceWindowTest : public studio_rig {
protected:
    void SetUp() override
    {
        studio_rig::SetUp();
        if (HasFatalFailure())
            return;
        slot = add_synth_paused(MODNET_TYPE_SPECTRAVOICE, 300, 300);
        ASSERT_GE(slot, 0);
        sound_stream_stop();
        modnet_make_link(0, slot, net()); // heard at the output
        sound_stream_play();
        // Thirteen controller bars: the divider goes up so that the panel holds them
        // and the window below them, as a user makes room for them.
        const int x = app->divider->screen_x + 20, y = app->divider->screen_y + app->divider->ysize / 2;
        pen_down(x, y);
        pen_move(x, y - 100);
        pen_move(x, 60);
        pen_up(x, 60);
        tap_slot(slot);
        ASSERT_EQ(selected_synth, slot);
        gui = net()->synths[slot].gui_window;
        ASSERT_NE(gui, nullptr) << "the module made its window";
        render = find_window(gui, "Render");
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(render->visible) << "shown below the bars";
        ASSERT_LT(render->screen_y + render->ysize, wm()->screen_ysize) << "on the screen";
    }
    std::vector<int16_t> table(int s)
    {
        int size = 0;
        const int16_t *t = spectravoice_wavetable(net()->synths[s].data, &size);
        return t ? std::vector<int16_t>(t, t + size) : std::vector<int16_t>();
    }
    // A controller change as the panel sends it (direct controllers take the value).
    void set_ctl(int ctl, int value)
    {
        kvarel_note cell{};
        cell.synth = static_cast<uint8_t>(slot + 1);
        cell.ctl = static_cast<uint16_t>((ctl + 1) << 8);
        cell.ctl_val = static_cast<uint16_t>(value);
        ASSERT_EQ(kvarel_send_event(&cell, 0, engine()), 1);
    }
    void play_note(int note)
    {
        kvarel_note cell{};
        cell.note = static_cast<uint8_t>(note);
        cell.synth = static_cast<uint8_t>(slot + 1);
        ASSERT_EQ(kvarel_send_event(&cell, 1, engine()), 1);
    }
    int slot = -1;
    window *gui = nullptr, *render = nullptr;
};

TEST_F(SpectraVoiceWindowTest, RenderRebuildsTheTableFromChangedHarmonics)
{
    const std::vector<int16_t> before = table(slot);
    ASSERT_EQ(before.size(), 8192u);
    set_ctl(SV_CTL_HARMONIC, 1);
    set_ctl(SV_CTL_H_FREQ, 2500);
    set_ctl(SV_CTL_H_VOLUME, 200);
    pump(64);
    EXPECT_EQ(table(slot), before) << "a controller change waits for Render";

    tap_window(render);
    const std::vector<int16_t> after = table(slot);
    EXPECT_NE(after, before);

    // The same harmonics rebuilt directly give the same table.
    sound_stream_stop();
    const int ref = modnet_add_synth_type(MODNET_TYPE_SPECTRAVOICE, nullptr, 0, 400, 400, net());
    ASSERT_GE(ref, 0);
    for (int c = 0; c < 4; c++) {
        int size = 0;
        modnet_get_chunk_info(slot, c, net(), &size, nullptr);
        std::memcpy(modnet_get_chunk(ref, c, net()), modnet_get_chunk(slot, c, net()), static_cast<size_t>(size));
    }
    sound_stream_play();
    spectravoice_recalc_samples(net()->synths[ref].data, ref, net());
    EXPECT_EQ(table(ref), after);

    // The next note plays it.
    play_note(48);
    bool sound = false;
    for (int i = 0; i < 4; i++)
        for (int16_t v : pump(1024))
            sound = sound || v != 0;
    EXPECT_TRUE(sound);
}

// Render replaces the table (its size too) while the audio thread plays notes from it:
// the table changes only with the stream paused, so the sanitizers see no freed or
// half-written table read.
TEST_F(SpectraVoiceWindowTest, ThreadRenderWhileTheAudioThreadPlays)
{
    clock_under_pause = true;
    ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
    kvarel_play(engine());
    for (int round = 0; round < 6; round++) {
        play_note(40 + round);
        set_ctl(SV_CTL_SAMPLE_SIZE, round % 3);
        set_ctl(SV_CTL_H_FREQ, 500 + 300 * round);
        advance(20);
        tap_window(render);
    }
    kvarel_stop(engine());
    sound_stream_headless_end_thread();
    clock_under_pause = false;
    pump(64);
    tap_window(render);
    EXPECT_EQ(table(slot).size(), static_cast<size_t>(4096 << (5 % 3))) << "the last Sample size";
}

TEST_F(SpectraVoiceWindowTest, Screenshot)
{
    win_redraw(wm()->root, wm());
    EXPECT_EQ(headless_wm::pixel(render->screen_x + render->xsize / 2, render->screen_y + 2), 0xB596)
        << "the button's face";
    EXPECT_EQ(display_headless_screenshot("spectravoice_window.png"), 0);
}

} // namespace
} // namespace studio_test
