// Controllers panel "synth ctrls": one value-display bar per controller of the selected
// synth, its mute and solo switches in the header, and below the bars the module's own
// window when it has one.
//
// A bar never writes the controller itself: it queues a live event (controller i + 1
// on the synth) into the song engine's ring, and the audio thread applies it between
// pieces with one whole-word store. The panel reads values back with whole-word loads,
// so neither side ever sees half a value.
#include "app/app.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t PANEL_COLOR = 0xD69A;
static constexpr uint16_t SWITCH_FRAME_COLOR = 0x8410;
static constexpr uint16_t SWITCH_ON_COLOR = 0x6FCD;
static constexpr uint16_t SWITCH_OFF_COLOR = 0xA514;
static constexpr uint16_t BLACK = 0x0000;

// A controller change the full event ring refused: sent again from the idle hook, so
// the last position of a drag always reaches the synth.
static int pending_slot = -1, pending_ctl = -1, pending_value = 0;

modnet_net *sound_net_net() { return app && app->engine ? app->engine->net : nullptr; }

int sound_net_selected_valid()
{
    const modnet_net *net = sound_net_net();
    return net && selected_synth >= 0 && selected_synth < net->synths_num &&
           (net->synths[selected_synth].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS);
}

int ctrls_bar_height(wmanager *wm) { return char_height(wm) + (wm->hires ? 6 : 0); }

static ctrls_data *panel_data() { return ctrls_win ? static_cast<ctrls_data *>(ctrls_win->data) : nullptr; }

// Shown or hidden for good: WF_HIDDEN keeps a hidden bar hidden when an ancestor is
// shown again (Go to synths shows the whole editor).
static void set_shown(window *win, bool shown, wmanager *wm)
{
    if (!win)
        return;
    if (shown) {
        win->flags &= static_cast<uint16_t>(~WF_HIDDEN);
        if (win->parent && win->parent->visible)
            win_show(win, wm);
    } else {
        win->flags |= WF_HIDDEN;
        win_hide(win, wm);
    }
}

static const modnet_synth *selected_with_handler()
{
    if (!sound_net_selected_valid())
        return nullptr;
    const modnet_synth &s = sound_net_net()->synths[selected_synth];
    return s.handler ? &s : nullptr;
}

static void take_out_embedded(ctrls_data *d, window *panel, wmanager *wm)
{
    if (!d->embedded_gui)
        return;
    if (panel && d->embedded_gui->parent == panel)
        win_detach(panel, d->embedded_gui, wm);
    win_hide(d->embedded_gui, wm);
    d->embedded_gui = nullptr;
}

void ctrls_forget_gui(window *gui, wmanager *wm)
{
    ctrls_data *d = panel_data();
    if (gui && d && d->embedded_gui == gui)
        take_out_embedded(d, ctrls_win, wm);
}

// "name (label)", cut to the buffer.
static void caption_of(const modnet_ctl &c, char *out, int size)
{
    int n = 0;
    auto put = [&](const char *t) {
        for (; t && *t && n < size - 1; t++)
            out[n++] = *t;
    };
    put(c.ctl_name);
    if (c.ctl_label && c.ctl_label[0]) {
        put(" (");
        put(c.ctl_label);
        put(")");
    }
    out[n] = 0;
}

static bool bar_fits(const window *bar, wmanager *wm)
{
    return bar->y + bar->ysize <= ctrls_win->ysize && ctrls_win->xsize >= 2 * wm->control_size + 5;
}

