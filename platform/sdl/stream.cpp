// SDL2 audio stream: one SDL audio device in signed 16-bit interleaved stereo at the
// configured frequency, with a device buffer of "buffer" frames from the profile. SDL's
// audio thread is the pump thread: it calls stream_fill for every buffer the device
// wants, and stream_fill calls the fill callback in pieces of at most
// SOUND_PIECE_MAX frames.
//
// Stop handshake: stop_request and stop_ack are atomics. The stopping thread clears
// stop_ack, raises stop_request and waits (1 ms sleeps) until a fill has seen the
// request and answered with stop_ack. SDL runs the fills one after another on one
// thread, so the fill that answers is not calling back and every later fill sees the
// request: from then on no callback runs until sound_stream_play clears it. Atomics
// rather than SDL_LockAudioDevice keep the audio thread free of anything the GUI thread
// holds; the price is that a stop waits for the next fill, at most one device buffer
// (23 ms at 1024 frames and 44100 Hz). Only when SDL no longer runs the callback at all
// (the device is paused or stopped) does the stop fall back to the device lock, which
// SDL holds around every callback, so that it cannot wait for ever.
//
// The audio thread (stream_fill) never allocates, logs or blocks: it reads the atomics,
// calls back, and zeroes what the callback left to silence.
//
// Under-runs: a fill counts one when the buffer it hands over was not ready in time,
// either because the fill itself took longer than the buffer lasts, or because it began
// more than two buffers' durations after the previous one began (the device played out
// the buffer it held and the one queued behind it, then silence). The clock is the
// steady clock, read twice per fill. The GUI thread logs a count that grew whenever it
// plays, stops or closes the stream.
//
// Real-time scheduling: the first fill of a device checks the policy its thread runs
// under and, if it is not a real-time one, asks the system for SCHED_FIFO (once). The
// answer goes back through an atomic and the GUI thread logs it. SDL's own way (its
// "force real-time" hint) is not used: through the desktop's real-time broker it sets a
// CPU-time limit for the whole process, and a thread that then renders without ever
// waiting (a song too heavy for the machine, SDL's disk driver) is killed by SIGXCPU.
// SDL's disk and dummy drivers wait for no device, so a real-time thread there would
// only spin: they keep the ordinary policy, and the log says so.
//
// Silent clock (sound_stream_open_silent): for a machine without a usable sound device.
// A thread of the stream's own stands for SDL's device thread: it calls stream_fill with
// one device buffer every buffer's duration at the stream's frequency, into a buffer of
// its own, and drops the samples. Everything else (the stop handshake, silence without
// user data, the pieces handed to the callback) is the device path itself, so the song
// engine plays, moves its play line and fills its level history exactly as it would with
// a sound card. Its deadlines come from the steady clock; after a stall longer than a few
// buffers the clock starts afresh instead of rushing to catch up.
#include "engine/engine.h"
#include "platform/platform.h"

