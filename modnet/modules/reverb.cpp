// Reverb: per channel eight parallel damped comb filters followed by four all-pass
// filters in series, in integer arithmetic, fed from the DC-blocked mono sum of the
// input. The LQ modes use every other filter; Freeze holds the tail forever.
//
// Formats: samples 1.0 = 1024; the comb and all-pass lines hold 32-bit words that wrap
// on overflow (a frozen reverb that keeps receiving input grows without bound);
// products are exact in 64 bits; feedback and damping factors are in 1/256; the DC
// blocker works in 1/32768 (acc = out << 15). Divisions truncate toward zero.
#include <numbers>

#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_DRY = 0,
    CTL_WET = 1,
    CTL_FEEDBACK = 2,
    CTL_DAMP = 3,
    CTL_WIDTH = 4,
    CTL_FREEZE = 5,
    CTL_MODE = 6,
    CTLS_NUM = 7,
};

enum : int { MODE_HQ = 0, MODE_HQ_MONO = 1, MODE_LQ = 2, MODE_LQ_MONO = 3 };

constexpr int COMBS = 8;     // per channel
constexpr int ALLPASSES = 4; // per channel
constexpr int STEREO_SPREAD = 23;
// Line lengths in frames at 44100 frames per second (left channel; the right adds 23).
constexpr int32_t COMB_TUNING[COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t ALLPASS_TUNING[ALLPASSES] = {556, 441, 341, 225};
constexpr int32_t TUNING_FREQ = 44100;

struct reverb_comb {
    int32_t *line;
    int32_t length;   // frames, at least 1
    int32_t pos;      // 0 .. length-1
    int32_t feedback; // 179..250, 256 frozen
    int32_t store;    // damping low-pass state
    int32_t damp_a;   // 0..256
    int32_t damp_b;   // 256 - damp_a
};

struct reverb_allpass {
    int32_t *line;
    int32_t length;
    int32_t pos;
    int32_t feedback; // 128
};

struct reverb_dc {
    int32_t acc;      // output << 15
    int32_t prev_in;  // previous input << 15
    int32_t prev_out; // previous output
};

struct reverb_data {
    int32_t ctl[CTLS_NUM];
    reverb_comb comb[2 * COMBS]; // left 0..7, right 8..15
    int32_t combs_num;           // per channel
    reverb_allpass allpass[2 * ALLPASSES]; // left 0..3, right 4..7
    int32_t allpasses_num;                 // per channel
    int32_t update;  // 1: comb feedback and damping must be recomputed
    int32_t dc_coef; // pole of the DC blocker, 1/32768 (23 at 44100: about 5 Hz)
    reverb_dc dc[2];
};

constexpr int32_t wrap32(int64_t v)
{
    return (int32_t)(uint32_t)(uint64_t)v;
}

int32_t scaled_length(int32_t length, int32_t sf)
{
    const int64_t ratio = ((int64_t)sf << 11) / TUNING_FREQ;
    const int64_t n = (length * ratio) >> 11;
    return n < 1 ? 1 : (int32_t)n;
}

void update_combs(reverb_data *d, int32_t sf)
{
    int32_t feedback = 256, damp_a = 256;
    if (!d->ctl[CTL_FREEZE]) {
        const int32_t fb = dsp_clamp(d->ctl[CTL_FEEDBACK], 0, 256);
        const int32_t damp = dsp_clamp(d->ctl[CTL_DAMP], 0, 256);
        feedback = (fb * 71) / 256 + 179;
        // A one-pole low-pass from 128 Hz (Damp 256) up to about 32.9 kHz (Damp 0), in
        // single precision as the damping factor has always been computed.
        const float dt = 1.0f / (float)sf;
        const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * (float)(128 * (256 - damp) + 128));
        damp_a = (int32_t)(256.0f * dt / (rc + dt));
    }
    for (reverb_comb &c : d->comb) {
        c.feedback = feedback;
        c.damp_a = damp_a;
        c.damp_b = 256 - damp_a;
    }
    d->update = 0;
}

