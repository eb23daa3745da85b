// FLAC export through libFLAC's stream encoder, writing through the handle of a save
// in progress (see song/flac_encoder.h).
#include "song/flac_encoder.h"

#include "engine/engine.h"

#include <cerrno>
#include <climits>

#ifdef KVAREL_HAVE_FLAC
#include <FLAC/stream_encoder.h>

// Shared by the three callbacks through libFLAC's client data pointer, so every write, seek and
// tell of one stream reaches the same handle and the same failure state.
struct song_flac {
    FLAC__StreamEncoder *encoder;
    int handle;
    bool seekable;
    // Starts true and turns false at the first failed write or seek. Nothing sets it back, so
    // every later call sees that failure.
    bool ok;
    int error; // errno of the first failed write
};

namespace {

// Writes a block in int-sized pieces. The first short write records errno, ends the loop and
// answers a fatal error, which makes libFLAC stop encoding.
FLAC__StreamEncoderWriteStatus flac_write_cb(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void *data)
{
    auto *f = static_cast<song_flac *>(data);
    // v3_write takes an int count; libFLAC hands at most a frame or a metadata block.
    while (bytes > 0 && f->ok) {
        // Pieces never exceed INT_MAX / 2, so the cast to int cannot overflow, whatever size_t
        // holds.
        int n = bytes > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(bytes);
        if (v3_write(buffer, 1, n, f->handle) != n) {
            f->ok = false;
            f->error = errno;
        }
        buffer += n;
        bytes -= static_cast<size_t>(n);
    }
    return f->ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Answers unsupported on a handle that cannot seek. v3_seek takes an int offset, so an offset past
// INT_MAX is treated as an error rather than cut short.
FLAC__StreamEncoderSeekStatus flac_seek_cb(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *data)
{
    auto *f = static_cast<song_flac *>(data);
    if (!f->seekable)
        return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    // A seek flushes what the handle buffered: a failed write may surface here.
    if (offset > static_cast<FLAC__uint64>(INT_MAX) || v3_seek(f->handle, static_cast<int>(offset), 0) != 0) {
        // Only the first failure keeps its errno, as in the write callback.
        if (f->ok) {
            f->ok = false;
            f->error = errno;
        }
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_tell_cb(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *data)
{
    auto *f = static_cast<song_flac *>(data);
    if (!f->seekable)
        return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
    // A negative position from v3_tell is reported as an error, but it leaves ok alone.
    int at = v3_tell(f->handle);
    if (at < 0)
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace

// Each setter runs only if the one before it succeeded. Without the seek and tell callbacks,
// libFLAC cannot return to the stream header when the stream is finished.
song_flac *song_flac_begin(int handle, int seekable, int freq, int bits, uint64_t frames_hint)
{
    auto *f = static_cast<song_flac *>(mem_new(MEM_DYNAMIC, sizeof(song_flac), "song_flac"));
    if (!f)
        return nullptr;
    *f = song_flac{FLAC__stream_encoder_new(), handle, seekable != 0, true, 0};
    FLAC__StreamEncoder *e = f->encoder;
    bool set = e && FLAC__stream_encoder_set_channels(e, 2) &&
               FLAC__stream_encoder_set_bits_per_sample(e, static_cast<uint32_t>(bits)) &&
               FLAC__stream_encoder_set_sample_rate(e, static_cast<uint32_t>(freq)) &&
               FLAC__stream_encoder_set_compression_level(e, 5) &&
               FLAC__stream_encoder_set_total_samples_estimate(e, frames_hint);
    if (set && FLAC__stream_encoder_init_stream(e, flac_write_cb, seekable ? flac_seek_cb : nullptr,
                                                seekable ? flac_tell_cb : nullptr, nullptr,
                                                f) == FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return f;
    dprint("FLAC: the encoder cannot be set up (%d bits, %d Hz)\n", bits, freq);
    // The error is read before f is freed and set as errno last, so the caller sees the failed
    // write's errno, or 0 when a setter or init failed for another reason.
    int error = f->error;
    if (e)
        FLAC__stream_encoder_delete(e);
    mem_free(f);
    errno = error;
    return nullptr;
}

bool song_flac_write(song_flac *f, const int32_t *interleaved, int frames)
{
    // After a failure the encoder is not called again. A zero or negative frame count does nothing
    // and reports the current state.
    if (!f->ok || frames <= 0)
        return f->ok;
    if (!FLAC__stream_encoder_process_interleaved(f->encoder, interleaved, static_cast<uint32_t>(frames))) {
        if (f->ok) // the encoder itself failed, not a write
            dprint("FLAC: encoding failed: %s\n",
                   FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(f->encoder)]);
        f->ok = false;
    }
    if (!f->ok)
        errno = f->error; // the library may have called anything since the failed write
    return f->ok;
}

bool song_flac_end(song_flac *f)
{
    if (!f)
        return false;
    // finish runs even after a failure. It flushes the last block and, when seek callbacks were
    // given, rewrites the header; either step can still turn ok false, which is why ok is read
    // only afterwards.
    bool finished = FLAC__stream_encoder_finish(f->encoder) != 0;
    bool ok = f->ok && finished;
    int error = f->error;
    FLAC__stream_encoder_delete(f->encoder);
    mem_free(f);
    // errno is 0 on success and the first failed write's errno otherwise.
    errno = ok ? 0 : error;
    return ok;
}

#else // built without libFLAC (a cross build): FLAC export fails, saying why.

struct song_flac {
    int unused;
};

// begin fails with errno ENOSYS, and write and end report failure.
song_flac *song_flac_begin(int, int, int, int, uint64_t)
{
    dprint("FLAC: this build of Kvarel has no FLAC encoder\n");
    errno = ENOSYS;
    return nullptr;
}

bool song_flac_write(song_flac *, const int32_t *, int) { return false; }

bool song_flac_end(song_flac *) { return false; }

#endif
