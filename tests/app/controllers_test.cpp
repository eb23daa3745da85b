// Controllers panel and synth dialogs in the studio: bars per controller and the module
// window below them, slider drags sent as live events with the right controller and
// mapping, mute and solo switches, "Synth properties", a patch built through the editor
// rendering exactly as the same patch built through the network API, slider drags
// while the song plays on the audio thread, and a screenshot of the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "studio_rig.h"

namespace studio_test {
namespace {

class ControllersTest : public studio_rig {
protected:
    // Drags the bar from its left end toward `value` as a hand would, then taps the
    // arrow buttons for the last steps the pixels cannot reach. False when it fails.
    bool drag_bar_to(window *bar, int value)
    {
        auto *d = static_cast<scrollbar_data *>(bar->data);
        const int cs = wm()->control_size, track = bar->xsize - 2 * cs;
        int target = 0;
        for (int x = 0; x < track; x++)
            if (int64_t{d->max} * ((int64_t{x} * 2048) / (track - 1)) / 2048 <= value)
                target = x;
        const int y = bar->screen_y + bar->ysize / 2, x0 = bar->screen_x + cs;
        pen_down(x0, y);
        pen_move(x0 + target / 2, y);
        pen_move(x0 + target, y);
        pen_up(x0 + target, y);
        for (int i = 0; i < 64 && scrollbar_get_pos(bar) != value; i++)
            tap_window(scrollbar_get_pos(bar) < value ? d->button1 : d->button2);
        return scrollbar_get_pos(bar) == value;
    }
    // The newest controller event of the live ring (taken out of it with all others).
    kvarel_note last_event()
    {
        kvarel_engine *e = engine();
        kvarel_note last{};
        int read = e->event_read.load();
        const int write = e->event_write.load();
        while (read != write) {
            last = e->events[read];
            read = (read + 1) % KVAREL_EVENTS;
        }
        e->event_read.store(read);
        return last;
    }
    int ctl_value(int slot, int ctl)
    {
        return std::atomic_ref<int32_t>(*net()->synths[slot].ctls[ctl].ctl_value).load();
    }
};

TEST_F(ControllersTest, BarsFollowTheSelectedSynth)
{
    const int B = ctrls_bar_height(wm()), fh = char_height(wm());
    tap_slot(2); // Echo: five controllers
    ASSERT_EQ(net()->synths[2].ctls_num, 5);
    for (int i = 0; i < MODNET_MAX_CTLS; i++) {
        EXPECT_EQ(cd()->bars[i]->visible != 0, i < 5) << i;
        EXPECT_EQ(cd()->bars[i]->y, i * (B + 2) + fh + 4) << i;
    }
    auto *bd = static_cast<scrollbar_data *>(cd()->bars[ECHO_CTL_FEEDBACK]->data);
    const modnet_ctl &c = net()->synths[2].ctls[ECHO_CTL_FEEDBACK];
    EXPECT_EQ(bd->max, c.ctl_max - c.ctl_min);
    EXPECT_EQ(bd->pos, *c.ctl_value - c.ctl_min);
    EXPECT_EQ(bd->shown_offset, c.ctl_min);
    EXPECT_EQ(bd->page, std::max(1, (c.ctl_max - c.ctl_min) / 4));
    std::string caption = c.ctl_name;
    if (c.ctl_label[0])
        caption += std::string(" (") + c.ctl_label + ")";
    EXPECT_EQ(std::string(bd->name), caption);

    // A module's own window sits below the bars, leaves the panel when another synth
    // is selected, and survives the panel's close (the module removes it).
    window *gui = win_create("module gui", 0, 0, 10, 10, 0xFFFF, wm()->root, nullptr, wm());
    gui->flags |= WF_HIDDEN;
    net()->synths[2].gui_window = gui;
    ctrls_rebuild(wm());
    wm_update_regions(wm());
    EXPECT_EQ(gui->parent, ctrls_win);
    EXPECT_EQ(cd()->embedded_gui, gui);
    EXPECT_TRUE(gui->visible);
    EXPECT_EQ(gui->y, fh + 5 * (B + 2) + 4);
    EXPECT_EQ(gui->color, ctrls_win->color);
    tap_slot(1);
    EXPECT_EQ(cd()->embedded_gui, nullptr);
    EXPECT_NE(gui->parent, ctrls_win);
    EXPECT_TRUE(cd()->bars[7]->visible) << "the Generator's eight controllers";
    EXPECT_FALSE(cd()->bars[8]->visible);
    tap_slot(2);
    EXPECT_EQ(gui->parent, ctrls_win);
    net()->synths[2].gui_window = nullptr;
    win_remove(app->sound_net_editor, wm());
    EXPECT_FALSE(gui->flags & WF_REMOVED) << "the module's window is not removed with the panel";
    win_remove(gui, wm());
}

TEST_F(ControllersTest, SliderDragSendsTheRightControllerWithItsMapping)
{
    tap_slot(1); // Generator
    last_event();
    struct drag_case {
        int ctl, bar, event;
    };
    // Volume 0..256 scaled: 128 -> 0x4000; Polyphony 1..16 direct: bar 7 -> 8.
    for (drag_case c : {drag_case{GENERATOR_CTL_VOLUME, 128, 0x4000}, {GENERATOR_CTL_VOLUME, 256, 0x8000},
                        {GENERATOR_CTL_VOLUME, 0, 0}, {GENERATOR_CTL_POLYPHONY, 7, 8},
                        {GENERATOR_CTL_POLYPHONY, 0, 1}}) {
        SCOPED_TRACE(c.ctl);
        ASSERT_TRUE(drag_bar_to(cd()->bars[c.ctl], c.bar)) << c.bar;
        const kvarel_note e = last_event();
        EXPECT_EQ(e.synth, 2) << "synth slot 1";
        EXPECT_EQ(e.note, 0);
        EXPECT_EQ(e.vel, 0);
        EXPECT_EQ(e.ctl, (c.ctl + 1) << 8) << "controller number + 1, no effect";
        EXPECT_EQ(e.ctl_val, c.event);
    }

    // A refresh while the pen holds a bar (playback refreshes the panel twice a second)
    // leaves the bar where the hand put it, though the change is not applied yet.
    window *volume = cd()->bars[GENERATOR_CTL_VOLUME];
    const int cs = wm()->control_size, track = volume->xsize - 2 * cs;
    pen_down(volume->screen_x + cs + track / 2, volume->screen_y + 3);
    pen_move(volume->screen_x + cs + track - 1, volume->screen_y + 3);
    ASSERT_EQ(scrollbar_get_pos(volume), 256);
    ctrls_rebuild(wm());
    EXPECT_EQ(scrollbar_get_pos(volume), 256);
    pen_up(volume->screen_x + cs + track - 1, volume->screen_y + 3);
    pump(64);
    ctrls_rebuild(wm());
    EXPECT_EQ(scrollbar_get_pos(volume), 256) << "applied by the audio side, read back";

    // Rendered, each drag lands on its own controller and only there.
    std::vector<int> before;
    for (int i = 0; i < net()->synths[1].ctls_num; i++)
        before.push_back(ctl_value(1, i));
    ASSERT_TRUE(drag_bar_to(cd()->bars[GENERATOR_CTL_RELEASE], 100));
    pump(64);
    for (int i = 0; i < net()->synths[1].ctls_num; i++) {
        const modnet_ctl &c = net()->synths[1].ctls[i];
        const int want = i == GENERATOR_CTL_RELEASE ? modnet_ctl_map(&c, (100 << 15) / (c.ctl_max - c.ctl_min))
                                                    : before[static_cast<size_t>(i)];
        EXPECT_EQ(ctl_value(1, i), want) << c.ctl_name;
    }
    EXPECT_EQ(ctl_value(1, GENERATOR_CTL_RELEASE), 100 + net()->synths[1].ctls[GENERATOR_CTL_RELEASE].ctl_min);
}

TEST_F(ControllersTest, VolumeDragIsHeardInTheNextBuffer)
{
    // Generator -> OUT only, so no echo tail hides the change.
    tap_slot(1);
    tap_window(nd()->link_button);
    tap_slot(0);
    ASSERT_TRUE(linked(0, 1));
    modnet_remove_link(2, 1, net());
    tap_slot(1);
    kvarel_note cell{};
    cell.note = 49;
    cell.synth = 2;
    ASSERT_EQ(kvarel_send_event(&cell, 0, engine()), 1);
    auto peak = [](const std::vector<int16_t> &b, size_t from) {
        int p = 0;
        for (size_t i = from; i < b.size(); i++)
            p = std::max(p, std::abs(static_cast<int>(b[i])));
        return p;
    };
    pump();
    ASSERT_GT(peak(pump(), 0), 0);
    ASSERT_TRUE(drag_bar_to(cd()->bars[GENERATOR_CTL_VOLUME], 0));
    EXPECT_EQ(peak(pump(), 0), 0) << "silent from the first buffer after the drag";
}

TEST_F(ControllersTest, MuteAndSoloSwitches)
{
    tap_slot(2);
    const int fh = char_height(wm());
    const int mx = ctrls_win->screen_x + ctrls_win->xsize - 26, sx = ctrls_win->screen_x + ctrls_win->xsize - 10;
    const int y = ctrls_win->screen_y + 2 + fh / 2;
    EXPECT_EQ(headless_wm::pixel(mx - 6, y), 0xA514) << "M off";
    tap(mx, y);
    EXPECT_TRUE(net()->synths[2].flags.load() & MODNET_FLAG_MUTE);
    EXPECT_EQ(headless_wm::pixel(mx - 6, y), 0x6FCD) << "M lit";
    tap(mx, y);
    EXPECT_FALSE(net()->synths[2].flags.load() & MODNET_FLAG_MUTE);
    tap(sx, y);
    EXPECT_TRUE(net()->synths[2].flags.load() & MODNET_FLAG_SOLO);
    EXPECT_EQ(headless_wm::pixel(sx - 6, y), 0x6FCD) << "S lit";
    int x1, y1;
    box_centre(1, &x1, &y1);
    EXPECT_EQ(headless_wm::pixel(x1, y1 + 5), 0xD69A) << "the Generator is dimmed by the Echo's solo";

    // Without a handler (the output synth) the switches do nothing.
    tap_slot(0);
    tap(mx, y);
    EXPECT_FALSE(net()->synths[0].flags.load() & MODNET_FLAG_MUTE);
}

TEST_F(ControllersTest, SynthPropertiesSetNameFinetuneAndRelativeNote)
{
    int x, y;
    box_centre(2, &x, &y);
    clock_ms += 300;
    for (int i = 0; i < 2; i++) { // two taps within the double-tap time
        headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, x, y, PEN_LEFT);
        headless_wm::send(DISPLAY_MSG_BUTTON_UP, x, y, PEN_LEFT);
    }
    h.drain();
    EXPECT_EQ(selected_synth, 2);
    window *props = open_frame(wm(), synth_props_handler);
    ASSERT_NE(props, nullptr) << "a double tap shows Synth properties";
    auto *sp = static_cast<synth_props *>(props->data);
    EXPECT_EQ(display_headless_screenshot("synth_properties.png"), 0);
    EXPECT_EQ(std::string(text_get(sp->name_field)), std::string(net()->synths[2].name));
    EXPECT_EQ(scrollbar_get_pos(sp->finetune_bar), 256);

