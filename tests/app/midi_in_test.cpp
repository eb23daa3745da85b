// MIDI in through the pattern editor: bytes fed to an input's ring come out as live
// notes on the MIDI live channels with their velocity, are heard in the next render,
// are written at the cursor in record mode (chords across channels), follow the chosen
// MIDI channel, survive a flood; inputs follow the device list (gone, back) and the
// choice is written to the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern_rig.h"
#include "test_support.h"

using namespace pattern_test;

namespace {

struct live {
    int note, vel, channel;
};

class MidiInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(r.ok());
        profile_new(&settings);
    }
    void TearDown() override
    {
        midi_in_stop();
        midi_headless_set_devices(nullptr);
        profile_close(&settings);
    }
    void start(const char *text)
    {
        profile_parse(reinterpret_cast<const uint8_t *>(text), static_cast<int>(std::string(text).size()), &settings);
        midi_in_start(&settings);
    }
    void feed(std::vector<uint8_t> bytes, int slot = 0)
    {
        midi_in_feed(slot, bytes.data(), static_cast<int>(bytes.size()));
        midi_in_idle(r.wm());
    }
    std::vector<live> events()
    {
        std::vector<live> out;
        for (const auto &[cell, channel] : r.take_live_events())
            out.push_back({cell.note, cell.vel, channel});
        return out;
    }
    pattern_rig r;
    profile_data settings{};
};

} // namespace

TEST_F(MidiInTest, NotesPlayOnTheMidiLiveChannelsWithTheirVelocity)
{
    start("");
    // Middle C at full velocity, E softly, G below the editor's range (ignored), then
    // C released by a note on with velocity 0 and E by a note off.
    feed({0x90, 60, 127, 64, 1, 0x95, 5, 100, 0x90, 60, 0, 0x80, 64, 64});
    auto ev = events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].note, 48 + 1);
    EXPECT_EQ(ev[0].vel, 0x81); // velocity 256, as the largest typed value
    EXPECT_EQ(ev[0].channel, MIDI_LIVE_FIRST);
    EXPECT_EQ(ev[1].note, 52 + 1);
    EXPECT_EQ(ev[1].vel, 2);
    EXPECT_EQ(ev[1].channel, MIDI_LIVE_FIRST + 1);
    EXPECT_EQ(ev[2].note, KVAREL_NOTE_OFF);
    EXPECT_EQ(ev[2].channel, MIDI_LIVE_FIRST);
    EXPECT_EQ(ev[3].note, KVAREL_NOTE_OFF);
    EXPECT_EQ(ev[3].channel, MIDI_LIVE_FIRST + 1);
    // A note off without its note on, and a repeated note on, take no voice.
    feed({0x80, 70, 0, 0x90, 70, 10, 70, 20});
    ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].note, 58 + 1);
    feed({0x80, 70, 0, 0x90, 127, 90, 0x80, 127, 0});
    ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].note, 115 + 1); // the highest MIDI note is still in range
}

TEST_F(MidiInTest, VelocityMapsOntoTheCellScale)
{
    const int cases[][2] = {{1, 2}, {64, 1 + 65}, {126, 1 + 127}, {127, 0x81}, {0, 2}, {300, 0x81}};
    for (const auto &c : cases)
        EXPECT_EQ(midi_velocity_to_cell(c[0]), c[1]) << c[0];
}

TEST_F(MidiInTest, OnlyTheChosenChannelIsHeard)
{
    start("midi_channel 3\n");
    feed({0x90, 60, 100, 0x92, 62, 100, 0x9F, 64, 100});
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].note, 50 + 1);
}

TEST_F(MidiInTest, ANoteIsHeardInTheRenderAfterIt)
{
    start("");
    int16_t buffer[2 * 1024];
    auto loud = [&] {
        kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, 44100, 1024, r.engine());
        int peak = 0;
        for (int16_t s : buffer)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    };
    EXPECT_EQ(loud(), 0);
    feed({0x90, 60, 127});
    EXPECT_GT(loud(), 0);
}

