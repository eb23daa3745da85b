// The pattern grid: draws the current pattern as a tracker grid (lines down, channels
// across, one 14-character cell per line and channel), with the cursor, the selection,
// the play marker and the Levels view; handles the pen and the keys on it; holds the
// live-note bookkeeping behind pattern_key_input, the block operations and the grid's
// clipboard.
//
// Cell layout on screen (character offsets inside a 15-character track):
//   0-1 note, 2-3 velocity - 1, 4-5 synth - 1, 6-9 ctl (controller byte, effect byte),
//   10-13 ctl_val, 14 blank.
#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "app/pattern_private.h"
#include "modnet/modnet.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr int TRACK_CHARS = 15; // a cell and one blank character
static constexpr int CELL_CHARS = 14;
static constexpr int PAGE_LINES = 16;
static constexpr int NOTE_MAX = 119;   // highest note index the editor writes (cell note 120)
static constexpr int LIVE_VOICES = 8;  // live channels 0..7 of the engine's live info
static constexpr int KEY_INDEXES = 64;
static constexpr uint8_t NO_VOICE = 255;
static constexpr uint8_t LIVE_VELOCITY = 128; // velocity byte of live notes: (128 - 1) * 2
static constexpr int VEL_MAX = 0x80;   // largest vel - 1 typed in: velocity 256
static constexpr int LEVEL_FULL = 0x8000;

// Colours of the grid (RGB565).
static constexpr uint16_t ROW_EMPTY = 0x630C;   // rows outside the pattern
static constexpr uint16_t ROW_4 = 0x8C71;       // every 4th line
static constexpr uint16_t ROW_16 = 0x9CF3;      // every 16th line
// Each field has its own ink, since the 14 characters of a cell run without gaps.
static constexpr uint16_t TEXT = 0x0000;        // note
static constexpr uint16_t TEXT_VEL = 0x0012;    // velocity: dark blue
static constexpr uint16_t TEXT_SYNTH = 0x0320;  // synth: dark green
static constexpr uint16_t TEXT_CTL = 0x8000;    // controller and effect: dark red
static constexpr uint16_t TEXT_VAL = 0x480C;    // controller value: dark purple
static constexpr uint16_t TEXT_DIM = 0x6B6D;    // fields that are zero
static constexpr uint16_t NUMBER = 0x31A6;      // line numbers
static constexpr uint16_t NUMBER_16 = 0xCE59;
static constexpr uint16_t LEVEL_BAR = 0xFFE0;
static constexpr uint16_t SELECTION = 0x6FCD;
static constexpr uint16_t PLAY_ROW = 0xFFE0;    // the playing row in follow mode

// Live-note bookkeeping: the voice slot (live channel) each held key index sounds on,
// and which of the eight voices are taken.
static uint8_t key_voice[KEY_INDEXES];
static uint8_t voice_busy[LIVE_VOICES];

void pattern_reset_live_notes()
{
    std::memset(key_voice, NO_VOICE, sizeof key_voice);
    std::memset(voice_busy, 0, sizeof voice_busy);
}

// ---------------------------------------------------------------------------------
// Keyboard note map
// ---------------------------------------------------------------------------------

int key_to_note_index(int key)
{
    switch (key) {
    case 'z': return 0;
    case 's': return 1;
    case 'x': return 2;
    case 'd': return 3;
    case 'c': return 4;
    case 'v': return 5;
    case 'g': return 6;
    case 'b': return 7;
    case 'h': return 8;
    case 'n': return 9;
    case 'j': return 10;
    case 'm': return 11;
    case ',': case 'q': return 12;
    case 'l': case '2': return 13;
    case '.': case 'w': return 14;
    case ';': case '3': return 15;
    case '/': case 'e': return 16;
    case 'r': return 17;
    case '5': return 18;
    case 't': return 19;
    case '6': return 20;
    case 'y': return 21;
    case '7': return 22;
    case 'u': return 23;
    case 'i': return 24;
    case '9': return 25;
    case 'o': return 26;
    case '0': return 27;
    case 'p': return 28;
    case '[': return 29;
    case '=': return 30;
    case ']': return 31;
    case '\\': return 32;
    case KEY_ENTER: return 33;
    default: return -1;
    }
}

// Value 0..15 of a hexadecimal digit key, or -1.
static int key_hex_digit(int key)
{
    if (key >= '0' && key <= '9')
        return key - '0';
    if (key >= 'a' && key <= 'f')
        return key - 'a' + 10;
    if (key >= 'A' && key <= 'F')
        return key - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------

static void grid_metrics(grid_data *gd, const wmanager *wm)
{
    if (gd->text_scale != 256 && gd->text_scale != 512)
        gd->text_scale = 256;
    gd->char_w = gd->line_h = gd->text_scale / 32;
    gd->track_w = TRACK_CHARS * gd->char_w;
    const int screen = wm->screen_xsize;
    gd->number_w = (screen < 230 || (gd->text_scale > 256 && screen < 321)) ? 0 : 4 * gd->char_w;
}

static int grid_rows(const grid_data *gd) { return gd->self->ysize / gd->line_h; }

static int grid_visible_channels(const grid_data *gd)
{
    return std::max(0, (gd->self->xsize - gd->number_w) / gd->track_w);
}

static kvarel_note &cell_at(kvarel_pattern *p, int line, int channel)
{
    return p->data[static_cast<intptr_t>(line) * p->data_xsize + channel];
}

// Cursor line limited to the pattern (a pattern may have shrunk since it was set).
static int clamped_line(const kvarel_pattern *p) { return std::clamp(pattern_cursor_line(), 0, p->lines - 1); }

static int next_line_wrapped(int line, const kvarel_pattern *p) { return line + 1 < p->lines ? line + 1 : 0; }

// ---------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------

static void text_at(const char *text, int x, int y, uint16_t color, wmanager *wm)
{
    wm->wbd_color = color;
    wbd_text(text, x, y, wm);
}

static void hex_text(unsigned value, int digits, char *out)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        out[i] = HEX[value & 15];
    out[digits] = 0;
}

