// Kicker: a bass-drum synthesizer. Up to 4 voices, each a triangle or rectangle
// oscillator (the Generator's waveforms) whose pitch and level both follow one
// attack/decay envelope, so every note falls in pitch as it fades. Above a threshold
// level the decay runs at double speed.
//
// Formats: phase 16.16 (unsigned, wraps; the integer part picks the waveform position);
// waveform values -1024..1024 before gain; env 0..2^30 (2^30 = full); gains 0..256
// (256 = unity); levels 0..1024.
//
// The render goes a pass of up to 256 frames at a time, in two steps. First the voice's
// phase and level for every frame of the pass are laid out (kicker_layout): the envelope
// runs in straight stretches (attack, double-speed decay, single-speed decay) broken only
// by the clamp at full, the jump to the threshold and the end, so within a stretch the
// envelope of frame j is env + j x slope and only a stretch's last step takes the full
// rule. A slowly moving stretch is laid out in spans of one level, where the level and
// the phase increment are constant; a fast one four frames per vector, each frame with
// its own level and increment, the phases as running sums. Then the waveform and both
// gains run over the laid-out frames, four per vector with SSE2, and a centred voice is
// computed once for both channels. Without SSE2 the layout goes in spans of one level
// and the output frame by frame; gains outside 0..8191 take the frame-by-frame output.
// Where the processor has AVX2 (modnet/simd.h) the layout and the output go eight
// frames per vector. Every path gives the same samples as the plain frame-by-frame rules.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"
#include "modnet/simd.h"
#include "modnet/voices.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if MODNET_AVX2
#include <immintrin.h>
#endif

namespace {

constexpr int VOICES = 4;
constexpr uint32_t ENV_FULL = 1u << 30;

enum : int {
    KICKER_CTL_VOLUME = 0,
    KICKER_CTL_TYPE = 1,
    KICKER_CTL_PANNING = 2,
    KICKER_CTL_ATTACK = 3,
    KICKER_CTL_RELEASE = 4,
    KICKER_CTL_VOL_ADD = 5,
    KICKER_CTL_ENV_ACCEL = 6,
    KICKER_CTL_POLYPHONY = 7,
    KICKER_CTL_ANTICLICK = 8,
    KICKER_CTLS = 9,
};

enum : int { KICKER_TRI = 0, KICKER_RECT = 1 };

struct kicker_voice {
    int32_t playing;
    int32_t channel_id;
    int32_t velocity; // 0..256
    uint32_t phase;   // 16.16
    uint32_t step;    // 16.16 increment at full envelope
    uint32_t env;     // 0..2^30
    int32_t env_attack;
    int32_t accel; // 1 until the level first falls to the threshold
    int32_t type;  // KICKER_TRI, KICKER_RECT; other values are silent
};

struct kicker_data {
    int32_t ctl[KICKER_CTLS];
    kicker_voice voices[VOICES];
    int32_t next_voice;
    const uint32_t *freq_table;
};

int polyphony(const kicker_data *d) { return dsp_clamp(d->ctl[KICKER_CTL_POLYPHONY], 1, VOICES); }

// Envelope step for a time in 1/256 s, as the Generator computes it.
uint32_t envelope_step(int32_t time, int sampling_freq)
{
    uint32_t a = (uint32_t)((int64_t)time * sampling_freq) >> 18;
    return a ? (1u << 20) / a : ENV_FULL;
}

struct kicker_params {
    uint32_t attack_step, release_step;
    uint32_t threshold; // level (env >> 20) above which the decay runs twice as fast
    int32_t vol_add;    // added to the level, 0..1024
    int32_t gain[2];    // each channel's amplitude
};

// Waveform value (-1024..1024, 0 for a type without waveform) at the given channel gain;
// the division truncates toward zero.
template <int TYPE> inline int32_t kicker_wave(uint32_t phase, int32_t gain)
{
    const uint32_t c = phase >> 16, f = phase & 65535;
    if constexpr (TYPE == KICKER_TRI) {
        int32_t x = (int32_t)(((c & 7) << 13) + (f >> 3));
        int32_t w = (c & 8) ? 32767 - x : x - 32767;
        return dsp_asr(w * 2048, 16) * gain / 256;
    } else if constexpr (TYPE == KICKER_RECT) {
        return ((c & 16) ? 1023 : -1024) * gain / 256;
    } else {
        return 0;
    }
}

// One frame's envelope step as the rules give it: attack up to full (no sustain), decay
// at double speed while the level is above the threshold, a one-time jump to the
// threshold, and the end of the voice when the envelope falls below zero. Returns false
// when the voice has ended.
inline bool kicker_env_step(kicker_voice &v, const kicker_params &p)
{
    if (v.env_attack) {
        v.env += p.attack_step;
        if (v.env > ENV_FULL - 1) {
            v.env = ENV_FULL;
            v.env_attack = 0; // no sustain: the decay follows at once
        }
        return true;
    }
    v.env -= p.release_step;
    if ((v.env >> 20) > p.threshold) {
        v.env -= p.release_step;
    } else if (v.accel) {
        v.env = p.threshold << 20;
        v.accel = 0;
    }
    if (v.env > ENV_FULL) { // went below zero
        v.env = 0;
        v.playing = 0;
        return false;
    }
    return true;
}

// Frames rendered per pass: the phases and levels of a pass are laid out first, then the
// waveform and gains run over them. The arrays hold 7 more entries, written (and never
// read) by the four- or eight-wide fill of a span's last vector.
constexpr int KICKER_PASS = 256;

struct kicker_pass {
    alignas(32) uint32_t phase[KICKER_PASS + 8]; // 16.16
    alignas(32) int32_t level[KICKER_PASS + 8];  // 0..1024
};

#if MODNET_AVX2
// The phases ph, ph + inc, ... and the level of frames [m, m + n), eight per vector; the
// last vector may write up to 7 entries past them (room the arrays have).
MODNET_TARGET_AVX2 void kicker_fill_one_level_avx2(kicker_pass &ps, int m, int n, uint32_t ph, uint32_t inc,
                                                   int32_t level)
{
    const __m256i inc8 = _mm256_set1_epi32((int32_t)(8 * inc)), lv = _mm256_set1_epi32(level);
    __m256i ph8 = _mm256_add_epi32(_mm256_set1_epi32((int32_t)ph),
                                   _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int32_t)inc)));
    for (int j = 0; j < n; j += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(ps.phase + m + j), ph8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(ps.level + m + j), lv);
        ph8 = _mm256_add_epi32(ph8, inc8);
    }
}
#endif

