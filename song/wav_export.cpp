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
// Stems: the same pass also writes one file per synth feeding the output synth, from
// what modnet's capture hook hands over as the output sums its sources (see
// export_capture_hook for how the output's volume is shared out).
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
#include <cstdio>
#include <string>
#include <strings.h>
#include <sys/stat.h>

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

// ---------------------------------------------------------------------------------
// Stems: the output synth's sources captured as it sums them
// ---------------------------------------------------------------------------------

// What the capture hook fills during one kvarel_render call: per stem two planes of
// network samples (1024 = full scale) for the frames [0, at) rendered so far. The
// planes are int32: a stem carries its share of the output's volume (below), which
// may reach beyond 16 bits.
struct export_capture {
    const int16_t *stem_of_slot; // per slot below slots_num: stem index, -1 = none
    int slots_num;
    int stems;
    int32_t *planes; // stem i, channel c at planes + (2 * i + c) * WAV_PIECE_FRAMES
    int at;          // frames of this render call captured
};

int32_t *export_plane(const export_capture &c, int stem, int channel)
{
    return c.planes + static_cast<size_t>(2 * stem + channel) * WAV_PIECE_FRAMES;
}

// Audio-side hook (modnet_capture_fn); runs on the exporting thread, allocates nothing.
// Sources are added into their stems' planes (a source linked twice counts twice, as in
// the sum). At the period's end the output's volume is shared out: with P_j the sum of
// stems 0..j and v(x) the output synth's volume step (x * volume / 256, truncated),
// stem j gets v(P_j) - v(P_j-1). These telescope to v(sum of all stems), the mix
// before the output's 16-bit wrap, so the stems add up to the mix exactly wherever the
// mix did not overflow; each stem differs from its own scaled level by at most two
// network steps (1/1024 of full scale), and a silent stem stays silent.
void export_capture_hook(void *data, int slot, const int16_t *const *channels, int channels_num, int frames,
                         const modnet_net *net)
{
    auto *c = static_cast<export_capture *>(data);
    if (frames <= 0 || c->at + frames > WAV_PIECE_FRAMES)
        return;
    if (slot >= 0) {
        int stem = slot < c->slots_num ? c->stem_of_slot[slot] : -1;
        if (stem < 0)
            return;
        for (int ch = 0; ch < WAV_CHANNELS && ch < channels_num; ch++) {
            const int16_t *from = channels[ch];
            if (!from)
                continue;
            int32_t *to = export_plane(*c, stem, ch) + c->at;
            for (int i = 0; i < frames; i++)
                to[i] += from[i];
        }
        return;
    }
    const int64_t volume = net->global_volume.load(std::memory_order_relaxed);
    if (volume != 256)
        for (int ch = 0; ch < WAV_CHANNELS; ch++)
            for (int i = c->at; i < c->at + frames; i++) {
                int64_t sum = 0;
                int64_t scaled_before = 0;
                for (int stem = 0; stem < c->stems; stem++) {
                    int32_t *v = export_plane(*c, stem, ch) + i;
                    sum += *v;
                    int64_t scaled = sum * volume / 256;
                    *v = static_cast<int32_t>(scaled - scaled_before);
                    scaled_before = scaled;
                }
            }
    c->at += frames;
}

// A stem's frames [0, n) in the render's format, interleaved into `to`, as
// kvarel_render would give them for an output holding those samples.
void export_stem_piece(const export_capture &c, int stem, const export_layout &layout, void *to, int n)
{
    for (int ch = 0; ch < WAV_CHANNELS; ch++) {
        const int32_t *from = export_plane(c, stem, ch);
        if (layout.render_format == KVAREL_FORMAT_INT16) {
            auto *dst = static_cast<int16_t *>(to) + ch;
            for (int i = 0; i < n; i++) {
                int32_t v = from[i]; // 1024 is full scale: beyond it clips, as the mix does
                dst[WAV_CHANNELS * i] = static_cast<int16_t>(v >= 1024 ? 32767 : v <= -1024 ? -32768 : v * 32);
            }
        } else {
            auto *dst = static_cast<float *>(to) + ch;
            for (int i = 0; i < n; i++)
                dst[WAV_CHANNELS * i] = static_cast<float>(from[i]) * (1.0f / 1024.0f);
        }
    }
}

// ---------------------------------------------------------------------------------
// One export run: the mix and any stems, written in one pass over the song
// ---------------------------------------------------------------------------------

