// Synth dialogs of the sound net editor: "Synth properties" (name, finetune, relative
// note of the selected synth), "Add synth" (the fourteen module types) and the
// "CPU usage" monitor over the net view.
//
// The two dialogs are made once, hidden, and afterwards only shown and hidden. They are
// kept hidden with WF_HIDDEN, so that showing the desktop again never uncovers them.
#include "app/app.h"

#include <atomic>

#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

// Builds the sound net editor's synth dialogs and its CPU usage monitor. The properties dialog
// writes its name field and two sliders straight into the selected synth's record, and reloads
// them from that record on every draw. The add dialog lists one item per module type, in type
// order, and adds the chosen type with the sound stream stopped. Both dialogs are framed windows
// under the root, made once and returned as their content window, which synth_dialog_show and
// hide_dialog take. The monitor is a child of the net view that switches on the net's CPU
// measuring and redraws its figures from a half-second timer until it is closed.
static constexpr uint16_t DIALOG_COLOR = 0xFFFF;
static constexpr uint16_t FIELD_COLOR = 0xD69A;
static constexpr uint16_t BUTTON_COLOR = 0xC618;
static constexpr uint16_t BLACK = 0x0000;
static constexpr int DIALOG_FLAGS = WIN_FRAMED_CENTER | WIN_FRAMED_FIT;

// A framed window's content is a child of its frame, so the frame is the content's parent; null
// content gives null.
static window *frame_of(window *content) { return content ? content->parent : nullptr; }

// Made once and shown again: hidden for good, so that showing the desktop keeps it away.
static void hide_dialog(window *content, wmanager *wm) { dialog_hide(content, true, wm); }

// Takes the content window that synth_props_create or add_synth_create returned. The frame is what
// gets shown, and WF_HIDDEN is cleared first. Focus goes to the content so that Escape reaches its
// handler.
void synth_dialog_show(window *content, wmanager *wm)
{
    window *frame = frame_of(content);
    if (!frame)
        return;
    frame->flags &= static_cast<uint16_t>(~WF_HIDDEN);
    win_show(frame, wm);
    win_set_focus(content, wm);
    dialog_redraw_screen(wm);
}

// The x1 and x2 values give the button's span along the dialog's bottom edge; every dialog button
// shares BUTTON_COLOR.
static window *dialog_button(const char *caption, window *parent, int x1, int x2, win_action action, void *data,
                             wmanager *wm)
{
    return dialog_bottom_button(caption, parent, x1, x2, BUTTON_COLOR, action, data, wm);
}

// ---------------------------------------------------------------------------------
// Synth properties
// ---------------------------------------------------------------------------------

static modnet_synth *selected_synth_record()
{
    // Null unless the selection is valid. Each action fetches the record again, so it always
    // follows the selection at the time of the event.
    return sound_net_selected_valid() ? &sound_net_net()->synths[selected_synth] : nullptr;
}

// The name field's text into the synth's name: at most 31 bytes, never half a character.
static int32_t props_name_action(void *, window *field, wmanager *wm)
{
    modnet_synth *s = selected_synth_record();
    const char *text = text_get(field);
    if (!s || !text)
        return 0;
    // Counts whole characters while they fit. With a limit of 31, a text of 30 ASCII bytes and
    // then a 2-byte character stops at 30, since 30 + 2 > 31. An unreadable sequence (bytes <= 0)
    // ends the name there.
    int n = 0;
    while (text[n]) {
        const int bytes = wm_char_bytes(text + n);
        if (bytes <= 0 || n + bytes > MODNET_NAME_SIZE - 1)
            break;
        n += bytes;
    }
    mem_copy(s->name, text, n);
    s->name[n] = 0;
    undo_record_merged("rename synth");
    dialog_redraw_screen(wm);
    return 0;
}

static int32_t props_bar_action(void *data, window *bar, wmanager *)
{
    auto *sp = static_cast<synth_props *>(data);
    modnet_synth *s = selected_synth_record();
    if (!sp || !s)
        return 0;
    // Both values are written whichever bar moved. The bars hold offset positions: finetune
    // position 300 stores 44, and EV_DRAW adds the 256 back.
    s->finetune.store(scrollbar_get_pos(sp->finetune_bar) - 256, std::memory_order_relaxed);
    s->relative_note.store(scrollbar_get_pos(sp->relative_bar) - 128, std::memory_order_relaxed);
    // A drag is one step, recorded when the pen lets go (or at an arrow's single step).
    const auto *bd = bar ? static_cast<const scrollbar_data *>(bar->data) : nullptr;
    if (!bd || !bd->dragging)
        undo_record("synth tuning");
    return 0;
}