#include <SDL.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct sdl_stream {
    std::atomic<int> stop_request{0}; // 1: fills play silence instead of calling back
    std::atomic<int> stop_ack{0};     // set by the fill that saw stop_request
    int stop_count = 0;               // nesting depth of stops (GUI thread only)
    std::atomic<void *> user_data{nullptr};
    std::atomic<sound_fill_callback> callback{nullptr}; // none: silence
    // Written by the GUI thread only while no device is open; SDL's thread start and
    // device lock order them before every fill.
    int freq = 0;
    int channels = 2;
    int buffer_frames = 0;
    SDL_AudioDeviceID device = 0; // 0 = closed
    int offline = 0;              // 1: open without a device (sound_stream_open_offline)

    // Silent clock: the thread exists exactly while `silent` is 1 (GUI thread starts and
    // joins it). `clock_lock` and `clock_wake` only pace it and let close wake it early.
    int silent = 0;
    std::thread clock;
    std::mutex clock_lock;
    std::condition_variable clock_wake;
    bool clock_exit = false; // under clock_lock
    // Fills and callbacks counted by the clock thread, for the log line at close.
    std::atomic<int> clock_buffers{0};
    std::atomic<int> clock_rendered{0};
    // Clock thread only: the buffer that the dropped samples are rendered into.
    int16_t clock_samples[2 * SOUND_BUFFER_MAX];

    // Under-runs: counted by the fills, logged by the GUI thread.
    std::atomic<int> fills{0};
    std::atomic<int> underruns{0};
    int underruns_logged = 0; // GUI thread only
    // Start of the previous fill in steady-clock ns, 0 before the first: the filling
    // thread's own (set to 0 by the GUI thread before that thread starts).
    int64_t last_fill_ns = 0;
    // The device thread's scheduling: 0 not known yet, 1 real-time (it had it already), 2
    // real-time (asked for by the first fill), 3 not asked (a driver without a device),
    // or minus the system's error number.
    std::atomic<int> realtime{0};
    int realtime_logged = 0; // GUI thread only
    int ask_realtime = 0;    // 1 for a device thread (not the silent clock); written before it starts
};
sdl_stream stream;

constexpr int BYTES_PER_FRAME = 4; // two signed 16-bit samples

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Audio thread, first fill of a device: runs the thread under the real-time policy if
// it does not already, and tells the GUI thread how that went.
void take_realtime()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR)) {
        stream.realtime.store(1, std::memory_order_release);
        return;
    }
    // Above ordinary real-time helpers at the bottom of the range, well below the
    // system's own threads.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    stream.realtime.store(err == 0 ? 2 : -(err > 0 ? err : EPERM), std::memory_order_release);
}

// Audio thread: one buffer of `frames` frames that began at `start` and ended at `end`.
void count_underrun(int frames, int64_t start, int64_t end)
{
    if (frames <= 0 || stream.freq <= 0)
        return;
    const int64_t period = int64_t{frames} * 1000000000 / stream.freq;
    const int64_t last = stream.last_fill_ns;
    stream.last_fill_ns = start;
    stream.fills.fetch_add(1, std::memory_order_relaxed);
    if (end - start > period || (last != 0 && start - last > 2 * period))
        stream.underruns.fetch_add(1, std::memory_order_relaxed);
}

// GUI thread: logs what the audio thread found out since the last call.
void log_stream_news()
{
    const int rt = stream.realtime.load(std::memory_order_acquire);
    if (rt != 0 && !stream.realtime_logged) {
        stream.realtime_logged = 1;
        if (rt == 3)
            dprint("SOUND: the audio thread keeps normal scheduling: the %s driver waits for no device\n",
                   SDL_GetCurrentAudioDriver());
        else if (rt > 0)
            dprint("SOUND: the audio thread runs with real-time scheduling (%s)\n",
                   rt == 1 ? "it had it already" : "granted on request");
        else
            dprint("SOUND: the audio thread runs with normal scheduling: the system refused real-time "
                   "scheduling (%s)\n",
                   std::strerror(-rt));
    }
    const int underruns = stream.underruns.load(std::memory_order_relaxed);
    if (underruns != stream.underruns_logged) {
        stream.underruns_logged = underruns;
        dprint("SOUND: under-runs: %d of %d buffers not filled in time\n", underruns,
               stream.fills.load(std::memory_order_relaxed));
    }
}

// GUI thread, before a filling thread starts.
void reset_counters(int ask_realtime)
{
    stream.fills.store(0, std::memory_order_relaxed);
    stream.underruns.store(0, std::memory_order_relaxed);
    stream.underruns_logged = 0;
    stream.last_fill_ns = 0;
    stream.realtime.store(0, std::memory_order_relaxed);
    stream.realtime_logged = 0;
    stream.ask_realtime = ask_realtime;
}

