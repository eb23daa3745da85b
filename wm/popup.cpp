// The popup menu: a modal list of text items under an optional title, with an optional
// "Level" slider. wm_popup_menu runs the window manager until an item is chosen or the
// menu loses the focus, and returns the item's index or -1.
#include "wm/wm.h"

#include <algorithm>

const char *next_popup_items = nullptr;
int32_t next_popup_level_max = 0;

// Where the next popup writes its choice: wm_popup_menu's own variable, which outlives
// the window record (a removed record may be reused before the loop reads it).
static int32_t *next_popup_result = nullptr;

namespace {

constexpr int POPUP_ITEM_TEXT = 256; // longest item text measured or drawn, bytes

// Splits the copied items in place: every line feed ends an item; a carriage return ends
// the text before it and the item's text starts anew after it, except in a CR LF pair,
// which is one line end. A final line end adds no empty item. Items beyond
// POPUP_MAX_ITEMS are dropped (logged).
void split_items(popup_data *d)
{
    d->item_count = 0;
    char *t = d->item_text;
    if (!t)
        return;
    const int n = mem_strlen(t);
    int start = 0, lines = 0;
    auto add = [&](int at) {
        if (d->item_count < POPUP_MAX_ITEMS)
            d->item_start[d->item_count++] = at;
        lines++;
    };
    for (int i = 0; i < n; i++) {
        if (t[i] == '\r') {
            t[i] = 0;
            if (t[i + 1] != '\n')
                start = i + 1;
        } else if (t[i] == '\n') {
            t[i] = 0;
            add(start);
            start = i + 1;
        }
    }
    if (start < n)
        add(start);
    if (lines > POPUP_MAX_ITEMS)
        dprint("ERROR: popup menu of %d items keeps the first 128\n", lines);
}

const char *item(const popup_data *d, int i) { return d->item_text + d->item_start[i]; }

// An item may name its key after a tab ("Play song\tF9"): the text before the tab is
// drawn at the left, the key at the right edge. `left` receives the text before the tab
// (cut to fit) when there is one; returns the key text, or null when the item has no tab.
const char *split_key(const char *text, char *left, int size)
{
    int i = 0;
    while (text[i] && text[i] != '\t' && i < size - 1) {
        left[i] = text[i];
        i++;
    }
    left[i] = 0;
    while (text[i] && text[i] != '\t')
        i++;
    return text[i] == '\t' ? text + i + 1 : nullptr;
}

// Gap between an item's text and its key, in pixels.
constexpr int KEY_GAP = 16;

void draw_item(window *win, const char *text, int y, uint16_t ink, uint16_t paper, wmanager *wm)
{
    char left[POPUP_ITEM_TEXT];
    const char *key = split_key(text, left, sizeof left);
    win_text(win, key ? left : text, 3, y, ink, paper, wm);
    if (key)
        win_text(win, key, win->xsize - 3 - text_width(key, wm), y, ink, paper, wm);
}

bool has_title(const window *win) { return win->name && win->name[0]; }

// y of the first item.
int items_top(const window *win, wmanager *wm) { return has_title(win) ? char_height(wm) + 6 : 3; }

bool alive(const window *win, int16_t id) { return !(win->flags & WF_REMOVED) && win->id == id; }

// Takes the menu off the screen.
void popup_remove(window *win, wmanager *wm)
{
    if (win->flags & WF_REMOVED)
        return;
    win_remove(win, wm);
    wm_update_regions(wm);
    win_redraw(wm->root, wm);
}

// Ends the menu: the focus goes back to where it was (which closes the menu through its
// EV_FOCUS_OUT when it held the focus itself); a menu still open is then removed.
void popup_finish(window *win, popup_data *d, wmanager *wm)
{
    const int16_t id = win->id;
    window *back = d->prev_focus;
    const int16_t back_id = d->prev_focus_id;
    if (win_is_inside(wm->focus, win))
        wm_focus_back(back, back_id, wm);
    if (alive(win, id))
        popup_remove(win, wm);
}

int32_t level_action(void *, window *bar, wmanager *wm)
{
    window *popup = bar->parent;
    if (!popup || popup->handler != popup_handler || !popup->data || !bar->data)
        return 0;
    auto *bd = static_cast<scrollbar_data *>(bar->data);
    if (bd->dragging)
        return 0;
    auto *d = static_cast<popup_data *>(popup->data);
    bar->action_result = bd->pos;
    if (d->level)
        *d->level = bd->pos;
    popup_finish(popup, d, wm);
    return 0;
}

void popup_create(window *win, popup_data *d, wmanager *wm)
{
    d->win = win;
    d->item_text = nullptr;
    d->item_count = 0;
    d->highlight = -1;
    d->level_bar = nullptr;
    d->level = next_level;
    d->result = next_popup_result;
    d->prev_focus = wm->focus;
    d->prev_focus_id = wm->focus_id;
    win_set_focus(win, wm);
    win->action_result = -1;

    const int ch = char_height(wm);
    int64_t w = has_title(win) ? text_width(win->name, wm) : 0;
    int64_t h = has_title(win) ? ch + 3 : 0;

    if (next_popup_items) {
        const int bytes = mem_strlen(next_popup_items) + 1;
        d->item_text = static_cast<char *>(mem_new(MEM_DYNAMIC, bytes, "popup_handler"));
        if (d->item_text)
            mem_copy(d->item_text, next_popup_items, bytes);
    }
    split_items(d);
    int64_t left_w = 0, key_w = 0;
    for (int i = 0; i < d->item_count; i++) {
        char left[POPUP_ITEM_TEXT];
        const char *key = split_key(item(d, i), left, sizeof left);
        left_w = std::max<int64_t>(left_w, text_width(key ? left : item(d, i), wm));
        if (key)
            key_w = std::max<int64_t>(key_w, text_width(key, wm));
    }
    w = std::max<int64_t>(w, key_w > 0 ? left_w + KEY_GAP + key_w : left_w);
    w = std::max<int64_t>(w, 1);
    h += int64_t{d->item_count} * ch;

    const int32_t level_max = next_popup_level_max;
    if (level_max != 0) {
        next_scrollbar = scrollbar_options{};
        next_scrollbar.vertical = 1;
        const int y = static_cast<int>(std::min<int64_t>(h + 3, INT16_MAX));
        window *bar = win_create("Level", 3, static_cast<int16_t>(y), static_cast<int16_t>(wm->control_size),
                                 POPUP_LEVEL_YSIZE, win->color, win, scrollbar_handler, wm);
        if (bar) {
            scrollbar_set(bar, d->level ? *d->level : 0, level_max, level_max / 4, 1);
            win_set_action(bar, level_action, nullptr, wm);
        }
        d->level_bar = bar;
        w = std::max<int64_t>(w, wm->control_size);
        h += POPUP_LEVEL_YSIZE;
    }

    // Never larger than the parent (the screen): what lies beyond could be neither seen
    // nor reached, and a size must fit the window's 16-bit fields.
    const int px = win->parent ? win->parent->xsize : wm->screen_xsize;
    const int py = win->parent ? win->parent->ysize : wm->screen_ysize;
    const int xsize = static_cast<int>(std::clamp<int64_t>(w + 6, 1, std::max(px, 1)));
    const int ysize = static_cast<int>(std::clamp<int64_t>(h + 6, 1, std::max(py, 1)));
    int x = win->x, y = win->y;
    if (x > 0 && x + xsize > px)
        x = px - xsize;
    if (y > 0 && y + ysize > py)
        y = py - ysize;
    win->x = static_cast<int16_t>(std::max(x, 0));
    win->y = static_cast<int16_t>(std::max(y, 0));
    win->xsize = static_cast<int16_t>(xsize);
    win->ysize = static_cast<int16_t>(ysize);

    next_popup_items = nullptr;
    next_popup_level_max = 0;
    next_popup_result = nullptr;
    next_level = nullptr;
}

void popup_draw(window *win, popup_data *d, wmanager *wm)
{
    const int ch = char_height(wm);
    win_fill_box(win, 1, 1, win->xsize - 2, win->ysize - 2, win->color, wm);
    if (has_title(win)) {
        const uint16_t bar = wm_mix_color(win->color, wm->black, 39 * 4);
        win_fill_box(win, 2, 2, win->xsize - 4, ch + 2, bar, wm);
        win_text(win, win->name, 3, 3, wm->white, bar, wm);
    }
    const int y0 = items_top(win, wm);
    for (int i = 0; i < d->item_count; i++) {
        const int y = y0 + i * ch;
        if (y >= win->ysize)
            break; // the rest lies below the menu
        if (i == d->highlight) {
            win_fill_box(win, 2, y, win->xsize - 4, ch, wm->black, wm);
            draw_item(win, item(d, i), y, wm->white, wm->black, wm);
        } else {
            draw_item(win, item(d, i), y, wm->black, win->color, wm);
        }
    }
    win_frame(win, 0, 0, win->xsize, win->ysize, wm->black, wm);
}

// The item under the pen, or -1 beside, above or below the items. A release in the
// margin under the last item chooses nothing.
int item_at(const window *win, const popup_data *d, const win_event *ev, wmanager *wm)
{
    const int y0 = items_top(win, wm);
    const int rel = ev->y - win->screen_y - y0;
    if (ev->x < win->screen_x || ev->x >= win->screen_x + win->xsize || rel < 0 ||
        ev->y >= win->screen_y + win->ysize)
        return -1;
    const int i = rel / char_height(wm);
    return i < d->item_count ? i : -1;
}

int32_t popup_pen_up(window *win, popup_data *d, wmanager *wm)
{
    if (d->highlight < 0)
        return 1; // stays open
    win->action_result = d->highlight;
    if (d->result)
        *d->result = d->highlight;
    popup_finish(win, d, wm);
    return 1;
}

} // namespace

