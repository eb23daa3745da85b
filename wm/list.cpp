// List: the items of a string list one per text line, with a vertical scroll bar at
// the right edge, a highlighted selection, optional row numbers, and selection by pen,
// wheel and cursor keys. The list only shows and selects; its owner fills the items and
// reacts in the window's action, reading the selection from action_result and what
// happened from list_get_action.
#include "wm/wm.h"

int32_t next_list_numbered = 0;

static constexpr int LIST_WHEEL_ROWS = 2; // rows one wheel step scrolls

static list_widget_data *data_of(window *win)
{
    return win ? static_cast<list_widget_data *>(win->data) : nullptr;
}

int list_visible_rows(window *win, wmanager *wm)
{
    int ch = char_height(wm);
    int rows = ch > 0 ? (win->ysize - 3) / ch : 1;
    return rows > 0 ? rows : 1; // a window too small for one row still scrolls by rows
}

// Scrolls so that the selection lies on a visible row (none: nothing).
static void list_show_selection(list_data *items, int rows)
{
    int sel = items->selected;
    if (sel < 0)
        return;
    if (sel < items->scroll)
        items->scroll = sel;
    else if (sel >= items->scroll + rows)
        items->scroll = sel - rows + 1;
    if (items->scroll < 0)
        items->scroll = 0;
}

static int list_max_scroll(const list_data *items, int rows)
{
    return items->count - rows > 0 ? items->count - rows : 0;
}

static void call_action(window *win, wmanager *wm)
{
    if (win->action_handler)
        win->action_handler(win->action_data, win, wm);
}

static int32_t list_scroll_action(void *, window *bar, wmanager *wm)
{
    window *win = bar->parent;
    list_widget_data *ld = data_of(win);
    if (!ld || !ld->items)
        return 0;
    int pos = scrollbar_get_pos(bar);
    ld->items->scroll = pos > 0 ? pos : 0;
    win_redraw(win, wm);
    return 0;
}

static void list_create(window *win, list_widget_data *ld, wmanager *wm)
{
    ld->win = win;
    ld->items = static_cast<list_data *>(mem_new(MEM_DYNAMIC, sizeof(list_data), "list_handler"));
    if (ld->items)
        list_init(ld->items);
    ld->last_selected = -999;
    ld->last_action = LIST_ACTION_KEY;
    ld->numbered = next_list_numbered;
    next_list_numbered = 0;
    ld->number_xsize = 2 * char_width('9', wm) + 2;

    next_scrollbar = scrollbar_options{};
    next_scrollbar.vertical = 1;
    next_scrollbar.flat = 1;
    ld->scroll = win_create("scroll", 0, 0, 1, 1, win->color, win, scrollbar_handler, wm);
    if (ld->scroll) {
        int cs = wm->control_size;
        win_set_layout(ld->scroll, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, 1, CTL_END);
        win_set_layout(ld->scroll, CTL_Y1, wm, 1, CTL_END);
        win_set_layout(ld->scroll, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, cs, CTL_END);
        win_set_layout(ld->scroll, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 1, CTL_END);
        win_set_action(ld->scroll, list_scroll_action, nullptr, wm);
    }
}

static int line_width(const char *text, wmanager *wm)
{
    int w = 0;
    for (int i = 0; text[i]; i += wm_char_bytes(text + i))
        w += char_width(wm_char_glyph(text + i, wm), wm);
    return w;
}

// Draws an item's text and its mark (a folder's "/") from x; a text wider than the row
// (up to `right`) is cut and ends in "...", so the row never ends mid-letter. Returns
// the x after the last cell drawn.
static int draw_item_text(window *win, const char *text, const char *mark, int x, int y, int right, uint16_t fg,
                          uint16_t bg, wmanager *wm)
{
    int room = right - x + 1;
    int mark_width = line_width(mark, wm);
    if (line_width(text, wm) + mark_width <= room) {
        x = wm_draw_line_text(win, text, x, y, right, fg, bg, wm);
        return wm_draw_line_text(win, mark, x, y, right, fg, bg, wm);
    }
    static constexpr const char *ELLIPSIS = "...";
    int limit = x + room - mark_width - line_width(ELLIPSIS, wm);
    for (int i = 0; text[i]; i += wm_char_bytes(text + i)) {
        int glyph = wm_char_glyph(text + i, wm);
        if (x + char_width(glyph, wm) > limit)
            break;
        win_char(win, glyph, x, y, fg, bg, wm);
        x += char_width(glyph, wm);
    }
    x = wm_draw_line_text(win, ELLIPSIS, x, y, right, fg, bg, wm);
    return wm_draw_line_text(win, mark, x, y, right, fg, bg, wm);
}