static void draw_cell(const kvarel_note &c, int x, int y, const grid_data *gd, wmanager *wm)
{
    static constexpr char NAMES[] = "CcDdEFfGgAaB"; // lower case = sharp
    static constexpr char OCTAVES[] = "0123456789A";
    const int cw = gd->char_w;
    char text[8];
    if (c.note == 0) {
        text_at("..", x, y, TEXT_DIM, wm);
    } else if (c.note == KVAREL_NOTE_OFF) {
        text_at("==", x, y, TEXT, wm);
    } else if (c.note < KVAREL_NOTE_OFF) {
        text[0] = NAMES[(c.note - 1) % 12];
        text[1] = OCTAVES[(c.note - 1) / 12];
        text[2] = 0;
        text_at(text, x, y, TEXT, wm);
    }
    if (c.vel) {
        hex_text(c.vel - 1u, 2, text);
        text_at(text, x + 2 * cw, y, TEXT_VEL, wm);
    }
    if (c.synth) {
        hex_text(c.synth - 1u, 2, text);
        text_at(text, x + 4 * cw, y, TEXT_SYNTH, wm);
    }
    hex_text(c.ctl, 4, text);
    text_at(text, x + 6 * cw, y, c.ctl ? TEXT_CTL : TEXT_DIM, wm);
    hex_text(c.ctl_val, 4, text);
    text_at(text, x + 10 * cw, y, c.ctl_val ? TEXT_VAL : TEXT_DIM, wm);
}

static void draw_line_number(int line, int y, wmanager *wm)
{
    char text[4];
    const int n = line % 1000;
    text[0] = static_cast<char>('0' + n / 100);
    text[1] = static_cast<char>('0' + n / 10 % 10);
    text[2] = static_cast<char>('0' + n % 10);
    text[3] = 0;
    const uint16_t color = line % 32 == 0 ? wm->white : line % 16 == 0 ? NUMBER_16 : NUMBER;
    text_at(text, 0, y, color, wm);
}

static void fill(int x, int y, int w, int h, uint16_t color, int opacity, wmanager *wm)
{
    wm->wbd_opacity = opacity;
    wbd_fill_box(x, y, w, h, color, wm);
}

static void frame(int x, int y, int w, int h, uint16_t color, int opacity, wmanager *wm)
{
    wm->wbd_opacity = opacity;
    wbd_frame(x, y, w, h, color, wm);
}

// The scroll bars' values for this draw: resets them after creation, scrolls so that
// the cursor column shows when asked to, and keeps both inside the pattern.
static void settle_scroll(grid_data *gd, const kvarel_pattern *p, int *line_out, int *first_out, wmanager *wm)
{
    const int visible = grid_visible_channels(gd);
    int line = pattern_cursor_line(), first = pattern_first_channel();
    if (gd->reset_scroll) {
        line = first = 0;
        gd->reset_scroll = 0;
    }
    line = std::clamp(line, 0, p->lines - 1);
    if (gd->ensure_visible) {
        int cx = gd->number_w + gd->cursor_column * gd->char_w + (gd->cursor_channel - first) * gd->track_w;
        if (cx < gd->number_w) {
            first -= (gd->number_w - cx + gd->track_w - 1) / gd->track_w;
        } else {
            for (int i = 0; i < 16 && cx > gd->self->xsize - gd->char_w; i++) {
                first++;
                cx -= gd->track_w;
            }
        }
        gd->ensure_visible = 0;
    }
    const int first_max = std::max(0, p->channels - visible);
    first = std::clamp(first, 0, first_max);
    pattern_set_cursor_line(line, wm);
    pattern_set_first_channel(first, wm);
    pattern_set_scrollbars(line, p->lines - 1, grid_rows(gd), first, first_max, visible);
    *line_out = line;
    *first_out = first;
}

