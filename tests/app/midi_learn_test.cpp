// MIDI learn in the whole studio: the controllers panel's right-button menu learns a
// knob, the knob moves the controller through the live ring and one turn is one undo
// step, bindings are listed and removed in the menu, saved with the song (a reader
// without the handler skips them and reads the song as it was), dropped with their
// synth, and the pitch wheel retunes held MIDI notes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "studio_rig.h"

namespace studio_test {
namespace {

class MidiLearnTest : public studio_rig {
protected:
    // Every cell queued in the live ring since the last call (taken out of it).
    std::vector<kvarel_note> take_events()
    {
        kvarel_engine *e = engine();
        std::vector<kvarel_note> out;
        int read = e->event_read.load();
        const int write = e->event_write.load();
        while (read != write) {
            out.push_back(e->events[read]);
            read = (read + 1) % KVAREL_EVENTS;
        }
        e->event_read.store(read);
        return out;
    }
    void midi(uint8_t status, uint8_t d1, uint8_t d2)
    {
        midi_message m{status, d1, d2, 0};
        midi_in_handle(&m, wm());
    }
    int ctl_value(int slot, int ctl) { return std::atomic_ref<int32_t>(*net()->synths[slot].ctls[ctl].ctl_value).load(); }
    // Opens the bar's menu with the right button, checks its items, and taps item `pick`.
    void bar_menu(int ctl, const std::string &want_items, int pick, const char *screenshot = nullptr)
    {
        window *bar = cd()->bars[ctl];
        ASSERT_TRUE(bar->visible);
        std::string items;
        run({[&] {
                 items = menu_items();
                 if (screenshot) {
                     EXPECT_EQ(display_headless_screenshot(screenshot), 0);
                 }
                 choose(pick);
             }},
            [&] {
                pen_down(bar->screen_x + bar->xsize / 2, bar->screen_y + 2, PEN_RIGHT);
                pen_up(bar->screen_x + bar->xsize / 2, bar->screen_y + 2, PEN_RIGHT);
            });
        EXPECT_EQ(items, want_items);
    }
    window *menu()
    {
        for (int k = 0; wm()->root && k < wm()->root->childs_num; k++)
            if (window *w = wm()->root->childs[k]; w->visible && w->handler == popup_handler)
                return w;
        return nullptr;
    }
    std::string menu_items()
    {
        window *w = menu();
        if (!w)
            return "(no menu)";
        auto *p = static_cast<popup_data *>(w->data);
        std::string all;
        for (int i = 0; i < p->item_count; i++)
            all += std::string(p->item_text + p->item_start[i]) + "\n";
        return all;
    }
    void choose(int i)
    {
        window *w = menu();
        ASSERT_NE(w, nullptr);
        const int ch = char_height(wm());
        const int top = (w->name && w->name[0]) ? ch + 6 : 3;
        const int y = w->screen_y + top + i * ch + ch / 2;
        headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, w->screen_x + 10, y, PEN_LEFT);
        headless_wm::send(DISPLAY_MSG_BUTTON_UP, w->screen_x + 10, y, PEN_LEFT);
    }
    std::string song_bytes()
    {
        const std::string path = dir + "song.kvarel";
        EXPECT_EQ(kvarel_save_song(path.c_str(), engine()), 0);
        return test_read_file(path);
    }
    void load_bytes(const std::string &bytes)
    {
        const std::string path = dir + "load.kvarel";
        ASSERT_TRUE(test_write_file(path, bytes));
        ASSERT_EQ(kvarel_load_song(path.c_str(), engine()), 0);
    }
    const std::string dir = test_scratch_dir("midi_learn");
    struct bound {
        int slot, ctl, channel, cc;
        bool operator==(const bound &) const = default;
    };
    std::vector<bound> bindings()
    {
        std::vector<bound> out;
        bound b{};
        for (int i = 0; midi_binding_get(i, &b.slot, &b.ctl, &b.channel, &b.cc); i++)
            out.push_back(b);
        return out;
    }
};

TEST_F(MidiLearnTest, LearnedKnobMovesTheControllerAndATurnIsOneUndoStep)
{
    tap_slot(1); // Generator; Volume 0..256
    const int V = GENERATOR_CTL_VOLUME;
    bar_menu(V, "Learn MIDI control\n", 0);
    EXPECT_TRUE(midi_learn_waiting());
    take_events();
    midi(0xB2, 7, 90); // CC 7 on channel 3 teaches the binding and moves nothing
    EXPECT_FALSE(midi_learn_waiting());
    EXPECT_EQ(bindings(), (std::vector<bound>{{1, V, 2, 7}}));
    EXPECT_TRUE(take_events().empty());
    // Learning is a step of its own: undone, the knob is free; redone, bound again.
    ASSERT_STREQ(undo_label(), "MIDI learn");
    ASSERT_EQ(undo_undo(wm()), 1);
    EXPECT_TRUE(bindings().empty());
    ASSERT_EQ(undo_redo(wm()), 1);
    EXPECT_EQ(bindings(), (std::vector<bound>{{1, V, 2, 7}}));

    // 0..127 over the controller's range, through the bar's own live path.
    for (auto [cc_value, event] : {std::pair{127, 0x8000}, {0, 0}, {64, modnet_ctl_event_value(&net()->synths[1].ctls[V], 129)}}) {
        midi(0xB2, 7, static_cast<uint8_t>(cc_value));
        const auto ev = take_events();
        ASSERT_EQ(ev.size(), 1u) << cc_value;
        EXPECT_EQ(ev[0].synth, 2);
        EXPECT_EQ(ev[0].ctl, (V + 1) << 8);
        EXPECT_EQ(ev[0].ctl_val, event) << cc_value;
    }
    midi(0xB3, 7, 100); // another channel
    midi(0xB2, 8, 100); // another controller number
    EXPECT_TRUE(take_events().empty());
    advance(1000);
    drain(); // the turn above ends: its step is recorded

    // One turn of the knob, many messages: one step, undone at once.
    const int before = ctl_value(1, V), steps = undo_steps_available();
    for (int v = 0; v <= 127; v += 7) {
        midi(0xB2, 7, static_cast<uint8_t>(v));
        advance(20);
        h.drain();
    }
    midi(0xB2, 7, 127);
    advance(MIDI_GESTURE_PAUSE_MS + 100);
    drain();
    EXPECT_EQ(ctl_value(1, V), 256) << "the last value reached the controller";
    EXPECT_EQ(undo_steps_available(), steps + 1);
    ASSERT_EQ(undo_undo(wm()), 1);
    EXPECT_EQ(ctl_value(1, V), before);

    // The menu lists the binding; removing it unbinds the knob.
    bar_menu(V, "Learn MIDI control\nRemove CC 7, channel 3\n", 1, "midi_learn_menu.png");
    EXPECT_TRUE(bindings().empty());
    take_events();
    midi(0xB2, 7, 5);
    EXPECT_TRUE(take_events().empty());
    // Removing is undone as one step too.
    ASSERT_STREQ(undo_label(), "remove MIDI control");
    ASSERT_EQ(undo_undo(wm()), 1);
    EXPECT_EQ(bindings(), (std::vector<bound>{{1, V, 2, 7}}));
}

TEST_F(MidiLearnTest, BindingsTravelWithTheSongAndOlderReadersSkipThem)
{
    const std::string plain = song_bytes();
    midi_learn_start(1, GENERATOR_CTL_VOLUME);
    midi(0xB0, 1, 0);
    midi_learn_start(2, 1);
    midi(0xBF, 74, 0);
    const std::vector<bound> want{{1, GENERATOR_CTL_VOLUME, 0, 1}, {2, 1, 15, 74}};
    ASSERT_EQ(bindings(), want);
    const std::string with = song_bytes();
    ASSERT_GT(with.size(), plain.size());
    EXPECT_EQ(with.substr(0, plain.size()), plain) << "the bindings are one chunk after the song";
    EXPECT_EQ(with.substr(plain.size(), 4), "MIDL");

    midi_bindings_clear();
    load_bytes(with);
    EXPECT_EQ(bindings(), want) << "loaded back";
    load_bytes(plain);
    EXPECT_TRUE(bindings().empty()) << "a song without bindings has none";

    // A reader that does not know the chunk skips it and reads the same song.
    kvarel_set_extra_chunk(nullptr, nullptr, nullptr);
    std::vector<std::string> warnings;
    kvarel_set_load_warning_hook([](const char *t, void *d) { static_cast<std::vector<std::string> *>(d)->push_back(t); },
                                 &warnings);
    load_bytes(with);
    kvarel_set_load_warning_hook(nullptr, nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("MIDL"), std::string::npos) << warnings[0];
    EXPECT_EQ(song_bytes(), plain) << "the song read past the chunk is the song without it";
    midi_learn_begin();

    // Damaged chunks: whole entries are read, each checked on its own.
    auto chunk = [](std::vector<int32_t> v) {
        std::vector<uint8_t> b;
        for (int32_t x : v)
            for (int k = 0; k < 4; k++)
                b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * k)));
        return b;
    };
    struct damaged {
        std::vector<uint8_t> bytes;
        int kept;
    };
    std::vector<uint8_t> cut = chunk({2, 1, 0, 0, 7, 1, 0, 0});
    const std::vector<damaged> cases{
        {{}, 0},
        {{1, 0}, 0},
        {chunk({-1, 1, 0, 0, 7}), 0},
        {chunk({5, 1, 0, 0, 7}), 1},                // count larger than the bytes
        {cut, 1},                                   // second entry cut short
        {chunk({1, 9, 0, 0, 7}), 0},                // no synth in slot 9
        {chunk({1, 1, 99, 0, 7}), 0},               // no such controller
        {chunk({1, 1, 0, 16, 7}), 0},               // channel 17
        {chunk({1, 1, 0, 0, 128}), 0},              // CC 128
        {chunk({1, 0, 0, 0, 7}), 0},                // the output synth has no controllers
        {chunk({2, 1, 0, 0, 7, 1, 0, 0, 7}), 1},   // the same binding twice
    };
    for (size_t i = 0; i < cases.size(); i++) {
        midi_bindings_clear();
        EXPECT_EQ(midi_bindings_decode(cases[i].bytes.data(), static_cast<int>(cases[i].bytes.size())), cases[i].kept)
            << "case " << i;
    }
}