static void list_draw(window *win, list_widget_data *ld, wmanager *wm)
{
    list_data *items = ld->items;
    int ch = char_height(wm);
    int rows = list_visible_rows(win, wm);
    if (items->scroll < 0)
        items->scroll = 0;
    if (ld->scroll)
        scrollbar_set(ld->scroll, items->scroll, list_max_scroll(items, rows), rows, 1);

    uint16_t color = win->color;
    int right = win->xsize - 2; // last column of the rows
    // Text ends left of the scroll bar, which covers the rows' right end.
    const int text_right = ld->scroll && ld->scroll->visible && ld->scroll->x - 1 < right ? ld->scroll->x - 1 : right;
    win_fill_box(win, 1, 1, win->xsize - 2, 1, color, wm);
    uint16_t grey_text = wm_mix_color(wm->black, color, 31 * 256 / 64);
    uint16_t selected_row = wm_mix_color(color, wm->black, 128);
    int y = 2;
    for (int k = items->scroll; k < items->count && y < win->ysize; k++, y += ch) {
        bool selected = k == items->selected;
        uint16_t row = selected ? selected_row : color;
        uint16_t fg = selected ? wm->white : list_get_attr(k, items) == 1 ? grey_text : wm->black;
        uint16_t text_bg = row;
        int x = 1;
        if (ld->numbered) {
            text_bg = wm_mix_color(row, wm->black, 60 * 256 / 64);
            win_fill_box(win, 1, y, ld->number_xsize, ch, text_bg, wm);
            char number[12];
            int_to_string(k, number);
            wm_draw_line_text(win, number, 1, y, right, fg, text_bg, wm);
            x = ld->number_xsize + 1;
        }
        // Attribute 1 marks a folder (the file dialog's lists).
        const char *mark = list_get_attr(k, items) == 1 ? "/" : "";
        x = draw_item_text(win, list_get_item(k, items), mark, x, y, text_right, fg, text_bg, wm);
        if (x <= right)
            win_fill_box(win, x, y, right - x + 1, ch, row, wm);
    }
    if (y < win->ysize - 1)
        win_fill_box(win, 1, y, win->xsize - 2, win->ysize - 1 - y, color, wm);
    uint16_t parent_color = win->parent ? win->parent->color : color;
    win_frame(win, 0, 0, win->xsize, win->ysize, wm_mix_color(color, parent_color, 128), wm);
}

static int32_t list_pen(window *win, list_widget_data *ld, win_event *ev, wmanager *wm)
{
    list_data *items = ld->items;
    int rows = list_visible_rows(win, wm);
    if (ev->buttons & PEN_LEFT) {
        int ch = char_height(wm);
        int row = (ev->y - win->screen_y - 2) / (ch > 0 ? ch : 1) + items->scroll;
        // A pen dragged above the list (moves follow the pen outside the window) picks
        // the first row rather than an index before it.
        if (row < 0)
            row = 0;
        items->selected = row >= items->count ? items->count - 1 : row;
        if (items->selected != ld->last_selected || ev->type == EV_PEN_DOWN) {
            list_show_selection(items, rows);
            win_redraw(win, wm);
        }
        ld->last_selected = items->selected;
    } else if (ev->buttons & PEN_WHEEL_UP) {
        items->scroll -= LIST_WHEEL_ROWS;
        if (items->scroll < 0)
            items->scroll = 0;
        win_redraw(win, wm);
    } else if (ev->buttons & PEN_WHEEL_DOWN) {
        items->scroll += LIST_WHEEL_ROWS;
        int max_scroll = list_max_scroll(items, rows);
        if (items->scroll > max_scroll)
            items->scroll = max_scroll;
        win_redraw(win, wm);
    }
    return 1;
}

static int32_t list_key(window *win, list_widget_data *ld, int32_t key, wmanager *wm)
{
    list_data *items = ld->items;
    int rows = list_visible_rows(win, wm);
    int code = key & KEY_CODE_MASK;
    int move = 0;
    switch (code) {
    case KEY_ESCAPE: ld->last_action = LIST_ACTION_ESCAPE; break;
    case KEY_SPACE:
    case KEY_ENTER: ld->last_action = LIST_ACTION_CHOOSE; break;
    case KEY_UP: move = -1; break;
    case KEY_PAGEUP: move = -rows; break;
    case KEY_DOWN: move = 1; break;
    case KEY_PAGEDOWN: move = rows; break;
    default: ld->last_action = LIST_ACTION_KEY; break;
    }
    if (move) {
        ld->last_action = LIST_ACTION_MOVE;
        int sel = items->selected + move;
        if (sel > items->count - 1)
            sel = items->count - 1;
        if (sel < 0)
            sel = items->count > 0 ? 0 : -1;
        items->selected = sel;
        list_show_selection(items, rows);
        win_redraw(win, wm);
    }
    win->action_result = items->selected;
    call_action(win, wm);
    return 1;
}

int32_t list_handler(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    if (ev->type == EV_DATA_SIZE)
        return sizeof(list_widget_data);
    list_widget_data *ld = data_of(win);
    if (!ld) {
        dprint("ERROR: Event to window (%s) without data\n", win ? win->name : "");
        return 0;
    }
    if (ev->type == EV_CREATE) {
        list_create(win, ld, wm);
        return 1;
    }
    if (!ld->items)
        return 0; // its storage could not be made
    switch (ev->type) {
    case EV_CLOSE:
        list_close(ld->items);
        mem_free(ld->items);
        ld->items = nullptr;
        return 1;
    case EV_DRAW:
        list_draw(win, ld, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
        return list_pen(win, ld, ev, wm);
    case EV_PEN_DOUBLE:
        ld->last_action = LIST_ACTION_CHOOSE;
        win->action_result = ld->items->selected;
        call_action(win, wm);
        return 1;
    case EV_PEN_UP:
        if (ev->buttons & PEN_LEFT) {
            ld->last_action = LIST_ACTION_PEN_UP;
            win->action_result = ld->items->selected;
            if (ld->items->selected >= 0 && ld->items->selected < ld->items->count)
                call_action(win, wm);
        }
        return 1;
    case EV_KEY_DOWN:
        return list_key(win, ld, ev->key, wm);
    default:
        return 0;
    }
}

list_data *list_get_items(window *win)
{
    list_widget_data *ld = data_of(win);
    return ld ? ld->items : nullptr;
}

int32_t list_get_action(window *win)
{
    list_widget_data *ld = data_of(win);
    return ld ? ld->last_action : 0;
}
