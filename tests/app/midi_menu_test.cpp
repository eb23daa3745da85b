// MIDI in within the whole studio: the main menu's "MIDI input" lists None, All and
// the inputs present, opens the chosen one and writes it to the settings file; the
// studio's idle hook then takes the input's notes into the live event ring.
#include "studio_rig.h"

namespace {

using namespace studio_test;

class MidiMenuTest : public studio_rig {
protected:
    void TearDown() override
    {
        midi_headless_set_devices(nullptr);
        studio_rig::TearDown();
    }
};

TEST_F(MidiMenuTest, TheChosenInputOpensIsSavedAndPlays)
{
    midi_headless_set_devices("Keys A\nPads");
    int items = 0;
    run({[&] {
            for (int k = 0; k < wm()->root->childs_num; k++)
                if (wm()->root->childs[k]->visible && wm()->root->childs[k]->handler == popup_handler)
                    items = static_cast<popup_data *>(wm()->root->childs[k]->data)->item_count;
            EXPECT_EQ(display_headless_screenshot("midi_input_menu.png"), 0);
            choose_item(wm(), 3); // None, All, Keys A, Pads
        }},
        [&] {
            main_menu_run(MAIN_MENU_MIDI, wm());
            return 0;
        });
    EXPECT_EQ(items, 4);
    EXPECT_STREQ(midi_in_choice(), "Pads");
    EXPECT_EQ(midi_in_open_count(), 1);
    EXPECT_EQ(test_read_file("kvarel_config.ini"), "midi_in Pads\n");

    kvarel_engine *e = engine();
    const int before = e->event_write.load();
    const uint8_t note[] = {0x90, 60, 127};
    ASSERT_EQ(midi_in_feed(0, note, 3), 1);
    drain();
    ASSERT_EQ(e->event_write.load(), (before + 1) % KVAREL_EVENTS);
    const kvarel_note &cell = e->events[before];
    EXPECT_EQ(cell.note, 48 + 1);
    EXPECT_EQ(cell.vel, 0x81);
    EXPECT_EQ(cell.synth, current_synth + 1);
    EXPECT_EQ(e->event_channels[before], MIDI_LIVE_FIRST);
}

} // namespace
