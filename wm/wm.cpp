// Window manager core: window records and their trash, the tree, visible regions,
// redrawing, the event queue, routing through the application hook, the target window
// and the fallback window, focus and pen grab, double taps, timers, the screen lock,
// and the main-loop step.
#include "wm/wm.h"

#include <cstdarg>

#include "platform/platform.h"

static constexpr int CHILDS_GROWTH = 4; // entries added to a `childs` array when full
static constexpr int TRASH_GROWTH = 16; // entries added to the trash when full

static uint32_t ms_to_ticks(uint32_t ms) { return static_cast<uint32_t>(time_ticks_per_second()) * ms / 1000u; }

static int is_pen_event(int type) { return type == EV_PEN_DOWN || type == EV_PEN_UP || type == EV_PEN_MOVE; }

static win_event make_event(int type, window *win)
{
    win_event ev{};
    ev.type = type;
    ev.win = win;
    return ev;
}

// Calls a window's handler with the window's font current (when it has one).
static int32_t call_handler(window *win, win_event *ev, wmanager *wm)
{
    wm_font *saved = wm->font;
    if (win->font)
        wm->font = win->font;
    int32_t result = win->handler(ev, wm);
    wm->font = saved;
    return result;
}

// ---------------------------------------------------------------------------------
// Trash
// ---------------------------------------------------------------------------------

static int trash_capacity(const wmanager *wm)
{
    return wm->trash ? mem_get_size(wm->trash) / static_cast<int>(sizeof(window *)) : 0;
}

static void move_to_trash(window *win, wmanager *wm)
{
    win->flags |= WF_REMOVED;
    win->visible = 0;
    int capacity = trash_capacity(wm);
    for (int i = 0; i < capacity; i++) {
        if (!wm->trash[i]) {
            wm->trash[i] = win;
            return;
        }
    }
    // No free entry: grow by TRASH_GROWTH entries (growth is zero-filled, so they start null).
    int bytes = (capacity + TRASH_GROWTH) * static_cast<int>(sizeof(window *));
    window **grown = wm->trash ? static_cast<window **>(mem_resize(wm->trash, bytes))
                               : static_cast<window **>(mem_new(MEM_DYNAMIC, bytes, "move_to_trash"));
    if (!grown)
        return; // the record stays allocated but unreachable; the memory report will show it
    if (!wm->trash)
        mem_set(grown, bytes, 0);
    wm->trash = grown;
    wm->trash[capacity] = win;
}

