// The Sampler's stored records (instrument record, sample header), its private data
// (shared with its window and sample editor, which take its lock), the envelope table
// helper, and the sample file readers and writer. Also the SpectraVoice entry points
// that its window calls.
//
// Stored records are byte-exact images of the chunk and file layout, little-endian,
// with no pointer inside: where the 32-bit layout held a pointer there is a 32-bit
// placeholder that is written as 0 and never read. The working pointers live in
// sampler_data, refreshed from the chunks at every render.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "modnet/modnet.h"

static_assert(std::endian::native == std::endian::little,
              "sampler records are stored as little-endian byte images");

constexpr int SAMPLER_MAX_SAMPLES = 16;
constexpr int SAMPLER_MAX_VOICES = 16;
constexpr int SAMPLER_NOTES = 96;       // keyboard map entries (notes 0..95)
constexpr int SAMPLER_ENV_POINTS = 12;  // points per envelope
constexpr int SAMPLER_ENV_TABLE = 512;  // envelope table entries (envelope ticks 0..511)
constexpr int SAMPLER_INSTRUMENT_SIZE = 2364;
constexpr int SAMPLER_HEADER_SIZE = 44;
// Longest sample the sound-file importer accepts, in frames (a stereo 16-bit sample of
// this length is a 128 MB data chunk, far from the 2 GB that chunk sizes can hold).
constexpr int SAMPLER_MAX_FRAMES = 1 << 25;

// Chunk numbers: 0 the instrument, 2s+1 the header and 2s+2 the data of sample s.
constexpr int SAMPLER_INSTRUMENT_CHUNK = 0;
constexpr int sampler_header_chunk(int s) { return 2 * s + 1; }
constexpr int sampler_data_chunk(int s) { return 2 * s + 2; }

// Flags of a sample data chunk.
enum : int {
    SAMPLER_DATA_8BIT = 1,
    SAMPLER_DATA_16BIT = 2,
    SAMPLER_DATA_FLOAT = 4, // 32-bit float; never produced by the loaders, not played
    SAMPLER_DATA_STEREO = 8,
};

// Bits of a sample header's `type`.
enum : uint8_t {
    SAMPLER_LOOP_MASK = 0x03,
    SAMPLER_LOOP_OFF = 0,
    SAMPLER_LOOP_FORWARD = 1,
    SAMPLER_LOOP_PINGPONG = 2, // 3 plays as no loop
    SAMPLER_TYPE_16BIT = 0x10,
    SAMPLER_TYPE_STEREO = 0x40,
};

// Bits of vol_type / pan_type.
enum : uint8_t {
    SAMPLER_ENV_ON = 1,
    SAMPLER_ENV_SUSTAIN = 2,
    SAMPLER_ENV_LOOP = 4,
};

// Controller numbers (registration order).
enum : int {
    SAMPLER_CTL_VOLUME = 0,        // 0..512, 256 = unity
    SAMPLER_CTL_PANNING = 1,       // 0..256, 128 = centre
    SAMPLER_CTL_SAMPLE_INTERP = 2, // off/linear
    SAMPLER_CTL_VOLUME_INTERP = 3, // off/linear (per-tick gain ramps)
    SAMPLER_CTL_POLYPHONY = 4,     // 1..16
    SAMPLER_CTLS_NUM = 5,
};

// The file dialogs' masks ("/"-separated extensions) of what Load reads: an instrument
// (XI or any sample) and a sample for one slot.
constexpr const char SAMPLER_FILE_MASK[] = "xi/wav/flac/ogg/oga/opus/mp3/aif/aiff/aifc";
constexpr const char SAMPLER_SLOT_FILE_MASK[] = "wav/flac/ogg/oga/opus/mp3/aif/aiff/aifc";

// Option bit of sampler_load / sampler_load_xi: every loaded sample gets volume 64.
constexpr int SAMPLER_LOAD_FULL_VOLUME = 1;

// One envelope point: x in envelope ticks (0..511 are played), y 0..64.
struct sampler_env_point {
    uint16_t x;
    uint16_t y;
};

