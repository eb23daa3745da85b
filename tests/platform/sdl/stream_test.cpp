// The SDL2 audio stream on SDL's disk audio driver, which writes every buffer the
// stream fills to a file (SDL_DISKAUDIOFILE) instead of a sound card: format and order
// of the frames, the device buffer from the profile, the stop handshake, silence, the
// silent clock that stands for a missing device, the start-up frame with and without a
// sound device, under-runs, the audio thread's scheduling, and kvarel-render --play.
//
// Built into kvarel_sdl_tests, not kvarel_tests, which links the headless stream under
// the same names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "song/song.h"
#include "test_support.h"

namespace {

// Left = n, right = -n (15 bits), n counting frames across calls; records the call
// sizes and frequency. While `forbidden` is set a call is a broken handshake.
struct ramp_state {
    std::atomic<int> calls{0};
    std::atomic<int> frames{0};
    std::atomic<int> min_frames{1 << 30};
    std::atomic<int> max_frames{0};
    std::atomic<int> freq{0};
    std::atomic<int> inside{0};
    std::atomic<int> forbidden{0};
    std::atomic<int> violations{0};
    std::atomic<int> result{1};
    std::atomic<int> busy_us{0}; // time each call takes, so that a stop can meet one running
};
ramp_state ramp;

int ramp_callback(int16_t *buffer, int frames, int freq, void *)
{
    ramp.inside.store(1);
    if (ramp.forbidden.load())
        ramp.violations++;
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ramp.busy_us.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    ramp.freq = freq;
    if (frames < ramp.min_frames)
        ramp.min_frames = frames;
    if (frames > ramp.max_frames)
        ramp.max_frames = frames;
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

void wait_for_calls(int calls)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ramp.calls < calls && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::vector<int16_t> read_samples(const std::string &path)
{
    std::string bytes = test_read_file(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class SdlStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_path = dir + "log.txt";
        disk_path = dir + "disk.raw";
        dprint_set_log_file(log_path.c_str());
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1); // as fast as the stream fills
        profile_new(nullptr);
        ramp.calls = 0;
        ramp.frames = 0;
        ramp.min_frames = 1 << 30;
        ramp.max_frames = 0;
        ramp.forbidden = 0;
        ramp.violations = 0;
        ramp.result = 1;
        ramp.busy_us = 0;
        sound_stream_set_callback(ramp_callback);
    }
    void TearDown() override
    {
        sound_stream_close();
        sound_stream_set_callback(nullptr);
        sound_stream_set_user_data(nullptr);
        profile_close(nullptr);
        dprint_set_log_file("log.txt");
    }
    std::string dir, log_path, disk_path;
};

TEST_F(SdlStream, DeviceGetsTheCallbackFramesInOrderInBuffersFromTheProfile)
{
    struct {
        const char *buffer; // profile value, null = no key
        int frames;
    } cases[] = {{nullptr, SOUND_BUFFER_DEFAULT}, {"256", 256}, {"4096", 4096}, {"1000", SOUND_BUFFER_DEFAULT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer ? c.buffer : "(none)");
        profile_close(nullptr);
        profile_new(nullptr);
        if (c.buffer)
            profile_add_value("buffer", c.buffer, nullptr);
        ramp.calls = 0;
        ramp.frames = 0;
        ramp.min_frames = 1 << 30;
        ramp.max_frames = 0;
        ASSERT_EQ(sound_stream_init(22050, 2), 0);
        sound_stream_play();
        EXPECT_EQ(sound_stream_get_buffer_frames(), c.frames);
        wait_for_calls(6);
        sound_stream_stop();
        int produced = ramp.frames;
        sound_stream_close();

        EXPECT_EQ(ramp.min_frames.load(), c.frames);
        EXPECT_EQ(ramp.max_frames.load(), c.frames);
        EXPECT_EQ(ramp.freq.load(), 22050);
        std::vector<int16_t> samples = read_samples(disk_path);
        EXPECT_EQ(samples.size() % (2 * c.frames), 0u) << "whole buffers reach the device";
        // SDL's device thread plays silence until the stream unpauses it, so whole silent
        // buffers may come first; the ramp (whose first frame is 0, 0) starts at a buffer.
        size_t lead = 0;
        while (lead < samples.size() && samples[lead] == 0)
            lead++;
        ASSERT_GE(lead, 2u);
        lead -= 2;
        EXPECT_EQ(lead % (2 * c.frames), 0u);
        ASSERT_GE(samples.size() - lead, 2u * produced);
        int wrong = 0;
        for (int i = 0; i < produced; i++)
            wrong += samples[lead + 2 * i] != (i & 0x7fff) || samples[lead + 2 * i + 1] != -(i & 0x7fff);
        for (size_t i = lead + 2 * produced; i < samples.size(); i++)
            wrong += samples[i] != 0;
        EXPECT_EQ(wrong, 0) << "the ramp, then silence once stopped";
    }
    std::string log = test_read_file(log_path);
    EXPECT_EQ(count(log, "SOUND: Number of sound devices: "), 4);
    EXPECT_EQ(count(log, ". Sound freq: 22050\n"), 4);
    EXPECT_EQ(count(log, "SOUND: buffer 1000 is not a power of two from 256 to 4096 frames; using 1024\n"), 1);
}

TEST_F(SdlStream, BufferSettingTakesOnlyPowersOfTwoInRange)
{
    struct {
        const char *value;
        int frames;
    } cases[] = {
        {"256", 256},   {"512", 512},   {"2048", 2048}, {"4096", 4096},       {"128", 1024},
        {"8192", 1024}, {"768", 1024},  {"0", 1024},    {"-1024", 1024},      {"512k", 1024},
        {"", 1024},     {"00512", 512}, {"4294967808", 1024}, // would wrap to 512 in 32 bits
    };
    for (const auto &c : cases) {
        profile_close(nullptr);
        profile_new(nullptr);
        profile_add_value("buffer", c.value, nullptr);
        EXPECT_EQ(sound_stream_buffer_setting(), c.frames) << '"' << c.value << '"';
    }
    profile_close(nullptr);
    profile_new(nullptr);
    EXPECT_EQ(sound_stream_buffer_setting(), SOUND_BUFFER_DEFAULT);
}

TEST_F(SdlStream, StopsNestAndNoCallbackRunsWhileStopped)
{
    profile_add_value("buffer", "256", nullptr);
    ramp.busy_us = 300;
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    sound_stream_play();
    sound_stream_set_user_data(&some_user_data);
    for (int round = 0; round < 100; round++) {
        wait_for_calls(ramp.calls + 1);
        sound_stream_stop();
        if (round % 10 == 0)
            sound_stream_stop();
        EXPECT_EQ(ramp.inside.load(), 0);
        ramp.forbidden = 1;
        int calls = ramp.calls;
        if (round % 10 == 0) {
            // The nested stop holds: one play is not enough.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sound_stream_play();
            EXPECT_EQ(sound_stream_stop_depth(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ramp.forbidden = 0;
        EXPECT_EQ(ramp.calls.load(), calls);
        sound_stream_play();
        EXPECT_EQ(sound_stream_stop_depth(), 0);
    }
    EXPECT_EQ(ramp.violations.load(), 0);
    wait_for_calls(ramp.calls + 1);
}

TEST_F(SdlStream, SilenceWhenTheCallbackDeclines)
{
    // No callback at all gives silence; a callback that scribbles and declines must
    // leave silence all the same.
    for (sound_fill_callback callback : {static_cast<sound_fill_callback>(nullptr), ramp_callback}) {
        sound_stream_set_callback(callback);
        ramp.result = 0;
        ASSERT_EQ(sound_stream_init(44100, 2), 0);
        sound_stream_play();
        int calls = ramp.calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sound_stream_close();
        if (callback) {
            EXPECT_GT(ramp.calls.load(), calls);
        }
        std::vector<int16_t> samples = read_samples(disk_path);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), static_cast<long>(samples.size()));
    }
}

TEST_F(SdlStream, NoDeviceFailsInWordsAndLeavesTheStreamClosed)
{
    setenv("SDL_AUDIODRIVER", "kvarel_no_such_driver", 1);
    EXPECT_EQ(sound_stream_init(44100, 2), 1);
    EXPECT_EQ(sound_stream_is_open(), 0);
    EXPECT_NE(std::string(sound_stream_last_error()).find("kvarel_no_such_driver"), std::string::npos)
        << "SDL's reason, for the user";
    sound_stream_stop(); // nothing to wait for: must not hang
    sound_stream_play();
    sound_stream_close();
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("ERROR: No sound devices :(\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Kvarel found no usable sound device: "), std::string::npos) << log;
    EXPECT_NE(log.find(". Check that your sound system is running.\n"), std::string::npos) << log;

    // A device that works afterwards opens as usual.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    wait_for_calls(1);
    EXPECT_GE(ramp.calls.load(), 1);
}

TEST_F(SdlStream, OfflineStreamCarriesTheFrequencyWithoutADevice)
{
    setenv("SDL_AUDIODRIVER", "kvarel_no_such_driver", 1); // no device could open
    ASSERT_EQ(sound_stream_open_offline(48000), 0);
    EXPECT_EQ(sound_stream_is_open(), 1);
    EXPECT_EQ(sound_stream_get_freq(), 48000);
    EXPECT_EQ(sound_stream_get_buffer_frames(), 0);
    sound_stream_stop(); // nothing to wait for
    sound_stream_play();
    EXPECT_EQ(sound_stream_init(44100, 2), 1) << "one stream at a time";
    sound_stream_close();
    EXPECT_EQ(sound_stream_is_open(), 0);
    EXPECT_EQ(sound_stream_get_freq(), 0);
    EXPECT_EQ(ramp.calls.load(), 0);
}

TEST_F(SdlStream, SilentClockFillsAtTheStreamPaceAndKeepsTheHandshake)
{
    setenv("SDL_AUDIODRIVER", "kvarel_no_such_driver", 1);
    profile_add_value("buffer", "256", nullptr);
    ASSERT_EQ(sound_stream_init(22050, 2), 1);
    auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(sound_stream_open_silent(22050), 0);
    EXPECT_EQ(sound_stream_is_open(), 1);
    EXPECT_EQ(sound_stream_is_silent(), 1);
    EXPECT_EQ(sound_stream_get_freq(), 22050);
    EXPECT_EQ(sound_stream_get_buffer_frames(), 256);
    EXPECT_NE(std::string(sound_stream_last_error()).find("kvarel_no_such_driver"), std::string::npos)
        << "the device's failure stays known";
    EXPECT_EQ(sound_stream_open_silent(22050), 1) << "one stream at a time";
    EXPECT_EQ(sound_stream_init(22050, 2), 1) << "one stream at a time";
    sound_stream_play();
    sound_stream_set_user_data(&some_user_data);

    // A clock that ran free would get there at once: it may not be ahead of real time by
    // more than the first buffer, which it fills on starting.
    const int target = 22050 / 5;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ramp.frames < target && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    int frames = ramp.frames;
    ASSERT_GE(frames, target) << "the clock keeps filling";
    EXPECT_GE(elapsed, (frames - 2 * 256) / 22050.0) << frames << " frames";
    EXPECT_EQ(ramp.min_frames.load(), 256);
    EXPECT_EQ(ramp.max_frames.load(), 256);
    EXPECT_EQ(ramp.freq.load(), 22050);

    sound_stream_stop();
    EXPECT_EQ(ramp.inside.load(), 0);
    ramp.forbidden = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(40)); // several clock periods
    ramp.forbidden = 0;
    EXPECT_EQ(ramp.violations.load(), 0) << "no callback while stopped";
    sound_stream_play();
    int calls = ramp.calls;
    wait_for_calls(calls + 2);
    EXPECT_GE(ramp.calls.load(), calls + 2) << "filling resumes after play";

