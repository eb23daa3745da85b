// SpectraVoice: an additive wavetable synthesizer. Up to 16 harmonics (frequency,
// volume, bandwidth, band shape) become band-shaped lines with random phases in a
// spectrum, which an FFT turns into one long periodic wavetable; voices play the table
// at the note's pitch with the Generator's attack/release envelope, the right channel
// half a table away from the left.
//
// The harmonics live in chunks 0..3 (frequencies as 16 bits, then volume, bandwidth and
// band type bytes), so song files keep them. All floating point and the FFT run in
// spectravoice_recalc_samples on the GUI thread; the render reads one or two table
// entries per frame and channel (with AVX2, a stereo voice reads both channels' pairs
// in one read from a copy of the table laid out in stereo pairs).
//
// Formats: table values -32767..32767; phase is a table index with a 16-bit fraction
// (wrapped by the power-of-two table size); env 0..2^30; gains 0..256 (256 = unity);
// output = value * gain / 256 >> 5, so a full-scale table reaches 1023 (1.0 = 1024).
#include <cmath>
#include <cstring>
#include <numbers>

#include "modnet/dsp.h"
#include "modnet/module_record.h"
#include "modnet/simd.h"
#include "modnet/voices.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if MODNET_AVX2
#include <immintrin.h>
#endif
#include "modnet/sampler.h"
#include "platform/platform.h"

namespace {

constexpr int VOICES = 16;
constexpr int HARMONICS = 16;
constexpr uint32_t ENV_FULL = 1u << 30;
constexpr int START_STEP = 333; // every note starts this much further along the table

enum : int {
    SV_CTL_VOLUME = 0,
    SV_CTL_PANNING = 1,
    SV_CTL_ATTACK = 2,
    SV_CTL_RELEASE = 3,
    SV_CTL_POLYPHONY = 4,
    SV_CTL_MODE = 5,
    SV_CTL_SUSTAIN = 6,
    SV_CTL_SAMPLE_SIZE = 7,
    SV_CTL_HARMONIC = 8,
    SV_CTL_H_FREQ = 9,
    SV_CTL_H_VOLUME = 10,
    SV_CTL_H_BANDWIDTH = 11,
    SV_CTL_H_BANDTYPE = 12,
    SV_CTLS = 13,
};

// Harmonic chunks and their sizes.
enum : int { SV_CHUNK_FREQ = 0, SV_CHUNK_VOLUME = 1, SV_CHUNK_BANDWIDTH = 2, SV_CHUNK_BANDTYPE = 3 };
constexpr int SV_CHUNK_SIZE[4] = {HARMONICS * 2, HARMONICS, HARMONICS, HARMONICS};

enum : int { BAND_HSIN = 0, BAND_SQUARE = 1, BAND_ORG1 = 2, BAND_ORG4 = 5, BAND_SIN = 6 };

struct sv_voice {
    int32_t playing;
    int32_t channel_id;
    int32_t velocity;   // 0..256
    uint32_t phase;     // table index (wrapped by the table size)
    uint32_t phase_frac; // 16-bit fraction
    uint32_t step;
    uint32_t step_frac;
    uint32_t env; // 0..2^30
    int32_t env_attack;
    int32_t pan; // 0..256, 128 = centre
};

struct sv_data {
    int32_t ctl[SV_CTLS];
    sv_voice voices[VOICES];
    int32_t next_voice;
    const uint32_t *freq_table;
    // The harmonic chunks as last looked up (they move when a loader replaces them).
    uint8_t *chunk[4];
    int16_t *table; // the wavetable, then its stereo pairs (see sv_pairs)
    int32_t table_size;
    int32_t start_pos;
};

constexpr modnet_ctl_desc SV_CTLS_DESC[SV_CTLS] = {
    {"Volume", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Panning", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Attack", "", 0, 512, 10, MODNET_CTL_SCALED},
    {"Release", "", 0, 512, 512, MODNET_CTL_SCALED},
    {"Polyphony", "ch.", 1, 16, 8, MODNET_CTL_DIRECT},
    {"Mode", "HQ/HQmono/LQ/LQmono/Cubic", 0, 4, 0, MODNET_CTL_DIRECT},
    {"Sustain", "off/on", 0, 1, 1, MODNET_CTL_DIRECT},
    {"Sample size", "", 0, 4, 1, MODNET_CTL_DIRECT},
    {"Harmonic", "", 0, 15, 0, MODNET_CTL_DIRECT},
    {"h.freq", "Hz", 0, 22050, 1098, MODNET_CTL_DIRECT},
    {"h.volume", "", 0, 255, 255, MODNET_CTL_DIRECT},
    {"h.bandwidth", "", 0, 255, 3, MODNET_CTL_DIRECT},
    {"h.bandtype", "hsin/square/org1/2/3/4/sin", 0, 6, 0, MODNET_CTL_DIRECT},
};

int ctl_value(const sv_data *d, int n) { return dsp_clamp(d->ctl[n], SV_CTLS_DESC[n].min, SV_CTLS_DESC[n].max); }

// Looks the harmonic chunks up again; a chunk shorter than its 16 entries counts as
// missing. Returns true when all four are there.
bool refresh_chunks(sv_data *d, int slot, modnet_net *net)
{
    bool all = true;
    for (int c = 0; c < 4; c++) {
        int size = 0;
        d->chunk[c] = nullptr;
        if (modnet_get_chunk_info(slot, c, net, &size, nullptr) == 0 && size >= SV_CHUNK_SIZE[c])
            d->chunk[c] = static_cast<uint8_t *>(modnet_get_chunk(slot, c, net));
        all = all && d->chunk[c];
    }
    return all;
}

// Makes the harmonic chunks that are missing or too short (GUI thread), keeping the
// entries of a short one.
void ensure_chunks(int slot, modnet_net *net)
{
    for (int c = 0; c < 4; c++) {
        int size = 0;
        if (modnet_get_chunk_info(slot, c, net, &size, nullptr) == 0 && size >= SV_CHUNK_SIZE[c])
            continue;
        void *old = modnet_get_chunk(slot, c, net);
        if (old && modnet_resize_chunk(slot, c, SV_CHUNK_SIZE[c], net))
            continue;
        modnet_new_chunk(slot, c, SV_CHUNK_SIZE[c], 0, net);
    }
}

int harmonic_freq(const sv_data *d, int k) { return d->chunk[0][2 * k] | (d->chunk[0][2 * k + 1] << 8); }

void set_harmonic_freq(sv_data *d, int k, int f)
{
    d->chunk[0][2 * k] = (uint8_t)f;
    d->chunk[0][2 * k + 1] = (uint8_t)(f >> 8);
}

// ---------------------------------------------------------------------------------
// Wavetable synthesis (GUI thread)
// ---------------------------------------------------------------------------------

// In-place radix-2 complex FFT of length n (a power of two), kernel e^(-2 pi i jk/n):
// bit-reversal permutation, then butterflies whose twiddle factors are updated by
// recurrence, in single precision.
void fft(float *re, float *im, int n)
{
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            float t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        int half = len >> 1;
        double theta = -2.0 * std::numbers::pi / len;
        float wpr = (float)std::cos(theta), wpi = (float)std::sin(theta);
        float wr = 1.0f, wi = 0.0f;
        for (int j = 0; j < half; j++) {
            for (int i = j; i < n; i += len) {
                int k = i + half;
                float tr = wr * re[k] - wi * im[k];
                float ti = wr * im[k] + wi * re[k];
                re[k] = re[i] - tr;
                im[k] = im[i] - ti;
                re[i] += tr;
                im[i] += ti;
            }
            float t = wr;
            wr = t * wpr - wi * wpi;
            wi = t * wpi + wi * wpr;
        }
    }
}

