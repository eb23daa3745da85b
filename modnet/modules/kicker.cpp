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

// Renders voice v into out0 and, with STEREO, out1 (its own gain): the envelope and the
// phase are stepped once per frame for both channels. ADD: add to the buffers (16-bit
// wrap) instead of writing them. Returns the frames produced; fewer when the envelope
// ended the voice.
template <int TYPE, bool ADD, bool STEREO>
int render_voice(int16_t *out0, int16_t *out1, int frames, kicker_voice &voice, const kicker_params &p)
{
    kicker_voice v = voice; // in locals while the loop runs
    int i = 0;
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