void ctrls_rebuild(wmanager *wm)
{
    ctrls_data *d = panel_data();
    if (!d)
        return;
    d->built_xsize = ctrls_win->xsize;
    d->built_ysize = ctrls_win->ysize;
    const modnet_synth *s = selected_with_handler();
    if (!s) {
        for (window *bar : d->bars)
            set_shown(bar, false, wm);
        take_out_embedded(d, ctrls_win, wm);
        return;
    }
    for (int i = 0; i < MODNET_MAX_CTLS; i++) {
        window *bar = d->bars[i];
        if (!bar)
            continue;
        // A bar that the panel cannot hold (a small screen, the divider dragged far) is
        // left hidden rather than placed outside the panel; the panel rebuilds itself
        // when its size changes.
        if (i >= s->ctls_num || !bar_fits(bar, wm)) {
            set_shown(bar, false, wm);
            continue;
        }
        const modnet_ctl &c = s->ctls[i];
        const int range = c.ctl_max - c.ctl_min > 0 ? c.ctl_max - c.ctl_min : 0;
        // Whole-word load: the audio thread stores controller values while we read.
        const int value = c.ctl_value ? std::atomic_ref<int32_t>(*c.ctl_value).load(std::memory_order_relaxed)
                                      : c.ctl_def;
        const int page = range / 4 > 1 ? range / 4 : 1;
        // A bar under the pen keeps the hand's value: the audio thread may not have
        // applied the last change yet, and the refresh during playback must not pull
        // the bar back.
        auto *bd = static_cast<scrollbar_data *>(bar->data);
        const int pos = bd && bd->dragging && bd->max == range ? bd->pos : value - c.ctl_min;
        scrollbar_set(bar, pos, range, page, 1);
        scrollbar_set_shown_offset(bar, c.ctl_min, wm);
        char caption[96];
        caption_of(c, caption, static_cast<int>(sizeof caption));
        scrollbar_set_name(bar, caption, wm);
        set_shown(bar, true, wm);
    }
    window *gui = s->gui_window;
    if (gui && gui != d->embedded_gui) {
        take_out_embedded(d, ctrls_win, wm);
        if (gui->parent && gui->parent != ctrls_win)
            win_detach(gui->parent, gui, wm);
        if (gui->parent != ctrls_win)
            win_attach(ctrls_win, gui, wm);
        const int B = ctrls_bar_height(wm);
        win_set_layout(gui, CTL_X1, wm, 2, CTL_END);
        win_set_layout(gui, CTL_Y1, wm, char_height(wm) + s->ctls_num * (B + 2) + 4, CTL_END);
        win_set_layout(gui, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
        win_set_layout(gui, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        gui->color = ctrls_win->color;
        set_shown(gui, true, wm);
        d->embedded_gui = gui;
    } else if (!gui) {
        take_out_embedded(d, ctrls_win, wm);
    }
}

// Queues controller `ctl` (0-based) of `slot` with event value `value`; 0 when the ring
// was full.
static int send_ctl(int slot, int ctl, int value)
{
    if (!app || !app->engine || slot < 0 || slot + 1 > 255)
        return 1; // nothing that could be sent later either
    kvarel_note cell{};
    cell.synth = static_cast<uint8_t>(slot + 1);
    cell.ctl = static_cast<uint16_t>((ctl + 1) << 8);
    cell.ctl_val = static_cast<uint16_t>(value);
    return kvarel_send_event(&cell, 0, app->engine);
}

// Waits, at most about two device buffers, until the audio thread has taken every
// queued event: the event ring's read index is released after each event is applied,
// so the controllers then hold what was sent. Waiting is cheaper for the listener than
// pausing the stream, which costs a buffer of silence. False on timeout.
static bool wait_events_taken(kvarel_engine *e)
{
    if (!e)
        return false;
    const int freq = sound_stream_get_freq() > 0 ? sound_stream_get_freq() : 44100;
    int limit_ms = 2 * sound_stream_get_buffer_frames() * 1000 / freq + 2;
    limit_ms = limit_ms < 5 ? 5 : (limit_ms > 200 ? 200 : limit_ms);
    for (int waited = 0;; waited++) {
        if (e->event_read.load(std::memory_order_acquire) == e->event_write.load(std::memory_order_acquire))
            return true;
        if (waited >= limit_ms || sound_stream_stop_depth() > 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ctrls_send_value(int slot, int i, int value)
{
    if (send_ctl(slot, i, value)) {
        if (pending_slot == slot && pending_ctl == i)
            pending_slot = -1;
    } else {
        pending_slot = slot;
        pending_ctl = i;
        pending_value = value;
    }
}

void ctrls_settle_value(int slot, int i, int value)
{
    const modnet_net *net = sound_net_net();
    if (!net || slot < 0 || slot >= net->synths_num || i < 0 || i >= net->synths[slot].ctls_num)
        return;
    const modnet_ctl &c = net->synths[slot].ctls[i];
    const bool pending = pending_slot == slot && pending_ctl == i;
    if (c.ctl_value && (pending || !wait_events_taken(app->engine))) {
        // No render took the event in time (the stream is stopped, or the ring was
        // full): the value is stored with the stream paused, as the modules read it.
        sound_stream_stop();
        std::atomic_ref<int32_t>(*c.ctl_value).store(modnet_ctl_map(&c, value), std::memory_order_relaxed);
        sound_stream_play();
    }
}

int32_t ctl_action(void *user_data, window *bar, wmanager *)
{
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(user_data));
    const modnet_synth *s = selected_with_handler();
    if (!s || !bar || i < 0 || i >= s->ctls_num)
        return 0;
    const int value = modnet_ctl_event_value(&s->ctls[i], scrollbar_get_pos(bar));
    ctrls_send_value(selected_synth, i, value);
    // A drag is one step, recorded when the pen lets go (an arrow tap is a step of its
    // own). The step must hold the value the hand left, which the queued event has not
    // necessarily set yet.
    const auto *bd = static_cast<const scrollbar_data *>(bar->data);
    if (!bd || !bd->dragging) {
        ctrls_settle_value(selected_synth, i, value);
        undo_record("controller");
    }
    return 0;
}

void ctrls_idle(wmanager *)
{
    if (pending_slot < 0)
        return;
    const modnet_net *net = sound_net_net();
    if (!net || pending_slot >= net->synths_num ||
        !(net->synths[pending_slot].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS)) {
        pending_slot = -1;
        return;
    }
    if (send_ctl(pending_slot, pending_ctl, pending_value))
        pending_slot = -1;
}

// ---------------------------------------------------------------------------------
// Panel window
// ---------------------------------------------------------------------------------

static void draw_switch(window *win, const char *letter, int x, bool on, wmanager *wm)
{
    const int fh = char_height(wm);
    const uint16_t fill = on ? SWITCH_ON_COLOR : SWITCH_OFF_COLOR;
    win_fill_box(win, x, 2, 15, fh, fill, wm);
    win_frame(win, x, 2, 15, fh, SWITCH_FRAME_COLOR, wm);
    win_text(win, letter, x + (15 - text_width(letter, wm)) / 2, 2, BLACK, fill, wm);
}

static void draw_panel(window *win, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    if (!sound_net_selected_valid()) {
        win_text(win, "No synth selected", 2, 2, BLACK, win->color, wm);
        return;
    }
    const modnet_synth &s = sound_net_net()->synths[selected_synth];
    if (!s.handler) {
        win_text(win, "00.Output.No controllers", 2, 2, BLACK, win->color, wm);
        return;
    }
    static const char HEX[] = "0123456789ABCDEF";
    char header[96];
    header[0] = HEX[(selected_synth >> 4) & 15];
    header[1] = HEX[selected_synth & 15];
    header[2] = '.';
    header[3] = 0;
    const auto name = reinterpret_cast<const char *>(
        s.handler(nullptr, selected_synth, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr));
    mem_strcat(header, name ? name : "?");
    mem_strcat(header, ".Controllers:");
    win_text(win, header, 2, 2, BLACK, win->color, wm);
    const uint32_t f = s.flags.load(std::memory_order_relaxed);
    draw_switch(win, "M", win->xsize - 33, (f & MODNET_FLAG_MUTE) != 0, wm);
    draw_switch(win, "S", win->xsize - 17, (f & MODNET_FLAG_SOLO) != 0, wm);
}

static void toggle_flag(uint32_t flag, wmanager *wm)
{
    modnet_net *net = sound_net_net();
    net->synths[selected_synth].flags.fetch_xor(flag, std::memory_order_relaxed);
    undo_record(flag == MODNET_FLAG_MUTE ? "mute" : "solo");
    if (net_editor_win)
        win_redraw(net_editor_win, wm);
}

int32_t ctrls_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(ctrls_data));
    auto *d = static_cast<ctrls_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    switch (ev->type) {
    case EV_CREATE: {
        *d = ctrls_data{};
        d->rebuild = 1;
        const int B = ctrls_bar_height(wm), fh = char_height(wm);
        for (int i = 0; i < MODNET_MAX_CTLS; i++) {
            next_scrollbar = scrollbar_options{};
            next_scrollbar.value_display = 1;
            window *bar = win_create("ctl", 0, static_cast<int16_t>(i * (B + 2) + fh + 4), 10, static_cast<int16_t>(B),
                                     PANEL_COLOR, win, scrollbar_handler, wm);
            if (!bar)
                continue;
            bar->flags |= WF_HIDDEN;
            win_set_layout(bar, CTL_X1, wm, 2, CTL_END);
            win_set_layout(bar, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
            win_set_action(bar, ctl_action, reinterpret_cast<void *>(static_cast<intptr_t>(i)), wm);
            d->bars[i] = bar;
        }
        return 1;
    }
    case EV_CLOSE:
        // The module owns its window and removes it; it must not go with the panel.
        // (The area's close may have cleared ctrls_win already: the event's window.)
        take_out_embedded(d, win, wm);
        return 1;
    case EV_DRAW:
        if (d->rebuild || d->built_xsize != win->xsize || d->built_ysize != win->ysize) {
            d->rebuild = 0;
            ctrls_rebuild(wm);
            wm_update_regions(wm);
        }
        draw_panel(win, wm);
        return 1;
    case EV_PEN_DOWN: {
        const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
        if (y < char_height(wm) + 4 && selected_with_handler()) {
            if (x >= win->xsize - 34 && x <= win->xsize - 19)
                toggle_flag(MODNET_FLAG_MUTE, wm);
            else if (x >= win->xsize - 18 && x <= win->xsize - 1)
                toggle_flag(MODNET_FLAG_SOLO, wm);
        }
        return 1;
    }
    case EV_PEN_UP:
        return 1;
    default:
        return 0;
    }
}
