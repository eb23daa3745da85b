// Sample files of the Sampler: XI instruments and WAV samples read into its chunks, and
// one sample written out as a WAV file.
//
// Nothing in a file is trusted. Every size is checked against the bytes the file still
// holds before anything is allocated or read, so a lying size can never ask for more
// memory than the file's own length. A reader builds the new records in blocks of its
// own and installs them in the synth only when the file was read; a file that cannot be
// read leaves the synth as it was and says why in the log. What is sound is kept (and
// what is left out is a load warning, modnet_load_warning): a
// sample whose data stops early keeps the frames that are there, loops are brought
// inside their sample, samples beyond 16 are dropped.
#include <cstring>

#include "modnet/sampler.h"

namespace {

// ---------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------

uint16_t sf_u16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t sf_u32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

// An open file with its size, so that each size read from it can be checked against
// what remains.
struct sf_reader {
    int handle;
    int size; // bytes in the file
};

// Measures the file behind `handle` and leaves the position at `pos`. False when the
// file cannot be measured (or is larger than 2 GB).
bool sf_reader_open(int handle, int pos, sf_reader *r)
{
    r->handle = handle;
    r->size = 0;
    if (!handle || v3_seek(handle, 0, 2) != 0)
        return false;
    int size = v3_tell(handle);
    if (size < 0 || v3_seek(handle, pos, 0) != 0)
        return false;
    r->size = size;
    return true;
}

int sf_remaining(const sf_reader &r)
{
    int pos = v3_tell(r.handle);
    return pos >= 0 && pos < r.size ? r.size - pos : 0;
}

// Reads exactly n bytes; false (and nothing promised about buf) when fewer are there.
bool sf_read(const sf_reader &r, void *buf, int n)
{
    if (n <= 0)
        return true;
    if (n > sf_remaining(r))
        return false;
    return v3_read(buf, 1, n, r.handle) == n;
}

// Skips n bytes (n >= 0 as an unsigned size from a file); false past the end.
bool sf_skip(const sf_reader &r, uint32_t n)
{
    if (n > (uint32_t)sf_remaining(r))
        return false;
    return v3_seek(r.handle, (int)n, 1) == 0;
}

// Blocks of a load in progress, freed unless handed to the synth.
struct sf_blocks {
    void *instrument = nullptr;
    void *headers[SAMPLER_MAX_SAMPLES] = {};
    void *data[SAMPLER_MAX_SAMPLES] = {};
    int data_flags[SAMPLER_MAX_SAMPLES] = {};

    sf_blocks() = default;
    sf_blocks(const sf_blocks &) = delete;
    sf_blocks &operator=(const sf_blocks &) = delete;
    ~sf_blocks()
    {
        mem_free(instrument);
        for (int s = 0; s < SAMPLER_MAX_SAMPLES; s++) {
            mem_free(headers[s]);
            mem_free(data[s]);
        }
    }
};

void *sf_new(int size, const char *name)
{
    void *block = mem_new(MEM_DYNAMIC, size, name);
    if (block)
        mem_set(block, size, 0);
    return block;
}

// Hands a block to the synth as chunk num (the network frees a chunk already there).
void sf_install(int synth_num, int num, void *&block, int flags, modnet_net *net)
{
    if (!block)
        return;
    if (modnet_take_chunk(synth_num, num, block, flags, net) != 0) {
        dprint("ERROR: Sampler: chunk %d not stored\n", num);
        return; // the destructor frees it
    }
    block = nullptr;
}

// Brings a header's loop (frames) inside its sample: a loop that starts beyond the
// data is switched off, one that runs past the end is shortened. Says so in the log
// when the loop was on.
void sf_fit_loop(sampler_sample *hdr, uint32_t loop_start, uint32_t loop_length, const char *what, int s)
{
    bool on = (hdr->type & SAMPLER_LOOP_MASK) != SAMPLER_LOOP_OFF && loop_length > 0;
    uint32_t length = (uint32_t)hdr->length;
    if (loop_start >= length || loop_length == 0) {
        if (on)
            modnet_load_warning("%s: sample %d loop starts beyond its data, loop off\n", what, s);
        if (on)
            hdr->type &= (uint8_t)~SAMPLER_LOOP_MASK;
        hdr->loop_start = 0;
        hdr->loop_length = 0;
        return;
    }
    if (loop_length > length - loop_start) {
        if (on)
            modnet_load_warning("%s: sample %d loop runs past its data, shortened\n", what, s);
        loop_length = length - loop_start;
    }
    hdr->loop_start = (int32_t)loop_start;
    hdr->loop_length = (int32_t)loop_length;
}

void sf_copy_name(char *dst, int capacity, const char *src)
{
    std::memset(dst, 0, capacity);
    for (int i = 0; src && src[i] && i < capacity; i++)
        dst[i] = src[i];
}

// samples_num: the highest s (1..16) whose header chunk 2s-1 exists.
int sf_count_samples(int synth_num, modnet_net *net)
{
    for (int s = SAMPLER_MAX_SAMPLES; s >= 1; s--)
        if (modnet_get_chunk(synth_num, sampler_header_chunk(s - 1), net))
            return s;
    return 0;
}

// ---------------------------------------------------------------------------------
// XI
// ---------------------------------------------------------------------------------

constexpr int XI_HEADER_SIZE = 298;     // up to and with the sample count
constexpr int XI_SAMPLE_HEADER_SIZE = 40;
constexpr int XI_NAME_OFFSET = 21;
constexpr int XI_VERSION_OFFSET = 64;
constexpr int XI_INSTRUMENT_OFFSET = 66; // 208 bytes = instrument offsets 36..243
constexpr int XI_INSTRUMENT_BYTES = 208;
constexpr int XI_EXTENSION_OFFSET = 274; // 5 bytes = instrument offsets 244..248
constexpr int XI_COUNT_OFFSET = 296;

} // namespace