// Audio thread. Fills `len` bytes (the device buffer); returns 1 when the callback
// produced at least one piece of it, 0 for silence.
int stream_fill_buffer(Uint8 *bytes, int len)
{
    const int64_t start = steady_ns();
    if (stream.ask_realtime && stream.realtime.load(std::memory_order_relaxed) == 0)
        take_realtime();
    if (stream.stop_request.load(std::memory_order_acquire)) {
        std::memset(bytes, 0, static_cast<size_t>(len));
        stream.stop_ack.store(1, std::memory_order_release);
        count_underrun(len / BYTES_PER_FRAME, start, steady_ns());
        return 0;
    }
    sound_fill_callback callback = stream.callback.load(std::memory_order_acquire);
    void *user_data = stream.user_data.load(std::memory_order_acquire);
    auto *samples = reinterpret_cast<int16_t *>(bytes);
    int frames = len / BYTES_PER_FRAME;
    int rendered = 0;
    for (int done = 0; done < frames;) {
        int piece = frames - done < SOUND_PIECE_MAX ? frames - done : SOUND_PIECE_MAX;
        int16_t *out = samples + 2 * done;
        if (callback && callback(out, piece, stream.freq, user_data))
            rendered = 1;
        else
            std::memset(out, 0, static_cast<size_t>(piece) * BYTES_PER_FRAME);
        done += piece;
    }
    // A device never asks for part of a frame; zero it all the same.
    int tail = len - frames * BYTES_PER_FRAME;
    if (tail > 0)
        std::memset(bytes + frames * BYTES_PER_FRAME, 0, static_cast<size_t>(tail));
    count_underrun(frames, start, steady_ns());
    return rendered;
}

// SDL's audio thread.
void SDLCALL stream_fill(void *, Uint8 *bytes, int len) { stream_fill_buffer(bytes, len); }

// The silent clock's thread: one device buffer per buffer duration until close. Between
// fills it waits for its next deadline on `clock_wake`, which nothing but close signals;
// the callback itself runs with no lock held, as on SDL's thread.
void clock_loop()
{
    using steady = std::chrono::steady_clock;
    const int frames = stream.buffer_frames;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(frames) * 1000000000 / stream.freq);
    auto next = steady::now();
    std::unique_lock<std::mutex> hold(stream.clock_lock);
    while (!stream.clock_exit) {
        hold.unlock();
        if (stream_fill_buffer(reinterpret_cast<Uint8 *>(stream.clock_samples), frames * BYTES_PER_FRAME))
            stream.clock_rendered.fetch_add(1, std::memory_order_relaxed);
        stream.clock_buffers.fetch_add(1, std::memory_order_relaxed);
        next += period;
        auto now = steady::now();
        if (now > next + 4 * period)
            next = now; // stalled (a suspended machine, a debugger): no burst of catching up
        hold.lock();
        stream.clock_wake.wait_until(hold, next, [] { return stream.clock_exit; });
    }
}

char last_error[256]; // GUI thread only

void set_last_error(const char *reason)
{
    int n = 0;
    for (; reason && reason[n] && n < static_cast<int>(sizeof last_error) - 1; n++)
        last_error[n] = reason[n];
    last_error[n] = 0;
}

// What a musician reads on the terminal when the studio cannot sound; `reason` is SDL's.
void log_no_device(const char *reason)
{
    set_last_error(reason);
    dprint("ERROR: %s\n", reason);
    dprint("ERROR: Kvarel found no usable sound device: %s. Check that your sound system is running.\n", reason);
}

bool is_allowed_buffer(int frames)
{
    return frames >= SOUND_BUFFER_MIN && frames <= SOUND_BUFFER_MAX && (frames & (frames - 1)) == 0;
}

} // namespace

