// Fuzz target: the BDF font loader over arbitrary bytes, then every character drawn
// with the loaded font into a small frame buffer (the cell image and the glyph store
// are where a font that lies about its sizes would write or read out of bounds).
// Seeds in corpus/bdf_font/: a few glyphs cut from the built-in disk's font, a glyph
// wider than 8 pixels, glyph data running past the store, and an oversized cell.
#include <vector>

#include "wm/wm.h"

namespace {

constexpr int SCREEN_W = 160, SCREEN_H = 160;

struct drawing_setup {
    std::vector<uint16_t> fb = std::vector<uint16_t>(SCREEN_W * SCREEN_H);
    wmanager wm{};
    window win{};

    drawing_setup()
    {
        wm.fb = fb.data();
        wm.x_pitch = 1;
        wm.y_pitch = SCREEN_W;
        wm.screen_xsize = SCREEN_W;
        wm.screen_ysize = SCREEN_H;
        wm.lock_count = 1;
        wm.fb_ready = 1;
        win.visible = 1;
        win.xsize = SCREEN_W;
        win.ysize = SCREEN_H;
        win.reg = region_new_rect(0, 0, SCREEN_W, SCREEN_H);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static drawing_setup *setup = new drawing_setup();
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    int handle = v3_open_in_memory(bytes.data(), static_cast<int>(size));
    if (!handle)
        return 0;
    wm_font *font = win_load_font_handle(handle);
    v3_close(handle);
    if (!font)
        return 0;
    setup->wm.font = font;
    char text[3] = {0, 10, 0};
    for (int c = 0; c < 256; c++) {
        win_char(&setup->win, c, 3, 5, 0xFFFF, 0x0000, &setup->wm);
        text[0] = static_cast<char>(c ? c : 1);
        win_text(&setup->win, text, -4, 150, 0x1234, 0x4321, &setup->wm);
        if (char_width(c, &setup->wm) < 0)
            __builtin_trap();
    }
    setup->wm.font = nullptr;
    win_free_font(font);
    return 0;
}
