// Flanger: a short feedback delay (up to 1/64 second) whose delay time is modulated by
// a slow vibrato, glides toward its target at the "Response" rate, and is read with
// linear interpolation between two neighbouring frames.
//
// Formats: samples 1.0 = 1024, stored as 16 bits; Delay in 1/1024 of the line (8..1000);
// cur_delay = delay * 2^19, so bits 9..18 are the 10-bit interpolation fraction;
// vib_phase 0..4095 is one vibrato cycle; levels 0..256 (256 = unity). Divisions
// truncate toward zero.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_DRY = 0,
    CTL_WET = 1,
    CTL_FEEDBACK = 2,
    CTL_DELAY = 3,
    CTL_RESPONSE = 4,
    CTL_VIB_SPEED = 5,
    CTL_VIB_POWER = 6,
    CTL_VIB_TYPE = 7,
    CTL_VIB_PHASE = 8,
    CTLS_NUM = 9,
};

enum : int { VIB_HSIN = 0, VIB_SIN = 1 };
constexpr int32_t DELAY_MIN = 8;
constexpr int32_t DELAY_MAX = 1000;
constexpr int DELAY_SHIFT = 19;

struct flanger_data {
    int32_t ctl[CTLS_NUM];
    int32_t buf_size;     // frames per line: sampling_freq / 64, at least 1
    int16_t *line[2];     // one delay line per channel
    int32_t pos;          // write position shared by both channels
    int32_t tick_counter; // frames since the last vibrato step (0 .. T-1)
    int32_t cur_delay;    // current delay * 2^19 (8..1000 after the first glide)
    int32_t vib_phase;    // 0..4095
    const uint8_t *sine;  // the shared half-sine table
};

struct flanger_levels {
    int32_t dry, wet, feedback; // 0..256
};

// Vibrato value for the phase: -256..255 for "hsin", -255..255 for "sin".
int32_t vibrato(const uint8_t *sine, int type, int32_t phase)
{
    if (type == VIB_HSIN)
        return 2 * sine[phase >> 4] - 256;
    if (phase < 2048)
        return sine[phase >> 3];
    return -sine[(phase >> 3) & 255];
}

struct flanger_run {
    int32_t pos;
    int32_t cur_delay;
};

// One channel of one segment. target is the delay (8..1000) the glide moves toward at
// glide per frame (in cur_delay units).
flanger_run run_channel(int16_t *line, int size, flanger_run s, int32_t target, int32_t glide,
                        const flanger_levels &k, const int16_t *in, int16_t *out, int frames)
{
    int p = s.pos;
    int32_t cur = s.cur_delay;
    for (int i = 0; i < frames; i++) {
        const int32_t d = cur >> DELAY_SHIFT;
        const int32_t f = (cur >> 9) & 1023;
        int a = p - (size * d) / 1024;
        int b = p - (size * d + size) / 1024;
        if (a < 0)
            a += size;
        if (b < 0)
            b += size;
        const int32_t v = ((1023 - f) * line[a] + f * line[b]) / 1024;
        out[i] = dsp_wrap16(v * k.wet / 256 + in[i] * k.dry / 256);
        line[p] = dsp_wrap16(in[i] + v * k.feedback / 256);
        if (++p >= size)
            p = 0;
        if (target < d) {
            cur -= glide;
            if ((cur >> DELAY_SHIFT) < target)
                cur = target << DELAY_SHIFT;
        } else if (target > d) {
            cur += glide;
            if ((cur >> DELAY_SHIFT) > target)
                cur = target << DELAY_SHIFT;
        }
    }
    return flanger_run{p, cur};
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    (void)synth_num;
    auto *d = static_cast<flanger_data *>(data);
    if (!in[0] || !out[0] || !d->line[0] || !d->line[1] || frames <= 0)
        return 0;
    flanger_levels k;
    k.dry = dsp_clamp(d->ctl[CTL_DRY], 0, 256);
    k.wet = dsp_clamp(d->ctl[CTL_WET], 0, 256);
    k.feedback = dsp_clamp(d->ctl[CTL_FEEDBACK], 0, 256);
    const int32_t delay = dsp_clamp(d->ctl[CTL_DELAY], DELAY_MIN, DELAY_MAX);
    const int32_t response = dsp_clamp(d->ctl[CTL_RESPONSE], 0, 256);
    const int32_t speed = dsp_clamp(d->ctl[CTL_VIB_SPEED], 0, 512);
    const int32_t power = dsp_clamp(d->ctl[CTL_VIB_POWER], 0, 256);
    const int type = dsp_clamp(d->ctl[CTL_VIB_TYPE], 0, 1);
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : 44100;
    const int channels = (in[1] && out[1]) ? 2 : 1;

    const int32_t period = sf / 200 > 0 ? sf / 200 : 1; // frames per vibrato step
    if (d->tick_counter < 0 || d->tick_counter >= period)
        d->tick_counter = 0;
    d->vib_phase &= 4095;
    if (d->pos < 0 || d->pos >= d->buf_size)
        d->pos = 0;
    if (d->cur_delay < 0) // the line is read at most DELAY_MAX/1024 of its length back
        d->cur_delay = 0;
    else if (d->cur_delay > (DELAY_MAX << DELAY_SHIFT))
        d->cur_delay = DELAY_MAX << DELAY_SHIFT;
    const int32_t glide = response * 4 * ((1 << 27) / sf);

    int done = 0;
    while (done < frames) {
        const int seg = (period - d->tick_counter < frames - done) ? period - d->tick_counter
                                                                   : frames - done;
        const int32_t w = power * vibrato(d->sine, type, d->vib_phase) / 256;
        // Keep the whole swing inside 8..1000.
        int32_t target = delay;
        if (delay - power < DELAY_MIN)
            target = power + DELAY_MIN;
        if (delay + power > DELAY_MAX)
            target = DELAY_MAX - power;
        target += w;

        const flanger_run start{d->pos, d->cur_delay};
        flanger_run end = start;
        for (int c = 0; c < channels; c++)
            end = run_channel(d->line[c], d->buf_size, start, target, glide, k, in[c] + done,
                              out[c] + done, seg);
        d->pos = end.pos;
        d->cur_delay = end.cur_delay;

        done += seg;
        d->tick_counter += seg;
        if (d->tick_counter >= period) {
            d->tick_counter = 0;
            d->vib_phase = (d->vib_phase + speed) & 4095;
        }
    }
    return 1;
}