// The envelope's straight stretch from voice v on: the number of steps ahead that are
// plain additions of *slope (no clamp at full, no jump to the threshold, no change of
// speed, no end), so that the envelope at frame j <= steps is env + j x slope and only
// the step after frame `steps` needs the full rule. 0 when the next step is not plain.
int64_t kicker_stretch(const kicker_voice &v, const kicker_params &p, int64_t *slope)
{
    // Both steps are at least 64 (envelope_step divides 2^20 by a 32-bit product shifted
    // by 18), so the divisions below are safe.
    static_assert((1u << 20) / (0xFFFFFFFFu >> 18) == 64);
    const int64_t env = v.env, a = p.attack_step, r = p.release_step;
    *slope = 0;
    if (v.env_attack) {
        *slope = a;
        return env <= ENV_FULL - 1 ? (ENV_FULL - 1 - env) / a : 0;
    }
    const int64_t half = env - r; // the envelope after the first subtraction
    if (half < 0)
        return 0; // the voice ends at the next step
    const int64_t above = ((int64_t)p.threshold + 1) << 20;
    if (half >= above) {
        // Double speed while the first subtraction leaves the level above the threshold
        // and the second one stays at or above zero.
        *slope = -2 * r;
        const int64_t fast = (half - above) / (2 * r) + 1, whole = env / (2 * r);
        return fast < whole ? fast : whole;
    }
    if (v.accel)
        return 0; // the next step jumps to the threshold
    *slope = -r;
    return env / r;
}

// Envelope slopes (per frame, in env units) beyond which the level changes within fewer
// than 16 frames: such stretches are laid out four frames per vector, each frame with its
// own level; slower ones, where a span's fixed cost is spread over more frames, in spans
// of one level.
constexpr int64_t KICKER_LANE_SLOPE = 1 << 16;