    sound_stream_close();
    EXPECT_EQ(sound_stream_is_open(), 0);
    EXPECT_EQ(sound_stream_is_silent(), 0);
    EXPECT_EQ(sound_stream_get_freq(), 0);
    calls = ramp.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ramp.calls.load(), calls) << "the clock ended with the stream";
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("SOUND: no sound device: a silent clock plays 256 frames every 11 ms. Sound freq: 22050\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SOUND: silent clock stopped after "), std::string::npos) << log;

    // A device that works afterwards opens as usual; a clock needs a frequency.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    EXPECT_EQ(sound_stream_is_silent(), 0);
    sound_stream_close();
    EXPECT_EQ(sound_stream_open_silent(0), 1);
    EXPECT_EQ(sound_stream_is_open(), 0);
}

// Renders slower than the buffer are counted as under-runs, on the silent clock as on a
// device (the same fill), and the log gets the count.
TEST_F(SdlStream, SlowRendersAreCountedAsUnderrunsAndLogged)
{
    setenv("SDL_AUDIODRIVER", "kvarel_no_such_driver", 1);
    profile_add_value("buffer", "256", nullptr); // 5.8 ms at 44100 Hz
    ASSERT_EQ(sound_stream_open_silent(44100), 0);
    sound_stream_play();
    sound_stream_set_user_data(&some_user_data);
    wait_for_calls(4);
    const int before = sound_stream_underruns();
    ramp.busy_us = 12000;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sound_stream_underruns() < before + 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ramp.busy_us = 0;
    sound_stream_stop();
    const int counted = sound_stream_underruns();
    EXPECT_GE(counted, before + 2);
    sound_stream_close();
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("SOUND: under-runs: "), std::string::npos) << log;

    ASSERT_EQ(sound_stream_open_silent(44100), 0);
    EXPECT_EQ(sound_stream_underruns(), 0) << "a stream opened again starts from none";
}

