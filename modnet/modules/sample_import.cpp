// Samples in the formats the Sampler's own readers do not know (FLAC, Ogg Vorbis, Opus,
// MP3, AIFF and the WAV forms the WAV reader refuses), read through the sound-file
// library; and the two things a WAV file can say that the WAV reader leaves aside (the
// loop of its sampler chunk), applied after that reader. The WAV reader keeps ignoring
// the rate, as it always has: WAV samples are tuned by hand.
//
// The library is reached through a file-layer handle (virtual I/O), so memory files and
// members of the built-in disk read as disk files do, and nothing above this file
// includes the library's header. Data becomes signed 16-bit (8-bit files stay 8-bit),
// interleaved as the file has it. A rate other than 44100 Hz is kept as tuning: the
// relative note and finetune move the sample by 12 * log2(rate / 44100) semitones, so
// it plays at its own pitch without being resampled.
//
// Nothing in a file is trusted: the decoded data grows piece by piece as frames really
// come out of the decoder, never from a size the file declares, and stops at the
// Sampler's limits. The synth changes only once the whole file was read.
#ifndef KVAREL_NO_SNDFILE
#include <sndfile.h>
#endif

#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "modnet/sampler.h"

namespace {

char import_error[200];

__attribute__((format(printf, 1, 2))) void import_refuse(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(import_error, sizeof import_error, format, args);
    va_end(args);
    dprint("ERROR: %s\n", import_error);
}

} // namespace

const char *sampler_load_error() { return import_error; }

void sampler_set_load_error(const char *text) { std::snprintf(import_error, sizeof import_error, "%s", text ? text : ""); }

#ifdef KVAREL_NO_SNDFILE

int sampler_load_sound_file(int, const char *, int, modnet_net *, int)
{
    import_refuse("this build of Kvarel reads XI and WAV samples only");
    return -1;
}

void sampler_apply_wav_details(int, int, modnet_net *, int) {}

#else

