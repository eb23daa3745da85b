// The GUI thread and the audio thread together: live events, play, stop, repositioning
// and pattern operations on this thread while another thread pumps the headless audio
// stream, which renders the engine. Built with -DKVAREL_TSAN=ON this runs under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "song_probe.h"

using namespace song_test;

namespace {

int render_engine(int16_t *buffer, int frames, int freq, void *user_data)
{
    kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, freq, frames, static_cast<kvarel_engine *>(user_data));
    return 1;
}

// An open headless stream rendering `e` on a thread of its own until destroyed.
struct audio_thread {
    std::atomic<bool> quit{false};
    std::thread pump;

    explicit audio_thread(kvarel_engine *e)
    {
        sound_stream_set_callback(render_engine);
        sound_stream_set_user_data(e);
        pump = std::thread([this] {
            int16_t buffer[256 * 2];
            while (!quit.load(std::memory_order_relaxed)) {
                sound_stream_headless_pump(buffer, 256);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~audio_thread()
    {
        quit = true;
        pump.join();
        sound_stream_set_user_data(nullptr);
        sound_stream_set_callback(nullptr);
    }
};

bool is_live(const probe_event &ev) { return (static_cast<unsigned>(ev.channel_id) >> 16) == 0xFFFF; }

} // namespace

TEST(SongThreads, RingAndPlayStopWhileAnotherThreadRenders)
{
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    std::vector<int> sent; // notes (network numbers) of the accepted live events
    {
        test_engine t(0, 1);
        int slot = kvarel_new_pattern(8, 2, 0, 0, t.e);
        t.cell(slot, 0, 0) = note_cell(30, PROBE_SYNTH);
        t.cell(slot, 2, 1) = note_cell(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 0x0100);
        t.cell(slot, 4, 0) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_UP, 4);
        audio_thread audio(t.e);

        for (int round = 0; round < 60; round++) {
            // Every fifth round a second pattern plays and is removed while it plays.
            int extra = -1;
            if (round % 5 == 0) {
                extra = kvarel_new_pattern(8, 1, 0, 0, t.e);
                for (int line = 0; line < 8; line++)
                    t.cell(extra, line, 0) = note_cell(60 + line, PROBE_SYNTH);
            }
            switch (round % 4) {
            case 0:
                kvarel_play(t.e);
                break;
            case 1:
                kvarel_play_from_beginning(t.e);
                break;
            case 2:
                kvarel_set_position(round % 8, t.e); // stopped: only repositions
                kvarel_play(t.e);
                kvarel_set_position(3, t.e); // playing: stops, repositions, plays again
                break;
            default:
                kvarel_play(t.e);
                t->loop_pattern = slot;
                break;
            }
            EXPECT_EQ(t->playing, 1) << round;
            // A burst larger than the ring: some events are dropped, none is lost or
            // reordered once accepted.
            for (int i = 0; i < 80; i++) {
                int note = 1 + (round * 80 + i) % 120;
                kvarel_note cell = note_cell(note, PROBE_SYNTH);
                if (kvarel_send_event(&cell, i % 16, t.e))
                    sent.push_back(note - 1);
            }
            EXPECT_GE(kvarel_get_current_line(t.e), -1);
            EXPECT_LE(kvarel_get_level(0, t.e), 255);
            if (extra >= 0) { // structural changes pause the stream
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kvarel_pattern_set_number_of_lines(slot, 4 + (round / 5) % 5, t.e);
                kvarel_pattern_set_number_of_channels(extra, 3, t.e);
                kvarel_remove_pattern(extra, t.e);
                kvarel_compact_slots(t.e);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            kvarel_stop(t.e);
            EXPECT_EQ(t->playing, 0) << round;
        }
        // The last events drain once the ring is empty.
        while (t->event_read.load() != t->event_write.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sound_stream_close();

    std::vector<int> received;
    for (const probe_event &ev : probe_events(MODNET_CMD_NOTE_ON))
        if (is_live(ev))
            received.push_back(ev.note);
    ASSERT_LT(probe.count.load(), PROBE_LOG_SIZE);
    EXPECT_GE(sent.size(), 60u * 63); // each burst meets an empty ring
    EXPECT_EQ(received, sent);
}

TEST(SongThreads, RepositioningWhilePlayingRestartsAtTheLine)
{
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    {
        test_engine t(0, 1);
        int slot = kvarel_new_pattern(16, 1, 0, 0, t.e);
        for (int line = 0; line < 16; line++)
            t.cell(slot, line, 0) = note_cell(line + 1, PROBE_SYNTH); // note = line
        audio_thread audio(t.e);

        struct step {
            int kind; // 0: set position, 1: from the beginning
            int line;
        };
        for (step s : {step{0, 5}, step{1, 0}, step{0, 12}, step{0, 3}}) {
            kvarel_play(t.e);
            t->loop_pattern = slot;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            int before = probe.count.load();
            if (s.kind == 0)
                kvarel_set_position(s.line, t.e);
            else
                kvarel_play_from_beginning(t.e);
            EXPECT_EQ(t->playing, 1);
            EXPECT_EQ(t->loop_pattern, -1);
            kvarel_stop(t.e);
            // After the stop's all-notes-off, the first note played is the new line's.
            auto events = probe_events();
            int i = before;
            while (i < static_cast<int>(events.size()) && events[i].command != MODNET_CMD_ALL_NOTES_OFF)
                i++;
            while (i < static_cast<int>(events.size()) && events[i].command != MODNET_CMD_NOTE_ON)
                i++;
            ASSERT_LT(i, static_cast<int>(events.size())) << s.line;
            EXPECT_EQ(events[i].note, s.line);
        }
    }
    sound_stream_close();
}
