// The studio with a Sampler synth added and selected, so the controllers panel shows its
// "Sampler GUI" window; helpers reach the "Sample editor" dialog and its waveform view
// and put small known samples into the Sampler.
#pragma once

#include <string>

#include "modnet/sampler.h"
#include "sample_list_rig.h"

namespace studio_test {

class sampler_rig : public studio_rig {
protected:
    void SetUp() override
    {
        studio_rig::SetUp();
        if (HasFatalFailure())
            return;
        slot = add_synth_paused(MODNET_TYPE_SAMPLER, 300, 200);
        ASSERT_GE(slot, 0);
        sampler = static_cast<sampler_data *>(net()->synths[slot].data);
        ASSERT_NE(gui(), nullptr) << "the studio made the Sampler's window";
        tap_slot(slot);
        ASSERT_EQ(selected_synth, slot);
    }

    window *gui() { return net()->synths[slot].gui_window; }
    sampler_gui_data *gd() { return static_cast<sampler_gui_data *>(gui()->data); }
    window *frame() { return gd()->dialog; }
    sample_editor_data *ed() { return static_cast<sample_editor_data *>(frame()->childs[0]->data); }
    window *wave_win() { return ed()->samples_right; }
    wave_data *wave() { return static_cast<wave_data *>(wave_win()->data); }
    sample_list_data *list() { return static_cast<sample_list_data *>(ed()->samples_left->data); }
    sampler_sample *header(int s = 0)
    {
        return static_cast<sampler_sample *>(modnet_get_chunk(slot, sampler_header_chunk(s), net()));
    }
    int data_bytes(int s = 0)
    {
        int size = -1;
        modnet_get_chunk_info(slot, sampler_data_chunk(s), net(), &size, nullptr);
        return size;
    }

    // Puts a 16-bit sample (stereo: right = -left) of `frames` frames with values
    // value(i) into slot s, with a loop; the stream is paused while chunks change.
    template <typename F>
    void put_sample(int s, int frames, bool stereo, F value, int loop_type = 0, int loop_start = 0,
                    int loop_length = 0)
    {
        sound_stream_stop();
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(slot, sampler_header_chunk(s), SAMPLER_HEADER_SIZE, 0, net()));
        h->length = frames;
        h->loop_start = loop_start;
        h->loop_length = loop_length;
        h->volume = 64;
        h->panning = 128;
        h->type = static_cast<uint8_t>(loop_type | SAMPLER_TYPE_16BIT | (stereo ? SAMPLER_TYPE_STEREO : 0));
        const int ch = stereo ? 2 : 1;
        auto *d = static_cast<int16_t *>(modnet_new_chunk(slot, sampler_data_chunk(s), frames * 2 * ch,
                                                          SAMPLER_DATA_16BIT | (stereo ? SAMPLER_DATA_STEREO : 0),
                                                          net()));
        for (int i = 0; i < frames; i++) {
            d[i * ch] = static_cast<int16_t>(value(i));
            if (stereo)
                d[i * ch + 1] = static_cast<int16_t>(-value(i));
        }
        auto *ins = static_cast<sampler_instrument *>(modnet_get_chunk(slot, 0, net()));
        if (ins && ins->samples_num < s + 1)
            ins->samples_num = static_cast<uint16_t>(s + 1);
        sound_stream_play();
        sample_wave_data_changed();
    }

    // Opens the dialog with "Edit" and turns to the "Samples" page.
    void open_samples_page()
    {
        if (frame()->flags & WF_HIDDEN)
            tap_window(gd()->edit_button);
        ASSERT_TRUE(frame()->visible);
        const int fh = char_height(wm()), W = wm()->button_xsize;
        window *content = frame()->childs[0];
        tap(content->screen_x + W + 10, content->screen_y + content->ysize - fh / 2 - 6);
        ASSERT_EQ(ed()->page, 0);
    }
    // Screen position of column x, row y of the waveform view.
    int wx(int x) { return wave_win()->screen_x + x; }
    int wy(int y) { return wave_win()->screen_y + y; }
    int wave_height() { return wave()->scroll->y; }

    int slot = -1;
    sampler_data *sampler = nullptr;
};

} // namespace studio_test
