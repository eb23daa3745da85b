// Headless audio stream: the device is whoever calls sound_stream_headless_pump (tests,
// kvarel-render), on any one thread, or the stream's own pump thread started with
// sound_stream_headless_start_thread. A fill runs under `fill_lock`, so a stop that
// takes the lock knows that no fill is running and that every later fill sees the stop
// request. A lock rather than the device back end's request/answer handshake, because
// here nobody may be pumping at all (a test loading a song pauses the stream with no
// pump running), and an answer that never comes would hang the stop.
#include "engine/engine.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
struct headless_stream {
    std::mutex fill_lock;
    std::atomic<int> open{0};
    std::atomic<int> stop_request{0};
    int stop_count = 0; // GUI thread only
    std::atomic<void *> user_data{nullptr};
    std::atomic<sound_fill_callback> callback{nullptr}; // none: silence
    int freq = 0;
    const char *last_error = ""; // GUI thread only
    int silent = 0;              // opened by sound_stream_open_silent (GUI thread only)

    // The stream's own pump thread (GUI thread starts and ends it).
    std::thread pump;
    std::atomic<int> pump_exit{0};
    int16_t pump_buffer[2 * SOUND_PIECE_MAX]; // pump thread only: no allocation there

    std::atomic<int> fills{0};     // pumps since the stream opened
    std::atomic<int> underruns{0}; // of them, those slower than real time
};
headless_stream stream;

void pump_loop(int frames, int period_ms, sound_headless_sink sink, void *sink_data)
{
    auto next = std::chrono::steady_clock::now();
    while (!stream.pump_exit.load(std::memory_order_acquire)) {
        sound_stream_headless_pump(stream.pump_buffer, frames);
        if (sink)
            sink(stream.pump_buffer, frames, sink_data);
        if (period_ms > 0) {
            next += std::chrono::milliseconds(period_ms);
            std::this_thread::sleep_until(next);
        } else {
            std::this_thread::yield();
        }
    }
}
} // namespace

int sound_stream_init(int freq, int channels)
{
    if (channels != 2) {
        dprint("ERROR: Can't open sound device (%d)\n", channels);
        stream.last_error = "the stream plays stereo only";
        return 1;
    }
    stream.last_error = "";
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    stream.stop_count = 0;
    stream.stop_request = 0;
    stream.user_data = nullptr;
    stream.freq = freq;
    stream.fills = 0;
    stream.underruns = 0;
    stream.open = 1;
    dprint("SOUND: headless stream. Sound freq: %d\n", freq);
    return 0;
}

// The headless stream is pumped by its caller anyway: offline is the plain stream.
int sound_stream_open_offline(int freq)
{
    if (stream.open) {
        dprint("ERROR: the sound stream is already open\n");
        return 1;
    }
    return sound_stream_init(freq, 2);
}

// Nothing to hear either way: the stream with its own pump thread at the device pace.
int sound_stream_open_silent(int freq)
{
    if (stream.open || freq <= 0) {
        dprint("ERROR: the sound stream is already open or has no frequency (%d)\n", freq);
        return 1;
    }
    constexpr int frames = SOUND_BUFFER_DEFAULT;
    if (sound_stream_init(freq, 2) != 0)
        return 1;
    int period_ms = static_cast<int>(int64_t{frames} * 1000 / freq);
    if (sound_stream_headless_start_thread(frames, period_ms > 0 ? period_ms : 1, nullptr, nullptr) != 0) {
        sound_stream_close();
        return 1;
    }
    stream.silent = 1;
    return 0;
}

void sound_stream_play()
{
    if (stream.stop_count > 0)
        stream.stop_count--;
    if (stream.stop_count == 0) {
        stream.stop_request.store(0, std::memory_order_release);
        dprint("SOUND: play...\n");
    }
}

void sound_stream_stop()
{
    dprint("SOUND: req. for stop...\n");
    stream.stop_request.store(1, std::memory_order_release);
    // Taking the lock waits out a fill in progress; the next one sees the request.
    { std::lock_guard<std::mutex> guard(stream.fill_lock); }
    dprint("SOUND: req. for stop... ok\n");
    stream.stop_count++;
}

void sound_stream_close()
{
    dprint("SOUND: sound_stream_close()\n");
    sound_stream_stop();
    sound_stream_headless_end_thread();
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    if (stream.underruns > 0)
        dprint("SOUND: under-runs: %d of %d buffers not filled in time\n", stream.underruns.load(),
               stream.fills.load());
    stream.open = 0;
    stream.silent = 0;
    stream.freq = 0;
    stream.stop_count = 0;
    stream.stop_request = 0;
}

const char *sound_stream_last_error() { return stream.last_error; }
void sound_stream_set_callback(sound_fill_callback callback) { stream.callback = callback; }
void sound_stream_set_user_data(void *user_data) { stream.user_data = user_data; }
void *sound_stream_get_user_data() { return stream.user_data; }
int sound_stream_is_open() { return stream.open; }
int sound_stream_is_silent() { return stream.silent; }
int sound_stream_get_freq() { return stream.open ? stream.freq : 0; }
int sound_stream_stop_depth() { return stream.stop_count; }
int sound_stream_underruns() { return stream.underruns.load(std::memory_order_relaxed); }

// The headless device has no buffer of its own: callers pump what they like.
int sound_stream_get_buffer_frames() { return 0; }

int sound_stream_headless_pump(int16_t *buffer, int frames)
{
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    if (stream.open && !stream.stop_request.load(std::memory_order_acquire)) {
        sound_fill_callback callback = stream.callback;
        const auto start = std::chrono::steady_clock::now();
        const int produced = callback ? callback(buffer, frames, stream.freq, stream.user_data) : 0;
        const auto took = std::chrono::steady_clock::now() - start;
        stream.fills.fetch_add(1, std::memory_order_relaxed);
        if (stream.freq > 0 && took > std::chrono::nanoseconds(int64_t{frames} * 1000000000 / stream.freq))
            stream.underruns.fetch_add(1, std::memory_order_relaxed);
        if (produced)
            return 1;
    }
    std::memset(buffer, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
    return 0;
}

int sound_stream_headless_start_thread(int frames, int period_ms, sound_headless_sink sink, void *sink_data)
{
    if (!stream.open || stream.pump.joinable() || frames < 1 || frames > SOUND_PIECE_MAX || period_ms < 0) {
        dprint("ERROR: headless pump thread not started (%d frames)\n", frames);
        return 1;
    }
    stream.pump_exit.store(0, std::memory_order_release);
    stream.pump = std::thread(pump_loop, frames, period_ms, sink, sink_data);
    return 0;
}

void sound_stream_headless_end_thread()
{
    if (!stream.pump.joinable())
        return;
    stream.pump_exit.store(1, std::memory_order_release);
    stream.pump.join();
}