// The log says truly how the device thread is scheduled: the callback looks at the
// policy of the thread it is called on. The disk driver waits for no device, so its
// thread is not raised (a real-time thread there would spin); a sound card's is.
TEST_F(SdlStream, LogSaysHowTheAudioThreadIsScheduled)
{
    static std::atomic<int> policy{-1};
    policy = -1;
    sound_stream_set_callback([](int16_t *buffer, int frames, int, void *) {
        policy = sched_getscheduler(0);
        std::memset(buffer, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
        return 1;
    });
    ASSERT_EQ(sound_stream_init(44100, 2), 0);
    sound_stream_set_user_data(&some_user_data);
    sound_stream_play();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (policy < 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sound_stream_close();
    ASSERT_GE(policy.load(), 0);
    EXPECT_NE(policy.load(), SCHED_FIFO);
    EXPECT_NE(policy.load(), SCHED_RR);
    std::string log = test_read_file(log_path);
    EXPECT_EQ(count(log, "SOUND: the audio thread keeps normal scheduling: the disk driver waits for no device\n"), 1)
        << log;
    EXPECT_EQ(count(log, "SOUND: the audio thread runs with"), 0) << log;
}

// The application's callback on the silent clock: the demo song plays, its play line
// moves and its level meter rises, as with a sound card.
TEST_F(SdlStream, SilentClockPlaysTheSongWithItsPlayLineAndLevels)
{
    sound_stream_set_callback(sound_callback); // the stream has none of its own
    ASSERT_EQ(sound_stream_open_silent(44100), 0);
    sound_stream_play();
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "sdl_stream_test"));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(kvarel_engine_init(0, engine), 0);
    ASSERT_EQ(kvarel_load_song((std::string(KVAREL_FIXTURES) + "/songs/demo.kvarel").c_str(), engine), 0);
    sound_stream_set_user_data(engine);
    kvarel_play_from_beginning(engine); // waits for the audio thread's answer
    EXPECT_EQ(engine->playing.load(), 1);

    int line = 0, level = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((line < 4 || level == 0) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        line = std::max(line, kvarel_get_current_line(engine));
        level = std::max({level, kvarel_get_level(0, engine), kvarel_get_level(1, engine)});
    }
    EXPECT_GE(line, 4) << "the play line moves";
    EXPECT_GT(level, 0) << "the level meter reads the silent render";

    kvarel_stop(engine);
    EXPECT_EQ(engine->playing.load(), 0);
    sound_stream_stop();
    sound_stream_set_user_data(nullptr);
    sound_stream_play();
    kvarel_engine_close(engine);
    mem_free(engine);
    sound_stream_close();
    std::string log = test_read_file(log_path);
    size_t at = log.find("SOUND: silent clock stopped after ");
    ASSERT_NE(at, std::string::npos) << log;
    int buffers = 0, rendered = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "SOUND: silent clock stopped after %d buffers, %d of them", &buffers,
                          &rendered),
              2);
    EXPECT_GT(rendered, 0);
    EXPECT_GE(buffers, rendered);
}