// One file of a run. Index 0 is the mix; stem i is file i + 1.
struct export_file {
    v3_save save;
    wav_writer w;
    bool open; // between v3_save_begin and commit or abort
};

struct export_run {
    export_layout layout;
    export_file *files;
    int count;
    void *buffer;           // the mix as rendered (a piece of the widest format)
    void *scratch;          // a stem's piece in the render's format (stems only)
    int32_t *wide;          // FLAC's int32 copy (FLAC only)
    export_capture capture; // stems only (stems == 0 otherwise)
};

// Gives up a file whose write failed; the others go on (a stem that cannot be written
// does not spoil the rest). False when no file is left to write.
bool export_drop_failed(export_run &r)
{
    bool any = false;
    for (int f = 0; f < r.count; f++) {
        export_file &file = r.files[f];
        if (file.open && !file.w.ok && file.w.flac) {
            song_flac_end(file.w.flac);
            file.w.flac = nullptr;
        }
        if (file.open && !file.w.ok) {
            dprint("WAV: writing %s failed\n", file.save.target ? file.save.target : "a file");
            int error = errno;
            v3_save_abort(&file.save);
            errno = error;
            file.open = false;
        }
        any = any || file.open;
    }
    return any;
}

// Renders `n` frames into the run's buffer (and the stems' planes).
void export_render(export_run &r, int n, int freq, kvarel_engine *engine)
{
    if (r.capture.stems > 0) {
        std::memset(r.capture.planes, 0,
                    static_cast<size_t>(2 * r.capture.stems) * WAV_PIECE_FRAMES * sizeof(int32_t));
        r.capture.at = 0;
    }
    kvarel_render(r.buffer, r.layout.render_format, WAV_CHANNELS, freq, n, engine);
}

// Writes frames [0, n) of the last rendered piece into every file still written;
// `zeros` writes n silent frames instead.
void export_write_all(export_run &r, int n, bool zeros)
{
    for (int f = 0; f < r.count; f++) {
        export_file &file = r.files[f];
        if (!file.open || !file.w.ok)
            continue;
        void *piece = f == 0 ? r.buffer : r.scratch;
        if (zeros)
            std::memset(piece, 0, static_cast<size_t>(n) * WAV_CHANNELS * 4);
        else if (f > 0)
            export_stem_piece(r.capture, f - 1, r.layout, piece, n);
        export_write_piece(file.w, r.layout, piece, r.wide, n);
    }
}

