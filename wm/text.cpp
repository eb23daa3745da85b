// Text field: a one-line editor of a byte string in a growing block. A tap starts
// editing and places the cursor; hardware or on-screen keys edit; Enter confirms (the
// action runs, and may close the field's dialog) and Escape ends editing, both giving
// the focus back to the window that had it before. Also the character helpers of the two-byte form shared by the list.
#include "wm/wm.h"

#include <cstring>

int32_t next_text_live = 0;

// Width a tap right of the text counts for the terminator's cell, so that such a tap
// puts the cursor at the end.
static constexpr int TEXT_END_CELL_WIDTH = 300;

// ---------------------------------------------------------------------------------
// Characters of the two-byte form
// ---------------------------------------------------------------------------------

// A lead byte 0x80 followed by 0x01 starts a character beyond 15 bits: three more bytes
// of 7 bits each (bit 7 set). See to_wide in engine/services.cpp.
static constexpr int WIDE_ESCAPE_BYTES = 5;

int wm_char_bytes(const char *text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (!s || !s[0])
        return 0;
    if (s[0] < 0x80 || !s[1])
        return 1;
    if (s[0] == 0x80 && s[1] == 0x01) {
        int n = 2;
        while (n < WIDE_ESCAPE_BYTES && s[n])
            n++;
        return n;
    }
    return 2;
}

int wm_char_bytes_before(const char *text, int index)
{
    int i = 0;
    while (i < index) {
        int n = wm_char_bytes(text + i);
        if (n == 0 || i + n >= index)
            return index - i;
        i += n;
    }
    return 0;
}

// The code point of the character at `s` (one of wm_char_bytes bytes).
static uint32_t char_code(const unsigned char *s, int bytes)
{
    if (bytes == 1)
        return s[0];
    if (bytes == WIDE_ESCAPE_BYTES && s[0] == 0x80 && s[1] == 0x01)
        return (static_cast<uint32_t>(s[2] & 0x7F) << 14) | ((s[3] & 0x7F) << 7) | (s[4] & 0x7F);
    if (bytes == 2)
        return (static_cast<uint32_t>(s[0] - 0x80) << 8) | s[1];
    return '?'; // cut short
}

int wm_char_glyph(const char *text, wmanager *wm)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    int bytes = wm_char_bytes(text);
    if (bytes == 0)
        return ' ';
    uint32_t c = char_code(s, bytes);
    if (c >= 32 && c < 127)
        return static_cast<int>(c);
    if (c == 0x2013 || c == 0x2014 || c == 0x2212) // dashes and the minus sign
        return '-';
    if (!wm->font) {
        // Built-in face: Cyrillic in the Windows-1251 arrangement.
        if (c >= 0x410 && c <= 0x44F)
            return static_cast<int>(0xC0 + (c - 0x410));
        if (c == 0x401)
            return 168;
        if (c == 0x451)
            return 184;
        return '?';
    }
    // The loaded interface font is encoded in Latin-1.
    return c >= 0xA0 && c <= 0xFF ? static_cast<int>(c) : '?';
}

int wm_draw_line_text(window *win, const char *text, int x, int y, int x_limit, uint16_t fg, uint16_t bg, wmanager *wm)
{
    for (int i = 0; text && text[i] && x <= x_limit;) {
        int glyph = wm_char_glyph(text + i, wm);
        win_char(win, glyph, x, y, fg, bg, wm);
        x += char_width(glyph, wm);
        i += wm_char_bytes(text + i);
    }
    return x;
}

// ---------------------------------------------------------------------------------
// Text field
// ---------------------------------------------------------------------------------

static text_data *data_of(window *win)
{
    return win ? static_cast<text_data *>(win->data) : nullptr;
}

static int text_length(const text_data *td) { return mem_strlen(td->text); }

// Makes room for `needed` bytes (text and terminator), growing in steps of
// TEXT_BLOCK_STEP. False when the block could not grow (it is left as it was).
static bool text_reserve(text_data *td, int needed)
{
    int size = mem_get_size(td->text);
    if (needed <= size)
        return true;
    int grown_size = size + TEXT_BLOCK_STEP;
    if (grown_size < needed)
        grown_size = needed;
    auto *grown = static_cast<char *>(mem_resize(td->text, grown_size));
    if (!grown) {
        dprint("ERROR: text field cannot grow to %d bytes\n", grown_size);
        return false;
    }
    td->text = grown;
    return true;
}

static void text_redraw(window *win, wmanager *wm) { win_redraw(win, wm); }

// Puts a cursor that text_set left inside a character (or beyond the end) on the start
// of that character (or on the end).
static void text_snap_cursor(text_data *td)
{
    int length = text_length(td);
    if (td->cursor > length)
        td->cursor = length;
    if (td->cursor < 0)
        td->cursor = 0;
    int i = 0;
    while (i < td->cursor) {
        int next = i + wm_char_bytes(td->text + i);
        if (next > td->cursor)
            break;
        i = next;
    }
    td->cursor = i;
}