// Band shape of a harmonic, 256 entries 0..255.
void band_shape(int type, uint8_t *shape)
{
    if (type == BAND_SQUARE) {
        for (int i = 0; i < 256; i++)
            shape[i] = 255;
    } else if (type == BAND_SIN) {
        for (int i = 64; i < 192; i++) {
            int s = sine_table[2 * (i - 64)] / 2;
            shape[i] = (uint8_t)(s + 127);
            shape[(i + 128) & 255] = (uint8_t)(127 - s);
        }
    } else {
        for (int i = 0; i < 256; i++)
            shape[i] = sine_table[i];
    }
}

// Adds one harmonic's band lines (random phases from the seeded generator) to the
// spectrum re/im of n bins.
void add_harmonic(float *re, float *im, int n, int freq, int volume, int bandwidth, int type, const int16_t *cos_r,
                  const int16_t *sin_r)
{
    uint8_t shape[256];
    band_shape(type, shape);
    bool organ = type >= BAND_ORG1 && type <= BAND_ORG4;
    int partials = organ ? 8 : 1;
    int grow = type == BAND_ORG1 + 1 ? 2 : type == BAND_ORG1 + 2 ? 4 : type == BAND_ORG4 ? 8 : 0;
    int u = bandwidth;
    int64_t base = (int64_t)n * freq / 22050;
    if (base > n - 1)
        base = n - 1;
    for (int p = 0; p < partials; p++) {
        int64_t w = base * (p + 1);
        if (p > 0)
            u += grow;
        int half = (int)((((int64_t)(n / 16) * (u + 1)) / 256) / 2);
        if (half < 1)
            half = 1;
        int64_t c = w / 2;
        int64_t first = c - half > 0 ? c - half : 0;
        int64_t last = c + half < n / 2 - 1 ? c + half : n / 2 - 1;
        int32_t step = (1 << 21) / half;
        int64_t q = (first - c) * step;
        for (int64_t bin = first; bin <= last; bin++, q += step) {
            int64_t j = (q >> 14) + 128;
            if (j < 0 || j > 255)
                continue;
            int f = (shape[j] * volume) >> 8;
            int r = pseudo_random() & 127;
            re[bin] += (float)(((cos_r[r] * f) / 256) / 32767.0);
            im[bin] += (float)(((sin_r[r] * f) / 256) / 32767.0);
        }
    }
}

