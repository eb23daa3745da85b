// Fonts: the BDF loader, character and text drawing in windows with the current font
// (a loaded font, or the built-in 8×8 face when none), and off-screen text with the
// built-in face, scaled.
#include <algorithm>
#include <string_view>

#include "wm/wm.h"

namespace {

constexpr int TOKEN_MAX = 64;
constexpr int FONT_FIELD_MAX = 127; // the int8 tables of the record
// A number in a font file is read up to this value; anything larger means the same.
constexpr int NUMBER_MAX = 1 << 20;

// Buffered reading of the font file through the file layer.
struct bdf_reader {
    int handle;
    uint8_t buf[2048];
    int pos, len;
    bool end;
};

int reader_peek(bdf_reader *r)
{
    if (r->pos == r->len) {
        if (r->end)
            return -1;
        r->len = v3_read(r->buf, 1, sizeof r->buf, r->handle);
        r->pos = 0;
        if (r->len <= 0) {
            r->len = 0;
            r->end = true;
            return -1;
        }
    }
    return r->buf[r->pos];
}

bool is_token_start(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads the next token of at most `limit` characters: everything up to the first
// letter, digit or underscore is skipped (so numbers lose their sign), then characters
// are collected up to a space, carriage return or line feed. False at the end of file.
bool read_token(bdf_reader *r, char *token, int limit)
{
    int c;
    while ((c = reader_peek(r)) >= 0 && !is_token_start(c))
        r->pos++;
    if (c < 0)
        return false;
    int n = 0;
    while (n < limit && (c = reader_peek(r)) >= 0 && c != ' ' && c != '\r' && c != '\n') {
        token[n++] = static_cast<char>(c);
        r->pos++;
    }
    token[n] = 0;
    return true;
}

// The digits a token holds, read as a decimal number (0 when it starts with none).
int token_number(const char *token)
{
    int v = 0;
    for (const char *p = token; *p >= '0' && *p <= '9'; p++)
        v = std::min(v * 10 + (*p - '0'), NUMBER_MAX);
    return v;
}

int read_number(bdf_reader *r)
{
    char token[TOKEN_MAX + 1];
    return read_token(r, token, TOKEN_MAX) ? token_number(token) : 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

int8_t field(int v) { return static_cast<int8_t>(std::clamp(v, 0, FONT_FIELD_MAX)); }

// Reads the file into a zeroed record. False when no usable bitmap store came of it.
bool parse_bdf(bdf_reader *r, wm_font *f)
{
    char token[TOKEN_MAX + 1];
    int current = 0;  // character the keywords apply to
    int stored = 0;   // bitmap bytes stored so far
    int store_size = 0;
    bool dropped = false;
    while (read_token(r, token, TOKEN_MAX)) {
        const std::string_view key(token);
        if (key == "FONTBOUNDINGBOX") {
            const int w = read_number(r), h = read_number(r);
            if (f->bitmap) {
                dprint("ERROR: font: second FONTBOUNDINGBOX ignored\n");
                continue;
            }
            // Glyphs as wide as the box must fit the cell image.
            if (w < 1 || h < 1 || w > FONT_FIELD_MAX || h > FONT_FIELD_MAX || w * h > WM_FONT_CELL_PIXELS) {
                dprint("ERROR: font: bounding box %d x %d is not supported\n", w, h);
                return false;
            }
            f->height = h;
            store_size = (w + 7) / 8 * 256 * h;
            f->bitmap = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, store_size, "win_load_font"));
            if (!f->bitmap)
                return false;
            mem_set(f->bitmap, store_size, 0);
        } else if (key == "FONT_DESCENT") {
            f->descent = std::min(read_number(r), WM_FONT_CELL_PIXELS);
        } else if (key == "ENCODING") {
            const int n = read_number(r);
            current = n < 256 ? n : 0;
            f->glyph_start[current] = stored;
        } else if (key == "DWIDTH") {
            f->advance[current] = field(read_number(r));
        } else if (key == "BBX") {
            const int w = read_number(r), h = read_number(r);
            read_number(r); // horizontal offset, unused
            const int y = read_number(r);
            f->glyph_xsize[current] = field(w);
            f->glyph_ysize[current] = field(h);
            f->glyph_drop[current] = field(y);
            if (f->advance[current] < f->glyph_xsize[current])
                f->advance[current] = f->glyph_xsize[current];
        } else if (key == "BITMAP") {
            // Two hex digits per byte; a row wider than 8 pixels comes as several groups.
            while (read_token(r, token, 2) && !(token[0] == 'E' && token[1] == 'N')) {
                if (stored < store_size) {
                    f->bitmap[stored++] = static_cast<uint8_t>(hex_value(token[0]) << 4 | hex_value(token[1]));
                } else if (!dropped) {
                    dprint("ERROR: font: glyph data beyond the bitmap store dropped\n");
                    dropped = true;
                }
            }
        }
    }
    if (!f->bitmap) {
        dprint("ERROR: font: no FONTBOUNDINGBOX\n");
        return false;
    }
    return true;
}

// The byte at `index` of the glyph store, 0 outside it.
uint8_t glyph_byte(const wm_font *f, int64_t index)
{
    return index >= 0 && index < mem_get_size(f->bitmap) ? f->bitmap[index] : 0;
}

// ---- Off-screen text ------------------------------------------------------------------

int cell_size(const wmanager *wm) { return wm->wbd_text_scale / 32; }

void put_glyph_pixel(uint16_t *p, uint16_t color, int opacity)
{
    if (opacity >= 255)
        *p = color;
    else if (opacity > 0)
        *p = wm_mix_color(color, *p, opacity);
}

} // namespace

