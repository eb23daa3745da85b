// Song export: the whole song rendered once, from line 0 to its length, into a stereo
// file at the network's frequency: WAV of 16-bit or 24-bit PCM or 32-bit IEEE float
// samples, or FLAC of 16 or 24 bits (encoded by song/flac_encoder.cpp).
//
// The export drives the same sequencer and network as playback, on the calling (GUI)
// thread with the audio stream paused, in pieces of at most 32768 frames. The file is
// written through the saving helper (v3_save_begin), so an older file of that name
// survives a failed export and a device or pipe is written directly; a cancelled export
// still leaves a complete, shorter file whose header sizes match the frames written.
//
// 16-bit files hold the 16-bit render itself, so a 16-bit FLAC decodes to the 16-bit
// WAV's samples. 24-bit files come from the float render, whose values are the
// network's samples / 1024 exactly: a 24-bit sample is the network's sample * 8192.
#include "song/song.h"

#include "song/flac_encoder.h"

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <strings.h>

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

// `bytes_per_sample` 2 or 3 (PCM) or 4 (float).
void wav_header(uint8_t *h, int frames, int freq, int bytes_per_sample)
{
    const bool use_float = bytes_per_sample == 4;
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
    song_flac *flac; // null for a WAV file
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

// What a file format asks of the render and of the bytes written.
struct export_layout {
    int render_format;    // KVAREL_FORMAT_INT16 or KVAREL_FORMAT_FLOAT
    int bytes_per_sample; // in a WAV file: 2, 3 or 4 (float); 0 for FLAC
    int flac_bits;        // 16 or 24 for FLAC, else 0
};

export_layout export_layout_of(int format)
{
    switch (format) {
    case KVAREL_EXPORT_FLOAT:
        return {KVAREL_FORMAT_FLOAT, 4, 0};
    case KVAREL_EXPORT_WAV24:
        return {KVAREL_FORMAT_FLOAT, 3, 0};
    case KVAREL_EXPORT_FLAC16:
        return {KVAREL_FORMAT_INT16, 0, 16};
    case KVAREL_EXPORT_FLAC24:
        return {KVAREL_FORMAT_FLOAT, 0, 24};
    default:
        return {KVAREL_FORMAT_INT16, 2, 0};
    }
}

// A float sample of the render (network sample / 1024, exact) as a 24-bit sample:
// the network sample * 8192, held to the 24-bit range (full scale clips as in 16 bits).
int32_t export_sample24(float v)
{
    float scaled = v * 8388608.0f;
    if (scaled >= 8388607.0f)
        return 8388607;
    if (scaled <= -8388608.0f)
        return -8388608;
    return static_cast<int32_t>(scaled);
}

// Writes `n` rendered frames of `buffer` in the file's format; `wide` holds 2 * n
// int32 samples for the FLAC encoder. The buffer may be overwritten.
void export_write_piece(wav_writer &w, const export_layout &layout, void *buffer, int32_t *wide, int n)
{
    const int samples = n * WAV_CHANNELS;
    if (w.flac) {
        if (layout.render_format == KVAREL_FORMAT_INT16) {
            const auto *in = static_cast<const int16_t *>(buffer);
            for (int i = 0; i < samples; i++)
                wide[i] = in[i];
        } else {
            const auto *in = static_cast<const float *>(buffer);
            for (int i = 0; i < samples; i++)
                wide[i] = export_sample24(in[i]);
        }
        if (w.ok && !song_flac_write(w.flac, wide, n)) {
            w.ok = false;
            w.error = errno;
        }
        return;
    }
    if (layout.bytes_per_sample == 3) {
        // In place: each 3-byte sample lands at or before the 4-byte one it came from.
        const auto *in = static_cast<const float *>(buffer);
        auto *out = static_cast<uint8_t *>(buffer);
        for (int i = 0; i < samples; i++) {
            auto v = static_cast<uint32_t>(export_sample24(in[i]));
            out[3 * i] = static_cast<uint8_t>(v);
            out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        }
    } else {
        wav_to_little_endian(buffer, samples, layout.bytes_per_sample == 4);
    }
    wav_write(w, buffer, samples * layout.bytes_per_sample);
}

// Renders `skip` frames of the song that are not written (the part before a range),
// then renders and writes `frames` more. Progress covers both. Returns the frames written.
int wav_render_frames(wav_writer &w, const export_layout &layout, void *buffer, int32_t *wide, int skip,
                      int written_frames, int freq, kvarel_progress_fn progress, void *progress_data,
                      kvarel_engine *engine)
{
    const int frames = skip + written_frames; // both are at most INT32_MAX / 2
    int done = 0;
    int since_report = 0;
    do {
        int n = frames - done < WAV_PIECE_FRAMES ? frames - done : WAV_PIECE_FRAMES;
        if (done < skip && n > skip - done)
            n = skip - done; // no piece is part skipped, part written
        if (n > 0) {
            kvarel_render(buffer, layout.render_format, WAV_CHANNELS, freq, n, engine);
            if (done >= skip)
                export_write_piece(w, layout, buffer, wide, n);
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
    return done > skip ? done - skip : 0;
}

// Whether frame `i` of a rendered piece is silent: both channels as in the frame
// before (`last`, updated). A level that no longer moves is silence too: a decaying
// echo may settle on -1 or -2 of 1024, where the shifts of negative samples round to.
bool export_frame_silent(const export_layout &layout, const void *buffer, int i, float last[2])
{
    float v[2];
    if (layout.render_format == KVAREL_FORMAT_INT16) {
        const auto *p = static_cast<const int16_t *>(buffer) + WAV_CHANNELS * i;
        v[0] = p[0];
        v[1] = p[1];
    } else {
        const auto *p = static_cast<const float *>(buffer) + WAV_CHANNELS * i;
        v[0] = p[0];
        v[1] = p[1];
    }
    bool same = v[0] == last[0] && v[1] == last[1];
    last[0] = v[0];
    last[1] = v[1];
    return same;
}

// The tail after a range: the sequencer is stopped (its notes released) and the network
// rings on for at most `max_frames`. With `trim` it ends once the output has stayed
// silent for one second, and the silence after the last change is not written; without
// (a WAV into a pipe, whose header already counts the tail) every frame is written.
// Returns the frames written; `cancelled` tells whether export_cancel ended it.
int export_tail(wav_writer &w, const export_layout &layout, void *buffer, int32_t *wide, int freq, int max_frames,
                bool trim, bool &cancelled, kvarel_engine *engine)
{
    constexpr int piece = 1024;
    // Silence owed before a later sound is written from the buffer's upper half.
    constexpr int zeros_frames = WAV_PIECE_FRAMES / 2;
    auto *zeros = static_cast<uint8_t *>(buffer) + zeros_frames * WAV_CHANNELS * 4;
    kvarel_note stop{};
    stop.note = KVAREL_NOTE_STOP;
    kvarel_send_event(&stop, 0, engine);
    int done = 0;
    int written = 0;
    int silent = 0; // silent frames rendered and not yet written
    float level[2] = {0.0f, 0.0f};
    cancelled = false;
    while (done < max_frames && (!trim || silent < freq) && w.ok) {
        if (export_cancel.load(std::memory_order_acquire)) {
            cancelled = true;
            break;
        }
        int n = max_frames - done < piece ? max_frames - done : piece;
        kvarel_render(buffer, layout.render_format, WAV_CHANNELS, freq, n, engine);
        done += n;
        if (!trim) {
            export_write_piece(w, layout, buffer, wide, n);
            written += n;
            continue;
        }
        int last = -1; // the piece's last frame with sound
        for (int i = 0; i < n; i++)
            if (!export_frame_silent(layout, buffer, i, level))
                last = i;
        if (last < 0) {
            silent += n;
            continue;
        }
        while (silent > 0 && w.ok) {
            int m = silent < zeros_frames ? silent : zeros_frames;
            std::memset(zeros, 0, static_cast<size_t>(m) * WAV_CHANNELS * 4);
            export_write_piece(w, layout, zeros, wide, m);
            silent -= m;
            written += m;
        }
        export_write_piece(w, layout, buffer, wide, last + 1);
        written += last + 1;
        silent = n - 1 - last;
    }
    return written;
}

} // namespace

int kvarel_export_format_of_name(const char *file_name)
{
    size_t n = file_name ? std::strlen(file_name) : 0;
    if (n >= 5 && strcasecmp(file_name + n - 5, ".flac") == 0)
        return KVAREL_EXPORT_FLAC16;
    return KVAREL_EXPORT_WAV16;
}

int kvarel_export_to_wav(const char *file_name, int use_float, kvarel_progress_fn progress, void *progress_data,
                         kvarel_engine *engine)
{
    return kvarel_export_song(file_name, use_float == 1 ? KVAREL_EXPORT_FLOAT : KVAREL_EXPORT_WAV16, progress,
                              progress_data, engine);
}

int kvarel_export_song(const char *file_name, int format, kvarel_progress_fn progress, void *progress_data,
                       kvarel_engine *engine)
{
    return kvarel_export_song_range(file_name, format, nullptr, progress, progress_data, engine);
}

int kvarel_export_check_range(const kvarel_export_range *range, kvarel_engine *engine)
{
    if (!range)
        return 0;
    int lines = kvarel_get_song_lines(engine);
    if (range->from_line < 0 || range->from_line >= lines)
        return -1;
    if (range->to_line != -1 && (range->to_line < range->from_line || range->to_line >= lines))
        return -1;
    if (range->loops < 1 || (range->loops > 1 && (range->from_line != 0 || range->to_line != -1)))
        return -1;
    return range->tail_seconds < 0 || range->tail_seconds > KVAREL_EXPORT_MAX_TAIL ? -1 : 0;
}

int kvarel_export_song_range(const char *file_name, int format, const kvarel_export_range *range,
                             kvarel_progress_fn progress, void *progress_data, kvarel_engine *engine)
{
    if (!file_name || !file_name[0] || !engine || !engine->initialized || !engine->net || format < 0 ||
        format > KVAREL_EXPORT_FLAC24 || kvarel_export_check_range(range, engine) != 0) {
        dprint("WAV: nothing to export\n");
        export_cancel.store(0, std::memory_order_release);
        errno = 0;
        return -1;
    }
    const export_layout layout = export_layout_of(format);
    const bool is_flac = layout.flac_bits != 0;
    const int freq = engine->net->sampling_freq > 0 ? engine->net->sampling_freq : KVAREL_DEFAULT_FREQ;

    sound_stream_stop();
    kvarel_stop_paused(engine);
    int frames = kvarel_get_song_length(engine);
    dprint("Song length (samples): %d\n", frames);
    // A range: the frames before it are rendered and dropped, so that it starts with
    // the tempo and the sound the song has there.
    int skip = 0;
    int tail_max = 0;
    if (range) {
        skip = kvarel_get_line_frame(range->from_line, engine);
        if (range->to_line >= 0)
            frames = kvarel_get_line_frame(range->to_line + 1, engine);
        int64_t looped = static_cast<int64_t>(frames) * range->loops;
        frames = static_cast<int>((looped > INT32_MAX / 2 ? INT32_MAX / 2 : looped) - skip);
        tail_max = range->tail_seconds * freq;
    }
    if (!is_flac && static_cast<uint64_t>(frames + tail_max) * layout.bytes_per_sample * WAV_CHANNELS >
                        WAV_MAX_DATA_BYTES) {
        frames = static_cast<int>(WAV_MAX_DATA_BYTES / (layout.bytes_per_sample * WAV_CHANNELS)) - tail_max;
        dprint("WAV: the song is longer than a WAV file can hold; only %d frames are written\n", frames);
    }

    int result = -1;
    int error = 0;
    // Room for a piece of the widest render (float); FLAC also needs its int32 copy.
    constexpr int piece_bytes = WAV_PIECE_FRAMES * WAV_CHANNELS * 4;
    void *buffer = mem_new(MEM_DYNAMIC, piece_bytes, "kvarel_export_song");
    auto *wide = is_flac ? static_cast<int32_t *>(mem_new(MEM_DYNAMIC, piece_bytes, "kvarel_export_song")) : nullptr;
    v3_save save;
    int handle = 0;
    if (buffer && (wide || !is_flac)) {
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
        wav_writer w{handle, true, 0, nullptr};
        uint8_t header[WAV_HEADER_BYTES];
        if (is_flac) {
            w.flac = song_flac_begin(handle, save.seekable, freq, layout.flac_bits, static_cast<uint64_t>(frames));
            if (!w.flac) {
                w.ok = false;
                w.error = errno;
            }
        }
        // A pipe cannot take the WAV sizes back: there the tail is written whole.
        const bool trim_tail = is_flac || save.seekable;
        const int header_frames = frames + (trim_tail ? 0 : tail_max);
        if (!is_flac) {
            wav_header(header, header_frames, freq, layout.bytes_per_sample);
            wav_write(w, header, WAV_HEADER_BYTES);
        }
        int written =
            w.ok ? wav_render_frames(w, layout, buffer, wide, skip, frames, freq, progress, progress_data, engine) : 0;
        bool cancelled = w.ok && written < frames;
        if (w.ok && !cancelled && tail_max > 0) {
            written += export_tail(w, layout, buffer, wide, freq, tail_max, trim_tail, cancelled, engine);
            cancelled = cancelled && w.ok;
        }
        const bool resize = w.ok && written != header_frames;
        if (w.flac) {
            // Finishing writes the last block and, where the file seeks, the true length.
            if (!song_flac_end(w.flac) && w.ok) {
                w.ok = false;
                w.error = errno;
            }
            w.flac = nullptr;
            if (cancelled)
                dprint("WAV: export cancelled after %d frames\n", written);
        } else if (resize && !save.seekable) {
            // A pipe cannot take the sizes back: its reader sees a header that promised
            // more frames than came, as a stream cut short.
            dprint("WAV: export cancelled after %d frames\n", written);
        } else if (resize) {
            // A shorter file (cancelled, or a tail that fell silent): its sizes describe
            // the frames actually written.
            wav_header(header, written, freq, layout.bytes_per_sample);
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
            if (cancelled)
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
    mem_free(wide);
    mem_free(buffer);

    // The export leaves the sequencer playing; it is stopped before the stream resumes,
    // so nothing waits for the audio thread.
    export_cancel.store(0, std::memory_order_release);
    kvarel_stop_paused(engine);
    sound_stream_play();
    errno = error;
    return result;
}