// Renders `skip` frames of the song that are not written (the part before a range),
// then renders and writes `frames` more. Progress covers both. Returns the frames written.
int wav_render_frames(export_run &r, int skip, int written_frames, int freq, kvarel_progress_fn progress,
                      void *progress_data, kvarel_engine *engine)
{
    const int frames = skip + written_frames; // both are at most INT32_MAX / 2
    int done = 0;
    int since_report = 0;
    do {
        int n = frames - done < WAV_PIECE_FRAMES ? frames - done : WAV_PIECE_FRAMES;
        if (done < skip && n > skip - done)
            n = skip - done; // no piece is part skipped, part written
        if (n > 0) {
            export_render(r, n, freq, engine);
            if (done >= skip)
                export_write_all(r, n, false);
            if (!export_drop_failed(r))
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
// rings on for at most `max_frames`. With `trim` it ends once the mix has stayed
// silent for one second, and the silence after the last change is not written; without
// (a WAV into a pipe, whose header already counts the tail) every frame is written.
// Stems follow the mix frame for frame. Returns the frames written; `cancelled` tells
// whether export_cancel ended it.
int export_tail(export_run &r, int freq, int max_frames, bool trim, bool &cancelled, kvarel_engine *engine)
{
    constexpr int piece = 1024;
    // Silence owed before a later sound is written from the buffer's upper half.
    constexpr int zeros_frames = WAV_PIECE_FRAMES / 2;
    kvarel_note stop{};
    stop.note = KVAREL_NOTE_STOP;
    kvarel_send_event(&stop, 0, engine);
    int done = 0;
    int written = 0;
    int silent = 0; // silent frames rendered and not yet written
    float level[2] = {0.0f, 0.0f};
    cancelled = false;
    while (done < max_frames && (!trim || silent < freq) && export_drop_failed(r)) {
        if (export_cancel.load(std::memory_order_acquire)) {
            cancelled = true;
            break;
        }
        int n = max_frames - done < piece ? max_frames - done : piece;
        export_render(r, n, freq, engine);
        done += n;
        if (!trim) {
            export_write_all(r, n, false);
            written += n;
            continue;
        }
        int last = -1; // the piece's last frame with sound
        for (int i = 0; i < n; i++)
            if (!export_frame_silent(r.layout, r.buffer, i, level))
                last = i;
        if (last < 0) {
            silent += n;
            continue;
        }
        // The owed silence goes through the scratch piece's upper half (the rendered
        // piece, below zeros_frames, is still to be written).
        void *keep_scratch = r.scratch;
        void *keep_buffer = r.buffer;
        r.buffer = static_cast<uint8_t *>(keep_buffer) + zeros_frames * WAV_CHANNELS * 4;
        r.scratch = static_cast<uint8_t *>(keep_scratch ? keep_scratch : keep_buffer) + zeros_frames * WAV_CHANNELS * 4;
        while (silent > 0 && export_drop_failed(r)) {
            int m = silent < zeros_frames ? silent : zeros_frames;
            export_write_all(r, m, true);
            silent -= m;
            written += m;
        }
        r.buffer = keep_buffer;
        r.scratch = keep_scratch;
        export_write_all(r, last + 1, false);
        written += last + 1;
        silent = n - 1 - last;
    }
    return written;
}

// Stems go into one folder by name: '/' and control characters would leave it or
// garble a listing, so they become '_'.
std::string export_file_part(const char *text)
{
    std::string part = text ? text : "";
    for (char &ch : part)
        if (ch == '/' || static_cast<unsigned char>(ch) < 0x20)
            ch = '_';
    return part;
}

// Ends every file of a run: commits the ones written whole (or, for a plain export, cut
// short by Cancel), gives up the rest. `sizes_frames`: what the WAV headers said.
// Returns 0, 1 (cancelled) or -1 (errno set) as kvarel_export_song_range.
int export_finish(export_run &r, int written, int header_frames, int freq, bool cancelled, bool cancel_removes)
{
    int error = 0;
    bool failed = false;
    for (int f = 0; f < r.count; f++) {
        export_file &file = r.files[f];
        if (!file.open) {
            failed = true;
            if (!error)
                error = file.w.error;
            continue;
        }
        wav_writer &w = file.w;
        const bool resize = w.ok && written != header_frames;
        if (w.flac) {
            // Finishing writes the last block and, where the file seeks, the true length.
            if (!song_flac_end(w.flac) && w.ok) {
                w.ok = false;
                w.error = errno;
            }
            w.flac = nullptr;
        } else if (resize && file.save.seekable) {
            // A shorter file (cancelled, or a tail that fell silent): its sizes describe
            // the frames actually written.
            uint8_t header[WAV_HEADER_BYTES];
            wav_header(header, written, freq, r.layout.bytes_per_sample);
            if (v3_seek(w.handle, 4, 0) != 0) {
                w.ok = false;
                w.error = errno;
            }
            wav_write(w, header + 4, 4);
            if (w.ok && v3_seek(w.handle, 40, 0) != 0) {
                w.ok = false;
                w.error = errno;
            }
            wav_write(w, header + 40, 4);
        }
        // (A pipe cannot take the sizes back: its reader sees a header that promised
        // more frames than came, as a stream cut short.)
        file.open = false;
        if (!w.ok) {
            failed = true;
            if (!error)
                error = w.error;
            v3_save_abort(&file.save);
            dprint("WAV: writing a file failed\n");
        } else if (cancelled && cancel_removes) {
            v3_save_abort(&file.save);
        } else if (v3_save_commit(&file.save) != 0) {
            failed = true;
            if (!error)
                error = errno;
        }
    }
    if (cancelled)
        dprint("WAV: export cancelled after %d frames\n", written);
    errno = error;
    return failed ? -1 : cancelled ? 1 : 0;
}

// The export of `names` (the mix first, then one file per stem of `stem_slots`).
int export_files(const char *const *names, int count, const int *stem_slots, int format,
                 const kvarel_export_range *range, kvarel_progress_fn progress, void *progress_data,
                 kvarel_engine *engine)
{
    const export_layout layout = export_layout_of(format);
    const bool is_flac = layout.flac_bits != 0;
    const int freq = engine->net->sampling_freq > 0 ? engine->net->sampling_freq : KVAREL_DEFAULT_FREQ;
    const int stems = count - 1;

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

    // Room for a piece of the widest render (float); FLAC also needs its int32 copy.
    constexpr int piece_bytes = WAV_PIECE_FRAMES * WAV_CHANNELS * 4;
    export_run r{};
    r.layout = layout;
    r.count = count;
    r.files = static_cast<export_file *>(mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(export_file)) * count,
                                                 "kvarel_export_song"));
    r.buffer = mem_new(MEM_DYNAMIC, piece_bytes, "kvarel_export_song");
    r.wide = is_flac ? static_cast<int32_t *>(mem_new(MEM_DYNAMIC, piece_bytes, "kvarel_export_song")) : nullptr;
    int16_t *stem_of_slot = nullptr;
    bool ready = r.files && r.buffer && (r.wide || !is_flac);
    if (r.files)
        std::memset(static_cast<void *>(r.files), 0, sizeof(export_file) * static_cast<size_t>(count));
    if (ready && stems > 0) {
        const int slots = engine->net->synths_num;
        r.scratch = mem_new(MEM_DYNAMIC, piece_bytes, "kvarel_export_stems");
        r.capture.planes = static_cast<int32_t *>(
            mem_new(MEM_DYNAMIC, 2 * stems * WAV_PIECE_FRAMES * static_cast<int>(sizeof(int32_t)), "kvarel_export_stems"));
        stem_of_slot = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, 2 * slots, "kvarel_export_stems"));
        ready = r.scratch && r.capture.planes && stem_of_slot;
        if (ready) {
            for (int i = 0; i < slots; i++)
                stem_of_slot[i] = -1;
            for (int i = 0; i < stems; i++)
                stem_of_slot[stem_slots[i]] = static_cast<int16_t>(i);
            r.capture.stem_of_slot = stem_of_slot;
            r.capture.slots_num = slots;
            r.capture.stems = stems;
        }
    }
    int result = -1;
    int error = ready ? 0 : ENOMEM;
    // Every file is begun before anything is rendered: a name that cannot be written
    // ends the run with nothing written.
    for (int f = 0; ready && f < count; f++) {
        export_file &file = r.files[f];
        file.w = wav_writer{0, true, 0, nullptr};
        if (!v3_save_begin(names[f], &file.save)) {
            error = errno;
            dprint("WAV: cannot create %s\n", names[f]);
            ready = false;
            break;
        }
        file.open = true;
        file.w.handle = file.save.handle;
    }
    if (ready && !wav_prepare_playback(engine, freq)) {
        dprint("WAV: the sequencer cannot be started\n");
        ready = false;
    }
    if (!ready) {
        for (int f = 0; r.files && f < count; f++)
            if (r.files[f].open)
                v3_save_abort(&r.files[f].save);
    } else {
        // A pipe cannot take the WAV sizes back: there the tail is written whole.
        bool trim_tail = true;
        for (int f = 0; f < count; f++)
            trim_tail = trim_tail && (is_flac || r.files[f].save.seekable);
        const int header_frames = frames + (trim_tail ? 0 : tail_max);
        for (int f = 0; f < count; f++) {
            export_file &file = r.files[f];
            if (is_flac) {
                file.w.flac = song_flac_begin(file.w.handle, file.save.seekable, freq, layout.flac_bits,
                                              static_cast<uint64_t>(frames));
                if (!file.w.flac) {
                    file.w.ok = false;
                    file.w.error = errno;
                }
            } else {
                uint8_t header[WAV_HEADER_BYTES];
                wav_header(header, header_frames, freq, layout.bytes_per_sample);
                wav_write(file.w, header, WAV_HEADER_BYTES);
            }
        }
        if (stems > 0) {
            engine->net->capture_data = &r.capture;
            engine->net->capture.store(export_capture_hook, std::memory_order_release);
        }
        int written = export_drop_failed(r) ? wav_render_frames(r, skip, frames, freq, progress, progress_data, engine)
                                            : 0;
        bool writing = export_drop_failed(r);
        bool cancelled = writing && written < frames;
        if (writing && !cancelled && tail_max > 0) {
            written += export_tail(r, freq, tail_max, trim_tail, cancelled, engine);
            cancelled = cancelled && export_drop_failed(r);
        }
        engine->net->capture.store(nullptr, std::memory_order_release);
        engine->net->capture_data = nullptr;
        result = export_finish(r, written, header_frames, freq, cancelled, stems > 0);
        error = errno;
    }
    mem_free(stem_of_slot);
    mem_free(r.capture.planes);
    mem_free(r.scratch);
    mem_free(r.wide);
    mem_free(r.buffer);
    mem_free(r.files);

    // The export leaves the sequencer playing; it is stopped before the stream resumes,
    // so nothing waits for the audio thread.
    export_cancel.store(0, std::memory_order_release);
    kvarel_stop_paused(engine);
    sound_stream_play();
    errno = error;
    return result;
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
    return export_files(&file_name, 1, nullptr, format, range, progress, progress_data, engine);
}

