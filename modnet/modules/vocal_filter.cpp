// Vocal filter: imposes the formants of a sung vowel on its input with up to five
// band-pass filters per channel, tuned from one of four formant sets (soprano, alto,
// tenor, bass) with the vowel continuously variable between a, e, i, o and u.
//
// Formats: samples 1.0 = 1024; inside a filter x = sample * 8; the biquad coefficients
// are * 2048 (computed in single precision once per render call); a formant's gain is
// in 1/256. Products are exact in 64 bits; the filter history words are 32 bits.
#include <cmath>

#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_VOLUME = 0,
    CTL_BANDWIDTH = 1,
    CTL_AMP_ADD = 2,
    CTL_FORMANTS = 3,
    CTL_VOWEL = 4,
    CTL_CHARACTER = 5,
    CTL_MONO = 6,
    CTLS_NUM = 7,
};

constexpr int FORMANTS = 5;
constexpr int VOWELS = 5;
constexpr int CHARACTERS = 4;
constexpr int TRIG_SIZE = 128;
constexpr double TRIG_STEP = 0.005625; // radians per table entry

// One vowel of a formant set: centre frequencies (Hz), bandwidths (Hz), amplitudes
// (256 = 0 dB).
struct vocal_vowel {
    int32_t freq[FORMANTS];
    int32_t bw[FORMANTS];
    int32_t amp[FORMANTS];
};

// Vowels a, e, i, o, u of each voice.
typedef vocal_vowel vocal_set[VOWELS];

constexpr vocal_set SOPRANO = {
    {{800, 1150, 2900, 3900, 4950}, {80, 90, 120, 130, 140}, {256, 128, 6, 25, 0}},
    {{350, 2000, 2800, 3600, 4950}, {60, 100, 120, 150, 200}, {256, 25, 45, 2, 0}},
    {{270, 2140, 2950, 3900, 4950}, {60, 90, 100, 120, 120}, {256, 64, 12, 12, 1}},
    {{450, 800, 2830, 3800, 4950}, {70, 80, 100, 130, 135}, {256, 72, 20, 20, 0}},
    {{325, 700, 2700, 3800, 4950}, {50, 60, 170, 180, 200}, {256, 40, 4, 2, 0}},
};
constexpr vocal_set ALTO = {
    {{800, 1150, 2800, 3500, 4950}, {80, 90, 120, 130, 140}, {256, 161, 25, 4, 0}},
    {{400, 1600, 2700, 3300, 4950}, {60, 80, 120, 150, 200}, {256, 16, 8, 4, 0}},
    {{350, 1700, 2700, 3700, 4950}, {50, 100, 120, 150, 200}, {256, 25, 8, 4, 0}},
    {{450, 800, 2830, 3500, 4950}, {70, 80, 100, 130, 135}, {256, 90, 40, 10, 0}},
    {{325, 700, 2530, 3500, 4950}, {50, 60, 170, 180, 200}, {256, 64, 8, 2, 0}},
};
constexpr vocal_set TENOR = {
    {{650, 1080, 2650, 2900, 3250}, {80, 90, 120, 130, 140}, {256, 128, 114, 101, 20}},
    {{400, 1700, 2600, 3200, 3580}, {70, 80, 100, 120, 120}, {256, 51, 64, 51, 25}},
    {{290, 1870, 2800, 3250, 3540}, {40, 90, 100, 120, 120}, {256, 45, 32, 25, 8}},
    {{400, 800, 2600, 2800, 3000}, {40, 80, 100, 120, 120}, {256, 80, 64, 64, 12}},
    {{350, 600, 2700, 2900, 3300}, {40, 60, 100, 120, 120}, {256, 25, 36, 51, 12}},
};
constexpr vocal_set BASS = {
    {{600, 1040, 2250, 2450, 2750}, {60, 70, 110, 120, 130}, {256, 114, 90, 90, 25}},
    {{400, 1620, 2400, 2800, 3100}, {40, 80, 100, 120, 120}, {256, 64, 90, 64, 32}},
    {{250, 1750, 2600, 3050, 3340}, {60, 90, 100, 120, 120}, {256, 8, 40, 20, 10}},
    {{400, 750, 2400, 2600, 2900}, {40, 80, 100, 120, 120}, {256, 72, 22, 25, 2}},
    {{350, 600, 2400, 2675, 2950}, {40, 80, 100, 120, 120}, {256, 25, 6, 10, 4}},
};

