// Colour mixing, the window drawing primitives (clipped rectangle by rectangle to the
// window's visible region) and the off-screen buffers with their translucent drawing.
#include <algorithm>
#include <cstdlib>

#include "wm/wm.h"

namespace {

// ---- Colour fields ----------------------------------------------------------------
// Red and green are mixed as 6-bit fields (red: the top six bits, colour >> 10) with
// the lowest bit forced to 1, blue as its 5-bit value.

constexpr int red6(uint16_t c) { return (c >> 10) | 1; }
constexpr int green6(uint16_t c) { return ((c >> 5) & 63) | 1; }
constexpr int blue5(uint16_t c) { return c & 31; }

constexpr uint16_t pack565(int r5, int g6, int b5)
{
    return static_cast<uint16_t>((r5 & 31) << 11 | (g6 & 63) << 5 | (b5 & 31));
}

// ---- Frame buffer -------------------------------------------------------------------

// A rectangle in screen pixels, right and bottom exclusive.
struct clip_rect {
    int left, top, right, bottom;
};

bool window_drawable(const window *win, const wmanager *wm)
{
    return win && win->visible && win->reg && wm->fb_ready && wm->fb;
}

// The region rectangle limited to the screen, so that no region can lead a write
// outside the frame buffer.
clip_rect screen_clip(const region_rect &r, const wmanager *wm)
{
    return clip_rect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, wm->screen_xsize),
                     std::min(r.bottom, wm->screen_ysize)};
}

uint16_t *pixel_at(int x, int y, wmanager *wm)
{
    // The element index is formed first: with a negative pitch a partial sum would point
    // outside the buffer.
    const intptr_t index =
        wm->fb_origin + static_cast<intptr_t>(y) * wm->y_pitch + static_cast<intptr_t>(x) * wm->x_pitch;
    return wm->fb + index;
}

// Fills [x1, x2) × [y1, y2) in screen pixels (already clipped).
void fb_fill(int x1, int y1, int x2, int y2, uint16_t color, wmanager *wm)
{
    for (int y = y1; y < y2; y++) {
        uint16_t *p = pixel_at(x1, y, wm);
        if (wm->x_pitch == 1) {
            std::fill(p, p + (x2 - x1), color);
        } else {
            for (int x = x1; x < x2; x++, p += wm->x_pitch)
                *p = color;
        }
    }
}

// Intersection of a box given by 64-bit corner and size with a rectangle; false when
// nothing remains.
bool clip_box(int64_t x, int64_t y, int64_t xsize, int64_t ysize, const clip_rect &c, clip_rect *out)
{
    int64_t x1 = std::max<int64_t>(x, c.left), y1 = std::max<int64_t>(y, c.top);
    int64_t x2 = std::min<int64_t>(x + xsize, c.right), y2 = std::min<int64_t>(y + ysize, c.bottom);
    if (x1 >= x2 || y1 >= y2)
        return false;
    *out = clip_rect{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)};
    return true;
}

// ---- Lines --------------------------------------------------------------------------

// Inclusive bounds a line is clipped to.
struct line_bounds {
    int64_t left, top, right, bottom;
};

// Digital differential analyser from (x1, y1) to (x2, y2), limited to the bounds. The
// pixel counts of both axes (|d| + 1 when d is non-zero) give the slope as a FRAC_BITS
// fixed-point fraction; the longer count is the number of steps, and the shorter axis
// moves whenever the integer part of the accumulated slope changes, so after i steps it
// has moved (i * slope) >> FRAC_BITS. Both end points are set as well.
//
// Clipping keeps the stepping of the whole line: only the steps whose pixels lie inside
// the bounds are visited. The pieces of one line drawn into several region rectangles
// therefore join exactly, and a line moved partly out of a buffer keeps its shape.
// Every pixel is plotted once (translucent lines must not mix a pixel twice).
template <int FRAC_BITS, typename Plot>
void dda_line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const line_bounds &b, Plot plot)
{
    auto inside = [&](int64_t x, int64_t y) { return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom; };
    const bool one_point = x1 == x2 && y1 == y2;
    if (inside(x1, y1))
        plot(static_cast<int>(x1), static_cast<int>(y1));
    if (!one_point && inside(x2, y2))
        plot(static_cast<int>(x2), static_cast<int>(y2));
    int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2, dy = y2 > y1 ? y2 - y1 : y1 - y2;
    if (dx)
        dx++;
    if (dy)
        dy++;
    const bool x_major = dx >= dy;
    const int64_t steps = x_major ? dx : dy;
    if (steps == 0)
        return;
    const int64_t slope = ((x_major ? dy : dx) << FRAC_BITS) / steps;
    const int64_t major1 = x_major ? x1 : y1, minor1 = x_major ? y1 : x1;
    const int major_dir = (x_major ? x2 > x1 : y2 > y1) ? 1 : -1;
    const int minor_dir = (x_major ? y2 > y1 : x2 > x1) ? 1 : -1;
    const int64_t lo = x_major ? b.left : b.top, hi = x_major ? b.right : b.bottom;
    // Steps whose major coordinate lies within the bounds.
    int64_t first = major_dir > 0 ? lo - major1 : major1 - hi;
    int64_t last = major_dir > 0 ? hi - major1 : major1 - lo;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, steps - 1);
    for (int64_t i = first; i <= last; i++) {
        const int64_t major = major1 + major_dir * i;
        const int64_t minor = minor1 + minor_dir * ((i * slope) >> FRAC_BITS);
        const int64_t x = x_major ? major : minor, y = x_major ? minor : major;
        if (!inside(x, y) || (x == x1 && y == y1) || (x == x2 && y == y2))
            continue;
        plot(static_cast<int>(x), static_cast<int>(y));
    }
}

