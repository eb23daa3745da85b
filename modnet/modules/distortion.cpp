// Distortion: an amplifier with a hard clipper ("lim") or a wave-folding saturator
// ("sat"), a bit-depth reducer and a sample-rate reducer (sample and hold).
//
// Formats: samples 1.0 = 1024; Volume 0..256 with 128 = unity; the clip threshold h
// is 4..1024 in sample units; the hold counter is in 1/256 frames. Divisions truncate
// toward zero, shifts of negative values are arithmetic.
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_VOLUME = 0,
    CTL_TYPE = 1,
    CTL_POWER = 2,
    CTL_BITRATE = 3,
    CTL_FREQ = 4,
    CTLS_NUM = 5,
};

enum : int { TYPE_LIM = 0, TYPE_SAT = 1 };
constexpr int32_t FREQ_MAX = 44100;

struct distortion_data {
    int32_t ctl[CTLS_NUM];
    int32_t hold_phase; // sample-and-hold counter in 1/256 frames, shared by both channels
    int16_t held[2];    // the held sample of each channel
};

struct distortion_params {
    int32_t volume;  // 0..256, 128 = unity
    int32_t type;    // TYPE_LIM or TYPE_SAT
    int32_t power;   // 0..256
    int32_t bits;    // 1..16
    int32_t freq;    // 0..44100
    int32_t h;       // clip threshold, 4..1024
    int32_t v;       // restore gain after clipping, 1/256
    int32_t u;       // hold step in 1/256 frames
};

// One channel; returns the hold counter after the last frame.
int32_t run_channel(const distortion_params &k, int32_t phase, int16_t *held, const int16_t *in,
                    int16_t *out, int frames)
{
    const int shift = 16 - k.bits;
    for (int i = 0; i < frames; i++) {
        int32_t x = in[i];
        if (k.bits <= 15) {
            const int32_t y = dsp_sat16(x * 32);
            x = dsp_asr((y >> shift) * (1 << shift), 5);
        }
        if (k.freq < FREQ_MAX) {
            if (k.u < phase + 256) {
                *held = (int16_t)x; // x is a 16-bit sample or a reduced one
                phase += 256 - k.u;
                // A hold step below one frame (Freq above the sampling rate) would make
                // the counter grow without end; every frame is taken anyway, so the
                // counter is kept where the next frame still takes its sample.
                if (phase > k.u && k.u < 256)
                    phase = k.u;
            } else {
                phase += 256;
            }
            x = *held;
        }
        if (k.power > 0) {
            if (k.type == TYPE_SAT) {
                if (x > k.h)
                    x = 2 * k.h - x;
                if (x < -k.h)
                    x = -2 * k.h - x;
            }
            x = dsp_clamp(x, -k.h, k.h);
            x = k.v * x / 256;
        }
        out[i] = dsp_wrap16(k.volume * x / 128);
    }
    return phase;
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    (void)synth_num;
    auto *d = static_cast<distortion_data *>(data);
    if (!in[0] || !out[0] || frames <= 0)
        return 0;
    distortion_params k;
    k.volume = dsp_clamp(d->ctl[CTL_VOLUME], 0, 256);
    k.type = dsp_clamp(d->ctl[CTL_TYPE], 0, 1);
    k.power = dsp_clamp(d->ctl[CTL_POWER], 0, 256);
    k.bits = dsp_clamp(d->ctl[CTL_BITRATE], 1, 16);
    k.freq = dsp_clamp(d->ctl[CTL_FREQ], 0, FREQ_MAX);
    const int32_t p = k.power < 255 ? k.power : 255;
    k.h = (256 - p) * 4;
    k.v = (1023 * 256) / k.h;
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : 44100;
    k.u = (int32_t)(((int64_t)sf << 8) / (k.freq > 1 ? k.freq : 1));

    int32_t phase = d->hold_phase;
    int32_t end = phase;
    for (int c = 0; c < 2; c++) {
        if (!in[c] || !out[c])
            break;
        end = run_channel(k, phase, &d->held[c], in[c], out[c], frames);
    }
    d->hold_phase = end;
    return 1;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc DISTORTION_CTL_TABLE[] = {
    {"Volume", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Type", "lim/sat", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Power", "", 0, 256, 0, MODNET_CTL_SCALED},
    {"Bitrate", "bits", 1, 16, 16, MODNET_CTL_DIRECT},
    {"Freq", "Hz", 0, FREQ_MAX, FREQ_MAX, MODNET_CTL_SCALED},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module DISTORTION_MODULE =
    modnet_effect_record("Distortion", "Distortion and Amplifier", sizeof(distortion_data), DISTORTION_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<distortion_data *>(data);
    modnet_module_register_ctls(&DISTORTION_MODULE, synth_num, d->ctl, net);
    d->hold_phase = 0;
    d->held[0] = d->held[1] = 0;
}

constexpr modnet_effect_ops DISTORTION_OPS = {init, nullptr, render, nullptr, nullptr};

} // namespace

modnet_result modnet_distortion_handler(void *data, int synth_num, int16_t **channels_in,
                                        int16_t **channels_out, int frames, int command,
                                        modnet_net *net)
{
    return modnet_effect_command(&DISTORTION_MODULE, &DISTORTION_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
