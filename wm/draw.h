// Colours, screen drawing primitives, off-screen buffers, fonts and text.
//
// Colours are RGB565 (red bits 15-11, green 10-5, blue 4-0) and go to the frame buffer
// unchanged. Window primitives take coordinates relative to the window's top-left
// corner, clip to the window's visible region (and to the screen), and do nothing when
// the window is none, invisible, has no region, or the frame buffer is not ready
// (fb_ready 0). They do not lock the screen: inside EV_DRAW the manager holds the lock,
// elsewhere the caller brackets its drawing with wm_lock_screen / wm_unlock_screen.
//
// Off-screen primitives draw into the selected buffer (wbd_begin), clipped to it, and
// honour the manager's off-screen drawing state (pen colour, opacity, text scale...).
//
// Included by wm/wm.h before the records are complete: only pointers to them here.
#pragma once

#include <cstdint>

struct window;
struct wmanager;

// ---------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------

// RGB565 from 8-bit channels (low bits dropped).
constexpr uint16_t wm_rgb(int r, int g, int b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
// Grey of a level 0..255: red and blue level >> 3, green level >> 2.
uint16_t wm_grey_level(int level);
// Mixes with weights out of 64 (the manager's white and black are the extremes).
uint16_t wm_bevel_light(uint16_t color, const wmanager *wm);
uint16_t wm_bevel_dark(uint16_t color, const wmanager *wm);
uint16_t wm_pressed_color(uint16_t color, const wmanager *wm); // a pressed button
// `src` over `dst` with opacity 0 (dst) .. 256 (src).
uint16_t wm_mix_color(uint16_t src, uint16_t dst, int opacity);

// ---------------------------------------------------------------------------------
// Window primitives
// ---------------------------------------------------------------------------------

void win_fill_box(window *win, int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm);
// Both end points included.
void win_line(window *win, int x1, int y1, int x2, int y2, uint16_t color, wmanager *wm);
// One-pixel outline touching x .. x + xsize - 1 and y .. y + ysize - 1.
void win_frame(window *win, int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm);
// The same outline in the bevel light and dark of `color`: raised puts the light on the
// top and right edges and the dark on the left and bottom; not raised the other way.
void win_bevel(window *win, int x, int y, int xsize, int ysize, uint16_t color, int raised, wmanager *wm);
// Copies an xsize × ysize image (rows of xsize pixels) with its corner at (x, y).
void win_bitmap(window *win, int x, int y, int xsize, int ysize, const uint16_t *pixels, wmanager *wm);

// ---------------------------------------------------------------------------------
// Off-screen buffers
// ---------------------------------------------------------------------------------

// Replaces the window's buffer by one of xsize × ysize pixels (contents undefined).
void wbd_init(window *win, int xsize, int ysize, wmanager *wm);
// Records a new size, growing the buffer (to 1.25 × the pixels needed, old bytes kept)
// only when it holds too few pixels.
void wbd_resize(window *win, int xsize, int ysize, wmanager *wm);
void wbd_free(window *win, wmanager *wm);
// Selects the window's buffer as the target of the wbd_ drawing calls.
void wbd_begin(window *win, wmanager *wm);
void wbd_clear(wmanager *wm); // every target pixel to 0
// Copies the window's whole buffer to the window at (0, 0).
void wbd_show(window *win, wmanager *wm);
void wbd_show_target(wmanager *wm);
void wbd_dot(int x, int y, uint16_t color, wmanager *wm);
void wbd_fill_box(int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm);
void wbd_line(int x1, int y1, int x2, int y2, uint16_t color, wmanager *wm);
// Four lines from (x, y) to (x + xsize, y + ysize): one pixel larger than the box.
void wbd_frame(int x, int y, int xsize, int ysize, uint16_t color, wmanager *wm);
// Built-in font, scaled by wbd_text_scale (256: 8-pixel cells, 512: 16-pixel cells).
// Returns the cell size, also when nothing was drawn.
int wbd_char(int c, int x, int y, wmanager *wm);
void wbd_text(const char *text, int x, int y, wmanager *wm);
int wbd_text_width(const char *text, wmanager *wm);
int wbd_char_size(wmanager *wm);

// ---------------------------------------------------------------------------------
// Fonts and text
// ---------------------------------------------------------------------------------

constexpr int WM_FONT_CELL_PIXELS = 1024;

// A proportional font loaded from a BDF file (block "win_load_font"). Glyph rows take
// ceil(glyph_xsize / 8) bytes each, most significant bit leftmost.
struct wm_font {
    uint8_t *bitmap; // rows of every glyph in file order, block "win_load_font"
    int8_t glyph_xsize[256]; // bitmap width (BBX), 0..127
    int8_t advance[256];     // horizontal advance (DWIDTH, at least the bitmap width)
    int8_t glyph_ysize[256]; // bitmap rows (BBX)
    int8_t glyph_drop[256];  // bitmap bottom row below the baseline
    int32_t descent;         // FONT_DESCENT
    int32_t height;          // line height: the bounding box height
    int32_t glyph_start[256]; // index in bitmap of each glyph's first byte
    uint16_t cell[WM_FONT_CELL_PIXELS]; // scratch image of one character cell
};

// The built-in face: 256 glyphs of 8 rows, bit 7 leftmost. Codes 32-126 ASCII, 1-31
// symbols, 192-255 Cyrillic in the Windows-1251 arrangement (with 168 and 184), the
// rest of 128-191 Greek letters, box and mathematical signs.
struct wm_font8x8_table {
    uint8_t glyph[256][8];
};
extern const wm_font8x8_table wm_font8x8;

// Loads a BDF font; none when the file cannot be opened or holds no usable bounding box
// (logged). Glyph data beyond the bitmap store is dropped, never written past it.
wm_font *win_load_font(const char *path);
// The same from a file that is already open (read from its current position; the
// handle stays open).
wm_font *win_load_font_handle(int handle);
void win_free_font(wm_font *font); // none is ignored
// Character c in the current font with its top-left corner at (x, y): set pixels in
// fg, the rest of the cell in bg.
void win_char(window *win, int c, int x, int y, uint16_t fg, uint16_t bg, wmanager *wm);
// A zero-terminated byte string; byte 10 starts a new line, bytes 1..15 are not drawn
// but advance.
void win_text(window *win, const char *text, int x, int y, uint16_t fg, uint16_t bg, wmanager *wm);
int char_width(int c, wmanager *wm);
int char_height(wmanager *wm);
int text_width(const char *text, wmanager *wm); // null or empty: 0
