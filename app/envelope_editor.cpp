// The volume and panning envelope graphs of the "Sample editor" ("Envelopes editor R"):
// points dragged with the pen, a column of on/off, "-", "+" and menu rows beside each
// graph, and the envelope menu (sustain, loop start and loop end points, loop and
// sustain switches).
//
// Geometry (window pixels): the graphs take the width D = max(8, xsize - S - 2) at the
// right, from x0 = xsize - D; each takes half the height I = min(ysize / 2, 128), the
// volume graph on top, with a label row G = font height + 2 above the curve. A point
// (p, v), p 0..511 envelope ticks and v 0..64, sits at x0 + D * p / 512 and
// I - (I - G) * v / 64 (plus I for panning).
//
// Every change of the points, counts, indices or switches is made holding the
// sampler's `lock` (the render holds it for its whole call), and point changes
// recompute vol_table and pan_table before the lock is released, so a voice never
// follows points without their table.
#include "app/app.h"

#include <algorithm>

#include "modnet/sampler.h"
#include "wm/wm.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;
constexpr int POINT_HIT = 3; // pixels around a point that pick it
constexpr int MAX_X = SAMPLER_ENV_TABLE - 1;
constexpr int MAX_VALUE = 64;

enum { ENV_VOLUME = 1, ENV_PANNING = 2 };

// One envelope of the instrument record, seen through its fields.
struct envelope_view {
    sampler_env_point *points;
    uint8_t *points_num;
    uint8_t *sustain, *loop_start, *loop_end;
    uint8_t *type;
    int32_t *selected; // vol_point or pan_point of the editor
    int count() const { return std::min<int>(*points_num, SAMPLER_ENV_POINTS); }
    // The selected point, or -1 when none (an index left beyond the points counts as none).
    int sel() const { return *selected >= 0 && *selected < count() ? *selected : -1; }
};

sampler_instrument *instrument(const envelope_data *d)
{
    return d && d->net && d->sampler ? sampler_get_instrument(d->slot, d->net) : nullptr;
}

envelope_view view_of(sampler_instrument *ins, envelope_data *d, int env)
{
    if (env == ENV_VOLUME)
        return {ins->vol_points, &ins->vol_points_num, &ins->vol_sustain, &ins->vol_loop_start,
                &ins->vol_loop_end, &ins->vol_type, &d->vol_point};
    return {ins->pan_points, &ins->pan_points_num, &ins->pan_sustain, &ins->pan_loop_start,
            &ins->pan_loop_end, &ins->pan_type, &d->pan_point};
}

int clamp_x(int x) { return std::clamp(x, 0, MAX_X); }
int clamp_value(int v) { return std::clamp(v, 0, MAX_VALUE); }

int point_px(const envelope_geometry &g, int x) { return g.x0 + g.d * clamp_x(x) / SAMPLER_ENV_TABLE; }
int point_py(const envelope_geometry &g, int env, int v)
{
    const int top = env == ENV_VOLUME ? 0 : g.half;
    return top + g.half - (g.half - g.label) * clamp_value(v) / MAX_VALUE;
}

// ---------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------

void draw_row_button(window *win, int y, int S, int width, const char *text, wmanager *wm)
{
    win_fill_box(win, 0, y, width, S, wm->button_color, wm);
    win_bevel(win, 0, y, width, S, wm->button_color, 1, wm);
    win_text(win, text, (width - text_width(text, wm)) / 2, y + (S - char_height(wm)) / 2, BLACK,
             wm->button_color, wm);
}