// One channel's filter bank for one frame: x4 = 4 * the DC-blocked mono input.
// Returns the all-pass output.
inline int32_t run_bank(reverb_comb *comb, reverb_allpass *ap, int stride, int32_t x4)
{
    int32_t sum = 0;
    for (int j = 0; j < COMBS; j += stride) {
        reverb_comb &c = comb[j];
        const int32_t y = c.line[c.pos];
        c.store = wrap32(((int64_t)c.damp_a * y + (int64_t)c.damp_b * c.store) / 256);
        c.line[c.pos] = wrap32(x4 + (int64_t)c.feedback * c.store / 256);
        sum = wrap32((int64_t)sum + y);
        if (++c.pos >= c.length)
            c.pos = 0;
    }
    int32_t v = sum;
    for (int j = 0; j < ALLPASSES; j += stride) {
        reverb_allpass &a = ap[j];
        const int32_t b = a.line[a.pos];
        a.line[a.pos] = wrap32(v + (int64_t)a.feedback * b / 256);
        v = wrap32((int64_t)b - v);
        if (++a.pos >= a.length)
            a.pos = 0;
    }
    return v;
}

void dc_block(reverb_dc &s, int32_t coef, const int16_t *in, int16_t *out, int frames)
{
    for (int i = 0; i < frames; i++) {
        int64_t acc = (int64_t)s.acc - s.prev_in;
        s.prev_in = in[i] * 32768;
        acc += (int64_t)s.prev_in - (int64_t)coef * s.prev_out;
        s.acc = wrap32(acc);
        s.prev_out = s.acc >> 15;
        out[i] = dsp_wrap16(s.prev_out);
    }
}

bool lines_ready(const reverb_data *d)
{
    for (const reverb_comb &c : d->comb)
        if (!c.line)
            return false;
    for (const reverb_allpass &a : d->allpass)
        if (!a.line)
            return false;
    return true;
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    auto *d = static_cast<reverb_data *>(data);
    if (!in[0] || !out[0] || frames <= 0 || !lines_ready(d))
        return 0;
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : TUNING_FREQ;
    if (d->update)
        update_combs(d, sf);
    const int mode = dsp_clamp(d->ctl[CTL_MODE], 0, 3);
    const int32_t dry = dsp_clamp(d->ctl[CTL_DRY], 0, 256);
    const int32_t width = dsp_clamp(d->ctl[CTL_WIDTH], 0, 256);
    const bool lq = mode == MODE_LQ || mode == MODE_LQ_MONO;
    const int stride = lq ? 2 : 1;
    const int32_t wet = dsp_clamp(d->ctl[CTL_WET], 0, 256) * (lq ? 2 : 1);

    const int outs = (mode == MODE_HQ_MONO || mode == MODE_LQ_MONO) ? 1 : 2;
    modnet_set_outputs_num(outs, synth_num, net);
    const bool stereo = outs == 2 && in[1] && out[1];

    dc_block(d->dc[0], d->dc_coef, in[0], out[0], frames);
    if (stereo)
        dc_block(d->dc[1], d->dc_coef, in[1], out[1], frames);

    if (stereo) {
        for (int i = 0; i < frames; i++) {
            const int32_t x4 = 4 * ((out[0][i] + out[1][i]) / 2);
            const int32_t l = run_bank(&d->comb[0], &d->allpass[0], stride, x4);
            const int32_t r = run_bank(&d->comb[COMBS], &d->allpass[ALLPASSES], stride, x4);
            out[0][i] = dsp_wrap16((int32_t)((int64_t)(l / 64) * wet / 256 + in[0][i] * dry / 256));
            out[1][i] = dsp_wrap16((int32_t)((int64_t)(r / 64) * wet / 256 + in[1][i] * dry / 256));
        }
        if (width < 256) {
            const int32_t w = width / 2 + 128;
            for (int i = 0; i < frames; i++) {
                const int32_t l = out[0][i], r = out[1][i];
                out[0][i] = dsp_wrap16(r * (256 - w) / 256 + l * w / 256);
                out[1][i] = dsp_wrap16(l * (256 - w) / 256 + r * w / 256);
            }
        }
    } else {
        for (int i = 0; i < frames; i++) {
            const int32_t l = run_bank(&d->comb[0], &d->allpass[0], stride, 4 * out[0][i]);
            out[0][i] = dsp_wrap16((int32_t)((int64_t)(l / 64) * wet / 256 + in[0][i] * dry / 256));
        }
    }
    return 1;
}

