// The headless audio stream: the stop handshake (nesting, under a running pump thread),
// silence without user data or while stopped, close while the pump runs, and under-runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// A callback that writes a ramp continuing across calls (left = n, right = -n, n the
// frame count so far, 15 bits) and counts its calls. While `forbidden` is set a call is
// a broken handshake and is counted as such.
struct ramp_state {
    std::atomic<int> calls{0};
    std::atomic<int> frames{0};
    std::atomic<int> inside{0};
    std::atomic<int> forbidden{0};
    std::atomic<int> violations{0};
    std::atomic<int> result{1}; // what the callback returns
    std::atomic<int> busy_us{0}; // time each call takes, so that a stop can meet one running
};
ramp_state ramp;

int ramp_callback(int16_t *buffer, int frames, int, void *)
{
    ramp.inside.store(1);
    if (ramp.forbidden.load())
        ramp.violations++;
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ramp.busy_us.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    int start = ramp.frames.fetch_add(frames);
    for (int i = 0; i < frames; i++) {
        buffer[2 * i] = static_cast<int16_t>((start + i) & 0x7fff);
        buffer[2 * i + 1] = static_cast<int16_t>(-((start + i) & 0x7fff));
    }
    ramp.calls++;
    ramp.inside.store(0);
    return ramp.result.load();
}

int some_user_data;

class HeadlessStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_path = test_scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "log.txt";
        dprint_set_log_file(log_path.c_str());
        ramp.calls = 0;
        ramp.frames = 0;
        ramp.forbidden = 0;
        ramp.violations = 0;
        ramp.result = 1;
        ramp.busy_us = 0;
        sound_stream_set_callback(ramp_callback);
        ASSERT_EQ(sound_stream_init(44100, 2), 0);
        sound_stream_play();
        sound_stream_set_user_data(&some_user_data);
    }
    void TearDown() override
    {
        sound_stream_close();
        sound_stream_set_callback(nullptr);
        sound_stream_set_user_data(nullptr);
        dprint_set_log_file("log.txt");
    }
    static int count(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
    static bool silent(const int16_t *buffer, int frames)
    {
        for (int i = 0; i < 2 * frames; i++)
            if (buffer[i] != 0)
                return false;
        return true;
    }
    std::string log_path;
    int16_t buffer[2 * 64];
};

TEST_F(HeadlessStream, StopsNestAndOnlyTheLastPlayResumes)
{
    ASSERT_EQ(sound_stream_headless_pump(buffer, 64), 1);
    EXPECT_EQ(buffer[2 * 63], 63);
    EXPECT_EQ(buffer[2 * 63 + 1], -63);

    sound_stream_stop();
    sound_stream_stop();
    sound_stream_play();
    EXPECT_EQ(sound_stream_stop_depth(), 1);
    std::fill(std::begin(buffer), std::end(buffer), int16_t(0x5555));
    EXPECT_EQ(sound_stream_headless_pump(buffer, 64), 0);
    EXPECT_TRUE(silent(buffer, 64));
    EXPECT_EQ(ramp.calls.load(), 1) << "no callback while one stop is still held";

    std::string before = test_read_file(log_path);
    sound_stream_play();
    EXPECT_EQ(sound_stream_stop_depth(), 0);
    EXPECT_EQ(count(test_read_file(log_path), "SOUND: play...\n") - count(before, "SOUND: play...\n"), 1);
    EXPECT_EQ(count(before, "SOUND: req. for stop... ok\n"), 2);
    ASSERT_EQ(sound_stream_headless_pump(buffer, 64), 1);
    EXPECT_EQ(buffer[0], 64) << "the ramp goes on where it stopped";
}

TEST_F(HeadlessStream, SilenceWhenTheCallbackDeclines)
{
    // No callback at all gives silence; a callback that scribbles before declining
    // must still leave silence.
    struct {
        sound_fill_callback callback;
        void *user_data;
        int calls_expected;
    } cases[] = {
        {nullptr, nullptr, 0},            // none set: the stream has no callback of its own
        {ramp_callback, nullptr, 1},      // declines with junk in the buffer
    };
    for (const auto &c : cases) {
        sound_stream_set_callback(c.callback);
        sound_stream_set_user_data(c.user_data);
        ramp.result = c.callback ? 0 : 1;
        int calls = ramp.calls;
        std::fill(std::begin(buffer), std::end(buffer), int16_t(0x5555));
        EXPECT_EQ(sound_stream_headless_pump(buffer, 64), 0);
        EXPECT_TRUE(silent(buffer, 64));
        EXPECT_EQ(ramp.calls - calls, c.calls_expected) << "the callback is still asked for every buffer";
    }
}