// Phase and level of frames [m, m + cnt) on a straight stretch of the envelope (env at
// frame m, slope per frame), in spans of frames with one level (env >> 20): over a span
// the level and the phase increment are constant. Returns the phase after the last frame.
uint32_t kicker_fill_spans(kicker_pass &ps, int m, int cnt, int64_t env, int64_t slope, uint32_t ph, uint32_t step,
                           int32_t vol_add, bool wide)
{
#if !MODNET_AVX2
    (void)wide;
#endif
    const int end = m + cnt;
    while (m < end) {
        const int64_t e = env >> 20; // 0..1024
        const int32_t level = vol_add + (int32_t)e > 1024 ? 1024 : vol_add + (int32_t)e;
        const uint32_t inc = (uint32_t)(((uint64_t)e * step) >> 10); // the pitch follows the level
        // Frames from here on with the same level.
        int64_t len = end - m;
        if (slope > 0)
            len = (((e + 1) << 20) - 1 - env) / slope + 1;
        else if (slope < 0)
            len = (env - (e << 20)) / -slope + 1;
        const int n = len < end - m ? (int)len : end - m;
#if MODNET_AVX2
        if (wide) {
            kicker_fill_one_level_avx2(ps, m, n, ph, inc, level);
            ph += (uint32_t)n * inc;
        } else
#endif
#if defined(__SSE2__)
        {
        // Four at a time; a span's last vector may write up to 3 entries past it, which
        // the next span overwrites (the arrays have room for them at the end).
        const __m128i inc4 = _mm_set1_epi32((int32_t)(4 * inc));
        const __m128i lv = _mm_set1_epi32(level);
        __m128i ph4 = _mm_setr_epi32((int32_t)ph, (int32_t)(ph + inc), (int32_t)(ph + 2 * inc), (int32_t)(ph + 3 * inc));
        for (int j = 0; j < n; j += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ps.phase + m + j), ph4);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ps.level + m + j), lv);
            ph4 = _mm_add_epi32(ph4, inc4);
        }
        ph += (uint32_t)n * inc;
        }
#else
        for (int j = 0; j < n; j++) {
            ps.phase[m + j] = ph;
            ps.level[m + j] = level;
            ph += inc;
        }
#endif
        env += n * slope;
        m += n;
    }
    return ph;
}

#if defined(__SSE2__)
// Phase and level of frames [m, m + cnt) on a straight stretch of the envelope, four
// frames per vector, each with its own level: e = env >> 20 (0..1024), the increment
// (e x step) >> 10 from 16-bit products, and the phases as running sums of the
// increments. NARROW: step < 2^15 (below half the rate, every note of the sequencer's
// range), one product e x step; otherwise step >> 10 in two 15-bit halves and step's
// low 10 bits (e x (step >> 10) < 2^32). Lanes past the stretch are computed (and
// written past it, into room the arrays have) but never read. Returns the phase after
// the last frame.
template <bool NARROW>
uint32_t kicker_fill_lanes(kicker_pass &ps, int m, int cnt, int64_t env, int64_t slope, uint32_t ph, uint32_t step,
                           int32_t vol_add)
{
    const uint32_t high = step >> 10;
    const __m128i s0 = _mm_set1_epi32(NARROW ? (int32_t)step : (int32_t)(high & 0x7FFF));
    const __m128i s1 = _mm_set1_epi32((int32_t)(high >> 15)), s2 = _mm_set1_epi32((int32_t)(step & 1023));
    const __m128i add = _mm_set1_epi32(vol_add), full = _mm_set1_epi32(1024);
    const uint32_t e0 = (uint32_t)env, d = (uint32_t)slope; // lanes wrap alike past the stretch
    __m128i env4 = _mm_setr_epi32((int32_t)e0, (int32_t)(e0 + d), (int32_t)(e0 + 2 * d), (int32_t)(e0 + 3 * d));
    const __m128i d4 = _mm_set1_epi32((int32_t)(4 * d));
    __m128i base = _mm_set1_epi32((int32_t)ph);
    for (int j = 0; j < cnt; j += 4) {
        const __m128i e = _mm_srli_epi32(env4, 20); // past the stretch up to 4095: products stay in range
        const __m128i level = _mm_min_epi16(_mm_add_epi32(e, add), full); // high halves are 0
        __m128i inc;
        if constexpr (NARROW)
            inc = _mm_srli_epi32(_mm_madd_epi16(e, s0), 10);
        else
            inc = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(e, s0), _mm_slli_epi32(_mm_madd_epi16(e, s1), 15)),
                                _mm_srli_epi32(_mm_madd_epi16(e, s2), 10));
        __m128i sum = _mm_add_epi32(inc, _mm_slli_si128(inc, 4));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
        const __m128i after = _mm_add_epi32(base, sum); // the phase after each lane's frame
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ps.phase + m + j), _mm_sub_epi32(after, inc));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ps.level + m + j), level);
        base = _mm_shuffle_epi32(after, 0xFF);
        env4 = _mm_add_epi32(env4, d4);
    }
    const uint64_t e_last = (uint64_t)(env + (cnt - 1) * slope) >> 20;
    return ps.phase[m + cnt - 1] + (uint32_t)((e_last * step) >> 10);
}
#endif

