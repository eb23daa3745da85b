// WAV export: the whole song rendered once, from line 0 to its length, into a stereo
// WAV file of 16-bit PCM or 32-bit IEEE float samples at the network's frequency.
//
// The export drives the same sequencer and network as playback, on the calling (GUI)
// thread with the audio stream paused, in pieces of at most 32768 frames. The file is
// written through the saving helper (v3_save_begin), so an older file of that name
// survives a failed export and a device or pipe is written directly; a cancelled export
// still leaves a complete, shorter file whose header sizes match the frames written.
#include "song/song.h"

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

std::atomic<int> export_cancel{0};

namespace {

constexpr int WAV_HEADER_BYTES = 44;
constexpr int WAV_PIECE_FRAMES = 32768; // frames rendered and written per step
constexpr int WAV_PROGRESS_STEP = 64000; // frames written between progress reports
constexpr int WAV_CHANNELS = 2;
constexpr int WAV_TAG_PCM = 1;
constexpr int WAV_TAG_FLOAT = 3;
// The RIFF sizes are 32-bit: the data may hold at most this many bytes (the RIFF size is
// the data size + 36).
constexpr uint32_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - 36;

void wav_put32(uint8_t *b, uint32_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

void wav_put16(uint8_t *b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

void wav_header(uint8_t *h, int frames, int freq, bool use_float)
{
    const int bytes_per_sample = use_float ? 4 : 2;
    const int bytes_per_frame = bytes_per_sample * WAV_CHANNELS;
    const uint32_t data = static_cast<uint32_t>(frames) * static_cast<uint32_t>(bytes_per_frame);
    std::memcpy(h, "RIFF", 4);
    wav_put32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    wav_put32(h + 16, 16);
    wav_put16(h + 20, use_float ? WAV_TAG_FLOAT : WAV_TAG_PCM);
    wav_put16(h + 22, WAV_CHANNELS);
    wav_put32(h + 24, static_cast<uint32_t>(freq));
    wav_put32(h + 28, static_cast<uint32_t>(freq) * WAV_CHANNELS * bytes_per_sample);
    wav_put16(h + 32, static_cast<uint16_t>(bytes_per_frame));
    wav_put16(h + 34, static_cast<uint16_t>(bytes_per_sample * 8));
    std::memcpy(h + 36, "data", 4);
    wav_put32(h + 40, data);
}

// Turns `samples` rendered samples into little-endian bytes where they lie (each sample
// keeps its size, so the conversion works in place). On a little-endian machine the
// samples already are those bytes, and the pass is left out.
void wav_to_little_endian(void *buffer, int samples, bool use_float)
{
    if constexpr (std::endian::native == std::endian::little)
        return;
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (use_float) {
        for (int i = 0; i < samples; i++) {
            uint32_t bits;
            std::memcpy(&bits, bytes + 4 * i, 4);
            wav_put32(bytes + 4 * i, bits);
        }
    } else {
        for (int i = 0; i < samples; i++) {
            int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            wav_put16(bytes + 2 * i, static_cast<uint16_t>(v));
        }
    }
}

// Tick length in 1/256 frames, as the sequencer computes it: ((freq * 15360) / bpm) / 24.
int32_t wav_tick_length(int freq, int bpm)
{
    if (bpm < 1)
        bpm = 1;
    int64_t m = (static_cast<int64_t>(freq) * 15360 / bpm) / 24;
    if (m < 1)
        m = 1;
    return m > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(m);
}

// The sequencer set to play from line 0, with a tick due at once so that the first
// render call takes the play cell and starts line 0 before its first frame.
bool wav_prepare_playback(kvarel_engine *e, int freq)
{
    e->tick_pos = wav_tick_length(freq, e->bpm.load(std::memory_order_relaxed));
    e->line.store(0, std::memory_order_relaxed);
    if (!kvarel_queue_play(e))
        return false;
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    return true;
}

struct wav_writer {
    int handle;
    bool ok;
    int error; // errno of the first failure
};

void wav_write(wav_writer &w, const void *data, int size)
{
    if (!w.ok || size <= 0)
        return;
    if (v3_write(data, 1, size, w.handle) != size) {
        w.ok = false;
        w.error = errno;
    }
}

// Renders and writes the song's frames. Returns the frames written.
int wav_render_frames(wav_writer &w, void *buffer, int frames, int freq, bool use_float,
                      kvarel_progress_fn progress, void *progress_data, kvarel_engine *engine)
{
    const int bytes_per_frame = (use_float ? 4 : 2) * WAV_CHANNELS;
    const int format = use_float ? KVAREL_FORMAT_FLOAT : KVAREL_FORMAT_INT16;
    int done = 0;
    int since_report = 0;
    do {
        int n = frames - done < WAV_PIECE_FRAMES ? frames - done : WAV_PIECE_FRAMES;
        if (n > 0) {
            kvarel_render(buffer, format, WAV_CHANNELS, freq, n, engine);
            wav_to_little_endian(buffer, n * WAV_CHANNELS, use_float);
            wav_write(w, buffer, n * bytes_per_frame);
            if (!w.ok)
                break;
        }
        since_report += n;
        if (since_report > WAV_PROGRESS_STEP) {
            // The value describes the frames done before this piece, in 1/256 of the song.
            if (progress)
                progress(progress_data, (done & ~0xFF) / (frames >> 8));
            since_report = 0;
        }
        done += n;
    } while (done < frames && !export_cancel.load(std::memory_order_acquire));
    return done;
}

} // namespace

int kvarel_export_to_wav(const char *file_name, int use_float_flag, kvarel_progress_fn progress, void *progress_data,
                         kvarel_engine *engine)
{
    if (!file_name || !file_name[0] || !engine || !engine->initialized || !engine->net) {
        dprint("WAV: nothing to export\n");
        export_cancel.store(0, std::memory_order_release);
        errno = 0;
        return -1;
    }
    const bool use_float = use_float_flag == 1;
    const int bytes_per_frame = (use_float ? 4 : 2) * WAV_CHANNELS;
    const int freq = engine->net->sampling_freq > 0 ? engine->net->sampling_freq : KVAREL_DEFAULT_FREQ;

    sound_stream_stop();
    kvarel_stop_paused(engine);
    int frames = kvarel_get_song_length(engine);
    dprint("Song length (samples): %d\n", frames);
    if (static_cast<uint64_t>(frames) * bytes_per_frame > WAV_MAX_DATA_BYTES) {
        frames = static_cast<int>(WAV_MAX_DATA_BYTES / bytes_per_frame);
        dprint("WAV: the song is longer than a WAV file can hold; only %d frames are written\n", frames);
    }

    int result = -1;
    int error = 0;
    void *buffer = mem_new(MEM_DYNAMIC, WAV_PIECE_FRAMES * bytes_per_frame, "kvarel_export_to_wav");
    v3_save save;
    int handle = 0;
    if (buffer) {
        handle = v3_save_begin(file_name, &save);
        if (!handle) {
            error = errno;
            dprint("WAV: cannot create %s\n", file_name);
        }
    }
    if (handle && !wav_prepare_playback(engine, freq)) {
        dprint("WAV: the sequencer cannot be started\n");
        v3_save_abort(&save);
        handle = 0;
    }
    if (handle) {
        wav_writer w{handle, true, 0};
        uint8_t header[WAV_HEADER_BYTES];
        wav_header(header, frames, freq, use_float);
        wav_write(w, header, WAV_HEADER_BYTES);
        int written = w.ok ? wav_render_frames(w, buffer, frames, freq, use_float, progress, progress_data, engine) : 0;
        bool cancelled = w.ok && written < frames;
        if (cancelled && !save.seekable) {
            // A pipe cannot take the sizes back: its reader sees a header that promised
            // more frames than came, as a stream cut short.
            dprint("WAV: export cancelled after %d frames\n", written);
        } else if (cancelled) {
            // A shorter file: its sizes describe the frames actually written.
            wav_header(header, written, freq, use_float);
            if (v3_seek(handle, 4, 0) != 0) {
                w.ok = false;
                w.error = errno;
            }
            wav_write(w, header + 4, 4);
            if (w.ok && v3_seek(handle, 40, 0) != 0) {
                w.ok = false;
                w.error = errno;
            }
            wav_write(w, header + 40, 4);
            dprint("WAV: export cancelled after %d frames\n", written);
        }
        if (!w.ok) {
            error = w.error;
            v3_save_abort(&save);
            dprint("WAV: writing %s failed\n", file_name);
        } else if (v3_save_commit(&save) != 0) {
            error = errno;
            dprint("WAV: cannot replace %s\n", file_name);
        } else {
            result = cancelled ? 1 : 0;
        }
    }
    mem_free(buffer);

    // The export leaves the sequencer playing; it is stopped before the stream resumes,
    // so nothing waits for the audio thread.
    export_cancel.store(0, std::memory_order_release);
    kvarel_stop_paused(engine);
    sound_stream_play();
    errno = error;
    return result;
}