void draw_envelope(window *win, const envelope_geometry &g, envelope_view e, int env, wmanager *wm)
{
    const int top = env == ENV_VOLUME ? 0 : g.half;
    const bool on = (*e.type & SAMPLER_ENV_ON) != 0;
    const int S = wm->control_size, column = std::max(1, g.x0 - 2);

    const char *rows[4] = {on ? "off" : "on", "-", "+", ".."};
    for (int r = 0; r < 4; r++)
        if ((r + 1) * S <= g.half)
            draw_row_button(win, top + r * S, S, column, rows[r], wm);

    // The graph lies on a shade darker than the window, so that its white lines (centre,
    // sustain) stand out.
    const uint16_t bg = wm_mix_color(BLACK, win->color, 36);
    const uint16_t grid = wm_mix_color(BLACK, bg, 32), grid_strong = wm_mix_color(BLACK, bg, 72);
    win_fill_box(win, g.x0, top, g.d, g.half, bg, wm);
    for (int p = 0; p < SAMPLER_ENV_TABLE; p += 16) {
        const int x = point_px(g, p);
        win_line(win, x, top + g.label, x, top + g.half - 1, (p % 64) ? grid : grid_strong, wm);
    }
    const uint16_t light = wm_mix_color(WHITE, bg, 128);
    win_line(win, g.x0, point_py(g, env, 48), g.x0 + g.d - 1, point_py(g, env, 48), light, wm);
    win_line(win, g.x0, point_py(g, env, 16), g.x0 + g.d - 1, point_py(g, env, 16), light, wm);
    win_line(win, g.x0, point_py(g, env, 32), g.x0 + g.d - 1, point_py(g, env, 32), WHITE, wm);
    win_line(win, g.x0, top + g.half - 1, g.x0 + g.d - 1, top + g.half - 1, grid_strong, wm);

    const char *label = env == ENV_VOLUME ? (on ? "Volume:" : "Volume: (disabled)")
                                          : (on ? "Panning:" : "Panning: (disabled)");
    win_text(win, label, g.x0 + 1, top + 1, BLACK, bg, wm);

    const int n = e.count();
    if ((*e.type & SAMPLER_ENV_LOOP) && n > 0) {
        const uint16_t loop = 0x001F;
        for (int idx : {static_cast<int>(*e.loop_start), static_cast<int>(*e.loop_end)})
            if (idx < n) {
                const int x = point_px(g, e.points[idx].x);
                win_line(win, x, top + g.label, x, top + g.half - 1, loop, wm);
            }
    }
    if ((*e.type & SAMPLER_ENV_SUSTAIN) && *e.sustain < n) {
        const sampler_env_point &p = e.points[*e.sustain];
        const int x = point_px(g, p.x);
        win_line(win, x, point_py(g, env, 32), x, point_py(g, env, p.y), WHITE, wm);
    }
    const uint16_t ink = on ? BLACK : wm_mix_color(BLACK, bg, 110);
    const uint16_t dot = on ? 0xF800 : wm_mix_color(0xF800, bg, 110);
    for (int i = 0; i < n; i++) {
        const int x = point_px(g, e.points[i].x), y = point_py(g, env, e.points[i].y);
        if (i > 0)
            win_line(win, point_px(g, e.points[i - 1].x), point_py(g, env, e.points[i - 1].y), x, y, ink, wm);
    }
    for (int i = 0; i < n; i++) {
        const int x = point_px(g, e.points[i].x), y = point_py(g, env, e.points[i].y);
        win_fill_box(win, x - 1, y - 1, 3, 3, dot, wm);
        if (i == e.sel())
            win_frame(win, x - 3, y - 3, 7, 7, ink, wm);
    }
}

void draw(window *win, envelope_data *d, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    sampler_instrument *ins = instrument(d);
    if (!ins)
        return;
    const envelope_geometry g = envelope_geometry_of(win, wm);
    draw_envelope(win, g, view_of(ins, d, ENV_VOLUME), ENV_VOLUME, wm);
    draw_envelope(win, g, view_of(ins, d, ENV_PANNING), ENV_PANNING, wm);
}

// ---------------------------------------------------------------------------------
// Editing (the caller holds the lock)
// ---------------------------------------------------------------------------------

// Removes the selected point; the next one moves down into its place, and a new first
// point is put at x = 0, where every envelope starts. False when none is selected.
bool delete_point(envelope_view e)
{
    const int s = e.sel(), n = e.count();
    if (s < 0)
        return false;
    for (int i = s; i + 1 < n; i++)
        e.points[i] = e.points[i + 1];
    e.points[n - 1] = sampler_env_point{};
    *e.points_num = static_cast<uint8_t>(n - 1);
    if (s == 0 && n > 1)
        e.points[0].x = 0;
    if (*e.selected >= n - 1)
        *e.selected = n - 2; // the last point stays selected; -1 when none is left
    return true;
}