namespace {

// ---------------------------------------------------------------------------------
// Virtual I/O over a file-layer handle
// ---------------------------------------------------------------------------------

struct import_io {
    int handle;
    int size;
};

sf_count_t io_length(void *user) { return static_cast<import_io *>(user)->size; }

sf_count_t io_seek(sf_count_t offset, int whence, void *user)
{
    auto *io = static_cast<import_io *>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v3_tell(io->handle) : io->size;
    sf_count_t to = base + offset;
    if (to < 0 || to > io->size || v3_seek(io->handle, static_cast<int>(to), 0) != 0)
        return -1;
    return to;
}

sf_count_t io_read(void *ptr, sf_count_t count, void *user)
{
    auto *io = static_cast<import_io *>(user);
    if (count <= 0)
        return 0;
    int n = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    int got = v3_read(ptr, 1, n, io->handle);
    return got > 0 ? got : 0;
}

sf_count_t io_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t io_tell(void *user) { return v3_tell(static_cast<import_io *>(user)->handle); }

// An open sound file; closed on leaving scope.
struct import_file {
    import_io io{};
    SF_INFO info{};
    SNDFILE *sf = nullptr;
    import_file() = default;
    import_file(const import_file &) = delete;
    import_file &operator=(const import_file &) = delete;
    ~import_file()
    {
        if (sf)
            sf_close(sf);
    }
    bool open(int handle)
    {
        io.handle = handle;
        if (!handle || v3_seek(handle, 0, 2) != 0)
            return false;
        io.size = v3_tell(handle);
        if (io.size <= 0 || v3_seek(handle, 0, 0) != 0)
            return false;
        static SF_VIRTUAL_IO vio = {io_length, io_seek, io_read, io_write, io_tell};
        sf = sf_open_virtual(&vio, SFM_READ, &info, &io);
        return sf != nullptr;
    }
};

// ---------------------------------------------------------------------------------
// Loop tags of FLAC and Ogg files (LOOPSTART / LOOPLENGTH comments, in frames)
// ---------------------------------------------------------------------------------

uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

struct import_loop {
    bool found = false;
    int64_t start = 0;
    int64_t length = 0;
    int type = SAMPLER_LOOP_FORWARD;
};

// A decimal value of a comment, or -1 when it is none.
int64_t comment_number(const uint8_t *p, uint32_t n)
{
    int64_t v = 0;
    uint32_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    if (i == n)
        return -1;
    for (; i < n; i++) {
        if (p[i] < '0' || p[i] > '9' || v > (int64_t{1} << 40))
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool comment_key(const uint8_t *p, uint32_t n, const char *key)
{
    uint32_t k = (uint32_t)std::strlen(key);
    if (n <= k || p[k] != '=')
        return false;
    for (uint32_t i = 0; i < k; i++) {
        uint8_t c = p[i];
        if (c >= 'a' && c <= 'z')
            c = (uint8_t)(c - 32);
        if (c != (uint8_t)key[i])
            return false;
    }
    return true;
}

// A comment block (vendor, count, then length-prefixed "KEY=value" texts), every
// length checked against the block.
void parse_comments(const uint8_t *p, uint32_t n, import_loop *loop)
{
    int64_t start = -1, length = -1;
    if (n < 4)
        return;
    uint32_t vendor = le32(p);
    if (vendor > n - 4 || n - 4 - vendor < 4)
        return;
    uint32_t at = 4 + vendor;
    uint32_t count = le32(p + at);
    at += 4;
    for (uint32_t c = 0; c < count && n - at >= 4; c++) {
        uint32_t len = le32(p + at);
        at += 4;
        if (len > n - at)
            return;
        if (comment_key(p + at, len, "LOOPSTART"))
            start = comment_number(p + at + 10, len - 10);
        else if (comment_key(p + at, len, "LOOPLENGTH"))
            length = comment_number(p + at + 11, len - 11);
        at += len;
    }
    if (start >= 0 && length > 0) {
        loop->found = true;
        loop->start = start;
        loop->length = length;
    }
}

constexpr int COMMENT_SCAN_LIMIT = 1 << 20; // comment headers beyond this are not looked for

// FLAC: "fLaC", then metadata blocks (1 byte last-flag and type, 3 bytes size).
void flac_loop(int handle, import_loop *loop)
{
    uint8_t head[4];
    if (v3_seek(handle, 4, 0) != 0)
        return;
    for (int blocks = 0; blocks < 128; blocks++) {
        if (v3_read(head, 1, 4, handle) != 4)
            return;
        uint32_t size = ((uint32_t)head[1] << 16) | ((uint32_t)head[2] << 8) | head[3];
        if ((head[0] & 0x7F) == 4) {
            if (size > COMMENT_SCAN_LIMIT)
                return;
            auto *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, size > 0 ? (int)size : 1, "sampler_import"));
            if (!block)
                return;
            if (v3_read(block, 1, (int)size, handle) == (int)size)
                parse_comments(block, size, loop);
            mem_free(block);
            return;
        }
        if ((head[0] & 0x80) || v3_seek(handle, (int)size, 1) != 0)
            return;
    }
}

// Ogg: the payloads of the first pages, joined, hold the comment packet that follows
// "\x03vorbis" or "OpusTags".
void ogg_loop(int handle, int file_size, import_loop *loop)
{
    int cap = file_size < COMMENT_SCAN_LIMIT ? file_size : COMMENT_SCAN_LIMIT;
    auto *payload = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, cap > 0 ? cap : 1, "sampler_import"));
    if (!payload)
        return;
    int used = 0;
    if (v3_seek(handle, 0, 0) == 0) {
        for (int pages = 0; pages < 64 && used < cap; pages++) {
            uint8_t head[27], table[255];
            if (v3_read(head, 1, 27, handle) != 27 || std::memcmp(head, "OggS", 4) != 0)
                break;
            int segments = head[26];
            if (v3_read(table, 1, segments, handle) != segments)
                break;
            int body = 0;
            for (int i = 0; i < segments; i++)
                body += table[i];
            int take = body < cap - used ? body : cap - used;
            if (v3_read(payload + used, 1, take, handle) != take)
                break;
            used += take;
            if (take < body)
                break;
        }
    }
    for (int i = 0; i + 8 <= used; i++) {
        if (std::memcmp(payload + i, "\x03vorbis", 7) == 0) {
            parse_comments(payload + i + 7, (uint32_t)(used - i - 7), loop);
            break;
        }
        if (std::memcmp(payload + i, "OpusTags", 8) == 0) {
            parse_comments(payload + i + 8, (uint32_t)(used - i - 8), loop);
            break;
        }
    }
    mem_free(payload);
}