#if MODNET_AVX2
// kicker_fill_lanes eight frames per vector: the running sums of the increments go
// through each 128-bit half, then the low half's total is added to the high half.
template <bool NARROW>
MODNET_TARGET_AVX2 uint32_t kicker_fill_lanes_avx2(kicker_pass &ps, int m, int cnt, int64_t env, int64_t slope,
                                                   uint32_t ph, uint32_t step, int32_t vol_add)
{
    const uint32_t high = step >> 10;
    const __m256i s0 = _mm256_set1_epi32(NARROW ? (int32_t)step : (int32_t)(high & 0x7FFF));
    const __m256i s1 = _mm256_set1_epi32((int32_t)(high >> 15)), s2 = _mm256_set1_epi32((int32_t)(step & 1023));
    const __m256i add = _mm256_set1_epi32(vol_add), full = _mm256_set1_epi32(1024);
    const __m256i last = _mm256_set1_epi32(7);
    const uint32_t e0 = (uint32_t)env, d = (uint32_t)slope; // lanes wrap alike past the stretch
    __m256i env8 = _mm256_add_epi32(_mm256_set1_epi32((int32_t)e0),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int32_t)d)));
    const __m256i d8 = _mm256_set1_epi32((int32_t)(8 * d));
    __m256i base = _mm256_set1_epi32((int32_t)ph);
    for (int j = 0; j < cnt; j += 8) {
        const __m256i e = _mm256_srli_epi32(env8, 20); // past the stretch up to 4095: products stay in range
        const __m256i level = _mm256_min_epi16(_mm256_add_epi32(e, add), full); // high halves are 0
        __m256i inc;
        if constexpr (NARROW)
            inc = _mm256_srli_epi32(_mm256_madd_epi16(e, s0), 10);
        else
            inc = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(e, s0), _mm256_slli_epi32(_mm256_madd_epi16(e, s1), 15)),
                                   _mm256_srli_epi32(_mm256_madd_epi16(e, s2), 10));
        __m256i sum = _mm256_add_epi32(inc, _mm256_slli_si256(inc, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        const __m256i low_total = _mm256_shuffle_epi32(sum, 0xFF); // each half's total in its four lanes
        sum = _mm256_add_epi32(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08)); // (0 | low's total)
        const __m256i after = _mm256_add_epi32(base, sum); // the phase after each lane's frame
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(ps.phase + m + j), _mm256_sub_epi32(after, inc));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(ps.level + m + j), level);
        base = _mm256_permutevar8x32_epi32(after, last);
        env8 = _mm256_add_epi32(env8, d8);
    }
    const uint64_t e_last = (uint64_t)(env + (cnt - 1) * slope) >> 20;
    return ps.phase[m + cnt - 1] + (uint32_t)((e_last * step) >> 10);
}
#endif

// Lays out the phase and level of up to n frames from voice v, stretch by stretch of the
// envelope (see kicker_stretch), and moves the voice past them. Returns the frames laid
// out: n, or fewer when the voice ended after the last of them (v.playing is then 0).
int kicker_layout(kicker_pass &ps, int n, kicker_voice &v, const kicker_params &p, bool wide)
{
    int m = 0;
    while (m < n) {
        int64_t slope;
        const int64_t steps = kicker_stretch(v, p, &slope);
        const int cnt = steps + 1 < n - m ? (int)(steps + 1) : n - m;
#if MODNET_AVX2
        if (wide && (slope > KICKER_LANE_SLOPE || slope < -KICKER_LANE_SLOPE))
            v.phase = v.step < 32768
                          ? kicker_fill_lanes_avx2<true>(ps, m, cnt, v.env, slope, v.phase, v.step, p.vol_add)
                          : kicker_fill_lanes_avx2<false>(ps, m, cnt, v.env, slope, v.phase, v.step, p.vol_add);
        else
#endif
#if defined(__SSE2__)
        if (slope > KICKER_LANE_SLOPE || slope < -KICKER_LANE_SLOPE)
            v.phase = v.step < 32768 ? kicker_fill_lanes<true>(ps, m, cnt, v.env, slope, v.phase, v.step, p.vol_add)
                                     : kicker_fill_lanes<false>(ps, m, cnt, v.env, slope, v.phase, v.step, p.vol_add);
        else
#endif
            v.phase = kicker_fill_spans(ps, m, cnt, v.env, slope, v.phase, v.step, p.vol_add, wide);
        m += cnt;
        if (cnt <= steps) { // the pass ended inside the stretch
            v.env = (uint32_t)(v.env + cnt * slope);
            break;
        }
        v.env = (uint32_t)(v.env + steps * slope);
        if (!kicker_env_step(v, p))
            break;
    }
    return m;
}

