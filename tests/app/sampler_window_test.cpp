// The Sampler's window in the controllers panel ("Load", "Edit"), the "Sample editor"
// dialog with its two pages, loading an instrument through the file dialog, and the
// waveform view: selection, zoom, panning, loop handles, keys, and what it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sampler_rig.h"

namespace studio_test {
namespace {

using SamplerWindowTest = sampler_rig;

std::string chunk_bytes(int slot, int num, modnet_net *net)
{
    int size = 0;
    modnet_get_chunk_info(slot, num, net, &size, nullptr);
    const char *p = static_cast<const char *>(modnet_get_chunk(slot, num, net));
    return p ? std::string(p, static_cast<size_t>(size)) : std::string("(none)");
}

TEST_F(SamplerWindowTest, PanelEmbedsTheWindowAndEditOpensTheDialog)
{
    const int fh = char_height(wm()), W = wm()->button_xsize;
    EXPECT_EQ(cd()->embedded_gui, gui());
    EXPECT_EQ(gui()->parent, ctrls_win);
    EXPECT_TRUE(gui()->visible);
    ASSERT_NE(gd()->load_button, nullptr);
    ASSERT_NE(gd()->edit_button, nullptr);
    EXPECT_TRUE(gd()->load_button->visible);
    EXPECT_EQ(gd()->load_button->xsize, W);
    EXPECT_EQ(gd()->load_button->ysize, fh + 12);
    EXPECT_EQ(gd()->edit_button->y, fh + 14);
    EXPECT_EQ(gd()->edit_button->ysize, fh + 12);
    EXPECT_EQ(gd()->sampler, sampler);
    EXPECT_EQ(gd()->slot, slot);
    ASSERT_NE(frame(), nullptr);
    EXPECT_FALSE(frame()->visible) << "the dialog starts hidden";
    EXPECT_EQ(display_headless_screenshot("sampler_window_panel.png"), 0);

    tap_window(gd()->edit_button);
    ASSERT_TRUE(frame()->visible);
    EXPECT_EQ(frame()->childs[0]->xsize, 480);
    EXPECT_EQ(frame()->childs[0]->ysize, 320);
    EXPECT_EQ(ed()->page, 1) << "Envelopes first";
    EXPECT_TRUE(ed()->envelopes_left->visible);
    EXPECT_TRUE(ed()->envelopes_right->visible);
    EXPECT_FALSE(ed()->samples_left->visible);
    EXPECT_FALSE(ed()->samples_right->visible);
    // The editors are connected to this sampler.
    EXPECT_EQ(list()->sampler, sampler);
    EXPECT_EQ(list()->slot, slot);
    EXPECT_EQ(wave()->list, list());
    EXPECT_EQ(wave()->net, net());
    auto *env = static_cast<envelope_data *>(ed()->envelopes_right->data);
    EXPECT_EQ(env->sampler, sampler);
    EXPECT_EQ(env->vol_point, -1);
    EXPECT_EQ(env->pan_point, -1);
    // The editors sit left and right of the divider, above the tab row.
    window *div = ed()->divider;
    EXPECT_EQ(ed()->envelopes_left->x + ed()->envelopes_left->xsize, div->x - 2);
    EXPECT_EQ(ed()->envelopes_right->x, div->x + div->xsize + 2);
    EXPECT_EQ(ed()->envelopes_right->y + ed()->envelopes_right->ysize, frame()->childs[0]->ysize - (fh + 16));

    open_samples_page();
    EXPECT_TRUE(ed()->samples_left->visible);
    EXPECT_TRUE(ed()->samples_right->visible);
    EXPECT_FALSE(ed()->envelopes_left->visible);
    EXPECT_FALSE(ed()->envelopes_right->visible);
    EXPECT_EQ(ed()->samples_left->x + ed()->samples_left->xsize, div->x - 2);
    EXPECT_EQ(ed()->samples_right->x, div->x + div->xsize + 2);
    window *content = frame()->childs[0];
    const int tab_w = (content->xsize - W - 6) / 2;
    EXPECT_EQ(headless_wm::pixel(content->screen_x + W + 4 + 2, content->screen_y + content->ysize - 6), 0x6FCD)
        << "the current tab is filled";
    EXPECT_NE(headless_wm::pixel(content->screen_x + W + 4 + tab_w + 4, content->screen_y + content->ysize - 6),
              0x6FCD);
    // Back to Envelopes with the right tab.
    tap(content->screen_x + W + 4 + tab_w + 10, content->screen_y + content->ysize - 8);
    EXPECT_EQ(ed()->page, 1);
    EXPECT_TRUE(ed()->envelopes_right->visible);
    EXPECT_FALSE(ed()->samples_right->visible);

    tap_window(ed()->close_button);
    EXPECT_FALSE(frame()->visible);
    EXPECT_TRUE(frame()->flags & WF_HIDDEN);
    tap_window(gd()->edit_button);
    EXPECT_TRUE(frame()->visible) << "Edit shows it again";
    tap_window(gd()->edit_button);
    EXPECT_FALSE(frame()->visible) << "and hides it";
}

TEST_F(SamplerWindowTest, RemovingTheSamplerTakesItsWindowsAway)
{
    tap_window(gd()->edit_button);
    window *gui_win = gui();
    window *dialog = frame();
    ASSERT_TRUE(dialog->visible);
    sound_stream_stop();
    modnet_remove_synth(slot, net());
    sound_stream_play();
    EXPECT_EQ(cd()->embedded_gui, nullptr) << "the panel keeps no pointer to the removed window";
    EXPECT_TRUE(gui_win->flags & WF_REMOVED);
    EXPECT_TRUE(dialog->flags & WF_REMOVED) << "the dialog went with its Sampler";
    // The panel rebuilds and draws without the synth.
    ctrls_rebuild(wm());
    wm_update_regions(wm());
    win_redraw(wm()->root, wm());
    drain();
    EXPECT_EQ(cd()->embedded_gui, nullptr);
}

// An XI instrument with one 8-bit sample of 4 frames (10, 20, -30, 40, delta coded).
std::string xi_file()
{
    std::string head(298, '\0');
    head.replace(0, 21, "Extended Instrument: ");
    head.replace(21, 5, "piano");
    head[43] = 0x1A;
    head[296] = 1; // one sample
    std::string sample_header(40, '\0');
    sample_header[0] = 4; // length in bytes
    sample_header[12] = 40; // volume
    sample_header.replace(18, 3, "one");
    const std::string data{10, 10, -50, 70};
    return head + sample_header + data;
}

TEST_F(SamplerWindowTest, LoadReadsInstrumentsAndRefusesDamagedFiles)
{
    const std::string folder = test_scratch_dir("samples");
    remember("kvarel_opensample", folder);
    ASSERT_TRUE(test_write_file(folder + "good.wav", wav_file(1, 16, le16(1000) + le16(-2000) + le16(3000))));
    ASSERT_TRUE(test_write_file(folder + "inst.xi", xi_file()));
    ASSERT_TRUE(test_write_file(folder + "junk.wav", "this is not a sound file"));
    ASSERT_TRUE(test_write_file(folder + "three.wav", wav_file(3, 16, std::string(12, '\1'))));
    ASSERT_TRUE(test_write_file(folder + "short.xi", xi_file().substr(0, 100)));

    std::string said;
    run({[&] { choose_file(wm(), "good.wav"); }, [&] { confirm_file(wm()); }},
        [&] { tap_window(gd()->load_button); });
    ASSERT_NE(header(0), nullptr);
    EXPECT_EQ(header(0)->length, 3);
    EXPECT_EQ(chunk_bytes(slot, sampler_data_chunk(0), net()), le16(1000) + le16(-2000) + le16(3000));
    EXPECT_EQ(sampler->dialog_busy, 0);

    run({[&] { choose_file(wm(), "inst.xi"); }, [&] { confirm_file(wm()); }},
        [&] { tap_window(gd()->load_button); });
    ASSERT_NE(header(0), nullptr);
    EXPECT_EQ(header(0)->length, 4);
    EXPECT_EQ(header(0)->volume, 64) << "the window loads with every sample at full volume";
    EXPECT_EQ(chunk_bytes(slot, sampler_data_chunk(0), net()), std::string({10, 20, -30, 40}));
    const std::string instrument = chunk_bytes(slot, 0, net());
    const std::string hdr = chunk_bytes(slot, 1, net()), data = chunk_bytes(slot, 2, net());

    for (const char *bad : {"junk.wav", "three.wav", "short.xi"}) {
        SCOPED_TRACE(bad);
        std::string said;
        run({[&] { choose_file(wm(), bad); }, [&] { confirm_file(wm()); },
             [&] {
                 said = dialog_text(wm());
                 press(SYSKEY_ENTER);
             }},
            [&] { tap_window(gd()->load_button); });
        EXPECT_NE(said.find("could not be loaded"), std::string::npos) << said;
        EXPECT_EQ(chunk_bytes(slot, 0, net()), instrument) << "the instrument is as it was";
        EXPECT_EQ(chunk_bytes(slot, 1, net()), hdr);
        EXPECT_EQ(chunk_bytes(slot, 2, net()), data);
        EXPECT_EQ(sampler->dialog_busy, 0);
    }

    // Cancelling the file dialog changes nothing either.
    run({[&] {
            auto *fd = static_cast<files_data *>(open_frame(wm(), files_handler)->data);
            tap_window(fd->cancel_button);
        }},
        [&] { tap_window(gd()->load_button); });
    EXPECT_EQ(chunk_bytes(slot, 2, net()), data);
}

TEST_F(SamplerWindowTest, SamplesPageScreenshotWithALoopedSample)
{
    const int n = 30000;
    put_sample(0, n, false,
               [](int i) { return static_cast<int>(20000 * std::sin(i * 0.002) * (1.0 - i / 40000.0)); },
               SAMPLER_LOOP_FORWARD, 9000, 15000);
    put_sample(1, 2000, true, [](int i) { return (i % 200) * 150 - 15000; });
    open_samples_page();
    win_redraw(wm()->root, wm());
    drain();
    EXPECT_EQ(wave()->zoom, n / wave_win()->xsize) << "the first draw fits the sample";
    EXPECT_EQ(wave()->offset, n / 2);
    wave()->sel_start = 2000;
    wave()->sel_len = 4000;
    win_redraw(wave_win(), wm());
    EXPECT_EQ(display_headless_screenshot("sampler_samples_page.png"), 0);
    // The stereo sample in slot 1.
    list()->selected_sample = 1;
    win_redraw(frame(), wm());
    EXPECT_EQ(wave()->zoom, 2000 / wave_win()->xsize > 1 ? 2000 / wave_win()->xsize : 1);
    EXPECT_EQ(display_headless_screenshot("sampler_samples_page_stereo.png"), 0);
}

// What the view draws: the trace's rows for known values, the selection's columns, the
// loop handles, and at a zoom of many frames per column the column's whole range.
TEST_F(SamplerWindowTest, WaveViewDrawsValuesSelectionAndLoop)
{
    const int n = 400;
    // Frames 0..199 hold +64 (high byte), 200..399 hold -64.
    put_sample(0, n, false, [](int i) { return i < 200 ? 64 * 256 : -64 * 256; }, SAMPLER_LOOP_FORWARD, 100, 200);
    open_samples_page();
    wave_data *v = wave();
    v->zoom = 1;
    v->offset = 200;
    v->sel_start = 150;
    v->sel_len = 20;
    win_redraw(wave_win(), wm());
    const int H = wave_height(), xs = wave_win()->xsize, c = xs / 2;
    const int y_pos = H / 2 + 64 * (H / 2) / 128, y_neg = H / 2 - 64 * (H / 2) / 128;
    // Column c shows frame 200 (-64); c - 10 shows frame 190 (+64).
    EXPECT_EQ(headless_wm::pixel(wx(c + 10), wy(y_neg)), 0x0000);
    EXPECT_EQ(headless_wm::pixel(wx(c - 10 - 60), wy(y_pos)), 0x0000);
    EXPECT_NE(headless_wm::pixel(wx(c + 10), wy(y_pos)), 0x0000);
    // Selection frames 150..169: columns c - 50 .. c - 31 filled.
    EXPECT_EQ(headless_wm::pixel(wx(c - 40), wy(H / 2 + 5)), 0x6FCD);
    EXPECT_NE(headless_wm::pixel(wx(c - 20), wy(H / 2 + 5)), 0x6FCD);
    // Loop 100..300: a start handle at the top from column c - 100, an end handle at
    // the bottom ending at column c + 100.
    const uint16_t handle = headless_wm::pixel(wx(c - 100 + 1), wy(1));
    EXPECT_EQ(headless_wm::pixel(wx(c + 100 - 1), wy(H - 2)), handle);
    EXPECT_NE(handle, wave_win()->color);
    EXPECT_NE(headless_wm::pixel(wx(c - 100 - 2), wy(1)), handle);

    // Zoomed out: each column spans both halves somewhere, so the outline covers from
    // y_neg to y_pos in the column that holds frame 200.
    v->zoom = 16;
    v->offset = 200 - 8;
    v->sel_len = 0;
    win_redraw(wave_win(), wm());
    for (int y = y_neg; y <= y_pos; y++)
        EXPECT_EQ(headless_wm::pixel(wx(c), wy(y)), 0x0000) << "row " << y;
}

// A zoomed-out view of a long sample reads the block summary; after an edit the summary
// is rebuilt, so the outline follows the new data.
TEST_F(SamplerWindowTest, ZoomedOutOutlineFollowsEdits)
{
    const int n = 200000;
    put_sample(0, n, false, [](int i) { return i >= 100000 && i < 100100 ? 100 * 256 : 0; });
    open_samples_page();
    wave_data *v = wave();
    ASSERT_GE(v->zoom, 512);
    const int H = wave_height(), col = static_cast<int>((100050 - v->offset) / v->zoom + wave_win()->xsize / 2);
    const int y_peak = H / 2 + 100 * (H / 2) / 128;
    EXPECT_EQ(headless_wm::pixel(wx(col), wy(y_peak)), 0x0000) << "a 100-frame burst shows in its column";
    v->sel_start = 100000;
    v->sel_len = 100;
    sample_editor_do_menu_command(SAMPLE_CMD_CLEAR, v, wm());
    EXPECT_NE(headless_wm::pixel(wx(col), wy(y_peak)), 0x0000) << "cleared: the outline is flat again";
}

TEST_F(SamplerWindowTest, PenSelectsPansZoomsAndDragsTheLoopHandles)
{
    const int n = 1000;
    put_sample(0, n, false, [](int i) { return i * 30; }, SAMPLER_LOOP_FORWARD, 400, 200);
    open_samples_page();
    wave_data *v = wave();
    v->zoom = 2;
    v->offset = 500;
    win_redraw(wave_win(), wm());
    const int H = wave_height(), c = wave_win()->xsize / 2;

    // Selecting: the pen-down frame and a drag to the right, then to the left.
    pen_down(wx(c + 20), wy(H / 2));
    EXPECT_EQ(v->sel_start, 540);
    EXPECT_EQ(v->sel_len, 1);
    pen_move(wx(c + 30), wy(H / 2));
    EXPECT_EQ(v->sel_len, 21);
    pen_move(wx(c), wy(H / 2));
    EXPECT_EQ(v->sel_len, -39);
    pen_up(wx(c), wy(H / 2));
    EXPECT_EQ(v->drag_mode, -1);

    // Panning with the middle button.
    pen_down(wx(c), wy(H / 2), PEN_MIDDLE);
    pen_move(wx(c - 50), wy(H / 2), PEN_MIDDLE);
    EXPECT_EQ(v->offset, 600);
    pen_up(wx(c - 50), wy(H / 2), PEN_MIDDLE);
    v->offset = 500;
    win_redraw(wave_win(), wm());

    // The loop-start handle (column c - 50) dragged right past the loop end (c + 50):
    // it becomes the end handle, and the loop never has a negative length.
    pen_down(wx(c - 50 + 3), wy(3));
    EXPECT_EQ(v->drag_mode, 2);
    pen_move(wx(c + 3), wy(3));
    EXPECT_EQ(header()->loop_start, 500);
    EXPECT_EQ(header()->loop_length, 100);
    pen_move(wx(c + 80 + 3), wy(3));
    EXPECT_EQ(v->drag_mode, 3);
    EXPECT_EQ(header()->loop_start, 600);
    EXPECT_EQ(header()->loop_length, 60);
    pen_up(wx(c + 83), wy(3));

    // Dragged beyond the view (the view keeps the pen) and as far as the screen goes,
    // at a zoom where that is past the sample's end: limited to the end.
    v->zoom = 10;
    win_redraw(wave_win(), wm());
    const int end_col = (660 - 500) / 10 + c;
    pen_down(wx(end_col - 3), wy(H - 3));
    EXPECT_EQ(v->drag_mode, 3);
    pen_move(wm()->screen_xsize - 1, wy(H - 3));
    EXPECT_EQ(header()->loop_start, 600);
    EXPECT_EQ(header()->loop_length, 400);
    // And to the screen's left edge: past the loop start to frame 0.
    pen_move(0, wy(H - 3));
    EXPECT_EQ(v->drag_mode, 2);
    EXPECT_EQ(header()->loop_start, 0);
    EXPECT_EQ(header()->loop_length, 600);
    pen_up(0, wy(H - 3));
    EXPECT_EQ(v->drag_mode, -1);
    v->zoom = 4;

    // Wheel and buttons zoom: 4 -> 3 -> 2 and back; at 9 and above by halves.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, wx(c), wy(H / 2), PEN_WHEEL_UP);
    drain();
    EXPECT_EQ(v->zoom, 3);
    tap_window(v->plus);
    EXPECT_EQ(v->zoom, 2);
    tap_window(v->minus);
    EXPECT_EQ(v->zoom, 3);
    v->zoom = 9;
    tap_window(v->plus);
    EXPECT_EQ(v->zoom, 4);
    v->zoom = 1;
    v->offset = 17;
    const int fits = n / wave_win()->xsize + 1; // from this zoom the whole sample fits
    for (int i = 0; i < 20 && v->zoom < fits; i++)
        tap_window(v->minus);
    EXPECT_GE(v->zoom, fits);
    const int zoom = v->zoom;
    tap_window(v->minus);
    EXPECT_EQ(v->zoom, zoom) << "zooming out further only centres the sample";
    EXPECT_EQ(v->offset, n / 2);
}

TEST_F(SamplerWindowTest, KeysMoveTheSelectionAndRunCommands)
{
    put_sample(0, 100, true, [](int i) { return i * 100; });
    open_samples_page();
    wave_data *v = wave();
    v->zoom = 1;
    v->offset = 50;
    win_redraw(wave_win(), wm());
    const int c = wave_win()->xsize / 2;
    auto key = [&](int k) {
        press(k);
        drain();
    };
    tap(wx(c), wy(10)); // selects frame 50 and takes the focus
    ASSERT_EQ(wm()->focus, wave_win());
    key(SYSKEY_RIGHT);
    EXPECT_EQ(v->sel_start, 51);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
    key(SYSKEY_RIGHT);
    key(SYSKEY_RIGHT);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
    EXPECT_EQ(v->sel_len, 3);
    key(SYSKEY_DELETE); // frames 51..53
    EXPECT_EQ(header()->length, 97);
    EXPECT_EQ(v->sel_len, 0);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
    key(SYSKEY_A);
    EXPECT_EQ(v->sel_len, 97);
    key(SYSKEY_A + 2);
    key(SYSKEY_A + 21);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
    EXPECT_EQ(header()->length, 194) << "Ctrl+A, Ctrl+C, Ctrl+V doubles the sample";
    EXPECT_EQ(data_bytes(), 194 * 4);
}

TEST_F(SamplerWindowTest, RightButtonMenuRunsACommandAndEmptySlotsAreQuiet)
{
    open_samples_page();
    const int c = wave_win()->xsize / 2, H = wave_height();
    // An empty slot: pen, wheel and keys do nothing harmful; the view says so.
    pen_down(wx(c), wy(H / 2));
    pen_move(wx(c + 40), wy(H / 2));
    pen_up(wx(c + 40), wy(H / 2));
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, wx(c), wy(H / 2), PEN_WHEEL_DOWN);
    press(SYSKEY_DELETE);
    drain();
    EXPECT_EQ(header(0), nullptr);

