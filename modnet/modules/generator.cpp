// Generator: the basic polyphonic oscillator. Up to 16 voices, each one of five
// waveforms (triangle, saw, rectangle, noise, a fixed 32-step "dirty" wave; an
// alternate saw behind a controller event), a linear attack/release envelope, velocity
// and per-voice panning; stereo or mono output.
//
// Formats: samples -1024..1023 (1.0 = 1024) before gain; phase is 32.16 (the integer
// part wraps modulo 2^32, only its low bits choose the waveform position); env is an
// unsigned level 0..2^30 (2^30 = full); gains are 0..256 (256 = unity).
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"
#include "modnet/voices.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int VOICES = 16;
constexpr int NOISE_SIZE = 32768;
constexpr uint32_t ENV_FULL = 1u << 30;

enum { WAVE_TRI = 0, WAVE_SAW = 1, WAVE_RECT = 2, WAVE_NOISE = 3, WAVE_DIRTY = 4, WAVE_ALT_SAW = 8 };

struct generator_voice {
    int32_t playing;    // 1 while the voice sounds
    int32_t channel_id; // owner (track | timeline slot << 16)
    int32_t velocity;   // 0..256
    int32_t phase;      // integer part of the phase (used modulo 2^32)
    int32_t phase_frac; // 16-bit fraction, 0..65535
    int32_t step;       // per-frame phase increment, integer part
    int32_t step_frac;  // per-frame phase increment, 16-bit fraction
    uint32_t env;       // 0..2^30
    int32_t env_attack; // 1 attacking or sustaining, 0 releasing
    int32_t type;       // waveform of this voice
    int32_t pan;        // 0..256, 128 = centre
};

struct generator_data {
    int32_t ctl[8]; // GENERATOR_CTL_...
    generator_voice voices[VOICES];
    int8_t *noise; // the shared noise table
    int8_t dirty_wave[32];
    int32_t next_voice; // circular allocation cursor
    int32_t alt_saw;    // 1: the saw plays its alternate (32-step) form
    const uint32_t *freq_table;
};

constexpr int8_t DIRTY_WAVE[32] = {0,   -100, -90, 0,   90, -119, -20, 45, 2,   -20, 111,
                                   -23, 2,    -98, 60,  32, 100,  50,  0,  -50, 65,  98,
                                   50,  32,   -90, -120, 100, 90,  59,  21, 0,   54};

// One noise table for every Generator of every network; made by the first INIT (GUI
// thread, stream paused) and freed by the last CLOSE.
int8_t *shared_noise = nullptr;
int noise_users = 0;

int8_t *take_noise()
{
    if (noise_users == 0 || !shared_noise) {
        shared_noise = static_cast<int8_t *>(mem_new(MEM_DYNAMIC, NOISE_SIZE, "modnet_generator"));
        // The engine's generator rule from a fixed seed of its own, not the process-wide
        // sequence: what ran before (pattern icons, a SpectraVoice rebuild) must not
        // change the noise, or a song would render differently in the studio and in
        // kvarel-render. Seed 0 is where the process-wide sequence starts, so a fresh
        // renderer hears the table it always did.
        uint32_t seed = 0;
        if (shared_noise)
            for (int i = 0; i < NOISE_SIZE; i++) {
                seed = seed * 1103515245u + 12345u;
                shared_noise[i] = (int8_t)(uint8_t)((seed >> 16) & 0xFF);
            }
    }
    noise_users++;
    return shared_noise;
}

void release_noise()
{
    if (noise_users <= 0)
        return;
    if (--noise_users == 0) {
        mem_free(shared_noise);
        shared_noise = nullptr;
    }
}

// Waveform value s (-1024..1024) at phase c.f; see the header comment for formats.
template <int W> inline int32_t wave(uint32_t c, uint32_t f, const int8_t *noise, uint32_t noise_offset,
                                     const int8_t *dirty)
{
    if constexpr (W == WAVE_TRI) {
        int32_t x = (int32_t)(((c & 7) << 13) + (f >> 3));
        int32_t w = (c & 8) ? 32767 - x : x - 32767;
        return dsp_asr(w * 2048, 16);
    } else if constexpr (W == WAVE_SAW) {
        int32_t w = 32767 - (int32_t)((c & 15) << 12) - (int32_t)(f >> 4);
        return dsp_asr(w * 2048, 16);
    } else if constexpr (W == WAVE_RECT) {
        return (c & 16) ? 1023 : -1024;
    } else if constexpr (W == WAVE_NOISE) {
        return 8 * noise[(c + noise_offset) & (NOISE_SIZE - 1)];
    } else if constexpr (W == WAVE_DIRTY) {
        return 8 * dirty[(c >> 2) & 31];
    } else if constexpr (W == WAVE_ALT_SAW) {
        int32_t w = 32767 - (int32_t)((c & 31) << 12) - (int32_t)(f >> 5);
        return dsp_asr(w * 2048, 16);
    } else {
        return 0; // a Type value without waveform: the voice is silent
    }
}

