// The Sampler's own window ("Sampler GUI": "Load" and "Edit"), which the controllers
// panel shows below the Sampler's bars, and the frame of its "Sample editor" dialog:
// the "Samples" page (sample list, waveform view) and the "Envelopes" page, switched by
// two tabs. Also the makers of the module windows that the studio installs into the
// network (modnet_set_gui_hooks).
//
// GUI thread only. Loading an instrument replaces the Sampler's chunks under its lock.
#include <cstdio>

#include "app/app.h"
#include "modnet/modnet.h"
#include "wm/wm.h"

namespace {

constexpr uint16_t SAMPLER_GUI_COLOR = 0x528A;
constexpr uint16_t LOAD_COLOR = 0xC618;
constexpr uint16_t DIVIDER_COLOR = 0xC618;
constexpr uint16_t EDITOR_COLOR = 0xFFFF;
constexpr uint16_t TAB_COLOR = 0x6FCD;
// Size of the heap buffer the chosen path is copied into. One byte is kept for the terminator, so
// at most 1023 characters fit.
constexpr int PATH_BUFFER = 1024;

wmanager *gui_wm = nullptr; // the studio's manager while the makers are installed

// Who the next "Sampler GUI" / "Sample editor" belongs to (their EV_CREATE reads it).
struct owner_record {
    sampler_data *sampler;
    int32_t slot;
    modnet_net *net;
};
// Set by sampler_gui_create only for the length of its win_create call and cleared right after.
// Only handlers that run inside that call can see a Sampler here. Anything created later reads an
// all-null record.
owner_record next_owner{};

// Hook the network calls to build a module's window. It returns null until
// app_module_windows_install has stored a manager, and also for any kind other than Sampler or
// SpectraVoice.
window *make_module_window(int kind, void *module_data, int synth_num, modnet_net *net)
{
    if (!gui_wm)
        return nullptr;
    switch (kind) {
    case MODNET_GUI_SAMPLER:
        return sampler_gui_create(static_cast<sampler_data *>(module_data), synth_num, net, gui_wm);
    case MODNET_GUI_SPECTRAVOICE:
        return spectravoice_gui_create(module_data, synth_num, net, gui_wm);
    default:
        return nullptr;
    }
}

// Hook for dropping a module window. The window is first forgotten by the controllers panel, then
// removed only if WF_REMOVED shows it is still in the tree, so a window already taken out is not
// removed twice.
void remove_module_window(window *w)
{
    if (!w || !gui_wm)
        return;
    ctrls_forget_gui(w, gui_wm);
    if (!(w->flags & WF_REMOVED))
        win_remove(w, gui_wm);
}

// Handed to modnet_set_gui_hooks by app_module_windows_install, with the maker first and the
// remover second.
const modnet_gui_hooks module_hooks = {make_module_window, remove_module_window};

// Regions are recomputed before repainting from the root, because hiding or showing a window
// changes what is covered.
void redraw_screen(wmanager *wm)
{
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// The "Sample editor" content of a Sampler window, or none when its dialog is gone.
window *editor_content(sampler_gui_data *g)
{
    window *frame = g ? g->dialog : nullptr;
    // Checks the saved id and the WF_REMOVED flag as well as the pointer, so a frame that was
    // removed, or whose id no longer matches the one saved at creation, counts as gone. The first
    // child is accepted only if it runs sample_editor_handler.
    if (!frame || (frame->flags & WF_REMOVED) || frame->id != g->dialog_id || frame->childs_num < 1)
        return nullptr;
    window *content = frame->childs[0];
    return content->handler == sample_editor_handler ? content : nullptr;
}

// Hidden for good (WF_HIDDEN) or shown again.
void set_page_window(window *w, bool shown, wmanager *wm)
{
    if (!w)
        return;
    // Clearing WF_HIDDEN does not display the pane by itself. win_show is called only when the
    // parent is visible, so a page switched on inside a hidden dialog gets only its flag changed.
    if (shown) {
        w->flags &= static_cast<uint16_t>(~WF_HIDDEN);
        if (w->parent && w->parent->visible)
            win_show(w, wm);
    } else {
        w->flags |= WF_HIDDEN;
        win_hide(w, wm);
    }
}

// ---------------------------------------------------------------------------------
// "Sample editor" frame
// ---------------------------------------------------------------------------------

int32_t close_action(void *data, window *, wmanager *wm)
{
    // Action of the Close button. It hides the dialog instead of removing it, so Edit can show it
    // again with its page and panes intact. Only the Sampler window's EV_CLOSE removes it.
    auto *e = static_cast<sample_editor_data *>(data);
    if (e->frame) {
        win_hide(e->frame, wm);
        e->frame->flags |= WF_HIDDEN;
    }
    redraw_screen(wm);
    return 0;
}

window *make_editor(const char *name, window *parent, win_handler handler, bool left, window *divider, uint16_t color,
                    wmanager *wm)
{
    // The pane is created at a placeholder 10x10 size, and the layout rules set its real edges.
    // The left pane runs from x 2 to 2 pixels left of the divider. The right pane runs from 2
    // pixels right of the divider to 2 short of the parent's right edge. Both leave the bottom
    // fh+16 pixels (24 with fh 8) for Close and the tabs.
    window *w = win_create(name, 2, 2, 10, 10, color, parent, handler, wm);
    if (!w)
        return nullptr;
    const int fh = char_height(wm);
    if (left) {
        win_set_layout(w, CTL_X1, wm, 2, CTL_END);
        if (divider)
            win_set_layout(w, CTL_X2, wm, CTL_WIN, divider, CTL_LEFT, CTL_SUB, 2, CTL_END);
    } else {
        if (divider)
            win_set_layout(w, CTL_X1, wm, CTL_WIN, divider, CTL_RIGHT, CTL_ADD, 2, CTL_END);
        win_set_layout(w, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    }
    win_set_layout(w, CTL_Y1, wm, 2, CTL_END);
    win_set_layout(w, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, fh + 16, CTL_END);
    return w;
}

void fill_list_data(window *w, const owner_record &o)
{
    // Both left panes go through here, so the envelope bars pane's data is written with the
    // sample_list_data layout. The size check keeps anything from being written past a smaller
    // block. selected_sample starts at 0, the first sample.
    if (!w || !w->data || mem_get_size(w->data) < static_cast<int>(sizeof(sample_list_data)))
        return;
    auto *d = static_cast<sample_list_data *>(w->data);
    d->self = w;
    d->slot = o.slot;
    d->net = o.net;
    d->sampler = o.sampler;
    d->selected_sample = 0;
}

void editor_create(window *win, sample_editor_data *e, wmanager *wm)
{
    *e = sample_editor_data{};
    const owner_record o = next_owner;
    // The content's parent is the frame built by win_create_framed, and close_action and show_page
    // act on that frame.
    e->frame = win->parent;
    // Page 1, Envelopes, is shown first. That is why only the two Samples panes get WF_HIDDEN
    // below.
    e->page = 1;
    const int fh = char_height(wm), W = wm->button_xsize;
    const uint16_t color = wm_mix_color(wm->black, win->color, 32); // 7/8 dialog colour, 1/8 black

    // The divider starts a third of the way across, and its width grows with hires: 16, or 20 when
    // hires is 1. Each pane's inner edge is laid out relative to the divider.
    e->divider = win_create("Divider", static_cast<int16_t>(win->xsize / 3), 0,
                            static_cast<int16_t>(wm->hires * 4 + 16), 16, DIVIDER_COLOR, win, vdivider_handler, wm);
    if (e->divider) {
        win_set_layout(e->divider, CTL_Y1, wm, 2, CTL_END);
        win_set_layout(e->divider, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, fh + 16, CTL_END);
    }
    e->samples_left = make_editor("Samples editor L", win, sample_list_handler, true, e->divider, color, wm);
    e->samples_right = make_editor("Samples editor R", win, wave_handler, false, e->divider, color, wm);
    e->envelopes_left = make_editor("Envelopes editor L", win, envelope_bars_handler, true, e->divider, color, wm);
    e->envelopes_right = make_editor("Envelopes editor R", win, envelope_handler, false, e->divider, color, wm);
    fill_list_data(e->samples_left, o);
    fill_list_data(e->envelopes_left, o);
    // The wave view's list points at the sample list pane's data block, or is null when that pane
    // could not be created.
    if (e->samples_right && e->samples_right->data) {
        auto *v = static_cast<wave_data *>(e->samples_right->data);
        v->sampler = o.sampler;
        v->slot = o.slot;
        v->net = o.net;
        v->list = e->samples_left ? static_cast<sample_list_data *>(e->samples_left->data) : nullptr;
    }
    if (e->envelopes_right && e->envelopes_right->data &&
        mem_get_size(e->envelopes_right->data) >= static_cast<int>(sizeof(envelope_data))) {
        auto *d = static_cast<envelope_data *>(e->envelopes_right->data);
        d->sampler = o.sampler;
        d->slot = o.slot;
        d->net = o.net;
        d->vol_point = d->pan_point = -1;
    }
    for (window *w : {e->samples_left, e->samples_right})
        if (w)
            w->flags |= WF_HIDDEN;

    // Reset before each button, so options set for an earlier button do not carry over to this
    // one.
    next_button = button_options{};
    // Close sits in the bottom-left corner, W wide and fh+12 high. The tabs that editor_draw and
    // the pen handler place start at W+4, just right of it.
    e->close_button = win_create("Close", 2, 2, static_cast<int16_t>(W), static_cast<int16_t>(fh + 12),
                                 wm->button_color, win, button_handler, wm);
    if (e->close_button) {
        win_set_layout(e->close_button, CTL_X1, wm, 2, CTL_END);
        win_set_layout(e->close_button, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
        win_set_layout(e->close_button, CTL_X2, wm, W + 2, CTL_END);
        win_set_layout(e->close_button, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, fh + 14, CTL_END);
        win_set_action(e->close_button, close_action, e, wm);
    }
}

void editor_draw(window *win, sample_editor_data *e, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    const int fh = char_height(wm), W = wm->button_xsize;
    // This geometry must match the EV_PEN_DOWN test in sample_editor_handler. The two tabs share
    // the width right of Close, less 6 pixels. Example: xsize 480 and W 60 give tab_w (480-60-6)/2
    // = 207, with tabs at x 64 and 271.
    const int tab_x = W + 4, tab_w = (win->xsize - W - 6) / 2, tab_h = fh + 12, tab_y = win->ysize - fh - 14;
    const char *names[2] = {"Samples", "Envelopes"};
    for (int i = 0; i < 2; i++) {
        const int x = tab_x + i * tab_w;
        // True for tab 0 exactly when page is 0, and for tab 1 for any other page. Only the
        // current tab is filled and framed; the other is plain text on the background.
        const bool current = (i == 0) == (e->page == 0);
        const uint16_t fill = current ? TAB_COLOR : win->color;
        if (current) {
            win_fill_box(win, x, tab_y, tab_w, tab_h, fill, wm);
            win_frame(win, x, tab_y, tab_w, tab_h, wm->black, wm);
        }
        // Centres the label in its tab. A label wider than the tab gets a negative offset and
        // starts left of it.
        win_text(win, names[i], x + (tab_w - text_width(names[i], wm)) / 2, tab_y + (tab_h - fh) / 2, wm->black, fill,
                 wm);
    }
}

// Both panes of a page change together. Regions are recomputed once, after all four flag changes,
// and then the frame is redrawn once.
void show_page(sample_editor_data *e, int page, wmanager *wm)
{
    e->page = page;
    set_page_window(e->samples_left, page == 0, wm);
    set_page_window(e->samples_right, page == 0, wm);
    set_page_window(e->envelopes_left, page == 1, wm);
    set_page_window(e->envelopes_right, page == 1, wm);
    wm_update_regions(wm);
    if (e->frame)
        win_redraw(e->frame, wm);
}

// ---------------------------------------------------------------------------------
// "Sampler GUI"
// ---------------------------------------------------------------------------------

int32_t edit_action(void *data, window *, wmanager *wm)
{
    auto *g = static_cast<sampler_gui_data *>(data);
    // Nothing happens when the dialog is gone or no longer holds the editor content.
    if (!editor_content(g))
        return 0;
    window *frame = g->dialog;
    // Toggles the dialog and keeps WF_HIDDEN in step with it, as close_action does, so Close
    // followed by Edit shows the dialog again.
    if (frame->flags & WF_HIDDEN) {
        frame->flags &= static_cast<uint16_t>(~WF_HIDDEN);
        win_show(frame, wm);
    } else {
        win_hide(frame, wm);
        frame->flags |= WF_HIDDEN;
    }
    redraw_screen(wm);
    return 0;
}

void gui_create(window *win, sampler_gui_data *g, wmanager *wm)
{
    // The owner is copied while next_owner is still set. The editor dialog created at the end of
    // this function runs its own EV_CREATE, which reads the same record, and sampler_gui_create
    // clears it only after this whole chain returns.
    const owner_record o = next_owner;
    *g = sampler_gui_data{};
    g->sampler = o.sampler;
    g->slot = o.slot;
    g->net = o.net;
    const int fh = char_height(wm), W = wm->button_xsize;
    next_button = button_options{};
    // Load and Edit are stacked in the top-left corner, each W by fh+12 with a 2-pixel gap. With
    // fh 8, Load spans y 0 to 20 and Edit spans 22 to 42.
    g->load_button = win_create("Load", 0, 0, static_cast<int16_t>(W), static_cast<int16_t>(fh + 12), LOAD_COLOR, win,
                                button_handler, wm);
    if (g->load_button) {
        win_set_layout(g->load_button, CTL_X1, wm, 0, CTL_END);
        win_set_layout(g->load_button, CTL_Y1, wm, 0, CTL_END);
        win_set_layout(g->load_button, CTL_X2, wm, W, CTL_END);
        win_set_layout(g->load_button, CTL_Y2, wm, fh + 12, CTL_END);
        win_set_action(g->load_button, sampler_load_handler, g, wm);
    }
    next_button = button_options{};
    g->edit_button = win_create("Edit", 0, static_cast<int16_t>(fh + 14), static_cast<int16_t>(W),
                                static_cast<int16_t>(fh + 12), LOAD_COLOR, win, button_handler, wm);
    if (g->edit_button) {
        win_set_layout(g->edit_button, CTL_X1, wm, 0, CTL_END);
        win_set_layout(g->edit_button, CTL_Y1, wm, fh + 14, CTL_END);
        win_set_layout(g->edit_button, CTL_X2, wm, W, CTL_END);
        win_set_layout(g->edit_button, CTL_Y2, wm, 2 * fh + 26, CTL_END);
        win_set_action(g->edit_button, edit_action, g, wm);
    }
    window *desktop = wm->root;
    // The dialog is 480 wide. It is 240 high on a desktop at most 320 pixels high, and 320 high
    // otherwise, including when there is no desktop.
    const int ysize = desktop && desktop->ysize <= 320 ? 240 : 320;
    g->dialog = win_create_framed("Sample editor", 0, 0, 480, ysize, EDITOR_COLOR, desktop, sample_editor_handler,
                                  WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    if (g->dialog) {
        // The dialog starts hidden and its id is saved so editor_content can recognise it later.
        // It appears only through Edit.
        g->dialog->flags |= WF_HIDDEN;
        g->dialog_id = g->dialog->id;
    }
}

} // namespace

// ---------------------------------------------------------------------------------
// Public
// ---------------------------------------------------------------------------------

void app_module_windows_install(wmanager *wm)
{
    // Passing null uninstalls: the network loses its hooks, and the makers return null from then
    // on.
    gui_wm = wm;
    modnet_set_gui_hooks(wm ? &module_hooks : nullptr);
}

window *sampler_gui_create(sampler_data *sampler, int slot, modnet_net *net, wmanager *wm)
{
    if (!wm)
        return nullptr;
    // The window is created without a parent. The record is cleared afterwards so no later window
    // picks up this Sampler.
    next_owner = owner_record{sampler, slot, net};
    window *w = win_create("Sampler GUI", 0, 0, 10, 10, SAMPLER_GUI_COLOR, nullptr, sampler_gui_handler, wm);
    next_owner = owner_record{};
    return w;
}

int32_t sampler_gui_handler(win_event *ev, wmanager *wm)
{
    // Answered before any data is looked at, since this event asks for the size of the block and
    // comes with none.
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(sampler_gui_data));
    auto *g = static_cast<sampler_gui_data *>(wm_event_data(ev));
    if (!g)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        gui_create(ev->win, g, wm);
        return 1;
    case EV_CLOSE:
        // The dialog lives on the desktop: it goes with its Sampler.
        if (editor_content(g)) {
            window *frame = g->dialog;
            win_remove(frame, wm);
            wm_update_regions(wm);
        }
        // Cleared whether or not the dialog was still valid, so editor_content on this data finds
        // nothing from now on.
        g->dialog = nullptr;
        return 1;
    // Pen events are reported as handled with no action.
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

int32_t sample_editor_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(sample_editor_data));
    auto *e = static_cast<sample_editor_data *>(wm_event_data(ev));
    if (!e)
        return 0;
    window *win = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        editor_create(win, e, wm);
        return 1;
    case EV_DRAW:
        editor_draw(win, e, wm);
        return 1;
    case EV_PEN_DOWN: {
        // The pen position is made window-relative. A press counts only in the bottom strip,
        // starting fh+14 above the bottom edge and right of Close, and which half it falls in
        // picks the page. With W 60 and tab_w 207, x 100 gives page 0, and x 300 or any point past
        // the second tab gives page 1.
        const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
        const int fh = char_height(wm), W = wm->button_xsize;
        const int tab_w = (win->xsize - W - 6) / 2;
        if (y >= win->ysize - fh - 14 && x >= W + 4 && tab_w > 0) {
            const int page = x < W + 4 + tab_w ? 0 : 1;
            show_page(e, page, wm);
        }
        return 1;
    }
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

int32_t sampler_load_handler(void *user_data, window *, wmanager *wm)
{
    auto *g = static_cast<sampler_gui_data *>(user_data);
    // dialog_busy refuses a second Load on the same Sampler while the first one's file dialog is
    // open. It is cleared again at the end of every call that set it.
    if (!g || !g->sampler || g->sampler->dialog_busy)
        return 0;
    sampler_data *d = g->sampler;
    d->dialog_busy = 1;
    bool loaded = false;
    auto *path = static_cast<char *>(mem_new(0, PATH_BUFFER, "sampler_load_handler"));
    const char *chosen =
        wm_file_dialog_at("Open sample", SAMPLER_FILE_MASK, "kvarel_opensample", sample_dialog_folder(), wm);
    // The chosen file is reported before the copy, whether or not it later loads.
    if (chosen)
        sample_dialog_chosen(chosen);
    if (path && chosen) {
        int n = 0;
        // Copies at most 1023 characters. chosen[n] is nonzero after the loop only when the path
        // was cut.
        for (; chosen[n] && n < PATH_BUFFER - 1; n++)
            path[n] = chosen[n];
        path[n] = 0;
        // result stays -1 when there is no lock or the path was cut, so both cases take the error
        // branch.
        int result = -1;
        // A path the buffer cannot hold whole would name another file.
        if (d->lock && !chosen[n]) {
            // The load and the voice reset run under a single lock, so other holders of the lock
            // never see the new chunks with voices still playing.
            mutex_lock(&d->lock);
            result = sampler_load(path, SAMPLER_LOAD_FULL_VOLUME, g->slot, g->net, -1);
            // The voices may point at samples that are gone. All of them: the voices
            // above the polyphony setting are silent anyway, and the setting is the audio
            // thread's to write.
            for (sampler_voice &voice : d->voices)
                voice.playing = 0;
            mutex_unlock(&d->lock);
        }
        sample_wave_data_changed();
        if (result == 0) {
            loaded = true;
            // Only a successful load is recorded as an undo step.
            undo_record("load instrument");
        } else {
            dprint("ERROR: Sampler: %s could not be loaded\n", path);
            char message[256];
            // snprintf cuts a long error text to fit the 256-byte message.
            std::snprintf(message, sizeof message, "This file could not be loaded:\n%s.", sampler_load_error());
            wm_dialog(message, "OK", nullptr, wm);
        }
    }
    mem_free(path);
    // Cleared before the editor refresh, once the load attempt and any error dialog are over.
    d->dialog_busy = 0;
    if (window *content = editor_content(g)) {
        // A new instrument is shown whole, as at the first draw.
        auto *e = static_cast<sample_editor_data *>(content->data);
        // zoom is set to -1 only after a successful load; a failed load keeps the current view.
        if (loaded && e && e->samples_right && e->samples_right->data)
            static_cast<wave_data *>(e->samples_right->data)->zoom = -1;
        wm_update_regions(wm);
        win_redraw(content, wm);
    }
    return 0;
}