// The first record in the trash (scanning from index 0), taken out of it; none when empty.
static window *trash_take(wmanager *wm)
{
    int capacity = trash_capacity(wm);
    for (int i = 0; i < capacity; i++) {
        if (window *win = wm->trash[i]) {
            wm->trash[i] = nullptr;
            return win;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------
// Window tree
// ---------------------------------------------------------------------------------

window *win_create(const char *name, int16_t x, int16_t y, int16_t xsize, int16_t ysize, uint16_t color,
                   window *parent, win_handler handler, wmanager *wm)
{
    window *win = trash_take(wm);
    if (win) {
        win->id = static_cast<int16_t>(win->id + 1);
        win->flags = 0;
    } else {
        win = static_cast<window *>(mem_new(MEM_DYNAMIC, sizeof(window), name ? name : "window"));
        if (!win)
            return nullptr;
        mem_set(win, sizeof(window), 0);
        win->id = static_cast<int16_t>(wm->next_id++);
    }
    win->visible = 0;
    win->name = name;
    win->x = x;
    win->y = y;
    win->screen_x = 0;
    win->screen_y = 0;
    win->xsize = xsize;
    win->ysize = ysize;
    win->color = color;
    win->handler = handler;
    win->parent = parent;
    win->click_time = time_ticks() - ms_to_ticks(WM_NO_CLICK_MS);
    for (auto &program : win->ctl)
        for (intptr_t &code : program)
            code = CTL_END;
    win->ctl_defined = 0;
    win->ctl_done = 0;
    win->action_handler = nullptr;
    win->action_data = nullptr;
    win->action_result = 0;
    win->font = nullptr;

    // The first window becomes the root before its handler runs, so that windows its
    // EV_CREATE makes (which have a parent) never take that place.
    if (!wm->root)
        wm->root = win;

    if (handler) {
        win_event ev = make_event(EV_DATA_SIZE, win);
        int32_t size = call_handler(win, &ev, wm);
        if (size > 0)
            win->data = mem_new(MEM_DYNAMIC, size, "win data");
        ev = make_event(EV_CREATE, win);
        call_handler(win, &ev, wm);
    }

    if (parent)
        win_attach(parent, win, wm);
    return win;
}

void win_attach(window *parent, window *child, wmanager *)
{
    if (!parent || !child)
        return;
    int capacity = parent->childs ? mem_get_size(parent->childs) / static_cast<int>(sizeof(window *)) : 0;
    if (parent->childs_num >= capacity) {
        int bytes = (capacity + CHILDS_GROWTH) * static_cast<int>(sizeof(window *));
        window **grown = parent->childs ? static_cast<window **>(mem_resize(parent->childs, bytes))
                                        : static_cast<window **>(mem_new(MEM_DYNAMIC, bytes, "childs"));
        if (!grown)
            return;
        parent->childs = grown;
    }
    parent->childs[parent->childs_num++] = child;
    child->parent = parent;
}

void win_detach(window *parent, window *child, wmanager *)
{
    if (!parent || !child)
        return;
    for (int i = 0; i < parent->childs_num; i++) {
        if (parent->childs[i] != child)
            continue;
        for (int j = i + 1; j < parent->childs_num; j++)
            parent->childs[j - 1] = parent->childs[j];
        parent->childs_num--;
        child->parent = nullptr;
        return;
    }
}

void win_remove(window *win, wmanager *wm)
{
    if (!win)
        return;
    if (win->flags & WF_REMOVED) {
        dprint("ERROR: can't remove already removed window (%s)\n", win->name);
        return;
    }
    if (win->handler) {
        win_event ev = make_event(EV_CLOSE, win);
        win->handler(&ev, wm);
    }
    while (win->childs_num > 0) {
        window *child = win->childs[0];
        win_remove(child, wm);
        // A child that did not leave the list (its parent link was broken) is taken out
        // here, so the loop always ends.
        if (win->childs_num > 0 && win->childs[0] == child)
            win_detach(win, child, wm);
    }
    mem_free(win->childs);
    win->childs = nullptr;
    win->childs_num = 0;

    mem_free(win->data);
    win->data = nullptr;
    wbd_free(win, wm);
    region_free(win->reg);
    win->reg = nullptr;

    if (wm->focus == win)
        wm->focus = nullptr; // no EV_FOCUS_OUT
    if (wm->pen_grab == win)
        wm->pen_grab = nullptr;

    if (wm->root == win)
        wm->root = nullptr;
    else if (win->parent)
        win_detach(win->parent, win, wm);
    win->parent = nullptr;
    move_to_trash(win, wm);
}

void win_show(window *win, wmanager *wm)
{
    if (!win || (win->flags & WF_HIDDEN))
        return;
    win->visible = 1;
    for (int i = 0; i < win->childs_num; i++)
        win_show(win->childs[i], wm);
}

void win_hide(window *win, wmanager *wm)
{
    if (!win)
        return;
    win->visible = 0;
    for (int i = 0; i < win->childs_num; i++)
        win_hide(win->childs[i], wm);
}

void win_set_action(window *win, win_action action, void *user_data, wmanager *)
{
    if (!win)
        return;
    win->action_handler = action;
    win->action_data = user_data;
}

// ---------------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------------

// Windows with WF_ON_TOP go to the end of the root's children, keeping their order
// among themselves and the others' order.
static void raise_on_top_windows(window *root)
{
    // Each of the n original entries is looked at once, in order: a raised one goes
    // behind the entries not yet looked at, so the raised keep their order too.
    int n = root->childs_num;
    for (int i = 0, looked = 0; looked < n; looked++) {
        window *child = root->childs[i];
        if (!(child->flags & WF_ON_TOP)) {
            i++;
            continue;
        }
        for (int j = i + 1; j < n; j++)
            root->childs[j - 1] = root->childs[j];
        root->childs[n - 1] = child;
    }
}

static void clear_regions(window *win)
{
    region_free(win->reg);
    win->reg = nullptr;
    win->ctl_done = 0;
    for (int i = 0; i < win->childs_num; i++)
        clear_regions(win->childs[i]);
}

namespace {
struct region_pass {
    region *covered; // union of the regions of every window visited so far
    wmanager *wm;
};
} // namespace

// Children and later siblings are visited before a window, so `covered` holds exactly
// what lies above it when its own region is cut.
static void visit(window *win, int cx1, int cy1, int cx2, int cy2, int px, int py, region_pass *pass)
{
    if (!win->visible)
        return;
    layout_eval(win, pass->wm);
    win->screen_x = static_cast<int16_t>(px + win->x);
    win->screen_y = static_cast<int16_t>(py + win->y);
    int x1 = win->screen_x > cx1 ? win->screen_x : cx1;
    int y1 = win->screen_y > cy1 ? win->screen_y : cy1;
    int x2 = win->screen_x + win->xsize < cx2 ? win->screen_x + win->xsize : cx2;
    int y2 = win->screen_y + win->ysize < cy2 ? win->screen_y + win->ysize : cy2;
    bool empty = x2 < x1 || y2 < y1;
    if (!empty) {
        for (int i = win->childs_num - 1; i >= 0; i--)
            visit(win->childs[i], x1, y1, x2, y2, win->screen_x, win->screen_y, pass);
    }
    region *own = empty ? GdAllocRegion() : region_new_rect(x1, y1, x2, y2);
    if (!own)
        return;
    region_subtract(own, own, pass->covered);
    win->reg = own;
    region_union(pass->covered, pass->covered, own);
}

void wm_update_regions(wmanager *wm)
{
    window *root = wm->root;
    if (!root)
        return;
    raise_on_top_windows(root);
    clear_regions(root);
    region_pass pass{GdAllocRegion(), wm};
    if (!pass.covered)
        return;
    visit(root, 0, 0, wm->screen_xsize, wm->screen_ysize, 0, 0, &pass);
    region_free(pass.covered);
}

static window *find_window_at(window *win, int x, int y)
{
    if (win->visible && win->reg && region_contains(win->reg, x, y))
        return win;
    for (int i = 0; i < win->childs_num; i++)
        if (window *hit = find_window_at(win->childs[i], x, y))
            return hit;
    return nullptr;
}

window *wm_window_at(int x, int y, wmanager *wm)
{
    return wm->root ? find_window_at(wm->root, x, y) : nullptr;
}

// ---------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------

static void draw_tree(window *win, wmanager *wm)
{
    if (!win || !win->visible || !win->reg || (win->flags & WF_REMOVED))
        return;
    if (win->reg->num_rects > 0) {
        int32_t handled = 0;
        wm_font *saved = wm->font;
        if (win->font)
            wm->font = win->font;
        if (win->handler) {
            win_event ev = make_event(EV_DRAW, win);
            handled = win->handler(&ev, wm);
        }
        // A handler may remove its own window while drawing (a frame whose content is
        // gone); such a window is neither filled nor walked.
        if (!handled && !(win->flags & WF_REMOVED) && win->reg)
            win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
        wm->font = saved;
        if (win->flags & WF_REMOVED)
            return;
    }
    for (int i = 0; i < win->childs_num; i++)
        draw_tree(win->childs[i], wm);
}

void win_redraw(window *win, wmanager *wm)
{
    wm_lock_screen(wm);
    draw_tree(win, wm);
    wm_unlock_screen(wm);
}

// ---------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------

int wm_event_room(display_device *device)
{
    auto *wm = static_cast<wmanager *>(device);
    if (!wm->events_mutex)
        return WM_MAX_EVENTS;
    mutex_lock(&wm->events_mutex);
    const int room = WM_MAX_EVENTS - wm->events_count;
    mutex_unlock(&wm->events_mutex);
    return room;
}

int win_post_event(window *win, int type, int all, int x, int y, int buttons, int key, int pressure, wmanager *wm)
{
    if (!wm->events_mutex)
        return 1; // not started: nothing can take the event
    int dropped = 1;
    mutex_lock(&wm->events_mutex);
    // A hover (pen move with no button) right after another only updates its place, so
    // a moving pen never fills the queue ahead of keys and taps.
    if (type == EV_PEN_MOVE && buttons == 0 && !win && wm->events_count > 0) {
        win_event &last = wm->events[(wm->events_read + wm->events_count - 1) % WM_MAX_EVENTS];
        if (last.type == EV_PEN_MOVE && last.buttons == 0 && !last.win) {
            last.x = static_cast<int16_t>(x);
            last.y = static_cast<int16_t>(y);
            last.time = time_ticks();
            mutex_unlock(&wm->events_mutex);
            return 0;
        }
    }
    if (wm->events_count < WM_MAX_EVENTS) {
        win_event &ev = wm->events[(wm->events_read + wm->events_count) % WM_MAX_EVENTS];
        ev.type = type;
        ev.time = time_ticks();
        ev.win = win;
        ev.all = all;
        ev.x = static_cast<int16_t>(x);
        ev.y = static_cast<int16_t>(y);
        ev.buttons = buttons;
        ev.key = key;
        ev.pressure = pressure;
        wm->events_count++;
        dropped = 0;
    }
    mutex_unlock(&wm->events_mutex);
    return dropped;
}

// Gives the event to its window and, unless one of them handles it (or `all` is set),
// down the subtree. The event's `win` is restored before returning.
static int deliver(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    if (!win)
        return 0;
    if (win->flags & WF_REMOVED) {
        dprint("ERROR: can't handle event by removed window (%s)\n", win->name);
        return 1;
    }
    if (ev->type == EV_DRAW) {
        win_redraw(win, wm);
        return 1;
    }
    int result = 0;
    if (win->handler) {
        wm_font *saved = wm->font;
        if (win->font)
            wm->font = win->font;
        if (win->handler(ev, wm) && !ev->all) {
            result = 1;
        } else {
            // The list is read afresh each time: a handler may add or remove children.
            for (int i = 0; i < win->childs_num && !(win->flags & WF_REMOVED); i++) {
                ev->win = win->childs[i];
                if (deliver(ev, wm) && !ev->all) {
                    result = 1;
                    break;
                }
            }
        }
        ev->win = win;
        wm->font = saved;
    }
    if (win == wm->root && ev->type == EV_SCREEN_RESIZE) {
        wm_update_regions(wm);
        win_redraw(wm->root, wm);
    }
    return result;
}

static bool modal_allows(window *win, int level, const wmanager *wm);
static int modal_level(const wmanager *wm);

static bool is_input_event(int type)
{
    return is_pen_event(type) || type == EV_PEN_DOUBLE || type == EV_KEY_DOWN || type == EV_KEY_UP || type == EV_TEXT;
}

static int send_once(win_event *ev, wmanager *wm)
{
    if (wm->event_hook) {
        int result = wm->event_hook(ev, wm);
        if (result && !ev->all)
            return result;
    }
    if (int result = deliver(ev, wm))
        return result;
    // Input the modal loop's windows left alone goes no further than them.
    if (is_input_event(ev->type) && !modal_allows(wm->fallback_win, modal_level(wm), wm))
        return 0;
    ev->win = wm->fallback_win;
    return deliver(ev, wm);
}

int win_send_event(win_event *event, wmanager *wm)
{
    if (event->type == EV_PEN_DOUBLE) {
        window *target = event->win;
        event->type = EV_PEN_DOWN;
        send_once(event, wm);
        event->type = EV_PEN_DOUBLE;
        event->win = target;
    }
    return send_once(event, wm);
}

static void send_focus_event(int type, window *win, wmanager *wm)
{
    win_event ev = make_event(type, win);
    ev.time = time_ticks();
    ev.pressure = WM_PRESSURE;
    win_send_event(&ev, wm);
}

void win_set_focus(window *win, wmanager *wm)
{
    if (win && (win->flags & WF_REMOVED))
        win = nullptr;
    window *old = wm->focus;
    int16_t old_id = wm->focus_id;
    wm->prev_focus = old;
    wm->prev_focus_id = old_id;
    wm->focus = win;
    wm->focus_id = win ? win->id : 0;
    if (win == old && wm->focus_id == old_id)
        return;
    if (win)
        send_focus_event(EV_FOCUS_IN, win, wm);
    if (old && old != win)
        send_focus_event(EV_FOCUS_OUT, old, wm);
}

// ---------------------------------------------------------------------------------
// Modal loops
// ---------------------------------------------------------------------------------

static bool modal_alive(int level, const wmanager *wm)
{
    const window *win = wm->modal_win[level];
    return win && !(win->flags & WF_REMOVED) && win->id == wm->modal_id[level] && win->visible;
}

// The innermost waiting modal loop at or below `from`, or -1.
static int modal_level_below(int from, const wmanager *wm)
{
    for (int i = from; i >= 0; i--)
        if (modal_alive(i, wm))
            return i;
    return -1;
}

static int modal_level(const wmanager *wm) { return modal_level_below(wm->modal_depth - 1, wm); }

// The window of `win`'s that is a child of the root (none for the root itself).
static window *top_level_of(window *win, const wmanager *wm)
{
    while (win && win->parent && win->parent != wm->root)
        win = win->parent;
    return win && win->parent == wm->root ? win : nullptr;
}

// A tool kept on top that never takes the focus (the on-screen keyboard) serves
// whichever window has the keyboard, so a modal loop leaves it usable.
static bool is_focusless_tool(window *win, const wmanager *wm)
{
    const window *top = top_level_of(win, wm);
    return win && (win->flags & WF_GRAB_PEN) && top && (top->flags & WF_ON_TOP);
}

static bool modal_allows(window *win, int level, const wmanager *wm)
{
    if (level < 0)
        return true;
    return win && (win_is_inside(win, wm->modal_win[level]) || is_focusless_tool(win, wm));
}

// Gives the keyboard back to the modal loop: to the window that had it when the loop
// began, or to the loop's own window. Returns the focus.
static window *modal_take_keys(int level, wmanager *wm)
{
    window *keys = wm->modal_keys[level];
    if (!keys || (keys->flags & WF_REMOVED) || keys->id != wm->modal_keys_id[level] ||
        !win_is_inside(keys, wm->modal_win[level]))
        keys = wm->modal_win[level];
    win_set_focus(keys, wm);
    return wm->focus;
}

// A tap outside the waiting modal window: a menu closes (its focus goes where the tap
// was, or to the loop below when that is outside it too); anything else comes to the
// front with the keyboard.
static void modal_refuse_tap(window *hit, int level, wmanager *wm)
{
    if (wm->modal_flags[level] & WM_MODAL_CLOSE_OUTSIDE) {
        int below = modal_level_below(level - 1, wm);
        if (modal_allows(hit, below, wm))
            win_set_focus(hit, wm);
        else
            modal_take_keys(below, wm);
        return;
    }
    window *top = wm->modal_win[level];
    if (top->parent == wm->root && wm->root->childs_num > 0 && wm->root->childs[wm->root->childs_num - 1] != top) {
        win_detach(wm->root, top, wm);
        win_attach(wm->root, top, wm);
        wm_update_regions(wm);
    }
    if (!win_is_inside(wm->focus, top))
        modal_take_keys(level, wm);
    win_redraw(top, wm);
}

int wm_modal_begin(window *win, int flags, wmanager *wm)
{
    int depth = wm->modal_depth;
    if (!win || depth >= WM_MAX_MODAL) {
        dprint("ERROR: modal loop not tracked (depth %d)\n", depth);
        return depth;
    }
    window *keys = win_is_inside(wm->focus, win) ? wm->focus : win;
    wm->modal_win[depth] = win;
    wm->modal_id[depth] = win->id;
    wm->modal_keys[depth] = keys;
    wm->modal_keys_id[depth] = keys->id;
    wm->modal_flags[depth] = flags;
    wm->modal_depth = depth + 1;
    return depth;
}

void wm_modal_end(int depth, wmanager *wm)
{
    if (depth >= 0 && depth < wm->modal_depth)
        wm->modal_depth = depth;
}

window *wm_modal_window(wmanager *wm)
{
    int level = modal_level(wm);
    return level >= 0 ? wm->modal_win[level] : nullptr;
}

// Turns a queued input event into a delivery: fills in its window, moves the focus,
// takes or releases the pen grab, and marks double taps; while a modal loop waits, keeps
// the input inside it. 0 = drop the event.
static int preprocess_input(win_event *ev, wmanager *wm)
{
    if (ev->win)
        return 1;
    if (!wm->started)
        return 0;
    int level = modal_level(wm);
    bool pen = is_pen_event(ev->type);
    if (pen) {
        if (ev->x < 0 || ev->y < 0 || ev->x >= wm->screen_xsize || ev->y >= wm->screen_ysize)
            return 0;
        wm->pen_x = ev->x;
        wm->pen_y = ev->y;
        // The rest of a gesture whose pen-down was refused is not delivered either.
        if (ev->type == EV_PEN_DOWN)
            wm->pen_refused = 0;
        else if (wm->pen_refused) {
            if (ev->type == EV_PEN_UP)
                wm->pen_refused = 0;
            return 0;
        }
        // A hover (no button held) reaches the application hook alone, with the window
        // under the pen: no window's handler expects a pen that is not pressed.
        if (ev->type == EV_PEN_MOVE && ev->buttons == 0) {
            if (wm->event_hook && !wm->pen_grab) {
                ev->win = wm_window_at(ev->x, ev->y, wm);
                wm->event_hook(ev, wm);
            }
            return 0;
        }
        // Only pen events follow the grab; keys keep going to the focus window.
        if (window *grab = wm->pen_grab) {
            if (ev->type == EV_PEN_UP)
                wm->pen_grab = nullptr;
            if (!modal_allows(grab, level, wm))
                return 0; // a drag begun before the modal loop ends unseen
            ev->win = grab;
            return 1;
        }
    }
    if (ev->type == EV_PEN_DOWN) {
        window *hit = wm_window_at(ev->x, ev->y, wm);
        if (!hit)
            return 0;
        if (!modal_allows(hit, level, wm)) {
            if (!(ev->buttons & PEN_WHEEL_MASK)) {
                wm->pen_refused = 1;
                modal_refuse_tap(hit, level, wm);
            }
            return 0;
        }
        if (ev->buttons & PEN_WHEEL_MASK) {
            ev->win = hit; // a wheel step touches neither focus nor grab
            return 1;
        }
        if (hit->flags & WF_GRAB_PEN) {
            wm->pen_grab = hit;
            ev->win = hit;
            return 1;
        }
        win_set_focus(hit, wm);
    }
    window *focus = wm->focus;
    if (focus && (focus->flags & WF_REMOVED))
        focus = nullptr;
    if (level >= 0 && !modal_allows(focus, level, wm)) {
        if (pen)
            return 0;
        focus = modal_take_keys(level, wm);
    }
    ev->win = focus;
    if (focus && ev->type == EV_PEN_DOWN) {
        if (ev->time - focus->click_time < ms_to_ticks(WM_DOUBLE_TAP_MS)) {
            ev->type = EV_PEN_DOUBLE;
            focus->click_time = ev->time - ms_to_ticks(WM_NO_CLICK_MS); // a third tap starts anew
        } else {
            focus->click_time = ev->time;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------

int wm_add_timer(wm_timer_handler handler, void *data, int period, wmanager *wm)
{
    for (int i = 0; i < WM_MAX_TIMERS; i++) {
        wm_timer &t = wm->timers[i];
        if (t.handler)
            continue;
        t.handler = handler;
        t.data = data;
        t.next_tick = time_ticks() + static_cast<uint32_t>(period);
        t.period = period;
        wm->timers_active++;
        return i;
    }
    return -1;
}

void wm_remove_timer(int index, wmanager *wm)
{
    if (index < 0 || index >= WM_MAX_TIMERS)
        return;
    wm_timer &t = wm->timers[index];
    if (!t.handler)
        return;
    t.handler = nullptr;
    wm->timers_active--;
}

static void run_timers(wmanager *wm)
{
    if (wm->timers_active <= 0)
        return;
    uint32_t now = time_ticks();
    for (int i = 0; i < WM_MAX_TIMERS; i++) {
        wm_timer &t = wm->timers[i];
        // Compared as a signed difference so that the tick counter may wrap.
        if (!t.handler || static_cast<int32_t>(now - t.next_tick) < 0)
            continue;
        t.handler(t.data, &t, wm);
        t.next_tick += static_cast<uint32_t>(t.period);
    }
}

// ---------------------------------------------------------------------------------
// Screen lock
// ---------------------------------------------------------------------------------

// Before the display is started (a test that brings its own frame buffer) the lock
// keeps whatever `fb` holds and only counts.
static void update_fb_ready(wmanager *wm)
{
    wm->fb_ready = (!wm->suspended && wm->lock_count > 0 && wm->fb) ? 1 : 0;
}

void wm_lock_screen(wmanager *wm)
{
    if (wm->lock_count == 0 && !wm->suspended && wm->started)
        wm->fb = display_begin_draw(wm);
    wm->lock_count++;
    update_fb_ready(wm);
}

void wm_unlock_screen(wmanager *wm)
{
    if (wm->lock_count == 1 && !wm->suspended && wm->fb && wm->started) {
        display_end_draw(wm);
        wm->fb = nullptr;
    }
    if (wm->lock_count > 0)
        wm->lock_count--;
    update_fb_ready(wm);
}

// ---------------------------------------------------------------------------------
// Start, step, end
// ---------------------------------------------------------------------------------

static void set_system_colors(wmanager *wm)
{
    for (int i = 0; i < WM_GREY_STEPS; i++)
        wm->grey[i] = static_cast<uint16_t>(i * 0x1082);
    wm->white = 0xFFFF;
    wm->black = 0x0000;
    wm->yellow = 0xFFE0;
    wm->green = 0x07E0;
    wm->red = 0xF800;
    wm->dialog_color = 0xFFFF;
    wm->decor_color = 0xD69A;
    wm->decor_border_color = 0x4A49;
    wm->button_color = 0xC618;
    wm->menu_color = 0xE73C;
    wm->selection_color = 0x6FCD;
    wm->text_bg_color = 0xD69A;
    wm->list_bg_color = 0xD69A;
    wm->scroll_color = 0xD69A;
    wm->scroll_track_color = 0xB596;
}

static void set_metrics(wmanager *wm)
{
    wm->hires = (wm->screen_xsize > 320 && wm->screen_ysize > 320) ? 1 : 0;
    wm->border_size = wm->hires ? 5 : 4;
    wm->title_size = wm->hires ? 15 : 14;
    wm->control_size = wm->hires ? 22 : 18;
    wm->button_xsize = wm->hires ? 90 : 70;
}

int wm_device_start(const char *window_name, int xsize, int ysize, int flags, wmanager *wm)
{
    wm->started = 0;
    wm->events_count = 0;
    wm->events_read = 0;
    wm->exit_request = 0;
    wm->exit_code = 0;
    wm->root = nullptr;
    wm->trash = nullptr;
    wm->next_id = 0;
    for (wm_timer &t : wm->timers)
        t = wm_timer{};
    wm->timers_active = 0;
    wm->lock_count = 0;
    wm->fb_ready = 0;
    wm->fb = nullptr;
    wm->suspended = 0;
    wm->focus = nullptr;
    wm->prev_focus = nullptr;
    wm->focus_id = 0;
    wm->prev_focus_id = 0;
    wm->pen_grab = nullptr;
    wm->fallback_win = nullptr;
    wm->modal_depth = 0;
    wm->pen_refused = 0;
    wm->font = nullptr;
    wm->pen_x = -1;
    wm->pen_y = -1;
    wm->wbd_target = nullptr;
    wm->wbd_target_win = nullptr;
    wm->wbd_target_xsize = 0;
    wm->wbd_target_ysize = 0;
    wm->wbd_color = 0xFFFF;
    wm->wbd_inverse = 0;
    wm->wbd_fill_bg = 0;
    wm->wbd_bg_color = 0x0000;
    wm->wbd_text_scale = 256;
    wm->wbd_opacity = 255;
    wm->event_hook = nullptr;
    mutex_create(&wm->events_mutex);
    wm->device_flags = flags;
    wm->x_pitch = 1;
    wm->y_pitch = 0;
    wm->fb_origin = 0;
    // The display may replace the requested size with the one it can show.
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
    dprint("MAIN: device start\n");

    wm->reader = wm_read_display_message;
    wm->room = wm_event_room;
    wm_fill_key_table(wm);
    int error = display_open(window_name, wm);
    if (error) {
        dprint("Error in device_start() %d\n", error);
        mutex_destroy(&wm->events_mutex);
        return 1;
    }
    dprint("MAIN: screen_xsize = %d\n", wm->screen_xsize);
    dprint("MAIN: screen_ysize = %d\n", wm->screen_ysize);
    dprint("MAIN: system palette init\n");
    set_system_colors(wm);
    set_metrics(wm);
    dprint("MAIN: wmanager initialized\n");
    wm->started = 1;
    return 0;
}

void wm_device_end(wmanager *wm)
{
    // A tree the application left behind is removed so that no record outlives the manager.
    if (wm->root)
        win_remove(wm->root, wm);
    int capacity = trash_capacity(wm);
    for (int i = 0; i < capacity; i++)
        mem_free(wm->trash[i]);
    mem_free(wm->trash);
    wm->trash = nullptr;
    if (wm->lock_count > 0) {
        dprint("MAIN: WARNING. Screen is still locked (%d)\n", wm->lock_count);
        while (wm->lock_count > 0)
            wm_unlock_screen(wm);
    }
    display_close(wm);
    mutex_destroy(&wm->events_mutex);
    wm->started = 0;
}

// Longest sleep of an idle main loop (milliseconds). It also bounds how late an event
// posted from another thread is seen, since such a post does not wake the display.
static constexpr int WM_MAX_WAIT_MS = 500;

// How long the step may sleep before looking for input: 0 with events queued, else
// until the next timer is due, at most WM_MAX_WAIT_MS.
static int step_wait_ms(wmanager *wm)
{
    if (!wm->started || !wm->events_mutex)
        return 0;
    mutex_lock(&wm->events_mutex);
    int queued = wm->events_count;
    mutex_unlock(&wm->events_mutex);
    if (queued > 0)
        return 0;
    int wait = WM_MAX_WAIT_MS;
    if (wm->timers_active > 0) {
        uint32_t now = time_ticks();
        for (const wm_timer &t : wm->timers) {
            if (!t.handler)
                continue;
            // Signed difference: the tick counter may wrap; a timer already due gives 0.
            int32_t due = static_cast<int32_t>(t.next_tick - now);
            if (due < wait)
                wait = due < 0 ? 0 : due;
        }
    }
    return wait;
}

// Text input is on exactly while the focus is a text field being edited (typed
// characters then come as EV_TEXT in the user's layout).
static void sync_text_input(wmanager *wm)
{
    const int want = text_is_editing(wm->focus);
    if (want != display_text_input_on())
        display_text_input(want, wm);
}

int wm_step(win_event *ev, wmanager *wm)
{
    // An idle program sleeps here until input arrives or a timer falls due.
    display_wait(step_wait_ms(wm), wm);
    run_timers(wm);
    sync_text_input(wm); // before the display turns keys into events
    display_poll(wm);

    *ev = make_event(EV_IDLE, nullptr);
    ev->time = time_ticks();
    if (wm->event_hook)
        wm->event_hook(ev, wm);

    if (!wm->events_mutex)
        return 0;
    mutex_lock(&wm->events_mutex);
    if (wm->events_count == 0) {
        mutex_unlock(&wm->events_mutex);
        return 0;
    }
    *ev = wm->events[wm->events_read];
    wm->events_count--;
    wm->events_read = (wm->events_read + 1) % WM_MAX_EVENTS;
    mutex_unlock(&wm->events_mutex);

    int delivered = preprocess_input(ev, wm);
    if (delivered)
        win_send_event(ev, wm);
    sync_text_input(wm);
    return delivered;
}

int wm_step(wmanager *wm)
{
    // A buffer of this call's own: modal loops step the manager from inside a handler
    // while the outer step's event is still being delivered.
    win_event ev;
    return wm_step(&ev, wm);
}

int wm_exit_requested(wmanager *wm) { return wm->exit_request ? 1 : 0; }

void wm_request_exit(int code, wmanager *wm)
{
    wm->exit_code = code;
    wm->exit_request = 1;
}
