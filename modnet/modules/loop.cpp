// Loop: a tempo-synchronised repeat. Records a piece of the input whose length is a
// fraction of two pattern lines, plays it back "Repeats" times in place of the input,
// then records again. The tempo comes from the network's tick_size (1/256 frames) and
// ticks_per_line, which the song engine keeps up to date.
//
// Formats: samples 1.0 = 1024, stored as 16 bits; Volume 0..256 (256 = unity); Delay
// 0..256 (256 = two lines, 128 = one line); all divisions truncate toward zero.
#include "engine/engine.h"
#include "modnet/dsp.h"
#include "modnet/modnet.h"
#include "modnet/module_record.h"

namespace {

enum : int {
    CTL_VOLUME = 0,
    CTL_DELAY = 1,
    CTL_STEREO = 2,
    CTL_REPEATS = 3,
    CTLS_NUM = 4,
};

constexpr int32_t REPEATS_MAX = 64;

struct loop_data {
    int32_t ctl[CTLS_NUM];
    int32_t repeat;   // 0 while recording, else the number of the current playback
    int32_t buf_size; // frames per loop buffer: sampling_freq / 3, at least 1
    int16_t *buf[2];  // one loop buffer per channel
    int32_t pos;      // position in the loop, shared by both channels, 0 .. buf_size-1
};

struct loop_state {
    int32_t pos;
    int32_t repeat;
};

// One channel from state s. len is 1..buf_size; fade (frames of the fade from the last
// recorded sample into a repeat) may be 0.
loop_state run_channel(int16_t *buf, int len, int fade, loop_state s, int32_t repeats,
                       int32_t volume, const int16_t *in, int16_t *out, int frames)
{
    int b = s.pos;
    int32_t repeat = s.repeat;
    for (int i = 0; i < frames; i++) {
        int32_t value;
        if (repeat == 0) {
            buf[b] = in[i];
            value = in[i];
        } else if (b < fade) {
            const int32_t t = (b << 8) / fade;
            value = (256 - t) * buf[len - 1] / 256 + t * buf[b] / 256;
        } else {
            value = buf[b];
        }
        out[i] = volume == 256 ? dsp_wrap16(value) : dsp_wrap16(volume * value / 256);
        // ">=" rather than "==": a position left beyond a loop that has just become
        // shorter (tempo or Delay changed) wraps after this frame.
        if (++b >= len) {
            b = 0;
            repeat = repeat + 1 > repeats ? 0 : repeat + 1;
        }
    }
    return loop_state{b, repeat};
}

modnet_result render(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                     modnet_net *net)
{
    auto *d = static_cast<loop_data *>(data);
    if (!in[0] || !out[0] || !d->buf[0] || !d->buf[1] || frames <= 0)
        return 0;
    const int32_t volume = dsp_clamp(d->ctl[CTL_VOLUME], 0, 256);
    const int32_t delay = dsp_clamp(d->ctl[CTL_DELAY], 0, 256);
    const int32_t repeats = dsp_clamp(d->ctl[CTL_REPEATS], 0, REPEATS_MAX);
    const bool stereo = d->ctl[CTL_STEREO] != 0;

    const int outs = stereo ? 2 : 1;
    modnet_set_outputs_num(outs, synth_num, net);
    if (volume == 0)
        return 0;
    const int channels = (outs == 2 && in[1] && out[1]) ? 2 : 1;

    // Two lines of frames at Delay 256. Kept at least one frame: an empty loop (Delay 0,
    // or no tempo from the song engine yet) would never wrap.
    const int64_t line_frames = (int64_t)net->ticks_per_line * net->tick_size / 256;
    int64_t want = delay * line_frames / 128;
    const int len = (int)(want < 1 ? 1 : (want > d->buf_size ? d->buf_size : want));
    const int fade = net->sampling_freq / 1000;

    loop_state start{d->pos, d->repeat};
    if (start.pos < 0 || start.pos >= d->buf_size)
        start.pos = 0;
    loop_state end = start;
    for (int c = 0; c < channels; c++)
        end = run_channel(d->buf[c], len, fade, start, repeats, volume, in[c], out[c], frames);
    d->pos = end.pos;
    d->repeat = end.repeat;
    return 1;
}

void clean(void *data)
{
    auto *d = static_cast<loop_data *>(data);
    d->pos = 0;
    d->repeat = 0;
    for (int16_t *buf : d->buf)
        if (buf)
            mem_set(buf, d->buf_size * (int)sizeof(int16_t), 0);
}

// The controllers, in registration order (index = controller number).
constexpr modnet_ctl_desc LOOP_CTL_TABLE[] = {
    {"Volume", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Delay", "", 0, 256, 256, MODNET_CTL_SCALED},
    {"Stereo", "off/on", 0, 1, 1, MODNET_CTL_DIRECT},
    {"Repeats", "", 0, REPEATS_MAX, 0, MODNET_CTL_DIRECT},
};

// The module's static facts: the static commands' answers (modnet_module_answer) and
// the controllers that INIT registers.
constexpr modnet_module LOOP_MODULE =
    modnet_effect_record("Loop", "Loop.\nMax delay is 2 lines", sizeof(loop_data), LOOP_CTL_TABLE);

void init(void *data, int synth_num, modnet_net *net)
{
    auto *d = static_cast<loop_data *>(data);
    modnet_module_register_ctls(&LOOP_MODULE, synth_num, d->ctl, net);
    d->buf_size = net->sampling_freq / 3 > 0 ? net->sampling_freq / 3 : 1;
    for (int16_t *&buf : d->buf)
        buf = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, d->buf_size * (int)sizeof(int16_t), "modnet_loop"));
    clean(d);
}

void close(void *data)
{
    auto *d = static_cast<loop_data *>(data);
    for (int16_t *&buf : d->buf) {
        mem_free(buf);
        buf = nullptr;
    }
}

// Controller events: the network stores the value (answer 0); the effect only notes here
// what follows from it.
modnet_result other(void *data, int command, modnet_net *net)
{
    auto *d = static_cast<loop_data *>(data);
    if (command != MODNET_CMD_SET_GLOBAL_CTL)
        return 0;
    if (net->ctl_num == CTL_REPEATS) { // a new repeat count restarts the recording
        d->pos = 0;
        d->repeat = 0;
    }
    return 0; // the network stores the value
}

constexpr modnet_effect_ops LOOP_OPS = {init, clean, render, close, other};

} // namespace

modnet_result modnet_loop_handler(void *data, int synth_num, int16_t **channels_in,
                                  int16_t **channels_out, int frames, int command,
                                  modnet_net *net)
{
    return modnet_effect_command(&LOOP_MODULE, &LOOP_OPS, data, synth_num, channels_in, channels_out, frames,
                                 command, net);
}
