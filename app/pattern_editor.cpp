// Pattern editor: "Notes editor" holds "Editor", which holds the pattern grid
// (app/pattern_grid.cpp), its two scroll bars, the on-screen piano, the pattern icon
// with its editor, the edit buttons over the grid's top right corner and the play
// buttons left of the horizontal scroll bar.
//
// Edges measured from the right or bottom are kept at 0 or more, so that on a screen too
// small for the controls no window reaches outside "Editor".
//
// The cursor line is the value of "V Scroll" and the first visible channel the value of
// "H Scroll": the grid sets both ranges whenever it draws, and moving either bar
// redraws the whole "Editor".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/pattern_private.h"
#include "modnet/modnet.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t EDITOR_COLOR = 0xD69A;

// ---------------------------------------------------------------------------------
// Shared state of the editor's sources
// ---------------------------------------------------------------------------------

editor_data *pattern_editor_data() { return editor_win ? static_cast<editor_data *>(editor_win->data) : nullptr; }

grid_data *pattern_grid_data()
{
    return pattern_grid_win ? static_cast<grid_data *>(pattern_grid_win->data) : nullptr;
}

// Gives the current engine's current pattern only when its cell data is usable: at least one line
// and one channel, and no more lines or channels than the allocated data_ysize and data_xsize. For
// example, a pattern of 64 lines over data of 32 rows gives null. `slot` is written only on
// success, so on null the caller's value stays as it was.
kvarel_pattern *pattern_current(int *slot)
{
    kvarel_engine *e = kvarel_current_engine;
    if (!app || !e || !e->initialized || !e->patterns)
        return nullptr;
    // The current pattern index must lie within slot_count and name a filled slot; an empty slot
    // gives null just as an uninitialized engine does.
    const int s = app->current_pattern;
    if (s < 0 || s >= e->slot_count || !e->patterns[s])
        return nullptr;
    kvarel_pattern *p = e->patterns[s];
    if (!p->data || p->lines <= 0 || p->channels <= 0 || p->channels > p->data_xsize || p->lines > p->data_ysize)
        return nullptr;
    if (slot)
        *slot = s;
    return p;
}

int pattern_record_mode() { return app ? app->record_mode : 0; }
// Always 0..9, which keeps note numbers within 0..119: an app octave of 12 reads as 9, and with no
// app the piano and keys play from octave 4.
int pattern_octave() { return app ? std::clamp(app->octave, 0, 9) : 4; }

// The cursor line and the first channel are the scroll bars' values. The grid keeps the
// ranges current at every draw; a value set in between keeps the range it has (a pattern
// switched meanwhile is limited by the next draw). Without the bars (their creation
// failed) the values live here.
static int spare_line = 0, spare_first = 0;

// The vertical or the horizontal bar of the live editor; null without an editor, or when that
// bar's creation failed.
static window *scroll_bar(bool vertical)
{
    const editor_data *ed = pattern_editor_data();
    return ed ? (vertical ? ed->v_scroll : ed->h_scroll) : nullptr;
}

// Reads the bar's position only when the bar exists and has its scroll bar data; otherwise the
// spare copy kept in this file.
static int scroll_value(window *bar, const int *spare) { return bar && bar->data ? scrollbar_get_pos(bar) : *spare; }

// The spare copy is written first and always, so the value survives even when the bar is missing.
// The bar keeps its page and step, and its maximum only grows to hold the value: with a maximum of
// 63, setting 70 gives a range up to 70.
static void set_scroll_value(window *bar, int value, int *spare)
{
    *spare = value;
    if (!bar || !bar->data)
        return;
    const auto *sd = static_cast<const scrollbar_data *>(bar->data);
    scrollbar_set(bar, value, std::max(sd->max, value), sd->page, sd->step);
}

// The wmanager argument of these four accessors is unused: setting a value does not redraw the
// bar.
int pattern_cursor_line() { return scroll_value(scroll_bar(true), &spare_line); }
void pattern_set_cursor_line(int line, wmanager *) { set_scroll_value(scroll_bar(true), line, &spare_line); }
int pattern_first_channel() { return scroll_value(scroll_bar(false), &spare_first); }
void pattern_set_first_channel(int channel, wmanager *) { set_scroll_value(scroll_bar(false), channel, &spare_first); }

// The grid's draw reports here. The spares take the same values, so reads stay right if the bars
// vanish, and the step is always 1.
void pattern_set_scrollbars(int line, int line_max, int line_page, int first, int first_max, int first_page)
{
    spare_line = line;
    spare_first = first;
    if (window *v = scroll_bar(true))
        scrollbar_set(v, line, line_max, line_page, 1);
    if (window *h = scroll_bar(false))
        scrollbar_set(h, first, first_max, first_page, 1);
}

void pattern_redraw_editor(wmanager *wm)
{
    if (editor_win)
        win_redraw(editor_win, wm);
}

// With both_scrollbars 0 only the vertical bar is redrawn beside the grid, as when only the cursor
// line moved.
void pattern_redraw_grid(int both_scrollbars, wmanager *wm)
{
    if (!pattern_grid_win)
        return;
    // The grid first: its draw sets the ranges the bars then show.
    win_redraw(pattern_grid_win, wm);
    if (window *v = scroll_bar(true))
        win_redraw(v, wm);
    // The horizontal bar is redrawn only when both_scrollbars is nonzero.
    if (window *h = scroll_bar(false); h && both_scrollbars)
        win_redraw(h, wm);
}

void pattern_focus_editor(wmanager *wm)
{
    if (editor_win)
        win_set_focus(editor_win, wm);
}

// ---------------------------------------------------------------------------------
// Piano
// ---------------------------------------------------------------------------------

struct piano_data {
    int32_t pressed;     // 1 between a left pen-down and the pen-up
    int32_t current;     // note under the pen, -1 = none
    // Kept so that a pen moving within one key does not strike it again at every move.
    int32_t previous;    // note handled last during this press, -1 = none
    int32_t last_played; // highlighted note, -1 = none
    window *minus, *plus; // octave buttons
    // Released before another note starts and at pen-up, so the piano holds at most one note of
    // its own.
    int32_t sounding;    // note this piano started and has not released, -1 = none
};