// Running state of one voice while one channel is rendered.
struct voice_run {
    uint32_t c, f;     // phase
    uint32_t env;      // envelope level
    int32_t env_attack;
    bool ended;        // the release passed zero
};

struct voice_params {
    uint32_t step, step_frac;
    int32_t gain[2]; // A for each channel, 0..256 nominal
    uint32_t attack_step, release_step;
    bool sustain;
    const int8_t *noise;
    uint32_t noise_offset[2]; // each channel reads the noise table from its own offset
    const int8_t *dirty;
};

// One channel's sample: the wave value at its gain and, with ENV, at the level e
// (env >> 20, 0..1024); both divisions truncate toward zero.
template <bool ENV> inline int32_t channel_value(int32_t s, int32_t gain, int32_t e)
{
    s = s * gain / 256; // exact identity when gain is 256
    if constexpr (ENV)
        s = s * e / 1024;
    return s;
}

#if defined(__SSE2__)
// Waveform values (-1024..1024) of 4 frames whose phases are held as 32-bit lanes of
// (c & 0xFFFF) << 16 | f: the triangle, saw and rectangle read only the low bits of c,
// and the lanes carry from f into c as the 32.16 phase does.
template <int W> inline __m128i wave4(__m128i ph)
{
    const __m128i low16 = _mm_set1_epi32(0xFFFF), top = _mm_set1_epi32(32767);
    if constexpr (W == WAVE_TRI) {
        const __m128i x = _mm_and_si128(_mm_srli_epi32(ph, 3), low16); // ((c & 7) << 13) + (f >> 3)
        const __m128i falling = _mm_srai_epi32(_mm_slli_epi32(ph, 12), 31); // c & 8
        const __m128i t = _mm_sub_epi32(x, top);
        return _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(t, falling), falling), 5); // (w * 2048) >> 16
    } else if constexpr (W == WAVE_SAW) {
        const __m128i x = _mm_and_si128(_mm_srli_epi32(ph, 4), low16); // ((c & 15) << 12) + (f >> 4)
        return _mm_srai_epi32(_mm_sub_epi32(top, x), 5);
    } else {
        static_assert(W == WAVE_RECT);
        const __m128i high = _mm_srai_epi32(_mm_slli_epi32(ph, 11), 31); // c & 16
        return _mm_add_epi32(_mm_set1_epi32(-1024), _mm_and_si128(high, _mm_set1_epi32(2047)));
    }
}

// s * gain / 256 truncated toward zero, for s -1024..1024 and gain -8191..8191 held in
// the low 16 bits of each lane (high bits 0): one multiply-add per 4 lanes.
inline __m128i gain4(__m128i s, __m128i gain)
{
    const __m128i prod = _mm_madd_epi16(s, gain);
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(prod, 31), _mm_set1_epi32(255));
    return _mm_srai_epi32(_mm_add_epi32(prod, bias), 8);
}

