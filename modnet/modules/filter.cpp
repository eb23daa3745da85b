// Filter: a fixed-point state-variable filter (low-pass, high-pass, band-pass, notch)
// with a dry/wet mix, run twice per frame in the HQ modes and once in the LQ modes.
// Frequency, resonance and volume follow their controllers through smoothed values
// that move once every 1/200 second at the "Response" rate; "Impulse" makes the cutoff
// jump and glide back.
//
// Formats: samples 1.0 = 1024; inside the filter x = sample * 32; the coefficients f
// (cutoff) and g (damping) are in 1/1024; the smoothed values are the working value
// * 256. The filter state words are 32 bits and wrap on overflow (a ringing filter at
// full resonance may reach them); expressions are evaluated exactly in 64 bits and
// every division truncates toward zero.
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_VOLUME = 0,
    CTL_FREQ = 1,
    CTL_RESONANCE = 2,
    CTL_TYPE = 3,
    CTL_RESPONSE = 4,
    CTL_MODE = 5,
    CTL_IMPULSE = 6,
    CTL_MIX = 7,
    CTLS_NUM = 8,
};

enum : int { TYPE_LOW = 0, TYPE_HIGH = 1, TYPE_BAND = 2, TYPE_NOTCH = 3 };
enum : int { MODE_HQ = 0, MODE_HQ_MONO = 1, MODE_LQ = 2, MODE_LQ_MONO = 3 };

constexpr int32_t FREQ_MAX = 14000;
constexpr int32_t RES_MAX = 1530;

struct filter_channel {
    int32_t band;
    int32_t low;
    int32_t prev; // previous output term of the high-pass and notch outputs
};

struct filter_data {
    int32_t ctl[CTLS_NUM];
    filter_channel ch[2];
    int32_t tick_counter; // frames since the last smoothing step (0 .. T-1)
    int32_t vol_s;        // smoothed volume * 256 (0 .. 256*256)
    int32_t freq_s;       // smoothed cutoff in Hz * 256
    int32_t res_s;        // smoothed resonance * 256
};

constexpr int32_t wrap32(int64_t v)
{
    return (int32_t)(uint32_t)(uint64_t)v;
}

// Per-segment working values, fixed for up to 1/200 second.
struct filter_coefs {
    int64_t f;   // cutoff coefficient, 1/1024, 0..1023
    int64_t g;   // damping, 1/1024, 6..1536
    int64_t wet; // 0..256
    int64_t dry; // 0..256, nonzero only for Mix 1..255
};

// One HQ frame: two filter half-steps on x (= in * 32). Returns the output term y
// before the wet gain.
template <int TYPE>
inline int64_t hq_step(filter_channel &c, int64_t x, const filter_coefs &k)
{
    const int32_t low = c.low, band = c.band;
    const int32_t low1 = wrap32(low + band * k.f / 1024);
    const int32_t high1 = wrap32(x - low1 - band * k.g / 1024);
    const int32_t band1 = wrap32(band + high1 * k.f / 1024);
    const int32_t low2 = wrap32(low1 + band1 * k.f / 1024);
    const int32_t high2 = wrap32(x - low2 - band1 * k.g / 1024);
    const int32_t band2 = wrap32(band1 + high2 * k.f / 1024);
    int64_t y;
    if constexpr (TYPE == TYPE_LOW) {
        y = ((int64_t)low + low1) / 64;
    } else if constexpr (TYPE == TYPE_HIGH) {
        y = ((int64_t)high1 + c.prev) / 64;
        c.prev = high2;
    } else if constexpr (TYPE == TYPE_BAND) {
        y = ((int64_t)band + band1) / 64;
    } else {
        y = ((int64_t)high1 + low1 + c.prev) / 64;
        c.prev = wrap32((int64_t)high2 + low2);
    }
    c.low = low2;
    c.band = band2;
    return y;
}

