// FM: a two-operator frequency-modulation synthesizer. Per voice a sine modulator,
// optionally fed back on itself, shifts the phase of a sine carrier; each operator has
// an attack/decay/sustain/release envelope held in a table that is rebuilt only after a
// controller event; the modulation depth may fall with rising notes. Up to 16 voices.
//
// Formats: phases are unsigned 32-bit with one sine cycle = 2^22 (the 4096-entry sine
// index is bits 10..21); sine values are about -32640..32640; envelope entries are
// 0..16384 (16384 = full); envelope positions count frames, 256 per table entry. Phase
// steps assume 44100 frames per second whatever the network's rate.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/voices.h"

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

struct fm_ctl_desc {
    const char *name;
    const char *label;
    int min, max, def, type;
};

constexpr fm_ctl_desc FM_CTLS_DESC[FM_CTLS] = {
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

// Envelope level at position pos: HQ blends two entries by the position's low 8 bits.
inline int32_t env_at(const int16_t *t, int32_t pos, bool hq)
{
    int32_t i = pos >> 8;
    if (!hq)
        return t[i];
    int32_t w = pos & 255;
    return (t[i] * (256 - w) + t[i + 1] * w) / 256;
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

// Renders one voice into out0 and, with STEREO, out1 (its own gain): the operators, the
// envelopes and the phases are computed once per frame for both channels, with the voice
// in locals. ADD: add to the buffers (16-bit wrap) instead of writing them. HQ:
// interpolated envelopes. Returns the frames produced (fewer when the release ended the
// voice).
template <bool ADD, bool STEREO, bool HQ>
int render_voice(int16_t *out0, int16_t *out1, int frames, fm_voice &voice, const fm_params &p)
{
    fm_voice v = voice;
    int i = 0;
    while (i < frames) {
        int32_t em = env_at(p.env_m, v.env_pos_m, HQ);
        if (p.scaled)
            em = em * p.scaling_k / 128;
        int32_t ph = (int32_t)(v.phase_m >> 10) & (SINE_SIZE - 1);
        int32_t m;
        if (p.feedback == 0) {
            m = p.sine[ph] * em / 16384;
        } else {
            int32_t f = p.sine[ph] * p.feedback / 256;
            m = p.sine[(ph + f) & (SINE_SIZE - 1)] * em / 16384;
        }
        const int32_t x = p.sine[((int32_t)(v.phase_c >> 10) + m) & (SINE_SIZE - 1)];
        const int32_t ec = env_at(p.env_c, v.env_pos_c, HQ);
        const int32_t s0 = dsp_asr(ec * (p.gain[0] * x / 256) / 16384, 5);
        out0[i] = ADD ? dsp_wrap16(out0[i] + s0) : dsp_wrap16(s0);
        if constexpr (STEREO) {
            const int32_t s1 = dsp_asr(ec * (p.gain[1] * x / 256) / 16384, 5);
            out1[i] = ADD ? dsp_wrap16(out1[i] + s1) : dsp_wrap16(s1);
        }
        i++;
        v.phase_c += p.sc;
        v.phase_m += p.sm;
        v.env_pos_c++;
        v.env_pos_m++;
        if (v.key_on) {
            if (v.env_pos_c > p.sus_c)
                v.env_pos_c = p.sus_c;
            if (v.env_pos_m > p.sus_m)
                v.env_pos_m = p.sus_m;
        } else {
            if (v.env_pos_m >= p.end_m)
                v.env_pos_m = p.end_m >= 256 ? p.end_m - 256 : 0;
            if (v.env_pos_c >= p.end_c) {
                v.playing = 0;
                break;
            }
        }
    }
    voice = v;
    return i;
}

template <bool ADD>
int render_voice_any(bool stereo, int16_t **out, int frames, fm_voice &v, const fm_params &p)
{
    if (stereo)
        return p.hq ? render_voice<ADD, true, true>(out[0], out[1], frames, v, p)
                    : render_voice<ADD, true, false>(out[0], out[1], frames, v, p);
    return p.hq ? render_voice<ADD, false, true>(out[0], nullptr, frames, v, p)
                : render_voice<ADD, false, false>(out[0], nullptr, frames, v, p);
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
        p.gain[1] = gains[1];
        const int done = written ? render_voice_any<true>(channels == 2, out, frames, vo, p)
                                 : render_voice_any<false>(channels == 2, out, frames, vo, p);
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

void init(fm_data *d, int synth_num, modnet_net *net)
{
    mem_set(d, sizeof(*d), 0);
    for (int i = 0; i < FM_CTLS; i++) {
        const fm_ctl_desc &c = FM_CTLS_DESC[i];
        modnet_register_ctl(synth_num, c.name, c.label, c.min, c.max, c.def, c.type, &d->ctl[i], net);
    }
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
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        return sizeof(fm_data);
    case MODNET_CMD_GET_NAME:
        return reinterpret_cast<modnet_result>("FM");
    case MODNET_CMD_GET_INFO:
        return reinterpret_cast<modnet_result>("FM Synthesizer.\n(Frequency Modulation)\n\"C\" - carrier\n\"M\" - "
                                               "modulator\nInternal sampling frequency: 44100 Hz");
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
    case MODNET_CMD_CLEAN:
        for (fm_voice &v : d->voices)
            v.playing = 0;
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
    case MODNET_CMD_SET_VELOCITY:
        if (fm_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->velocity = net->velocity;
        return 1;
    case MODNET_CMD_NOTE_OFF:
        if (fm_voice *v = modnet_owned_voice(d->voices, VOICES, net))
            v->key_on = 0;
        return 1;
    case MODNET_CMD_ALL_NOTES_OFF:
        for (fm_voice &v : d->voices)
            v.key_on = 0;
        return 0;
    case MODNET_CMD_SET_LOCAL_CTL:
    case MODNET_CMD_SET_GLOBAL_CTL:
        // The network stores the value; the tables follow at the next render.
        d->env_dirty = 1;
        return 0;
    case MODNET_CMD_CLOSE:
        close(d);
        return 0;
    default:
        return 0;
    }
}
