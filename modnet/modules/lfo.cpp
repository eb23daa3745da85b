// LFO: modulates the amplitude of its input with a slow sine or square wave, on both
// channels alike ("amp") or with the right channel's wave shifted ("pan").
//
// Formats: samples 1.0 = 1024; Volume 0..512 (256 = unity); Power 0..256 is the depth;
// Frequency is in 1/64 Hz; the phase is an unsigned 32-bit word with one cycle = 2^26
// (bits 17..25 index the 512-entry wave). Divisions truncate toward zero.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_VOLUME = 0,
    CTL_TYPE = 1,
    CTL_POWER = 2,
    CTL_FREQUENCY = 3,
    CTL_SHAPE = 4,
    CTL_SET_PHASE = 5,
    CTLS_NUM = 6,
};

enum : int { TYPE_AMP = 0, TYPE_PAN = 1 };
enum : int { SHAPE_SIN = 0, SHAPE_SQUARE = 1 };
constexpr int WAVE_SIZE = 512;

struct lfo_data {
    int32_t ctl[CTLS_NUM];
    uint8_t *wave;  // WAVE_SIZE entries: one cosine-shaped cycle, 254 at 0 down to 0 at 256
    uint32_t phase; // one cycle = 2^26
};

struct lfo_params {
    int32_t volume; // 0..512
    int32_t power;  // 0..256
    uint32_t step;  // phase step per frame
};

uint32_t run_sine(const uint8_t *wave, const lfo_params &k, uint32_t p, int offset,
                  const int16_t *in, int16_t *out, int frames)
{
    for (int i = 0; i < frames; i++) {
        const int32_t depth = wave[((p >> 17) + offset) & (WAVE_SIZE - 1)] * k.power / 256;
        const int32_t gain = k.volume * (256 - depth) / 256;
        out[i] = dsp_wrap16(in[i] * gain / 256);
        p += k.step;
    }
    return p;
}

uint32_t run_square(const lfo_params &k, uint32_t p, int offset, const int16_t *in, int16_t *out,
                    int frames)
{
    const int32_t low = (256 - k.power) * k.volume / 256;
    for (int i = 0; i < frames; i++) {
        const int32_t gain = (((p >> 18) + offset) & 255) <= 128 ? low : k.volume;
        out[i] = dsp_wrap16(in[i] * gain / 256);
        p += k.step;
    }
    return p;
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    (void)synth_num;
    auto *d = static_cast<lfo_data *>(data);
    if (!in[0] || !out[0] || !d->wave || frames <= 0)
        return 0;
    lfo_params k;
    k.volume = dsp_clamp(d->ctl[CTL_VOLUME], 0, 512);
    if (k.volume == 0)
        return 0; // silence; the phase stands still
    k.power = dsp_clamp(d->ctl[CTL_POWER], 0, 256);
    const int32_t freq = dsp_clamp(d->ctl[CTL_FREQUENCY], 1, 2048);
    const bool pan = dsp_clamp(d->ctl[CTL_TYPE], 0, 1) == TYPE_PAN;
    const bool square = dsp_clamp(d->ctl[CTL_SHAPE], 0, 1) == SHAPE_SQUARE;
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : 44100;
    // 2048 << 20 is 2^31: the step is computed in 64 bits.
    k.step = (uint32_t)(((int64_t)freq << 20) / sf);

    uint32_t end = d->phase;
    for (int c = 0; c < 2; c++) {
        if (!in[c] || !out[c])
            break;
        const int offset = (c == 1 && pan) ? 128 : 0;
        end = square ? run_square(k, d->phase, offset, in[c], out[c], frames)
                     : run_sine(d->wave, k, d->phase, offset, in[c], out[c], frames);
    }
    d->phase = end;
    return 1;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc LFO_CTL_TABLE[] = {
    {"Volume", "", 0, 512, 256, MODNET_CTL_SCALED},
    {"Type", "amp/pan", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Power", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Frequency", "", 1, 2048, 256, MODNET_CTL_SCALED},
    {"Shape", "sin/square", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Set phase", "", 0, 256, 0, MODNET_CTL_SCALED},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module LFO_MODULE =
    modnet_effect_record("LFO", "LFO.\n(Low Frequency Oscillation)", sizeof(lfo_data), LFO_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<lfo_data *>(data);
    modnet_module_register_ctls(&LFO_MODULE, synth_num, d->ctl, net);
    d->phase = 0;
    d->wave = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, WAVE_SIZE, "modnet_lfo"));
    if (!d->wave)
        return;
    // The half sine and its negative, shifted by a quarter cycle: a full cosine cycle
    // raised to 0..254.
    for (int i = 0; i < 256; i++) {
        d->wave[(i - 128) & (WAVE_SIZE - 1)] = (uint8_t)(sine_table[i] / 2 + 127);
        d->wave[(i + 128) & (WAVE_SIZE - 1)] = (uint8_t)(127 - sine_table[i] / 2);
    }
}

void clean(void *data) { static_cast<lfo_data *>(data)->phase = 0; }

void close(void *data)
{
    auto *d = static_cast<lfo_data *>(data);
    mem_free(d->wave);
    d->wave = nullptr;
}

// Controller events: the network stores the value (answer 0); the effect only notes here
// what follows from it.
modnet_result other(void *data, int command, modnet_net *net)
{
    auto *d = static_cast<lfo_data *>(data);
    if (command != MODNET_CMD_SET_GLOBAL_CTL)
        return 0;
    if (net->ctl_num == CTL_SET_PHASE) // (ctl_val >> 6) << 17: 0x8000 is one cycle
        d->phase = (uint32_t)(net->ctl_val >> 6) << 17;
    return 0; // the network stores the value
}

constexpr modnet_effect_ops LFO_OPS = {init, clean, render, close, other};

} // namespace

modnet_result modnet_lfo_handler(void *data, int synth_num, int16_t **channels_in,
                                 int16_t **channels_out, int frames, int command, modnet_net *net)
{
    return modnet_effect_command(&LFO_MODULE, &LFO_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