// Adds a point after the selected one (after the last when none is selected). False
// when the envelope already holds the most points.
bool add_point(envelope_view e)
{
    const int n = e.count();
    if (n >= SAMPLER_ENV_POINTS)
        return false;
    if (n == 0) {
        e.points[0] = sampler_env_point{0, 32};
        *e.points_num = 1;
        *e.selected = -1;
        return true;
    }
    const int after = e.sel() >= 0 ? e.sel() : n - 1;
    sampler_env_point p;
    if (after + 1 < n) {
        const sampler_env_point &a = e.points[after], &b = e.points[after + 1];
        p.x = static_cast<uint16_t>((a.x + b.x) >> 1);
        p.y = static_cast<uint16_t>((a.y + b.y) >> 1);
    } else {
        p.x = static_cast<uint16_t>(std::min(e.points[after].x + 64, MAX_X));
        p.y = e.points[after].y;
    }
    for (int i = n; i > after + 1; i--)
        e.points[i] = e.points[i - 1];
    e.points[after + 1] = p;
    *e.points_num = static_cast<uint8_t>(n + 1);
    *e.selected = after + 1;
    return true;
}

// A loop end before its start would make the player jump forward; keep them ordered.
void order_loops(sampler_instrument *ins)
{
    if (ins->vol_loop_end < ins->vol_loop_start)
        std::swap(ins->vol_loop_end, ins->vol_loop_start);
    if (ins->pan_loop_end < ins->pan_loop_start)
        std::swap(ins->pan_loop_end, ins->pan_loop_start);
}

void envelope_menu(envelope_data *d, int env, int x, int y, wmanager *wm)
{
    sampler_instrument *ins = instrument(d);
    if (!ins)
        return;
    envelope_view e = view_of(ins, d, env);
    const bool with_point = e.sel() >= 0;
    char items[128] = "";
    if (with_point)
        mem_strcat(items, "Set sustain point\nSet loop start point\nSet loop end point\n");
    mem_strcat(items, (*e.type & SAMPLER_ENV_LOOP) ? "Disable loop\n" : "Enable loop\n");
    mem_strcat(items, (*e.type & SAMPLER_ENV_SUSTAIN) ? "Disable sustain" : "Enable sustain");
    int item = wm_popup_menu(env == ENV_VOLUME ? "Volume envelope" : "Panning envelope", items, 0, x, y,
                             wm->menu_color, wm);
    if (item < 0)
        return;
    if (!with_point)
        item += 3;
    ins = instrument(d); // the menu ran the window manager: look the record up again
    if (!ins)
        return;
    e = view_of(ins, d, env);
    {
        sampler_lock lock(d->sampler);
        const int s = e.sel();
        switch (item) {
        case 0:
            if (s >= 0)
                *e.sustain = static_cast<uint8_t>(s);
            break;
        case 1:
            if (s >= 0)
                *e.loop_start = static_cast<uint8_t>(s);
            break;
        case 2:
            if (s >= 0)
                *e.loop_end = static_cast<uint8_t>(s);
            break;
        case 3:
            *e.type ^= SAMPLER_ENV_LOOP;
            break;
        case 4:
            *e.type ^= SAMPLER_ENV_SUSTAIN;
            break;
        default:
            return;
        }
        order_loops(ins);
    }
    undo_record("change envelope");
}

// Left column row `row` of envelope `env`.
void column_row(envelope_data *d, int env, int row, int x, int y, wmanager *wm)
{
    sampler_instrument *ins = instrument(d);
    if (row == 3) {
        envelope_menu(d, env, x, y, wm);
        return;
    }
    envelope_view e = view_of(ins, d, env);
    bool changed = false;
    {
        sampler_lock lock(d->sampler);
        if (row == 0) {
            *e.type ^= SAMPLER_ENV_ON;
            changed = true;
        } else if (row == 1 || row == 2) {
            changed = row == 1 ? delete_point(e) : add_point(e);
            if (changed)
                sampler_compute_envelopes(ins);
        }
    }
    if (changed)
        undo_record(row == 0 ? "switch envelope" : row == 1 ? "delete envelope point" : "add envelope point");
}