int sampler_load_xi(int file, int options, int synth_num, modnet_net *net)
{
    sf_reader r;
    uint8_t head[XI_HEADER_SIZE];
    if (!sf_reader_open(file, 0, &r) || !sf_read(r, head, XI_HEADER_SIZE)) {
        dprint("XI: file too short for an instrument header\n");
        return -1;
    }
    if (std::memcmp(head, "Ext", 3) != 0) {
        dprint("XI: not an XI file\n");
        return -1;
    }
    sf_blocks b;
    auto *ins = static_cast<sampler_instrument *>(sf_new(SAMPLER_INSTRUMENT_SIZE, "sampler_load_xi"));
    if (!ins)
        return -1;
    b.instrument = ins;
    sampler_default_instrument(ins);
    std::memcpy(ins->name, head + XI_NAME_OFFSET, sizeof(ins->name));
    bool extension = head[XI_VERSION_OFFSET] == 'P' && head[XI_VERSION_OFFSET + 1] == 'P';
    std::memcpy(reinterpret_cast<uint8_t *>(ins) + offsetof(sampler_instrument, sample_map),
                head + XI_INSTRUMENT_OFFSET, XI_INSTRUMENT_BYTES);
    ins->volume = 64;
    if (extension)
        std::memcpy(&ins->volume, head + XI_EXTENSION_OFFSET, 5);
    if (ins->vol_points_num > SAMPLER_ENV_POINTS || ins->pan_points_num > SAMPLER_ENV_POINTS) {
        modnet_load_warning("XI: more than 12 envelope points, the rest is ignored\n");
        if (ins->vol_points_num > SAMPLER_ENV_POINTS)
            ins->vol_points_num = SAMPLER_ENV_POINTS;
        if (ins->pan_points_num > SAMPLER_ENV_POINTS)
            ins->pan_points_num = SAMPLER_ENV_POINTS;
    }
    sampler_compute_envelopes(ins);

    int count = sf_u16(head + XI_COUNT_OFFSET);
    int loaded = count;
    if (loaded > SAMPLER_MAX_SAMPLES) {
        modnet_load_warning("XI: %d samples, only the first 16 are loaded\n", count);
        loaded = SAMPLER_MAX_SAMPLES;
    }

    // Headers: all of them come before the data. Lengths are still in bytes here.
    uint32_t bytes[SAMPLER_MAX_SAMPLES] = {};
    uint32_t loop_start[SAMPLER_MAX_SAMPLES] = {}, loop_length[SAMPLER_MAX_SAMPLES] = {};
    bool truncated = false; // the data ends here: later samples have none
    for (int s = 0; s < loaded; s++) {
        uint8_t raw[XI_SAMPLE_HEADER_SIZE];
        if (!sf_read(r, raw, XI_SAMPLE_HEADER_SIZE)) {
            modnet_load_warning("XI: sample headers stop after %d of %d\n", s, count);
            loaded = s;
            truncated = true; // what follows is a broken header, not data
            break;
        }
        auto *hdr = static_cast<sampler_sample *>(sf_new(SAMPLER_HEADER_SIZE, "sampler_load_xi"));
        if (!hdr)
            return -1;
        b.headers[s] = hdr;
        std::memcpy(hdr, raw, XI_SAMPLE_HEADER_SIZE);
        hdr->data = 0;
        bytes[s] = sf_u32(raw);
        loop_start[s] = sf_u32(raw + 4);
        loop_length[s] = sf_u32(raw + 8);
        if (options & SAMPLER_LOAD_FULL_VOLUME)
            hdr->volume = 64;
    }
    if (loaded == SAMPLER_MAX_SAMPLES && count > SAMPLER_MAX_SAMPLES &&
        !sf_skip(r, (uint32_t)(count - SAMPLER_MAX_SAMPLES) * XI_SAMPLE_HEADER_SIZE))
        modnet_load_warning("XI: file ends in the sample headers\n");

    // Data, one sample after the other, delta-coded.
    for (int s = 0; s < loaded; s++) {
        auto *hdr = static_cast<sampler_sample *>(b.headers[s]);
        bool bits16 = hdr->type & SAMPLER_TYPE_16BIT;
        int bpf = ((hdr->type & SAMPLER_TYPE_16BIT) ? 2 : 1) * ((hdr->type & SAMPLER_TYPE_STEREO) ? 2 : 1);
        uint32_t want = bytes[s];
        uint32_t have = want;
        if (want > 0 && (truncated || have > (uint32_t)sf_remaining(r))) {
            have = truncated ? 0 : (uint32_t)sf_remaining(r);
            modnet_load_warning("XI: sample %d has %d of its bytes\n", s, (int)have);
            truncated = true;
        }
        uint32_t keep = have - have % (uint32_t)bpf; // whole frames only
        hdr->length = (int32_t)(keep / (uint32_t)bpf);
        sf_fit_loop(hdr, loop_start[s] / (uint32_t)bpf, loop_length[s] / (uint32_t)bpf, "XI", s);
        if (keep > 0) {
            auto *data = static_cast<uint8_t *>(sf_new((int)keep, "sampler_load_xi"));
            if (!data || !sf_read(r, data, (int)keep)) {
                dprint("XI: sample %d data can't be read\n", s);
                return -1;
            }
            if (bits16) {
                auto *w = reinterpret_cast<int16_t *>(data);
                uint16_t sum = 0;
                for (uint32_t i = 0; i < keep / 2; i++) {
                    sum = (uint16_t)(sum + (uint16_t)w[i]);
                    w[i] = (int16_t)sum;
                }
            } else {
                uint8_t sum = 0;
                for (uint32_t i = 0; i < keep; i++) {
                    sum = (uint8_t)(sum + data[i]);
                    data[i] = sum;
                }
            }
            b.data[s] = data;
            b.data_flags[s] = 1 + (bits16 ? 1 : 0) + ((hdr->type & SAMPLER_TYPE_STEREO) ? 8 : 0);
        }
        if (!truncated && have > keep)
            sf_skip(r, have - keep);
    }
    ins->samples_num = (uint16_t)loaded;

    modnet_remove_chunks(synth_num, net);
    sf_install(synth_num, SAMPLER_INSTRUMENT_CHUNK, b.instrument, 0, net);
    for (int s = 0; s < loaded; s++) {
        sf_install(synth_num, sampler_header_chunk(s), b.headers[s], 0, net);
        sf_install(synth_num, sampler_data_chunk(s), b.data[s], b.data_flags[s], net);
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// WAV
// ---------------------------------------------------------------------------------

namespace {

enum : int {
    WAV_FORMAT_PCM = 1,
    WAV_FORMAT_FLOAT = 3,
    WAV_FORMAT_EXTENSIBLE = 0xFFFE,
};

struct wav_format {
    int tag = WAV_FORMAT_PCM; // before a "fmt " chunk: 16-bit mono PCM
    int channels = 1;
    int bits = 16;
};

// Reads a "fmt " chunk of `size` bytes (its pad byte included in `padded`). False when
// it is too short to describe the data.
bool wav_read_fmt(const sf_reader &r, uint32_t size, uint32_t padded, wav_format *f)
{
    uint8_t raw[40];
    if (size < 16 || !sf_read(r, raw, 16)) {
        dprint("WAV: fmt chunk too short\n");
        return false;
    }
    uint32_t used = 16;
    f->tag = sf_u16(raw);
    f->channels = sf_u16(raw + 2);
    f->bits = sf_u16(raw + 14);
    if (f->tag == WAV_FORMAT_EXTENSIBLE) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose first two
        // bytes are the format tag the data really has.
        if (size < 40 || !sf_read(r, raw + 16, 24)) {
            dprint("WAV: extensible fmt chunk too short\n");
            return false;
        }
        used = 40;
        f->tag = sf_u16(raw + 24);
    }
    if (!sf_skip(r, padded - used)) {
        dprint("WAV: fmt chunk runs past the end of the file\n");
        return false;
    }
    return true;
}

// Bytes per stored value, or 0 for a format this reader refuses (logged).
int wav_value_bytes(const wav_format &f)
{
    if (f.channels != 1 && f.channels != 2) {
        dprint("WAV: %d channels, only mono and stereo can be loaded\n", f.channels);
        return 0;
    }
    if (f.tag == WAV_FORMAT_PCM && f.bits >= 1 && f.bits <= 32)
        return (f.bits + 7) / 8;
    if (f.tag == WAV_FORMAT_FLOAT && (f.bits == 32 || f.bits == 64))
        return f.bits / 8;
    dprint("WAV: format %d with %d bits can't be loaded\n", f.tag, f.bits);
    return 0;
}

int16_t wav_float_to_16(double x)
{
    if (!(x == x))
        return 0; // NaN
    double v = x * 32768.0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return (int16_t)(v < 0 ? v - 0.5 : v + 0.5);
}

// One stored value of `bytes` bytes to a 16-bit sample: wider integers keep their top
// 16 bits, floats are scaled by 32768 and rounded, clipped to the 16-bit range.
int16_t wav_value_to_16(const uint8_t *p, int bytes, int tag)
{
    if (tag == WAV_FORMAT_FLOAT) {
        if (bytes == 4) {
            uint32_t u = sf_u32(p);
            float x;
            std::memcpy(&x, &u, 4);
            return wav_float_to_16(x);
        }
        uint64_t u = sf_u32(p) | ((uint64_t)sf_u32(p + 4) << 32);
        double x;
        std::memcpy(&x, &u, 8);
        return wav_float_to_16(x);
    }
    // Integer PCM wider than 16 bits: the top two bytes are the 16-bit sample.
    return (int16_t)sf_u16(p + bytes - 2);
}

// Reads `frames` frames of the "data" chunk into a new 8- or 16-bit block. Null when
// the data cannot be read (logged).
void *wav_read_data(const sf_reader &r, const wav_format &f, int bytes, int frames, int *out_size)
{
    int values = frames * f.channels;
    int out_bytes = bytes == 1 ? 1 : 2;
    *out_size = values * out_bytes;
    auto *out = static_cast<uint8_t *>(sf_new(*out_size, "sampler_load_wav"));
    if (!out)
        return nullptr;
    if (bytes <= 2 && f.tag == WAV_FORMAT_PCM) {
        if (!sf_read(r, out, *out_size)) {
            mem_free(out);
            return nullptr;
        }
        if (bytes == 1)
            for (int i = 0; i < values; i++)
                out[i] = (uint8_t)(out[i] - 128); // unsigned to signed
        return out;
    }
    // Wider values: converted piece by piece.
    uint8_t piece[4096];
    int per_piece = (int)sizeof(piece) / bytes;
    auto *dst = reinterpret_cast<int16_t *>(out);
    for (int done = 0; done < values;) {
        int n = values - done < per_piece ? values - done : per_piece;
        if (!sf_read(r, piece, n * bytes)) {
            mem_free(out);
            return nullptr;
        }
        for (int i = 0; i < n; i++)
            dst[done + i] = wav_value_to_16(piece + i * bytes, bytes, f.tag);
        done += n;
    }
    return out;
}

} // namespace

int sampler_load_wav(int file, const char *name, int synth_num, modnet_net *net, int slot)
{
    if (slot >= SAMPLER_MAX_SAMPLES) {
        dprint("WAV: no sample slot %d\n", slot);
        return -1;
    }
    sf_reader r;
    if (!sf_reader_open(file, 12, &r)) {
        dprint("WAV: file can't be measured\n");
        return -1;
    }
    int s = slot < 0 ? 0 : slot;
    sf_blocks b;
    wav_format f;
    bool found = false;
    for (;;) {
        uint8_t raw[8];
        if (!sf_read(r, raw, 8))
            break;
        dprint("WAV: loading CHUNK\n");
        uint32_t size = sf_u32(raw + 4);
        uint32_t padded = size + (size & 1); // chunks are padded to even sizes
        if (padded < size)
            padded = size;
        if (std::memcmp(raw, "fmt ", 4) == 0) {
            dprint("WAV: loading FMT\n");
            if (!wav_read_fmt(r, size, padded, &f))
                return -1;
        } else if (std::memcmp(raw, "data", 4) == 0) {
            dprint("WAV: loading DATA\n");
            int bytes = wav_value_bytes(f);
            if (!bytes)
                return -1;
            int frame_bytes = bytes * f.channels;
            uint32_t have = size;
            if (have > (uint32_t)sf_remaining(r)) {
                have = (uint32_t)sf_remaining(r);
                modnet_load_warning("WAV: data chunk holds %d of its bytes\n", (int)have);
            }
            int frames = (int)(have / (uint32_t)frame_bytes);
            auto *hdr = static_cast<sampler_sample *>(sf_new(SAMPLER_HEADER_SIZE, "sampler_load_wav"));
            if (!hdr)
                return -1;
            b.headers[s] = hdr;
            hdr->length = frames;
            hdr->volume = 64;
            hdr->panning = 128;
            bool bits16 = bytes > 1;
            hdr->type = (uint8_t)((bits16 ? SAMPLER_TYPE_16BIT : 0) | (f.channels == 2 ? SAMPLER_TYPE_STEREO : 0));
            if (frames > 0) {
                int stored = 0;
                dprint("WAV: loading SAMPLEDATA\n");
                b.data[s] = wav_read_data(r, f, bytes, frames, &stored);
                if (!b.data[s]) {
                    dprint("WAV: data can't be read\n");
                    return -1;
                }
                dprint("%s%d\n", "WAV: size = ", stored);
                b.data_flags[s] = (bits16 ? SAMPLER_DATA_16BIT : SAMPLER_DATA_8BIT) +
                                  (f.channels == 2 ? SAMPLER_DATA_STEREO : 0);
            }
            found = true;
            break;
        } else if (!sf_skip(r, padded)) {
            break; // a chunk that runs past the end: nothing after it
        }
    }
    if (!found)
        modnet_load_warning("WAV: no data chunk\n");

    // The whole file was understood: now the synth changes.
    if (slot < 0) {
        auto *ins = static_cast<sampler_instrument *>(sf_new(SAMPLER_INSTRUMENT_SIZE, "sampler_load_wav"));
        if (!ins)
            return -1;
        b.instrument = ins;
        sampler_default_instrument(ins);
        sf_copy_name(ins->name, sizeof(ins->name), name);
        modnet_remove_chunks(synth_num, net);
        sf_install(synth_num, SAMPLER_INSTRUMENT_CHUNK, b.instrument, 0, net);
    } else if (!found) {
        return -1;
    } else if (!modnet_get_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, net)) {
        // A slot of a synth without instrument: the default instrument receives it.
        auto *ins = static_cast<sampler_instrument *>(
            modnet_new_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, SAMPLER_INSTRUMENT_SIZE, 0, net));
        if (!ins)
            return -1;
        sampler_default_instrument(ins);
    }
    if (found) {
        modnet_remove_chunk(synth_num, sampler_data_chunk(s), net);
        sf_install(synth_num, sampler_header_chunk(s), b.headers[s], 0, net);
        sf_install(synth_num, sampler_data_chunk(s), b.data[s], b.data_flags[s], net);
    }
    int size = 0;
    if (modnet_get_chunk_info(synth_num, SAMPLER_INSTRUMENT_CHUNK, net, &size, nullptr) == 0 &&
        size >= SAMPLER_INSTRUMENT_SIZE) {
        auto *ins = static_cast<sampler_instrument *>(modnet_get_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, net));
        ins->samples_num = (uint16_t)sf_count_samples(synth_num, net);
    }
    return 0;
}

