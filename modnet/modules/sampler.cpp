// Sampler: plays an instrument of up to 16 recorded samples (8- or 16-bit, mono or
// stereo, forward or ping-pong loops) through a keyboard map, with volume and panning
// envelopes, fade-out and auto-vibrato computed once per sequencer tick, optional
// linear interpolation of the sample data and optional per-tick gain ramps.
//
// Instrument and samples live in the synth's chunks (modnet/sampler.h): chunk 0 the
// instrument record, 2s+1 and 2s+2 the header and data of sample s. The GUI changes
// them under `lock`; the render holds `lock` for its whole call and refreshes its
// working pointers from the chunks every time, checking every chunk's size, so nothing
// it reads lies outside a chunk whatever the records say.
#include "modnet/sampler.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modnet/dsp.h"
#include "modnet/module_record.h"
#include "modnet/simd.h"
#include "modnet/voices.h"

#if MODNET_AVX2
#include <immintrin.h>
#endif

namespace {

const char SAMPLER_INFO[] =
    "Sampler.\nSupported file formats: WAV, XI, FLAC, Ogg,\nOpus, MP3, AIFF\n\nAvailable local controllers:\n * Pan";

constexpr int32_t SAMPLER_FULL_FADE = 65536;
constexpr int64_t SAMPLER_GAIN_LIMIT = 65536;

// ---------------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------------

// The chunk if it exists and holds at least min_size bytes, else null.
void *sampler_chunk(int slot, int num, int min_size, modnet_net *net, int *size = nullptr,
                    int *flags = nullptr)
{
    int chunk_size = 0, chunk_flags = 0;
    if (modnet_get_chunk_info(slot, num, net, &chunk_size, &chunk_flags) != 0 || chunk_size < min_size ||
        chunk_size <= 0)
        return nullptr;
    if (size)
        *size = chunk_size;
    if (flags)
        *flags = chunk_flags;
    return modnet_get_chunk(slot, num, net);
}

int sampler_bytes_per_frame(uint8_t type)
{
    return ((type & SAMPLER_TYPE_16BIT) ? 2 : 1) * ((type & SAMPLER_TYPE_STEREO) ? 2 : 1);
}

// Refreshes the working pointers from the chunks. A data chunk of float samples is not
// played; a header length beyond the data is cut to the data by sample_frames.
void sampler_refresh(sampler_data *d, int slot, modnet_net *net)
{
    for (int s = 0; s < SAMPLER_MAX_SAMPLES; s++) {
        sampler_sample *hdr = sampler_get_header(slot, s, net);
        int size = 0, flags = 0;
        void *data = sampler_chunk(slot, sampler_data_chunk(s), 1, net, &size, &flags);
        d->sample_headers[s] = hdr;
        d->sample_data[s] = nullptr;
        d->sample_frames[s] = 0;
        if (hdr && data && !(flags & SAMPLER_DATA_FLOAT)) {
            d->sample_data[s] = data;
            d->sample_frames[s] = size / sampler_bytes_per_frame(hdr->type);
        }
    }
}

// ---------------------------------------------------------------------------------
// Voices
// ---------------------------------------------------------------------------------

int sampler_polyphony(const sampler_data *d)
{
    return dsp_clamp(d->ctls[SAMPLER_CTL_POLYPHONY], 1, SAMPLER_MAX_VOICES);
}

// The first free voice from the cursor, or the one after the cursor when all are busy.
int sampler_alloc_voice(sampler_data *d)
{
    int poly = sampler_polyphony(d);
    int start = d->next_voice;
    if (start < 0 || start >= poly)
        start = 0;
    for (int i = 0; i < poly; i++) {
        int v = (start + i) % poly;
        if (!d->voices[v].playing) {
            d->next_voice = v;
            return v;
        }
    }
    int v = start + 1 < poly ? start + 1 : 0;
    d->next_voice = v;
    return v;
}

void sampler_set_step(sampler_voice *v, int pitch, modnet_net *net)
{
    modnet_freq_to_step(modnet_pitch_to_freq(pitch), net->sampling_freq, &v->step, &v->step_frac);
}

int sampler_note_on_locked(sampler_data *d, int slot, modnet_net *net)
{
    int vn = sampler_alloc_voice(d);
    const sampler_instrument *ins = sampler_get_instrument(slot, net);
    if (!ins)
        return 0;
    int n = dsp_clamp(net->note, 0, SAMPLER_NOTES - 1);
    int s = ins->sample_map[n];
    if (ins->samples_num == 0 || s >= ins->samples_num || s >= SAMPLER_MAX_SAMPLES)
        return 0;
    const sampler_sample *hdr = sampler_get_header(slot, s, net);
    if (!hdr)
        return 0;

    sampler_voice *v = &d->voices[vn];
    *v = {};
    v->sample = s;
    v->playing = 1;
    v->velocity = net->velocity;
    v->channel_id = net->channel_id;
    v->fade = SAMPLER_FULL_FADE;
    v->ramp_reset = 1;
    v->key_on = 1;
    v->pan = 128;

    // Sample and instrument tuning on top of the note; the last term carries the synth's
    // own finetune and relative note out of the event pitch.
    int note = net->note;
    int tuned = note + hdr->relative_note + ins->relative_note;
    if (tuned < 0)
        tuned = 0;
    int period = 7680 - 64 * tuned - dsp_asr(hdr->finetune, 1) - dsp_asr(ins->finetune, 1) -
                 dsp_asr(30720 - 256 * note - net->pitch, 2);
    v->pitch = 4 * period;
    v->pitch_offset = net->pitch - v->pitch;
    sampler_set_step(v, v->pitch, net);
    d->tick_pos = SAMPLER_TICK_NOW;
    return vn;
}

// ---------------------------------------------------------------------------------
// Envelopes, panning, gains and vibrato: once per tick and voice
// ---------------------------------------------------------------------------------

// x of envelope point i; indices from a record are limited to the 12 points.
int sampler_point_x(const sampler_env_point *points, int i)
{
    return points[i < SAMPLER_ENV_POINTS ? i : SAMPLER_ENV_POINTS - 1].x;
}

int sampler_last_point(int points_num)
{
    int n = points_num < SAMPLER_ENV_POINTS ? points_num : SAMPLER_ENV_POINTS;
    return n > 0 ? n - 1 : 0;
}

int sampler_table_at(const int16_t *table, int pos)
{
    return table[dsp_clamp(pos, 0, SAMPLER_ENV_TABLE - 1)];
}

// Runs one tick of voice v. Returns false when the voice stopped.
bool sampler_tick(sampler_data *d, sampler_voice *v, const sampler_instrument *ins, const sampler_sample *hdr,
                  int tick_frames, modnet_net *net)
{
    // 1. Volume envelope and fade-out, env 0..1024.
    int env;
    if (ins->vol_type & SAMPLER_ENV_ON) {
        const sampler_env_point *pts = ins->vol_points;
        int last_x = sampler_point_x(pts, sampler_last_point(ins->vol_points_num));
        if ((ins->vol_type & SAMPLER_ENV_LOOP) && v->vol_env_pos >= sampler_point_x(pts, ins->vol_loop_end))
            v->vol_env_pos = sampler_point_x(pts, ins->vol_loop_start);
        bool at_end = false;
        if (v->vol_env_pos >= last_x) {
            v->vol_env_pos = last_x;
            at_end = true;
        }
        if (!v->key_on) {
            v->fade -= 2 * ins->vol_fadeout;
            if (v->fade < 0) {
                v->fade = 0;
                v->playing = 0;
                return false;
            }
        }
        env = (v->fade * sampler_table_at(ins->vol_table, v->vol_env_pos)) >> 16;
        if (!(ins->vol_type & SAMPLER_ENV_LOOP) && at_end && env == 0) {
            v->playing = 0;
            return false;
        }
        bool held = (ins->vol_type & SAMPLER_ENV_SUSTAIN) && v->key_on &&
                    v->vol_env_pos >= sampler_point_x(pts, ins->vol_sustain);
        if (!held)
            v->vol_env_pos++;
    } else {
        if (!v->key_on) {
            v->playing = 0;
            return false;
        }
        env = 1024;
    }

    // 2. Panning envelope, penv 0..256 (128 = centre).
    int penv = 128;
    if (ins->pan_type & SAMPLER_ENV_ON) {
        const sampler_env_point *pts = ins->pan_points;
        int last_x = sampler_point_x(pts, sampler_last_point(ins->pan_points_num));
        if ((ins->pan_type & SAMPLER_ENV_LOOP) && v->pan_env_pos >= sampler_point_x(pts, ins->pan_loop_end))
            v->pan_env_pos = sampler_point_x(pts, ins->pan_loop_start);
        if (v->pan_env_pos >= last_x)
            v->pan_env_pos--;
        penv = sampler_table_at(ins->pan_table, v->pan_env_pos) >> 2;
        bool held = (ins->pan_type & SAMPLER_ENV_SUSTAIN) && v->key_on &&
                    v->pan_env_pos >= sampler_point_x(pts, ins->pan_sustain);
        if (!held)
            v->pan_env_pos++;
    }

    // 3. Pan law: 512 per side at the centre, one side only at the extremes.
    int pan = penv + d->ctls[SAMPLER_CTL_PANNING] + v->pan + hdr->panning - 384;
    int gain_l, gain_r;
    if (pan < 0) {
        gain_l = 512;
        gain_r = 0;
    } else if (pan > 256) {
        gain_l = 0;
        gain_r = 512;
    } else {
        gain_l = (256 - pan) * 4 < 512 ? (256 - pan) * 4 : 512;
        gain_r = pan * 4 < 512 ? pan * 4 : 512;
    }

    // 4. Gains; all defaults and a full envelope give 512.
    if (ins->volume < 64)
        env = env * ins->volume / 64;
    int64_t volume = dsp_clamp(d->ctls[SAMPLER_CTL_VOLUME], 0, 512);
    int64_t svol = hdr->volume;
    int64_t vel = v->velocity;
    int64_t new_l = vel * (volume * ((svol * ((env * gain_l) >> 10)) / 64) / 256) / 256;
    int64_t new_r = vel * (volume * ((svol * ((env * gain_r) >> 10)) / 64) / 256) / 256;
    // Sound records give at most 1024 (4080 with a sample volume of 255); the limit only
    // keeps gains x4096 and their ramps inside 32 bits for records edited out of range.
    new_l = new_l < -SAMPLER_GAIN_LIMIT ? -SAMPLER_GAIN_LIMIT : new_l > SAMPLER_GAIN_LIMIT ? SAMPLER_GAIN_LIMIT : new_l;
    new_r = new_r < -SAMPLER_GAIN_LIMIT ? -SAMPLER_GAIN_LIMIT : new_r > SAMPLER_GAIN_LIMIT ? SAMPLER_GAIN_LIMIT : new_r;

    // 5. Gain ramps over the coming tick.
    if (d->ctls[SAMPLER_CTL_VOLUME_INTERP]) {
        if (v->ramp_reset) {
            v->target_l = (int32_t)new_l;
            v->target_r = (int32_t)new_r;
            v->ramp_reset = 0;
        }
        v->ramp_frames = tick_frames;
        v->ramp_step_l = (int32_t)((new_l - v->target_l) * 4096 / tick_frames);
        v->ramp_step_r = (int32_t)((new_r - v->target_r) * 4096 / tick_frames);
        v->vol_l = v->target_l * 4096;
        v->vol_r = v->target_r * 4096;
        v->target_l = (int32_t)new_l;
        v->target_r = (int32_t)new_r;
    } else {
        v->vol_l = (int32_t)new_l * 4096;
        v->vol_r = (int32_t)new_r * 4096;
    }

    // 6. Auto-vibrato, in 1/64 semitone units of the period.
    int delta = 0;
    if (ins->vib_depth > 0) {
        int depth = ins->vib_depth;
        switch (ins->vib_type) {
        case 0:
            delta = (depth * d->sine[v->vib_pos & 255]) >> 8;
            if (v->vib_pos > 0)
                delta = -delta;
            break;
        case 1:
            delta = (depth * dsp_asr(-v->vib_pos, 1)) >> 4;
            break;
        case 2:
            delta = (depth * 127) >> 4;
            if (v->vib_pos < 0)
                delta = -delta;
            break;
        default:
            break;
        }
        if (ins->vib_sweep > 0) {
            delta = delta * v->vib_sweep_pos / ins->vib_sweep;
            v->vib_sweep_pos += 2;
            if (v->vib_sweep_pos > ins->vib_sweep)
                v->vib_sweep_pos = ins->vib_sweep;
        }
        v->vib_pos += 2 * ins->vib_rate;
        if (v->vib_pos > 255)
            v->vib_pos -= 512;
    }

    // 7. The step for the coming tick.
    sampler_set_step(v, v->pitch + 4 * delta, net);
    return true;
}

// ---------------------------------------------------------------------------------
// Mixing
// ---------------------------------------------------------------------------------

// What the mixer needs of a sample, made safe: 0 <= length <= the data's frames, and a
// loop (ll > 0) only when it starts inside the data. A loop end beyond the data is kept:
// the voice then stops at the end of the data, as a sample without loop does.
struct sampler_play {
    int32_t length;
    int32_t loop_type; // SAMPLER_LOOP_FORWARD, SAMPLER_LOOP_PINGPONG, else none
    int32_t l0, ll, end;
};

sampler_play sampler_play_of(const sampler_sample *hdr, int32_t frames)
{
    sampler_play p{};
    p.length = hdr->length < frames ? hdr->length : frames;
    if (p.length < 0)
        p.length = 0;
    p.loop_type = hdr->type & SAMPLER_LOOP_MASK;
    p.l0 = hdr->loop_start;
    p.ll = hdr->loop_length;
    if (p.l0 < 0 || p.l0 >= p.length || p.ll <= 0) {
        p.l0 = 0;
        p.ll = 0;
    }
    if (p.ll > INT32_MAX - p.l0)
        p.ll = INT32_MAX - p.l0; // the end stays representable
    p.end = p.l0 + p.ll;
    return p;
}

// One frame of one voice by the full rules: loop ends, direction changes, the sample's
// end, the neighbour at the loop end, the gain ramp. S is the stored sample type (8-bit
// data counts x256), CH the channels per frame. Positions are frames with a 16-bit
// fraction; gains x4096; the product (gain >> 7) * value >> 20 puts a full-scale sample
// at the gain / 2^12 level of 1.0 = 1024. Returns false when the voice reached its end
// (nothing is mixed then). The spans below play the frames where these rules reduce to
// fetch, step and mix; this function plays every other frame.
template <typename S, int CH>
bool sampler_frame(sampler_voice *v, const S *data, const sampler_play &p, bool looping, bool interp, bool ramp,
                   int32_t &pos, int32_t &frac, int16_t *out0, int16_t *out1)
{
    constexpr int32_t scale = sizeof(S) == 1 ? 256 : 1;
    const int32_t step = v->step, step_frac = v->step_frac;
    if (looping && pos >= p.end) {
        if (p.loop_type == SAMPLER_LOOP_FORWARD) {
            pos -= ((pos - p.end) / p.ll + 1) * p.ll;
        } else {
            frac -= step_frac;
            if (frac < 0) {
                frac += 65536;
                pos--;
            }
            pos -= step;
            v->reverse = 1;
        }
    }
    if (v->reverse) {
        if (p.loop_type != SAMPLER_LOOP_PINGPONG) {
            v->reverse = 0;
        } else if (pos < p.l0) {
            frac += step_frac;
            if (frac > 65535) {
                frac -= 65536;
                pos++;
            }
            pos += step;
            v->reverse = 0;
        }
    }
    if (pos >= p.length) {
        pos = p.length;
        frac = 0;
        return false;
    }
    int32_t left = 0, right = 0;
    if (pos >= 0) { // below 0 only on a broken ping-pong loop: nothing is read
        const S *x0 = data + (size_t)pos * CH;
        if (interp) {
            int32_t next;
            if (looping && pos >= p.end - 1)
                next = p.loop_type == SAMPLER_LOOP_FORWARD ? p.l0 : pos;
            else
                next = pos + 1 < p.length ? pos + 1 : p.length - 1;
            const S *x1 = data + (size_t)next * CH;
            int32_t w1 = frac >> 1, w0 = 32767 - w1;
            left = (x0[0] * scale * w0 + x1[0] * scale * w1) >> 15;
            right = CH == 2 ? (x0[CH - 1] * scale * w0 + x1[CH - 1] * scale * w1) >> 15 : left;
        } else {
            left = x0[0] * scale;
            right = CH == 2 ? x0[CH - 1] * scale : left;
        }
    }
    if (v->reverse) {
        frac -= step_frac;
        if (frac < 0) {
            frac += 65536;
            pos--;
        }
        pos -= step;
    } else {
        frac += step_frac;
        if (frac > 65535) {
            frac -= 65536;
            pos++;
        }
        pos += step;
    }
    if (ramp && v->ramp_frames > 0) {
        v->vol_l += v->ramp_step_l;
        v->vol_r += v->ramp_step_r;
        v->ramp_frames--;
    }
    *out0 = dsp_wrap16(*out0 + (int32_t)(((int64_t)dsp_asr(v->vol_l, 7) * left) >> 20));
    *out1 = dsp_wrap16(*out1 + (int32_t)(((int64_t)dsp_asr(v->vol_r, 7) * right) >> 20));
    return true;
}

// Frames, from position pos.frac on and at most n, whose full rules reduce to "fetch at
// pos (and pos + 1 when interpolating), step by `st`, mix": no loop end, sample end,
// change of direction or end-of-data neighbour falls among them. 0 when the next frame
// needs the full rules. st is the step as one 48.16 word (step << 16 | step_frac).
int sampler_span(const sampler_voice *v, const sampler_play &p, bool looping, bool interp, int32_t pos,
                 int32_t frac, int64_t st, int n)
{
    if (pos < 0)
        return 0;
    // Forward, the position must stay below lim: below the sample's end (its last frame
    // when interpolating, whose neighbour is itself) and below the loop end (the frame
    // before it when interpolating, whose neighbour is the loop start or itself).
    int64_t lim = interp ? (int64_t)p.length - 1 : p.length;
    if (looping) {
        int64_t e = interp ? (int64_t)p.end - 1 : p.end;
        lim = e < lim ? e : lim;
    }
    if (pos >= lim)
        return 0;
    const int64_t a = ((int64_t)pos << 16) | frac;
    int64_t k;
    if (!v->reverse) {
        if (st == 0)
            return n;
        k = ((lim << 16) - a + st - 1) / st;
    } else {
        // Backward, only within a ping-pong loop, down to its start.
        if (!looping || p.loop_type != SAMPLER_LOOP_PINGPONG || pos < p.l0)
            return 0;
        if (st == 0)
            return n;
        k = (a - ((int64_t)p.l0 << 16)) / st + 1;
    }
    return k < n ? (int)k : n;
}

// The frame value at position a (48.16) when the neighbour is the next frame.
template <typename S, int CH, bool INTERP>
inline void sampler_fetch(const S *data, int64_t a, int32_t &left, int32_t &right)
{
    constexpr int32_t scale = sizeof(S) == 1 ? 256 : 1;
    const S *x0 = data + (size_t)(a >> 16) * CH;
    if (INTERP) {
        const int32_t w1 = (int32_t)(a & 0xFFFF) >> 1, w0 = 32767 - w1;
        left = (x0[0] * scale * w0 + x0[CH] * scale * w1) >> 15;
        right = CH == 2 ? (x0[1] * scale * w0 + x0[CH + 1] * scale * w1) >> 15 : left;
    } else {
        left = x0[0] * scale;
        right = CH == 2 ? x0[1] * scale : left;
    }
}

// k span frames, one at a time. With RAMP the gains x4096 step by rs_l / rs_r before
// each frame is mixed (the caller limits k to the frames left in the ramp).
template <typename S, int CH, bool INTERP, bool RAMP>
void sampler_span_scalar(const S *data, int64_t &a, int64_t da, int32_t &vol_l, int32_t &vol_r, int32_t rs_l,
                         int32_t rs_r, int16_t *out0, int16_t *out1, int k)
{
    int64_t pa = a;
    int32_t vl = vol_l, vr = vol_r;
    int32_t gl = dsp_asr(vl, 7), gr = dsp_asr(vr, 7);
    for (int i = 0; i < k; i++) {
        int32_t left, right;
        sampler_fetch<S, CH, INTERP>(data, pa, left, right);
        pa += da;
        if (RAMP) {
            vl += rs_l;
            vr += rs_r;
            gl = dsp_asr(vl, 7);
            gr = dsp_asr(vr, 7);
        }
        out0[i] = dsp_wrap16(out0[i] + (int32_t)(((int64_t)gl * left) >> 20));
        out1[i] = dsp_wrap16(out1[i] + (int32_t)(((int64_t)gr * right) >> 20));
    }
    a = pa;
    vol_l = vl;
    vol_r = vr;
}

#if defined(__SSE2__)
// g (gain x4096 >> 7) as m * 2^s with m a signed 16-bit value and 0 <= s <= 4, so that
// (g * x) >> 20 = ((m * x) >> 16) >> (4 - s): the high half of a 16 x 16-bit product and
// a shift. Steady gains are whole gains x32, so this holds up to gain 16383.
bool sampler_gain16(int32_t g, int16_t &m, int &shift)
{
    for (int s = 4; s >= 0; s--) {
        if ((g & ((1 << s) - 1)) == 0 && dsp_asr(g, s) >= INT16_MIN && dsp_asr(g, s) <= INT16_MAX) {
            m = (int16_t)dsp_asr(g, s);
            shift = 4 - s;
            return true;
        }
    }
    return false;
}

// The next frame's position: 48.16 as p (frames) and f (fraction << 16), so that a step
// is one add with carry (or subtract with borrow) and p indexes the data directly.
template <bool REV>
inline void sampler_step32(uint64_t &p, uint32_t &f, uint64_t step, uint32_t step_frac32)
{
    uint32_t f2;
    if constexpr (REV) {
        const bool borrow = __builtin_sub_overflow(f, step_frac32, &f2);
        p -= step + borrow;
    } else {
        const bool carry = __builtin_add_overflow(f, step_frac32, &f2);
        p += step + carry;
    }
    f = f2;
}

// The frame value pair (x0, x1) at p, as one 32-bit lane of 16-bit values (8-bit data
// as x * 256 after the caller's widening: here its two bytes in the low half).
template <typename S>
inline __m128i sampler_pair(const S *data, uint64_t p)
{
    if constexpr (sizeof(S) == 2) {
        int32_t q;
        std::memcpy(&q, data + p, 4);
        return _mm_cvtsi32_si128(q);
    } else {
        uint16_t q;
        std::memcpy(&q, data + p, 2);
        return _mm_cvtsi32_si128(q);
    }
}

// Frame p's bytes (x0, x1) of 8-bit data into 16-bit lane J, then one step.
template <int J, bool REV>
inline __m128i sampler_insert_pair8(__m128i b, const int8_t *data, uint64_t &p, uint32_t &f, uint64_t step,
                                    uint32_t step_frac32)
{
    uint16_t q;
    std::memcpy(&q, data + p, 2);
    sampler_step32<REV>(p, f, step, step_frac32);
    return _mm_insert_epi16(b, q, J);
}

// Frame p's value (8-bit data x 256) into 16-bit lane J, then one step.
template <int J, bool REV, typename S>
inline __m128i sampler_insert_value(__m128i x, const S *data, uint64_t &p, uint32_t &f, uint64_t step,
                                    uint32_t step_frac32)
{
    const int v = sizeof(S) == 2 ? data[p] : data[p] * 256;
    sampler_step32<REV>(p, f, step, step_frac32);
    return _mm_insert_epi16(x, v, J);
}

// The values of 8 mono frames from position (p, f) on, one step after each, as 16-bit
// lanes: interpolated by one multiply-add of the pair (x0, x1) with the weights
// (32767 - w1, w1) (exact since both weights fit 15 bits; the value, -32768..32766 or
// x0 itself, then fits 16 bits), frac holding the frames' 16-bit fractions.
template <typename S, bool INTERP, bool REV>
inline __m128i sampler_mono8(const S *data, uint64_t &p, uint32_t &f, uint64_t step, uint32_t step_frac32, __m128i frac)
{
    __m128i x;
    if constexpr (INTERP) {
        __m128i lo, hi;
        if constexpr (sizeof(S) == 2) {
            __m128i q[8];
            for (int j = 0; j < 8; j++) {
                q[j] = sampler_pair(data, p);
                sampler_step32<REV>(p, f, step, step_frac32);
            }
            lo = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpacklo_epi32(q[2], q[3]));
            hi = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q[4], q[5]), _mm_unpacklo_epi32(q[6], q[7]));
        } else {
            // The (x0, x1) bytes of frame j go straight into 16-bit lane j.
            __m128i b = _mm_setzero_si128();
            b = sampler_insert_pair8<0, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<1, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<2, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<3, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<4, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<5, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<6, REV>(b, data, p, f, step, step_frac32);
            b = sampler_insert_pair8<7, REV>(b, data, p, f, step, step_frac32);
            lo = _mm_unpacklo_epi8(_mm_setzero_si128(), b);
            hi = _mm_unpackhi_epi8(_mm_setzero_si128(), b);
        }
        const __m128i w1 = _mm_srli_epi16(frac, 1);
        const __m128i w0 = _mm_xor_si128(w1, _mm_set1_epi16(0x7FFF)); // 32767 - w1
        const __m128i vlo = _mm_srai_epi32(_mm_madd_epi16(lo, _mm_unpacklo_epi16(w0, w1)), 15);
        const __m128i vhi = _mm_srai_epi32(_mm_madd_epi16(hi, _mm_unpackhi_epi16(w0, w1)), 15);
        x = _mm_packs_epi32(vlo, vhi);
    } else {
        // Each frame's value straight into its lane (through memory the 8 values would
        // wait for their stores).
        x = _mm_setzero_si128();
        x = sampler_insert_value<0, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<1, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<2, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<3, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<4, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<5, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<6, REV>(x, data, p, f, step, step_frac32);
        x = sampler_insert_value<7, REV>(x, data, p, f, step, step_frac32);
    }
    return x;
}