TEST_F(MidiLearnTest, BindingsGoWithTheirSynth)
{
    midi_learn_start(2, 0);
    midi(0xB0, 20, 0);
    midi_learn_start(1, 0);
    midi(0xB0, 21, 0);
    ASSERT_EQ(bindings().size(), 2u);
    sound_stream_stop();
    modnet_remove_synth(2, net());
    sound_stream_play();
    midi_in_idle(wm());
    EXPECT_EQ(bindings(), (std::vector<bound>{{1, 0, 0, 21}}));

    // A slot emptied and filled with another module between two idle steps: the knob
    // does not move the newcomer's controller.
    midi_learn_start(1, 0);
    midi(0xB0, 22, 0);
    sound_stream_stop();
    modnet_remove_synth(1, net());
    sound_stream_play();
    ASSERT_EQ(add_synth_paused(MODNET_TYPE_ECHO, 300, 300), 1);
    take_events();
    midi(0xB0, 22, 100);
    EXPECT_TRUE(take_events().empty());
    midi_in_idle(wm());
    EXPECT_TRUE(bindings().empty());
}

TEST_F(MidiLearnTest, PitchWheelRetunesHeldNotesOnTheirChannel)
{
    tap_slot(1);
    current_synth = 1;
    take_events();
    midi(0xE0, 0, 64); // the wheel at rest, nothing held: nothing sent
    EXPECT_TRUE(take_events().empty());
    midi(0x90, 60, 100); // middle C: editor note 48, pitch 7680 - 48 * 64 = 4608
    midi(0x91, 62, 100); // D on channel 2
    take_events();
    struct wheel_case {
        uint8_t lsb, msb;
        int pitch;
    };
    // Two semitones (128 units, larger lower) at the ends; the centre is the note.
    for (wheel_case c : {wheel_case{127, 127, 4608 - 127}, {0, 0, 4608 + 128}, {0, 64, 4608}}) {
        midi(0xE0, c.lsb, c.msb);
        const auto ev = take_events();
        ASSERT_EQ(ev.size(), 1u) << "only the note held on channel 1";
        EXPECT_EQ(ev[0].note, 0);
        EXPECT_EQ(ev[0].ctl, KVAREL_FX_LIVE_PITCH);
        EXPECT_EQ(static_cast<int16_t>(ev[0].ctl_val), c.pitch);
    }
    // Heard: the wheel at its top raises the tone two semitones (zero crossings of the
    // Generator's tone, alone on the output, grow by 2^(2/12), about 1.12).
    tap_window(nd()->link_button);
    tap_slot(0);
    modnet_remove_link(2, 1, net());
    current_synth = 1;
    midi(0x80, 60, 0);
    midi(0x81, 62, 0);
    take_events(); // the notes above were only looked at, never rendered
    midi(0x92, 60, 100); // C on channel 3, heard
    auto crossings = [&] {
        pump(4096);
        const auto b = pump(8192);
        int n = 0;
        for (size_t i = 2; i < b.size(); i += 2)
            n += (b[i - 2] < 0) != (b[i] < 0);
        return n;
    };
    const int rest = crossings();
    midi(0xE2, 127, 127);
    const int bent = crossings();
    ASSERT_GT(rest, 20);
    EXPECT_NEAR(static_cast<double>(bent) / rest, 1.1225, 0.03) << rest << " " << bent;
    midi(0x82, 60, 0);
    take_events();

    // A note struck with the wheel away from rest starts bent.
    midi(0xE0, 0, 0);
    take_events();
    midi(0x90, 64, 100);
    const auto ev = take_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].note, 52 + 1);
    EXPECT_EQ(static_cast<int16_t>(ev[1].ctl_val), 7680 - 52 * 64 + 128);
}

} // namespace
} // namespace studio_test
