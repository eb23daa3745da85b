// Kicker: a bass-drum synthesizer. Up to 4 voices, each a triangle or rectangle
// oscillator (the Generator's waveforms) whose pitch and level both follow one
// attack/decay envelope, so every note falls in pitch as it fades. Above a threshold
// level the decay runs at double speed.
//
// Formats: phase 16.16 (unsigned, wraps; the integer part picks the waveform position);
// waveform values -1024..1023 before gain; env 0..2^30 (2^30 = full); gains 0..256
// (256 = unity); levels 0..1024.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/voices.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Waveform value (-1024..1023, 0 for a type without waveform) at the given channel gain;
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

#if defined(__SSE2__)
// Waveform values before gain (-1024..1024) of 4 frames from their 16.16 phases.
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

// a * b / 2^shift truncated toward zero, for a and b in the signed 16-bit range held in
// the low 16 bits of each lane (b's high bits 0).
template <int SHIFT> inline __m128i kicker_mul_div4(__m128i a, __m128i b)
{
    const __m128i prod = _mm_madd_epi16(a, b);
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(prod, 31), _mm_set1_epi32((1 << SHIFT) - 1));
    return _mm_srai_epi32(_mm_add_epi32(prod, bias), SHIFT);
}

// One channel's outputs of 8 frames: wave * gain / 256 * level / 1024, each division
// truncating toward zero.
template <int TYPE>
inline __m128i kicker_channel8(__m128i ph03, __m128i ph47, __m128i lv03, __m128i lv47, __m128i gain)
{
    const __m128i t03 = kicker_mul_div4<10>(kicker_mul_div4<8>(kicker_wave4<TYPE>(ph03), gain), lv03);
    const __m128i t47 = kicker_mul_div4<10>(kicker_mul_div4<8>(kicker_wave4<TYPE>(ph47), gain), lv47);
    return _mm_packs_epi32(t03, t47);
}

// Frames 8 at a time while the voice sounds: the envelope and the phase (which follows
// it) step frame by frame as the rules say, recording each frame's phase and level; the
// waveform and both gains then run 4 lanes at a time. Returns the frames done (whole
// blocks only; the caller plays the rest, including the frame that ends the voice).
template <int TYPE, bool ADD, bool STEREO>
int kicker_render_sse2(int16_t *out0, int16_t *out1, int frames, kicker_voice &v, const kicker_params &p)
{
    // Gains beyond +-8191 (records edited out of range) take the frame-by-frame loop.
    if (p.gain[0] < -8191 || p.gain[0] > 8191 || p.gain[1] < -8191 || p.gain[1] > 8191)
        return 0;
    const __m128i g0 = _mm_set1_epi32(p.gain[0] & 0xFFFF), g1 = _mm_set1_epi32(p.gain[1] & 0xFFFF);
    int done = 0;
    while (done + 8 <= frames) {
        alignas(16) uint32_t phase[8];
        alignas(16) int32_t level[8];
        kicker_voice next = v;
        for (int j = 0; j < 8; j++) {
            int32_t l = p.vol_add + (int32_t)(next.env >> 20);
            level[j] = l > 1024 ? 1024 : l;
            phase[j] = next.phase;
            next.phase += (uint32_t)(((uint64_t)(next.env >> 20) * next.step) >> 10);
            if (next.env_attack) {
                next.env += p.attack_step;
                if (next.env > ENV_FULL - 1) {
                    next.env = ENV_FULL;
                    next.env_attack = 0;
                }
            } else {
                next.env -= p.release_step;
                if ((next.env >> 20) > p.threshold) {
                    next.env -= p.release_step;
                } else if (next.accel) {
                    next.env = p.threshold << 20;
                    next.accel = 0;
                }
                if (next.env > ENV_FULL) // the voice ends within this block: frame by frame
                    return done;
            }
        }
        v = next;
        const __m128i ph03 = _mm_load_si128(reinterpret_cast<const __m128i *>(phase));
        const __m128i ph47 = _mm_load_si128(reinterpret_cast<const __m128i *>(phase + 4));
        const __m128i lv03 = _mm_load_si128(reinterpret_cast<const __m128i *>(level));
        const __m128i lv47 = _mm_load_si128(reinterpret_cast<const __m128i *>(level + 4));
        auto *o0 = reinterpret_cast<__m128i *>(out0 + done);
        const __m128i y0 = kicker_channel8<TYPE>(ph03, ph47, lv03, lv47, g0);
        _mm_storeu_si128(o0, ADD ? _mm_add_epi16(_mm_loadu_si128(o0), y0) : y0);
        if constexpr (STEREO) {
            auto *o1 = reinterpret_cast<__m128i *>(out1 + done);
            const __m128i y1 = kicker_channel8<TYPE>(ph03, ph47, lv03, lv47, g1);
            _mm_storeu_si128(o1, ADD ? _mm_add_epi16(_mm_loadu_si128(o1), y1) : y1);
        }
        done += 8;
    }
    return done;
}
#endif