// A white key is two half-slots, so seven white keys make fourteen. A black key covers the two
// half-slots around the meeting of two white keys.
static constexpr int SLOTS_PER_OCTAVE = 14; // half white keys
// The semitone of each half-slot, 0..11. UPPER is the top half, where half-slots 1 and 2 both give
// semitone 1, a black key. LOWER is the bottom half, which holds only white keys: half-slots 0 and
// 1 give 0, half-slots 2 and 3 give 2.
static constexpr int8_t UPPER[SLOTS_PER_OCTAVE] = {0, 1, 1, 3, 3, 4, 5, 6, 6, 8, 8, 10, 10, 11};
static constexpr int8_t LOWER[SLOTS_PER_OCTAVE] = {0, 0, 2, 2, 4, 4, 5, 5, 7, 7, 9, 9, 11, 11};
// The same sixteen white keys type the hex digits 0..F when record mode has the cursor in a hex
// field (piano_press).
static constexpr int PIANO_LABELS = 16; // white keys labelled 0..F from the left
static constexpr uint16_t KEY_WHITE = 0xFFFF, KEY_WHITE_ODD = 0xDEFB, KEY_BLACK = 0x0000;
static constexpr uint16_t KEY_HELD = 0x630C, KEY_LAST = 0xFE8C, KEY_EDGE = 0x6B4D, PIANO_BAND = 0x3186;

static bool is_black(int semitone) { return semitone == 1 || semitone == 3 || semitone == 6 || semitone == 8 || semitone == 10; }

// Right of the keys, in 8-pixel text: the synth box (the synth typed notes play), the
// octave band, the two octave buttons.
static constexpr int SYNTH_BOX_CHARS = 20;
// The synth box takes 20 characters of 8 pixels plus 4 pixels of margin: 164 pixels.
static constexpr int SYNTH_BOX_W = SYNTH_BOX_CHARS * 8 + 4, OCTAVE_BAND_W = 24;
static constexpr uint16_t SYNTH_NUMBER = 0xFFE0, SYNTH_WARNING = 0xA000;

// The band sits just left of the two control-sized octave buttons. With a width of 640 and a
// control_size of 24 it starts at 640 - 48 - 24 = 568. It is clamped to 0 on a narrow piano.
static int octave_band_x(const window *w, const wmanager *wm)
{
    return std::max(w->xsize - 2 * wm->control_size - OCTAVE_BAND_W, 0);
}

// Width of the keys: the piano less the synth box, the octave band and the buttons.
static int piano_keys_w(const window *w, const wmanager *wm) { return std::max(octave_band_x(w, wm) - SYNTH_BOX_W, 0); }

// ---------------------------------------------------------------------------------
// The synth box: the current synth's number (as the grid's synth column shows it) and
// name; "none" without one, and after a note typed without one, what to do about it.
// ---------------------------------------------------------------------------------

static int no_synth_warning = 0; // 1 after a note was typed without a current synth

// The synth the piano and typed notes play: non-null only for an initialized engine whose net
// holds current_synth in range with the exists flag set.
static const modnet_synth *current_synth_record()
{
    const kvarel_engine *e = kvarel_current_engine;
    const modnet_net *net = e && e->initialized ? e->net : nullptr;
    if (!net || !net->synths || current_synth < 0 || current_synth >= net->synths_num)
        return nullptr;
    const modnet_synth &s = net->synths[current_synth];
    return (s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS) ? &s : nullptr;
}

// Both lines and the warning flag are compared with what was last drawn, to decide whether the
// piano needs a redraw.
struct synth_box_text {
    char top[SYNTH_BOX_CHARS + 1];
    char bottom[SYNTH_BOX_CHARS + 1];
    bool warning;
};

// A synth that exists clears the warning before the flag is read, so the warning lasts only until
// a synth becomes current.
static synth_box_text synth_box_now()
{
    synth_box_text t{};
    const modnet_synth *s = current_synth_record();
    if (s)
        no_synth_warning = 0;
    t.warning = no_synth_warning != 0;
    if (s) {
        // The number is shown as two hex digits of its low byte.
        std::snprintf(t.top, sizeof t.top, "synth %02X", current_synth & 0xFF);
        std::snprintf(t.bottom, sizeof t.bottom, "%.*s", SYNTH_BOX_CHARS, s->name);
    } else if (t.warning) {
        std::snprintf(t.top, sizeof t.top, "No synth selected:");
        std::snprintf(t.bottom, sizeof t.bottom, "tap one in the net");
    } else {
        std::snprintf(t.top, sizeof t.top, "synth --");
        std::snprintf(t.bottom, sizeof t.bottom, "none selected");
    }
    return t;
}

// What the piano last drew in the box. It is kept even when the box had no room, so
// pattern_synth_idle compares against it.
static synth_box_text synth_box_drawn{};

// The text is recorded before the width check. A box squeezed to zero width therefore counts as
// drawn, and pattern_synth_idle does not keep redrawing the piano for it.
static void synth_box_draw(int x, int width, const window *w, wmanager *wm)
{
    const synth_box_text t = synth_box_now();
    synth_box_drawn = t;
    if (width <= 0)
        return;
    // Characters that fit inside the 2-pixel margins: a width of 164 gives 20. A width under 4
    // gives a negative count, which the max() below turns into an empty line.
    const int chars = std::min((width - 4) / 8, SYNTH_BOX_CHARS);
    wbd_fill_box(x, 0, width, w->ysize, t.warning ? SYNTH_WARNING : PIANO_BAND, wm);
    wbd_fill_box(x + width - 1, 0, 1, w->ysize, KEY_EDGE, wm);
    char line[SYNTH_BOX_CHARS + 1];
    std::snprintf(line, sizeof line, "%.*s", std::max(chars, 0), t.top);
    wm->wbd_color = t.warning ? wm->white : SYNTH_NUMBER;
    wbd_text(line, x + 2, 1, wm);
    std::snprintf(line, sizeof line, "%.*s", std::max(chars, 0), t.bottom);
    wm->wbd_color = wm->white;
    wbd_text(line, x + 2, w->ysize - 9, wm);
}

// Called before a note plays. Without a synth it raises the warning, reports it in the status line
// and lets pattern_synth_idle redraw the box, which now differs from what was drawn.
bool pattern_synth_ready(wmanager *wm)
{
    if (current_synth_record())
        return true;
    no_synth_warning = 1;
    app_status("No synth selected: tap a synth in the net to play notes", wm);
    pattern_synth_idle(wm);
    return false;
}

// Redraws the piano only when the box's text or warning differs from what was last drawn, so
// repeated calls cost only the comparison while nothing changes.
void pattern_synth_idle(wmanager *wm)
{
    const editor_data *ed = pattern_editor_data();
    if (!ed || !ed->piano)
        return;
    const synth_box_text t = synth_box_now();
    if (t.warning != synth_box_drawn.warning || std::strcmp(t.top, synth_box_drawn.top) != 0 ||
        std::strcmp(t.bottom, synth_box_drawn.bottom) != 0)
        win_redraw(ed->piano, wm);
}

