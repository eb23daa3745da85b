// The studio with a Sampler synth added, and the sample list, vibrato bars and envelope
// graphs made in a plain host window over the desktop and connected to that sampler
// the way the "Sample editor" connects them. Small WAV files are written by the tests.
#pragma once

#include <string>

#include "modnet/sampler.h"
#include "studio_rig.h"

namespace studio_test {

inline int32_t sample_host_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return 0;
    if (ev->type == EV_DRAW) {
        win_fill_box(ev->win, 0, 0, ev->win->xsize, ev->win->ysize, ev->win->color, wm);
        return 1;
    }
    return ev->type == EV_PEN_DOWN || ev->type == EV_PEN_UP;
}

// The items of the open popup menu, one per line, or "" when none is open.
inline std::string popup_items(wmanager *wm)
{
    for (int k = 0; wm->root && k < wm->root->childs_num; k++) {
        window *w = wm->root->childs[k];
        if (w->visible && w->handler == popup_handler) {
            auto *p = static_cast<popup_data *>(w->data);
            std::string all;
            for (int i = 0; i < p->item_count; i++)
                all += std::string(p->item_text + p->item_start[i]) + "\n";
            return all;
        }
    }
    return "";
}

inline std::string le16(int v) { return std::string{static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)}; }
inline std::string le32(uint32_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16)); }

// A PCM WAV file holding `data` (already in the file's byte form).
inline std::string wav_file(int channels, int bits, const std::string &data)
{
    const int align = channels * bits / 8;
    std::string fmt = "fmt " + le32(16) + le16(1) + le16(channels) + le32(22050) + le32(22050 * align) +
                      le16(align) + le16(bits);
    std::string body = "WAVE" + fmt + "data" + le32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() & 1)
        body += '\0';
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

class sample_list_rig : public studio_rig {
protected:
    void SetUp() override
    {
        studio_rig::SetUp();
        if (HasFatalFailure())
            return;
        slot = add_synth_paused(MODNET_TYPE_SAMPLER, 300, 300);
        ASSERT_GE(slot, 0);
        sampler = static_cast<sampler_data *>(net()->synths[slot].data);
        host = win_create("sample host", 10, 10, 620, 420, 0xE71C, wm()->root, sample_host_handler, wm());
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override
    {
        if (host)
            win_remove(host, wm());
        studio_rig::TearDown();
    }
    // Shows the host with what was made in it and draws everything.
    void show()
    {
        win_show(host, wm());
        wm_update_regions(wm());
        win_redraw(wm()->root, wm());
        drain();
    }
    window *make_list(win_handler handler, int x, int y, int xsize, int ysize)
    {
        window *w = win_create(handler == sample_list_handler ? "Samples editor L" : "Envelopes editor L",
                               static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xsize),
                               static_cast<int16_t>(ysize), 0xDEFB, host, handler, wm());
        auto *d = static_cast<sample_list_data *>(w->data);
        d->self = w;
        d->slot = slot;
        d->net = net();
        d->sampler = sampler;
        d->selected_sample = 0;
        return w;
    }
    window *make_envelopes(int x, int y, int xsize, int ysize)
    {
        window *w = win_create("Envelopes editor R", static_cast<int16_t>(x), static_cast<int16_t>(y),
                               static_cast<int16_t>(xsize), static_cast<int16_t>(ysize), 0xDEFB, host,
                               envelope_handler, wm());
        auto *d = static_cast<envelope_data *>(w->data);
        d->sampler = sampler;
        d->slot = slot;
        d->net = net();
        return w;
    }
    sampler_instrument *ins() { return static_cast<sampler_instrument *>(modnet_get_chunk(slot, 0, net())); }
    sampler_sample *header(int s)
    {
        return static_cast<sampler_sample *>(modnet_get_chunk(slot, sampler_header_chunk(s), net()));
    }
    std::string data(int s)
    {
        int size = 0;
        modnet_get_chunk_info(slot, sampler_data_chunk(s), net(), &size, nullptr);
        const char *p = static_cast<const char *>(modnet_get_chunk(slot, sampler_data_chunk(s), net()));
        return p ? std::string(p, static_cast<size_t>(size)) : std::string();
    }
    // Puts a 16-bit mono sample of `frames` frames (values i * step) into slot s.
    void put_sample(int s, int frames, int step = 100)
    {
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(slot, sampler_header_chunk(s), SAMPLER_HEADER_SIZE, 0, net()));
        ASSERT_NE(h, nullptr);
        h->length = frames;
        h->volume = 40;
        h->panning = 100;
        h->finetune = -5;
        h->relative_note = 12;
        h->type = SAMPLER_TYPE_16BIT | SAMPLER_LOOP_FORWARD;
        auto *d = static_cast<int16_t *>(modnet_new_chunk(slot, sampler_data_chunk(s), frames * 2, SAMPLER_DATA_16BIT, net()));
        ASSERT_NE(d, nullptr);
        for (int i = 0; i < frames; i++)
            d[i] = static_cast<int16_t>(i * step);
        if (ins()->samples_num < s + 1)
            ins()->samples_num = static_cast<uint16_t>(s + 1);
    }

    int slot = -1;
    sampler_data *sampler = nullptr;
    window *host = nullptr;
};

} // namespace studio_test