// Builds the table from the harmonic chunks. Returns false when nothing could be made.
bool recalc(sv_data *d, int slot, modnet_net *net)
{
    // While the song plays the audio thread stores controller values and harmonic entries
    // (SET_GLOBAL_CTL, through d->chunk): the chunks are made, looked up and copied, and
    // the size read, with the stream paused; the synthesis then works on the copy.
    int freq[HARMONICS];
    uint8_t volume[HARMONICS], bandwidth[HARMONICS], type[HARMONICS];
    sound_stream_stop();
    ensure_chunks(slot, net);
    const bool found = refresh_chunks(d, slot, net);
    int n = 4096 << ctl_value(d, SV_CTL_SAMPLE_SIZE);
    for (int k = 0; found && k < HARMONICS; k++) {
        freq[k] = harmonic_freq(d, k);
        volume[k] = d->chunk[1][k];
        bandwidth[k] = d->chunk[2][k];
        type[k] = d->chunk[3][k];
    }
    sound_stream_play();
    if (!found)
        return false;
    auto *re = static_cast<float *>(mem_new(MEM_DYNAMIC, n * (int)sizeof(float), "recalc_samples"));
    auto *im = static_cast<float *>(mem_new(MEM_DYNAMIC, n * (int)sizeof(float), "recalc_samples"));
    if (!re || !im) {
        mem_free(re);
        mem_free(im);
        return false;
    }
    mem_set(re, n * (int)sizeof(float), 0);
    mem_set(im, n * (int)sizeof(float), 0);

    // Phases: r radians for r = 0..127, as 16-bit values.
    int16_t cos_r[128], sin_r[128];
    for (int r = 0; r < 128; r++) {
        cos_r[r] = (int16_t)std::trunc(32767.0 * std::cos((double)r));
        sin_r[r] = (int16_t)std::trunc(32767.0 * std::sin((double)r));
    }
    set_seed(0); // the same harmonics always give the same table
    for (int k = 0; k < HARMONICS; k++)
        add_harmonic(re, im, n, freq[k], volume[k], bandwidth[k], type[k], cos_r, sin_r);
    for (int m = 0; m < n / 2; m++) {
        re[n - 1 - m] = -re[m];
        im[n - 1 - m] = -im[m];
    }
    fft(re, im, n);
    float peak = 0;
    for (int j = 0; j < n; j++)
        peak = std::fabs(re[j]) > peak ? std::fabs(re[j]) : peak;

    // The render reads the table: it changes only while the stream is paused.
    sound_stream_stop();
    if (n != d->table_size || !d->table) {
        mem_free(d->table);
        // One entry beyond the table repeats its first, so that the render reads a frame
        // and its neighbour as one pair even at the table's end; the stereo pairs follow.
        d->table = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, 3 * (n + 1) * (int)sizeof(int16_t), "recalc_samples"));
        d->table_size = d->table ? n : 0;
    }
    if (d->table) {
        for (int j = 0; j < n; j++) {
            double v = peak > 0 ? std::trunc(32768.0 * re[j] / peak) : 0.0;
            d->table[j] = (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
        }
        d->table[n] = d->table[0];
        int16_t *pairs = d->table + n + 1;
        for (int j = 0; j <= n; j++) {
            pairs[2 * j] = d->table[j];
            pairs[2 * j + 1] = d->table[(j + n / 2) & (n - 1)];
        }
    }
    sound_stream_play();
    mem_free(re);
    mem_free(im);
    return d->table != nullptr;
}

// ---------------------------------------------------------------------------------
// Voices and rendering (audio thread)
// ---------------------------------------------------------------------------------

uint32_t envelope_step(int32_t time, int sampling_freq)
{
    uint32_t a = (uint32_t)((int64_t)time * sampling_freq) >> 18;
    return a ? (1u << 20) / a : ENV_FULL;
}