// White key width: 4 * hires + 10 pixels. In a piano wider than the 640-pixel screen
// (a grown window) where the octaves from the current one up to 9 would leave more than
// a third of it empty, the keys widen (to at most three times that, an even number of
// pixels so that a black key is two half-slots) until they span it.
static constexpr int PIANO_WIDEN_FROM = 640;

// whites counts the white keys from the current octave up to 9: octave 4 gives 42. For example,
// with hires 0 (base 10), a piano wider than 640 and keys_w 1000: 42 * 10 * 3 = 1260 < 2000, so
// the keys widen to 1000 / 42 = 23, made even as 22 and kept within 10..30.
static int white_key_w(const window *w, const wmanager *wm)
{
    const int base = 4 * wm->hires + 10, whites = 7 * (10 - pattern_octave()), keys_w = piano_keys_w(w, wm);
    if (w->xsize <= PIANO_WIDEN_FROM || whites <= 0 || whites * base * 3 >= keys_w * 2)
        return base;
    return std::clamp(keys_w / whites & ~1, base, 3 * base);
}

// `white` gives the digit a key types in a hex field; black keys have none.
struct piano_hit {
    int note;  // -1 = no key
    int white; // white-key number from the left edge, -1 for a black key
};

// x and y are relative to the piano. With c = 10 (half-slot 5), x = 12 falls in half-slot 2. In
// the top half that is semitone 1, a black key with white = -1. In the bottom half it is semitone
// 2, with white = 12 / 10 = 1. Octaves above 9 and points right of the keys hit nothing, so notes
// stay within 0..119.
static piano_hit piano_hit_test(const window *w, int x, int y, const wmanager *wm)
{
    const int c = white_key_w(w, wm), slot = c / 2;
    if (x < 0 || y < 0 || y >= w->ysize || x >= piano_keys_w(w, wm))
        return {-1, -1};
    const int s = x / slot, octave = pattern_octave() + s / SLOTS_PER_OCTAVE, i = s % SLOTS_PER_OCTAVE;
    if (octave > 9)
        return {-1, -1};
    const bool upper = y < w->ysize / 2;
    const int semitone = upper ? UPPER[i] : LOWER[i];
    // The top half of a white key's half-slot still counts as that white key and gives its white
    // index.
    const bool black = upper && is_black(semitone);
    return {octave * 12 + semitone, black ? -1 : x / c};
}

// A key held under the pen is shown as held, ahead of being the last played.
static uint16_t key_color(int note, uint16_t normal, const piano_data *pd)
{
    if (note == pd->current && pd->pressed)
        return KEY_HELD;
    if (note == pd->last_played)
        return KEY_LAST;
    return normal;
}

// The wmanager's shared drawing settings (opacity, text scale, background fill, colour) are saved,
// set for this drawing and restored at the end, so the piano leaves them as it found them.
static void piano_draw(window *w, piano_data *pd, wmanager *wm)
{
    if (w->xsize <= 0 || w->ysize <= 0)
        return;
    // The drawing buffer follows the window size; when it cannot be had, nothing is drawn.
    wbd_resize(w, w->xsize, w->ysize, wm);
    if (!w->wbd_buf)
        return;
    const int opacity = wm->wbd_opacity, scale = wm->wbd_text_scale, fill_bg = wm->wbd_fill_bg;
    const uint16_t pen = wm->wbd_color;
    wbd_begin(w, wm);
    wm->wbd_opacity = 256;
    wm->wbd_text_scale = 256;
    wm->wbd_fill_bg = 0;
    const int c = white_key_w(w, wm), slot = c / 2, half = w->ysize / 2, keys_w = piano_keys_w(w, wm);
    wbd_fill_box(0, 0, w->xsize, w->ysize, PIANO_BAND, wm);
    int label = 0;
    // One octave per pass, from the current octave up to 9, while the octave still starts inside
    // the key area.
    for (int oi = 0; pattern_octave() + oi <= 9 && oi * SLOTS_PER_OCTAVE * slot < keys_w; oi++) {
        const int octave = pattern_octave() + oi, ox = oi * SLOTS_PER_OCTAVE * slot;
        // Successive octaves alternate between two white shades.
        const uint16_t white = octave % 2 ? KEY_WHITE_ODD : KEY_WHITE;
        for (int k = 0; k < 7; k++) {
            const int x = ox + k * c;
            if (x >= keys_w)
                break;
            // The last white key is cut at the edge of the key area.
            const int w_k = std::min(c, keys_w - x);
            // Lower halves of the white keys: LOWER[2 * k] for k = 0..6 gives semitones 0, 2, 4,
            // 5, 7, 9, 11.
            wbd_fill_box(x, half, w_k, w->ysize - half, key_color(octave * 12 + LOWER[2 * k], white, pd), wm);
            wbd_fill_box(x + c - 1, 0, 1, w->ysize, KEY_EDGE, wm);
            // Labels run on across octaves and stop after the sixteenth white key.
            if (label < PIANO_LABELS) {
                wm->wbd_color = KEY_EDGE;
                wbd_char(label < 10 ? '0' + label : 'A' + label - 10, x + (c - 8) / 2, w->ysize - 9, wm);
                label++;
            }
        }
        // Upper halves are drawn per half-slot, black for black semitones and the octave's white
        // shade otherwise, so each black key comes out one white key wide.
        for (int s = 0; s < SLOTS_PER_OCTAVE; s++) {
            const int x = ox + s * slot, semitone = UPPER[s];
            if (x >= keys_w)
                break;
            const uint16_t normal = is_black(semitone) ? KEY_BLACK : white;
            wbd_fill_box(x, 0, std::min(slot, keys_w - x), half, key_color(octave * 12 + semitone, normal, pd), wm);
        }
        // White keys meet under E|F and B|C, where no black key sits between them.
        wbd_fill_box(ox + 3 * c - 1, 0, 1, half, KEY_EDGE, wm);
        wbd_fill_box(ox + 7 * c - 1, 0, 1, half, KEY_EDGE, wm);
    }
    const int band = octave_band_x(w, wm);
    // The box gets the space between the keys and the octave band; it may be zero wide.
    synth_box_draw(keys_w, band - keys_w, w, wm);
    // The octave band: "oct" over the octave as the grid numbers it (C-4 is in octave 4).
    wbd_fill_box(band, 0, OCTAVE_BAND_W, w->ysize, PIANO_BAND, wm);
    wm->wbd_color = wm->white;
    wbd_text("oct", band, 1, wm);
    // The octave is a single digit because pattern_octave is 0..9.
    const char number[2] = {static_cast<char>('0' + pattern_octave()), 0};
    wbd_text(number, band + 8, w->ysize - 9, wm);
    wbd_show(w, wm);
    wm->wbd_opacity = opacity;
    wm->wbd_text_scale = scale;
    wm->wbd_fill_bg = fill_bg;
    wm->wbd_color = pen;
}