// The instrument record, chunk 0. Offsets 36..243 hold the same bytes as offsets
// 66..273 of an XI file.
struct sampler_instrument {
    uint8_t reserved0[4];
    char name[22]; // zero-padded, not terminated when 22 characters long
    uint8_t reserved1[2];
    uint16_t samples_num; // samples 0..samples_num-1 may be played
    uint8_t reserved2[6];
    uint8_t sample_map[SAMPLER_NOTES]; // sample number for each note
    sampler_env_point vol_points[SAMPLER_ENV_POINTS];
    sampler_env_point pan_points[SAMPLER_ENV_POINTS]; // y 32 = centre
    uint8_t vol_points_num;
    uint8_t pan_points_num;
    uint8_t vol_sustain; // point indices
    uint8_t vol_loop_start;
    uint8_t vol_loop_end;
    uint8_t pan_sustain;
    uint8_t pan_loop_start;
    uint8_t pan_loop_end;
    uint8_t vol_type; // SAMPLER_ENV_...
    uint8_t pan_type;
    uint8_t vib_type; // 0 sine, 1 ramp down, 2 square
    uint8_t vib_sweep;
    uint8_t vib_depth;
    uint8_t vib_rate;
    uint16_t vol_fadeout;
    uint8_t volume;   // 0..64
    int8_t finetune;
    uint8_t panning;  // 128; not used by playback
    int8_t relative_note;
    uint8_t xi_extra; // fifth byte of the XI extension; not used by playback
    uint8_t reserved3;
    int16_t vol_table[SAMPLER_ENV_TABLE]; // 0..1024, from the points
    int16_t pan_table[SAMPLER_ENV_TABLE]; // 0..1024, 512 = centre
    uint8_t reserved4[2];
    // Placeholders of the 32-bit layout's 16 header pointers: stored as 0, never read.
    uint32_t sample_headers[SAMPLER_MAX_SAMPLES];
};
static_assert(sizeof(sampler_instrument) == SAMPLER_INSTRUMENT_SIZE);
static_assert(offsetof(sampler_instrument, name) == 4);
static_assert(offsetof(sampler_instrument, samples_num) == 28);
static_assert(offsetof(sampler_instrument, sample_map) == 36);
static_assert(offsetof(sampler_instrument, vol_points) == 132);
static_assert(offsetof(sampler_instrument, pan_points) == 180);
static_assert(offsetof(sampler_instrument, vol_points_num) == 228);
static_assert(offsetof(sampler_instrument, pan_loop_end) == 235);
static_assert(offsetof(sampler_instrument, vol_type) == 236);
static_assert(offsetof(sampler_instrument, vib_rate) == 241);
static_assert(offsetof(sampler_instrument, vol_fadeout) == 242);
static_assert(offsetof(sampler_instrument, volume) == 244);
static_assert(offsetof(sampler_instrument, xi_extra) == 248);
static_assert(offsetof(sampler_instrument, vol_table) == 250);
static_assert(offsetof(sampler_instrument, pan_table) == 1274);
static_assert(offsetof(sampler_instrument, sample_headers) == 2300);

// A sample header, chunk 2s+1: an XM sample header with lengths in frames.
struct sampler_sample {
    int32_t length;      // frames
    int32_t loop_start;  // frames
    int32_t loop_length; // frames, 0 = no loop
    uint8_t volume;      // 0..64
    int8_t finetune;
    uint8_t type;    // SAMPLER_LOOP_... | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO
    uint8_t panning; // 128 = centre
    int8_t relative_note;
    uint8_t reserved;
    char name[22];
    uint32_t data; // placeholder of the 32-bit layout's data pointer: stored as 0
};
static_assert(sizeof(sampler_sample) == SAMPLER_HEADER_SIZE);
static_assert(offsetof(sampler_sample, volume) == 12);
static_assert(offsetof(sampler_sample, type) == 14);
static_assert(offsetof(sampler_sample, relative_note) == 16);
static_assert(offsetof(sampler_sample, name) == 18);
static_assert(offsetof(sampler_sample, data) == 40);

// One voice. Gains are x4096; positions are frames with a 16-bit fraction.
struct sampler_voice {
    int32_t playing;
    int32_t channel_id;
    int32_t velocity; // 0..256
    int32_t pos;
    int32_t pos_frac; // 0..65535
    int32_t step;
    int32_t step_frac;
    int32_t pitch; // after sample and instrument tuning (network pitch scale)
    int32_t key_on;
    int32_t vol_env_pos; // envelope ticks
    int32_t pan_env_pos;
    int32_t fade; // 65536 at note-on
    int32_t vib_pos; // -256..255
    int32_t vib_sweep_pos;
    int32_t ramp_reset; // 1 until the first tick after note-on
    int32_t ramp_frames;
    int32_t ramp_step_l, ramp_step_r;
    int32_t vol_l, vol_r;       // current gains x4096
    int32_t target_l, target_r; // gains of the last tick
    int32_t reverse; // 1 while a ping-pong loop runs backwards
    int32_t pitch_offset; // event pitch - pitch
    int32_t sample;
    int32_t pan; // 128 = centre
};