// sin and cos of i * TRIG_STEP, single precision: angles up to about 0.71 radian, i.e.
// centre frequencies up to about 0.11 * sampling_freq.
struct vocal_trig {
    float sine[TRIG_SIZE];
    float cosine[TRIG_SIZE];
    vocal_trig()
    {
        for (int i = 0; i < TRIG_SIZE; i++) {
            sine[i] = (float)std::sin(i * TRIG_STEP);
            cosine[i] = (float)std::cos(i * TRIG_STEP);
        }
    }
};

const vocal_trig &trig_tables()
{
    static const vocal_trig tables; // built by the first INIT (GUI thread)
    return tables;
}

struct vocal_formant {
    int32_t mode; // always 0 (band-pass)
    int32_t gain; // 1/256 (0 = skipped)
    int32_t x1, x2, y1, y2;
    int32_t b0, b2, a1, a2; // * 2048
};

struct vocal_data {
    int32_t ctl[CTLS_NUM];
    vocal_formant formant[2 * FORMANTS]; // formant k of channel c at c * FORMANTS + k
    const vocal_vowel *sets[CHARACTERS];
    const float *sine;
    const float *cosine;
};

constexpr int32_t wrap32(int64_t v)
{
    return (int32_t)(uint32_t)(uint64_t)v;
}

// Angles past the tables (centre frequencies above about 0.11 * sampling_freq, which
// no formant set reaches at 44100) are computed the same way the tables were made.
float table_sin(const vocal_data *d, int idx)
{
    return idx < TRIG_SIZE ? d->sine[idx] : (float)std::sin(idx * TRIG_STEP);
}

float table_cos(const vocal_data *d, int idx)
{
    return idx < TRIG_SIZE ? d->cosine[idx] : (float)std::cos(idx * TRIG_STEP);
}

// Constant-peak-gain band-pass biquad for centre freq and bandwidth bw (Hz).
void set_coefs(const vocal_data *d, vocal_formant &f, int32_t freq, int32_t bw, int32_t sf)
{
    int idx = (int)(((float)freq / (float)sf) * 6.283184f / 0.005625f);
    if (idx < 0)
        idx = 0;
    const float s = table_sin(d, idx), c = table_cos(d, idx);
    if (bw > sf / 2)
        bw = sf / 2;
    if (bw < 1)
        bw = 1;
    const float q = (float)freq / (float)bw;
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha;
    f.b0 = (int32_t)(alpha / a0 * 2048.0f);
    f.b2 = (int32_t)(-alpha / a0 * 2048.0f);
    f.a1 = (int32_t)(-2.0f * c / a0 * 2048.0f);
    f.a2 = (int32_t)((1.0f - alpha) / a0 * 2048.0f);
}