int sound_stream_buffer_setting()
{
    const char *value = profile_get_str_value("buffer", nullptr);
    if (!value)
        return SOUND_BUFFER_DEFAULT;
    // Plain decimal digits only, so that "512k" or "-1024" are refused, not misread.
    int frames = 0;
    int digits = 0;
    for (const char *p = value; *p && frames <= SOUND_BUFFER_MAX; p++, digits++) {
        if (*p < '0' || *p > '9') {
            frames = 0;
            break;
        }
        frames = frames * 10 + (*p - '0');
    }
    if (digits > 0 && is_allowed_buffer(frames))
        return frames;
    dprint("SOUND: buffer %s is not a power of two from 256 to 4096 frames; using %d\n", value,
           SOUND_BUFFER_DEFAULT);
    return SOUND_BUFFER_DEFAULT;
}

int sound_stream_init(int freq, int channels)
{
    set_last_error("");
    if (stream.device || stream.offline || stream.silent) {
        dprint("ERROR: Can't open sound device (%d)\n", static_cast<int>(stream.device));
        dprint("ERROR: the sound stream is already open\n");
        set_last_error("the sound stream is already open");
        return 1;
    }
    stream.stop_count = 0;
    stream.stop_request.store(0, std::memory_order_release);
    stream.stop_ack.store(0, std::memory_order_release);
    stream.user_data.store(nullptr, std::memory_order_release);
    stream.freq = freq;
    stream.channels = channels;
    if (channels != 2 || freq <= 0) {
        dprint("ERROR: Can't open sound device (%d)\n", 0);
        dprint("ERROR: the stream plays stereo at a positive frequency, not %d channels at %d Hz\n", channels, freq);
        set_last_error("the stream plays stereo at a positive frequency only");
        return 1;
    }

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        dprint("ERROR: No sound devices :(\n");
        log_no_device(SDL_GetError());
        return 1;
    }
    // -1: the driver cannot list its devices; its default device may open all the same.
    int devices = SDL_GetNumAudioDevices(0);
    dprint("SOUND: Number of sound devices: %d\n", devices);
    dprint("SOUND: driver: %s\n", SDL_GetCurrentAudioDriver());

    int frames = sound_stream_buffer_setting();
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = freq;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = stream_fill;
    const char *driver = SDL_GetCurrentAudioDriver();
    const bool paced = driver && std::strcmp(driver, "disk") != 0 && std::strcmp(driver, "dummy") != 0;
    reset_counters(paced ? 1 : 0);
    if (!paced)
        stream.realtime.store(3, std::memory_order_relaxed);
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the device plays, so the callback is
    // always handed the format and buffer length asked for. The system's default device.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        if (devices == 0)
            dprint("ERROR: No sound devices :(\n");
        else
            dprint("ERROR: Can't open sound device (%d)\n", static_cast<int>(device));
        log_no_device(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 1;
    }
    stream.device = device;
    stream.buffer_frames = have.samples;
    dprint("SOUND: Dev: %d. Sound freq: %d\n", static_cast<int>(device), freq);
    dprint("SOUND: buffer: %d frames\n", stream.buffer_frames);
    SDL_PauseAudioDevice(device, 0);
    // The first fill says how the thread is scheduled; wait a little for it so that the
    // line comes with the others (a slow device has it logged at the next play or stop).
    for (int ms = 0; ms < 200 && stream.realtime.load(std::memory_order_acquire) == 0; ms++)
        SDL_Delay(1);
    log_stream_news();
    return 0;
}

int sound_stream_open_silent(int freq)
{
    if (stream.device || stream.offline || stream.silent) {
        dprint("ERROR: the sound stream is already open\n");
        return 1;
    }
    if (freq <= 0) {
        dprint("ERROR: a silent clock needs a positive frequency, not %d Hz\n", freq);
        return 1;
    }
    stream.stop_count = 0;
    stream.stop_request.store(0, std::memory_order_release);
    stream.stop_ack.store(0, std::memory_order_release);
    stream.user_data.store(nullptr, std::memory_order_release);
    stream.freq = freq;
    stream.channels = 2;
    stream.buffer_frames = sound_stream_buffer_setting();
    stream.clock_buffers.store(0, std::memory_order_relaxed);
    stream.clock_rendered.store(0, std::memory_order_relaxed);
    stream.clock_exit = false;
    // Nothing is heard from the clock: its thread keeps the ordinary policy.
    reset_counters(0);
    stream.silent = 1;
    stream.clock = std::thread(clock_loop);
    dprint("SOUND: no sound device: a silent clock plays %d frames every %d ms. Sound freq: %d\n",
           stream.buffer_frames, stream.buffer_frames * 1000 / freq, freq);
    return 0;
}