static int32_t props_close_action(void *data, window *, wmanager *wm)
{
    auto *sp = static_cast<synth_props *>(data);
    if (sp)
        hide_dialog(sp->win, wm);
    return 0;
}

static window *props_bar(const char *name, int y, const char *caption, synth_props *sp, wmanager *wm)
{
    // Every slider is a child of the dialog at height y, with the controls panel's bar height, and
    // reports to props_bar_action with sp.
    return slider_create(name, caption, y, ctrls_bar_height(wm), FIELD_COLOR, sp->win, props_bar_action, sp, wm);
}

int32_t synth_props_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(synth_props));
    auto *sp = static_cast<synth_props *>(wm_event_data(ev));
    if (!sp)
        return 0;
    window *w = ev->win;
    const int fh = char_height(wm), B = ctrls_bar_height(wm);
    switch (ev->type) {
    case EV_CREATE: {
        *sp = synth_props{};
        sp->win = w;
        win_create("Synth name:", 2, 2, static_cast<int16_t>(w->xsize - 4), static_cast<int16_t>(fh + 4), w->color, w,
                   label_handler, wm);
        sp->name_field = win_create("SName", 2, static_cast<int16_t>(fh + 6), 10, static_cast<int16_t>(fh + 4),
                                    FIELD_COLOR, w, text_handler, wm);
        if (sp->name_field) {
            win_set_layout(sp->name_field, CTL_X1, wm, 2, CTL_END);
            win_set_layout(sp->name_field, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
            win_set_action(sp->name_field, props_name_action, sp, wm);
        }
        sp->finetune_bar = props_bar("Finetune", 2 * fh + 12, "Finetune: ", sp, wm);
        // Position 256 shows as 0 through the offset of -256, matching the subtraction in
        // props_bar_action. The relative note does the same with 128.
        scrollbar_set(sp->finetune_bar, 256, 512, 8, 1);
        scrollbar_set_shown_offset(sp->finetune_bar, -256, wm);
        sp->relative_bar = props_bar("Relative note", B + 2 * fh + 14, "Relative note: ", sp, wm);
        scrollbar_set(sp->relative_bar, 128, 256, 12, 1);
        scrollbar_set_shown_offset(sp->relative_bar, -128, wm);
        // The dialog takes the height its controls need and stays centred.
        const int height = 3 * fh + 2 * B + 30;
        const int growth = height - w->ysize;
        if (window *frame = w->parent) {
            frame->y = static_cast<int16_t>(frame->y - growth / 2);
            frame->ysize = static_cast<int16_t>(frame->ysize + growth);
        }
        w->ysize = static_cast<int16_t>(height);
        sp->close_button = dialog_button("Close", w, 2, wm->button_xsize + 2, props_close_action, sp, wm);
        return 1;
    }
    case EV_DRAW:
        // Only runs while a valid synth is selected. The name is not replaced while the field is
        // being edited, so text being typed survives a redraw.
        if (modnet_synth *s = selected_synth_record()) {
            auto *td = sp->name_field ? static_cast<text_data *>(sp->name_field->data) : nullptr;
            if (td && !td->editing)
                text_set(sp->name_field, s->name, wm);
            scrollbar_set(sp->finetune_bar, s->finetune.load(std::memory_order_relaxed) + 256, 512, 8, 1);
            scrollbar_set(sp->relative_bar, s->relative_note.load(std::memory_order_relaxed) + 128, 256, 12, 1);
        }
        return 0; // the default drawing follows
    case EV_KEY_DOWN:
        if ((ev->key & KEY_CODE_MASK) == KEY_ESCAPE) {
            hide_dialog(w, wm);
            return 1;
        }
        return 0;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

window *synth_props_create(wmanager *wm)
{
    // Parented to the root with WF_HIDDEN set, so it stays hidden until synth_dialog_show. Returns
    // null when the frame or its content could not be made.
    window *frame = win_create_framed("Synth properties", 0, 0, 320, 120, DIALOG_COLOR, wm->root, synth_props_handler,
                                      DIALOG_FLAGS, wm);
    if (!frame || frame->childs_num < 1)
        return nullptr;
    frame->flags |= WF_HIDDEN;
    return frame->childs[0];
}

// ---------------------------------------------------------------------------------
// Add synth
// ---------------------------------------------------------------------------------

int add_synth_of_type(int type, wmanager *)
{
    // Returns the new slot, or -1 for an unknown type or a failed add. The position starts at
    // new_synth_x/y and is moved by sound_net_free_spot.
    modnet_net *net = sound_net_net();
    if (!net || type < 0 || type >= MODNET_TYPES_NUM)
        return -1;
    int x = new_synth_x, y = new_synth_y;
    sound_net_free_spot(&x, &y);
    // The stream is stopped around the add and its setup, and is played again even when the add
    // failed. Undo is recorded only after a success, with the stream running again.
    sound_stream_stop();
    const int slot = modnet_add_synth(modnet_handlers[type], nullptr, 0, x, y, net);
    if (slot >= 0)
        modnet_setup_finished(slot, net);
    sound_stream_play();
    if (slot >= 0)
        undo_record("add synth");
    return slot;
}

static void add_selected(add_synth_data *ad, wmanager *wm)
{
    // The selected index is the module type, because EV_CREATE adds exactly one item per type in
    // order.
    list_data *items = list_get_items(ad->list);
    const int t = items ? list_get_selected(items) : -1;
    if (t < 0 || t >= MODNET_TYPES_NUM)
        return; // nothing chosen: nothing added, the dialog stays
    add_synth_of_type(t, wm);
    // The dialog hides after the add whether or not add_synth_of_type succeeded.
    hide_dialog(ad->win, wm);
}

static int32_t add_ok_action(void *data, window *, wmanager *wm)
{
    if (auto *ad = static_cast<add_synth_data *>(data))
        add_selected(ad, wm);
    return 0;
}

static int32_t add_cancel_action(void *data, window *, wmanager *wm)
{
    if (auto *ad = static_cast<add_synth_data *>(data)) {
        // Cancel sets action_result to -1 before hiding; the OK path leaves it as it was.
        ad->win->action_result = -1;
        hide_dialog(ad->win, wm);
    }
    return 0;
}

static int32_t add_list_action(void *data, window *list, wmanager *wm)
{
    auto *ad = static_cast<add_synth_data *>(data);
    if (!ad)
        return 0;
    switch (list_get_action(list)) {
    case LIST_ACTION_CHOOSE:
        add_selected(ad, wm);
        break;
    case LIST_ACTION_ESCAPE:
        add_cancel_action(ad, list, wm);
        break;
    default:
        break; // a tap only selects
    }
    return 0;
}

int32_t add_synth_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(add_synth_data));
    auto *ad = static_cast<add_synth_data *>(wm_event_data(ev));
    if (!ad)
        return 0;
    window *w = ev->win;
    const int fh = char_height(wm), W = wm->button_xsize;
    switch (ev->type) {
    case EV_CREATE: {
        *ad = add_synth_data{};
        ad->win = w;
        ad->list = win_create("Synths list", 0, 0, 10, 10, FIELD_COLOR, w, list_handler, wm);
        if (ad->list) {
            win_set_layout(ad->list, CTL_X1, wm, 2, CTL_END);
            win_set_layout(ad->list, CTL_Y1, wm, 2, CTL_END);
            win_set_layout(ad->list, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
            // The list stops fh + 16 above the bottom, leaving room for the OK and Cancel row.
            win_set_layout(ad->list, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, fh + 16, CTL_END);
            win_set_action(ad->list, add_list_action, ad, wm);
            if (list_data *items = list_get_items(ad->list))
                for (int t = 0; t < MODNET_TYPES_NUM; t++) {
                    // Each handler is asked for its name with null data and MODNET_CMD_GET_NAME,
                    // and the result is read as a string. A missing handler or a null name becomes
                    // "?", so the items still line up with the types.
                    const auto name = reinterpret_cast<const char *>(
                        modnet_handlers[t] ? modnet_handlers[t](nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME,
                                                                nullptr)
                                           : 0);
                    list_add_item(name ? name : "?", 0, items);
                }
        }
        ad->ok_button = dialog_button("OK", w, 2, W + 2, add_ok_action, ad, wm);
        ad->cancel_button = dialog_button("Cancel", w, W + 3, 2 * W + 3, add_cancel_action, ad, wm);
        return 1;
    }
    case EV_KEY_DOWN:
        if ((ev->key & KEY_CODE_MASK) == KEY_ESCAPE) {
            add_cancel_action(ad, w, wm);
            return 1;
        }
        return 0;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

window *add_synth_create(wmanager *wm)
{
    window *frame =
        win_create_framed("Add synth", 0, 0, 320, 200, DIALOG_COLOR, wm->root, add_synth_handler, DIALOG_FLAGS, wm);
    if (!frame || frame->childs_num < 1)
        return nullptr;
    frame->flags |= WF_HIDDEN;
    return frame->childs[0];
}

// ---------------------------------------------------------------------------------
// CPU usage monitor
// ---------------------------------------------------------------------------------

struct cpu_monitor_data {
    // The monitor's own window; the timer passes it as its data pointer.
    window *win;
    // Set from wm_add_timer in EV_CREATE and checked against -1 before removal.
    int32_t timer; // slot of the refresh timer, -1 when none
};

// The text is drawn over the old text without clearing the box. The trailing spaces cover the
// digits a longer earlier value left behind. Each line is one character height below the last.
static void draw_figures(window *win, wmanager *wm)
{
    const modnet_net *net = sound_net_net();
    if (!net)
        return;
    const int fh = char_height(wm);
    char line[96], number[16];
    int_to_string(net->cpu_usage.load(std::memory_order_relaxed), number);
    line[0] = 0;
    mem_strcat(line, number);
    mem_strcat(line, "%           ");
    win_text(win, line, 2, fh + 2, BLACK, win->color, wm);
    // Buffers the sound stream could not fill in time since it opened (clicks heard).
    int_to_string(sound_stream_underruns(), number);
    line[0] = 0;
    mem_strcat(line, "Under-runs: ");
    mem_strcat(line, number);
    mem_strcat(line, "           ");
    win_text(win, line, 2, 2 * fh + 2, BLACK, win->color, wm);
    int y = 3 * fh + 2;
    // Starts at index 1 and lists only records flagged MODNET_FLAG_EXISTS, one line per synth.
    for (int i = 1; i < net->synths_num; i++) {
        const modnet_synth &s = net->synths[i];
        if (!(s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS))
            continue;
        int_to_string(s.cpu_usage.load(std::memory_order_relaxed), number);
        line[0] = 0;
        mem_strcat(line, s.name);
        mem_strcat(line, ": ");
        mem_strcat(line, number);
        mem_strcat(line, "%             ");
        win_text(win, line, 2, y, BLACK, win->color, wm);
        y += fh;
    }
}

// Switches measuring on again at every tick, not only at creation. It draws only while the window
// is visible, holding the screen lock.
static int32_t cpu_monitor_tick(void *data, wm_timer *, wmanager *wm)
{
    auto *win = static_cast<window *>(data);
    if (modnet_net *net = sound_net_net())
        net->cpu_usage_enable.store(1, std::memory_order_relaxed);
    if (win && win->visible) {
        wm_lock_screen(wm);
        draw_figures(win, wm);
        wm_unlock_screen(wm);
    }
    return 0;
}

int32_t cpu_monitor_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(cpu_monitor_data));
    auto *cd = static_cast<cpu_monitor_data *>(wm_event_data(ev));
    if (!cd)
        return 0;
    window *w = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        cd->win = w;
        if (modnet_net *net = sound_net_net())
            net->cpu_usage_enable.store(1, std::memory_order_relaxed);
        // The period is half of time_ticks_per_second, so the figures refresh twice a second.
        cd->timer = wm_add_timer(cpu_monitor_tick, w, time_ticks_per_second() / 2, wm);
        return 1;
    case EV_CLOSE:
        // Measuring is switched off and the timer removed, so no tick draws into a closed window.
        if (modnet_net *net = sound_net_net())
            net->cpu_usage_enable.store(0, std::memory_order_relaxed);
        if (cd->timer >= 0)
            wm_remove_timer(cd->timer, wm);
        cd->timer = -1;
        return 1;
    case EV_DRAW:
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        win_text(w, "CPU Usage Monitor (click for close)", 2, 2, BLACK, w->color, wm);
        draw_figures(w, wm);
        return 1;
    // Any tap closes the monitor, as its title line says. The screen is then redrawn to uncover
    // the net view.
    case EV_PEN_DOWN:
        win_remove(w, wm);
        dialog_redraw_screen(wm);
        return 1;
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

window *cpu_monitor_open(wmanager *wm)
{
    if (!net_view_win)
        return nullptr;
    // The monitor is laid out to cover the whole net view. It is shown at once only when the net
    // view itself is visible.
    window *w = win_create("CPU usage", 0, 0, 10, 10, 0xFFFF, net_view_win, cpu_monitor_handler, wm);
    if (!w)
        return nullptr;
    win_set_layout(w, CTL_X1, wm, 0, CTL_END);
    win_set_layout(w, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(w, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    win_set_layout(w, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
    if (net_view_win->visible)
        win_show(w, wm);
    wm_update_regions(wm);
    win_redraw(w, wm);
    return w;
}