// Runs one formant over a channel: the first formant run writes the output, later ones
// add to it.
void run_formant(vocal_formant &f, const int16_t *in, int16_t *out, int frames, bool first)
{
    const int64_t b0 = f.b0, b2 = f.b2, a1 = f.a1, a2 = f.a2, gain = f.gain;
    int32_t x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
    for (int i = 0; i < frames; i++) {
        const int32_t x = in[i] * 8;
        const int64_t w = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        int64_t part = w >> 14;
        if (gain != 256)
            part = part * gain / 256;
        out[i] = first ? dsp_wrap16((int32_t)part) : dsp_wrap16((int32_t)(out[i] + part));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = wrap32(w >> 11);
    }
    f.x1 = x1;
    f.x2 = x2;
    f.y1 = y1;
    f.y2 = y2;
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    auto *d = static_cast<vocal_data *>(data);
    if (!in[0] || !out[0] || frames <= 0)
        return 0;
    const int32_t volume = dsp_clamp(d->ctl[CTL_VOLUME], 0, 512);
    const int32_t bandwidth = dsp_clamp(d->ctl[CTL_BANDWIDTH], 0, 256);
    const int32_t amp_add = dsp_clamp(d->ctl[CTL_AMP_ADD], 0, 256);
    const int formants = dsp_clamp(d->ctl[CTL_FORMANTS], 1, FORMANTS);
    const int32_t vowel = dsp_clamp(d->ctl[CTL_VOWEL], 0, 256);
    const vocal_vowel *set = d->sets[dsp_clamp(d->ctl[CTL_CHARACTER], 0, CHARACTERS - 1)];
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : 44100;

    const int outs = d->ctl[CTL_MONO] ? 1 : 2;
    modnet_set_outputs_num(outs, synth_num, net);
    const int channels = (outs == 2 && in[1] && out[1]) ? 2 : 1;

    // Between two neighbouring vowels: vowel 0 = a, 64 = e, 128 = i, 192 = o, 255 ~ u.
    const int32_t v = (vowel < 255 ? vowel : 255) * 4;
    const vocal_vowel &lo = set[v >> 8];
    const vocal_vowel &hi = set[(v >> 8) + 1];
    const int32_t t = v & 255;
    int32_t freq[FORMANTS], bw[FORMANTS], gain[FORMANTS];
    for (int k = 0; k < formants; k++) {
        freq[k] = (lo.freq[k] * (256 - t) + hi.freq[k] * t) >> 8;
        const int32_t table_bw = (lo.bw[k] * (256 - t) + hi.bw[k] * t) >> 8;
        const int32_t amp = (lo.amp[k] * (256 - t) + hi.amp[k] * t) >> 8;
        bw[k] = (table_bw * bandwidth) / 128;
        gain[k] = ((amp_add + amp < 256 ? amp_add + amp : 256) * volume) / 256;
    }

    modnet_result result = 0;
    for (int c = 0; c < channels; c++) {
        bool first = true;
        for (int k = 0; k < formants; k++) {
            vocal_formant &f = d->formant[c * FORMANTS + k];
            set_coefs(d, f, freq[k], bw[k], sf);
            f.gain = gain[k];
            if (f.gain == 0)
                continue;
            run_formant(f, in[c], out[c], frames, first);
            first = false;
            result = 1;
        }
    }
    return result;
}

void clean(void *data)
{
    auto *d = static_cast<vocal_data *>(data);
    for (vocal_formant &f : d->formant)
        f.x1 = f.x2 = f.y1 = f.y2 = 0;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc VOCAL_FILTER_CTL_TABLE[] = {
    {"Volume", "", 0, 512, 256, MODNET_CTL_SCALED},
    {"Bandwidth", "Hz", 0, 256, 128, MODNET_CTL_SCALED},
    {"Amp. add", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Formants", "", 1, FORMANTS, FORMANTS, MODNET_CTL_DIRECT},
    {"Vowel (a,e,i,o,u)", "", 0, 256, 0, MODNET_CTL_SCALED},
    {"Character", "", 0, CHARACTERS - 1, 0, MODNET_CTL_DIRECT},
    {"Mono", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module VOCAL_FILTER_MODULE =
    modnet_effect_record("Vocal filter", "Vocal filter.\n(Five formants)", sizeof(vocal_data), VOCAL_FILTER_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<vocal_data *>(data);
    modnet_module_register_ctls(&VOCAL_FILTER_MODULE, synth_num, d->ctl, net);
    for (vocal_formant &f : d->formant)
        f = vocal_formant{};
    d->sets[0] = SOPRANO;
    d->sets[1] = ALTO;
    d->sets[2] = TENOR;
    d->sets[3] = BASS;
    d->sine = trig_tables().sine;
    d->cosine = trig_tables().cosine;
}

constexpr modnet_effect_ops VOCAL_FILTER_OPS = {init, clean, render, nullptr, nullptr};

} // namespace

modnet_result modnet_vocal_filter_handler(void *data, int synth_num, int16_t **channels_in,
                                          int16_t **channels_out, int frames, int command,
                                          modnet_net *net)
{
    return modnet_effect_command(&VOCAL_FILTER_MODULE, &VOCAL_FILTER_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