int sound_stream_open_offline(int freq)
{
    if (stream.device || stream.offline || stream.silent) {
        dprint("ERROR: the sound stream is already open\n");
        return 1;
    }
    stream.stop_count = 0;
    stream.stop_request.store(0, std::memory_order_release);
    stream.user_data.store(nullptr, std::memory_order_release);
    stream.freq = freq;
    stream.offline = 1;
    dprint("SOUND: no device (offline). Sound freq: %d\n", freq);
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
    log_stream_news();
}

void sound_stream_stop()
{
    dprint("SOUND: req. for stop...\n");
    // A nested stop finds the request raised and answered already. The silent clock
    // always fills, so its answer comes within one buffer.
    if ((stream.device || stream.silent) && stream.stop_count == 0) {
        stream.stop_ack.store(0, std::memory_order_release);
        stream.stop_request.store(1, std::memory_order_seq_cst);
        while (!stream.stop_ack.load(std::memory_order_acquire)) {
            if (stream.device && SDL_GetAudioDeviceStatus(stream.device) != SDL_AUDIO_PLAYING) {
                // No fill will come to answer: the device lock waits out one that runs.
                SDL_LockAudioDevice(stream.device);
                SDL_UnlockAudioDevice(stream.device);
                break;
            }
            SDL_Delay(1);
        }
    }
    dprint("SOUND: req. for stop... ok\n");
    stream.stop_count++;
    log_stream_news();
}

void sound_stream_close()
{
    dprint("SOUND: sound_stream_close()\n");
    if (stream.device) {
        sound_stream_stop();
        // Returns once SDL's audio thread has ended.
        SDL_CloseAudioDevice(stream.device);
        stream.device = 0;
        dprint("SOUND: sound device closed\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (stream.silent) {
        sound_stream_stop();
        {
            std::lock_guard<std::mutex> hold(stream.clock_lock);
            stream.clock_exit = true;
        }
        stream.clock_wake.notify_one();
        stream.clock.join();
        stream.silent = 0;
        dprint("SOUND: silent clock stopped after %d buffers, %d of them rendered by the application\n",
               stream.clock_buffers.load(std::memory_order_relaxed),
               stream.clock_rendered.load(std::memory_order_relaxed));
    }
    // The filling thread has ended: the count is final.
    log_stream_news();
    stream.offline = 0;
    stream.stop_count = 0;
    stream.stop_request.store(0, std::memory_order_release);
    stream.freq = 0;
    stream.buffer_frames = 0;
}

const char *sound_stream_last_error() { return last_error; }

void sound_stream_set_callback(sound_fill_callback callback)
{
    stream.callback.store(callback, std::memory_order_release);
}
void sound_stream_set_user_data(void *user_data) { stream.user_data.store(user_data, std::memory_order_release); }
void *sound_stream_get_user_data() { return stream.user_data.load(std::memory_order_acquire); }
int sound_stream_is_open() { return stream.device != 0 || stream.offline || stream.silent; }
int sound_stream_is_silent() { return stream.silent; }
int sound_stream_get_freq() { return stream.device || stream.offline || stream.silent ? stream.freq : 0; }
int sound_stream_stop_depth() { return stream.stop_count; }
int sound_stream_underruns() { return stream.underruns.load(std::memory_order_relaxed); }
int sound_stream_get_buffer_frames() { return stream.device || stream.silent ? stream.buffer_frames : 0; }
