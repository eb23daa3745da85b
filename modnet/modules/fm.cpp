// FM: a two-operator frequency-modulation synthesizer. Per voice a sine modulator,
// optionally fed back on itself, shifts the phase of a sine carrier; each operator has
// an attack/decay/sustain/release envelope held in a table that is rebuilt only after a
// controller event; the modulation depth may fall with rising notes. Up to 16 voices.
//
// Formats: phases are unsigned 32-bit with one sine cycle = 2^22 (the 4096-entry sine
// index is bits 10..21); sine values are about -32640..32640; envelope entries are
// 0..16384 (16384 = full); envelope positions count frames, 256 per table entry. Phase
// steps assume 44100 frames per second whatever the network's rate.
//
// The render goes span by span (see fm_env_span): between two envelope steps both
// levels are straight lines, so a voice renders with its state in locals and no
// per-frame checks, four frames per vector with SSE2 (eight with AVX2 where the
// processor has it; a frame-by-frame path for other builds), with silent operators
// skipped; with AVX2, the spans of attack, decay and release follow each other inside
// one kernel call (run_avx2). Output is the same, sample for sample, as the rules'
// frame-by-frame loop.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"
#include "modnet/simd.h"
#include "modnet/voices.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if MODNET_AVX2
#include <immintrin.h>
#endif