    put_sample(0, 64, false, [](int i) { return i * 256; });
    wave()->zoom = -1;
    win_redraw(wave_win(), wm());
    std::string items;
    run({[&] {
             items = popup_items(wm());
             choose_item(wm(), SAMPLE_CMD_REVERSE);
         }},
        [&] {
            wave()->sel_start = 0;
            wave()->sel_len = 64;
            pen_down(wx(c), wy(H / 2), PEN_RIGHT);
            pen_up(wx(c), wy(H / 2), PEN_RIGHT);
        });
    EXPECT_EQ(items, "Select all\nCut\nDelete\nCopy\nPaste\nCrop\nClear\nSet loop\nSmooth\nFade in\nFade out\n"
                     "Normalize\nReverse\n");
    const auto *d = static_cast<const int16_t *>(modnet_get_chunk(slot, sampler_data_chunk(0), net()));
    EXPECT_EQ(d[0], 63 * 256);
    EXPECT_EQ(d[63], 0);
}

// The Loop bar beside the wave shows the mode Set loop gave, at once: the list is drawn
// again by the command, not only when the page is shown anew.
TEST_F(SamplerWindowTest, SetLoopShowsTheLoopModeAtOnce)
{
    put_sample(0, 64, false, [](int i) { return i * 256; });
    open_samples_page();
    window *loop_bar = list()->bars[4];
    ASSERT_NE(loop_bar, nullptr);
    EXPECT_EQ(scrollbar_get_pos(loop_bar), 0) << "no loop yet";
    wave()->sel_start = 8;
    wave()->sel_len = 16;
    sample_editor_do_menu_command(SAMPLE_CMD_SET_LOOP, wave(), wm());
    EXPECT_EQ(header()->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_FORWARD);
    EXPECT_EQ(scrollbar_get_pos(loop_bar), 1) << "the bar shows \"on\" without a page switch";
}

} // namespace
} // namespace studio_test