// One LQ frame: a single filter step.
template <int TYPE>
inline int64_t lq_step(filter_channel &c, int64_t x, const filter_coefs &k)
{
    const int32_t low = wrap32(c.low + c.band * k.f / 1024);
    const int32_t high = wrap32(x - low - c.band * k.g / 1024);
    const int32_t band = wrap32(c.band + high * k.f / 1024);
    c.low = low;
    c.band = band;
    if constexpr (TYPE == TYPE_LOW)
        return low / 32;
    else if constexpr (TYPE == TYPE_HIGH)
        return high / 32;
    else if constexpr (TYPE == TYPE_BAND)
        return band / 32;
    else
        return ((int64_t)low + high) / 32;
}

// The type and quality are fixed per segment; one loop per combination keeps the frame
// loop free of branches.
template <int TYPE, bool HQ>
void run_frames(filter_channel &c, const int16_t *in, int16_t *out, int frames,
                const filter_coefs &k)
{
    for (int i = 0; i < frames; i++) {
        const int64_t y = HQ ? hq_step<TYPE>(c, (int64_t)in[i] * 32, k)
                             : lq_step<TYPE>(c, (int64_t)in[i] * 32, k);
        out[i] = dsp_wrap16((int32_t)(k.wet * y / 256 + in[i] * k.dry / 256));
    }
}

template <bool HQ>
void run_type(int type, filter_channel &c, const int16_t *in, int16_t *out, int frames,
              const filter_coefs &k)
{
    switch (type) {
    case TYPE_LOW:
        run_frames<TYPE_LOW, HQ>(c, in, out, frames, k);
        break;
    case TYPE_HIGH:
        run_frames<TYPE_HIGH, HQ>(c, in, out, frames, k);
        break;
    case TYPE_BAND:
        run_frames<TYPE_BAND, HQ>(c, in, out, frames, k);
        break;
    default:
        run_frames<TYPE_NOTCH, HQ>(c, in, out, frames, k);
        break;
    }
}

// Moves *value toward target by step without passing it.
void approach(int32_t *value, int32_t target, int32_t step)
{
    if (*value < target)
        *value = (target - *value > step) ? *value + step : target;
    else if (*value > target)
        *value = (*value - target > step) ? *value - step : target;
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    auto *d = static_cast<filter_data *>(data);
    if (!in[0] || !out[0] || frames <= 0)
        return 0;
    // Controller words may hold anything a file stored; work with values in range.
    const int32_t volume = dsp_clamp(d->ctl[CTL_VOLUME], 0, 256);
    const int32_t freq = dsp_clamp(d->ctl[CTL_FREQ], 0, FREQ_MAX);
    const int32_t resonance = dsp_clamp(d->ctl[CTL_RESONANCE], 0, RES_MAX);
    const int type = dsp_clamp(d->ctl[CTL_TYPE], 0, 3);
    const int32_t response = dsp_clamp(d->ctl[CTL_RESPONSE], 0, 256);
    const int mode = dsp_clamp(d->ctl[CTL_MODE], 0, 3);
    const int32_t impulse = dsp_clamp(d->ctl[CTL_IMPULSE], 0, FREQ_MAX);
    const int32_t mix = dsp_clamp(d->ctl[CTL_MIX], 0, 256);
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : 44100;
    const bool hq = mode == MODE_HQ || mode == MODE_HQ_MONO;

    const int outs = (mode == MODE_HQ_MONO || mode == MODE_LQ_MONO) ? 1 : 2;
    modnet_set_outputs_num(outs, synth_num, net);
    const int channels = (outs == 2 && in[1] && out[1]) ? 2 : 1;

    if (impulse != 0) { // one-shot: the cutoff jumps, then glides back to Freq
        d->freq_s = impulse * 256;
        d->ctl[CTL_IMPULSE] = 0;
    }

    const int32_t period = sf / 200 > 0 ? sf / 200 : 1; // frames per smoothing step
    if (d->tick_counter < 0 || d->tick_counter >= period)
        d->tick_counter = 0;

    int done = 0;
    while (done < frames) {
        const int seg = (period - d->tick_counter < frames - done) ? period - d->tick_counter
                                                                   : frames - done;
        filter_coefs k;
        if (hq)
            k.f = (((int64_t)(d->freq_s / 256) << 15) / (2 * (int64_t)sf)) * 6433 / 32768;
        else
            k.f = (((int64_t)(d->freq_s / 512) << 15) / sf) * 6433 / 32768;
        if (k.f > 1023)
            k.f = 1023;
        k.g = 1536 - d->res_s / 256;
        const int64_t vol = d->vol_s / 256;
        k.wet = vol * mix / 256;
        k.dry = (mix > 0 && mix < 256) ? ((256 - mix) * vol) / 256 : 0;

        for (int c = 0; c < channels; c++) {
            const int16_t *src = in[c] + done;
            int16_t *dst = out[c] + done;
            if (mix == 0) { // unfiltered; the filter state is left alone
                for (int i = 0; i < seg; i++)
                    dst[i] = vol == 256 ? src[i] : dsp_wrap16((int32_t)(src[i] * vol / 256));
            } else if (hq) {
                run_type<true>(type, d->ch[c], src, dst, seg, k);
            } else {
                run_type<false>(type, d->ch[c], src, dst, seg, k);
            }
        }

        done += seg;
        d->tick_counter += seg;
        if (d->tick_counter >= period) {
            d->tick_counter = 0;
            approach(&d->freq_s, freq * 256, response * FREQ_MAX);
            approach(&d->res_s, resonance * 256, response * RES_MAX);
            approach(&d->vol_s, volume * 256, response * 256);
        }
    }
    return 1;
}