namespace {

constexpr int VOICES = 16;
constexpr int SINE_SIZE = 4096;
constexpr int ENV_SIZE = 1540; // attack, decay and release of up to 512 steps each
constexpr int ENV_FULL = 16384;
constexpr int FM_RATE = 44100;

enum : int {
    FM_CTL_C_VOLUME = 0,
    FM_CTL_M_VOLUME = 1,
    FM_CTL_PANNING = 2,
    FM_CTL_C_FREQ_MUL = 3,
    FM_CTL_M_FREQ_MUL = 4,
    FM_CTL_M_FEEDBACK = 5,
    FM_CTL_C_ATTACK = 6,
    FM_CTL_C_DECAY = 7,
    FM_CTL_C_SUSTAIN = 8,
    FM_CTL_C_RELEASE = 9,
    FM_CTL_M_ATTACK = 10,
    FM_CTL_M_DECAY = 11,
    FM_CTL_M_SUSTAIN = 12,
    FM_CTL_M_RELEASE = 13,
    FM_CTL_M_SCALING = 14,
    FM_CTL_POLYPHONY = 15,
    FM_CTL_MODE = 16,
    FM_CTLS = 17,
};

constexpr modnet_ctl_desc FM_CTLS_DESC[FM_CTLS] = {
    {"C.Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"M.Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Panning", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"C.Freq mul", "", 0, 16, 1, MODNET_CTL_SCALED},
    {"M.Freq mul", "", 0, 16, 1, MODNET_CTL_SCALED},
    {"M.Feedback", "", 0, 256, 0, MODNET_CTL_SCALED},
    {"C.Attack", "", 0, 512, 32, MODNET_CTL_SCALED},
    {"C.Decay", "", 0, 512, 32, MODNET_CTL_SCALED},
    {"C.Sustain", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"C.Release", "", 0, 512, 64, MODNET_CTL_SCALED},
    {"M.Attack", "", 0, 512, 32, MODNET_CTL_SCALED},
    {"M.Decay", "", 0, 512, 32, MODNET_CTL_SCALED},
    {"M.Sustain", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"M.Release", "", 0, 512, 64, MODNET_CTL_SCALED},
    {"M.Scaling", "", 0, 4, 0, MODNET_CTL_SCALED},
    {"Polyphony", "ch.", 1, 16, 4, MODNET_CTL_DIRECT},
    {"Mode", "HQ/HQmono/LQ/LQmono", 0, 3, 0, MODNET_CTL_DIRECT},
};

struct fm_voice {
    int32_t playing;
    int32_t channel_id;
    int32_t velocity; // 0..256
    uint32_t phase_c; // carrier phase
    uint32_t phase_m; // modulator phase
    int32_t env_pos_c; // frames; table entry = pos >> 8
    int32_t env_pos_m;
    uint32_t step; // base phase increment per frame (multiplier 1)
    int32_t key_on;
    int32_t note;
};

struct fm_data {
    int32_t ctl[FM_CTLS];
    fm_voice voices[VOICES];
    int32_t next_voice;
    const uint32_t *freq_table;
    int16_t *sine4096;
    int16_t *env_c; // ENV_SIZE entries each
    int16_t *env_m;
    int32_t env_end_c; // last envelope step of each table
    int32_t env_end_m;
    int32_t env_dirty; // 1: rebuild the tables before the next render
};

// A controller value as a working value: stored values may lie outside the range (a
// file), and the envelope tables are only as long as the ranges allow.
int ctl_value(const fm_data *d, int n)
{
    return dsp_clamp(d->ctl[n], FM_CTLS_DESC[n].min, FM_CTLS_DESC[n].max);
}

// One period of a sine smoothed into a 4096-entry table: a 512-entry period from the
// half-sine table (peak 255 x 128), 16 in-place smoothing passes, stretched 8 times and
// smoothed 8 more passes.
void build_sine(int16_t *out)
{
    int t[SINE_SIZE];
    for (int i = 0; i < 512; i++)
        t[i] = i < 256 ? sine_table[i] * 128 : -sine_table[i - 256] * 128;
    auto smooth = [&t](int n, int passes) {
        for (int p = 0; p < passes; p++)
            for (int i = 0; i < n; i++)
                t[i] = (t[(i + n - 1) % n] + t[(i + 1) % n]) / 2;
    };
    smooth(512, 16);
    for (int i = SINE_SIZE - 1; i >= 0; i--)
        t[i] = t[i / 8];
    smooth(SINE_SIZE, 8);
    for (int i = 0; i < SINE_SIZE; i++)
        out[i] = (int16_t)t[i];
}

// One envelope table: linear attack from 0 to `peak` over `a` steps, decay to `sus`
// over `dcy` steps, release to 0 over `rel` steps; each ramp's first entry overwrites
// the previous ramp's last. Values are 16.16 while they run. Returns the last step.
int build_envelope(int16_t *t, int a, int dcy, int rel, int peak, int sus)
{
    mem_set(t, ENV_SIZE * (int)sizeof(int16_t), 0);
    if (a > 0) {
        int64_t step = ((int64_t)peak << 16) / a;
        for (int i = 0; i <= a; i++)
            t[i] = (int16_t)((i * step) >> 16);
    }
    int64_t v = (int64_t)peak << 16;
    int64_t step = ((int64_t)(sus - peak) << 16) / (dcy > 0 ? dcy : 1);
    for (int i = 0; i <= dcy; i++, v += step)
        t[a + i] = (int16_t)(v >> 16);
    v = (int64_t)sus << 16;
    step = (-(int64_t)sus << 16) / (rel > 0 ? rel : 1);
    for (int i = 0; i <= rel; i++, v += step)
        t[a + dcy + i] = (int16_t)(v >> 16);
    return a + dcy + rel;
}

void build_envelopes(fm_data *d)
{
    d->env_end_c = build_envelope(d->env_c, ctl_value(d, FM_CTL_C_ATTACK), ctl_value(d, FM_CTL_C_DECAY),
                                  ctl_value(d, FM_CTL_C_RELEASE), ENV_FULL, 64 * ctl_value(d, FM_CTL_C_SUSTAIN));
    int v = ctl_value(d, FM_CTL_M_VOLUME);
    int s = (ctl_value(d, FM_CTL_M_SUSTAIN) * v) >> 8;
    d->env_end_m = build_envelope(d->env_m, ctl_value(d, FM_CTL_M_ATTACK), ctl_value(d, FM_CTL_M_DECAY),
                                  ctl_value(d, FM_CTL_M_RELEASE), 64 * v, 64 * s);
    d->env_dirty = 0;
}

struct fm_params {
    const int16_t *sine, *env_c, *env_m;
    uint32_t sc, sm;     // carrier and modulator steps
    int32_t sus_c, sus_m; // positions where a held key stops
    int32_t end_c, end_m; // envelope lengths in positions (steps x 256)
    bool scaled;          // M.Scaling on: the modulator depth is em * scaling_k / 128
    int32_t scaling_k;
    int32_t feedback;     // 0..256
    int32_t gain[2];      // each channel's amplitude, 256 = full
    bool hq;
};

// A voice renders in spans: runs of frames over which neither envelope leaves its
// current table step or stage, so that each level is a straight line. Every table
// entry lies in 0..16384 (the ramps run between 0, the sustain level and the peak, and
// their steps are truncated toward zero), so the HQ blend
//   (t[i] * (256 - w) + t[i + 1] * w) / 256 == (256 * t[i] + (t[i + 1] - t[i]) * w) >> 8
// and the level of frame j of a span is (acc + j * slope) >> 8 (acc: 256 x level, 8
// fraction bits). LQ levels and held positions have slope 0.
struct fm_env_span {
    int32_t frames; // how far the line holds (INT32_MAX: for good)
    int32_t acc, slope;
    bool moves;     // the position advances (a held key at its sustain position does not)
};

constexpr int32_t FOREVER = INT32_MAX;

inline fm_env_span env_line(const int16_t *t, int32_t pos, bool hq, int32_t frames, bool moves)
{
    const int32_t i = pos >> 8, w = pos & 255;
    const int32_t slope = hq && moves ? t[i + 1] - t[i] : 0;
    const int32_t acc = hq ? 256 * t[i] + (t[i + 1] - t[i]) * w : 256 * t[i];
    return {frames, acc, slope, moves};
}

// The span of one operator from position pos. While the key is held the position runs
// up to the sustain position and stays there (one frame at a time when a shortened
// envelope left it beyond). After note-off the carrier runs to its end (the voice ends
// there) and the modulator runs through its last step again and again (with no
// envelope at all it stays at 0).
inline fm_env_span env_span(const int16_t *t, int32_t pos, bool hq, bool key_on, int32_t sus, int32_t end, bool carrier)
{
    const int32_t to_step = 256 - (pos & 255);
    if (key_on) {
        if (pos == sus)
            return env_line(t, pos, hq, FOREVER, false);
        if (pos > sus)
            return env_line(t, pos, hq, 1, true);
        return env_line(t, pos, hq, sus - pos < to_step ? sus - pos : to_step, true);
    }
    if (!carrier && end == 0 && pos == 0)
        return env_line(t, pos, hq, FOREVER, false);
    if (pos >= end)
        return env_line(t, pos, hq, 1, true);
    return env_line(t, pos, hq, to_step, true); // end is a whole step: never beyond it
}

// A span's levels stay at 0 throughout: the carrier makes no sound, or the modulator
// shifts nothing (m is 0 on every frame, whatever the feedback and the depth scaling).
inline bool silent(const fm_env_span &e) { return e.slope == 0 && (e.acc >> 8) == 0; }
inline bool modulator_off(const fm_env_span &m, const fm_params &p) { return silent(m) || (p.scaled && p.scaling_k == 0); }

// The running state of a span: phases and envelope accumulators.
struct fm_run {
    uint32_t pc, pm;
    int32_t acc_c, slope_c, acc_m, slope_m;
};

enum fm_out { FM_OUT_MONO, FM_OUT_BOTH, FM_OUT_SPLIT }; // one channel; two alike; two gains
enum fm_mod { FM_MOD_OFF, FM_MOD_PLAIN, FM_MOD_FEEDBACK }; // modulator silent / plain / fed back

inline void put(int16_t *o, int32_t s, bool add) { *o = add ? dsp_wrap16(*o + s) : dsp_wrap16(s); }

// Frames of a span one by one, straight from the rules: the tail of a vector span, the
// path of builds without SSE2, and of values outside the vector path's ranges.
void span_scalar(int16_t *o0, int16_t *o1, int n, fm_run &r, const fm_params &p, bool add, fm_out out)
{
    for (int j = 0; j < n; j++) {
        int32_t em = r.acc_m >> 8;
        r.acc_m += r.slope_m;
        if (p.scaled)
            em = em * p.scaling_k / 128;
        const int32_t ph = (int32_t)(r.pm >> 10) & (SINE_SIZE - 1);
        int32_t m;
        if (p.feedback == 0) {
            m = p.sine[ph] * em / 16384;
        } else {
            const int32_t f = p.sine[ph] * p.feedback / 256;
            m = p.sine[(ph + f) & (SINE_SIZE - 1)] * em / 16384;
        }
        const int32_t x = p.sine[((int32_t)(r.pc >> 10) + m) & (SINE_SIZE - 1)];
        const int32_t ec = r.acc_c >> 8;
        r.acc_c += r.slope_c;
        const int32_t s0 = dsp_asr(ec * (p.gain[0] * x / 256) / 16384, 5);
        put(o0 + j, s0, add);
        if (out == FM_OUT_BOTH)
            put(o1 + j, s0, add);
        else if (out == FM_OUT_SPLIT)
            put(o1 + j, dsp_asr(ec * (p.gain[1] * x / 256) / 16384, 5), add);
        r.pc += p.sc;
        r.pm += p.sm;
    }
}

#if defined(__SSE2__)
// The vector path works in 32-bit lanes, four frames per vector, and makes its products
// with _mm_madd_epi16, which gives low x low + high x high of each lane's 16-bit halves.
// A value sign-extended to 32 bits times a factor whose high half is -(2^N - 1) thus
// yields the product plus 2^N - 1 exactly when the value is negative: the bias that
// turns the floor shift by N into the rules' division truncated toward zero, whenever
// the other factor is not negative (so that the product has the value's sign, or is 0).
//
// Ranges that keep every factor within 16 bits (the caller checks the ones that come
// from outside): sine values +-32640, envelope levels 0..16384, feedback 0..256, gains
// 0..256 (so gain x sine / 256 stays within +-32640), depth scaling 0..128.
constexpr int32_t with_bias(int32_t low, int n) { return (int32_t)(((uint32_t)(1 - (1 << n)) << 16) | (uint32_t)(low & 0xFFFF)); }

// Sine values at the 12-bit indices in the even 16-bit words of idx (odd words 0),
// sign-extended to 32 bits: each value goes into the odd word of its lane.
inline __m128i sine_at(const int16_t *sine, __m128i idx)
{
    __m128i v = idx;
    v = _mm_insert_epi16(v, sine[_mm_extract_epi16(idx, 0)], 1);
    v = _mm_insert_epi16(v, sine[_mm_extract_epi16(idx, 2)], 3);
    v = _mm_insert_epi16(v, sine[_mm_extract_epi16(idx, 4)], 5);
    v = _mm_insert_epi16(v, sine[_mm_extract_epi16(idx, 6)], 7);
    return _mm_srai_epi32(v, 16);
}

struct fm_vec_consts {
    __m128i mask, bias14, gain0, gain1, k, fb;
};

// Modulator depth factors from envelope accumulators: the level, scaled, with the bias.
template <bool SCALED>
inline __m128i mod_level(__m128i am, const fm_vec_consts &k)
{
    __m128i em = _mm_srai_epi32(am, 8);
    if constexpr (SCALED)
        em = _mm_srai_epi32(_mm_madd_epi16(em, k.k), 7); // em x k >= 0: the floor is the truncation
    return _mm_or_si128(em, k.bias14);
}

// Carrier level factors from envelope accumulators, with the bias.
inline __m128i car_level(__m128i ac, const fm_vec_consts &k) { return _mm_or_si128(_mm_srai_epi32(ac, 8), k.bias14); }

// Four frames of one voice: the samples of channel 0 (and of channel 1 for a split
// voice) in 32-bit lanes. The phases and envelope accumulators of the four frames ride
// in the lanes of pc, pm, ac and am; with STEADY (both levels fixed over the span) ac
// and am already hold the level factors.
template <int MOD, bool SCALED, bool SPLIT, bool STEADY>
inline void frames4(const int16_t *sine, __m128i pc, __m128i pm, __m128i ac, __m128i am, const fm_vec_consts &k,
                    __m128i &s0, __m128i &s1)
{
    __m128i cidx = _mm_srli_epi32(pc, 10);
    if constexpr (MOD != FM_MOD_OFF) {
        const __m128i midx = _mm_and_si128(_mm_srli_epi32(pm, 10), k.mask);
        const __m128i em = STEADY ? am : mod_level<SCALED>(am, k);
        __m128i xm = sine_at(sine, midx);
        if constexpr (MOD == FM_MOD_FEEDBACK) {
            const __m128i f = _mm_srai_epi32(_mm_madd_epi16(xm, k.fb), 8);
            xm = sine_at(sine, _mm_and_si128(_mm_add_epi32(midx, f), k.mask));
        }
        cidx = _mm_add_epi32(cidx, _mm_srai_epi32(_mm_madd_epi16(xm, em), 14));
    }
    const __m128i xc = sine_at(sine, _mm_and_si128(cidx, k.mask));
    // (ec x c / 16384) >> 5: the truncating division and the floor shift make one
    // floor shift by 19 of the biased product.
    const __m128i ec = STEADY ? ac : car_level(ac, k);
    const __m128i c0 = _mm_srai_epi32(_mm_madd_epi16(xc, k.gain0), 8);
    s0 = _mm_srai_epi32(_mm_madd_epi16(c0, ec), 19);
    if constexpr (SPLIT) {
        const __m128i c1 = _mm_srai_epi32(_mm_madd_epi16(xc, k.gain1), 8);
        s1 = _mm_srai_epi32(_mm_madd_epi16(c1, ec), 19);
    }
}

inline void put8(int16_t *o, __m128i v, bool add)
{
    if (add)
        v = _mm_add_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(o)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
}

// A span eight frames at a time, the rest frame by frame.
template <bool ADD, int OUT, int MOD, bool SCALED, bool STEADY>
void span_sse2(int16_t *o0, int16_t *o1, int n, fm_run &r, const fm_params &p)
{
    const auto lanes = [](uint32_t base, uint32_t step) {
        return _mm_setr_epi32((int32_t)base, (int32_t)(base + step), (int32_t)(base + 2 * step),
                              (int32_t)(base + 3 * step));
    };
    __m128i pc = lanes(r.pc, p.sc), pm = lanes(r.pm, p.sm);
    __m128i ac = lanes((uint32_t)r.acc_c, (uint32_t)r.slope_c), am = lanes((uint32_t)r.acc_m, (uint32_t)r.slope_m);
    const __m128i dpc = _mm_set1_epi32((int32_t)(4 * p.sc)), dpm = _mm_set1_epi32((int32_t)(4 * p.sm));
    const __m128i dac = _mm_set1_epi32(4 * r.slope_c), dam = _mm_set1_epi32(4 * r.slope_m);
    fm_vec_consts k;
    k.mask = _mm_set1_epi32(SINE_SIZE - 1);
    k.bias14 = _mm_set1_epi32(with_bias(0, 14));
    k.gain0 = _mm_set1_epi32(with_bias(p.gain[0], 8));
    k.gain1 = _mm_set1_epi32(with_bias(p.gain[1], 8));
    k.k = _mm_set1_epi32(p.scaling_k);
    k.fb = _mm_set1_epi32(with_bias(p.feedback, 8));
    const int16_t *sine = p.sine;
    if constexpr (STEADY) {
        ac = car_level(ac, k);
        am = mod_level<SCALED>(am, k);
    }
    constexpr bool SPLIT = OUT == FM_OUT_SPLIT;
    const int blocks = n / 8;
    for (int b = 0; b < blocks; b++) {
        __m128i a0, a1, b0 = _mm_setzero_si128(), b1 = _mm_setzero_si128();
        frames4<MOD, SCALED, SPLIT, STEADY>(sine, pc, pm, ac, am, k, a0, b0);
        pc = _mm_add_epi32(pc, dpc);
        pm = _mm_add_epi32(pm, dpm);
        if constexpr (!STEADY) {
            ac = _mm_add_epi32(ac, dac);
            am = _mm_add_epi32(am, dam);
        }
        frames4<MOD, SCALED, SPLIT, STEADY>(sine, pc, pm, ac, am, k, a1, b1);
        pc = _mm_add_epi32(pc, dpc);
        pm = _mm_add_epi32(pm, dpm);
        if constexpr (!STEADY) {
            ac = _mm_add_epi32(ac, dac);
            am = _mm_add_epi32(am, dam);
        }
        const __m128i s0 = _mm_packs_epi32(a0, a1); // samples are within +-1024
        put8(o0 + 8 * b, s0, ADD);
        if constexpr (OUT == FM_OUT_BOTH)
            put8(o1 + 8 * b, s0, ADD);
        if constexpr (SPLIT)
            put8(o1 + 8 * b, _mm_packs_epi32(b0, b1), ADD);
    }
    const int done = 8 * blocks;
    r.pc += (uint32_t)done * p.sc;
    r.pm += (uint32_t)done * p.sm;
    r.acc_c += done * r.slope_c;
    r.acc_m += done * r.slope_m;
    if (done < n)
        span_scalar(o0 + done, o1 ? o1 + done : nullptr, n - done, r, p, ADD, (fm_out)OUT);
}

#if MODNET_AVX2
// The AVX2 kernel: the same arithmetic as frames4 on eight 32-bit lanes. The sine reads
// stay one per value (a gather instruction was slower on the processors measured): each
// of the eight indices is taken out and its value inserted into a 16-bit lane, which one
// sign extension widens. The modulator's phases ride shifted left by 10 bits, so that
// the index is their top 12 bits with no mask (a cycle is 2^22 of phase).
//
// A voice's constants: set up once for a run of spans (run_avx2), or for one span.
struct fm_vec8_consts {
    __m256i sc, sm;   // phase steps per frame (sm shifted)
    __m256i dpc, dpm; // the same over eight frames
    __m256i mask, bias14, gain0, gain1, k, fb;
};

MODNET_INLINE_AVX2 fm_vec8_consts vec8_consts(const fm_params &p)
{
    fm_vec8_consts k;
    k.sc = _mm256_set1_epi32((int32_t)p.sc);
    k.sm = _mm256_set1_epi32((int32_t)(p.sm << 10));
    k.dpc = _mm256_slli_epi32(k.sc, 3);
    k.dpm = _mm256_slli_epi32(k.sm, 3);
    k.mask = _mm256_set1_epi32(SINE_SIZE - 1);
    k.bias14 = _mm256_set1_epi32(with_bias(0, 14));
    k.gain0 = _mm256_set1_epi32(with_bias(p.gain[0], 8));
    k.gain1 = _mm256_set1_epi32(with_bias(p.gain[1], 8));
    k.k = _mm256_set1_epi32(p.scaling_k);
    k.fb = _mm256_set1_epi32(with_bias(p.feedback, 8));
    return k;
}

// The sine value at the index in lane L of idx (indices are 0..4095: read unsigned, so
// that no sign extension is spent on them).
template <int L>
MODNET_INLINE_AVX2 int16_t sine_lane(const int16_t *sine, __m256i idx)
{
    return sine[(uint32_t)_mm256_extract_epi32(idx, L)];
}

MODNET_INLINE_AVX2 __m256i sine_at8(const int16_t *sine, __m256i idx)
{
    // Every word is written: the indices only give the first insert a source.
    __m128i v = _mm_insert_epi16(_mm256_castsi256_si128(idx), sine_lane<0>(sine, idx), 0);
    v = _mm_insert_epi16(v, sine_lane<1>(sine, idx), 1);
    v = _mm_insert_epi16(v, sine_lane<2>(sine, idx), 2);
    v = _mm_insert_epi16(v, sine_lane<3>(sine, idx), 3);
    v = _mm_insert_epi16(v, sine_lane<4>(sine, idx), 4);
    v = _mm_insert_epi16(v, sine_lane<5>(sine, idx), 5);
    v = _mm_insert_epi16(v, sine_lane<6>(sine, idx), 6);
    v = _mm_insert_epi16(v, sine_lane<7>(sine, idx), 7);
    return _mm256_cvtepi16_epi32(v);
}

template <bool SCALED>
MODNET_INLINE_AVX2 __m256i mod_level8(__m256i am, const fm_vec8_consts &k)
{
    __m256i em = _mm256_srai_epi32(am, 8);
    if constexpr (SCALED)
        em = _mm256_srai_epi32(_mm256_madd_epi16(em, k.k), 7);
    return _mm256_or_si256(em, k.bias14);
}

MODNET_INLINE_AVX2 __m256i car_level8(__m256i ac, const fm_vec8_consts &k)
{
    return _mm256_or_si256(_mm256_srai_epi32(ac, 8), k.bias14);
}

template <int MOD, bool SCALED, bool SPLIT, bool STEADY>
MODNET_INLINE_AVX2 void frames8(const int16_t *sine, __m256i pc, __m256i pm, __m256i ac, __m256i am,
                                const fm_vec8_consts &k, __m256i &s0, __m256i &s1)
{
    __m256i cidx = _mm256_srli_epi32(pc, 10);
    if constexpr (MOD != FM_MOD_OFF) {
        const __m256i midx = _mm256_srli_epi32(pm, 20); // pm: phases shifted left by 10
        const __m256i em = STEADY ? am : mod_level8<SCALED>(am, k);
        __m256i xm = sine_at8(sine, midx);
        if constexpr (MOD == FM_MOD_FEEDBACK) {
            const __m256i f = _mm256_srai_epi32(_mm256_madd_epi16(xm, k.fb), 8);
            xm = sine_at8(sine, _mm256_and_si256(_mm256_add_epi32(midx, f), k.mask));
        }
        cidx = _mm256_add_epi32(cidx, _mm256_srai_epi32(_mm256_madd_epi16(xm, em), 14));
    }
    const __m256i xc = sine_at8(sine, _mm256_and_si256(cidx, k.mask));
    const __m256i ec = STEADY ? ac : car_level8(ac, k);
    s0 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_srai_epi32(_mm256_madd_epi16(xc, k.gain0), 8), ec), 19);
    if constexpr (SPLIT)
        s1 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_srai_epi32(_mm256_madd_epi16(xc, k.gain1), 8), ec), 19);
}