void clean(void *data)
{
    auto *d = static_cast<flanger_data *>(data);
    d->pos = 0;
    d->vib_phase = 0;
    d->tick_counter = 0;
    for (int16_t *line : d->line)
        if (line)
            mem_set(line, d->buf_size * (int)sizeof(int16_t), 0);
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc FLANGER_CTL_TABLE[] = {
    {"Dry", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Wet", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Feedback", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Delay", "", DELAY_MIN, DELAY_MAX, 200, MODNET_CTL_SCALED},
    {"Response", "", 0, 256, 10, MODNET_CTL_SCALED},
    {"Vibrato speed", "", 0, 512, 8, MODNET_CTL_SCALED},
    {"Vibrato power", "", 0, 256, 32, MODNET_CTL_SCALED},
    {"Vibrato type", "hsin/sin", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Set vib. phase", "", 0, 256, 0, MODNET_CTL_SCALED},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module FLANGER_MODULE = modnet_effect_record(
    "Flanger",
    "Flanger.\nMax delay is 1/64 second\n\nUse low \"response\" values\nfor smooth delay changing",
    sizeof(flanger_data), FLANGER_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<flanger_data *>(data);
    modnet_module_register_ctls(&FLANGER_MODULE, synth_num, d->ctl, net);
    d->buf_size = net->sampling_freq / 64 > 0 ? net->sampling_freq / 64 : 1;
    for (int16_t *&line : d->line)
        line = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, d->buf_size * (int)sizeof(int16_t), "modnet_flanger"));
    clean(d);
    d->cur_delay = DELAY_MAX << DELAY_SHIFT;
    d->sine = sine_table;
}

void close(void *data)
{
    auto *d = static_cast<flanger_data *>(data);
    for (int16_t *&line : d->line) {
        mem_free(line);
        line = nullptr;
    }
}

// Controller events: the network stores the value (answer 0); the effect only notes here
// what follows from it.
modnet_result other(void *data, int command, modnet_net *net)
{
    auto *d = static_cast<flanger_data *>(data);
    if (command != MODNET_CMD_SET_GLOBAL_CTL)
        return 0;
    if (net->ctl_num == CTL_VIB_PHASE)
        d->vib_phase = (net->ctl_val / 8) & 4095;
    return 0; // the network stores the value
}

constexpr modnet_effect_ops FLANGER_OPS = {init, clean, render, close, other};

} // namespace

modnet_result modnet_flanger_handler(void *data, int synth_num, int16_t **channels_in,
                                     int16_t **channels_out, int frames, int command,
                                     modnet_net *net)
{
    return modnet_effect_command(&FLANGER_MODULE, &FLANGER_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