// The frame at p of stereo data as 16-bit (L0, R0) and, with its neighbour, (L1, R1)
// in the low 64 bits (8-bit data widened to x * 256).
template <typename S, bool INTERP>
inline __m128i sampler_stereo_frame(const S *data, uint64_t p)
{
    if constexpr (sizeof(S) == 2) {
        if constexpr (INTERP) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(data + 2 * p));
        } else {
            int32_t q;
            std::memcpy(&q, data + 2 * p, 4);
            return _mm_cvtsi32_si128(q);
        }
    } else {
        int32_t q = 0;
        std::memcpy(&q, data + 2 * p, INTERP ? 4 : 2);
        return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi32_si128(q));
    }
}

// The left and right values of 8 stereo frames from position (p, f) on, one step after
// each, as 16-bit lanes: left and right interpolated by one multiply-add each, the pair
// reordered to (L0, L1, R0, R1) and weighed by (w0, w1, w0, w1).
template <typename S, bool INTERP, bool REV>
inline void sampler_stereo8(const S *data, uint64_t &p, uint32_t &f, uint64_t step, uint32_t step_frac32, __m128i frac,
                            __m128i &left, __m128i &right)
{
    __m128i q[8];
    for (int j = 0; j < 8; j++) {
        q[j] = sampler_stereo_frame<S, INTERP>(data, p);
        sampler_step32<REV>(p, f, step, step_frac32);
    }
    if constexpr (INTERP) {
        const __m128i w1 = _mm_srli_epi16(frac, 1);
        const __m128i w0 = _mm_xor_si128(w1, _mm_set1_epi16(0x7FFF)); // 32767 - w1
        const __m128i w03 = _mm_unpacklo_epi16(w0, w1), w47 = _mm_unpackhi_epi16(w0, w1);
        const __m128i w[4] = {_mm_unpacklo_epi32(w03, w03), _mm_unpackhi_epi32(w03, w03),
                              _mm_unpacklo_epi32(w47, w47), _mm_unpackhi_epi32(w47, w47)};
        __m128i lr[4]; // (L, L, R, R) of two frames as 32-bit lanes, then (L, L, R, R)
        for (int j = 0; j < 4; j++) {
            __m128i two = _mm_unpacklo_epi64(q[2 * j], q[2 * j + 1]);
            two = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xD8), 0xD8); // L0 L1 R0 R1 per frame
            lr[j] = _mm_shuffle_epi32(_mm_srai_epi32(_mm_madd_epi16(two, w[j]), 15), 0xD8);
        }
        left = _mm_packs_epi32(_mm_unpacklo_epi64(lr[0], lr[1]), _mm_unpacklo_epi64(lr[2], lr[3]));
        right = _mm_packs_epi32(_mm_unpackhi_epi64(lr[0], lr[1]), _mm_unpackhi_epi64(lr[2], lr[3]));
    } else {
        const __m128i v03 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpacklo_epi32(q[2], q[3]));
        const __m128i v47 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q[4], q[5]), _mm_unpacklo_epi32(q[6], q[7]));
        left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v03, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v47, 16), 16));
        right = _mm_packs_epi32(_mm_srai_epi32(v03, 16), _mm_srai_epi32(v47, 16));
    }
}