int sampler_load(const char *path, int options, int synth_num, modnet_net *net, int slot)
{
    if (!path || !net)
        return -1;
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/')
            name = p + 1;
    sampler_set_load_error("it is damaged");
    int h = v3_open(path, "rb");
    if (!h) {
        sampler_set_load_error("it cannot be opened");
        dprint("ERROR: can't open sample file %s\n", path);
        return -1;
    }
    uint8_t magic[12] = {};
    int result = -1;
    if (v3_read(magic, 1, 4, h) == 4 && std::memcmp(magic, "Ext", 3) == 0) {
        result = sampler_load_xi(h, options, synth_num, net);
    } else if (std::memcmp(magic, "RIF", 3) == 0 && v3_read(magic + 4, 1, 8, h) == 8 &&
               std::memcmp(magic + 8, "WAV", 3) == 0) {
        result = sampler_load_wav(h, name, synth_num, net, slot);
        if (result == 0)
            sampler_apply_wav_details(h, synth_num, net, slot < 0 ? 0 : slot);
        else // a WAV form this reader refuses (more channels, compressed data)
            result = sampler_load_sound_file(h, name, synth_num, net, slot);
    } else {
        result = sampler_load_sound_file(h, name, synth_num, net, slot);
    }
    v3_close(h);
    return result;
}

