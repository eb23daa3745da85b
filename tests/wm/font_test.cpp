#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wm/wm.h"

namespace {

constexpr int W = 160, H = 120;
constexpr uint16_t BACK = 0x1234, FG = 0xFFFF, BG = 0x0841;

// A small screen of the test's own with one window covering it at (0, 0).
struct text_screen {
    std::vector<uint16_t> fb = std::vector<uint16_t>(W * H, BACK);
    std::unique_ptr<wmanager> wm = std::make_unique<wmanager>();
    window win{};

    text_screen()
    {
        wm->fb = fb.data();
        wm->x_pitch = 1;
        wm->y_pitch = W;
        wm->screen_xsize = W;
        wm->screen_ysize = H;
        wm->lock_count = 1;
        wm->fb_ready = 1;
        wm->wbd_color = 0xFFFF;
        wm->wbd_text_scale = 256;
        wm->wbd_opacity = 255;
        win.visible = 1;
        win.xsize = W;
        win.ysize = H;
        win.reg = region_new_rect(0, 0, W, H);
    }
    ~text_screen()
    {
        region_free(win.reg);
        mem_free(win.wbd_buf);
        win_free_font(wm->font);
    }
    uint16_t at(int x, int y) const { return fb[y * W + x]; }
    // Rows of a drawn rectangle as text: '#' for FG, '.' for BG, '?' for anything else.
    std::vector<std::string> picture(int x, int y, int w, int h) const
    {
        std::vector<std::string> rows;
        for (int r = 0; r < h; r++) {
            std::string row;
            for (int c = 0; c < w; c++)
                row += at(x + c, y + r) == FG ? '#' : at(x + c, y + r) == BG ? '.' : '?';
            rows.push_back(row);
        }
        return rows;
    }
    int changed() const
    {
        int n = 0;
        for (uint16_t p : fb)
            n += p != BACK;
        return n;
    }
};

wm_font *font_from_text(const std::string &text)
{
    std::string bytes = text;
    int h = v3_open_in_memory(bytes.data(), static_cast<int>(bytes.size()));
    if (!h)
        return nullptr;
    wm_font *f = win_load_font_handle(h);
    v3_close(h);
    return f;
}

const std::string TINY = std::string(KVAREL_FIXTURES) + "/fonts/tiny.bdf";

// The rows of a glyph of the built-in face as text.
std::vector<std::string> builtin_rows(int c)
{
    std::vector<std::string> rows;
    for (int r = 0; r < 8; r++) {
        std::string row;
        for (int i = 0; i < 8; i++)
            row += (wm_font8x8.glyph[c][r] << i) & 0x80 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

bool blank(int c)
{
    for (int r = 0; r < 8; r++)
        if (wm_font8x8.glyph[c][r])
            return false;
    return true;
}

// Codes in [first, last] whose glyphs are blank or equal to another in the range.
std::vector<int> blank_or_repeated(int first, int last)
{
    std::vector<int> bad;
    std::set<std::vector<std::string>> seen;
    for (int c = first; c <= last; c++)
        if (blank(c) || !seen.insert(builtin_rows(c)).second)
            bad.push_back(c);
    return bad;
}

} // namespace

TEST(BuiltinFont, FaceCoversItsCodes)
{
    EXPECT_TRUE(blank(0));
    EXPECT_TRUE(blank(' '));
    EXPECT_EQ(blank_or_repeated(1, 31), std::vector<int>{});
    EXPECT_EQ(blank_or_repeated(33, 126), std::vector<int>{}); // every printable ASCII distinct
    EXPECT_EQ(blank_or_repeated(192, 223), std::vector<int>{}); // Cyrillic capitals
    EXPECT_EQ(blank_or_repeated(224, 255), std::vector<int>{}); // Cyrillic small letters
    EXPECT_EQ(blank_or_repeated(128, 191), std::vector<int>{}); // symbols, Ё and ё
    // Ё and ё are their plain letters with marks above.
    EXPECT_NE(builtin_rows(168), builtin_rows(197));
    EXPECT_NE(builtin_rows(184), builtin_rows(229));
    // The zero carries a dot in its middle, where the letter O is open.
    EXPECT_EQ(builtin_rows('0')[3][3], '#');
    EXPECT_EQ(builtin_rows('O')[3][3], '.');
}

TEST(BuiltinFont, CharactersAndTextInWindows)
{
    text_screen s;
    win_char(&s.win, 'A', 3, 4, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(3, 4, 8, 8), builtin_rows('A'));
    EXPECT_EQ(s.changed(), 64);

    // Bytes 1..15 are not drawn but advance; byte 10 starts a new line 8 pixels down.
    text_screen t;
    win_text(&t.win, "a\x01" "b\nc", 10, 20, FG, BG, t.wm.get());
    EXPECT_EQ(t.picture(10, 20, 8, 8), builtin_rows('a'));
    EXPECT_EQ(t.at(18, 20), BACK);
    EXPECT_EQ(t.picture(26, 20, 8, 8), builtin_rows('b'));
    EXPECT_EQ(t.picture(10, 28, 8, 8), builtin_rows('c'));
    EXPECT_EQ(t.changed(), 3 * 64);

    EXPECT_EQ(text_width("abc", t.wm.get()), 24);
    EXPECT_EQ(text_width("", t.wm.get()), 0);
    EXPECT_EQ(text_width("a\nb", t.wm.get()), 24); // line breaks count like characters
    EXPECT_EQ(char_height(t.wm.get()), 8);
}

TEST(FontLoader, ReadsTablesFromTheFile)
{
    wm_font *f = win_load_font(TINY.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->height, 13);
    EXPECT_EQ(f->descent, 2);
    EXPECT_EQ(f->glyph_drop['a'], 2);   // "BBX 6 13 0 -2"
    EXPECT_EQ(f->advance['b'], 5);      // DWIDTH 3 raised to the bitmap width
    EXPECT_EQ(f->advance['W'], 11);
    EXPECT_EQ(f->glyph_xsize['W'], 10); // two bytes per row
    EXPECT_EQ(f->advance[0], 4);        // ENCODING 300 lands on code 0
    EXPECT_EQ(f->glyph_start['b'], 13); // after the 13 rows of "a"
    EXPECT_EQ(f->glyph_start['W'], 13 + 7 + 6);
    EXPECT_EQ(f->glyph_start[0], 13 + 7 + 6 + 6);
    win_free_font(f);
    EXPECT_EQ(win_load_font("missing.bdf"), nullptr);
}

TEST(FontLoader, GlyphsSitOnTheBaseline)
{
    text_screen s;
    s.wm->font = win_load_font(TINY.c_str());
    ASSERT_NE(s.wm->font, nullptr);
    // A glyph as tall as the box with drop = descent starts at the top row of its cell.
    win_char(&s.win, 'a', 0, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(0, 0, 6, 13),
              (std::vector<std::string>{"######", "#....#", "......", "......", "......", "......", "......", "......",
                                        "......", "......", "......", "#....#", "######"}));
    // 7 rows resting on the baseline (drop 0): 4 rows above, the 2 descent rows below.
    win_char(&s.win, 'b', 10, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(10, 0, 5, 13),
              (std::vector<std::string>{".....", ".....", ".....", ".....", "#####", "#....", "#....", "####.",
                                        "#...#", "#...#", "####.", ".....", "....."}));
    EXPECT_EQ(s.at(15, 0), BACK); // the cell is the advance wide
    // A descender (drop 2) fills the bottom rows.
    win_char(&s.win, 'g', 20, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(20, 7, 6, 6),
              (std::vector<std::string>{".####.", "#...#.", ".####.", "....#.", "....#.", ".###.."}));
    // Ten pixels from two bytes per row, padded to the advance of 11.
    win_char(&s.win, 'W', 30, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(30, 8, 11, 3), (std::vector<std::string>{"##########.", "#........#.", "#.#.#.#.#.."}));

    // Byte 10 moves down by the line height: b drawn at (10, 20 + 13).
    text_screen t;
    t.wm->font = win_load_font(TINY.c_str());
    win_text(&t.win, "a\nb", 10, 20, FG, BG, t.wm.get());
    EXPECT_EQ(t.picture(10, 33 + 4, 5, 1), std::vector<std::string>{"#####"});
    EXPECT_EQ(t.changed(), 6 * 13 + 5 * 13);
    EXPECT_EQ(text_width("ab", t.wm.get()), 11);
    EXPECT_EQ(char_width('W', t.wm.get()), 11);
    EXPECT_EQ(char_height(t.wm.get()), 13);
}

TEST(FontLoader, BuiltInDiskFont)
{
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    ASSERT_NE(disk, 0);
    v3_set_disk_handle(disk);
    text_screen s;
    s.wm->font = win_load_font("0:/win_crox1h.bdf");
    v3_close(disk);
    ASSERT_NE(s.wm->font, nullptr);
    EXPECT_EQ(char_height(s.wm.get()), 13);
    EXPECT_EQ(s.wm->font->descent, 2);
    for (int c = 32; c < 127; c++)
        ASSERT_EQ(char_width(c, s.wm.get()), 6) << c;
    EXPECT_EQ(text_width("Kvarel", s.wm.get()), 36);

    // The drawn "A" matches its rows in the file, read here independently.
    std::string bdf = test_read_file(std::string(KVAREL_SOURCE_DIR) + "/data/disk/win_crox1h.bdf");
    size_t at = bdf.find("ENCODING 65\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(bdf.substr(at));
    std::string word;
    int bw = 0, bh = 0, bx = 0, by = 0;
    while (in >> word && word != "BBX") {
    }
    in >> bw >> bh >> bx >> by;
    while (in >> word && word != "BITMAP") {
    }
    std::vector<std::string> want(13, std::string(6, '.'));
    const int top = 13 - bh - (2 + by); // by is the negated drop
    for (int r = 0; r < bh; r++) {
        in >> word;
        int bits = std::stoi(word, nullptr, 16);
        for (int i = 0; i < bw; i++)
            if (bits & (0x80 >> i))
                want[top + r][i] = '#';
    }
    win_char(&s.win, 'A', 0, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(0, 0, 6, 13), want);
}

TEST(FontLoader, OversizedFontsAreRefusedOrClipped)
{
    // Refused: no bounding box, an empty one, or one whose cell exceeds 1024 pixels.
    const char *refused[] = {
        "ENCODING 65\nBBX 8 8 0 0\nBITMAP\nFF\nENDCHAR\n",
        "FONTBOUNDINGBOX 0 13 0 0\n",
        "FONTBOUNDINGBOX 40 40 0 0\n",
        "FONTBOUNDINGBOX 8 200 0 0\n",
        "",
    };
    for (const char *text : refused)
        EXPECT_EQ(font_from_text(text), nullptr) << text;

    // Glyph data beyond the store (8 × 1 box: 256 bytes) is dropped.
    std::string flood = "FONTBOUNDINGBOX 8 1 0 0\nENCODING 65\nBBX 8 1 0 0\nBITMAP\n";
    for (int i = 0; i < 300; i++)
        flood += i < 255 ? "81\n" : "FF\n";
    flood += "ENDCHAR\nENCODING 66\nBBX 8 1 0 0\nBITMAP\n7E\nENDCHAR\n";
    wm_font *f = font_from_text(flood);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mem_get_size(f->bitmap), 256);
    EXPECT_EQ(f->bitmap[254], 0x81);
    EXPECT_EQ(f->bitmap[255], 0xFF);
    EXPECT_EQ(f->glyph_start['B'], 256); // its row found no room
    text_screen s;
    s.wm->font = f;
    win_char(&s.win, 'B', 0, 0, FG, BG, s.wm.get());
    EXPECT_EQ(s.picture(0, 0, 8, 1), std::vector<std::string>{"........"}); // read as blank, not past the store

    // An advance too wide for the cell image is cut to 1024 / height columns; sizes a
    // signed byte cannot hold are limited to 127; signs are dropped.
    text_screen t;
    t.wm->font = font_from_text("FONTBOUNDINGBOX 8 16 0 0\nENCODING 65\nDWIDTH 9999999999 0\nBBX -3 70000 0 -5\n"
                                "BITMAP\nE0\nENDCHAR\n");
    ASSERT_NE(t.wm->font, nullptr);
    EXPECT_EQ(t.wm->font->advance['A'], 127);
    EXPECT_EQ(t.wm->font->glyph_xsize['A'], 3);
    EXPECT_EQ(t.wm->font->glyph_ysize['A'], 127);
    EXPECT_EQ(t.wm->font->glyph_drop['A'], 5);
    win_char(&t.win, 'A', 0, 0, FG, BG, t.wm.get());
    EXPECT_EQ(t.changed(), 64 * 16);
    EXPECT_EQ(t.picture(0, 0, 4, 1), std::vector<std::string>{"###."});
}

// ---- Off-screen text ----------------------------------------------------------------

TEST(OffScreenText, ScaledGlyphsAndFit)
{
    text_screen s;
    wmanager *wm = s.wm.get();
    wbd_init(&s.win, 40, 20, wm);
    wbd_begin(&s.win, wm);
    wbd_clear(wm);
    wm->wbd_color = FG;
    wm->wbd_text_scale = 512;
    EXPECT_EQ(wbd_char('A', 2, 1, wm), 16);
    const std::vector<std::string> glyph = builtin_rows('A');
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(s.win.wbd_buf[(1 + y) * 40 + 2 + x], glyph[y / 2][x / 2] == '#' ? FG : 0) << x << "," << y;

    // Does not fit: nothing drawn, the cell size still returned.
    wbd_clear(wm);
    EXPECT_EQ(wbd_char('A', 40 - 15, 0, wm), 16);
    EXPECT_EQ(wbd_char('A', 0, -1, wm), 16);
    EXPECT_EQ(wbd_char(0, 0, 0, wm), 16);
    // A scale below 256 gives a cell smaller than the 8 pixels drawn: the fit test uses 8.
    wm->wbd_text_scale = 128;
    EXPECT_EQ(wbd_char('A', 40 - 6, 0, wm), 4);
    for (int i = 0; i < 40 * 20; i++)
        ASSERT_EQ(s.win.wbd_buf[i], 0) << i;

    EXPECT_EQ(wbd_text_width("abc", wm), 12);
    wm->wbd_text_scale = 256;
    EXPECT_EQ(wbd_text_width("abc", wm), 24);
    EXPECT_EQ(wbd_char_size(wm), 8);
}

TEST(OffScreenText, InverseBackgroundOpacityAndLines)
{
    text_screen s;
    wmanager *wm = s.wm.get();
    wbd_init(&s.win, 40, 20, wm);
    wbd_begin(&s.win, wm);
    const std::vector<std::string> glyph = builtin_rows('k');
    auto cell = [&](int ox, int oy, int x, int y) { return s.win.wbd_buf[(oy + y) * 40 + ox + x]; };

    struct style_case {
        int inverse, fill_bg, opacity;
        uint16_t set, clear; // expected colour of set and clear glyph pixels (0x0001: untouched)
    };
    const style_case cases[] = {
        {0, 0, 255, FG, 0x0001},
        {0, 1, 255, FG, BG},
        {1, 0, 255, 0x0001, FG},
        {1, 1, 256, BG, FG},
        {0, 0, 128, wm_mix_color(FG, 0x0001, 128), 0x0001},
        {0, 1, 0, 0x0001, 0x0001},
    };
    for (const style_case &c : cases) {
        std::fill(s.win.wbd_buf, s.win.wbd_buf + 40 * 20, uint16_t{0x0001});
        wm->wbd_color = FG;
        wm->wbd_bg_color = BG;
        wm->wbd_inverse = c.inverse;
        wm->wbd_fill_bg = c.fill_bg;
        wm->wbd_opacity = c.opacity;
        wbd_char('k', 3, 2, wm);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(cell(3, 2, x, y), glyph[y][x] == '#' ? c.set : c.clear)
                    << "inverse " << c.inverse << " fill " << c.fill_bg << " opacity " << c.opacity << " at " << x
                    << "," << y;
    }

    // Text: byte 10 returns to the start one cell down, byte 13 is skipped but advances.
    wm->wbd_inverse = 0;
    wm->wbd_fill_bg = 1;
    wm->wbd_opacity = 256;
    wbd_clear(wm);
    wbd_text("a\rb\nc", 1, 1, wm);
    auto drawn = [&](int ox, int oy, int c) {
        std::vector<std::string> g = builtin_rows(c);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                if (cell(ox, oy, x, y) != (g[y][x] == '#' ? FG : BG))
                    return false;
        return true;
    };
    EXPECT_TRUE(drawn(1, 1, 'a'));
    EXPECT_EQ(cell(9, 1, 0, 0), 0); // the carriage return left its cell alone
    EXPECT_TRUE(drawn(17, 1, 'b'));
    EXPECT_TRUE(drawn(1, 9, 'c'));
    wbd_clear(wm);
    wbd_text("a", 40, 0, wm); // starts beyond the buffer
    wbd_text("a", 0, -3, wm);
    for (int i = 0; i < 40 * 20; i++)
        ASSERT_EQ(s.win.wbd_buf[i], 0) << i;
}