int32_t popup_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(popup_data);
    auto *d = static_cast<popup_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        popup_create(win, d, wm);
        return 1;
    case EV_CLOSE:
        mem_free(d->item_text);
        d->item_text = nullptr;
        return 1;
    case EV_DRAW:
        popup_draw(win, d, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE: {
        const int h = item_at(win, d, ev, wm);
        if (h != d->highlight) {
            d->highlight = h;
            win_redraw(win, wm);
        }
        return 1;
    }
    case EV_PEN_UP:
        return popup_pen_up(win, d, wm);
    case EV_KEY_DOWN:
        // Escape closes the menu and nothing else (the key goes no further).
        if ((ev->key & KEY_CODE_MASK) != KEY_ESCAPE)
            return 0;
        popup_finish(win, d, wm);
        return 1;
    case EV_FOCUS_IN:
        return 1;
    case EV_FOCUS_OUT:
        // The focus moving into the menu (its level slider) keeps it open.
        if (!win_is_inside(wm->focus, win))
            popup_remove(win, wm);
        return 1;
    default:
        return 0;
    }
}

int32_t wm_popup_menu(const char *title, const char *items, int32_t level_max, int x, int y, uint16_t color,
                      wmanager *wm)
{
    int32_t result = -1;
    if (!wm->root) {
        dprint("ERROR: popup menu without a desktop (%s)\n", title ? title : "");
        return -1;
    }
    next_popup_items = items;
    next_popup_level_max = level_max;
    next_popup_result = &result;
    window *win = win_create(title, static_cast<int16_t>(std::clamp(x, 0, INT16_MAX)),
                             static_cast<int16_t>(std::clamp(y, 0, INT16_MAX)), 1, 1, color, wm->root, popup_handler,
                             wm);
    next_popup_result = nullptr;
    if (!win)
        return -1;
    const int16_t id = win->id;
    // Above the windows kept on top (the on-screen keyboard), as the last of them.
    win->flags |= WF_ON_TOP;
    win_show(win, wm);
    wm_update_regions(wm);
    win_redraw(wm->root, wm);
    const int modal = wm_modal_begin(win, WM_MODAL_CLOSE_OUTSIDE, wm);
    while (!wm_exit_requested(wm) && alive(win, id) && win->visible)
        wm_step(wm);
    wm_modal_end(modal, wm);
    // Ended by an exit request: no menu is left behind on the screen.
    if (alive(win, id))
        popup_remove(win, wm);
    return result;
}