// Picks the point under the pen (both envelopes); false when there is none.
bool pick_point(envelope_data *d, sampler_instrument *ins, const envelope_geometry &g, int x, int y)
{
    for (int env : {ENV_VOLUME, ENV_PANNING}) {
        envelope_view e = view_of(ins, d, env);
        for (int i = 0; i < e.count(); i++) {
            const int px = point_px(g, e.points[i].x), py = point_py(g, env, e.points[i].y);
            if (std::abs(px - x) <= POINT_HIT && std::abs(py - y) <= POINT_HIT) {
                *e.selected = i;
                d->drag_env = env;
                d->drag_point_x = e.points[i].x;
                d->drag_point_value = e.points[i].y;
                d->down_x = x;
                d->down_y = y;
                d->moved = 0;
                return true;
            }
        }
    }
    return false;
}

void drag_point(envelope_data *d, const envelope_geometry &g, int x, int y)
{
    sampler_instrument *ins = instrument(d);
    if (!ins)
        return;
    envelope_view e = view_of(ins, d, d->drag_env);
    const int i = e.sel(), n = e.count();
    if (i < 0)
        return;
    int px = d->drag_point_x + ((x - d->down_x) * SAMPLER_ENV_TABLE) / g.d;
    px = clamp_x(px);
    if (i > 0)
        px = std::max<int>(px, e.points[i - 1].x);
    if (i + 1 < n)
        px = std::min<int>(px, e.points[i + 1].x);
    if (i == 0)
        px = 0;
    const int value = clamp_value(d->drag_point_value - ((y - d->down_y) * MAX_VALUE) / std::max(1, g.half - g.label));
    sampler_lock lock(d->sampler);
    if (e.points[i].x != px || e.points[i].y != value) {
        e.points[i].x = static_cast<uint16_t>(px);
        e.points[i].y = static_cast<uint16_t>(value);
        d->moved = 1;
        sampler_compute_envelopes(ins);
    }
}

int32_t pen_down(win_event *ev, envelope_data *d, wmanager *wm)
{
    window *win = ev->win;
    sampler_instrument *ins = instrument(d);
    if (!ins)
        return 1;
    const envelope_geometry g = envelope_geometry_of(win, wm);
    const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
    d->drag_env = 0;
    if (ev->buttons & PEN_LEFT) {
        if (!pick_point(d, ins, g, x, y) && x < g.x0 - 2 && y >= 0) {
            const int env = y < g.half ? ENV_VOLUME : ENV_PANNING;
            const int row = (y - (env == ENV_VOLUME ? 0 : g.half)) / std::max(1, wm->control_size);
            if (row >= 0 && row < 4 && y < 2 * g.half)
                column_row(d, env, row, ev->x, ev->y, wm);
        }
    } else if ((ev->buttons & PEN_RIGHT) && x >= g.x0) {
        envelope_menu(d, y <= g.half ? ENV_VOLUME : ENV_PANNING, ev->x, ev->y, wm);
    }
    win_redraw(win, wm);
    return 1;
}

} // namespace

envelope_geometry envelope_geometry_of(const window *win, wmanager *wm)
{
    envelope_geometry g{};
    g.d = std::max(8, win->xsize - wm->control_size - 2);
    g.x0 = win->xsize - g.d;
    g.half = std::min(win->ysize / 2, 128);
    g.label = char_height(wm) + 2;
    return g;
}

int32_t envelope_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(envelope_data));
    auto *d = static_cast<envelope_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *win = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        *d = envelope_data{};
        d->vol_point = d->pan_point = -1;
        return 1;
    case EV_DRAW:
        draw(win, d, wm);
        return 1;
    case EV_PEN_DOWN:
        return pen_down(ev, d, wm);
    case EV_PEN_MOVE:
        if (d->drag_env) {
            drag_point(d, envelope_geometry_of(win, wm), ev->x - win->screen_x, ev->y - win->screen_y);
            win_redraw(win, wm);
        }
        return 1;
    case EV_PEN_UP:
        if (d->drag_env && d->moved)
            undo_record("move envelope point");
        d->drag_env = 0;
        d->moved = 0;
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}