void clean(void *data)
{
    auto *d = static_cast<reverb_data *>(data);
    for (reverb_comb &c : d->comb) {
        if (c.line)
            mem_set(c.line, c.length * (int)sizeof(int32_t), 0);
        c.store = 0;
    }
    for (reverb_allpass &a : d->allpass)
        if (a.line)
            mem_set(a.line, a.length * (int)sizeof(int32_t), 0);
    for (reverb_dc &s : d->dc)
        s = reverb_dc{};
}

int32_t *new_line(int32_t length)
{
    return static_cast<int32_t *>(mem_new(MEM_DYNAMIC, length * (int)sizeof(int32_t), "modnet_reverb"));
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc REVERB_CTL_TABLE[] = {
    {"Dry", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Wet", "", 0, 256, 64, MODNET_CTL_SCALED},
    {"Feedback", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Damp", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Width", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Freeze", "", 0, 1, 0, MODNET_CTL_DIRECT},
    {"Mode", "HQ/HQmono/LQ/LQmono", 0, 3, 0, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module REVERB_MODULE =
    modnet_effect_record("Reverb", "Reverb + DC Blocking Filter.\n(Based on FreeVerb)", sizeof(reverb_data), REVERB_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<reverb_data *>(data);
    modnet_module_register_ctls(&REVERB_MODULE, synth_num, d->ctl, net);
    const int32_t sf = net->sampling_freq > 0 ? net->sampling_freq : TUNING_FREQ;
    for (int ch = 0; ch < 2; ch++) {
        for (int j = 0; j < COMBS; j++) {
            reverb_comb &c = d->comb[ch * COMBS + j];
            c = reverb_comb{};
            c.length = scaled_length(COMB_TUNING[j] + ch * STEREO_SPREAD, sf);
            c.line = new_line(c.length);
        }
        for (int j = 0; j < ALLPASSES; j++) {
            reverb_allpass &a = d->allpass[ch * ALLPASSES + j];
            a = reverb_allpass{};
            a.length = scaled_length(ALLPASS_TUNING[j] + ch * STEREO_SPREAD, sf);
            a.feedback = 128;
            a.line = new_line(a.length);
        }
    }
    d->combs_num = COMBS;
    d->allpasses_num = ALLPASSES;
    d->dc_coef = (int32_t)((10.0 * std::numbers::pi / sf) * 32768.0);
    clean(d);
    d->update = 1;
}

void close_lines(reverb_data *d)
{
    for (reverb_comb &c : d->comb) {
        mem_free(c.line);
        c.line = nullptr;
    }
    for (reverb_allpass &a : d->allpass) {
        mem_free(a.line);
        a.line = nullptr;
    }
}

void close(void *data)
{
    auto *d = static_cast<reverb_data *>(data);
    close_lines(d);
}

// Controller events: the network stores the value (answer 0); the effect only notes here
// what follows from it.
modnet_result other(void *data, int command, modnet_net *net)
{
    (void)net;
    auto *d = static_cast<reverb_data *>(data);
    if (command != MODNET_CMD_SET_LOCAL_CTL && command != MODNET_CMD_SET_GLOBAL_CTL)
        return 0;
    d->update = 1;
    return 0; // the network stores the value
}

constexpr modnet_effect_ops REVERB_OPS = {init, clean, render, close, other};

} // namespace

modnet_result modnet_reverb_handler(void *data, int synth_num, int16_t **channels_in,
                                    int16_t **channels_out, int frames, int command,
                                    modnet_net *net)
{
    return modnet_effect_command(&REVERB_MODULE, &REVERB_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