static void draw_pattern(grid_data *gd, kvarel_pattern *p, int slot, wmanager *wm)
{
    window *w = gd->self;
    const int xsize = w->xsize, ysize = w->ysize;
    const int cw = gd->char_w, lh = gd->line_h, tw = gd->track_w, nw = gd->number_w;
    // The line being played, read once: in follow mode the cursor row shows it, so that
    // the band and the rows around it agree even when the audio thread moves on meanwhile.
    kvarel_engine *e = kvarel_current_engine;
    const int played = kvarel_info_line(&e->infos[slot]);
    const bool band = app_follow && e->playing.load(std::memory_order_acquire) && played >= 0 && played < p->lines;
    if (band)
        pattern_set_cursor_line(played, wm);
    int line = 0, first = 0;
    settle_scroll(gd, p, &line, &first, wm);
    const int rows = grid_rows(gd);
    const int rows_drawn = (ysize + lh - 1) / lh; // the last one may show in part
    const int half = rows / 2;
    const uint16_t mid = wm_mix_color(wm->white, wm->black, 128);
    const int last_channel = std::min(p->channels, first + (xsize - nw + tw - 1) / tw); // exclusive
    auto channel_x = [&](int k) { return nw + (k - first) * tw; };
    auto row_y = [&](int l) { return (l - line + half) * lh; };

    // 1-4: rows with their numbers, cells and level bars.
    for (int i = 0; i < rows_drawn; i++) {
        const int l = line + i - half, y = i * lh;
        const bool inside = l >= 0 && l < p->lines;
        const uint16_t bg = !inside ? ROW_EMPTY : l % 16 == 0 ? ROW_16 : l % 4 == 0 ? ROW_4 : mid;
        fill(0, y, xsize, lh, bg, 256, wm);
        if (!inside)
            continue;
        wm->wbd_opacity = 256;
        if (nw > 0)
            draw_line_number(l, y, wm);
        for (int k = first; k < last_channel; k++)
            draw_cell(cell_at(p, l, k), channel_x(k), y, gd, wm);
        if (gd->levels) {
            for (int k = first; k < last_channel; k++) {
                const int v = std::min<int>(cell_at(p, l, k).ctl_val, LEVEL_FULL);
                fill(channel_x(k), y, v * CELL_CHARS * cw / LEVEL_FULL, lh, LEVEL_BAR, 210, wm);
            }
            wm->wbd_opacity = 256;
        }
    }

    // 5: the cursor box (two characters wide on the note).
    const bool record = pattern_record_mode() != 0;
    const bool cursor_shown = gd->cursor_channel >= first && gd->cursor_channel < last_channel;
    const int cursor_x = channel_x(gd->cursor_channel) + gd->cursor_column * cw;
    const int cursor_w = gd->cursor_column == 0 ? 2 * cw : cw;
    const int cursor_y = half * lh;
    if (cursor_shown)
        fill(cursor_x, cursor_y, cursor_w, lh, wm->white, record ? 128 : 64, wm);

    // 6: the line being played: while the song plays in follow mode a band across the
    // whole row (the grid keeps it at the cursor row), otherwise (and at the stopped
    // song's position) a mark left of every channel.
    if (played >= 0 && played < p->lines) {
        const int y = row_y(played);
        if (y > -lh && y < ysize) {
            if (band) {
                fill(0, y, xsize, lh, PLAY_ROW, 96, wm);
                frame(0, y, xsize - 1, lh - 1, PLAY_ROW, 220, wm);
            } else {
                for (int k = first; k < last_channel; k++)
                    fill(channel_x(k) - 5, y + 1, 5, lh - 2, wm->white, 200, wm);
            }
        }
    }

    // 7: header band with channel numbers, and the separators between channels.
    fill(0, 0, xsize, lh, mid, 128, wm);
    wm->wbd_opacity = 256;
    const uint16_t separator = wm_mix_color(wm->white, mid, 176); // 44/64 white
    for (int k = first; k < last_channel; k++) {
        char number[12];
        int n = k, len = 0;
        do {
            number[len++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0);
        std::reverse(number, number + len);
        number[len] = 0;
        text_at("ch", channel_x(k) + 5 * cw + 1, 0, wm->black, wm);
        text_at(number, channel_x(k) + 7 * cw + 1, 0, wm->white, wm);
        fill(channel_x(k) - 3, 0, 1, ysize, separator, 256, wm);
    }

    // 8: record mode frames.
    if (record) {
        if (cursor_shown)
            frame(cursor_x - 1, cursor_y - 1, cursor_w + 1, lh + 1, wm->white, 256, wm);
        frame(0, 0, xsize - 1, ysize - 1, wm->white, 190, wm);
        frame(1, 1, xsize - 3, ysize - 3, wm->white, 80, wm);
    }

    // 9: the selection over the cells it covers.
    if (gd->sel_y1 != gd->sel_y2) {
        const int x1 = std::max(std::min(gd->sel_x1, gd->sel_x2), first);
        const int x2 = std::min(std::max(gd->sel_x1, gd->sel_x2), last_channel - 1);
        const int y1 = std::min(gd->sel_y1, gd->sel_y2), y2 = std::max(gd->sel_y1, gd->sel_y2);
        const int top = std::max(row_y(y1), -1), bottom = std::min(row_y(y2), ysize + 1);
        if (x1 <= x2 && top < bottom) {
            const int left = channel_x(x1), right = channel_x(x2) + CELL_CHARS * cw;
            fill(left, top, right - left, bottom - top, SELECTION, 100, wm);
            frame(left, top, right - left - 1, bottom - top - 1, wm->white, 200, wm);
        }
    }

    // 10: a fading white shade over the top rows.
    for (int r = 0; r < 16; r++) {
        wm->wbd_opacity = 128 - 8 * r;
        wbd_line(0, r, xsize - 1, r, wm->white, wm);
    }

    // 11: the Levels label.
    if (gd->levels) {
        fill(1, 1, 6 * cw + 2, cw + 2, LEVEL_BAR, 180, wm);
        wm->wbd_opacity = 256;
        text_at("Levels", 2, 2, wm->black, wm);
    }
}

static void grid_draw(grid_data *gd, wmanager *wm)
{
    window *w = gd->self;
    grid_metrics(gd, wm);
    if (w->xsize <= 0 || w->ysize <= 0)
        return;
    wbd_resize(w, w->xsize, w->ysize, wm);
    if (!w->wbd_buf) {
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        return;
    }
    // The off-screen drawing state belongs to the whole toolkit: restored afterwards.
    const uint16_t color = wm->wbd_color;
    const int opacity = wm->wbd_opacity, scale = wm->wbd_text_scale, fill_bg = wm->wbd_fill_bg,
              inverse = wm->wbd_inverse;
    wbd_begin(w, wm);
    wm->wbd_text_scale = gd->text_scale;
    wm->wbd_fill_bg = 0;
    wm->wbd_inverse = 0;
    int slot = -1;
    if (kvarel_pattern *p = pattern_current(&slot)) {
        draw_pattern(gd, p, slot, wm);
    } else {
        // Nothing to show: the bars stand still over an empty range.
        fill(0, 0, w->xsize, w->ysize, ROW_EMPTY, 256, wm);
        gd->reset_scroll = 0;
        pattern_set_cursor_line(0, wm);
        pattern_set_first_channel(0, wm);
        pattern_set_scrollbars(0, 64, 64, 0, 64, 64);
    }
    wbd_show(w, wm);
    wm->wbd_color = color;
    wm->wbd_opacity = opacity;
    wm->wbd_text_scale = scale;
    wm->wbd_fill_bg = fill_bg;
    wm->wbd_inverse = inverse;
}

// ---------------------------------------------------------------------------------
// Pen
// ---------------------------------------------------------------------------------

static const char *column_name(int column)
{
    static const char *const NAMES[CELL_CHARS] = {"Note",       "Note",       "Velocity",   "Velocity",
                                                  "Synth number", "Synth number", "Controller", "Controller",
                                                  "Std effect", "Std effect", "Ctl value",  "Ctl value",
                                                  "Ctl value",  "Ctl value"};
    return column >= 0 && column < CELL_CHARS ? NAMES[column] : nullptr;
}

// Names the tapped field at the left end of the divider.
static void show_column_name(int column, wmanager *wm)
{
    const char *name = column_name(column);
    window *divider = app ? app->divider : nullptr;
    if (!name || !divider)
        return;
    const int y = (divider->ysize - char_height(wm)) / 2;
    wm_lock_screen(wm);
    win_fill_box(divider, 2, y, text_width("Synth number", wm), char_height(wm), divider->color, wm);
    win_text(divider, name, 2, y, wm->black, divider->color, wm);
    wm_unlock_screen(wm);
}

// Character column c (counted across all channels) and line l under the pen.
static void pen_cell(const grid_data *gd, const kvarel_pattern *p, int x, int y, int *c, int *l)
{
    const int first = pattern_first_channel();
    *c = std::clamp((x - gd->number_w) / gd->char_w + first * TRACK_CHARS, 0, TRACK_CHARS * p->channels - 2);
    *l = std::clamp(y / gd->line_h + clamped_line(p) - grid_rows(gd) / 2, 0, p->lines - 1);
}

// Levels view: the pen's distance from the channel's left edge sets ctl_val.
static void paint_level(grid_data *gd, kvarel_pattern *p, int x, int l, wmanager *wm)
{
    if (l < 0 || l >= p->lines || gd->levels_channel < 0 || gd->levels_channel >= p->channels)
        return;
    const int offset = x - gd->number_w - (gd->levels_channel - pattern_first_channel()) * gd->track_w;
    const int v = std::clamp(offset * LEVEL_FULL / (gd->track_w - gd->char_w), 0, LEVEL_FULL);
    cell_at(p, l, gd->levels_channel).ctl_val = static_cast<uint16_t>(v);
    pattern_redraw_editor(wm);
}

static int32_t grid_pen(grid_data *gd, win_event *ev, wmanager *wm)
{
    kvarel_pattern *p = pattern_current(nullptr);
    if (!p)
        return 1;
    grid_metrics(gd, wm);
    const int x = ev->x - gd->self->screen_x, y = ev->y - gd->self->screen_y;
    const bool left = ev->buttons == PEN_LEFT;
    const bool painting = gd->levels && pattern_record_mode();
    int c = 0, l = 0;
    switch (ev->type) {
    case EV_PEN_DOWN:
        if (ev->buttons & (PEN_WHEEL_UP | PEN_WHEEL_DOWN)) {
            const int line = clamped_line(p);
            if (ev->buttons & PEN_WHEEL_UP)
                pattern_set_cursor_line(line > 0 ? line - 1 : p->lines - 1, wm);
            else
                pattern_set_cursor_line(next_line_wrapped(line, p), wm);
            pattern_redraw_editor(wm);
            return 1;
        }
        if (!left)
            return 1;
        pen_cell(gd, p, x, y, &c, &l);
        if (painting) {
            gd->levels_channel = c / TRACK_CHARS;
            paint_level(gd, p, x, l, wm);
            return 1;
        }
        gd->sel_x1 = gd->sel_x2 = c / TRACK_CHARS;
        gd->sel_y1 = gd->sel_y2 = l;
        pattern_redraw_editor(wm);
        show_column_name(c % TRACK_CHARS, wm);
        return 1;
    case EV_PEN_MOVE: {
        if (!left)
            return 1;
        // Dragging past the bottom or near the top edge scrolls one line per event.
        const int line = clamped_line(p);
        if (y >= gd->self->ysize && line < p->lines - 1)
            pattern_set_cursor_line(line + 1, wm);
        else if (line >= 1 && y < 4)
            pattern_set_cursor_line(line - 1, wm);
        pen_cell(gd, p, x, y, &c, &l);
        if (painting) {
            paint_level(gd, p, x, l, wm);
            return 1;
        }
        gd->sel_x2 = c / TRACK_CHARS;
        gd->sel_y2 = l >= gd->sel_y1 ? l + 1 : l;
        pattern_redraw_editor(wm);
        return 1;
    }
    case EV_PEN_UP:
        if (painting)
            undo_record("levels"); // the whole painted stroke
        if (!left || painting)
            return 1;
        pen_cell(gd, p, x, y, &c, &l);
        gd->cursor_channel = c / TRACK_CHARS;
        gd->cursor_column = c % TRACK_CHARS == 1 ? 0 : c % TRACK_CHARS;
        pattern_set_cursor_line(l, wm);
        pattern_redraw_grid(1, wm);
        return 1;
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------

// Keys that go to pattern_key_input when pressed without Shift or Ctrl.
static bool is_input_key(int k)
{
    if ((k >= '0' && k <= '9') || (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z'))
        return true;
    switch (k) {
    case KEY_ENTER: case ',': case '.': case '/': case ';': case '=': case '[': case ']': case '\\':
    case KEY_BACKSPACE: case KEY_INSERT: case KEY_DELETE: case KEY_CAPS:
        return true;
    default:
        return false;
    }
}

static bool is_arrow(int k) { return k == KEY_UP || k == KEY_DOWN || k == KEY_LEFT || k == KEY_RIGHT; }

static void cursor_to_channel(grid_data *gd, const kvarel_pattern *p, int channel, int column)
{
    gd->cursor_channel = (channel % p->channels + p->channels) % p->channels;
    gd->cursor_column = column;
    gd->ensure_visible = 1;
}

// Column moves inside a cell skip column 1 (the note takes two characters); past either
// end of a cell the cursor goes to the neighbouring channel.
static void cursor_left(grid_data *gd, const kvarel_pattern *p)
{
    if (gd->cursor_column == 0)
        cursor_to_channel(gd, p, gd->cursor_channel - 1, CELL_CHARS - 1);
    else
        cursor_to_channel(gd, p, gd->cursor_channel, gd->cursor_column == 2 ? 0 : gd->cursor_column - 1);
}

static void cursor_right(grid_data *gd, const kvarel_pattern *p)
{
    if (gd->cursor_column >= CELL_CHARS - 1)
        cursor_to_channel(gd, p, gd->cursor_channel + 1, 0);
    else
        cursor_to_channel(gd, p, gd->cursor_channel, gd->cursor_column == 0 ? 2 : gd->cursor_column + 1);
}

// The keys of the grid's table, with a current pattern. Returns false for a key that
// is not in it.
static bool grid_table_key(grid_data *gd, kvarel_pattern *p, int k, bool shift, bool ctrl, wmanager *wm)
{
    int line = clamped_line(p);
    bool wrapped_down = false, cursor_key = true;
    if (is_arrow(k)) {
        if (shift && !gd->shift_select) {
            gd->shift_select = 1;
            gd->sel_x1 = gd->cursor_channel;
            gd->sel_y1 = line;
        } else if (!shift) {
            gd->shift_select = 0;
        }
    }
    switch (k) {
    case KEY_TAB:
        cursor_to_channel(gd, p, gd->cursor_channel + (shift ? -1 : 1), 0);
        break;
    case KEY_SPACE:
        if (app)
            app->record_mode = !app->record_mode;
        break;
    case KEY_F1: case KEY_F2: case KEY_F3: case KEY_F4: case KEY_F5: case KEY_F6: case KEY_F7: case KEY_F8:
        if (app)
            app->octave = k - KEY_F1;
        break;
    case KEY_UP:
        line = line > 0 ? line - 1 : p->lines - 1;
        break;
    case KEY_DOWN:
        line = next_line_wrapped(line, p);
        wrapped_down = line == 0;
        break;
    case KEY_LEFT:
        if (shift)
            cursor_to_channel(gd, p, gd->cursor_channel - 1, 0);
        else
            cursor_left(gd, p);
        break;
    case KEY_RIGHT:
        if (shift)
            cursor_to_channel(gd, p, gd->cursor_channel + 1, 0);
        else
            cursor_right(gd, p);
        break;
    case KEY_HOME:
        line = 0;
        break;
    case KEY_END:
        line = p->lines - 1;
        break;
    case KEY_PAGEUP:
        line = std::max(line - PAGE_LINES, 0);
        break;
    case KEY_PAGEDOWN:
        line = std::min(line + PAGE_LINES, p->lines - 1);
        break;
    default: {
        cursor_key = false;
        int operation = -1;
        if (ctrl && k == 'o') {
            load_song(wm);
            return true;
        } else if (ctrl && k == 's') {
            save_song(wm);
            return true;
        } else if (ctrl && k == 'a') {
            if (gd->sel_x1 == gd->sel_x2 && gd->sel_y1 == gd->sel_y2) {
                gd->sel_x1 = 0;
                gd->sel_x2 = p->channels - 1;
                gd->sel_y1 = 0;
                gd->sel_y2 = p->lines;
            } else {
                gd->sel_x1 = gd->sel_x2 = gd->sel_y1 = gd->sel_y2 = 0;
            }
        } else if (ctrl && k == 't') {
            gd->sel_x1 = gd->sel_x2 = gd->cursor_channel;
            gd->sel_y1 = 0;
            gd->sel_y2 = p->lines;
        } else if ((ctrl && k == 'x') || (shift && k == KEY_DELETE)) {
            operation = PATTERN_OP_CUT;
        } else if (ctrl && k == 'c') {
            operation = PATTERN_OP_COPY;
        } else if ((ctrl && k == 'v') || (shift && k == KEY_INSERT)) {
            operation = PATTERN_OP_PASTE;
        } else if (shift && !ctrl && k == '=') {
            operation = PATTERN_OP_TRANSPOSE_UP;
        } else if (shift && !ctrl && k == '-') {
            operation = PATTERN_OP_TRANSPOSE_DOWN;
        } else {
            return false;
        }
        if (operation >= 0)
            operation_with_selection(operation);
        break;
    }
    }
    if (cursor_key || k == KEY_SPACE || (k >= KEY_F1 && k <= KEY_F8)) {
        pattern_set_cursor_line(line, wm);
        const bool extends = is_arrow(k) || k == KEY_PAGEUP || k == KEY_PAGEDOWN;
        if (extends && shift && gd->shift_select) {
            gd->sel_x2 = gd->cursor_channel;
            gd->sel_y2 = wrapped_down ? p->lines : line;
        }
        pattern_focus_editor(wm);
    }
    pattern_redraw_editor(wm);
    return true;
}

static int32_t grid_key(win_event *ev, wmanager *wm)
{
    grid_data *gd = static_cast<grid_data *>(ev->win->data);
    const int k = ev->key & KEY_CODE_MASK;
    const bool shift = ev->key & KEY_SHIFT, ctrl = ev->key & KEY_CTRL;
    if (ev->type == EV_KEY_UP) {
        // Releases follow the key whatever modifiers are held now, so no note is left hanging.
        if (key_to_note_index(k) < 0)
            return 0;
        pattern_key_input(-1, k, 0, 1, wm);
        return 1;
    }
    if (kvarel_pattern *p = pattern_current(nullptr))
        if (grid_table_key(gd, p, k, shift, ctrl, wm))
            return 1;
    if (shift || ctrl || !is_input_key(k))
        return 0;
    pattern_key_input(-1, k, 1, 1, wm);
    return 1;
}

// ---------------------------------------------------------------------------------
// Live notes and cell edits
// ---------------------------------------------------------------------------------

static void send_live(int note, int channel)
{
    kvarel_engine *e = kvarel_current_engine;
    if (!e)
        return;
    kvarel_note cell{};
    cell.note = static_cast<uint8_t>(note);
    cell.vel = LIVE_VELOCITY;
    cell.synth = static_cast<uint8_t>(current_synth + 1);
    kvarel_send_event(&cell, channel, e); // a full ring drops the event
}

// Moves the channel's cells from `line` on one line down; the last line's cell is lost.
static void insert_line(kvarel_pattern *p, int channel, int line)
{
    for (int l = p->lines - 1; l > line; l--)
        cell_at(p, l, channel) = cell_at(p, l - 1, channel);
    cell_at(p, line, channel) = kvarel_note{};
}

// Moves the channel's cells below `line` one line up over it; the last line is cleared.
static void remove_line(kvarel_pattern *p, int channel, int line)
{
    for (int l = line; l < p->lines - 1; l++)
        cell_at(p, l, channel) = cell_at(p, l + 1, channel);
    cell_at(p, p->lines - 1, channel) = kvarel_note{};
}

static uint8_t with_nibble(int value, int high, int d)
{
    return static_cast<uint8_t>(high ? (value & 0x0F) | d << 4 : (value & 0xF0) | d);
}

// Types hex digit d into the cursor's column of the cell; false when the column takes none.
static bool type_digit(kvarel_note &c, int column, int d)
{
    if (column == 2 || column == 3) {
        int v = c.vel ? c.vel - 1 : 0;
        v = std::min<int>(with_nibble(v, column == 2, d), VEL_MAX);
        c.vel = static_cast<uint8_t>(v + 1);
    } else if (column == 4 || column == 5) {
        int v = c.synth ? c.synth - 1 : 0;
        c.synth = static_cast<uint8_t>(with_nibble(v, column == 4, d) + 1); // FF stores 0: no synth
    } else if (column >= 6 && column <= 9) {
        const int shift = (9 - column) * 4;
        c.ctl = static_cast<uint16_t>((c.ctl & ~(0xF << shift)) | d << shift);
    } else if (column >= 10 && column <= 13) {
        const int shift = (13 - column) * 4;
        c.ctl_val = static_cast<uint16_t>((c.ctl_val & ~(0xF << shift)) | d << shift);
    } else {
        return false;
    }
    return true;
}

// Clears the fields under the cursor's column (the whole note on column 0).
static void delete_field(kvarel_note &c, int column)
{
    if (column == 0) {
        c.note = c.synth = c.vel = 0;
    } else if (column == 2 || column == 3) {
        c.vel = 0;
    } else if (column == 4 || column == 5) {
        c.synth = 0;
    } else if (column >= 6 && column <= 9) {
        c.ctl = 0;
    } else if (column >= 10 && column <= 13) {
        c.ctl_val = 0;
    }
}

// The edit a key makes in record mode at the cursor; false when it changes nothing.
static bool edit_cell(grid_data *gd, kvarel_pattern *p, int index, int n, int key, bool piano, wmanager *wm)
{
    const int line = pattern_cursor_line(), channel = gd->cursor_channel, column = gd->cursor_column;
    if (line < 0 || line >= p->lines || channel < 0 || channel >= p->channels)
        return false;
    kvarel_note &c = cell_at(p, line, channel);
    const kvarel_engine *e = kvarel_current_engine;
    int next = next_line_wrapped(line, p);
    if (column == 0 && index >= 0 && current_synth >= 0 && e->net && current_synth < e->net->synths_num) {
        c.note = static_cast<uint8_t>(n + 1);
        c.synth = static_cast<uint8_t>(current_synth + 1);
    } else if (piano) {
        return false;
    } else if (key == KEY_CAPS) {
        c.note = KVAREL_NOTE_OFF;
        c.synth = 0;
    } else if (key == KEY_DELETE) {
        delete_field(c, column);
    } else if (key == KEY_INSERT) {
        insert_line(p, channel, line);
    } else if (key == KEY_BACKSPACE) {
        remove_line(p, channel, std::max(line - 1, 0));
        next = line > 0 ? line - 1 : p->lines - 1;
    } else if (column >= 2 && key_hex_digit(key) >= 0) {
        if (!type_digit(c, column, key_hex_digit(key)))
            return false;
    } else {
        return false;
    }
    pattern_set_cursor_line(next, wm);
    return true;
}

void pattern_key_input(int piano_note, int key, int down, int refocus, wmanager *wm)
{
    const bool piano = piano_note >= 0;
    int index = -1, n = 0;
    if (piano) {
        index = piano_note % 12;
        n = std::min(piano_note, NOTE_MAX);
    } else {
        index = key_to_note_index(key);
        n = std::clamp(index + 12 * pattern_octave(), 0, NOTE_MAX);
    }
    grid_data *gd = pattern_grid_data();
    const int column = gd ? gd->cursor_column : 0;
    const bool record = pattern_record_mode() != 0;

    if (!down) {
        // Every voice a key took is released with a note off, whatever the cursor
        // column is now: the note may have started before the cursor moved.
        if (index >= 0 && key_voice[index] != NO_VOICE) {
            const int v = key_voice[index];
            send_live(KVAREL_NOTE_OFF, v);
            voice_busy[v] = 0;
            key_voice[index] = NO_VOICE;
        }
        return;
    }
    // A note no synth would play is neither heard nor written: the editor says so.
    if (index >= 0 && (column == 0 || !record) && !pattern_synth_ready(wm))
        return;
    if (index >= 0 && key_voice[index] == NO_VOICE && (column == 0 || !record)) {
        int v = 0; // all busy: voice 0 is taken again
        for (int i = 0; i < LIVE_VOICES; i++) {
            if (!voice_busy[i]) {
                v = i;
                break;
            }
        }
        send_live(n + 1, v);
        voice_busy[v] = 1;
        key_voice[index] = static_cast<uint8_t>(v);
    }
    if (!gd || !record)
        return;
    kvarel_pattern *p = pattern_current(nullptr);
    if (!p || !edit_cell(gd, p, index, n, key, piano, wm))
        return;
    undo_record("typing");
    pattern_redraw_grid(0, wm);
    if (refocus)
        pattern_focus_editor(wm);
}

// ---------------------------------------------------------------------------------
// Block operations
// ---------------------------------------------------------------------------------

// Copies the block (lines y1 .. y2 - 1, channels x1 .. x2) into a new clipboard; cells
// outside the pattern are stored empty. With `cut` the cells are cleared.
static void copy_block(grid_data *gd, kvarel_pattern *p, int x1, int x2, int y1, int y2, bool cut)
{
    mem_free(gd->clip);
    gd->clip = nullptr;
    gd->clip_w = gd->clip_h = 0;
    const int64_t w = int64_t{x2} - x1 + 1, h = int64_t{y2} - y1;
    const int64_t bytes = w * h * static_cast<int64_t>(sizeof(kvarel_note));
    if (bytes > INT32_MAX) {
        dprint("ERROR: selection of %d x %d cells is too large to copy\n", static_cast<int>(w), static_cast<int>(h));
        return;
    }
    gd->clip = static_cast<kvarel_note *>(mem_new(MEM_DYNAMIC, static_cast<int>(bytes), "operation_with_selection"));
    if (!gd->clip)
        return; // logged by the memory manager
    gd->clip_w = static_cast<int32_t>(w);
    gd->clip_h = static_cast<int32_t>(h);
    for (int64_t i = 0; i < h; i++) {
        for (int64_t j = 0; j < w; j++) {
            const int64_t l = y1 + i, k = x1 + j;
            kvarel_note &dst = gd->clip[i * w + j];
            dst = kvarel_note{};
            if (l < 0 || l >= p->lines || k < 0 || k >= p->channels)
                continue;
            dst = cell_at(p, static_cast<int>(l), static_cast<int>(k));
            if (cut)
                cell_at(p, static_cast<int>(l), static_cast<int>(k)) = kvarel_note{};
        }
    }
}

static void paste_block(const grid_data *gd, kvarel_pattern *p, int x1, int y1)
{
    for (int i = 0; i < gd->clip_h; i++) {
        const int64_t l = int64_t{y1} + i;
        if (l < 0 || l >= p->lines)
            continue;
        for (int j = 0; j < gd->clip_w; j++) {
            const int64_t k = int64_t{x1} + j;
            if (k >= 0 && k < p->channels)
                cell_at(p, static_cast<int>(l), static_cast<int>(k)) = gd->clip[static_cast<int64_t>(i) * gd->clip_w + j];
        }
    }
}

// A straight ramp from the field's value at line y1 to its value at line y2 - 1, written
// into every line of the block but the last; the step is a 16.16 fixed-point value per
// line (step * i never exceeds span * 65536, below 2^32).
static void interpolate(kvarel_pattern *p, int k, int y1, int y2, bool velocity)
{
    auto field = [&](int l) -> int { return velocity ? cell_at(p, l, k).vel : cell_at(p, l, k).ctl_val; };
    const int s = field(y1), e = field(y2 - 1);
    const int d = std::max(y2 - 1 - y1, 1);
    const uint64_t step = static_cast<uint64_t>(std::abs(e - s)) * 65536 / static_cast<uint64_t>(d);
    for (int i = 0; y1 + i < y2 - 1; i++) {
        const int delta = static_cast<int>(step * static_cast<uint64_t>(i) / 65536);
        const int v = e < s ? s - delta : s + delta;
        kvarel_note &c = cell_at(p, y1 + i, k);
        if (velocity)
            c.vel = static_cast<uint8_t>(v);
        else
            c.ctl_val = static_cast<uint16_t>(v);
    }
}

static void apply_operation(int operation);

void operation_with_selection(int operation)
{
    static const char *const labels[] = {"cut", "copy", "paste", "transpose up", "transpose down",
                                         "interpolate ctrl values", "interpolate velocity", "duplicate"};
    apply_operation(operation);
    if (operation >= 0 && operation < static_cast<int>(sizeof labels / sizeof labels[0]))
        undo_record(labels[operation]); // the whole block is one step
}

static void apply_operation(int operation)
{
    grid_data *gd = pattern_grid_data();
    kvarel_pattern *p = pattern_current(nullptr);
    if (!gd || !p)
        return;
    int x1, x2, y1, y2; // channels x1 .. x2 inclusive, lines y1 .. y2 exclusive
    if (operation == PATTERN_OP_PASTE) {
        if (!gd->clip || gd->clip_w <= 0 || gd->clip_h <= 0)
            return;
        paste_block(gd, p, gd->cursor_channel, pattern_cursor_line());
        return;
    }
    x1 = std::min(gd->sel_x1, gd->sel_x2);
    x2 = std::max(gd->sel_x1, gd->sel_x2);
    y1 = std::min(gd->sel_y1, gd->sel_y2);
    y2 = std::max(gd->sel_y1, gd->sel_y2);
    if (y2 <= y1 || x2 < x1)
        return;
    if (operation == PATTERN_OP_CUT || operation == PATTERN_OP_COPY) {
        copy_block(gd, p, x1, x2, y1, y2, operation == PATTERN_OP_CUT);
        if (operation == PATTERN_OP_CUT)
            gd->sel_x1 = gd->sel_x2 = gd->sel_y1 = gd->sel_y2 = 0;
        return;
    }
    // The rest changes cells in place: the block is limited to the pattern.
    x1 = std::max(x1, 0);
    x2 = std::min(x2, p->channels - 1);
    y1 = std::max(y1, 0);
    y2 = std::min(y2, p->lines);
    if (y2 <= y1 || x2 < x1)
        return;
    for (int k = x1; k <= x2; k++) {
        switch (operation) {
        case PATTERN_OP_TRANSPOSE_UP:
            for (int l = y1; l < y2; l++) {
                uint8_t &note = cell_at(p, l, k).note;
                if (note >= 1 && note <= NOTE_MAX)
                    note++;
            }
            break;
        case PATTERN_OP_TRANSPOSE_DOWN:
            for (int l = y1; l < y2; l++) {
                uint8_t &note = cell_at(p, l, k).note;
                if (note >= 2 && note <= NOTE_MAX + 1)
                    note--;
            }
            break;
        case PATTERN_OP_INTERPOLATE_CTL:
        case PATTERN_OP_INTERPOLATE_VEL:
            interpolate(p, k, y1, y2, operation == PATTERN_OP_INTERPOLATE_VEL);
            break;
        case PATTERN_OP_DUPLICATE:
            for (int l = y2; l < p->lines; l++)
                cell_at(p, l, k) = cell_at(p, y1 + (l - y2) % (y2 - y1), k);
            break;
        default:
            return;
        }
    }
}

// ---------------------------------------------------------------------------------
// Handler
// ---------------------------------------------------------------------------------

int32_t pattern_grid_handler(win_event *ev, wmanager *wm)
{
    grid_data *gd = static_cast<grid_data *>(ev->win->data);
    if (ev->type == EV_DATA_SIZE)
        return sizeof(grid_data);
    if (!gd) {
        dprint("ERROR: Event to window (%s) without data\n", ev->win->name);
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        std::memset(gd, 0, sizeof *gd);
        gd->self = ev->win;
        gd->reset_scroll = 1;
        gd->text_scale = 256;
        grid_metrics(gd, wm);
        pattern_reset_live_notes();
        pattern_grid_win = ev->win;
        return 1;
    case EV_CLOSE:
        mem_free(gd->clip);
        gd->clip = nullptr;
        wbd_free(ev->win, wm);
        if (pattern_grid_win == ev->win)
            pattern_grid_win = nullptr;
        return 1;
    case EV_DRAW:
        grid_draw(gd, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
    case EV_PEN_UP:
        return grid_pen(gd, ev, wm);
    case EV_PEN_DOUBLE:
        return 1; // its pen-down has been handled
    case EV_KEY_DOWN:
    case EV_KEY_UP:
        return grid_key(ev, wm);
    default:
        return 0;
    }
}