TEST_F(MidiInTest, RecordModeWritesChordsAcrossChannelsAndStepsOnce)
{
    start("");
    r.rec()->record_mode = 1;
    pattern_set_cursor_line(3, r.wm());
    // A chord of five notes in a pattern of four channels, then one note alone.
    feed({0x90, 60, 127, 64, 64, 67, 1, 72, 100, 76, 100});
    feed({0x80, 60, 0, 64, 0, 67, 0, 72, 0, 76, 0});
    feed({0x90, 62, 127, 0x80, 62, 0});
    const int notes[] = {48, 52, 55, 60};
    const int vels[] = {0x81, 1 + 65, 2, 1 + 101};
    for (int ch = 0; ch < 4; ch++) {
        EXPECT_EQ(r.cell(3, ch).note, notes[ch] + 1) << ch;
        EXPECT_EQ(r.cell(3, ch).vel, vels[ch]) << ch;
        EXPECT_EQ(r.cell(3, ch).synth, current_synth + 1) << ch;
    }
    EXPECT_EQ(r.cell(4, 0).note, 50 + 1);
    EXPECT_EQ(r.cell(4, 1).note, 0);
    EXPECT_EQ(r.cursor_line(), 5);
    // Off record mode nothing is written.
    r.rec()->record_mode = 0;
    feed({0x90, 65, 127});
    EXPECT_EQ(r.cell(5, 0).note, 0);
}

TEST_F(MidiInTest, AFloodIsCountedAndLeavesTheStudioWorking)
{
    start("");
    const uint32_t ring_before = midi_in_ring_drops(), queue_before = midi_in_dropped();
    std::vector<uint8_t> flood;
    for (int i = 0; i < 10000; i++)
        flood.insert(flood.end(), {static_cast<uint8_t>(i & 1 ? 0x80 : 0x90), static_cast<uint8_t>(40 + i / 2 % 40), 100});
    midi_in_feed(0, flood.data(), static_cast<int>(flood.size()));
    midi_in_idle(r.wm());
    EXPECT_EQ(midi_in_dropped() - queue_before, static_cast<uint32_t>(10000 - (MIDI_RING - 1)));
    EXPECT_EQ(midi_in_ring_drops() - ring_before, static_cast<uint32_t>(MIDI_RING - 1 - (KVAREL_EVENTS - 1)));
    EXPECT_EQ(events().size(), static_cast<size_t>(KVAREL_EVENTS - 1));
    feed({0x90, 30, 100});
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(MidiInTest, InputsCloseWhenUnpluggedAndReopenWhenBack)
{
    midi_headless_set_devices("Keys A\nPads");
    start("midi_in Keys\n");
    EXPECT_EQ(midi_in_open_count(), 1);
    feed({0x90, 60, 100});
    EXPECT_EQ(events().size(), 1u);

    midi_headless_set_devices("Pads");
    r.advance(MIDI_HOTPLUG_MS);
    midi_in_idle(r.wm());
    EXPECT_EQ(midi_in_open_count(), 0);
    ASSERT_NE(status_win, nullptr);
    EXPECT_STREQ(status_text, "MIDI input Keys A is gone");

    midi_headless_set_devices("Pads\nKeys A");
    r.advance(MIDI_HOTPLUG_MS);
    midi_in_idle(r.wm());
    EXPECT_EQ(midi_in_open_count(), 1);
    r.advance(10);
    midi_in_idle(r.wm());
    ASSERT_NE(status_win, nullptr);
    EXPECT_STREQ(status_text, "MIDI input Keys A is back");
    EXPECT_EQ(display_headless_screenshot("midi_in_back.png"), 0);
    r.advance(5000);
    midi_in_idle(r.wm());
    EXPECT_EQ(status_win, nullptr);
}

TEST_F(MidiInTest, TheChoiceIsWrittenToTheSettingsKeepingOtherLines)
{
    midi_headless_set_devices("Keys A\nPads");
    start("");
    EXPECT_EQ(midi_in_open_count(), 0);
    const std::string dir = test_scratch_dir("midi_in_choice");
    const std::string file = dir + "/kvarel_config.ini";
    ASSERT_TRUE(test_write_file(file, "buffer 512\nmidi_in Pads\n/ a comment\n"));
    EXPECT_EQ(midi_in_choose("all", file.c_str()), 0);
    EXPECT_EQ(midi_in_open_count(), 2);
    EXPECT_STREQ(midi_in_choice(), "all");
    EXPECT_EQ(test_read_file(file), "buffer 512\n/ a comment\nmidi_in all\n");
    EXPECT_EQ(midi_in_choose("", file.c_str()), 0);
    EXPECT_EQ(midi_in_open_count(), 0);
    EXPECT_EQ(test_read_file(file), "buffer 512\n/ a comment\nmidi_in none\n");
    // A settings file that cannot be written: the choice still holds.
    EXPECT_EQ(midi_in_choose("Pads", (dir + "/no/such/folder/kvarel_config.ini").c_str()), 1);
    EXPECT_EQ(midi_in_open_count(), 1);
}