TEST_F(HeadlessStream, NoCallbackRunsBetweenStopAndPlayUnderThePumpThread)
{
    std::atomic<int> sunk{0};
    auto sink = [](const int16_t *, int, void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); };
    ramp.busy_us = 100;
    ASSERT_EQ(sound_stream_headless_start_thread(32, 0, sink, &sunk), 0);
    for (int round = 0; round < 200; round++) {
        sound_stream_stop();
        EXPECT_EQ(ramp.inside.load(), 0);
        ramp.forbidden = 1;
        int calls = ramp.calls;
        if (round % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ramp.forbidden = 0;
        EXPECT_EQ(ramp.calls.load(), calls);
        sound_stream_play();
        // Let the pump reach the callback again before the next stop.
        for (int target = ramp.calls + 1; ramp.calls < target;)
            std::this_thread::yield();
    }
    EXPECT_EQ(ramp.violations.load(), 0);
    // The pump thread writes into `sunk`: it ends before `sunk` goes out of scope, or it
    // would go on counting into whatever the stack holds there next.
    sound_stream_headless_end_thread();
    EXPECT_GT(sunk.load(), 200);
}

TEST_F(HeadlessStream, CloseWhilePlayingEndsThePumpThread)
{
    std::atomic<int> sunk{0};
    auto sink = [](const int16_t *, int, void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); };
    ASSERT_EQ(sound_stream_headless_start_thread(64, 1, sink, &sunk), 0);
    EXPECT_EQ(sound_stream_headless_start_thread(64, 1, sink, &sunk), 1) << "one pump thread at a time";
    while (ramp.calls < 3)
        std::this_thread::yield();

    sound_stream_close();
    EXPECT_EQ(sound_stream_is_open(), 0);
    EXPECT_EQ(sound_stream_stop_depth(), 0);
    int calls = ramp.calls, after_close = sunk;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sunk.load(), after_close) << "the pump thread has ended";
    EXPECT_EQ(sound_stream_headless_pump(buffer, 64), 0);
    EXPECT_EQ(ramp.calls.load(), calls);
    EXPECT_EQ(sound_stream_headless_start_thread(64, 1, sink, &sunk), 1) << "no thread without a stream";

    // Opened again, the stream starts from a clean state.
    ASSERT_EQ(sound_stream_init(48000, 2), 0);
    sound_stream_play();
    EXPECT_EQ(sound_stream_get_user_data(), nullptr);
    EXPECT_EQ(sound_stream_get_freq(), 48000);
    for (int frames : {0, SOUND_PIECE_MAX + 1})
        EXPECT_EQ(sound_stream_headless_start_thread(frames, 0, nullptr, nullptr), 1) << frames;
    EXPECT_EQ(sound_stream_headless_start_thread(SOUND_PIECE_MAX, 0, nullptr, nullptr), 0);
}

// A render slower than the buffer it fills counts one under-run; fast ones do not, and a
// stream opened again starts from none. The count reaches the log at close.
TEST_F(HeadlessStream, RendersSlowerThanTheBufferAreCountedAsUnderruns)
{
    int16_t frames256[2 * 256], frames4096[2 * 4096];
    EXPECT_EQ(sound_stream_underruns(), 0);
    ramp.busy_us = 12000; // twice the 5.8 ms that 256 frames last at 44100 Hz
    EXPECT_EQ(sound_stream_headless_pump(frames256, 256), 1);
    EXPECT_EQ(sound_stream_underruns(), 1);
    ramp.busy_us = 0; // 93 ms of sound in far less
    for (int i = 0; i < 3; i++)
        sound_stream_headless_pump(frames4096, 4096);
    EXPECT_EQ(sound_stream_underruns(), 1);
    sound_stream_stop();
    ramp.busy_us = 12000;
    sound_stream_headless_pump(frames256, 256);
    EXPECT_EQ(sound_stream_underruns(), 1) << "a stopped stream renders nothing and cannot be late";
    ramp.busy_us = 0;

    sound_stream_close();
    EXPECT_EQ(count(test_read_file(log_path), "SOUND: under-runs: 1 of 4 buffers not filled in time\n"), 1)
        << test_read_file(log_path);
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    EXPECT_EQ(sound_stream_underruns(), 0);
}

} // namespace