// Stereo voices read the left channel at table index i and the right one half a table
// away. After the table (and its guard entry) come n + 1 pairs (table[j], table[j + n/2],
// the second index wrapped), so that one 64-bit read at pair i gives both channels'
// values at i and i + 1 (the right neighbour wraps as the guard entry does).
struct sv_params {
    const int16_t *table;
    const int16_t *pairs; // table + table size + 1
    uint32_t mask;      // table size - 1
    uint32_t offset[2]; // per channel: 0 left, half a table right
    int32_t gain[2];    // per channel
    uint32_t attack_step, release_step;
    bool sustain, envelope, interp;
};

// One channel's output at table phase `phase` (its channel offset added), fraction
// phase_frac, gain and, with ENV, level e (env >> 20).
template <bool INTERP, bool ENV>
inline int32_t sv_channel(const sv_params &p, uint32_t phase, uint32_t phase_frac, int32_t gain, int32_t e)
{
    const uint32_t idx = phase & p.mask;
    int32_t s;
    if constexpr (INTERP) {
        int32_t w = (int32_t)(phase_frac >> 1);
        s = (p.table[idx] * (32767 - w) + p.table[(idx + 1) & p.mask] * w) >> 15;
    } else {
        s = p.table[idx];
    }
    int32_t t = s * gain / 256;
    return ENV ? dsp_asr(t * e / 1024, 5) : dsp_asr(t, 5);
}

#if defined(__SSE2__)
// Interpolated values of 4 frames from their (x0, x1) pairs and weights (32767 - w1, w1):
// one multiply-add, exact since both weights fit 15 bits.
inline __m128i sv_interp4(__m128i q0, __m128i q1, __m128i q2, __m128i q3, __m128i weights)
{
    const __m128i pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q0, q1), _mm_unpacklo_epi32(q2, q3));
    return _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 15);
}

// One channel's outputs of 8 frames: (s * gain / 256, truncated toward zero) >> 5, for
// gains of -8191..8191 held in the low 16 bits of each lane.
inline __m128i sv_gain8(__m128i s03, __m128i s47, __m128i gain)
{
    const __m128i bias = _mm_set1_epi32(255);
    __m128i t03 = _mm_madd_epi16(s03, gain), t47 = _mm_madd_epi16(s47, gain);
    t03 = _mm_srai_epi32(_mm_add_epi32(t03, _mm_and_si128(_mm_srai_epi32(t03, 31), bias)), 8);
    t47 = _mm_srai_epi32(_mm_add_epi32(t47, _mm_and_si128(_mm_srai_epi32(t47, 31), bias)), 8);
    return _mm_packs_epi32(_mm_srai_epi32(t03, 5), _mm_srai_epi32(t47, 5));
}

// Interpolated frames 8 at a time at a steady level (no envelope, or a held full one):
// the table pairs gathered per frame, interpolated and scaled 4 lanes at a time. The
// table holds one guard entry beyond its end. Returns the frames done; v's phase is
// advanced by as many steps.
template <bool ADD, bool STEREO>
int sv_render_sse2(int16_t *out0, int16_t *out1, int frames, sv_voice &v, const sv_params &p)
{
    const int blocks = frames / 8;
    if (blocks == 0 || v.phase_frac > 65535 || v.step_frac > 65535 || (p.mask & (p.mask + 1)) != 0 ||
        p.gain[0] < -8191 || p.gain[0] > 8191 || p.gain[1] < -8191 || p.gain[1] > 8191)
        return 0;
    const int16_t *table = p.table;
    const uint32_t mask = p.mask, off1 = p.offset[1], step = v.step, step_frac = v.step_frac;
    uint32_t phase = v.phase & mask, frac = v.phase_frac;
    const int16_t df = (int16_t)step_frac;
    __m128i fr = _mm_add_epi16(_mm_set1_epi16((int16_t)frac),
                               _mm_mullo_epi16(_mm_set1_epi16(df), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m128i fr_step = _mm_set1_epi16((int16_t)(8 * df));
    const __m128i w_max = _mm_set1_epi16(0x7FFF);
    const __m128i g0 = _mm_set1_epi32(p.gain[0] & 0xFFFF), g1 = _mm_set1_epi32(p.gain[1] & 0xFFFF);
    for (int b = 0; b < blocks; b++) {
        __m128i q0[8], q1[8];
        for (int j = 0; j < 8; j++) {
            int32_t x;
            std::memcpy(&x, table + phase, 4);
            q0[j] = _mm_cvtsi32_si128(x);
            if constexpr (STEREO) {
                std::memcpy(&x, table + ((phase + off1) & mask), 4);
                q1[j] = _mm_cvtsi32_si128(x);
            }
            frac += step_frac;
            phase += step + (frac >> 16);
            frac &= 0xFFFF;
            phase &= mask;
        }
        const __m128i w1 = _mm_srli_epi16(fr, 1);
        const __m128i w0 = _mm_xor_si128(w1, w_max); // 32767 - w1
        const __m128i wlo = _mm_unpacklo_epi16(w0, w1), whi = _mm_unpackhi_epi16(w0, w1);
        fr = _mm_add_epi16(fr, fr_step);
        auto *o0 = reinterpret_cast<__m128i *>(out0 + 8 * b);
        const __m128i y0 = sv_gain8(sv_interp4(q0[0], q0[1], q0[2], q0[3], wlo),
                                    sv_interp4(q0[4], q0[5], q0[6], q0[7], whi), g0);
        _mm_storeu_si128(o0, ADD ? _mm_add_epi16(_mm_loadu_si128(o0), y0) : y0);
        if constexpr (STEREO) {
            auto *o1 = reinterpret_cast<__m128i *>(out1 + 8 * b);
            const __m128i y1 = sv_gain8(sv_interp4(q1[0], q1[1], q1[2], q1[3], wlo),
                                        sv_interp4(q1[4], q1[5], q1[6], q1[7], whi), g1);
            _mm_storeu_si128(o1, ADD ? _mm_add_epi16(_mm_loadu_si128(o1), y1) : y1);
        }
    }
    v.phase = phase;
    v.phase_frac = frac;
    return blocks * 8;
}
#endif

#if MODNET_AVX2
// (left, right) outputs of 4 frames in 32-bit lanes from their (L0, L1, R0, R1) words
// and weights (w0, w1, w0, w1): interpolated by one multiply-add, then
// (s * gain / 256, truncated toward zero) >> 5 as one floor shift by 13 of the product
// biased by 255 when negative (gains: each channel's in the low 16 bits of its lanes).
MODNET_TARGET_AVX2 inline __m256i sv_stereo_out4(__m256i q, __m256i w, __m256i gains)
{
    const __m256i s = _mm256_srai_epi32(_mm256_madd_epi16(q, w), 15);
    const __m256i t = _mm256_madd_epi16(s, gains);
    return _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_and_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(255))),
                             13);
}