// Outline of a box: top and right edges in `top_right`, bottom and left in
// `bottom_left`. Drawn top, right, bottom, left: the later edge owns the shared corner.
void draw_outline(window *win, int x, int y, int xsize, int ysize, uint16_t top_right, uint16_t bottom_left,
                  wmanager *wm)
{
    if (!window_drawable(win, wm) || xsize <= 0 || ysize <= 0)
        return;
    const int x2 = x + xsize - 1, y2 = y + ysize - 1;
    win_line(win, x, y, x2, y, top_right, wm);
    win_line(win, x2, y, x2, y2, top_right, wm);
    win_line(win, x2, y2, x, y2, bottom_left, wm);
    win_line(win, x, y2, x, y, bottom_left, wm);
}

// ---- Off-screen target ---------------------------------------------------------------

bool target_ready(const wmanager *wm)
{
    return wm->wbd_target && wm->wbd_target_xsize > 0 && wm->wbd_target_ysize > 0;
}

uint16_t *target_pixel(int x, int y, wmanager *wm)
{
    return wm->wbd_target + static_cast<intptr_t>(y) * wm->wbd_target_xsize + x;
}

// Dots and boxes: unmixed above 254, untouched at 0, mixed in between.
void put_translucent(uint16_t *p, uint16_t color, int opacity)
{
    if (opacity > 254)
        *p = color;
    else if (opacity > 0)
        *p = wm_mix_color(color, *p, opacity);
}

// Lines: unmixed only above 255, so 255 already mixes at 63/64.
void put_line_pixel(int x, int y, uint16_t color, wmanager *wm)
{
    uint16_t *p = target_pixel(x, y, wm);
    *p = wm->wbd_opacity > 255 ? color : wm_mix_color(color, *p, wm->wbd_opacity);
}

int buffer_pixels(const window *win) { return win->wbd_buf ? mem_get_size(win->wbd_buf) / 2 : 0; }

// Keeps the selected target in step with the window's buffer.
void follow_target(window *win, wmanager *wm)
{
    if (wm->wbd_target_win != win)
        return;
    wm->wbd_target = win->wbd_buf;
    wm->wbd_target_xsize = win->wbd_buf ? win->wbd_xsize : 0;
    wm->wbd_target_ysize = win->wbd_buf ? win->wbd_ysize : 0;
}

// Buffer sizes are int16 fields; anything else is refused.
bool valid_buffer_size(int xsize, int ysize)
{
    return xsize > 0 && ysize > 0 && xsize <= INT16_MAX && ysize <= INT16_MAX;
}

} // namespace

// ---- Colours ----------------------------------------------------------------------

uint16_t wm_grey_level(int level)
{
    level = std::clamp(level, 0, 255);
    return static_cast<uint16_t>((level >> 3) * 0x0801 + (level >> 2) * 32);
}

uint16_t wm_bevel_light(uint16_t c, const wmanager *wm)
{
    const uint16_t w = wm->white;
    return pack565((red6(w) * 30 + red6(c) * 34) >> 7, (green6(w) * 30 + green6(c) * 34) >> 6,
                   (blue5(c) * 34 + blue5(w) * 30 + 32) >> 6);
}

uint16_t wm_bevel_dark(uint16_t c, const wmanager *wm)
{
    const uint16_t k = wm->black;
    return pack565((red6(k) * 27 + red6(c) * 36) >> 7, (green6(k) * 27 + green6(c) * 36) >> 6,
                   (blue5(k) * 54 + blue5(c) * 72 + 63) >> 7);
}