// The whole start-up frame in a child process, on the headless display (it closes once
// its input is used up) and the SDL stream on the given audio driver. Returns the log;
// the child's standard error goes to `stderr_text` when given. A folder without a
// profile gets an empty one, so that the log stays in it.
std::string run_engine(const std::string &dir, const char *driver, int status = 0, std::string *stderr_text = nullptr)
{
    if (!std::filesystem::exists(dir + "kvarel_config.ini")) {
        EXPECT_TRUE(test_write_file(dir + "kvarel_config.ini", ""));
    }
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", driver, 1);
            setenv("SDL_DISKAUDIOFILE", (dir + "disk.raw").c_str(), 1);
            if (chdir(dir.c_str()) != 0 || !std::freopen("stderr.txt", "w", stderr))
                std::exit(2);
            std::exit(engine_main(nullptr, nullptr, "", 0));
        },
        ::testing::ExitedWithCode(status), "");
    if (stderr_text)
        *stderr_text = test_read_file(dir + "stderr.txt");
    return test_read_file(dir + "kvarel_log.txt");
}

const std::string bye = "\n0 0\n\n\nBYE !\n\n\n"; // every block freed, then the farewell

TEST(SdlStreamDeathTest, EntryPlaysOnTheDeviceOrOnTheSilentClock)
{
    std::string with = run_engine(test_scratch_dir("entry_disk"), "disk");
    std::string told;
    std::string without = run_engine(test_scratch_dir("entry_none"), "kvarel_no_such_driver", 0, &told);

    EXPECT_NE(with.find("SOUND: Number of sound devices: "), std::string::npos) << with;
    EXPECT_NE(with.find(". Sound freq: 44100\n"), std::string::npos) << with;
    EXPECT_NE(with.find("SOUND: play...\n"), std::string::npos) << with;
    EXPECT_NE(with.find("SOUND: sound device closed\n"), std::string::npos) << with;
    EXPECT_EQ(with.find("silent clock"), std::string::npos) << with;
    EXPECT_EQ(with.size() - with.rfind(bye), bye.size()) << with;

    // The device's error stays in the log; the application runs on the silent clock and
    // the user is told on the terminal too.
    EXPECT_NE(without.find("ERROR: Kvarel found no usable sound device: "), std::string::npos) << without;
    EXPECT_NE(without.find("SOUND: no sound device: a silent clock plays 1024 frames every 23 ms. Sound freq: 44100\n"),
              std::string::npos)
        << without;
    EXPECT_NE(without.find("SOUND: play...\n"), std::string::npos) << "the application starts";
    EXPECT_NE(without.find("; Kvarel runs without sound. Export to WAV works as usual.\n"), std::string::npos)
        << without;
    EXPECT_NE(without.find("SOUND: silent clock stopped after "), std::string::npos) << without;
    EXPECT_EQ(without.size() - without.rfind(bye), bye.size()) << without;
    EXPECT_NE(told.find("Kvarel found no usable sound device ("), std::string::npos) << told;
    EXPECT_NE(told.find("it runs without sound. Export to WAV works as usual.\n"), std::string::npos) << told;
}