// Interpolated steady-level stereo frames 16 at a time with AVX2, for tables of up to
// 2^16 entries: the position is one 32-bit word, index << 16 | fraction, which one
// addition steps (the wrap at 2^32 is a multiple of the table's); the indices go through
// memory and each frame's four values are one 64-bit read of the stereo pairs. The
// weights come from unpacking the frames' 16-bit fractions, which sets the order of
// the reads; a word shuffle and 64-bit unpacking part left from right. Returns the
// frames done; v's phase is advanced by as many steps.
template <bool ADD>
MODNET_TARGET_AVX2 int sv_render_avx2(int16_t *out0, int16_t *out1, int frames, sv_voice &v, const sv_params &p)
{
    const int blocks = frames / 16;
    if (blocks == 0 || v.phase_frac > 65535 || v.step_frac > 65535 || (p.mask & (p.mask + 1)) != 0 ||
        p.mask > 0xFFFF || p.offset[0] != 0 || p.offset[1] != (p.mask + 1) / 2 || p.gain[0] < -8191 ||
        p.gain[0] > 8191 || p.gain[1] < -8191 || p.gain[1] > 8191)
        return 0;
    const uint32_t st = (v.step << 16) + v.step_frac;
    const uint32_t acc0 = ((v.phase & p.mask) << 16) | v.phase_frac;
    __m256i acc = _mm256_add_epi32(_mm256_set1_epi32((int32_t)acc0),
                                   _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int32_t)st)));
    const __m256i d8 = _mm256_set1_epi32((int32_t)(8 * st)), d16 = _mm256_set1_epi32((int32_t)(16 * st));
    const int16_t df = (int16_t)st;
    __m256i frac = _mm256_add_epi16(_mm256_set1_epi16((int16_t)acc0),
                                    _mm256_mullo_epi16(_mm256_set1_epi16(df), _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                                                10, 11, 12, 13, 14, 15)));
    const __m256i frac_step = _mm256_set1_epi16((int16_t)(16 * df)), w_max = _mm256_set1_epi16(0x7FFF);
    const __m256i mask = _mm256_set1_epi32((int32_t)p.mask);
    const int32_t g0 = p.gain[0] & 0xFFFF, g1 = p.gain[1] & 0xFFFF;
    const __m256i gains = _mm256_setr_epi32(g0, g1, g0, g1, g0, g1, g0, g1);
    alignas(32) uint32_t idx[16];
    for (int b = 0; b < blocks; b++) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx), _mm256_and_si256(_mm256_srli_epi32(acc, 16), mask));
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx + 8),
                           _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(acc, d8), 16), mask));
        const __m256i w1 = _mm256_srli_epi16(frac, 1);
        const __m256i w0 = _mm256_xor_si256(w1, w_max); // 32767 - w1
        const __m256i wa = _mm256_unpacklo_epi16(w0, w1), wb = _mm256_unpackhi_epi16(w0, w1);
        // Frames 0, 1 | 8, 9, then 2, 3 | 10, 11 and so on.
        const __m256i v0 = sv_stereo_out4(modnet_stereo_four(p.pairs, idx, 0), _mm256_unpacklo_epi32(wa, wa), gains);
        const __m256i v1 = sv_stereo_out4(modnet_stereo_four(p.pairs, idx, 2), _mm256_unpackhi_epi32(wa, wa), gains);
        const __m256i v2 = sv_stereo_out4(modnet_stereo_four(p.pairs, idx, 4), _mm256_unpacklo_epi32(wb, wb), gains);
        const __m256i v3 = sv_stereo_out4(modnet_stereo_four(p.pairs, idx, 6), _mm256_unpackhi_epi32(wb, wb), gains);
        const __m256i x = modnet_part_sides(_mm256_packs_epi32(v0, v1));
        const __m256i y = modnet_part_sides(_mm256_packs_epi32(v2, v3));
        const __m256i left = _mm256_unpacklo_epi64(x, y), right = _mm256_unpackhi_epi64(x, y);
        auto *o0 = reinterpret_cast<__m256i *>(out0 + 16 * b);
        auto *o1 = reinterpret_cast<__m256i *>(out1 + 16 * b);
        _mm256_storeu_si256(o0, ADD ? _mm256_add_epi16(_mm256_loadu_si256(o0), left) : left);
        _mm256_storeu_si256(o1, ADD ? _mm256_add_epi16(_mm256_loadu_si256(o1), right) : right);
        acc = _mm256_add_epi32(acc, d16);
        frac = _mm256_add_epi16(frac, frac_step);
    }
    const uint32_t end = acc0 + (uint32_t)(16 * blocks) * st;
    v.phase = (end >> 16) & p.mask;
    v.phase_frac = end & 0xFFFF;
    return 16 * blocks;
}
#endif