    // A name longer than the synth's field: the first 31 characters are kept.
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
    text_set(sp->name_field, "", wm());
    tap_window(sp->name_field);
    for (size_t i = 0; i < typed.size(); i++) {
        press(syskey_of(typed[i]));
        if (i % 8 == 7)
            drain(); // the display's queue holds only so many keys
    }
    drain();
    EXPECT_EQ(std::string(text_get(sp->name_field)), typed) << "the field itself takes the whole text";
    press(SYSKEY_ENTER);
    drain();
    EXPECT_EQ(std::string(net()->synths[2].name), typed.substr(0, MODNET_NAME_SIZE - 1));

    // Finetune at its left end, relative note in the middle and at its right end.
    ASSERT_TRUE(drag_bar_to(sp->finetune_bar, 0));
    EXPECT_EQ(net()->synths[2].finetune.load(), -256);
    ASSERT_TRUE(drag_bar_to(sp->relative_bar, 128));
    EXPECT_EQ(net()->synths[2].relative_note.load(), 0);
    ASSERT_TRUE(drag_bar_to(sp->relative_bar, 256));
    EXPECT_EQ(net()->synths[2].relative_note.load(), 128);

    tap_window(sp->close_button);
    EXPECT_EQ(open_frame(wm(), synth_props_handler), nullptr);
    // Opening it for another synth loads that synth's values.
    tap_slot(1);
    synth_menu_run(4, wm());
    drain();
    ASSERT_NE(open_frame(wm(), synth_props_handler), nullptr);
    EXPECT_EQ(std::string(text_get(sp->name_field)), std::string(net()->synths[1].name));
    EXPECT_EQ(scrollbar_get_pos(sp->finetune_bar), 256);
    EXPECT_EQ(scrollbar_get_pos(sp->relative_bar), 128);
    tap_window(sp->close_button);
    EXPECT_EQ(open_frame(wm(), synth_props_handler), nullptr);
}

// Generator -> Filter -> Reverb -> OUT with changed controllers, built by pen through the
// editor, renders the same samples as the same patch built through the network API.
TEST_F(ControllersTest, PatchBuiltInTheEditorRendersLikeTheApi)
{
    const int W = net_view_win->xsize, H = net_view_win->ysize;
    const int filter = add_through_dialog(MODNET_TYPE_FILTER, net_view_win->screen_x + W / 3,
                                          net_view_win->screen_y + H * 3 / 4);
    const int reverb = add_through_dialog(MODNET_TYPE_REVERB, net_view_win->screen_x + W * 2 / 3,
                                          net_view_win->screen_y + H * 3 / 4);
    ASSERT_EQ(filter, 3);
    ASSERT_EQ(reverb, 4);
    tap_slot(2);
    run({[&] { answer('y'); }}, [&] { press(SYSKEY_DELETE); }); // the Echo goes
    for (auto [dest, src] : {std::pair{filter, 1}, std::pair{reverb, filter}, std::pair{0, reverb}}) {
        tap_slot(src);
        tap_window(nd()->link_button);
        tap_slot(dest);
    }
    // Changed controllers: the filter's first two, the generator's type and volume.
    struct setting {
        int slot, ctl, bar;
    };
    const std::vector<setting> settings = {{filter, 1, 40}, {filter, 2, 100}, {1, GENERATOR_CTL_TYPE, 1},
                                           {1, GENERATOR_CTL_VOLUME, 200}};
    for (const setting &s : settings) {
        tap_slot(s.slot);
        const modnet_ctl &c = net()->synths[s.slot].ctls[s.ctl];
        const int bar = std::min(s.bar, c.ctl_max - c.ctl_min);
        ASSERT_TRUE(drag_bar_to(cd()->bars[s.ctl], bar)) << c.ctl_name;
    }

    // The same patch through the API, in an engine of its own.
    kvarel_engine ref;
    ASSERT_EQ(kvarel_engine_init(3, &ref), 0);
    modnet_net *rn = ref.net;
    ASSERT_EQ(modnet_add_synth_type(MODNET_TYPE_FILTER, nullptr, 0, 0, 0, rn), 3);
    modnet_setup_finished(3, rn);
    ASSERT_EQ(modnet_add_synth_type(MODNET_TYPE_REVERB, nullptr, 0, 0, 0, rn), 4);
    modnet_setup_finished(4, rn);
    modnet_remove_synth(2, rn);
    modnet_make_link(3, 1, rn);
    modnet_make_link(4, 3, rn);
    modnet_make_link(0, 4, rn);
    for (const setting &s : settings) {
        const modnet_ctl &c = rn->synths[s.slot].ctls[s.ctl];
        const int bar = std::min(s.bar, c.ctl_max - c.ctl_min);
        kvarel_note cell{};
        cell.synth = static_cast<uint8_t>(s.slot + 1);
        cell.ctl = static_cast<uint16_t>((s.ctl + 1) << 8);
        cell.ctl_val = static_cast<uint16_t>(c.ctl_type == MODNET_CTL_SCALED ? (bar << 15) / (c.ctl_max - c.ctl_min)
                                                                             : std::min(bar + c.ctl_min, 0x8000));
        ASSERT_EQ(kvarel_send_event(&cell, 0, &ref), 1);
    }
    for (kvarel_engine *e : {engine(), &ref}) {
        kvarel_note note{};
        note.note = 40;
        note.synth = 2;
        ASSERT_EQ(kvarel_send_event(&note, 1, e), 1);
    }
    std::vector<int16_t> mine, theirs(1024 * 2);
    bool sound = false;
    for (int piece = 0; piece < 20; piece++) {
        mine = pump(1024);
        kvarel_render(theirs.data(), KVAREL_FORMAT_INT16, 2, 44100, 1024, &ref);
        ASSERT_EQ(mine, theirs) << "piece " << piece;
        for (int16_t v : mine)
            sound = sound || v != 0;
    }
    EXPECT_TRUE(sound);
    for (const setting &s : settings)
        EXPECT_EQ(ctl_value(s.slot, s.ctl), *rn->synths[s.slot].ctls[s.ctl].ctl_value);
    kvarel_engine_close(&ref);
}

TEST_F(ControllersTest, Screenshot)
{
    tap_slot(1);
    ASSERT_TRUE(drag_bar_to(cd()->bars[GENERATOR_CTL_VOLUME], 200));
    pump(64);
    net()->synths[1].flags.fetch_or(MODNET_FLAG_MUTE);
    ctrls_rebuild(wm());
    win_redraw(wm()->root, wm());
    EXPECT_EQ(display_headless_screenshot("controllers_panel.png"), 0);
}

// Slider drags while the song plays on the audio thread (also run under ThreadSanitizer):
// the audio thread applies every change with whole-word stores while the panel reads
// the values back; the last drag's value is the one that stays.
TEST_F(ControllersTest, ThreadedSliderDragsDuringPlayback)
{
    tap_slot(1);
    clock_under_pause = true;
    ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
    kvarel_play(engine());
    ASSERT_EQ(engine()->playing.load(), 1);
    kvarel_note note{};
    note.note = 49;
    note.synth = 2;
    kvarel_send_event(&note, 0, engine());
    window *bar = cd()->bars[GENERATOR_CTL_VOLUME];
    int last = -1;
    for (int round = 0; round < 30; round++) {
        const int value = (round * 37) % 257;
        if (drag_bar_to(bar, value))
            last = value;
        ctrls_rebuild(wm()); // reads every controller while the audio thread writes
        drain();
    }
    ASSERT_GE(last, 0);
    kvarel_stop(engine());
    sound_stream_headless_end_thread();
    clock_under_pause = false;
    pump(64); // whatever is still queued
    EXPECT_EQ(ctl_value(1, GENERATOR_CTL_VOLUME), last);
    ctrls_rebuild(wm());
    EXPECT_EQ(scrollbar_get_pos(bar), last);
}

} // namespace
} // namespace studio_test