// Start failures end with status 1 and a sentence on standard error, and still with the
// memory report and the farewell in the log.
TEST(SdlStreamDeathTest, EntryStartFailuresEndNonZeroAndSayWhatIsMissing)
{
    struct failure_case {
        const char *name;
        int display_failure; // code display_open fails with, 0 = it opens
        const char *profile; // kvarel_config.ini, null = an empty one
        const char *told;    // expected on standard error
        const char *logged;  // expected in the log
    } cases[] = {
        {"entry_no_display", 1, nullptr,
         "Kvarel cannot start: it found no display to open its window on (the reason is in kvarel_log.txt). On a "
         "machine without a screen, start it under a virtual display, for example with xvfb-run.\n",
         "ERROR: Can't open display (1)\n"},
        // No frequency to run at: neither the device nor the silent clock can.
        {"entry_no_frequency", 0, "frequency 0\n",
         "Kvarel cannot start: its sound stream cannot run at 0 Hz, not even without a sound device. Check the "
         "\"frequency\" line of kvarel_config.ini.\n",
         "ERROR: a silent clock needs a positive frequency, not 0 Hz\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = test_scratch_dir(c.name);
        if (c.profile) {
            ASSERT_TRUE(test_write_file(dir + "kvarel_config.ini", c.profile));
        }
        std::string told;
        display_headless_fail_open(c.display_failure); // inherited by the child
        std::string log = run_engine(dir, "disk", 1, &told);
        display_headless_fail_open(0);
        EXPECT_EQ(told, c.told);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("SOUND: play...\n"), std::string::npos) << "the application does not run";
        EXPECT_EQ(log.size() - log.rfind(bye), bye.size()) << log;
    }
}