// Writes (or with ADD adds, 16-bit wrap) the frame-by-frame output of n laid-out frames,
// from frame `from` on, for one channel at gain g: wave * g / 256 * level / 1024, each
// division truncating toward zero.
template <int TYPE, bool ADD>
void kicker_out_scalar(int16_t *out, const kicker_pass &ps, int from, int n, int32_t g)
{
    for (int i = from; i < n; i++) {
        const int32_t s = kicker_wave<TYPE>(ps.phase[i], g) * ps.level[i] / 1024;
        out[i] = ADD ? dsp_wrap16(out[i] + s) : dsp_wrap16(s);
    }
}

#if defined(__SSE2__)
// The vector output works on 4 frames per vector in 32-bit lanes and makes its products
// with _mm_madd_epi16 (low x low + high x high of each lane's 16-bit halves). A value
// sign-extended to 32 bits times a factor whose high half is -(2^N - 1) thus gives the
// product plus 2^N - 1 exactly when the value is negative, which turns the floor shift
// by N into the division truncated toward zero, as long as the factor's low half is not
// negative. Ranges: waveform values -1024..1024, gains 0..8191 (checked by the caller),
// so wave x gain / 256 stays within +-32764; levels 0..1024.
constexpr int32_t kicker_with_bias(int32_t low, int n)
{
    return (int32_t)(((uint32_t)(1 - (1 << n)) << 16) | (uint32_t)(low & 0xFFFF));
}

// Waveform values before gain (-1024..1024), sign-extended, of 4 frames from their phases.
template <int TYPE> inline __m128i kicker_wave4(__m128i ph)
{
    if constexpr (TYPE == KICKER_TRI) {
        const __m128i x = _mm_and_si128(_mm_srli_epi32(ph, 3), _mm_set1_epi32(0xFFFF)); // ((c & 7) << 13) + (f >> 3)
        const __m128i falling = _mm_srai_epi32(_mm_slli_epi32(ph, 12), 31);             // c & 8
        const __m128i t = _mm_sub_epi32(x, _mm_set1_epi32(32767));
        return _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(t, falling), falling), 5); // (w * 2048) >> 16
    } else {
        static_assert(TYPE == KICKER_RECT);
        const __m128i high = _mm_srai_epi32(_mm_slli_epi32(ph, 11), 31); // c & 16
        return _mm_add_epi32(_mm_set1_epi32(-1024), _mm_and_si128(high, _mm_set1_epi32(2047)));
    }
}

// Outputs of 4 frames at one gain: (wave x gain / 256) x level / 1024, both divisions
// truncating; lv holds the levels with the bias in their high halves.
inline __m128i kicker_gain4(__m128i w, __m128i g, __m128i lv)
{
    return _mm_srai_epi32(_mm_madd_epi16(_mm_srai_epi32(_mm_madd_epi16(w, g), 8), lv), 10);
}

inline void kicker_put8(int16_t *o, __m128i y, bool add)
{
    auto *v = reinterpret_cast<__m128i *>(o);
    _mm_storeu_si128(v, add ? _mm_add_epi16(_mm_loadu_si128(v), y) : y);
}