// The Sampler's private data block. The window and the sample editor change chunks
// only while holding `lock`, which every render holds for its whole call.
struct sampler_data {
    int32_t ctls[SAMPLER_CTLS_NUM];
    int32_t tick_pos; // frames since the last tick; SAMPLER_TICK_NOW forces one
    sampler_voice voices[SAMPLER_MAX_VOICES];
    int32_t next_voice;
    const uint32_t *freq_table;
    const uint8_t *sine;
    int32_t dialog_busy; // GUI thread only
    mutex_handle lock;
    // Working copies, refreshed from the chunks at the start of every render (null when
    // the chunk is missing or too small). sample_frames is the number of whole frames
    // the data chunk holds, so a header length beyond the data is never read.
    sampler_sample *sample_headers[SAMPLER_MAX_SAMPLES];
    const void *sample_data[SAMPLER_MAX_SAMPLES];
    int32_t sample_frames[SAMPLER_MAX_SAMPLES];
};
constexpr int32_t SAMPLER_TICK_NOW = 0x0FFFFFFF;

// Fills an instrument record with the default instrument (volume 64, panning 128, the
// default volume and panning envelopes, switched off) and computes its tables.
void sampler_default_instrument(sampler_instrument *ins);
// The instrument record / the header of sample s (0..15) of Sampler slot `slot`, or
// null when the chunk is missing or too small to hold the record.
sampler_instrument *sampler_get_instrument(int slot, modnet_net *net);
sampler_sample *sampler_get_header(int slot, int s, modnet_net *net);
// Recomputes vol_table and pan_table from the points (call after any point change).
// Point counts above 12 count as 12; values above 64 count as 64; positions beyond 511
// write nothing.
void sampler_compute_envelopes(sampler_instrument *ins);

// Sample files. The callers (the Sampler window and sample editor) hold the sampler's
// lock around them. Every reader checks each size against what the file holds; a file
// that cannot be read leaves the synth as it was and logs why.
//
// Opens `path`, detects XI or WAV by the first bytes and loads it. slot < 0 replaces the
// whole instrument (XI, or WAV as a new one-sample instrument); slot 0..15 loads a WAV
// into that sample slot. options: SAMPLER_LOAD_FULL_VOLUME. 0 on success, -1 on failure.
int sampler_load(const char *path, int options, int synth_num, modnet_net *net, int slot);
// Format readers; `file` is an open handle positioned after the bytes sampler_load has
// read (4 for XI, 12 for WAV). 0 on success, -1 on failure (synth unchanged).
int sampler_load_xi(int file, int options, int synth_num, modnet_net *net);
int sampler_load_wav(int file, const char *name, int synth_num, modnet_net *net, int slot);
// Any other sample file (FLAC, Ogg Vorbis, Opus, MP3, AIFF, WAV forms the WAV reader
// refuses), read through the sound-file library from `file`, an open handle at any
// position; slot as for sampler_load, `name` names the new instrument and the sample.
// The rate becomes the sample's relative note and finetune (12 * log2(rate / 44100)
// semitones, no resampling); a loop in the file (WAV "smpl", AIFF markers, FLAC or Ogg
// LOOPSTART / LOOPLENGTH comments, in frames) becomes the sample's loop. More than 2
// channels or SAMPLER_MAX_FRAMES frames are refused. 0 on success, -1 on failure (synth
// unchanged; sampler_load_error says why).
int sampler_load_sound_file(int file, const char *name, int synth_num, modnet_net *net, int slot);
// After the WAV reader filled sample `slot` (0..15) from `file`: the loop of the file's
// "smpl" chunk becomes the sample's loop. The rate stays ignored for WAV files, as the
// WAV reader has always done. Nothing changes for a file without loop.
void sampler_apply_wav_details(int file, int synth_num, modnet_net *net, int slot);
// Why the last sampler_load or sampler_load_sound_file refused its file, as a sentence
// without line end ("" after a success or when the reader gave no reason). GUI thread.
const char *sampler_load_error();
void sampler_set_load_error(const char *text);
// Writes sample `slot` as a WAV file. 0 on success, -1 on failure (logged).
int sampler_save_wav(const char *path, int synth_num, modnet_net *net, int slot);

// SpectraVoice: rebuilds the wavetable from the harmonic chunks (GUI thread; pauses the
// audio stream while the table is replaced). What its window's "Render" button calls.
void spectravoice_recalc_samples(void *data, int synth_num, modnet_net *net);
// The current wavetable and its size in samples (null and 0 before the first build).
const int16_t *spectravoice_wavetable(const void *data, int *size);