// Renders voice `voice` into out0 and, with STEREO, out1 (its own gain and table
// offset); phase and envelope are stepped once per frame for both channels, with the
// voice in locals. ADD: add to the buffers (16-bit wrap) instead of writing them.
// Returns the frames produced; fewer when the release ended the voice.
template <bool ADD, bool STEREO, bool INTERP, bool ENV>
int render_voice(int16_t *out0, int16_t *out1, int frames, sv_voice &voice, const sv_params &p)
{
    sv_voice v = voice;
    int i = 0;
#if defined(__SSE2__)
    // A held full envelope stays full (each attack step is clamped back), so it scales
    // as no envelope does.
    if constexpr (INTERP)
        if (!ENV || (v.env_attack && v.env == ENV_FULL && p.sustain)) {
#if MODNET_AVX2
            if (STEREO && modnet_use_avx2())
                i = sv_render_avx2<ADD>(out0, out1, frames, v, p);
#endif
            i += sv_render_sse2<ADD, STEREO>(out0 + i, STEREO ? out1 + i : nullptr, frames - i, v, p);
        }
#endif
    while (i < frames) {
        const int32_t e = ENV ? (int32_t)(v.env >> 20) : 0;
        const int32_t o0 = sv_channel<INTERP, ENV>(p, v.phase + p.offset[0], v.phase_frac, p.gain[0], e);
        out0[i] = ADD ? dsp_wrap16(out0[i] + o0) : dsp_wrap16(o0);
        if constexpr (STEREO) {
            const int32_t o1 = sv_channel<INTERP, ENV>(p, v.phase + p.offset[1], v.phase_frac, p.gain[1], e);
            out1[i] = ADD ? dsp_wrap16(out1[i] + o1) : dsp_wrap16(o1);
        }
        i++;
        v.phase_frac += v.step_frac;
        v.phase += v.step;
        if (v.phase_frac > 65535) {
            v.phase++;
            v.phase_frac -= 65536;
        }
        v.phase &= p.mask;
        if constexpr (ENV) {
            if (v.env_attack) {
                v.env += p.attack_step;
                if (v.env > ENV_FULL - 1) {
                    v.env = ENV_FULL;
                    if (!p.sustain)
                        v.env_attack = 0;
                }
            } else {
                v.env -= p.release_step;
                if (v.env > ENV_FULL) { // went below zero
                    v.env = 0;
                    v.playing = 0;
                    break;
                }
            }
        }
    }
    voice = v;
    return i;
}

template <bool ADD, bool STEREO>
int render_voice_any(int16_t **out, int frames, sv_voice &v, const sv_params &p)
{
    int16_t *out1 = STEREO ? out[1] : nullptr;
    if (p.interp)
        return p.envelope ? render_voice<ADD, STEREO, true, true>(out[0], out1, frames, v, p)
                          : render_voice<ADD, STEREO, true, false>(out[0], out1, frames, v, p);
    return p.envelope ? render_voice<ADD, STEREO, false, true>(out[0], out1, frames, v, p)
                      : render_voice<ADD, STEREO, false, false>(out[0], out1, frames, v, p);
}