// Steady span frames, 8 at a time (the rest is left to the caller), of any sample width,
// channel count and direction; returns the frames mixed. Positions step as 48.16 in
// (p, f); the values (8-bit data as x * 256) are scaled by the gains' high-half
// multiplies and shifts. SAME (mono only): both sides have the same gain, so the value
// is scaled once for both.
template <typename S, int CH, bool INTERP, bool REV, bool SAME>
int sampler_span_sse2(const S *data, int64_t &a, int64_t st, int16_t ml, int sl, int16_t mr, int sr, int16_t *out0,
                      int16_t *out1, int k)
{
    static_assert(CH == 1 || !SAME);
    const __m128i gain_l = _mm_set1_epi16(ml), gain_r = _mm_set1_epi16(mr);
    const __m128i shift_l = _mm_cvtsi32_si128(sl), shift_r = _mm_cvtsi32_si128(sr);
    const int16_t df = (int16_t)(REV ? -st : st);
    // The 16-bit fractions of the next 8 positions; 16-bit lanes wrap as the low bits of
    // the 48.16 positions do.
    __m128i frac = _mm_add_epi16(_mm_set1_epi16((int16_t)a),
                                 _mm_mullo_epi16(_mm_set1_epi16(df), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m128i frac_step = _mm_set1_epi16((int16_t)(8 * df));
    uint64_t p = (uint64_t)(a >> 16);
    uint32_t f = (uint32_t)(a & 0xFFFF) << 16;
    const uint64_t step = (uint64_t)(st >> 16);
    const uint32_t step_frac32 = (uint32_t)(st & 0xFFFF) << 16;
    int i = 0;
    for (; i + 8 <= k; i += 8) {
        __m128i left, right;
        if constexpr (CH == 1)
            left = right = sampler_mono8<S, INTERP, REV>(data, p, f, step, step_frac32, frac);
        else
            sampler_stereo8<S, INTERP, REV>(data, p, f, step, step_frac32, frac, left, right);
        if constexpr (INTERP)
            frac = _mm_add_epi16(frac, frac_step);
        const __m128i yl = _mm_sra_epi16(_mm_mulhi_epi16(left, gain_l), shift_l);
        const __m128i yr = SAME ? yl : _mm_sra_epi16(_mm_mulhi_epi16(right, gain_r), shift_r);
        auto *o0 = reinterpret_cast<__m128i *>(out0 + i);
        auto *o1 = reinterpret_cast<__m128i *>(out1 + i);
        _mm_storeu_si128(o0, _mm_add_epi16(_mm_loadu_si128(o0), yl));
        _mm_storeu_si128(o1, _mm_add_epi16(_mm_loadu_si128(o1), yr));
    }
    a = (int64_t)((p << 16) | (f >> 16));
    return i;
}

// Picks the SSE2 kernel for the direction and the sides' gains.
template <typename S, int CH, bool INTERP>
int sampler_span_sse2_any(const S *data, int64_t &a, int64_t da, int16_t ml, int sl, int16_t mr, int sr,
                          int16_t *out0, int16_t *out1, int k)
{
    const int64_t st = da < 0 ? -da : da;
    const bool same = CH == 1 && ml == mr && sl == sr;
    if (da < 0)
        return same ? sampler_span_sse2<S, CH, INTERP, true, CH == 1>(data, a, st, ml, sl, mr, sr, out0, out1, k)
                    : sampler_span_sse2<S, CH, INTERP, true, false>(data, a, st, ml, sl, mr, sr, out0, out1, k);
    return same ? sampler_span_sse2<S, CH, INTERP, false, CH == 1>(data, a, st, ml, sl, mr, sr, out0, out1, k)
                : sampler_span_sse2<S, CH, INTERP, false, false>(data, a, st, ml, sl, mr, sr, out0, out1, k);
}
#endif

#if MODNET_AVX2
// Interpolated steady mono span frames with AVX2, 16 at a time (the rest is left to the
// caller), of either sample width and either direction (da < 0: backward); returns the
// frames mixed. Positions are taken relative to the lowest frame the span reaches
// (base), so that each lane holds one as a 32-bit word (frame offset << 16 | fraction)
// that one addition steps; the span must move less than 2^31 positions over those
// frames. Each lane's frame pair is one 32-bit gather: 16-bit data reads (x0, x1);
// 8-bit data reads the two bytes before x0 too (so nothing past x1 is read; the span
// then lies at least 2 frames from the data's start) and a byte shuffle makes x0, x1
// into x * 256. The pair is weighed by (32767 - w1, w1) in one multiply-add and scaled
// by the gains' high-half multiplies, as in the SSE2 kernel. The two vectors of a block
// hold frames 0-3, 8-11 and 4-7, 12-15, so that packing (per 128-bit half) puts the
// sixteen values in order. 16-bit stereo frames are read one 64-bit load each, (L0, R0,
// L1, R1) from the positions' frame numbers stored to memory (four values gathered per
// frame were slower), two frames per 128-bit half in the order whose weights come
// straight from the fractions; after the multiply-adds the left and right values are
// parted by a word shuffle and 64-bit unpacking. (8-bit stereo stays with SSE2.)
// Interpolated values of (x0, x1) word pairs weighed by (w0, w1), in 32-bit lanes.
MODNET_TARGET_AVX2 inline __m256i sampler_interp8(__m256i q, __m256i w)
{
    return _mm256_srai_epi32(_mm256_madd_epi16(q, w), 15);
}

template <typename S, int CH>
MODNET_TARGET_AVX2 int sampler_span_avx2(const S *data, int64_t &a, int64_t da, int16_t ml, int sl, int16_t mr, int sr,
                                         int16_t *out0, int16_t *out1, int k)
{
    const int m = k / 16 * 16;
    const int64_t last = a + (int64_t)(m - 1) * da;
    const int64_t base = (da < 0 ? last : a) >> 16;
    const int64_t reach = (da < 0 ? -da : da) * (m - 1) + 65536;
    static_assert(CH == 1 || sizeof(S) == 2);
    if (m == 0 || reach >= ((int64_t)1 << 31) || (sizeof(S) == 1 && base < 2))
        return 0;
    const __m256i gain_l = _mm256_set1_epi16(ml), gain_r = _mm256_set1_epi16(mr);
    const __m128i shift_l = _mm_cvtsi32_si128(sl), shift_r = _mm_cvtsi32_si128(sr);
    const bool same = CH == 1 && ml == mr && sl == sr;
    const uint32_t rel = (uint32_t)(a - (base << 16)), d = (uint32_t)da;
    // Mono: lanes of frames 0-3, 8-11 and 4-7, 12-15; stereo: 0-7 and 8-15.
    const __m256i lanes = CH == 1 ? _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11) : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i pa = _mm256_add_epi32(_mm256_set1_epi32((int32_t)rel), _mm256_mullo_epi32(lanes, _mm256_set1_epi32((int32_t)d)));
    __m256i pb = _mm256_add_epi32(pa, _mm256_set1_epi32((int32_t)((CH == 1 ? 4 : 8) * d)));
    const __m256i d16 = _mm256_set1_epi32((int32_t)(16 * d));
    // The 16-bit fractions of frames 0..15 of a block, in order.
    const int16_t df = (int16_t)da;
    __m256i frac = _mm256_add_epi16(_mm256_set1_epi16((int16_t)a),
                                    _mm256_mullo_epi16(_mm256_set1_epi16(df), _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                                                10, 11, 12, 13, 14, 15)));
    const __m256i frac_step = _mm256_set1_epi16((int16_t)(16 * df));
    const __m256i w_max = _mm256_set1_epi16(0x7FFF);
    const S *at = data + base * CH;
    const int *from = reinterpret_cast<const int *>(sizeof(S) == 1 ? at - 2 : at);
    // Bytes (x-2, x-1, x0, x1) of each lane to the 16-bit words (x0 * 256, x1 * 256); a
    // byte shuffle indexes within its 128-bit half, so lane e adds 4 x e.
    const __m128i to16 = _mm_setr_epi32(0x0380'0280, 0x0780'0680, 0x0B80'0A80, 0x0F80'0E80);
    const __m256i to_mono16 = _mm256_setr_m128i(to16, to16);
    for (int i = 0; i < m; i += 16) {
        const __m256i w1 = _mm256_srli_epi16(frac, 1);
        const __m256i w0 = _mm256_xor_si256(w1, w_max); // 32767 - w1
        const __m256i wa = _mm256_unpacklo_epi16(w0, w1), wb = _mm256_unpackhi_epi16(w0, w1);
        __m256i left, right;
        if constexpr (CH == 1) {
            __m256i qa = _mm256_i32gather_epi32(from, _mm256_srli_epi32(pa, 16), (int)sizeof(S));
            __m256i qb = _mm256_i32gather_epi32(from, _mm256_srli_epi32(pb, 16), (int)sizeof(S));
            if constexpr (sizeof(S) == 1) {
                qa = _mm256_shuffle_epi8(qa, to_mono16);
                qb = _mm256_shuffle_epi8(qb, to_mono16);
            }
            left = right = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(qa, wa), 15),
                                              _mm256_srai_epi32(_mm256_madd_epi16(qb, wb), 15));
        } else {
            alignas(32) uint32_t idx[16];
            _mm256_store_si256(reinterpret_cast<__m256i *>(idx), _mm256_srli_epi32(pa, 16));
            _mm256_store_si256(reinterpret_cast<__m256i *>(idx + 8), _mm256_srli_epi32(pb, 16));
            // Frames 0, 1 | 8, 9, then 2, 3 | 10, 11 and so on: the weights of unpacking.
            const __m256i v0 = sampler_interp8(modnet_stereo_four(at, idx, 0), _mm256_unpacklo_epi32(wa, wa));
            const __m256i v1 = sampler_interp8(modnet_stereo_four(at, idx, 2), _mm256_unpackhi_epi32(wa, wa));
            const __m256i v2 = sampler_interp8(modnet_stereo_four(at, idx, 4), _mm256_unpacklo_epi32(wb, wb));
            const __m256i v3 = sampler_interp8(modnet_stereo_four(at, idx, 6), _mm256_unpackhi_epi32(wb, wb));
            const __m256i x = modnet_part_sides(_mm256_packs_epi32(v0, v1));
            const __m256i y = modnet_part_sides(_mm256_packs_epi32(v2, v3));
            left = _mm256_unpacklo_epi64(x, y);
            right = _mm256_unpackhi_epi64(x, y);
        }
        const __m256i yl = _mm256_sra_epi16(_mm256_mulhi_epi16(left, gain_l), shift_l);
        const __m256i yr = same ? yl : _mm256_sra_epi16(_mm256_mulhi_epi16(right, gain_r), shift_r);
        auto *o0 = reinterpret_cast<__m256i *>(out0 + i);
        auto *o1 = reinterpret_cast<__m256i *>(out1 + i);
        _mm256_storeu_si256(o0, _mm256_add_epi16(_mm256_loadu_si256(o0), yl));
        _mm256_storeu_si256(o1, _mm256_add_epi16(_mm256_loadu_si256(o1), yr));
        pa = _mm256_add_epi32(pa, d16);
        pb = _mm256_add_epi32(pb, d16);
        frac = _mm256_add_epi16(frac, frac_step);
    }
    a += (int64_t)m * da;
    return m;
}
#endif