int kvarel_export_stem_slots(int *slots, int max, const kvarel_engine *engine)
{
    if (!engine || !engine->initialized || !engine->net || !engine->net->synths || engine->net->synths_num < 1)
        return 0;
    const modnet_net *net = engine->net;
    // Mute and solo as the network applies them: while any synth is solo, only solo
    // synths sound.
    bool solo = false;
    for (int i = 0; i < net->synths_num; i++) {
        uint32_t f = net->synths[i].flags.load(std::memory_order_relaxed);
        solo = solo || ((f & MODNET_FLAG_EXISTS) && (f & MODNET_FLAG_SOLO));
    }
    const modnet_synth &out = net->synths[0];
    int count = 0;
    for (int slot = 1; slot < net->synths_num; slot++) {
        uint32_t f = net->synths[slot].flags.load(std::memory_order_relaxed);
        if (!(f & MODNET_FLAG_EXISTS) || (f & MODNET_FLAG_OUTPUT))
            continue;
        if (solo ? !(f & MODNET_FLAG_SOLO) : (f & MODNET_FLAG_MUTE) != 0)
            continue;
        bool linked = false;
        for (int j = 0; j < out.links_num && out.links && !linked; j++)
            linked = out.links[j] == slot;
        if (!linked)
            continue;
        if (slots && count < max)
            slots[count] = slot;
        count++;
    }
    return count;
}