// The output of n laid-out frames, 8 at a time, the rest frame by frame. SAME: both
// channels have the same gain and get the same samples, computed once.
template <int TYPE, bool ADD, bool STEREO, bool SAME>
void kicker_out_sse2(int16_t *out0, int16_t *out1, const kicker_pass &ps, int n, const kicker_params &p, int from = 0)
{
    const __m128i g0 = _mm_set1_epi32(kicker_with_bias(p.gain[0], 8));
    const __m128i g1 = _mm_set1_epi32(kicker_with_bias(p.gain[1], 8));
    const __m128i bias10 = _mm_set1_epi32(kicker_with_bias(0, 10));
    int i = from;
    for (; i + 8 <= n; i += 8) {
        const __m128i w03 = kicker_wave4<TYPE>(_mm_load_si128(reinterpret_cast<const __m128i *>(ps.phase + i)));
        const __m128i w47 = kicker_wave4<TYPE>(_mm_load_si128(reinterpret_cast<const __m128i *>(ps.phase + i + 4)));
        const __m128i l03 = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(ps.level + i)), bias10);
        const __m128i l47 = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(ps.level + i + 4)), bias10);
        const __m128i y0 = _mm_packs_epi32(kicker_gain4(w03, g0, l03), kicker_gain4(w47, g0, l47));
        kicker_put8(out0 + i, y0, ADD);
        if constexpr (STEREO) {
            if constexpr (SAME)
                kicker_put8(out1 + i, y0, ADD);
            else
                kicker_put8(out1 + i, _mm_packs_epi32(kicker_gain4(w03, g1, l03), kicker_gain4(w47, g1, l47)), ADD);
        }
    }
    kicker_out_scalar<TYPE, ADD>(out0, ps, i, n, p.gain[0]);
    if constexpr (STEREO)
        kicker_out_scalar<TYPE, ADD>(out1, ps, i, n, p.gain[1]);
}
#endif

#if MODNET_AVX2
// kicker_wave4, kicker_gain4 and kicker_put8 on eight lanes.
template <int TYPE> MODNET_TARGET_AVX2 inline __m256i kicker_wave8(__m256i ph)
{
    if constexpr (TYPE == KICKER_TRI) {
        const __m256i x = _mm256_and_si256(_mm256_srli_epi32(ph, 3), _mm256_set1_epi32(0xFFFF));
        const __m256i falling = _mm256_srai_epi32(_mm256_slli_epi32(ph, 12), 31);
        const __m256i t = _mm256_sub_epi32(x, _mm256_set1_epi32(32767));
        return _mm256_srai_epi32(_mm256_sub_epi32(_mm256_xor_si256(t, falling), falling), 5);
    } else {
        static_assert(TYPE == KICKER_RECT);
        const __m256i high = _mm256_srai_epi32(_mm256_slli_epi32(ph, 11), 31);
        return _mm256_add_epi32(_mm256_set1_epi32(-1024), _mm256_and_si256(high, _mm256_set1_epi32(2047)));
    }
}

MODNET_TARGET_AVX2 inline __m256i kicker_gain8(__m256i w, __m256i g, __m256i lv)
{
    return _mm256_srai_epi32(_mm256_madd_epi16(_mm256_srai_epi32(_mm256_madd_epi16(w, g), 8), lv), 10);
}

MODNET_TARGET_AVX2 inline __m256i load(const void *at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(at));
}

MODNET_TARGET_AVX2 inline void kicker_put16(int16_t *o, __m256i y, bool add)
{
    auto *v = reinterpret_cast<__m256i *>(o);
    _mm256_storeu_si256(v, add ? _mm256_add_epi16(_mm256_loadu_si256(v), y) : y);
}

// The output of n laid-out frames, 16 at a time, the rest by the SSE2 kernel. Packing
// works per 128-bit half, so the 64-bit quarters are put back in order after it.
template <int TYPE, bool ADD, bool STEREO, bool SAME>
MODNET_TARGET_AVX2 void kicker_out_avx2(int16_t *out0, int16_t *out1, const kicker_pass &ps, int n,
                                        const kicker_params &p)
{
    const __m256i g0 = _mm256_set1_epi32(kicker_with_bias(p.gain[0], 8));
    const __m256i g1 = _mm256_set1_epi32(kicker_with_bias(p.gain[1], 8));
    const __m256i bias10 = _mm256_set1_epi32(kicker_with_bias(0, 10));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i w0 = kicker_wave8<TYPE>(load(ps.phase + i)), w1 = kicker_wave8<TYPE>(load(ps.phase + i + 8));
        const __m256i l0 = _mm256_or_si256(load(ps.level + i), bias10);
        const __m256i l1 = _mm256_or_si256(load(ps.level + i + 8), bias10);
        const __m256i y0 = _mm256_permute4x64_epi64(_mm256_packs_epi32(kicker_gain8(w0, g0, l0), kicker_gain8(w1, g0, l1)), 0xD8);
        kicker_put16(out0 + i, y0, ADD);
        if constexpr (STEREO) {
            if constexpr (SAME)
                kicker_put16(out1 + i, y0, ADD);
            else
                kicker_put16(out1 + i, _mm256_permute4x64_epi64(_mm256_packs_epi32(kicker_gain8(w0, g1, l0),
                                                                                   kicker_gain8(w1, g1, l1)), 0xD8),
                             ADD);
        }
    }
    if (i < n)
        kicker_out_sse2<TYPE, ADD, STEREO, SAME>(out0, out1, ps, n, p, i);
}
#endif