// k span frames at the steady gains vol_l / vol_r (x4096).
template <typename S, int CH, bool INTERP>
void sampler_span_steady(const S *data, int64_t &a, int64_t da, int32_t vol_l, int32_t vol_r, int16_t *out0,
                         int16_t *out1, int k)
{
#if defined(__SSE2__)
    int16_t ml, mr;
    int sl, sr;
    if (k >= 8 && sampler_gain16(dsp_asr(vol_l, 7), ml, sl) && sampler_gain16(dsp_asr(vol_r, 7), mr, sr)) {
        int done = 0;
#if MODNET_AVX2
        if constexpr (INTERP && (CH == 1 || sizeof(S) == 2))
            if (k >= 16 && modnet_use_avx2())
                done = sampler_span_avx2<S, CH>(data, a, da, ml, sl, mr, sr, out0, out1, k);
#endif
        done += sampler_span_sse2_any<S, CH, INTERP>(data, a, da, ml, sl, mr, sr, out0 + done, out1 + done, k - done);
        out0 += done;
        out1 += done;
        k -= done;
    }
#endif
    sampler_span_scalar<S, CH, INTERP, false>(data, a, da, vol_l, vol_r, 0, 0, out0, out1, k);
}

// Mixes n frames of one voice into out0/out1: spans of frames that need no checks, with
// the voice's state in locals, and the full rules for the frames between them (a loop
// end, the sample's end, a turn of a ping-pong loop). Returns false when the voice
// reached its end. Specialised by data format because this loop is the Sampler's whole
// cost.
template <typename S, int CH>
bool sampler_mix(sampler_voice *v, const S *data, const sampler_play &p, bool interp, bool ramp, int16_t *out0,
                 int16_t *out1, int n)
{
    int32_t pos = v->pos, frac = v->pos_frac;
    const bool looping = p.ll > 0 && (p.loop_type == SAMPLER_LOOP_FORWARD || p.loop_type == SAMPLER_LOOP_PINGPONG);
    // One 48.16 addition equals the rules' carry and borrow only for a step of
    // 0..65535 fraction and a fraction of 0..65535, which the frequency rule gives; a
    // voice record with anything else plays by the full rules throughout.
    const bool spans = v->step >= 0 && v->step_frac >= 0 && v->step_frac <= 65535 && frac >= 0 && frac <= 65535;
    const int64_t st = ((int64_t)v->step << 16) | v->step_frac;
    int i = 0;
    while (i < n) {
        int k = spans ? sampler_span(v, p, looping, interp, pos, frac, st, n - i) : 0;
        if (k == 0) {
            if (!sampler_frame<S, CH>(v, data, p, looping, interp, ramp, pos, frac, out0 + i, out1 + i)) {
                v->pos = pos;
                v->pos_frac = frac;
                return false;
            }
            i++;
            continue;
        }
        int64_t a = ((int64_t)pos << 16) | frac;
        const int64_t da = v->reverse ? -st : st;
        if (ramp && v->ramp_frames > 0 && (v->ramp_step_l != 0 || v->ramp_step_r != 0)) {
            // Ramping: the gains step every frame until the ramp's end.
            if (k > v->ramp_frames)
                k = v->ramp_frames;
            if (interp)
                sampler_span_scalar<S, CH, true, true>(data, a, da, v->vol_l, v->vol_r, v->ramp_step_l,
                                                       v->ramp_step_r, out0 + i, out1 + i, k);
            else
                sampler_span_scalar<S, CH, false, true>(data, a, da, v->vol_l, v->vol_r, v->ramp_step_l,
                                                        v->ramp_step_r, out0 + i, out1 + i, k);
            v->ramp_frames -= k;
        } else {
            // Steady gains; a ramp of zero steps only counts down.
            if (ramp && v->ramp_frames > 0)
                v->ramp_frames -= k < v->ramp_frames ? k : v->ramp_frames;
            if (interp)
                sampler_span_steady<S, CH, true>(data, a, da, v->vol_l, v->vol_r, out0 + i, out1 + i, k);
            else
                sampler_span_steady<S, CH, false>(data, a, da, v->vol_l, v->vol_r, out0 + i, out1 + i, k);
        }
        pos = (int32_t)(a >> 16);
        frac = (int32_t)(a & 0xFFFF);
        i += k;
    }
    v->pos = pos;
    v->pos_frac = frac;
    return true;
}