int kvarel_stem_file_name(char *to, int size, const char *folder, const char *song_name, int slot, int format,
                          const kvarel_engine *engine)
{
    if (!to || size < 1 || !folder || !engine || !engine->net)
        return -1;
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    std::string song = export_file_part(song_name && song_name[0] ? song_name : "song");
    name += song;
    if (slot >= 0) {
        if (slot >= engine->net->synths_num)
            return -1;
        char number[16];
        std::snprintf(number, sizeof number, " - %02d ", slot);
        name += number;
        name += export_file_part(engine->net->synths[slot].name);
    }
    const bool flac = format == KVAREL_EXPORT_FLAC16 || format == KVAREL_EXPORT_FLAC24;
    name += flac ? ".flac" : ".wav";
    if (static_cast<int>(name.size()) >= size)
        return -1;
    std::memcpy(to, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}

int kvarel_export_stems(const char *folder, const char *song_name, int format, const kvarel_export_range *range,
                        kvarel_progress_fn progress, void *progress_data, kvarel_engine *engine)
{
    struct stat st;
    if (!folder || !folder[0] || !engine || !engine->initialized || !engine->net || format < 0 ||
        format > KVAREL_EXPORT_FLAC24 || kvarel_export_check_range(range, engine) != 0) {
        dprint("WAV: nothing to export\n");
        export_cancel.store(0, std::memory_order_release);
        errno = 0;
        return -1;
    }
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        int error = stat(folder, &st) != 0 ? errno : ENOTDIR;
        dprint("WAV: no folder %s for stems\n", folder);
        export_cancel.store(0, std::memory_order_release);
        errno = error;
        return -1;
    }
    const int stems = kvarel_export_stem_slots(nullptr, 0, engine);
    const int count = stems + 1;
    int *slots = static_cast<int *>(mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(int)) * count, "kvarel_export_stems"));
    constexpr int name_size = 4096;
    auto *text = static_cast<char *>(mem_new(MEM_DYNAMIC, name_size * count, "kvarel_export_stems"));
    auto *names = static_cast<const char **>(
        mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(char *)) * count, "kvarel_export_stems"));
    int result = -1;
    int error = ENOMEM;
    if (slots && text && names) {
        kvarel_export_stem_slots(slots, stems, engine);
        error = ENAMETOOLONG;
        bool named = true;
        for (int f = 0; f < count && named; f++) {
            names[f] = text + static_cast<size_t>(name_size) * f;
            named = kvarel_stem_file_name(text + static_cast<size_t>(name_size) * f, name_size, folder, song_name,
                                          f == 0 ? -1 : slots[f - 1], format, engine) > 0;
        }
        if (named) {
            result = export_files(names, count, slots, format, range, progress, progress_data, engine);
            error = errno;
        }
    }
    mem_free(names);
    mem_free(text);
    mem_free(slots);
    export_cancel.store(0, std::memory_order_release);
    errno = result == -1 ? error : 0;
    return result;
}