uint16_t wm_pressed_color(uint16_t c, const wmanager *wm)
{
    const uint16_t k = wm->black;
    return pack565((red6(c) * 53 + red6(k) * 11) >> 7, (green6(c) * 53 + green6(k) * 11) >> 6,
                   (blue5(c) * 106 + blue5(k) * 22 + 64) >> 7);
}

uint16_t wm_mix_color(uint16_t src, uint16_t dst, int opacity)
{
    opacity = std::clamp(opacity, 0, 256);
    const int a = opacity >> 2, b = (256 - opacity) >> 2; // weights out of 64
    return pack565((a * red6(src) + b * red6(dst)) >> 7, (a * green6(src) + b * green6(dst)) >> 6,
                   (a * (2 * blue5(src) + 1) + b * (2 * blue5(dst) + 1)) >> 7);
}

// ---- Window primitives ------------------------------------------------------------

void win_fill_box(window *win, int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm)
{
    if (!window_drawable(win, wm) || xsize <= 0 || ysize <= 0)
        return;
    const int64_t sx = int64_t{win->screen_x} + x, sy = int64_t{win->screen_y} + y;
    for (int i = 0; i < win->reg->num_rects; i++) {
        clip_rect c;
        if (clip_box(sx, sy, xsize, ysize, screen_clip(win->reg->rects[i], wm), &c))
            fb_fill(c.left, c.top, c.right, c.bottom, color, wm);
    }
}

void win_line(window *win, int x1, int y1, int x2, int y2, uint16_t color, wmanager *wm)
{
    if (!window_drawable(win, wm))
        return;
    const int64_t ox = win->screen_x, oy = win->screen_y;
    for (int i = 0; i < win->reg->num_rects; i++) {
        const clip_rect c = screen_clip(win->reg->rects[i], wm);
        if (c.left >= c.right || c.top >= c.bottom)
            continue;
        dda_line<20>(ox + x1, oy + y1, ox + x2, oy + y2, line_bounds{c.left, c.top, c.right - 1, c.bottom - 1},
                     [&](int px, int py) { *pixel_at(px, py, wm) = color; });
    }
}

void win_frame(window *win, int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm)
{
    draw_outline(win, x, y, xsize, ysize, color, color, wm);
}

void win_bevel(window *win, int x, int y, int xsize, int ysize, uint16_t color, int raised, wmanager *wm)
{
    if (!win)
        return;
    uint16_t light = wm_bevel_light(color, wm), dark = wm_bevel_dark(color, wm);
    if (raised)
        draw_outline(win, x, y, xsize, ysize, light, dark, wm);
    else
        draw_outline(win, x, y, xsize, ysize, dark, light, wm);
}

void win_bitmap(window *win, int x, int y, int xsize, int ysize, const uint16_t *pixels, wmanager *wm)
{
    if (!window_drawable(win, wm) || !pixels || xsize <= 0 || ysize <= 0)
        return;
    const int64_t sx = int64_t{win->screen_x} + x, sy = int64_t{win->screen_y} + y;
    for (int i = 0; i < win->reg->num_rects; i++) {
        clip_rect c;
        if (!clip_box(sx, sy, xsize, ysize, screen_clip(win->reg->rects[i], wm), &c))
            continue;
        for (int py = c.top; py < c.bottom; py++) {
            const uint16_t *src = pixels + (py - sy) * xsize + (c.left - sx);
            uint16_t *dst = pixel_at(c.left, py, wm);
            if (wm->x_pitch == 1) {
                std::copy(src, src + (c.right - c.left), dst);
            } else {
                for (int px = c.left; px < c.right; px++, dst += wm->x_pitch)
                    *dst = *src++;
            }
        }
    }
}

// ---- Off-screen buffers -----------------------------------------------------------

void wbd_init(window *win, int xsize, int ysize, wmanager *wm)
{
    if (!win)
        return;
    mem_free(win->wbd_buf);
    win->wbd_buf = nullptr;
    win->wbd_xsize = win->wbd_ysize = 0;
    if (valid_buffer_size(xsize, ysize)) {
        win->wbd_buf = static_cast<uint16_t *>(mem_new(MEM_DYNAMIC, xsize * ysize * 2, "wbd_init"));
        if (win->wbd_buf) {
            win->wbd_xsize = static_cast<int16_t>(xsize);
            win->wbd_ysize = static_cast<int16_t>(ysize);
        }
    }
    follow_target(win, wm);
}