void sampler_mix_voice(sampler_data *d, sampler_voice *v, int16_t *out0, int16_t *out1, int n)
{
    int s = v->sample;
    const sampler_sample *hdr = d->sample_headers[s];
    sampler_play p = sampler_play_of(hdr, d->sample_frames[s]);
    bool interp = d->ctls[SAMPLER_CTL_SAMPLE_INTERP] != 0;
    bool ramp = d->ctls[SAMPLER_CTL_VOLUME_INTERP] != 0;
    const void *data = d->sample_data[s];
    bool alive;
    if (hdr->type & SAMPLER_TYPE_16BIT) {
        if (hdr->type & SAMPLER_TYPE_STEREO)
            alive = sampler_mix<int16_t, 2>(v, static_cast<const int16_t *>(data), p, interp, ramp, out0, out1, n);
        else
            alive = sampler_mix<int16_t, 1>(v, static_cast<const int16_t *>(data), p, interp, ramp, out0, out1, n);
    } else {
        if (hdr->type & SAMPLER_TYPE_STEREO)
            alive = sampler_mix<int8_t, 2>(v, static_cast<const int8_t *>(data), p, interp, ramp, out0, out1, n);
        else
            alive = sampler_mix<int8_t, 1>(v, static_cast<const int8_t *>(data), p, interp, ramp, out0, out1, n);
    }
    if (!alive)
        v->playing = 0;
}