void clean(void *data)
{
    auto *d = static_cast<filter_data *>(data);
    for (filter_channel &c : d->ch)
        c = filter_channel{};
    d->tick_counter = 0;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc FILTER_CTL_TABLE[] = {
    {"Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Freq", "Hz", 0, FREQ_MAX, FREQ_MAX, MODNET_CTL_SCALED},
    {"Resonance", "", 0, RES_MAX, 0, MODNET_CTL_SCALED},
    {"Type", "l/h/b/n", 0, 3, 0, MODNET_CTL_DIRECT},
    {"Response", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Mode", "HQ/HQmono/LQ/LQmono", 0, 3, 0, MODNET_CTL_DIRECT},
    {"Impulse", "Hz", 0, FREQ_MAX, 0, MODNET_CTL_SCALED},
    {"Mix", "", 0, 256, 256, MODNET_CTL_SCALED},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module FILTER_MODULE = modnet_effect_record(
    "Filter",
    "State Variable Filter\n(Chamberlin version)\nDouble Sampled\n\n"
    "References:\n"
    "Hal Chamberlin, \"Musical Applications\nof Microprocessors\", 2nd ed., 1985\n"
    "Jon Dattorro, \"Effect Design, Part 1\",\nJ. Audio Eng. Soc. 45(9), 1997"
    "\n\nUse low \"response\" values\nfor smooth frequency, resonance\nor volume change",
    sizeof(filter_data), FILTER_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<filter_data *>(data);
    modnet_module_register_ctls(&FILTER_MODULE, synth_num, d->ctl, net);
    clean(d);
    d->vol_s = 256 * 256;
    d->freq_s = FREQ_MAX * 256;
    d->res_s = 0;
}

// ALL_NOTES_OFF silences the filter as CLEAN does.
modnet_result other(void *data, int command, modnet_net *net)
{
    (void)net;
    if (command == MODNET_CMD_ALL_NOTES_OFF)
        clean(data);
    return 0;
}

constexpr modnet_effect_ops FILTER_OPS = {init, clean, render, nullptr, other};

} // namespace

modnet_result modnet_filter_handler(void *data, int synth_num, int16_t **channels_in,
                                    int16_t **channels_out, int frames, int command,
                                    modnet_net *net)
{
    return modnet_effect_command(&FILTER_MODULE, &FILTER_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
