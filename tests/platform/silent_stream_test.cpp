// The headless stream's silent clock (sound_stream_open_silent): its own pump thread asks
// for one default device buffer every buffer's duration, keeps the stop handshake, and
// ends with the stream. Named HeadlessStream* so that the ThreadSanitizer run takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct clock_probe {
    std::atomic<int> calls{0};
    std::atomic<int> frames{0};
    std::atomic<int> odd_sizes{0}; // calls not of one default device buffer
    std::atomic<int> forbidden{0};
    std::atomic<int> violations{0};
};
clock_probe probe;

int probe_callback(int16_t *, int frames, int, void *)
{
    if (probe.forbidden.load())
        probe.violations++;
    if (frames != SOUND_BUFFER_DEFAULT)
        probe.odd_sizes++;
    probe.frames += frames;
    probe.calls++;
    return 1;
}

int some_user_data;

TEST(HeadlessStreamSilent, ClockPumpsAtTheDevicePaceAndEndsWithTheStream)
{
    std::string log_path = test_scratch_dir("headless_silent") + "log.txt";
    dprint_set_log_file(log_path.c_str());
    sound_stream_set_callback(probe_callback);
    EXPECT_EQ(sound_stream_open_silent(0), 1) << "a clock needs a frequency";

    auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(sound_stream_open_silent(44100), 0);
    EXPECT_EQ(sound_stream_is_open(), 1);
    EXPECT_EQ(sound_stream_is_silent(), 1);
    EXPECT_EQ(sound_stream_get_freq(), 44100);
    EXPECT_EQ(sound_stream_open_silent(44100), 1) << "one stream at a time";
    sound_stream_play();
    sound_stream_set_user_data(&some_user_data);

    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe.calls < 4 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    int frames = probe.frames;
    ASSERT_GE(probe.calls.load(), 4) << "the clock keeps pumping";
    EXPECT_EQ(probe.odd_sizes.load(), 0);
    // Not ahead of real time by more than the buffer it pumps on starting.
    EXPECT_GE(elapsed, (frames - 2 * SOUND_BUFFER_DEFAULT) / 44100.0) << frames << " frames";

    sound_stream_stop();
    probe.forbidden = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // over two clock periods
    probe.forbidden = 0;
    EXPECT_EQ(probe.violations.load(), 0) << "no callback while stopped";
    sound_stream_play();

    sound_stream_close();
    EXPECT_EQ(sound_stream_is_open(), 0);
    EXPECT_EQ(sound_stream_is_silent(), 0);
    int calls = probe.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(probe.calls.load(), calls) << "the clock ended with the stream";

    sound_stream_set_user_data(nullptr);
    sound_stream_set_callback(nullptr);
    dprint_set_log_file("log.txt");
}

} // namespace