// kvarel-render --play on the disk driver against the offline export of the same song,
// aligned at their first sounding frame (the device file begins with the silence played
// before the song starts). The song engine renders in pieces cut at ticks and at the
// edges of the buffers it is asked for, and the export asks for other buffers than the
// device does; the small song's Generator notes and Echo produce the same samples
// however their frames are cut, so the two must agree sample for sample.
TEST(SdlStreamPlay, PlayReachesTheDeviceAsTheExportRendersIt)
{
#if !defined(KVAREL_RENDER_PLAYS)
    GTEST_SKIP() << "kvarel-render is not linked with the SDL2 stream (kvarel_sdl_audio)";
#else
    std::string dir = test_scratch_dir("render_play");
    std::string song = std::string(KVAREL_FIXTURES) + "/songs/small.kvarel";
    const std::string log = dir + "log.txt"; // the log keeps the pointer
    dprint_set_log_file(log.c_str());

    // The export, in this process (its stream stays closed: pausing it does nothing).
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "sdl_stream_test"));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(kvarel_engine_init(0, engine), 0);
    ASSERT_EQ(kvarel_load_song(song.c_str(), engine), 0);
    int length = kvarel_get_song_length(engine);
    ASSERT_EQ(kvarel_export_to_wav((dir + "export.wav").c_str(), 0, nullptr, nullptr, engine), 0);
    kvarel_engine_close(engine);
    mem_free(engine);
    dprint_set_log_file("log.txt");
    std::string wav = test_read_file(dir + "export.wav");
    ASSERT_EQ(wav.size(), 44u + 4u * length);
    std::vector<int16_t> exported((wav.size() - 44) / 2);
    std::memcpy(exported.data(), wav.data() + 44, exported.size() * 2);

    std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE='" + dir + "disk.raw' '" +
                          KVAREL_RENDER_PATH + "' --play '" + song + "' 2>'" + dir + "err.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0) << test_read_file(dir + "err.txt");
    std::vector<int16_t> played = read_samples(dir + "disk.raw");

    auto first_sound = [](const std::vector<int16_t> &s) {
        size_t i = 0;
        while (i < s.size() && s[i] == 0)
            i++;
        return i & ~size_t(1); // the frame's left sample
    };
    size_t e0 = first_sound(exported), p0 = first_sound(played);
    ASSERT_LT(e0, exported.size()) << "the song sounds";
    ASSERT_GE(played.size() - p0, exported.size() - e0) << "the whole song reached the device";
    size_t differ = 0, first_difference = 0;
    for (size_t i = 0; e0 + i < exported.size(); i++)
        if (exported[e0 + i] != played[p0 + i] && differ++ == 0)
            first_difference = i / 2;
    EXPECT_EQ(differ, 0u) << "first different frame after the first sound: " << first_difference;
    size_t after = 0;
    for (size_t i = p0 + exported.size() - e0; i < played.size(); i++)
        after += played[i] != 0;
    EXPECT_EQ(after, 0u) << "playback ends where the song ends";
#endif
}

} // namespace