// The play mode of an AIFF file's sustain loop ("INST" chunk: 0 none, 1 forward, 2
// forward-backward), or -1 without one. The handle's position is kept.
int aiff_sustain_mode(int handle)
{
    int pos = v3_tell(handle);
    int mode = -1;
    uint8_t head[8];
    if (v3_seek(handle, 12, 0) == 0) {
        for (int chunks = 0; chunks < 64 && v3_read(head, 1, 8, handle) == 8; chunks++) {
            uint32_t size = ((uint32_t)head[4] << 24) | ((uint32_t)head[5] << 16) | ((uint32_t)head[6] << 8) | head[7];
            if (std::memcmp(head, "INST", 4) == 0) {
                uint8_t body[20];
                if (size >= 20 && v3_read(body, 1, 20, handle) == 20)
                    mode = (body[8] << 8) | body[9];
                break;
            }
            if (size > INT_MAX - 1 || v3_seek(handle, (int)(size + (size & 1)), 1) != 0)
                break;
        }
    }
    v3_seek(handle, pos, 0);
    return mode;
}

// The file's loop, from the library's instrument record (WAV "smpl", AIFF markers) or
// from the comment tags of FLAC and Ogg files.
import_loop file_loop(import_file &f)
{
    import_loop loop;
    SF_INSTRUMENT inst;
    std::memset(&inst, 0, sizeof inst);
    if (sf_command(f.sf, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0 &&
        inst.loops[0].mode != SF_LOOP_NONE && inst.loops[0].end > inst.loops[0].start) {
        loop.found = true;
        loop.start = inst.loops[0].start;
        // WAV "smpl" ends are inclusive; the library passes the end as stored plus one
        // for WAV and as the marker position for AIFF: both are the first frame after.
        loop.length = (int64_t)inst.loops[0].end - inst.loops[0].start;
        // A WAV backward loop has no counterpart and plays forward. The library reports
        // every AIFF loop as forward: the play mode is read from the file.
        loop.type = inst.loops[0].mode == SF_LOOP_ALTERNATING ? SAMPLER_LOOP_PINGPONG : SAMPLER_LOOP_FORWARD;
        if ((f.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && aiff_sustain_mode(f.io.handle) == 2)
            loop.type = SAMPLER_LOOP_PINGPONG;
        return loop;
    }
    int major = f.info.format & SF_FORMAT_TYPEMASK;
    int pos = v3_tell(f.io.handle);
    if (major == SF_FORMAT_FLAC)
        flac_loop(f.io.handle, &loop);
    else if (major == SF_FORMAT_OGG)
        ogg_loop(f.io.handle, f.io.size, &loop);
    v3_seek(f.io.handle, pos, 0);
    return loop;
}

// Relative note and finetune that make a sample recorded at `rate` play at its pitch
// where a 44100 Hz sample would: 12 * log2(rate / 44100) semitones, rounded to the
// 1/64 semitone the Sampler resolves (its period takes finetune / 2).
void rate_tuning(int rate, int8_t *relative_note, int8_t *finetune)
{
    *relative_note = 0;
    *finetune = 0;
    if (rate <= 0 || rate == 44100)
        return;
    long units = std::lround(768.0 * std::log2(rate / 44100.0)); // 64 per semitone
    long note = (units >= 0 ? units + 32 : units - 32) / 64;    // nearest semitone
    long rest = units - note * 64;                              // -32..32
    if (note > 96)
        note = 96;
    if (note < -96)
        note = -96;
    *relative_note = (int8_t)note;
    *finetune = (int8_t)(rest * 2 > 127 ? 127 : rest * 2);
}

void copy_name(char *dst, int capacity, const char *src)
{
    std::memset(dst, 0, capacity);
    for (int i = 0; src && src[i] && i < capacity; i++)
        dst[i] = src[i];
}

// The loop, in frames, brought inside `length` frames; off when it cannot fit.
void set_loop(sampler_sample *hdr, const import_loop &loop)
{
    if (!loop.found || loop.start < 0 || loop.length <= 0 || loop.start >= hdr->length)
        return;
    int64_t length = loop.length;
    if (length > hdr->length - loop.start)
        length = hdr->length - loop.start;
    hdr->loop_start = (int32_t)loop.start;
    hdr->loop_length = (int32_t)length;
    hdr->type = (uint8_t)((hdr->type & ~SAMPLER_LOOP_MASK) | loop.type);
}

int count_samples(int synth_num, modnet_net *net)
{
    for (int s = SAMPLER_MAX_SAMPLES; s >= 1; s--)
        if (modnet_get_chunk(synth_num, sampler_header_chunk(s - 1), net))
            return s;
    return 0;
}

// Decodes the whole file into a new block of 8- or 16-bit values. Null on refusal
// (import_error says why).
void *decode(import_file &f, bool bits8, int *frames_out)
{
    const int channels = f.info.channels;
    const int value_bytes = bits8 ? 1 : 2;
    constexpr int PIECE = 4096;
    short piece[PIECE * 2];
    uint8_t *data = nullptr;
    int64_t frames = 0;
    int capacity = 0; // frames
    for (;;) {
        sf_count_t got = sf_readf_short(f.sf, piece, PIECE);
        if (got <= 0)
            break;
        if (frames + got > SAMPLER_MAX_FRAMES) {
            mem_free(data);
            import_refuse("it is over the Sampler's limit of %d frames", SAMPLER_MAX_FRAMES);
            return nullptr;
        }
        if (frames + got > capacity) {
            int64_t grown = capacity < PIECE ? PIECE * 4 : int64_t{capacity} * 2;
            if (grown > SAMPLER_MAX_FRAMES)
                grown = SAMPLER_MAX_FRAMES;
            void *bigger = mem_resize(data, (int)(grown * channels * value_bytes));
            if (!bigger) {
                mem_free(data);
                import_refuse("not enough memory for the sample");
                return nullptr;
            }
            data = static_cast<uint8_t *>(bigger);
            capacity = (int)grown;
        }
        int values = (int)got * channels;
        if (bits8) {
            auto *out = reinterpret_cast<int8_t *>(data) + frames * channels;
            for (int i = 0; i < values; i++)
                out[i] = (int8_t)(piece[i] >> 8);
        } else {
            std::memcpy(reinterpret_cast<int16_t *>(data) + frames * channels, piece, (size_t)values * 2);
        }
        frames += got;
    }
    if (frames == 0) {
        mem_free(data);
        import_refuse("it holds no sound");
        return nullptr;
    }
    // The block is cut to the frames it holds: the chunk size is the sample's size.
    void *exact = mem_resize(data, (int)(frames * channels * value_bytes));
    if (!exact) {
        mem_free(data);
        import_refuse("not enough memory for the sample");
        return nullptr;
    }
    *frames_out = (int)frames;
    return exact;
}

} // namespace

int sampler_load_sound_file(int file, const char *name, int synth_num, modnet_net *net, int slot)
{
    if (slot >= SAMPLER_MAX_SAMPLES) {
        import_refuse("the Sampler has no sample slot %d (it has %d)", slot + 1, SAMPLER_MAX_SAMPLES);
        return -1;
    }
    import_file f;
    if (!f.open(file)) {
        dprint("SAMPLE: %s\n", sf_strerror(nullptr));
        import_refuse("it is not a sample in a format Kvarel reads");
        return -1;
    }
    if (f.info.channels < 1 || f.info.channels > 2) {
        import_refuse("it has %d channels; the Sampler plays 2 channels at most", f.info.channels);
        return -1;
    }
    if (f.info.frames > SAMPLER_MAX_FRAMES) {
        import_refuse("it is over the Sampler's limit of %d frames", SAMPLER_MAX_FRAMES);
        return -1;
    }
    int sub = f.info.format & SF_FORMAT_SUBMASK;
    bool bits8 = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
    import_loop loop = file_loop(f);
    int frames = 0;
    void *data = decode(f, bits8, &frames);
    if (!data)
        return -1;

    auto *hdr = static_cast<sampler_sample *>(mem_new(MEM_DYNAMIC, SAMPLER_HEADER_SIZE, "sampler_import"));
    auto *ins = slot < 0 ? static_cast<sampler_instrument *>(mem_new(MEM_DYNAMIC, SAMPLER_INSTRUMENT_SIZE, "sampler_import"))
                         : nullptr;
    if (!hdr || (slot < 0 && !ins)) {
        mem_free(hdr);
        mem_free(ins);
        mem_free(data);
        import_refuse("not enough memory for the sample");
        return -1;
    }
    std::memset(hdr, 0, SAMPLER_HEADER_SIZE);
    hdr->length = frames;
    hdr->volume = 64;
    hdr->panning = 128;
    hdr->type = (uint8_t)((bits8 ? 0 : SAMPLER_TYPE_16BIT) | (f.info.channels == 2 ? SAMPLER_TYPE_STEREO : 0));
    rate_tuning(f.info.samplerate, &hdr->relative_note, &hdr->finetune);
    copy_name(hdr->name, sizeof hdr->name, name);
    set_loop(hdr, loop);
    int data_flags = (bits8 ? SAMPLER_DATA_8BIT : SAMPLER_DATA_16BIT) | (f.info.channels == 2 ? SAMPLER_DATA_STEREO : 0);

    // Everything was read: now the synth changes.
    int s = slot < 0 ? 0 : slot;
    if (slot < 0) {
        std::memset(ins, 0, SAMPLER_INSTRUMENT_SIZE);
        sampler_default_instrument(ins);
        copy_name(ins->name, sizeof ins->name, name);
        modnet_remove_chunks(synth_num, net);
        if (modnet_take_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, ins, 0, net) != 0)
            mem_free(ins);
    } else if (!modnet_get_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, net)) {
        auto *fresh = static_cast<sampler_instrument *>(
            modnet_new_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, SAMPLER_INSTRUMENT_SIZE, 0, net));
        if (fresh)
            sampler_default_instrument(fresh);
    }
    modnet_remove_chunk(synth_num, sampler_data_chunk(s), net);
    if (modnet_take_chunk(synth_num, sampler_header_chunk(s), hdr, 0, net) != 0)
        mem_free(hdr);
    if (modnet_take_chunk(synth_num, sampler_data_chunk(s), data, data_flags, net) != 0)
        mem_free(data);
    int size = 0;
    if (modnet_get_chunk_info(synth_num, SAMPLER_INSTRUMENT_CHUNK, net, &size, nullptr) == 0 &&
        size >= SAMPLER_INSTRUMENT_SIZE) {
        auto *cur = static_cast<sampler_instrument *>(modnet_get_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, net));
        cur->samples_num = (uint16_t)count_samples(synth_num, net);
    }
    import_error[0] = 0;
    return 0;
}

void sampler_apply_wav_details(int file, int synth_num, modnet_net *net, int slot)
{
    sampler_sample *hdr = sampler_get_header(synth_num, slot, net);
    import_file f;
    if (!hdr || !f.open(file))
        return;
    set_loop(hdr, file_loop(f));
}

#endif // KVAREL_NO_SNDFILE
