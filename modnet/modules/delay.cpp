// Delay: a short stereo delay without feedback (up to 1/64 second per channel), with
// separate delay times and volumes for left and right, wet and dry levels, a mono mode
// and a polarity inversion of the delayed signal. Small delays widen the stereo image
// or make comb effects.
//
// Formats: samples 1.0 = 1024, stored in the delay lines as 16 bits; Dry and Wet
// 0..512 (256 = unity, above amplifies); delay times 0..256 of the line (256 is the
// last frame of the line); all divisions truncate toward zero.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_DRY = 0,
    CTL_WET = 1,
    CTL_DELAY_L = 2,
    CTL_DELAY_R = 3,
    CTL_VOLUME_L = 4,
    CTL_VOLUME_R = 5,
    CTL_MONO = 6,
    CTL_INVERSE = 7,
    CTLS_NUM = 8,
};

struct delay_data {
    int32_t ctl[CTLS_NUM];
    int32_t buf_size; // frames per line: sampling_freq / 64 (689 at 44100), at least 1
    int16_t *line[2]; // one line per channel, buf_size samples each
    int32_t pos;      // write position shared by both channels, 0 .. buf_size-1
};

// One channel: records the input and plays it back `delay` frames later (0 .. d-1),
// scaled by gain/256. Returns the position after the last frame.
int run_channel(int16_t *line, int d, int pos, int delay, int32_t gain, bool inverse,
                const int16_t *in, int16_t *out, int frames)
{
    int p = pos;
    if (gain != 0) {
        const int32_t sign = inverse ? -1 : 1;
        for (int i = 0; i < frames; i++) {
            line[p] = in[i]; // written first: delay 0 passes the current frame
            int r = p - delay;
            if (r < 0)
                r += d;
            out[i] = dsp_wrap16(sign * (gain * line[r] / 256));
            if (++p >= d)
                p = 0;
        }
    } else { // silent delayed part, but the line keeps recording
        for (int i = 0; i < frames; i++) {
            line[p] = in[i];
            out[i] = 0;
            if (++p >= d)
                p = 0;
        }
    }
    return p;
}

void add_dry(int16_t *out, const int16_t *in, int frames, int32_t dry)
{
    if (dry == 256) {
        for (int i = 0; i < frames; i++)
            out[i] = dsp_wrap16(out[i] + in[i]);
    } else if (dry > 0) {
        for (int i = 0; i < frames; i++)
            out[i] = dsp_wrap16(out[i] + dry * in[i] / 256);
    }
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    auto *d = static_cast<delay_data *>(data);
    if (!in[0] || !out[0] || !d->line[0] || !d->line[1] || frames <= 0)
        return 0;
    const int32_t dry = dsp_clamp(d->ctl[CTL_DRY], 0, 512);
    const int32_t wet = dsp_clamp(d->ctl[CTL_WET], 0, 512);
    const bool mono = d->ctl[CTL_MONO] != 0;
    const bool inverse = d->ctl[CTL_INVERSE] != 0;

    const int outs = mono ? 1 : 2;
    modnet_set_outputs_num(outs, synth_num, net);
    const int channels = (outs == 2 && in[1] && out[1]) ? 2 : 1;

    const int size = d->buf_size;
    int pos = d->pos;
    if (pos < 0 || pos >= size)
        pos = 0;
    int end = pos;
    for (int c = 0; c < channels; c++) {
        const int32_t delay_ctl = dsp_clamp(d->ctl[c == 0 ? CTL_DELAY_L : CTL_DELAY_R], 0, 256);
        const int32_t volume = dsp_clamp(d->ctl[c == 0 ? CTL_VOLUME_L : CTL_VOLUME_R], 0, 256);
        int delay = (size * delay_ctl) >> 8;
        if (delay > size - 1)
            delay = size - 1;
        const int32_t gain = wet * volume / 256;
        end = run_channel(d->line[c], size, pos, delay, gain, inverse, in[c], out[c], frames);
        add_dry(out[c], in[c], frames, dry);
    }
    d->pos = end;
    return 1;
}

void clean(void *data)
{
    auto *d = static_cast<delay_data *>(data);
    d->pos = 0;
    for (int16_t *line : d->line)
        if (line)
            mem_set(line, d->buf_size * (int)sizeof(int16_t), 0);
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc DELAY_CTL_TABLE[] = {
    {"Dry", "", 0, 512, 256, MODNET_CTL_SCALED},
    {"Wet", "", 0, 512, 256, MODNET_CTL_SCALED},
    {"Delay L", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Delay R", "", 0, 256, 160, MODNET_CTL_SCALED},
    {"Volume L", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Volume R", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Mono", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Inverse amplitude", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module DELAY_MODULE =
    modnet_effect_record("Delay", "Delay.\nMax delay is 1/64 second", sizeof(delay_data), DELAY_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<delay_data *>(data);
    modnet_module_register_ctls(&DELAY_MODULE, synth_num, d->ctl, net);
    // A rate below 64 Hz would give an empty line; one frame keeps the modulo defined.
    d->buf_size = net->sampling_freq / 64 > 0 ? net->sampling_freq / 64 : 1;
    for (int16_t *&line : d->line)
        line = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, d->buf_size * (int)sizeof(int16_t), "modnet_delay"));
    clean(d);
}

void close(void *data)
{
    auto *d = static_cast<delay_data *>(data);
    for (int16_t *&line : d->line) {
        mem_free(line);
        line = nullptr;
    }
}

constexpr modnet_effect_ops DELAY_OPS = {init, clean, render, close, nullptr};

} // namespace

modnet_result modnet_delay_handler(void *data, int synth_num, int16_t **channels_in,
                                   int16_t **channels_out, int frames, int command,
                                   modnet_net *net)
{
    return modnet_effect_command(&DELAY_MODULE, &DELAY_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