// Frames 8 at a time of a voice without envelope (triangle, saw or rectangle): the
// phases of 8 frames as lanes, the waveform once and each channel's gain. Returns the
// frames done; the caller's phase c.f is advanced by as many steps.
template <int W, bool ADD, bool STEREO>
int render_voice_sse2(int16_t *out0, int16_t *out1, int frames, uint32_t &c, uint32_t &f, const voice_params &p)
{
    const int blocks = frames / 8;
    // Gains beyond +-8191 (only from records edited out of range) could give values that
    // do not fit 16 bits before the wrap: those voices take the frame-by-frame loop.
    if (blocks == 0 || f > 65535 || p.step_frac > 65535 || p.gain[0] < -8191 || p.gain[0] > 8191 ||
        p.gain[1] < -8191 || p.gain[1] > 8191)
        return 0;
    const uint32_t d = (p.step << 16) + p.step_frac; // the step in lane form
    const uint32_t start = (c << 16) | f;
    __m128i ph0 = _mm_setr_epi32((int)start, (int)(start + d), (int)(start + 2 * d), (int)(start + 3 * d));
    __m128i ph1 = _mm_add_epi32(ph0, _mm_set1_epi32((int)(4 * d)));
    const __m128i step8 = _mm_set1_epi32((int)(8 * d));
    const __m128i g0 = _mm_set1_epi32(p.gain[0] & 0xFFFF), g1 = _mm_set1_epi32(p.gain[1] & 0xFFFF);
    for (int b = 0; b < blocks; b++) {
        const __m128i s0 = wave4<W>(ph0), s1 = wave4<W>(ph1);
        ph0 = _mm_add_epi32(ph0, step8);
        ph1 = _mm_add_epi32(ph1, step8);
        auto *o0 = reinterpret_cast<__m128i *>(out0 + 8 * b);
        __m128i v0 = _mm_packs_epi32(gain4(s0, g0), gain4(s1, g0));
        _mm_storeu_si128(o0, ADD ? _mm_add_epi16(_mm_loadu_si128(o0), v0) : v0);
        if constexpr (STEREO) {
            auto *o1 = reinterpret_cast<__m128i *>(out1 + 8 * b);
            __m128i v1 = _mm_packs_epi32(gain4(s0, g1), gain4(s1, g1));
            _mm_storeu_si128(o1, ADD ? _mm_add_epi16(_mm_loadu_si128(o1), v1) : v1);
        }
    }
    // The whole 32.16 phase after blocks * 8 steps.
    const int n = blocks * 8;
    const uint64_t acc = (((uint64_t)c << 16) | f) + (uint64_t)n * (((uint64_t)p.step << 16) | p.step_frac);
    c = (uint32_t)(acc >> 16);
    f = (uint32_t)(acc & 0xFFFF);
    return n;
}
#endif

// Renders one voice into out0 and, with STEREO, out1 (the second channel: its own gain
// and noise offset). Phase and envelope are stepped once per frame for both channels,
// and the waveform is computed once unless it is noise. ADD: add to the buffers (16-bit
// wrap) instead of writing them. ENV: apply and advance the envelope. Returns the frames
// produced; fewer than `frames` when the release ended the voice (the caller clears the
// rest when it was writing).
template <int W, bool ADD, bool ENV, bool STEREO>
int render_voice(int16_t *out0, int16_t *out1, int frames, voice_run &r, const voice_params &p)
{
    uint32_t c = r.c, f = r.f, env = r.env;
    int32_t attack = r.env_attack;
    const int32_t gain0 = p.gain[0], gain1 = p.gain[1];
    int i = 0;
#if defined(__SSE2__)
    if constexpr (!ENV && (W == WAVE_TRI || W == WAVE_SAW || W == WAVE_RECT))
        i = render_voice_sse2<W, ADD, STEREO>(out0, out1, frames, c, f, p);
#endif
    while (i < frames) {
        const int32_t s0 = wave<W>(c, f, p.noise, p.noise_offset[0], p.dirty);
        const int32_t e = ENV ? (int32_t)(env >> 20) : 0;
        const int32_t v0 = channel_value<ENV>(s0, gain0, e);
        out0[i] = ADD ? dsp_wrap16(out0[i] + v0) : dsp_wrap16(v0);
        if constexpr (STEREO) {
            const int32_t s1 = W == WAVE_NOISE ? wave<W>(c, f, p.noise, p.noise_offset[1], p.dirty) : s0;
            const int32_t v1 = channel_value<ENV>(s1, gain1, e);
            out1[i] = ADD ? dsp_wrap16(out1[i] + v1) : dsp_wrap16(v1);
        }
        i++;
        f += p.step_frac;
        c += p.step;
        if (f > 65535) {
            c += 1;
            f -= 65536;
        }
        if constexpr (ENV) {
            if (attack) {
                env += p.attack_step;
                if (env > ENV_FULL - 1) {
                    env = ENV_FULL;
                    if (!p.sustain)
                        attack = 0;
                }
            } else {
                env -= p.release_step;
                if (env > ENV_FULL) { // went below zero
                    env = 0;
                    r.ended = true;
                    break;
                }
            }
        }
    }
    r.c = c;
    r.f = f;
    r.env = env;
    r.env_attack = attack;
    return i;
}