static int cell_width(const char *text, wmanager *wm)
{
    return char_width(text[0] ? wm_char_glyph(text, wm) : ' ', wm);
}

// Moves view_start so that the cursor's cell fits between x = 1 and the right border,
// showing as much text left of it as fits once the end of the text is in view.
static void text_follow_cursor(window *win, text_data *td, wmanager *wm)
{
    const char *text = td->text;
    int length = text_length(td);
    int cursor = td->cursor < 0 ? 0 : td->cursor > length ? length : td->cursor;
    int room = win->xsize - 2;
    if (td->view_start > cursor || td->view_start > length || td->view_start < 0)
        td->view_start = cursor;
    auto span = [&](int from, int to) { // width of the cells from..to, `to` included
        int w = 0;
        for (int i = from; i <= to; i += wm_char_bytes(text + i)) {
            w += cell_width(text + i, wm);
            if (!text[i])
                break;
        }
        return w;
    };
    while (td->view_start < cursor && span(td->view_start, cursor) > room)
        td->view_start += wm_char_bytes(text + td->view_start);
    while (td->view_start > 0) {
        int before = td->view_start - wm_char_bytes_before(text, td->view_start);
        if (span(before, length) > room)
            break;
        td->view_start = before;
    }
}

static void text_draw(window *win, text_data *td, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    int ch = char_height(wm);
    int y = (win->ysize - ch) / 2;
    int x = 1;
    const char *text = td->text ? td->text : "";
    if (td->text)
        text_follow_cursor(win, td, wm);
    for (int i = td->text ? td->view_start : 0;; i += wm_char_bytes(text + i)) {
        bool at_cursor = td->editing && i == td->cursor;
        uint16_t bg = at_cursor ? wm->white : win->color;
        int glyph = text[i] ? wm_char_glyph(text + i, wm) : ' '; // the terminator's cell
        win_char(win, glyph, x, y, wm->black, bg, wm);
        x += char_width(glyph, wm);
        // Cells past the window's right edge would only be clipped away.
        if (!text[i] || x >= win->xsize)
            break;
    }
    uint16_t parent_color = win->parent ? win->parent->color : win->color;
    win_frame(win, 0, 0, win->xsize, win->ysize, wm_mix_color(win->color, parent_color, 128), wm);
}

// The byte index of the character cell holding x (relative to the window), -1 for none.
static int text_cell_at(const text_data *td, int x, wmanager *wm)
{
    const char *text = td->text ? td->text : "";
    int cell_x = 1;
    int i = td->view_start >= 0 && td->view_start <= text_length(td) ? td->view_start : 0;
    for (; text[i]; i += wm_char_bytes(text + i)) {
        int width = char_width(wm_char_glyph(text + i, wm), wm);
        if (x < cell_x + width)
            return i;
        cell_x += width;
    }
    // The terminator's cell is wide; left of the first cell (the outline) is no cell.
    return x >= 1 && x < cell_x + TEXT_END_CELL_WIDTH ? i : -1;
}

static void call_action(window *win, wmanager *wm)
{
    if (win->action_handler)
        win->action_handler(win->action_data, win, wm);
}

static void text_delete_at(text_data *td, int index, int bytes)
{
    char *text = td->text;
    int length = text_length(td);
    mem_copy(text + index, text + index + bytes, length - index - bytes + 1);
}

static void text_insert_byte(text_data *td, int byte)
{
    int length = text_length(td);
    if (!text_reserve(td, length + 2))
        return;
    char *text = td->text;
    for (int i = length + 1; i > td->cursor; i--) // the tail and its terminator, right by one
        text[i] = text[i - 1];
    text[td->cursor] = static_cast<char>(byte);
    td->cursor++;
}