// Renders voice v into out0 and, with STEREO, out1 (its own gain): the envelope and the
// phase are stepped once per frame for both channels. ADD: add to the buffers (16-bit
// wrap) instead of writing them. Returns the frames produced; fewer when the envelope
// ended the voice.
template <int TYPE, bool ADD, bool STEREO>
int render_voice(int16_t *out0, int16_t *out1, int frames, kicker_voice &voice, const kicker_params &p)
{
    kicker_voice v = voice; // in locals while the loop runs
    int i = 0;
#if defined(__SSE2__)
    if constexpr (TYPE == KICKER_TRI || TYPE == KICKER_RECT)
        i = kicker_render_sse2<TYPE, ADD, STEREO>(out0, out1, frames, v, p);
#endif
    while (i < frames) {
        int32_t level = p.vol_add + (int32_t)(v.env >> 20);
        if (level > 1024)
            level = 1024;
        const int32_t s0 = kicker_wave<TYPE>(v.phase, p.gain[0]) * level / 1024;
        out0[i] = ADD ? dsp_wrap16(out0[i] + s0) : dsp_wrap16(s0);
        if constexpr (STEREO) {
            const int32_t s1 = kicker_wave<TYPE>(v.phase, p.gain[1]) * level / 1024;
            out1[i] = ADD ? dsp_wrap16(out1[i] + s1) : dsp_wrap16(s1);
        }
        i++;
        // The pitch follows the envelope level.
        v.phase += (uint32_t)(((uint64_t)(v.env >> 20) * v.step) >> 10);
        if (v.env_attack) {
            v.env += p.attack_step;
            if (v.env > ENV_FULL - 1) {
                v.env = ENV_FULL;
                v.env_attack = 0; // no sustain: the decay follows at once
            }
        } else {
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
                break;
            }
        }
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

void init(kicker_data *d, int synth_num, modnet_net *net)
{
    mem_set(d, sizeof(*d), 0);
    modnet_register_ctl(synth_num, "Volume", "", 0, 256, 256, MODNET_CTL_SCALED, &d->ctl[0], net);
    modnet_register_ctl(synth_num, "Type", "tri/rect", 0, 1, 0, MODNET_CTL_DIRECT, &d->ctl[1], net);
    modnet_register_ctl(synth_num, "Panning", "", 0, 256, 128, MODNET_CTL_SCALED, &d->ctl[2], net);
    modnet_register_ctl(synth_num, "Attack", "", 0, 512, 0, MODNET_CTL_SCALED, &d->ctl[3], net);
    modnet_register_ctl(synth_num, "Release", "", 0, 512, 32, MODNET_CTL_SCALED, &d->ctl[4], net);
    modnet_register_ctl(synth_num, "Vol. Add", "", 0, 1024, 0, MODNET_CTL_SCALED, &d->ctl[5], net);
    modnet_register_ctl(synth_num, "Env. Accel.", "", 0, 1024, 128, MODNET_CTL_SCALED, &d->ctl[6], net);
    modnet_register_ctl(synth_num, "Polyphony", "ch.", 1, 4, 1, MODNET_CTL_DIRECT, &d->ctl[7], net);
    modnet_register_ctl(synth_num, "Anticlick", "off/on", 0, 1, 0, MODNET_CTL_DIRECT, &d->ctl[8], net);
    d->freq_table = linear_freq_table;
}

} // namespace

modnet_result modnet_kicker_handler(void *data, int synth_num, int16_t **channels_in, int16_t **channels_out,
                                    int frames, int command, modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<kicker_data *>(data);
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        return sizeof(kicker_data);
    case MODNET_CMD_GET_NAME:
        return reinterpret_cast<modnet_result>("Kicker");
    case MODNET_CMD_GET_INFO:
        return reinterpret_cast<modnet_result>("Kicker.\n\nAvailable local controllers:\n * Type");
    case MODNET_CMD_GET_OUTPUTS_NUM:
        return 2;
    case MODNET_CMD_GET_FLAGS:
        return MODNET_FLAG_GENERATOR;
    default:
        break;
    }
    if (!d || !net)
        return 0;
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
    case MODNET_CMD_SET_VELOCITY:
        if (kicker_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->velocity = net->velocity;
        return 1;
    case MODNET_CMD_NOTE_OFF:
        if (kicker_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->env_attack = 0;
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
    default:
        return 0;
    }
}