template <bool ADD, bool ENV, bool STEREO>
int render_wave(int type, int16_t *out0, int16_t *out1, int frames, voice_run &r, const voice_params &p)
{
    switch (type) {
    case WAVE_TRI: return render_voice<WAVE_TRI, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    case WAVE_SAW: return render_voice<WAVE_SAW, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    case WAVE_RECT: return render_voice<WAVE_RECT, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    case WAVE_NOISE: return render_voice<WAVE_NOISE, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    case WAVE_DIRTY: return render_voice<WAVE_DIRTY, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    case WAVE_ALT_SAW: return render_voice<WAVE_ALT_SAW, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    default: return render_voice<-1, ADD, ENV, STEREO>(out0, out1, frames, r, p);
    }
}

template <bool ADD>
int render_voice_any(int type, bool envelope, bool stereo, int16_t **out, int frames, voice_run &r,
                     const voice_params &p)
{
    if (stereo)
        return envelope ? render_wave<ADD, true, true>(type, out[0], out[1], frames, r, p)
                        : render_wave<ADD, false, true>(type, out[0], out[1], frames, r, p);
    return envelope ? render_wave<ADD, true, false>(type, out[0], nullptr, frames, r, p)
                    : render_wave<ADD, false, false>(type, out[0], nullptr, frames, r, p);
}

// Envelope step for a time in 1/256 s (unsigned): 2^20 / ((time * freq) >> 18), or
// the whole range at once when that is 0.
uint32_t envelope_step(int32_t time, int sampling_freq)
{
    uint32_t a = (uint32_t)((int64_t)time * sampling_freq) >> 18;
    return a ? (1u << 20) / a : ENV_FULL;
}

int polyphony(const generator_data *d)
{
    // A stored value may lie outside the controller's range (a file); the voice array
    // has 16 entries.
    return dsp_clamp(d->ctl[GENERATOR_CTL_POLYPHONY], 1, VOICES);
}

modnet_result render(generator_data *d, int synth_num, int16_t **out, int frames, modnet_net *net)
{
    if (!out[0])
        return 0;
    int channels = d->ctl[GENERATOR_CTL_MODE] == 1 ? 1 : 2;
    modnet_set_outputs_num(channels, synth_num, net);
    if (channels == 2 && !out[1])
        channels = 1;

    const int32_t attack_time = d->ctl[GENERATOR_CTL_ATTACK];
    const int32_t release_time = d->ctl[GENERATOR_CTL_RELEASE];
    const bool envelope = attack_time != 0 || release_time != 0;
    const bool sustain = d->ctl[GENERATOR_CTL_SUSTAIN] != 0;
    voice_params p{};
    p.attack_step = envelope_step(attack_time, net->sampling_freq);
    p.release_step = envelope_step(release_time, net->sampling_freq);
    p.sustain = sustain;
    p.noise = d->noise;
    p.dirty = d->dirty_wave;

    const int voices = polyphony(d);
    bool written = false; // a voice has written the buffers in this call
    for (int v = 0; v < voices; v++) {
        generator_voice &vo = d->voices[v];
        if (!vo.playing)
            continue;
        if (!envelope && (!vo.env_attack || !sustain)) {
            // Without envelope a released voice (or any voice with Sustain off) ends at
            // once; a first writer leaves silence in the buffers.
            vo.playing = 0;
            if (!written)
                for (int k = 0; k < channels; k++)
                    mem_set(out[k], frames * (int)sizeof(int16_t), 0);
            written = true;
            continue;
        }

        int32_t a = (d->ctl[GENERATOR_CTL_VOLUME] * vo.velocity) >> 8;
        int32_t n = dsp_clamp(vo.pan + d->ctl[GENERATOR_CTL_PANNING] - 128, 0, 256);
        int32_t gains[2] = {a, a};
        if (n >= 128)
            gains[0] = ((256 - n) * a) >> 7;
        else
            gains[1] = (a * n) >> 7;
        int type = vo.type == WAVE_SAW && d->alt_saw ? WAVE_ALT_SAW : vo.type;
        p.step = (uint32_t)vo.step;
        p.step_frac = (uint32_t)vo.step_frac;
        if (type == WAVE_NOISE && !p.noise)
            type = -1; // no noise table (allocation failed): silent rather than a crash

        voice_run r{(uint32_t)vo.phase, (uint32_t)vo.phase_frac, vo.env, vo.env_attack, false};
        p.gain[0] = gains[0];
        p.gain[1] = gains[1];
        p.noise_offset[0] = 0;
        p.noise_offset[1] = NOISE_SIZE / 2;
        const int done = written ? render_voice_any<true>(type, envelope, channels == 2, out, frames, r, p)
                                 : render_voice_any<false>(type, envelope, channels == 2, out, frames, r, p);
        if (!written && done < frames)
            for (int k = 0; k < channels; k++)
                mem_set(out[k] + done, (frames - done) * (int)sizeof(int16_t), 0);
        written = true;
        vo.phase = (int32_t)r.c;
        vo.phase_frac = (int32_t)r.f;
        vo.env = r.env;
        vo.env_attack = r.env_attack;
        if (r.ended) {
            vo.playing = 0;
            vo.env = 0;
        }
    }
    return written ? 1 : 0;
}

