// Headless audio stream: the device is whoever calls sound_stream_headless_pump, on any
// one thread. A fill runs under `fill_lock`, so a stop that takes the lock knows that
// no fill is running and that every later fill sees the stop request.
#include "engine/engine.h"
#include "platform/platform.h"
#include "app/app.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
struct headless_stream {
    std::mutex fill_lock;
    std::atomic<int> open{0};
    std::atomic<int> stop_request{0};
    int stop_count = 0; // GUI thread only
    std::atomic<void *> user_data{nullptr};
    std::atomic<sound_fill_callback> callback{sound_callback};
    int freq = 0;
};
headless_stream stream;
} // namespace

int sound_stream_init(int freq, int channels)
{
    if (channels != 2) {
        dprint("ERROR: Can't open sound device (%d)\n", channels);
        return 1;
    }
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    stream.stop_count = 0;
    stream.user_data = nullptr;
    stream.freq = freq;
    stream.open = 1;
    dprint("SOUND: headless stream. Sound freq: %d\n", freq);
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
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    stream.open = 0;
    stream.freq = 0;
    stream.stop_count = 0;
    stream.stop_request = 0;
}

void sound_stream_set_callback(sound_fill_callback callback) { stream.callback = callback ? callback : sound_callback; }
void sound_stream_set_user_data(void *user_data) { stream.user_data = user_data; }
void *sound_stream_get_user_data() { return stream.user_data; }
int sound_stream_is_open() { return stream.open; }
int sound_stream_get_freq() { return stream.open ? stream.freq : 0; }
int sound_stream_stop_depth() { return stream.stop_count; }

int sound_stream_headless_pump(int16_t *buffer, int frames)
{
    std::lock_guard<std::mutex> guard(stream.fill_lock);
    if (stream.open && !stream.stop_request.load(std::memory_order_acquire)) {
        sound_fill_callback callback = stream.callback;
        if (callback(buffer, frames, stream.freq, stream.user_data))
            return 1;
    }
    std::memset(buffer, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
    return 0;
}