// Renders voice v into out0 and, with STEREO, out1 (its own gain), a pass at a time: the
// envelope and the phase are laid out once for both channels, then the channels are
// written. ADD: add to the buffers (16-bit wrap) instead of writing them. Returns the
// frames produced; fewer when the envelope ended the voice (the frame whose step ends it
// is still produced).
template <int TYPE, bool ADD, bool STEREO>
int render_voice(int16_t *out0, int16_t *out1, int frames, kicker_voice &voice, const kicker_params &p)
{
    kicker_voice v = voice; // in locals while the passes run
    kicker_pass ps;
#if defined(__SSE2__)
    // Gains outside 0..8191 (from velocities beyond 0..256) take the frame-by-frame output.
    const bool vector = p.gain[0] >= 0 && p.gain[0] <= 8191 && p.gain[1] >= 0 && p.gain[1] <= 8191;
    const bool same = !STEREO || p.gain[0] == p.gain[1];
#endif
    const bool wide = modnet_use_avx2();
    int i = 0;
    while (i < frames && v.playing) {
        const int n = kicker_layout(ps, frames - i < KICKER_PASS ? frames - i : KICKER_PASS, v, p, wide);
        int16_t *o0 = out0 + i, *o1 = STEREO ? out1 + i : nullptr;
        if constexpr (TYPE != KICKER_TRI && TYPE != KICKER_RECT) { // no waveform: silence
            if constexpr (!ADD) {
                mem_set(o0, n * (int)sizeof(int16_t), 0);
                if constexpr (STEREO)
                    mem_set(o1, n * (int)sizeof(int16_t), 0);
            }
        } else {
#if MODNET_AVX2
            if (wide && vector && same)
                kicker_out_avx2<TYPE, ADD, STEREO, true>(o0, o1, ps, n, p);
            else if (wide && vector)
                kicker_out_avx2<TYPE, ADD, STEREO, false>(o0, o1, ps, n, p);
            else
#endif
#if defined(__SSE2__)
            if (vector && same)
                kicker_out_sse2<TYPE, ADD, STEREO, true>(o0, o1, ps, n, p);
            else if (vector)
                kicker_out_sse2<TYPE, ADD, STEREO, false>(o0, o1, ps, n, p);
            else
#endif
            {
                kicker_out_scalar<TYPE, ADD>(o0, ps, 0, n, p.gain[0]);
                if constexpr (STEREO)
                    kicker_out_scalar<TYPE, ADD>(o1, ps, 0, n, p.gain[1]);
            }
        }
        i += n;
    }
    voice = v;
    return i;
}

template <bool ADD, bool STEREO>
int render_type(int16_t **out, int frames, kicker_voice &v, const kicker_params &p)
{
    int16_t *out1 = STEREO ? out[1] : nullptr;
    switch (v.type) {
    case KICKER_TRI: return render_voice<KICKER_TRI, ADD, STEREO>(out[0], out1, frames, v, p);
    case KICKER_RECT: return render_voice<KICKER_RECT, ADD, STEREO>(out[0], out1, frames, v, p);
    default: return render_voice<-1, ADD, STEREO>(out[0], out1, frames, v, p);
    }
}