// ---------------------------------------------------------------------------------
// WAV writer
// ---------------------------------------------------------------------------------

namespace {

void put_u16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put_u32(uint8_t *p, uint32_t v)
{
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

} // namespace

int sampler_save_wav(const char *path, int synth_num, modnet_net *net, int slot)
{
    if (!path || slot < 0 || slot >= SAMPLER_MAX_SAMPLES || !modnet_get_chunk(synth_num, SAMPLER_INSTRUMENT_CHUNK, net) ||
        !modnet_get_chunk(synth_num, sampler_header_chunk(slot), net))
        return -1;
    const auto *data = static_cast<const uint8_t *>(modnet_get_chunk(synth_num, sampler_data_chunk(slot), net));
    if (!data) {
        dprint("WAV: sample %d has no data to save\n", slot);
        return -1;
    }
    int size = 0, flags = 0;
    if (modnet_get_chunk_info(synth_num, sampler_data_chunk(slot), net, &size, &flags) != 0) {
        dprint("ERROR. Can't get sample properties\n");
        return -1;
    }
    int channels = (flags & SAMPLER_DATA_STEREO) ? 2 : 1;
    int bits = (flags & SAMPLER_DATA_FLOAT) ? 32 : (flags & SAMPLER_DATA_16BIT) ? 16 : 8;
    int pad = size & 1; // an odd data chunk is followed by a pad byte
    uint8_t head[44];
    std::memcpy(head, "RIFF", 4);
    put_u32(head + 4, (uint32_t)size + 36 + pad);
    std::memcpy(head + 8, "WAVEfmt ", 8);
    put_u32(head + 16, 16);
    put_u16(head + 20, (flags & SAMPLER_DATA_FLOAT) ? WAV_FORMAT_FLOAT : WAV_FORMAT_PCM);
    put_u16(head + 22, channels);
    put_u32(head + 24, 44100);
    put_u32(head + 28, channels * bits / 8 * 44100);
    put_u16(head + 32, channels * bits / 8);
    put_u16(head + 34, bits);
    std::memcpy(head + 36, "data", 4);
    put_u32(head + 40, (uint32_t)size);

    // Through the saving helper: a failed write leaves an older file of that name as it was.
    v3_save save;
    int h = v3_save_begin(path, &save);
    if (!h) {
        dprint("WAV: can't create %s\n", path);
        return -1;
    }
    bool ok = v3_write(head, 1, 44, h) == 44;
    if (bits == 8) {
        uint8_t piece[4096];
        for (int done = 0; ok && done < size;) {
            int n = size - done < (int)sizeof(piece) ? size - done : (int)sizeof(piece);
            for (int i = 0; i < n; i++)
                piece[i] = (uint8_t)(data[done + i] + 128); // signed to unsigned
            ok = v3_write(piece, 1, n, h) == n;
            done += n;
        }
    } else if (size > 0) {
        ok = v3_write(data, 1, size, h) == size;
    }
    if (ok && pad)
        ok = v3_putc(0, h) == 0;
    if (!ok)
        v3_save_abort(&save);
    if (!ok || v3_save_commit(&save) != 0) {
        dprint("WAV: can't write %s\n", path);
        return -1;
    }
    return 0;
}