// Returns 1 (handled) while editing. See the key rules at the top of the file.
static int32_t text_key_down(window *win, text_data *td, int32_t key, wmanager *wm)
{
    if (!td->editing)
        return 0;
    // text_set may have left the cursor beyond a shorter text (edits start at its end)
    // or inside a character of several bytes.
    text_snap_cursor(td);
    int length = text_length(td);

    int code = key & KEY_CODE_MASK;
    bool ctrl = (key & ~(KEY_CODE_MASK | KEY_SHIFT)) != 0; // Control or any higher modifier
    if (!ctrl && (key & KEY_SHIFT))
        code = display_us_shifted(code); // Shift with a cursor key keeps the cursor key

    if (!ctrl && (code == KEY_ENTER || code == KEY_ESCAPE)) {
        if (code == KEY_ENTER) {
            const int16_t id = win->id;
            call_action(win, wm);
            // The action may have closed the window holding the field (a dialog's OK):
            // its data is gone then.
            if ((win->flags & WF_REMOVED) || win->id != id)
                return 1;
        }
        td->editing = 0;
        wm_focus_back(td->prev_focus, td->prev_focus_id, wm); // none when removed or reused
        text_redraw(win, wm);
        return 1;
    }
    if (ctrl) {
        text_redraw(win, wm);
        return 1;
    }
    switch (code) {
    case KEY_BACKSPACE:
        if (td->cursor > 0) {
            int bytes = wm_char_bytes_before(td->text, td->cursor);
            td->cursor -= bytes;
            text_delete_at(td, td->cursor, bytes);
        }
        break;
    case KEY_LEFT:
        td->cursor -= wm_char_bytes_before(td->text, td->cursor);
        text_redraw(win, wm);
        return 1;
    case KEY_RIGHT:
        td->cursor += wm_char_bytes(td->text + td->cursor);
        text_redraw(win, wm);
        return 1;
    case KEY_HOME:
        td->cursor = 0;
        text_redraw(win, wm);
        return 1;
    case KEY_END:
        td->cursor = length;
        text_redraw(win, wm);
        return 1;
    case KEY_DELETE:
        if (td->text[td->cursor])
            text_delete_at(td, td->cursor, wm_char_bytes(td->text + td->cursor));
        break;
    default:
        // Only printable ASCII is typed: a control byte would break the line (or, as a
        // zero, cut the text), and a lone byte of 0x80 or more would merge with its
        // neighbour into a two-byte character. Tab, Insert, Page Up/Down, the function
        // keys, Up, Down and Caps Lock only redraw.
        if (code >= 32 && code < 127)
            text_insert_byte(td, code);
        else {
            text_redraw(win, wm);
            return 1;
        }
        break;
    }
    if (td->live)
        call_action(win, wm);
    text_redraw(win, wm);
    return 1;
}

// A character typed through text input (code point): any the two-byte form holds but
// the control characters, which would break the line.
static int32_t text_typed(window *win, text_data *td, int32_t code, wmanager *wm)
{
    if (!td->editing)
        return 0;
    if (code < 32 || (code >= 127 && code < 0xA0) || code > 0x10FFFF)
        return 1;
    text_snap_cursor(td);
    const wchar_t wide[2] = {static_cast<wchar_t>(code), 0};
    const char *bytes = from_wide(wide);
    const int n = mem_strlen(bytes);
    if (n == 0 || !text_reserve(td, text_length(td) + n + 1))
        return 1;
    for (int i = 0; i < n; i++)
        text_insert_byte(td, static_cast<unsigned char>(bytes[i]));
    if (td->live)
        call_action(win, wm);
    text_redraw(win, wm);
    return 1;
}

int text_is_editing(const window *win)
{
    if (!win || (win->flags & WF_REMOVED) || win->handler != text_handler)
        return 0;
    const auto *td = static_cast<const text_data *>(win->data);
    return td && td->text && td->editing ? 1 : 0;
}

static int32_t text_pen(window *win, text_data *td, win_event *ev, wmanager *wm)
{
    if ((ev->type == EV_PEN_DOWN || ev->type == EV_PEN_MOVE) && (ev->buttons & PEN_LEFT)) {
        td->editing = 1;
        int cell = text_cell_at(td, ev->x - win->screen_x, wm);
        if (cell >= 0)
            td->cursor = cell;
        text_redraw(win, wm);
    }
    return td->editing;
}

int32_t text_handler(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    if (ev->type == EV_DATA_SIZE)
        return sizeof(text_data);
    text_data *td = data_of(win);
    if (!td) {
        dprint("ERROR: Event to window (%s) without data\n", win ? win->name : "");
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        td->text = static_cast<char *>(mem_new(MEM_DYNAMIC, TEXT_BLOCK_START, "text_handler"));
        if (td->text)
            td->text[0] = 0;
        td->cursor = 0;
        td->editing = 0;
        td->live = next_text_live;
        td->prev_focus = nullptr;
        td->prev_focus_id = 0;
        td->view_start = 0;
        next_text_live = 0;
        return 1;
    case EV_CLOSE:
        mem_free(td->text);
        td->text = nullptr;
        return 1;
    case EV_DRAW:
        text_draw(win, td, wm);
        return 1;
    case EV_FOCUS_IN:
        td->prev_focus = wm->prev_focus;
        td->prev_focus_id = wm->prev_focus_id;
        return 1;
    case EV_FOCUS_OUT:
        td->editing = 0;
        text_redraw(win, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
    case EV_PEN_UP:
        return td->text ? text_pen(win, td, ev, wm) : 0;
    case EV_KEY_DOWN:
        return td->text ? text_key_down(win, td, ev->key, wm) : 0;
    case EV_TEXT:
        return td->text ? text_typed(win, td, ev->key, wm) : 0;
    default:
        return 0;
    }
}

void text_set(window *win, const char *text, wmanager *wm)
{
    text_data *td = data_of(win);
    if (!td || !td->text)
        return;
    if (!text)
        text = "";
    int length = mem_strlen(text);
    if (!text_reserve(td, length + 1))
        return;
    std::memmove(td->text, text, static_cast<size_t>(length) + 1); // `text` may lie in the block
    text_redraw(win, wm);
}

const char *text_get(window *win)
{
    text_data *td = data_of(win);
    return td ? td->text : nullptr;
}