modnet_result render(kicker_data *d, int16_t **out, int frames, modnet_net *net)
{
    if (!out[0])
        return 0;
    int channels = out[1] ? 2 : 1;
    kicker_params p{};
    p.attack_step = envelope_step(dsp_clamp(d->ctl[KICKER_CTL_ATTACK], 0, 512), net->sampling_freq);
    p.release_step = envelope_step(dsp_clamp(d->ctl[KICKER_CTL_RELEASE], 0, 512), net->sampling_freq);
    p.threshold = (uint32_t)(1024 - dsp_clamp(d->ctl[KICKER_CTL_ENV_ACCEL], 0, 1024));
    p.vol_add = dsp_clamp(d->ctl[KICKER_CTL_VOL_ADD], 0, 1024);
    const int32_t volume = dsp_clamp(d->ctl[KICKER_CTL_VOLUME], 0, 256);
    const int32_t pan = dsp_clamp(d->ctl[KICKER_CTL_PANNING], 0, 256);

    bool written = false;
    const int voices = polyphony(d);
    for (int n = 0; n < voices; n++) {
        kicker_voice &vo = d->voices[n];
        if (!vo.playing)
            continue;
        int32_t a = (vo.velocity * volume) >> 8;
        int32_t gains[2] = {a, a};
        if (pan >= 128)
            gains[0] = ((256 - pan) * a) >> 7;
        else
            gains[1] = (pan * a) >> 7;
        p.gain[0] = gains[0];
        p.gain[1] = gains[1];
        int done;
        if (channels == 2)
            done = written ? render_type<true, true>(out, frames, vo, p) : render_type<false, true>(out, frames, vo, p);
        else
            done = written ? render_type<true, false>(out, frames, vo, p) : render_type<false, false>(out, frames, vo, p);
        if (!written && done < frames)
            for (int k = 0; k < channels; k++)
                mem_set(out[k] + done, (frames - done) * (int)sizeof(int16_t), 0);
        written = true;
    }
    return written ? 1 : 0;
}

uint32_t note_step(const modnet_net *net)
{
    int32_t step = 0, frac = 0;
    modnet_freq_to_step(modnet_pitch_to_freq(net->pitch), net->sampling_freq, &step, &frac);
    return ((uint32_t)step << 16) | (uint32_t)frac;
}

int note_on(kicker_data *d, modnet_net *net)
{
    const int voices = polyphony(d);
    const int v = modnet_pick_voice(d->voices, voices, &d->next_voice);

    kicker_voice &vo = d->voices[v];
    vo.step = note_step(net);
    vo.playing = 1;
    vo.velocity = net->velocity;
    vo.channel_id = net->channel_id;
    // With Anticlick the triangle starts at its zero crossing.
    vo.phase = d->ctl[KICKER_CTL_ANTICLICK] ? 4u << 16 : 0;
    vo.env = 0;
    vo.env_attack = 1;
    vo.accel = 1;
    vo.type = d->ctl[KICKER_CTL_TYPE];
    return v;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc KICKER_CTL_TABLE[] = {
    {"Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Type", "tri/rect", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Panning", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Attack", "", 0, 512, 0, MODNET_CTL_SCALED},
    {"Release", "", 0, 512, 32, MODNET_CTL_SCALED},
    {"Vol. Add", "", 0, 1024, 0, MODNET_CTL_SCALED},
    {"Env. Accel.", "", 0, 1024, 128, MODNET_CTL_SCALED},
    {"Polyphony", "ch.", 1, 4, 1, MODNET_CTL_DIRECT},
    {"Anticlick", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module KICKER_MODULE =
    modnet_source_record("Kicker", "Kicker.\n\nAvailable local controllers:\n * Type", sizeof(kicker_data), KICKER_CTL_TABLE);

void init(kicker_data *d, int synth_num, modnet_net *net)
{
    mem_set(d, sizeof(*d), 0);
    modnet_module_register_ctls(&KICKER_MODULE, synth_num, d->ctl, net);
    d->freq_table = linear_freq_table;
}

} // namespace

modnet_result modnet_kicker_handler(void *data, int synth_num, int16_t **channels_in, int16_t **channels_out,
                                    int frames, int command, modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<kicker_data *>(data);
    modnet_result answer = 0;
    if (modnet_module_answer(&KICKER_MODULE, command, d, net, &answer))
        return answer;
    switch (command) {
    case MODNET_CMD_INIT:
        init(d, synth_num, net);
        return 0;
    case MODNET_CMD_RENDER:
        return render(d, channels_out, frames, net);
    case MODNET_CMD_NOTE_ON:
        return note_on(d, net);
    case MODNET_CMD_SET_PITCH:
        if (kicker_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->step = note_step(net);
        return 1;
    case MODNET_CMD_ALL_NOTES_OFF:
        for (kicker_voice &v : d->voices)
            v.playing = 0; // a drum stops at once
        return 0;
    case MODNET_CMD_SET_LOCAL_CTL:
        if (net->ctl_num != KICKER_CTL_TYPE)
            return 0;
        if (kicker_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->type = net->ctl_val;
        return 1;
    case MODNET_CMD_CLEAN: // the voices are left as they are
    case MODNET_CMD_CLOSE:
        return 0;
    default:
        return modnet_voice_command(d->voices, VOICES, &kicker_voice::env_attack, command, net);
    }
}