void wbd_resize(window *win, int xsize, int ysize, wmanager *wm)
{
    if (!win || !valid_buffer_size(xsize, ysize))
        return;
    const int need = xsize * ysize;
    if (buffer_pixels(win) < need) {
        // 25 % headroom so that small changes of size do not reallocate.
        const int64_t grown = int64_t{need} * 5 / 4;
        if (grown * 2 > INT32_MAX)
            return; // a block size is an int
        void *p = win->wbd_buf ? mem_resize(win->wbd_buf, static_cast<int>(grown * 2))
                               : mem_new(MEM_DYNAMIC, static_cast<int>(grown * 2), "wbd_init");
        if (!p)
            return; // the old buffer and size stay
        win->wbd_buf = static_cast<uint16_t *>(p);
    }
    win->wbd_xsize = static_cast<int16_t>(xsize);
    win->wbd_ysize = static_cast<int16_t>(ysize);
    follow_target(win, wm);
}

void wbd_free(window *win, wmanager *wm)
{
    if (!win)
        return;
    mem_free(win->wbd_buf);
    win->wbd_buf = nullptr;
    win->wbd_xsize = win->wbd_ysize = 0;
    if (wm->wbd_target_win == win) {
        wm->wbd_target = nullptr;
        wm->wbd_target_win = nullptr;
        wm->wbd_target_xsize = wm->wbd_target_ysize = 0;
    }
}

void wbd_begin(window *win, wmanager *wm)
{
    wm->wbd_target_win = win;
    wm->wbd_target = nullptr;
    wm->wbd_target_xsize = wm->wbd_target_ysize = 0;
    if (win)
        follow_target(win, wm);
}

void wbd_clear(wmanager *wm)
{
    if (target_ready(wm))
        std::fill(wm->wbd_target, wm->wbd_target + wm->wbd_target_xsize * wm->wbd_target_ysize, uint16_t{0});
}

void wbd_show(window *win, wmanager *wm)
{
    if (win && win->wbd_buf)
        win_bitmap(win, 0, 0, win->wbd_xsize, win->wbd_ysize, win->wbd_buf, wm);
}

void wbd_show_target(wmanager *wm) { wbd_show(wm->wbd_target_win, wm); }

void wbd_dot(int x, int y, uint16_t color, wmanager *wm)
{
    if (!target_ready(wm) || x < 0 || y < 0 || x >= wm->wbd_target_xsize || y >= wm->wbd_target_ysize)
        return;
    put_translucent(target_pixel(x, y, wm), color, wm->wbd_opacity);
}

void wbd_fill_box(int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm)
{
    if (!target_ready(wm) || wm->wbd_opacity <= 0)
        return;
    clip_rect c;
    if (!clip_box(x, y, xsize, ysize, clip_rect{0, 0, wm->wbd_target_xsize, wm->wbd_target_ysize}, &c))
        return;
    for (int py = c.top; py < c.bottom; py++) {
        uint16_t *p = target_pixel(c.left, py, wm);
        for (int px = c.left; px < c.right; px++, p++)
            put_translucent(p, color, wm->wbd_opacity);
    }
}

void wbd_line(int x1, int y1, int x2, int y2, uint16_t color, wmanager *wm)
{
    if (!target_ready(wm))
        return;
    const int w = wm->wbd_target_xsize, h = wm->wbd_target_ysize;
    if (y1 == y2 || x1 == x2) {
        // Straight lines are clipped directly, both ends included.
        if (y1 == y2 && (y1 < 0 || y1 >= h))
            return;
        if (x1 == x2 && (x1 < 0 || x1 >= w))
            return;
        const int xa = std::max(std::min(x1, x2), 0), xb = std::min(std::max(x1, x2), w - 1);
        const int ya = std::max(std::min(y1, y2), 0), yb = std::min(std::max(y1, y2), h - 1);
        for (int y = ya; y <= yb; y++)
            for (int x = xa; x <= xb; x++)
                put_line_pixel(x, y, color, wm);
        return;
    }
    dda_line<10>(x1, y1, x2, y2, line_bounds{0, 0, w - 1, h - 1},
                 [&](int px, int py) { put_line_pixel(px, py, color, wm); });
}

void wbd_frame(int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm)
{
    wbd_line(x, y, x + xsize, y, color, wm);
    wbd_line(x + xsize, y, x + xsize, y + ysize, color, wm);
    wbd_line(x + xsize, y + ysize, x, y + ysize, color, wm);
    wbd_line(x, y + ysize, x, y, color, wm);
}
