// Echo: a stereo feedback delay of up to one second with dry and wet levels, feedback,
// and a "stereo" option that offsets the right channel's echoes by half the delay.
//
// Formats: samples 1.0 = 1024, stored in the delay lines as 16 bits (wrap-around);
// levels 0..256 (256 = unity); all divisions truncate toward zero.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

struct echo_data {
    int32_t ctl[5];    // ECHO_CTL_...
    int32_t buf_size;  // frames per delay line (= sampling_freq: one second)
    int16_t *line[2];  // one delay line per channel, buf_size samples each
    int32_t pos;       // current delay-line position, shared by both channels
};

// One channel with the echo fed back in place (channel 0, and channel 1 when Stereo is
// off). Returns the position after the last frame.
int run_plain(int16_t *line, int len, int pos, const int16_t *in, int16_t *out, int frames,
              int32_t wet, int32_t feedback)
{
    int p = pos;
    for (int i = 0; i < frames; i++) {
        int32_t v = line[p];
        out[i] = dsp_wrap16(wet * v / 256);
        line[p] = dsp_wrap16(feedback * v / 256 + in[i]);
        if (++p >= len) // also keeps p at 0 for len 0, and wraps a position left beyond
            p = 0;      // a shortened line after its next frame
    }
    return p;
}

// Channel 1 with Stereo on: the input enters half a delay later, so left and right
// echoes alternate.
int run_offset(int16_t *line, int len, int pos, const int16_t *in, int16_t *out, int frames,
               int32_t wet, int32_t feedback)
{
    const int half = len / 2;
    int p = pos;
    for (int i = 0; i < frames; i++) {
        int32_t v = line[p];
        out[i] = dsp_wrap16(wet * v / 256);
        line[p] = dsp_wrap16(feedback * v / 256);
        // p < buf_size and half <= len, so w stays inside the line.
        int w = p + half;
        if (w >= len)
            w -= len;
        line[w] = dsp_wrap16(line[w] + in[i]);
        if (++p >= len)
            p = 0;
    }
    return p;
}

void add_dry(int16_t *out, const int16_t *in, int frames, int32_t dry)
{
    if (dry == 0)
        return;
    for (int i = 0; i < frames; i++)
        out[i] = dsp_wrap16(out[i] + in[i] * dry / 256);
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    (void)synth_num;
    (void)net;
    auto *d = static_cast<echo_data *>(data);
    if (!in[0] || !out[0] || !d->line[0] || !d->line[1])
        return 0;
    const int32_t dry = d->ctl[ECHO_CTL_DRY];
    const int32_t wet = d->ctl[ECHO_CTL_WET];
    const int32_t feedback = d->ctl[ECHO_CTL_FEEDBACK];
    // The delay may come from a file unchecked; the line is buf_size long.
    int64_t want = ((int64_t)d->buf_size * d->ctl[ECHO_CTL_DELAY]) >> 8;
    int len = (int)(want < 0 ? 0 : (want > d->buf_size ? d->buf_size : want));
    int pos = d->pos;
    if (pos < 0 || pos >= d->buf_size)
        pos = 0;

    int end = run_plain(d->line[0], len, pos, in[0], out[0], frames, wet, feedback);
    add_dry(out[0], in[0], frames, dry);
    if (in[1] && out[1]) {
        if (d->ctl[ECHO_CTL_STEREO])
            run_offset(d->line[1], len, pos, in[1], out[1], frames, wet, feedback);
        else
            run_plain(d->line[1], len, pos, in[1], out[1], frames, wet, feedback);
        add_dry(out[1], in[1], frames, dry);
    }
    d->pos = end;
    return 1;
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc ECHO_CTL_TABLE[] = {
    {"Dry", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Wet", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Feedback", "", 0, 256, 128, MODNET_CTL_SCALED},
    {"Delay", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Stereo", "off/on", 0, 1, 1, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module ECHO_MODULE =
    modnet_effect_record("Echo", "Echo.\nMax delay is one second", sizeof(echo_data), ECHO_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<echo_data *>(data);
    modnet_module_register_ctls(&ECHO_MODULE, synth_num, d->ctl, net);
    d->buf_size = net->sampling_freq > 0 ? net->sampling_freq : 1;
    for (int16_t *&line : d->line) {
        line = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, d->buf_size * (int)sizeof(int16_t), "modnet_echo"));
        if (line)
            mem_set(line, d->buf_size * (int)sizeof(int16_t), 0);
    }
    d->pos = 0;
}

void clean(void *data)
{
    auto *d = static_cast<echo_data *>(data);
    d->pos = 0;
    for (int16_t *line : d->line)
        if (line)
            mem_set(line, d->buf_size * (int)sizeof(int16_t), 0);
}

void close(void *data)
{
    auto *d = static_cast<echo_data *>(data);
    for (int16_t *&line : d->line) {
        mem_free(line);
        line = nullptr;
    }
}

constexpr modnet_effect_ops ECHO_OPS = {init, clean, render, close, nullptr};

} // namespace

modnet_result modnet_echo_handler(void *data, int synth_num, int16_t **channels_in,
                                  int16_t **channels_out, int frames, int command, modnet_net *net)
{
    return modnet_effect_command(&ECHO_MODULE, &ECHO_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