wm_font *win_load_font(const char *path)
{
    int handle = v3_open(path, "rb");
    if (!handle) {
        dprint("ERROR: can't open font %s\n", path);
        return nullptr;
    }
    wm_font *f = win_load_font_handle(handle);
    v3_close(handle);
    return f;
}

wm_font *win_load_font_handle(int handle)
{
    auto *f = static_cast<wm_font *>(mem_new(MEM_DYNAMIC, sizeof(wm_font), "win_load_font"));
    if (!f)
        return nullptr;
    // Characters without an ENCODING keep zero sizes: they draw nothing and do not advance.
    mem_set(f, sizeof(wm_font), 0);
    bdf_reader r{};
    r.handle = handle;
    if (!parse_bdf(&r, f)) {
        win_free_font(f);
        return nullptr;
    }
    return f;
}

void win_free_font(wm_font *font)
{
    if (!font)
        return;
    mem_free(font->bitmap);
    mem_free(font);
}

void win_char(window *win, int c, int x, int y, uint16_t fg, uint16_t bg, wmanager *wm)
{
    c &= 255;
    wm_font *f = wm->font;
    if (!f) {
        uint16_t cell[64];
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < 8; i++)
                cell[r * 8 + i] = (wm_font8x8.glyph[c][r] << i) & 0x80 ? fg : bg;
        win_bitmap(win, x, y, 8, 8, cell, wm);
        return;
    }
    const int height = f->height;
    int width = std::max<int>(f->advance[c], 0);
    // A DWIDTH wider than the bounding box may not fit the cell image: cut it.
    if (height <= 0 || width <= 0)
        return;
    width = std::min(width, WM_FONT_CELL_PIXELS / height);

    const int gx = std::max<int>(f->glyph_xsize[c], 0), gy = std::max<int>(f->glyph_ysize[c], 0);
    const int row_bytes = (gx + 7) / 8;
    int top = 0; // blank rows above the glyph, which sits on the baseline
    if (gy < height)
        top = std::max(0, height - gy - (f->descent - f->glyph_drop[c]));
    std::fill(f->cell, f->cell + width * height, bg);
    for (int r = 0; r < gy && top + r < height; r++) {
        const int64_t row_start = int64_t{f->glyph_start[c]} + int64_t{r} * row_bytes;
        uint16_t *out = f->cell + (top + r) * width;
        for (int i = 0; i < gx && i < width; i++) {
            if ((glyph_byte(f, row_start + i / 8) << (i % 8)) & 0x80)
                out[i] = fg;
        }
    }
    win_bitmap(win, x, y, width, height, f->cell, wm);
}

void win_text(window *win, const char *text, int x, int y, uint16_t fg, uint16_t bg, wmanager *wm)
{
    if (!text)
        return;
    int pen_x = x;
    for (const char *p = text; *p; p++) {
        const int c = static_cast<uint8_t>(*p);
        if (c == 10) {
            pen_x = x;
            y += char_height(wm);
            continue;
        }
        if (c > 15)
            win_char(win, c, pen_x, y, fg, bg, wm);
        pen_x += char_width(c, wm);
    }
}

int char_width(int c, wmanager *wm)
{
    return wm->font ? std::max<int>(wm->font->advance[c & 255], 0) : 8;
}

int char_height(wmanager *wm) { return wm->font ? wm->font->height : 8; }

int text_width(const char *text, wmanager *wm)
{
    int w = 0;
    for (const char *p = text; p && *p; p++)
        w += char_width(static_cast<uint8_t>(*p), wm);
    return w;
}

// ---- Off-screen text ----------------------------------------------------------------

int wbd_char(int c, int x, int y, wmanager *wm)
{
    const int cell = cell_size(wm);
    c &= 255;
    const int scale = wm->wbd_text_scale >= 512 ? 2 : 1;
    // Fit test on the larger of the cell and the drawn glyph: a scale below 256 gives a
    // cell smaller than the 8 pixels drawn.
    const int extent = std::max(cell, 8 * scale);
    if (c == 0 || x < 0 || y < 0 || !wm->wbd_target || x > wm->wbd_target_xsize - extent ||
        y > wm->wbd_target_ysize - extent)
        return cell;
    const int opacity = wm->wbd_opacity;
    for (int r = 0; r < 8; r++) {
        uint8_t bits = wm_font8x8.glyph[c][r];
        if (wm->wbd_inverse)
            bits = static_cast<uint8_t>(~bits);
        for (int i = 0; i < 8; i++) {
            const bool set = (bits << i) & 0x80;
            if (!set && !wm->wbd_fill_bg)
                continue;
            const uint16_t color = set ? wm->wbd_color : wm->wbd_bg_color;
            for (int dy = 0; dy < scale; dy++) {
                uint16_t *p = wm->wbd_target + static_cast<intptr_t>(y + r * scale + dy) * wm->wbd_target_xsize +
                              x + i * scale;
                for (int dx = 0; dx < scale; dx++)
                    put_glyph_pixel(p + dx, color, opacity);
            }
        }
    }
    return cell;
}

void wbd_text(const char *text, int x, int y, wmanager *wm)
{
    if (!text || y < 0 || x >= wm->wbd_target_xsize)
        return;
    const int cell = cell_size(wm);
    int pen_x = x;
    for (const char *p = text; *p; p++) {
        const int c = static_cast<uint8_t>(*p);
        if (c == 10) {
            pen_x = x;
            y += cell;
            continue;
        }
        if (c != 13)
            wbd_char(c, pen_x, y, wm);
        pen_x += cell;
    }
}

int wbd_text_width(const char *text, wmanager *wm) { return cell_size(wm) * mem_strlen(text); }

int wbd_char_size(wmanager *wm) { return cell_size(wm); }