int polyphony(const sv_data *d) { return ctl_value(d, SV_CTL_POLYPHONY); }

modnet_result render(sv_data *d, int synth_num, int16_t **out, int frames, modnet_net *net)
{
    if (!out[0] || !d->table || d->table_size <= 0)
        return 0;
    int mode = ctl_value(d, SV_CTL_MODE);
    int channels = (mode == 1 || mode == 3) ? 1 : 2;
    modnet_set_outputs_num(channels, synth_num, net);
    if (channels == 2 && !out[1])
        channels = 1;

    const int32_t attack = ctl_value(d, SV_CTL_ATTACK), release = ctl_value(d, SV_CTL_RELEASE);
    sv_params p{};
    p.table = d->table;
    p.pairs = d->table + d->table_size + 1;
    p.mask = (uint32_t)d->table_size - 1;
    p.attack_step = envelope_step(attack, net->sampling_freq);
    p.release_step = envelope_step(release, net->sampling_freq);
    p.envelope = attack != 0 || release != 0;
    p.sustain = ctl_value(d, SV_CTL_SUSTAIN) != 0;
    p.interp = mode != 2 && mode != 3; // mode 4 plays as mode 0
    const int32_t volume = ctl_value(d, SV_CTL_VOLUME), panning = ctl_value(d, SV_CTL_PANNING);

    bool written = false;
    const int voices = polyphony(d);
    for (int n = 0; n < voices; n++) {
        sv_voice &vo = d->voices[n];
        if (!vo.playing)
            continue;
        if (!p.envelope && (!vo.env_attack || !p.sustain)) {
            // Without envelope a released voice (or any voice with Sustain off) ends at
            // once; a first writer leaves silence in the buffers.
            vo.playing = 0;
            if (!written)
                for (int k = 0; k < channels; k++)
                    mem_set(out[k], frames * (int)sizeof(int16_t), 0);
            written = true;
            continue;
        }
        int32_t a = (volume * vo.velocity) >> 8;
        int32_t pan = dsp_clamp(vo.pan + panning - 128, 0, 256);
        int32_t gains[2] = {a, a};
        if (pan >= 128)
            gains[0] = ((256 - pan) * a) >> 7;
        else
            gains[1] = (a * pan) >> 7;
        p.gain[0] = gains[0];
        p.gain[1] = gains[1];
        p.offset[0] = 0;
        p.offset[1] = (uint32_t)d->table_size / 2;
        int done;
        if (channels == 2)
            done = written ? render_voice_any<true, true>(out, frames, vo, p)
                           : render_voice_any<false, true>(out, frames, vo, p);
        else
            done = written ? render_voice_any<true, false>(out, frames, vo, p)
                           : render_voice_any<false, false>(out, frames, vo, p);
        if (!written && done < frames)
            for (int k = 0; k < channels; k++)
                mem_set(out[k] + done, (frames - done) * (int)sizeof(int16_t), 0);
        written = true;
    }
    return written ? 1 : 0;
}

void set_step(sv_voice &v, const modnet_net *net)
{
    int32_t step = 0, frac = 0;
    modnet_freq_to_step(modnet_pitch_to_freq(net->pitch), net->sampling_freq, &step, &frac);
    v.step = (uint32_t)step;
    v.step_frac = (uint32_t)frac;
}

int note_on(sv_data *d, modnet_net *net)
{
    const int voices = polyphony(d);
    const int v = modnet_pick_voice(d->voices, voices, &d->next_voice);

    sv_voice &vo = d->voices[v];
    set_step(vo, net);
    vo.phase = d->table_size > 0 ? (uint32_t)d->start_pos & ((uint32_t)d->table_size - 1) : 0;
    vo.phase_frac = 0;
    d->start_pos += START_STEP;
    if (d->start_pos >= 1 << 30)
        d->start_pos -= 1 << 30; // a multiple of every table size: the same start
    vo.playing = 1;
    vo.velocity = net->velocity;
    vo.channel_id = net->channel_id;
    vo.pan = 128;
    vo.env = 0;
    vo.env_attack = 1;
    return v;
}