// base + j x step (wrapping) for the frames j = 0..7.
MODNET_INLINE_AVX2 __m256i lanes(uint32_t base, __m256i step)
{
    return _mm256_add_epi32(_mm256_set1_epi32((int32_t)base),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), step));
}

MODNET_INLINE_AVX2 void put16(int16_t *o, __m256i v, bool add)
{
    auto *p = reinterpret_cast<__m256i *>(o);
    if (add)
        v = _mm256_add_epi16(v, _mm256_loadu_si256(p));
    _mm256_storeu_si256(p, v);
}

// Samples of frames 0-7 and 8-15 in 32-bit lanes as sixteen words in frame order.
MODNET_INLINE_AVX2 __m256i pack16(__m256i a, __m256i b)
{
    // Packing works per 128-bit half: (a0-3, b0-3, a4-7, b4-7). Samples are within +-1024.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// The running lanes of a span: phases and envelope accumulators of eight frames, and
// the envelopes' steps over eight frames.
struct fm_lanes8 {
    __m256i pc, pm, ac, am;
    __m256i dac, dam;
};

// Sixteen frames: the samples of each output in frame order (s1: a split voice's second
// output), the lanes moved on by sixteen frames.
template <int MOD, bool SCALED, int OUT, bool STEADY>
MODNET_INLINE_AVX2 void block16(const int16_t *sine, fm_lanes8 &l, const fm_vec8_consts &k, __m256i &s0,
                                __m256i &s1)
{
    constexpr bool SPLIT = OUT == FM_OUT_SPLIT;
    __m256i a[2], b[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int h = 0; h < 2; h++) {
        frames8<MOD, SCALED, SPLIT, STEADY>(sine, l.pc, l.pm, l.ac, l.am, k, a[h], b[h]);
        // The lanes step only after their last use above: stepping them earlier would
        // cost a register copy each (an empty statement the compiler cannot move across).
        asm("" : "+x"(l.pc), "+x"(l.pm), "+x"(l.ac), "+x"(l.am));
        l.pc = _mm256_add_epi32(l.pc, k.dpc);
        l.pm = _mm256_add_epi32(l.pm, k.dpm);
        if constexpr (!STEADY) {
            l.ac = _mm256_add_epi32(l.ac, l.dac);
            l.am = _mm256_add_epi32(l.am, l.dam);
        }
    }
    s0 = pack16(a[0], a[1]);
    s1 = SPLIT ? pack16(b[0], b[1]) : s0;
}

// A span sixteen frames at a time from lanes whose phases are set, the envelope lines
// given by their accumulators and slopes (frame 0's level is acc >> 8); the rest of the
// span (under sixteen frames) as one more block computed into a scratch copy (its lanes
// beyond the span are computed and dropped: they read the table in bounds and change
// nothing). The phase lanes end at frame n when n is a multiple of 16, else beyond it.
template <bool ADD, int OUT, int MOD, bool SCALED, bool STEADY>
MODNET_INLINE_AVX2 void blocks_avx2(int16_t *o0, int16_t *o1, int n, fm_lanes8 &l, int32_t acc_c, int32_t slope_c,
                                    int32_t acc_m, int32_t slope_m, const int16_t *sine, const fm_vec8_consts &k)
{
    const __m256i sc = _mm256_set1_epi32(slope_c), sm = _mm256_set1_epi32(slope_m);
    l.ac = lanes((uint32_t)acc_c, sc);
    l.am = lanes((uint32_t)acc_m, sm);
    l.dac = _mm256_slli_epi32(sc, 3);
    l.dam = _mm256_slli_epi32(sm, 3);
    if constexpr (STEADY) {
        l.ac = car_level8(l.ac, k);
        l.am = mod_level8<SCALED>(l.am, k);
    }
    // Counts up to 0 from minus the whole blocks' length, so that one add steps and tests.
    const ptrdiff_t whole = n & ~15;
    int16_t *const e0 = o0 + whole;
    int16_t *const e1 = o1 ? o1 + whole : nullptr;
    for (ptrdiff_t j = -whole; j < 0; j += 16) {
        __m256i s0, s1;
        block16<MOD, SCALED, OUT, STEADY>(sine, l, k, s0, s1);
        put16(e0 + j, s0, ADD);
        if constexpr (OUT != FM_OUT_MONO)
            put16(e1 + j, s1, ADD);
    }
    if (const int rest = n & 15) {
        int16_t t[2][16];
        __m256i s0, s1;
        block16<MOD, SCALED, OUT, STEADY>(sine, l, k, s0, s1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(t[0]), s0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(t[1]), s1);
        for (int j = 0; j < rest; j++) {
            put(e0 + j, t[0][j], ADD);
            if constexpr (OUT != FM_OUT_MONO)
                put(e1 + j, t[1][j], ADD);
        }
    }
}

// The phase lanes of frames 0..7 from the voice's phases (the modulator's shifted).
MODNET_INLINE_AVX2 void phase_lanes(fm_lanes8 &l, uint32_t pc, uint32_t pm, const fm_vec8_consts &k)
{
    l.pc = lanes(pc, k.sc);
    l.pm = lanes(pm << 10, k.sm);
}

// One span on its own (the kernels' table): the voice's constants for this span only.
template <bool ADD, int OUT, int MOD, bool SCALED, bool STEADY>
MODNET_TARGET_AVX2 void span_avx2(int16_t *o0, int16_t *o1, int n, fm_run &r, const fm_params &p)
{
    const fm_vec8_consts k = vec8_consts(p);
    fm_lanes8 l;
    phase_lanes(l, r.pc, r.pm, k);
    blocks_avx2<ADD, OUT, MOD, SCALED, STEADY>(o0, o1, n, l, r.acc_c, r.slope_c, r.acc_m, r.slope_m, p.sine, k);
    r.pc += (uint32_t)n * p.sc;
    r.pm += (uint32_t)n * p.sm;
    r.acc_c += n * r.slope_c;
    r.acc_m += n * r.slope_m;
}

// Spans of a voice for as long as both envelopes move inside their stages (the key held
// before both sustain positions, or released before both stages' last steps) and both
// operators sound and change level: attack, decay and release, a span at most every 256
// frames. The voice's vector constants are set up once and its phase lanes run on from
// span to span, so that a span costs little more than its frames. The rest (held
// levels, silent operators, a shortened envelope, the last step after the note-off and
// the voice's end) is plan_span's. Returns the frames rendered (0 when the voice is not
// in that state); the voice's phases and positions move on.
template <bool ADD, int OUT, int MOD, bool SCALED>
MODNET_TARGET_AVX2 int run_avx2(int16_t *out0, int16_t *out1, int frames, fm_voice &v, const fm_params &p)
{
    // Where each envelope leaves its stage's straight steps (steps end on multiples of 256).
    const int32_t stop_c = v.key_on ? p.sus_c : p.end_c - 256, stop_m = v.key_on ? p.sus_m : p.end_m - 256;
    int32_t pos_c = v.env_pos_c, pos_m = v.env_pos_m;
    int32_t total = frames;
    total = stop_c - pos_c < total ? stop_c - pos_c : total;
    total = stop_m - pos_m < total ? stop_m - pos_m : total;
    // The lines of the span at the positions, false where cheaper kernels serve.
    fm_env_span c, m;
    int32_t n;
    const auto lines = [&](int32_t left) {
        n = 256 - (pos_c & 255) < left ? 256 - (pos_c & 255) : left;
        n = 256 - (pos_m & 255) < n ? 256 - (pos_m & 255) : n;
        c = env_line(p.env_c, pos_c, p.hq, n, true);
        m = env_line(p.env_m, pos_m, p.hq, n, true);
        return !silent(c) && !silent(m) && (c.slope != 0 || m.slope != 0);
    };
    if (total <= 0 || (SCALED && p.scaling_k == 0) || !lines(total))
        return 0;
    const fm_vec8_consts k = vec8_consts(p);
    fm_lanes8 l;
    phase_lanes(l, v.phase_c, v.phase_m, k);
    int i = 0;
    do { // the first span's lines are those just checked
        int16_t *o1 = out1 ? out1 + i : nullptr;
        blocks_avx2<ADD, OUT, MOD, SCALED, false>(out0 + i, o1, n, l, c.acc, c.slope, m.acc, m.slope, p.sine, k);
        pos_c += n;
        pos_m += n;
        i += n;
        if (n & 15) // the rest's block ran the lanes on past frame i
            phase_lanes(l, v.phase_c + (uint32_t)i * p.sc, v.phase_m + (uint32_t)i * p.sm, k);
    } while (i < total && lines(total - i));
    v.phase_c += (uint32_t)i * p.sc;
    v.phase_m += (uint32_t)i * p.sm;
    v.env_pos_c = pos_c;
    v.env_pos_m = pos_m;
    return i;
}

using fm_run_fn = int (*)(int16_t *, int16_t *, int, fm_voice &, const fm_params &);

// run_avx2 by [add][out][feedback][scaled].
template <bool ADD, int OUT, int MOD>
constexpr fm_run_fn runs_scaled[2] = {run_avx2<ADD, OUT, MOD, false>, run_avx2<ADD, OUT, MOD, true>};
template <bool ADD, int OUT>
constexpr const fm_run_fn *runs_mod[2] = {runs_scaled<ADD, OUT, FM_MOD_PLAIN>, runs_scaled<ADD, OUT, FM_MOD_FEEDBACK>};
template <bool ADD>
constexpr const fm_run_fn *const *runs_out[3] = {runs_mod<ADD, FM_OUT_MONO>, runs_mod<ADD, FM_OUT_BOTH>,
                                                 runs_mod<ADD, FM_OUT_SPLIT>};
constexpr const fm_run_fn *const *const *runs[2] = {runs_out<false>, runs_out<true>};
#endif

using fm_span_fn = void (*)(int16_t *, int16_t *, int, fm_run &, const fm_params &);

// The kernel of one combination: AVX2 (WIDE) or SSE2.
template <bool WIDE, bool ADD, int OUT, int MOD, bool SCALED, bool STEADY>
constexpr fm_span_fn kernel()
{
#if MODNET_AVX2
    if constexpr (WIDE)
        return span_avx2<ADD, OUT, MOD, SCALED, STEADY>;
#endif
    return span_sse2<ADD, OUT, MOD, SCALED, STEADY>;
}

// Every kernel, by [wide][add][out][scaled][mod][steady]: a voice picks its row once,
// each span its entry.
using fm_kernel_row = fm_span_fn[3][2]; // [mod][steady]

template <bool WIDE, bool ADD, int OUT, bool SCALED>
constexpr fm_kernel_row kernel_row = {
    {kernel<WIDE, ADD, OUT, FM_MOD_OFF, false, false>(), kernel<WIDE, ADD, OUT, FM_MOD_OFF, false, true>()},
    {kernel<WIDE, ADD, OUT, FM_MOD_PLAIN, SCALED, false>(), kernel<WIDE, ADD, OUT, FM_MOD_PLAIN, SCALED, true>()},
    {kernel<WIDE, ADD, OUT, FM_MOD_FEEDBACK, SCALED, false>(), kernel<WIDE, ADD, OUT, FM_MOD_FEEDBACK, SCALED, true>()},
};

template <bool WIDE, bool ADD, int OUT>
constexpr const fm_kernel_row *rows_scaled[2] = {&kernel_row<WIDE, ADD, OUT, false>, &kernel_row<WIDE, ADD, OUT, true>};

template <bool WIDE, bool ADD>
constexpr const fm_kernel_row *const *rows_out[3] = {rows_scaled<WIDE, ADD, FM_OUT_MONO>,
                                                     rows_scaled<WIDE, ADD, FM_OUT_BOTH>,
                                                     rows_scaled<WIDE, ADD, FM_OUT_SPLIT>};

template <bool WIDE>
constexpr const fm_kernel_row *const *const *rows_add[2] = {rows_out<WIDE, false>, rows_out<WIDE, true>};

// The kernels for a voice's outputs and depth scaling, on the widest vectors the
// processor has; indexed by [mod][steady].
const fm_kernel_row &kernel_row_for(bool wide, bool add, fm_out out, bool scaled)
{
    return *(wide ? rows_add<true> : rows_add<false>)[add][out][scaled];
}
#endif

// A voice's next span: both envelopes' lines and the frames they hold for (at most
// `left`).
struct fm_span_plan {
    fm_env_span c, m;
    int32_t n;
};

inline fm_span_plan plan_span(const fm_voice &v, const fm_params &p, int32_t left)
{
    fm_span_plan s{env_span(p.env_c, v.env_pos_c, p.hq, v.key_on, p.sus_c, p.end_c, true),
                   env_span(p.env_m, v.env_pos_m, p.hq, v.key_on, p.sus_m, p.end_m, false), left};
    s.n = s.c.frames < s.n ? s.c.frames : s.n;
    s.n = s.m.frames < s.n ? s.m.frames : s.n;
    return s;
}

// Moves a voice's envelopes past a span (its phases are the caller's). False when the
// release ended the voice.
inline bool advance(fm_voice &v, const fm_params &p, const fm_span_plan &s)
{
    if (s.c.moves)
        v.env_pos_c += s.n;
    if (s.m.moves)
        v.env_pos_m += s.n;
    if (v.key_on) {
        if (v.env_pos_c > p.sus_c)
            v.env_pos_c = p.sus_c;
        if (v.env_pos_m > p.sus_m)
            v.env_pos_m = p.sus_m;
        return true;
    }
    if (v.env_pos_m >= p.end_m)
        v.env_pos_m = p.end_m >= 256 ? p.end_m - 256 : 0;
    if (v.env_pos_c >= p.end_c) {
        v.playing = 0;
        return false;
    }
    return true;
}

// What every span of a voice shares.
struct fm_voice_kind {
    fm_out out;
    bool quiet_gains; // no output channel has a gain
#if defined(__SSE2__)
    const fm_kernel_row *kernels; // null: the values do not fit the vector kernels
#endif
#if MODNET_AVX2
    fm_run_fn run; // null: no runs of moving spans (see run_avx2)
#endif
};

fm_voice_kind voice_kind(bool add, bool stereo, const fm_params &p)
{
    fm_voice_kind k;
    k.out = !stereo ? FM_OUT_MONO : (p.gain[0] == p.gain[1] ? FM_OUT_BOTH : FM_OUT_SPLIT);
    k.quiet_gains = p.gain[0] == 0 && (k.out != FM_OUT_SPLIT || p.gain[1] == 0);
#if defined(__SSE2__)
    const bool vector = p.gain[0] >= 0 && p.gain[0] <= 256 && p.gain[1] >= 0 && p.gain[1] <= 256 &&
                        (!p.scaled || (p.scaling_k >= 0 && p.scaling_k <= 128));
    const bool wide = modnet_use_avx2();
    k.kernels = vector ? &kernel_row_for(wide, add, k.out, p.scaled) : nullptr;
#if MODNET_AVX2
    k.run = vector && wide && !k.quiet_gains ? runs[add][k.out][p.feedback != 0][p.scaled] : nullptr;
#endif
#else
    (void)add;
#endif
    return k;
}

// One span of a voice, with its outputs and operators chosen once: only the phases move
// when nothing sounds; a silent modulator costs nothing per frame. ADD: add to the
// buffers (16-bit wrap) instead of writing them.
void render_span(bool add, const fm_voice_kind &kind, int16_t *o0, int16_t *o1, const fm_span_plan &s, fm_run &r,
                 const fm_params &p)
{
    const int32_t n = s.n;
    if (kind.quiet_gains || silent(s.c)) {
        if (!add) {
            mem_set(o0, n * (int)sizeof(int16_t), 0);
            if (o1)
                mem_set(o1, n * (int)sizeof(int16_t), 0);
        }
        r.pc += (uint32_t)n * p.sc;
        r.pm += (uint32_t)n * p.sm;
        return;
    }
    const bool mod_off = modulator_off(s.m, p);
    if (mod_off) {
        r.slope_m = 0;
        r.acc_m = 0;
    }
#if defined(__SSE2__)
    if (kind.kernels) {
        const int mod = mod_off ? FM_MOD_OFF : (p.feedback ? FM_MOD_FEEDBACK : FM_MOD_PLAIN);
        const bool steady = r.slope_c == 0 && r.slope_m == 0;
        (*kind.kernels)[mod][steady](o0, o1, n, r, p);
        return;
    }
#endif
    span_scalar(o0, o1, n, r, p, add, kind.out);
}

// Renders one voice into out0 and, with two channels, out1, span by span. Returns the
// frames produced (fewer when the release ended the voice).
int render_voice(bool add, int16_t *out0, int16_t *out1, int frames, fm_voice &voice, const fm_params &p)
{
    fm_voice v = voice;
    const fm_voice_kind kind = voice_kind(add, out1 != nullptr, p);
    int i = 0;
    while (i < frames) {
#if MODNET_AVX2
        if (kind.run) {
            i += kind.run(out0 + i, out1 ? out1 + i : nullptr, frames - i, v, p);
            if (i == frames)
                break;
        }
#endif
        const fm_span_plan s = plan_span(v, p, frames - i);
        fm_run r{v.phase_c, v.phase_m, s.c.acc, s.c.slope, s.m.acc, s.m.slope};
        render_span(add, kind, out0 + i, out1 ? out1 + i : nullptr, s, r, p);
        v.phase_c = r.pc;
        v.phase_m = r.pm;
        i += s.n;
        if (!advance(v, p, s))
            break;
    }
    voice = v;
    return i;
}

int polyphony(const fm_data *d) { return ctl_value(d, FM_CTL_POLYPHONY); }

modnet_result render(fm_data *d, int synth_num, int16_t **out, int frames, modnet_net *net)
{
    if (!out[0] || !d->sine4096 || !d->env_c || !d->env_m)
        return 0;
    int mode = ctl_value(d, FM_CTL_MODE);
    int channels = (mode == 1 || mode == 3) ? 1 : 2;
    modnet_set_outputs_num(channels, synth_num, net);
    if (channels == 2 && !out[1])
        channels = 1;
    if (d->env_dirty)
        build_envelopes(d);

    fm_params p{};
    p.sine = d->sine4096;
    p.env_c = d->env_c;
    p.env_m = d->env_m;
    p.hq = mode < 2;
    p.sus_c = (ctl_value(d, FM_CTL_C_ATTACK) + ctl_value(d, FM_CTL_C_DECAY)) * 256;
    p.sus_m = (ctl_value(d, FM_CTL_M_ATTACK) + ctl_value(d, FM_CTL_M_DECAY)) * 256;
    p.end_c = d->env_end_c * 256;
    p.end_m = d->env_end_m * 256;
    p.feedback = ctl_value(d, FM_CTL_M_FEEDBACK);
    const int cmul = ctl_value(d, FM_CTL_C_FREQ_MUL), mmul = ctl_value(d, FM_CTL_M_FREQ_MUL);
    const int scaling = ctl_value(d, FM_CTL_M_SCALING);
    const int volume = ctl_value(d, FM_CTL_C_VOLUME), pan = ctl_value(d, FM_CTL_PANNING);

    bool written = false;
    const int voices = polyphony(d);
    for (int n = 0; n < voices; n++) {
        fm_voice &vo = d->voices[n];
        if (!vo.playing)
            continue;
        p.sc = cmul ? vo.step * (uint32_t)cmul : vo.step >> 1;
        p.sm = mmul ? vo.step * (uint32_t)mmul : vo.step >> 1;
        p.scaled = scaling > 0;
        p.scaling_k = 0;
        if (p.scaled) {
            int k = 128 - vo.note;
            for (int j = 1; j < scaling; j++)
                k = ((128 - vo.note) * k) >> 7;
            p.scaling_k = k;
        }
        int32_t a = (vo.velocity * volume) >> 8;
        int32_t gains[2] = {a, a};
        if (pan >= 128)
            gains[0] = (a * (256 - pan)) >> 7;
        else
            gains[1] = (a * pan) >> 7;

        p.gain[0] = gains[0];
        p.gain[1] = channels == 2 ? gains[1] : gains[0];
        const int done = render_voice(written, out[0], channels == 2 ? out[1] : nullptr, frames, vo, p);
        if (!written && done < frames)
            for (int k = 0; k < channels; k++)
                mem_set(out[k] + done, (frames - done) * (int)sizeof(int16_t), 0);
        written = true;
    }
    return written ? 1 : 0;
}

int note_on(fm_data *d, modnet_net *net)
{
    const int voices = polyphony(d);
    const int v = modnet_pick_voice(d->voices, voices, &d->next_voice);

    fm_voice &vo = d->voices[v];
    int32_t step = 0, frac = 0;
    modnet_freq_to_step(modnet_pitch_to_freq(net->pitch), FM_RATE, &step, &frac);
    vo = fm_voice{};
    vo.step = ((uint32_t)step << 16) | (uint32_t)frac;
    vo.playing = 1;
    vo.velocity = net->velocity;
    vo.channel_id = net->channel_id;
    vo.note = net->note;
    vo.key_on = 1;
    return v;
}

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module FM_MODULE = modnet_source_record(
    "FM",
    "FM Synthesizer.\n(Frequency Modulation)\n\"C\" - carrier\n\"M\" - "
    "modulator\nInternal sampling frequency: 44100 Hz",
    sizeof(fm_data), FM_CTLS_DESC);

void init(fm_data *d, int synth_num, modnet_net *net)
{
    mem_set(d, sizeof(*d), 0);
    modnet_module_register_ctls(&FM_MODULE, synth_num, d->ctl, net);
    d->freq_table = linear_freq_table;
    d->sine4096 = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, SINE_SIZE * (int)sizeof(int16_t), "modnet_fm"));
    d->env_c = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, ENV_SIZE * (int)sizeof(int16_t), "modnet_fm"));
    d->env_m = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, ENV_SIZE * (int)sizeof(int16_t), "modnet_fm"));
    if (d->sine4096)
        build_sine(d->sine4096);
    d->env_dirty = 1;
}