static int32_t octave_down_action(void *, window *, wmanager *wm);
static int32_t octave_up_action(void *, window *, wmanager *wm);

// The minus button spans 100% - 2S to 100% - S and the plus button the last S, both at full
// height. next_button is reset before each create so that neither button takes options left by
// earlier code.
static void piano_create_buttons(window *w, piano_data *pd, wmanager *wm)
{
    const int S = wm->control_size;
    const int16_t s16 = static_cast<int16_t>(S);
    next_button = button_options{};
    pd->minus = win_create("-", 0, 0, s16, s16, 0xC618, w, button_handler, wm);
    next_button = button_options{};
    pd->plus = win_create("+", 0, 0, s16, s16, 0xC618, w, button_handler, wm);
    if (pd->minus) {
        win_set_action(pd->minus, octave_down_action, nullptr, wm);
        win_set_layout(pd->minus, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, 2 * S, CTL_MAX, 0, CTL_END);
        win_set_layout(pd->minus, CTL_Y1, wm, 0, CTL_END);
        win_set_layout(pd->minus, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
        win_set_layout(pd->minus, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
    }
    if (pd->plus) {
        win_set_action(pd->plus, octave_up_action, nullptr, wm);
        win_set_layout(pd->plus, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
        win_set_layout(pd->plus, CTL_Y1, wm, 0, CTL_END);
        win_set_layout(pd->plus, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(pd->plus, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
    }
}

// Only notes 0..119 are released, through the same call as the press but with its third argument
// 0.
static void piano_release(piano_data *pd, wmanager *wm)
{
    if (pd->sounding >= 0 && pd->sounding <= 119)
        pattern_key_input(pd->sounding, 0, 0, 0, wm);
    pd->sounding = -1;
}

// Runs on pen-down and on every pen move. `pressed` is set even off the keys. Re-entering the key
// handled last, or leaving the keys, strikes nothing.
static void piano_press(window *w, piano_data *pd, win_event *ev, wmanager *wm)
{
    const piano_hit hit = piano_hit_test(w, ev->x - w->screen_x, ev->y - w->screen_y, wm);
    pd->pressed = 1;
    if (hit.note == pd->previous || hit.note < 0 || hit.note > 119)
        return;
    const grid_data *gd = pattern_grid_data();
    // In record mode with the grid cursor in column 2 or beyond, white keys type digits and black
    // keys do nothing. No note sounds, so `sounding` stays unset.
    if (gd && gd->cursor_column >= 2 && pattern_record_mode()) {
        // Typing into a hex field: the first sixteen white keys are the digits 0..F.
        if (hit.white >= 0 && hit.white < PIANO_LABELS)
            pattern_key_input(-1, hit.white < 10 ? '0' + hit.white : 'a' + hit.white - 10, 1, 0, wm);
    } else {
        // Sliding onto another key releases the note held before the new one starts.
        piano_release(pd, wm);
        pattern_key_input(hit.note, 0, 1, 0, wm);
        pd->sounding = hit.note;
    }
    // The key is highlighted as held and as last played in both branches.
    pd->previous = pd->current = pd->last_played = hit.note;
    win_redraw(w, wm);
}

// EV_DATA_SIZE is answered before `pd` is looked at. Every other event needs the data.
int32_t piano_handler(win_event *ev, wmanager *wm)
{
    window *w = ev->win;
    auto *pd = static_cast<piano_data *>(w->data);
    if (ev->type == EV_DATA_SIZE)
        return sizeof(piano_data);
    if (!pd) {
        dprint("ERROR: Event to window (%s) without data\n", w->name);
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        std::memset(pd, 0, sizeof *pd);
        pd->current = pd->previous = pd->last_played = pd->sounding = -1;
        piano_create_buttons(w, pd, wm);
        return 1;
    case EV_CLOSE:
        wbd_free(w, wm);
        return 1;
    case EV_DRAW:
        piano_draw(w, pd, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
        // Only a press of the left button alone plays; any other button combination is taken and
        // ignored.
        if (ev->buttons == PEN_LEFT)
            piano_press(w, pd, ev, wm);
        return 1;
    case EV_PEN_UP:
        if (ev->buttons != PEN_LEFT)
            return 1;
        // `current` and `previous` are cleared so the next press can strike the same key again.
        // last_played stays, so the key keeps its highlight.
        piano_release(pd, wm);
        pd->pressed = 0;
        pd->current = pd->previous = -1;
        win_redraw(w, wm);
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Pattern icon
// ---------------------------------------------------------------------------------

struct icon_data {
    uint16_t pixels[16 * 16];  // the icon as drawn in normal mode
    // Restored by icon_leave_edit, which brings back the small icon's place.
    intptr_t saved_x1[CTL_CODES], saved_y1[CTL_CODES]; // layout while editing
    int32_t edit_mode;
    uint16_t pen_colour;       // 0xFFFF = the pen sets pixels, 0 = it clears them
    // Grows only in icon_draw_edit and goes back to 1 on entering edit mode.
    int32_t zoom;              // pixels per icon pixel in edit mode
};

static constexpr uint16_t ICON_SET = 0x0000, ICON_CLEAR = 0xFFFF, ICON_BOX_FILL = 0x528A;

// Geometry of edit mode: the icon (x, y, side), the column of three boxes left of it.
struct icon_layout {
    int x, y, side, box_x, box_w, box_h, title_h;
};

// The icon is centred below the title. The three boxes stack left of it, each a third of its
// height: zoom 10 gives a side of 160 and boxes 53 high. box_x is clamped to 0 when there is no
// room on the left.
static icon_layout icon_edit_layout(const window *w, const icon_data *d, wmanager *wm)
{
    icon_layout g{};
    g.title_h = char_height(wm) + 2;
    g.side = 16 * d->zoom;
    g.x = (w->xsize - g.side) / 2;
    g.y = g.title_h + (w->ysize - g.title_h - g.side) / 2;
    g.box_w = text_width("CLEAR", wm) + 8;
    g.box_x = std::max(g.x - g.box_w - 8, 0);
    g.box_h = g.side / 3;
    return g;
}

// Each of the 16 words of p->icon is one row, bit 15 being the leftmost column. Set bits take
// ICON_SET and clear bits the window colour. Without a pattern only the background is drawn.
static void icon_draw_normal(window *w, icon_data *d, const kvarel_pattern *p, wmanager *wm)
{
    win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
    if (!p)
        return;
    for (int row = 0; row < 16; row++)
        for (int col = 0; col < 16; col++)
            d->pixels[row * 16 + col] = (p->icon[row] >> (15 - col)) & 1 ? ICON_SET : w->color;
    win_bitmap(w, (w->xsize - 16) / 2, (w->ysize - 16) / 2, 16, 16, d->pixels, wm);
}

// The zoom grows until the icon plus 16 pixels no longer fits the width less 32 or the height
// below the title. For example, a 400 by 300 window with a 9-pixel title ends at zoom 18: 16 * 17
// + 16 = 288 < 291, but 16 * 18 + 16 = 304 does not fit.
static void icon_draw_edit(window *w, icon_data *d, const kvarel_pattern *p, wmanager *wm)
{
    // The icon grows to fill the window.
    const int title_h = char_height(wm) + 1;
    while (16 * d->zoom + 16 < w->xsize - 32 && 16 * d->zoom + 16 < w->ysize - title_h)
        d->zoom++;
    const icon_layout g = icon_edit_layout(w, d, wm);
    win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
    win_frame(w, 0, 0, w->xsize, w->ysize, wm->black, wm);
    const char *title = "Pattern icon:";
    win_text(w, title, (w->xsize - text_width(title, wm)) / 2, 1, wm->black, w->color, wm);
    // Above zoom 3 each dot is one pixel smaller than its step, leaving a one-pixel grid line
    // between dots.
    const int dot = d->zoom > 3 ? d->zoom - 1 : d->zoom;
    // The box behind the dots shows through those gaps as grid lines.
    win_fill_box(w, g.x - 1, g.y - 1, g.side + 1, g.side + 1, KEY_EDGE, wm);
    for (int row = 0; row < 16; row++)
        for (int col = 0; col < 16; col++) {
            const bool set = p && ((p->icon[row] >> (15 - col)) & 1);
            win_fill_box(w, g.x + col * d->zoom, g.y + row * d->zoom, dot, dot, set ? ICON_SET : ICON_CLEAR, wm);
        }
    // CLEAR, pen that sets, pen that clears; the pen in use has a double frame.
    for (int b = 0; b < 3; b++) {
        const int y = g.y + b * g.box_h;
        if (b == 1)
            win_fill_box(w, g.box_x, y + 2, g.box_w, g.box_h - 4, ICON_BOX_FILL, wm);
        else if (b == 2)
            win_fill_box(w, g.box_x, y + 2, g.box_w, g.box_h - 4, ICON_CLEAR, wm);
        win_frame(w, g.box_x, y + 2, g.box_w, g.box_h - 4, wm->black, wm);
        if (b == 0)
            win_text(w, "CLEAR", g.box_x + 4, y + (g.box_h - char_height(wm)) / 2, wm->black, w->color, wm);
        // pen_colour nonzero marks the setting pen (box 1), zero the clearing pen (box 2).
        const bool chosen = (b == 1 && d->pen_colour) || (b == 2 && !d->pen_colour);
        if (chosen)
            win_frame(w, g.box_x - 2, y, g.box_w + 4, g.box_h, wm->black, wm);
    }
}

// Saves the window's left and top layout, then pins both to 0. The right and bottom edges stay
// where they were, so the icon grows to cover the editor up to them.
static void icon_set_layout_zero(window *w, wmanager *wm)
{
    std::memcpy(static_cast<icon_data *>(w->data)->saved_x1, w->ctl[CTL_X1], sizeof w->ctl[CTL_X1]);
    std::memcpy(static_cast<icon_data *>(w->data)->saved_y1, w->ctl[CTL_Y1], sizeof w->ctl[CTL_Y1]);
    win_set_layout(w, CTL_X1, wm, 0, CTL_END);
    win_set_layout(w, CTL_Y1, wm, 0, CTL_END);
}

// The grown icon covered the other windows, so after the layout comes back the regions are updated
// and the whole screen is redrawn.
static void icon_leave_edit(window *w, icon_data *d, wmanager *wm)
{
    std::memcpy(w->ctl[CTL_X1], d->saved_x1, sizeof d->saved_x1);
    std::memcpy(w->ctl[CTL_Y1], d->saved_y1, sizeof d->saved_y1);
    d->edit_mode = 0;
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// A pen-down or move in edit mode: the boxes, or a pixel of the icon.
static void icon_paint(window *w, icon_data *d, win_event *ev, kvarel_pattern *p, wmanager *wm)
{
    // Only a left pen-down hits the boxes: box 0 clears every pixel, box 1 picks the setting pen,
    // box 2 the clearing pen. The box is (y - g.y) / box_h; with box_h 53, a point 60 pixels below
    // g.y is box 1.
    const icon_layout g = icon_edit_layout(w, d, wm);
    const int x = ev->x - w->screen_x, y = ev->y - w->screen_y;
    if (ev->type == EV_PEN_DOWN && ev->buttons == PEN_LEFT && x >= g.box_x && x < g.box_x + g.box_w && y >= g.y &&
        y < g.y + 3 * g.box_h && g.box_h > 0) {
        switch ((y - g.y) / g.box_h) {
        case 0:
            std::memset(p->icon, 0, sizeof p->icon);
            break;
        case 1:
            d->pen_colour = 0xFFFF;
            break;
        default:
            d->pen_colour = 0;
            break;
        }
        win_redraw(w, wm);
        return;
    }
    // The left button paints with the chosen pen. The right button always clears, since `set`
    // needs the left button.
    if (ev->buttons != PEN_LEFT && ev->buttons != PEN_RIGHT)
        return;
    if (x < g.x || y < g.y || x >= g.x + g.side || y >= g.y + g.side)
        return;
    // With zoom 10, a point 37 pixels right of the icon's edge is column 3, bit 0x8000 >> 3 =
    // 0x1000.
    const int col = (x - g.x) / d->zoom, row = (y - g.y) / d->zoom;
    const uint16_t bit = static_cast<uint16_t>(0x8000 >> col);
    const bool set = ev->buttons == PEN_LEFT && d->pen_colour;
    const uint16_t old = p->icon[row];
    p->icon[row] = set ? (old | bit) : (old & ~bit);
    // Only an actual change redraws, so dragging over pixels already in the pen's state costs
    // nothing.
    if (p->icon[row] != old)
        win_redraw(w, wm);
}

// The pattern is looked up at every event. Without one the icon draws blank, and presses do not
// enter edit mode.
int32_t pattern_icon_handler(win_event *ev, wmanager *wm)
{
    window *w = ev->win;
    auto *d = static_cast<icon_data *>(w->data);
    if (ev->type == EV_DATA_SIZE)
        return sizeof(icon_data);
    if (!d) {
        dprint("ERROR: Event to window (%s) without data\n", w->name);
        return 0;
    }
    kvarel_pattern *p = pattern_current(nullptr);
    switch (ev->type) {
    case EV_CREATE:
        std::memset(d, 0, sizeof *d);
        d->pen_colour = 0xFFFF;
        d->zoom = 1;
        return 1;
    case EV_DRAW:
        if (d->edit_mode)
            icon_draw_edit(w, d, p, wm);
        else
            icon_draw_normal(w, d, p, wm);
        return 1;
    case EV_PEN_DOWN:
        // Wheel events never enter edit mode or paint.
        if (!p || (ev->buttons & PEN_WHEEL_MASK))
            return 1;
        // The first press grows the window and updates the regions before icon_paint. That same
        // press is then tested against the grown layout, so it may already hit a box or a pixel.
        if (!d->edit_mode) {
            icon_set_layout_zero(w, wm);
            d->edit_mode = 1;
            d->zoom = 1;
            wm_update_regions(wm);
            win_redraw(w, wm);
        }
        icon_paint(w, d, ev, p, wm);
        return 1;
    case EV_PEN_MOVE:
        if (d->edit_mode && p)
            icon_paint(w, d, ev, p, wm);
        return 1;
    case EV_PEN_UP:
        // Recorded at every pen-up this window receives, whether or not anything was painted.
        undo_record("pattern icon"); // the whole stroke
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    // Losing the focus is the only way back from edit mode.
    case EV_FOCUS_OUT:
        if (d->edit_mode)
            icon_leave_edit(w, d, wm);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Editor and its children
// ---------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------
// Button images: '.' is transparent (takes the button colour), 'X' black, 'R' red.
// ---------------------------------------------------------------------------------

static constexpr uint16_t BUTTON_COLOR = 0xC618;
static constexpr uint16_t SCROLL_COLOR = 0xD69A;
static constexpr uint16_t RECORD_RED = 0xC000;

// Each row holds at least as many characters as the width passed with it. The pixel arrays below
// are sized width by height to match.
static const char *const RECORD_ART[] = {"...RRRR...", ".RRRRRRRR.", ".RRRRRRRR.", "RRRRRRRRRR",
                                         "RRRRRRRRRR", "RRRRRRRRRR", "RRRRRRRRRR", "RRRRRRRRRR",
                                         ".RRRRRRRR.", ".RRRRRRRR.", "...RRRR..."};
static const char *const NOTE_OFF_ART[] = {"XXX.XXX.XXX.", "X.X.X...X...", "X.X.XX..XX..", "X.X.X...X...",
                                           "XXX.X...X..."};
static const char *const DELETE_ART[] = {"XX..XXX.X...", "X.X.X...X...", "X.X.XX..X...", "X.X.X...X...",
                                         "XX..XXX.XXX."};
static const char *const INSERT_ART[] = {"XXX.X.X.XXX.", ".X..XXX.X...", ".X..XXX.XXX.", ".X..X.X...X.",
                                         "XXX.X.X.XXX."};
static const char *const BACKSPACE_ART[] = {"XX..XXX.X.X.", "X.X.X...X.X.", "XX..X...XX..", "X.X.X...X.X.",
                                            "XX..XXX.X.X."};
static const char *const FONT_ART[] = {"XXXXXX.", "XX.....", "XX.....", "XXXXX..",
                                       "XX.....", "XX.....", "XX.....", "XX....."};
static const char *const PLAY_ART[] = {"X.X.....", "X.XX....", "X.XXX...", "X.XXXX..", "X.XXXXX.",
                                       "X.XXXX..", "X.XXX...", "X.XX....", "X.X....."};
static const char *const PLAY2_ART[] = {"X....", "XX...", "XXX..", "XXXX.", "XXXXX",
                                        "XXXX.", "XXX..", "XX...", "X...."};
static const char *const PLAY3_ART[] = {"X.....XX.", "XX....X.X", "XXX...XX.", "XXXX..X..", "XXXXX.X..",
                                        "XXXX.....", "XXX......", "XX.......", "X........"};
static const char *const STOP_ART[] = {"XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX",
                                       "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX"};

// The buttons keep pointers to their images, so the pixels live here (one editor exists
// at a time; a new one refills them).
static uint16_t record_pixels[10 * 11], note_off_pixels[12 * 5], delete_pixels[12 * 5], insert_pixels[12 * 5],
    backspace_pixels[12 * 5], font_pixels[7 * 8], play_pixels[8 * 9], play2_pixels[5 * 9], play3_pixels[9 * 9],
    stop_pixels[8 * 8];

// 'X' gives 0x0000, 'R' gives RECORD_RED and any other character 0xFFFF. Rows are read up to xsize
// characters, so each row must be at least that long.
static void art_to_pixels(const char *const *art, int xsize, int ysize, uint16_t *out)
{
    for (int y = 0; y < ysize; y++)
        for (int x = 0; x < xsize; x++) {
            const char c = art[y][x];
            out[y * xsize + x] = c == 'X' ? 0x0000 : c == 'R' ? RECORD_RED : 0xFFFF;
        }
}

// The pixels are filled in first, because the button keeps a pointer to them. next_button is reset
// and then given the image just before win_create. The action is set only when creation succeeded.
static window *image_button(const char *caption, const char *const *art, int xsize, int ysize, uint16_t *pixels,
                            uint16_t color, window *parent, win_action action, wmanager *wm)
{
    art_to_pixels(art, xsize, ysize, pixels);
    next_button = button_options{};
    next_button.image = pixels;
    next_button.image_fill = 1;
    next_button.image_xsize = xsize;
    next_button.image_ysize = ysize;
    const int16_t s = static_cast<int16_t>(wm->control_size);
    window *b = win_create(caption, 0, 0, s, s, color, parent, button_handler, wm);
    if (b)
        win_set_action(b, action, nullptr, wm);
    return b;
}

// Layout of a button near the right edge: left and right edges at 100 % less `left_s` /
// `right_s` control sizes, top and bottom in pixels from the top.
static void right_aligned(window *b, int left_s, int right_s, int top, int bottom, wmanager *wm)
{
    // With control_size 24 in a 640-wide editor, left_s 2 and right_s 1 put the left edge at 592
    // and the right edge at 616. The CTL_MAX 0 terms keep both edges at 0 or more on a narrow
    // editor.
    if (!b)
        return;
    const int S = wm->control_size;
    win_set_layout(b, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, left_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, right_s * S, CTL_MAX, 0, CTL_END);
    win_set_layout(b, CTL_Y1, wm, top, CTL_END);
    win_set_layout(b, CTL_Y2, wm, bottom, CTL_END);
}

// ---------------------------------------------------------------------------------
// Button and scroll bar actions
// ---------------------------------------------------------------------------------

static void redraw_screen(wmanager *wm)
{
    if (wm->root)
        win_redraw(wm->root, wm);
}

// Record mode shows outside the editor's buttons too, so the whole screen is redrawn.
static int32_t record_action(void *, window *, wmanager *wm)
{
    if (app)
        app->record_mode = !app->record_mode;
    redraw_screen(wm);
    return 0;
}

static int32_t note_off_action(void *, window *, wmanager *wm)
{
    // The edit buttons feed pattern_key_input the same way the matching keys do: no note (-1), the
    // key code, and 1 as a press.
    pattern_key_input(-1, KEY_CAPS, 1, 0, wm);
    return 0;
}

static int32_t delete_action(void *, window *, wmanager *wm)
{
    pattern_key_input(-1, KEY_DELETE, 1, 0, wm);
    return 0;
}

static int32_t insert_action(void *, window *, wmanager *wm)
{
    pattern_key_input(-1, KEY_INSERT, 1, 0, wm);
    return 0;
}

static int32_t backspace_action(void *, window *, wmanager *wm)
{
    pattern_key_input(-1, KEY_BACKSPACE, 1, 0, wm);
    return 0;
}

// The grid text scale cycles 256, 512, 256: adding 256 to 512 reaches 768, which wraps back to
// 256. ensure_visible asks the grid to keep the cursor in view at the new size.
static int32_t change_font_action(void *, window *, wmanager *wm)
{
    if (grid_data *gd = pattern_grid_data()) {
        gd->text_scale += 256;
        if (gd->text_scale >= 768)
            gd->text_scale = 256;
        gd->ensure_visible = 1;
    }
    redraw_screen(wm);
    return 0;
}

// Record mode is left, with a redraw of the editor, before any playing starts. The current engine
// is returned only when it is initialized, and null otherwise.
kvarel_engine *pattern_stop_recording(wmanager *wm)
{
    if (app && app->record_mode) {
        app->record_mode = 0;
        pattern_redraw_editor(wm);
    }
    kvarel_engine *e = kvarel_current_engine;
    return e && e->initialized ? e : nullptr;
}

static int32_t play_action(void *, window *, wmanager *wm)
{
    app_transport(APP_PLAY_SONG, wm);
    return 0;
}

static int32_t play2_action(void *, window *, wmanager *wm)
{
    // Unlike the other play buttons, this one starts the engine directly with kvarel_play instead
    // of going through app_transport.
    if (kvarel_engine *e = pattern_stop_recording(wm))
        kvarel_play(e);
    return 0;
}

static int32_t play3_action(void *, window *, wmanager *wm)
{
    app_transport(APP_PLAY_PATTERN, wm);
    return 0;
}

static int32_t stop_action(void *, window *, wmanager *wm)
{
    app_transport(APP_STOP, wm);
    return 0;
}

// The grid reads its cursor line and first channel from the bars when it draws, so a moved bar
// needs the whole editor redrawn.
static int32_t scroll_action(void *, window *, wmanager *wm)
{
    pattern_redraw_editor(wm);
    return 0;
}

static int32_t octave_down_action(void *, window *, wmanager *wm)
{
    // The octave stays within 0..9: down stops at 0, and up stops once it reaches 9.
    if (app && app->octave > 0)
        app->octave--;
    redraw_screen(wm);
    return 0;
}

static int32_t octave_up_action(void *, window *, wmanager *wm)
{
    if (app && app->octave <= 8)
        app->octave++;
    redraw_screen(wm);
    return 0;
}

// ---------------------------------------------------------------------------------
// Editor and its children
// ---------------------------------------------------------------------------------

static void editor_create(window *win, editor_data *ed, wmanager *wm)
{
    // editor_win is set before any child window is created, so pattern_editor_data finds this
    // editor while the children are being built.
    std::memset(ed, 0, sizeof *ed);
    ed->editor = win;
    ed->reserved = -1;
    editor_win = win;
    // R is the piano's height: 20 pixels at hires 0. The grid and the vertical bar end R + S above
    // the bottom, leaving one control-high row for the horizontal bar and play buttons, with the
    // piano below it.
    const int S = wm->control_size, R = 6 * wm->hires + 20;
    const int16_t s16 = static_cast<int16_t>(S);

    ed->grid = win_create("Editor (internal window)", 0, 0, 10, 10, EDITOR_COLOR, win, pattern_grid_handler, wm);
    win_set_layout(ed->grid, CTL_X1, wm, 0, CTL_END);
    win_set_layout(ed->grid, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(ed->grid, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
    win_set_layout(ed->grid, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, R + S, CTL_MAX, 0, CTL_END);

    // The options are reset so the vertical flag is the only one that differs from the defaults;
    // they are reset again for the horizontal bar.
    next_scrollbar = scrollbar_options{};
    next_scrollbar.vertical = 1;
    ed->v_scroll = win_create("V Scroll", 0, 0, s16, 10, SCROLL_COLOR, win, scrollbar_handler, wm);
    if (ed->v_scroll) {
        win_set_action(ed->v_scroll, scroll_action, nullptr, wm);
        win_set_layout(ed->v_scroll, CTL_X1, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(ed->v_scroll, CTL_Y1, wm, 0, CTL_END);
        win_set_layout(ed->v_scroll, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
        win_set_layout(ed->v_scroll, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, R + S, CTL_MAX, 0, CTL_END);
    }
    next_scrollbar = scrollbar_options{};
    ed->h_scroll = win_create("H Scroll", 0, 0, 10, s16, SCROLL_COLOR, win, scrollbar_handler, wm);
    if (ed->h_scroll) {
        win_set_action(ed->h_scroll, scroll_action, nullptr, wm);
        // The horizontal bar starts 4 * S from the left, leaving room for the four play buttons.
        win_set_layout(ed->h_scroll, CTL_X1, wm, 4 * S, CTL_END);
        win_set_layout(ed->h_scroll, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, R, CTL_MAX, 0, CTL_END);
        win_set_layout(ed->h_scroll, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
        win_set_layout(ed->h_scroll, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, R + S, CTL_MAX, 0, CTL_END);
    }

    ed->piano = win_create("Piano", 0, 0, 10, 10, EDITOR_COLOR, win, piano_handler, wm);
    win_set_layout(ed->piano, CTL_X1, wm, 0, CTL_END);
    win_set_layout(ed->piano, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, R, CTL_MAX, 0, CTL_END);
    win_set_layout(ed->piano, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    win_set_layout(ed->piano, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);

    // Edit buttons over the grid's top right corner.
    ed->record = image_button("Record", RECORD_ART, 10, 11, record_pixels, BUTTON_COLOR, win, record_action, wm);
    // The top row, right to left: record, note off, delete, main menu, each one control wide.
    // Insert, backspace and change font stack below record in the same column, one control-height
    // each.
    right_aligned(ed->record, 2, 1, 0, S, wm);
    ed->note_off =
        image_button("Note off button", NOTE_OFF_ART, 12, 5, note_off_pixels, BUTTON_COLOR, win, note_off_action, wm);
    right_aligned(ed->note_off, 3, 2, 0, S, wm);
    ed->delete_note =
        image_button("Delete note", DELETE_ART, 12, 5, delete_pixels, BUTTON_COLOR, win, delete_action, wm);
    right_aligned(ed->delete_note, 4, 3, 0, S, wm);
    ed->main_menu = main_menu_button_create(win, BUTTON_COLOR, wm);
    right_aligned(ed->main_menu, 5, 4, 0, S, wm);
    ed->insert = image_button("Insert", INSERT_ART, 12, 5, insert_pixels, BUTTON_COLOR, win, insert_action, wm);
    right_aligned(ed->insert, 2, 1, S, 2 * S, wm);
    ed->backspace =
        image_button("Backspace", BACKSPACE_ART, 12, 5, backspace_pixels, BUTTON_COLOR, win, backspace_action, wm);
    right_aligned(ed->backspace, 2, 1, 2 * S, 3 * S, wm);
    ed->change_font =
        image_button("Change font", FONT_ART, 7, 8, font_pixels, BUTTON_COLOR, win, change_font_action, wm);
    right_aligned(ed->change_font, 2, 1, 3 * S, 4 * S, wm);

    // Play buttons left of the horizontal scroll bar, a shade darker than the others.
    const uint16_t play_color = wm_mix_color(BUTTON_COLOR, wm->black, 224);
    // `slot` points into the editor data, so each field receives its button, or null when creation
    // failed.
    struct {
        window **slot;
        const char *caption;
        const char *const *art;
        int xsize, ysize;
        uint16_t *pixels;
        win_action action;
    } plays[] = {{&ed->play, "Play", PLAY_ART, 8, 9, play_pixels, play_action},
                 {&ed->play2, "Play2", PLAY2_ART, 5, 9, play2_pixels, play2_action},
                 {&ed->play3, "Play3", PLAY3_ART, 9, 9, play3_pixels, play3_action},
                 {&ed->stop, "Stop", STOP_ART, 8, 8, stop_pixels, stop_action}};
    for (int i = 0; i < 4; i++) {
        window *b = image_button(plays[i].caption, plays[i].art, plays[i].xsize, plays[i].ysize, plays[i].pixels,
                                 play_color, win, plays[i].action, wm);
        *plays[i].slot = b;
        if (!b)
            continue;
        // Play buttons occupy 0..S, S..2S, 2S..3S and 3S..4S, ending where the horizontal bar
        // begins.
        win_set_layout(b, CTL_X1, wm, i * S, CTL_END);
        win_set_layout(b, CTL_X2, wm, (i + 1) * S, CTL_END);
        win_set_layout(b, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, R + S, CTL_MAX, 0, CTL_END);
        win_set_layout(b, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, R, CTL_MAX, 0, CTL_END);
    }

    // The icon comes last so that, grown to edit, it lies over everything else.
    ed->icon = win_create("Icon", 0, 0, s16, s16, EDITOR_COLOR, win, pattern_icon_handler, wm);
    // With the vertical bar present, the icon's left and top edges follow that bar's left and
    // bottom edges; otherwise they are computed from the editor's size.
    if (ed->v_scroll)
        win_set_layout(ed->icon, CTL_X1, wm, CTL_WIN, ed->v_scroll, CTL_LEFT, CTL_END);
    else
        win_set_layout(ed->icon, CTL_X1, wm, CTL_PERCENT, 100, CTL_SUB, S, CTL_MAX, 0, CTL_END);
    if (ed->v_scroll)
        win_set_layout(ed->icon, CTL_Y1, wm, CTL_WIN, ed->v_scroll, CTL_BOTTOM, CTL_END);
    else
        win_set_layout(ed->icon, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, R + S, CTL_MAX, 0, CTL_END);
    win_set_layout(ed->icon, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    win_set_layout(ed->icon, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, R, CTL_MAX, 0, CTL_END);
}

int32_t editor_handler(win_event *ev, wmanager *wm)
{
    auto *ed = static_cast<editor_data *>(ev->win->data);
    if (ev->type == EV_DATA_SIZE)
        return sizeof(editor_data);
    if (!ed) {
        dprint("ERROR: Event to window (%s) without data\n", ev->win->name);
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        editor_create(ev->win, ed, wm);
        return 1;
    case EV_CLOSE:
        // The pointer is cleared only when it names this window, so closing another editor window
        // leaves the current one's pointer in place.
        if (editor_win == ev->win)
            editor_win = nullptr;
        return 1;
    default:
        return 0;
    }
}

// Only creates "Editor" spanning its whole area and asks for no data of its own; every other event
// is left to the default (0).
int32_t notes_editor_handler(win_event *ev, wmanager *wm)
{
    switch (ev->type) {
    case EV_CREATE: {
        window *editor = win_create("Editor", 0, 0, 10, 10, ev->win->color, ev->win, editor_handler, wm);
        win_set_layout(editor, CTL_X1, wm, 0, CTL_END);
        win_set_layout(editor, CTL_Y1, wm, 0, CTL_END);
        win_set_layout(editor, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(editor, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
        return 1;
    }
    default:
        return 0;
    }
}