// Global controller events: Harmonic selects the harmonic the h.* controllers show;
// h.* write into the current harmonic's chunk entries (no allocation: a missing chunk
// just keeps the controller value).
modnet_result global_ctl(sv_data *d, int slot, modnet_net *net)
{
    int num = net->ctl_num;
    if (num == SV_CTL_HARMONIC) {
        int n = dsp_clamp(net->ctl_val, 0, HARMONICS - 1);
        d->ctl[SV_CTL_HARMONIC] = n;
        if (refresh_chunks(d, slot, net)) {
            d->ctl[SV_CTL_H_FREQ] = harmonic_freq(d, n);
            d->ctl[SV_CTL_H_VOLUME] = d->chunk[1][n];
            d->ctl[SV_CTL_H_BANDWIDTH] = d->chunk[2][n];
            d->ctl[SV_CTL_H_BANDTYPE] = d->chunk[3][n];
        }
        net->ctls_changed = 1;
        return 1;
    }
    if (num >= SV_CTL_H_FREQ && num <= SV_CTL_H_BANDTYPE && refresh_chunks(d, slot, net)) {
        const modnet_ctl_desc &c = SV_CTLS_DESC[num];
        int value = dsp_clamp(net->ctl_val, c.min, c.max);
        int k = ctl_value(d, SV_CTL_HARMONIC);
        if (num == SV_CTL_H_FREQ)
            set_harmonic_freq(d, k, value);
        else
            d->chunk[num - SV_CTL_H_FREQ][k] = (uint8_t)value;
    }
    return 0;
}

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module SPECTRAVOICE_MODULE = modnet_source_record(
    "SpectraVoice",
    "FFT Based Synth\nMin. sample size: 4096 words\nMax. sample size: "
    "65536 words\n\nAvailable local controllers:\n * Pan",
    sizeof(sv_data), SV_CTLS_DESC);

void init(sv_data *d, int synth_num, modnet_net *net)
{
    mem_set(d, sizeof(*d), 0);
    modnet_module_register_ctls(&SPECTRAVOICE_MODULE, synth_num, d->ctl, net);
    for (int c = 0; c < 4; c++)
        modnet_new_chunk(synth_num, c, SV_CHUNK_SIZE[c], 0, net);
    if (refresh_chunks(d, synth_num, net)) {
        set_harmonic_freq(d, 0, SV_CTLS_DESC[SV_CTL_H_FREQ].def);
        d->chunk[1][0] = (uint8_t)SV_CTLS_DESC[SV_CTL_H_VOLUME].def;
        d->chunk[2][0] = (uint8_t)SV_CTLS_DESC[SV_CTL_H_BANDWIDTH].def;
        d->chunk[3][0] = (uint8_t)SV_CTLS_DESC[SV_CTL_H_BANDTYPE].def;
    }
    d->freq_table = linear_freq_table;
    // The "Spectravoice GUI" window (its "Render" button calls
    // spectravoice_recalc_samples), made only when the studio runs.
    modnet_make_gui_window(MODNET_GUI_SPECTRAVOICE, d, synth_num, net);
}

void close(sv_data *d, int synth_num, modnet_net *net)
{
    modnet_remove_gui_window(synth_num, net);
    mem_free(d->table);
    d->table = nullptr;
    d->table_size = 0;
}

} // namespace

void spectravoice_recalc_samples(void *data, int synth_num, modnet_net *net)
{
    if (data && net && !recalc(static_cast<sv_data *>(data), synth_num, net))
        dprint("ERROR: SpectraVoice: wavetable not made\n");
}

const int16_t *spectravoice_wavetable(const void *data, int *size)
{
    const auto *d = static_cast<const sv_data *>(data);
    if (size)
        *size = d ? d->table_size : 0;
    return d ? d->table : nullptr;
}

modnet_result modnet_spectravoice_handler(void *data, int synth_num, int16_t **channels_in, int16_t **channels_out,
                                          int frames, int command, modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<sv_data *>(data);
    modnet_result answer = 0;
    if (modnet_module_answer(&SPECTRAVOICE_MODULE, command, d, net, &answer))
        return answer;
    switch (command) {
    case MODNET_CMD_INIT:
        init(d, synth_num, net);
        return 0;
    case MODNET_CMD_SETUP_FINISHED:
        spectravoice_recalc_samples(d, synth_num, net);
        return 0;
    case MODNET_CMD_RENDER:
        return render(d, synth_num, channels_out, frames, net);
    case MODNET_CMD_NOTE_ON:
        return note_on(d, net);
    case MODNET_CMD_SET_PITCH:
        if (sv_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            set_step(*v, net);
        return 1;
    case MODNET_CMD_SET_LOCAL_CTL:
        if (net->ctl_num != SV_CTL_PANNING)
            return 0;
        if (sv_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->pan = dsp_clamp(net->ctl_val, 0, MODNET_CTL_VAL_MAX) >> 7;
        return 1;
    case MODNET_CMD_SET_GLOBAL_CTL:
        return global_ctl(d, synth_num, net);
    case MODNET_CMD_CLOSE:
        close(d, synth_num, net);
        return 0;
    default:
        return modnet_voice_command(d->voices, VOICES, &sv_voice::env_attack, command, net);
    }
}