// A voice the render may play: below polyphony, playing, with header and data.
bool sampler_voice_ready(const sampler_data *d, const sampler_voice *v)
{
    return v->playing && v->sample >= 0 && v->sample < SAMPLER_MAX_SAMPLES && d->sample_headers[v->sample] &&
           d->sample_data[v->sample];
}

int sampler_render_locked(sampler_data *d, int slot, int16_t **out, int frames, modnet_net *net)
{
    sampler_refresh(d, slot, net);
    int poly = sampler_polyphony(d);
    bool any = false;
    for (int i = 0; i < poly; i++)
        any = any || d->voices[i].playing;
    if (!any)
        return 0;

    std::memset(out[0], 0, sizeof(int16_t) * frames);
    std::memset(out[1], 0, sizeof(int16_t) * frames);
    const sampler_instrument *ins = sampler_get_instrument(slot, net);
    // A tick of at least one frame, so that a network whose tick size was never set
    // still advances.
    int tick_frames = net->tick_size >> 8;
    if (tick_frames < 1)
        tick_frames = 1;
    if (d->tick_pos == SAMPLER_TICK_NOW)
        d->tick_pos = tick_frames;

    int result = 0;
    int done = 0;
    for (;;) {
        int seg = tick_frames - d->tick_pos;
        if (seg < 0)
            seg = 0;
        if (seg > frames - done)
            seg = frames - done;
        if (seg > 0) {
            for (int i = 0; i < poly; i++) {
                sampler_voice *v = &d->voices[i];
                if (!sampler_voice_ready(d, v))
                    continue;
                sampler_mix_voice(d, v, out[0] + done, out[1] + done, seg);
                result = 1;
            }
        }
        d->tick_pos += seg;
        done += seg;
        if (d->tick_pos >= tick_frames) {
            if (ins) {
                for (int i = 0; i < poly; i++) {
                    sampler_voice *v = &d->voices[i];
                    if (v->playing && v->sample >= 0 && v->sample < SAMPLER_MAX_SAMPLES &&
                        d->sample_headers[v->sample])
                        sampler_tick(d, v, ins, d->sample_headers[v->sample], tick_frames, net);
                }
            }
            d->tick_pos = 0;
        }
        if (done >= frames)
            break;
    }
    return result;
}