void set_step(generator_data *d, generator_voice &v, modnet_net *net)
{
    (void)d;
    modnet_freq_to_step(modnet_pitch_to_freq(net->pitch), net->sampling_freq, &v.step, &v.step_frac);
}

// Voice allocation (modnet_pick_voice): the first free voice at or after the cursor
// within the polyphony, else the voice after the cursor is taken over.
int note_on(generator_data *d, modnet_net *net)
{
    const int voices = polyphony(d);
    const int v = modnet_pick_voice(d->voices, voices, &d->next_voice);

    generator_voice &vo = d->voices[v];
    vo.playing = 1;
    vo.channel_id = net->channel_id;
    vo.velocity = net->velocity;
    vo.phase = 4;
    vo.phase_frac = 0;
    set_step(d, vo, net);
    vo.env = d->ctl[GENERATOR_CTL_ATTACK] == 0 ? ENV_FULL : 0;
    vo.env_attack = 1;
    vo.type = d->ctl[GENERATOR_CTL_TYPE];
    vo.pan = 128;
    return v;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc GENERATOR_CTL_TABLE[] = {
    {"Volume", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Type", "tri/saw/rect/noise/dirty", 0, 4, 0, MODNET_CTL_DIRECT},
    {"Panning", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Attack", "", 0, 512, 0, MODNET_CTL_SCALED},
    {"Release", "", 0, 512, 0, MODNET_CTL_SCALED},
    {"Polyphony", "ch.", 1, 16, 8, MODNET_CTL_DIRECT},
    {"Mode", "HQ/HQmono", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Sustain", "off/on", 0, 1, 1, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module GENERATOR_MODULE = modnet_source_record(
    "Generator",
    "Universal generator.\n\nAvailable local controllers:\n * Type\n * Pan",
    sizeof(generator_data), GENERATOR_CTL_TABLE);

void init(generator_data *d, int synth_num, modnet_net *net)
{
    modnet_module_register_ctls(&GENERATOR_MODULE, synth_num, d->ctl, net);
    for (generator_voice &v : d->voices) {
        v.playing = 0;
        v.phase = 0;
        v.phase_frac = 0;
        v.env = 0;
        v.env_attack = 0;
    }
    d->noise = take_noise();
    for (int i = 0; i < 32; i++)
        d->dirty_wave[i] = DIRTY_WAVE[i];
    d->next_voice = 0;
    d->alt_saw = 0;
    d->freq_table = linear_freq_table;
}

} // namespace

modnet_result modnet_generator_handler(void *data, int synth_num, int16_t **channels_in,
                                       int16_t **channels_out, int frames, int command,
                                       modnet_net *net)
{
    (void)channels_in;
    auto *d = static_cast<generator_data *>(data);
    modnet_result answer = 0;
    if (modnet_module_answer(&GENERATOR_MODULE, command, d, net, &answer))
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
        if (generator_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            set_step(d, *v, net);
        return 1;
    case MODNET_CMD_SET_LOCAL_CTL:
        if (net->ctl_num == GENERATOR_CTL_TYPE) {
            if (generator_voice *v = modnet_owned_voice(d->voices, VOICES, net))
                v->type = net->ctl_val;
            return 1;
        }
        if (net->ctl_num == GENERATOR_CTL_PANNING) {
            if (generator_voice *v = modnet_owned_voice(d->voices, VOICES, net))
                v->pan = net->ctl_val >> 7;
            return 1;
        }
        return 0;
    case MODNET_CMD_SET_GLOBAL_CTL:
        if (net->ctl_num == GENERATOR_CTL_ALT_SAW)
            d->alt_saw = 1;
        return 0;
    case MODNET_CMD_CLOSE:
        release_noise();
        d->noise = nullptr;
        return 0;
    default:
        return modnet_voice_command(d->voices, VOICES, &generator_voice::env_attack, command, net);
    }
}