void close(fm_data *d)
{
    mem_free(d->sine4096);
    mem_free(d->env_c);
    mem_free(d->env_m);
    d->sine4096 = d->env_c = d->env_m = nullptr;
}

} // namespace

modnet_result modnet_fm_handler(void *data, int synth_num, int16_t **channels_in, int16_t **channels_out, int frames,
                                int command, modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<fm_data *>(data);
    modnet_result answer = 0;
    if (modnet_module_answer(&FM_MODULE, command, d, net, &answer))
        return answer;
    switch (command) {
    case MODNET_CMD_INIT:
        init(d, synth_num, net);
        return 0;
    case MODNET_CMD_RENDER:
        return render(d, synth_num, channels_out, frames, net);
    case MODNET_CMD_NOTE_ON:
        return note_on(d, net);
    case MODNET_CMD_SET_PITCH:
        if (fm_voice *v = modnet_owned_voice(d->voices, VOICES, net)) {
            int32_t step = 0, frac = 0;
            modnet_freq_to_step(modnet_pitch_to_freq(net->pitch), FM_RATE, &step, &frac);
            v->step = ((uint32_t)step << 16) | (uint32_t)frac;
        }
        return 1;
    case MODNET_CMD_SET_LOCAL_CTL:
    case MODNET_CMD_SET_GLOBAL_CTL:
        // The network stores the value; the tables follow at the next render.
        d->env_dirty = 1;
        return 0;
    case MODNET_CMD_CLOSE:
        close(d);
        return 0;
    default:
        return modnet_voice_command(d->voices, VOICES, &fm_voice::key_on, command, net);
    }
}