// ---------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc SAMPLER_CTL_TABLE[] = {
    {"Volume", "", 0, 512, 256, MODNET_CTL_SCALED},
    {"Panning", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Sample interpolation", "off/linear", 0, 1, 1, MODNET_CTL_DIRECT},
    {"Volume interpolation", "off/linear", 0, 1, 1, MODNET_CTL_DIRECT},
    {"Polyphony", "ch.", 1, SAMPLER_MAX_VOICES, 8, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module SAMPLER_MODULE =
    modnet_source_record("Sampler", SAMPLER_INFO, sizeof(sampler_data), SAMPLER_CTL_TABLE);

void sampler_init(sampler_data *d, int slot, modnet_net *net)
{
    std::memset(d, 0, sizeof(*d));
    modnet_module_register_ctls(&SAMPLER_MODULE, slot, d->ctls, net);
    d->freq_table = linear_freq_table;
    d->sine = sine_table;
    if (mutex_create(&d->lock) != 0)
        dprint("ERROR: Sampler: can't create its lock\n");
    auto *ins = static_cast<sampler_instrument *>(
        modnet_new_chunk(slot, SAMPLER_INSTRUMENT_CHUNK, SAMPLER_INSTRUMENT_SIZE, 0, net));
    if (ins)
        sampler_default_instrument(ins);
    // The "Sampler GUI" window (Load and Edit), made only when the studio runs.
    modnet_make_gui_window(MODNET_GUI_SAMPLER, d, slot, net);
}

void sampler_close(sampler_data *d, int slot, modnet_net *net)
{
    modnet_remove_gui_window(slot, net);
    mutex_destroy(&d->lock);
}

} // namespace

sampler_instrument *sampler_get_instrument(int slot, modnet_net *net)
{
    return static_cast<sampler_instrument *>(
        sampler_chunk(slot, SAMPLER_INSTRUMENT_CHUNK, SAMPLER_INSTRUMENT_SIZE, net));
}

sampler_sample *sampler_get_header(int slot, int s, modnet_net *net)
{
    if (s < 0 || s >= SAMPLER_MAX_SAMPLES)
        return nullptr;
    return static_cast<sampler_sample *>(sampler_chunk(slot, sampler_header_chunk(s), SAMPLER_HEADER_SIZE, net));
}

// ---------------------------------------------------------------------------------
// Instrument records
// ---------------------------------------------------------------------------------

static void sampler_envelope_table(const sampler_env_point *points, int points_num, int16_t *table)
{
    std::memset(table, 0, sizeof(int16_t) * SAMPLER_ENV_TABLE);
    int n = points_num < SAMPLER_ENV_POINTS ? points_num : SAMPLER_ENV_POINTS;
    for (int i = 1; i < n; i++) {
        int x0 = points[i - 1].x, x1 = points[i].x;
        if (x1 < x0)
            break;
        int y0 = points[i - 1].y < 64 ? points[i - 1].y : 64;
        int y1 = points[i].y < 64 ? points[i].y : 64;
        int acc = y0 << 10; // value x1024, stored >> 6: 0..1024
        int inc = x1 == x0 ? 0 : ((y1 - y0) << 10) / (x1 - x0);
        for (int x = x0; x <= x1 && x < SAMPLER_ENV_TABLE; x++) {
            table[x] = (int16_t)(acc >> 6);
            acc += inc;
        }
        if (x1 < SAMPLER_ENV_TABLE)
            table[x1] = (int16_t)(y1 * 16);
    }
}

void sampler_compute_envelopes(sampler_instrument *ins)
{
    sampler_envelope_table(ins->vol_points, ins->vol_points_num, ins->vol_table);
    sampler_envelope_table(ins->pan_points, ins->pan_points_num, ins->pan_table);
}

void sampler_default_instrument(sampler_instrument *ins)
{
    std::memset(ins, 0, sizeof(*ins));
    ins->volume = 64;
    ins->panning = 128;
    static constexpr sampler_env_point vol[] = {{0, 0}, {32, 64}, {128, 32}, {256, 0}};
    static constexpr sampler_env_point pan[] = {{0, 32}, {64, 0}, {128, 64}, {180, 32}};
    std::memcpy(ins->vol_points, vol, sizeof(vol));
    std::memcpy(ins->pan_points, pan, sizeof(pan));
    ins->vol_points_num = 4;
    ins->pan_points_num = 4;
    ins->vol_sustain = 1;
    sampler_compute_envelopes(ins);
}

// ---------------------------------------------------------------------------------
// Handler
// ---------------------------------------------------------------------------------

modnet_result modnet_sampler_handler(void *data, int synth_num, int16_t **channels_in, int16_t **channels_out,
                                     int frames, int command, modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<sampler_data *>(data);
    modnet_result answer = 0;
    if (modnet_module_answer(&SAMPLER_MODULE, command, d, net, &answer))
        return answer;
    switch (command) {
    case MODNET_CMD_INIT:
        sampler_init(d, synth_num, net);
        return 0;
    case MODNET_CMD_RENDER: {
        if (!channels_out || !channels_out[0] || !channels_out[1] || !d->lock || frames <= 0)
            return 0;
        mutex_lock(&d->lock);
        int result = sampler_render_locked(d, synth_num, channels_out, frames, net);
        mutex_unlock(&d->lock);
        return result;
    }
    case MODNET_CMD_NOTE_ON: {
        // Note-on reads the instrument and header chunks, which the GUI may be
        // replacing, so it waits for the lock as the render does.
        if (!d->lock)
            return 0;
        mutex_lock(&d->lock);
        int voice = sampler_note_on_locked(d, synth_num, net);
        mutex_unlock(&d->lock);
        return voice;
    }
    case MODNET_CMD_SET_PITCH: {
        sampler_voice *v = modnet_owned_voice(d->voices, SAMPLER_MAX_VOICES, net);
        if (v && v->playing) {
            v->pitch = net->pitch - v->pitch_offset;
            sampler_set_step(v, v->pitch, net);
        }
        return 1;
    }
    case MODNET_CMD_SET_LOCAL_CTL:
        if (net->ctl_num != SAMPLER_CTL_PANNING)
            return 0;
        // Handled also when the voice was taken over, so the event never falls through
        // to the synth-wide Panning.
        if (sampler_voice *v = modnet_owned_voice(d->voices, SAMPLER_MAX_VOICES, net))
            v->pan = dsp_clamp(net->ctl_val, 0, MODNET_CTL_VAL_MAX) >> 7;
        return 1;
    case MODNET_CMD_CLOSE:
        sampler_close(d, synth_num, net);
        return 0;
    default:
        return modnet_voice_command(d->voices, SAMPLER_MAX_VOICES, &sampler_voice::key_on, command, net);
    }
}
