// The whole toolkit on one screen, with the studio's own font: buttons in every state,
// scroll bars and sliders, three popup menus, framed windows with a label and dividers,
// and the message dialog over them. Writes "toolkit_screenshot.png" into the working
// folder (inside the build folder) for people to look at, and checks that nothing was
// drawn where only the desktop shows.
#include "toolkit_fixture.h"

namespace {

using namespace toolkit;

class ToolkitScreenshotTest : public ToolkitTest {
protected:
    void TearDown() override
    {
        wm()->font = nullptr;
        win_free_font(font);
        ToolkitTest::TearDown();
    }
    window *button(const char *caption, int x, int y, int xs, int ys, uint16_t color = 0)
    {
        return win_create(caption, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xs),
                          static_cast<int16_t>(ys), color ? color : wm()->button_color, root, button_handler, wm());
    }
    window *bar(const char *name, int x, int y, int xs, int ys, int vertical, int reverse = 0, int flat = 0,
                int value_display = 0)
    {
        next_scrollbar = scrollbar_options{vertical, reverse, value_display, flat};
        return win_create(name, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xs),
                          static_cast<int16_t>(ys), wm()->scroll_color, root, scrollbar_handler, wm());
    }
    // A popup menu left open (the focus is taken from it without telling it, so that the
    // next one does not close it).
    window *menu(const char *title, const char *items, int x, int y, int32_t level_max = 0, int32_t *level = nullptr)
    {
        next_popup_items = items;
        next_popup_level_max = level_max;
        next_level = level;
        window *m = win_create(title, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, wm()->menu_color, root,
                               popup_handler, wm());
        return m;
    }
    wm_font *font = nullptr;
};

TEST_F(ToolkitScreenshotTest, EveryControlInEveryState)
{
    const int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    ASSERT_NE(disk, 0);
    v3_set_disk_handle(disk);
    font = win_load_font("0:/win_crox1h.bdf");
    v3_close(disk);
    ASSERT_NE(font, nullptr);
    wm()->font = font;
    win_remove(editor, wm());
    editor = nullptr;
    const int cs = wm()->control_size;

    // Top: buttons (normal, pressed, flat, image, arrows, levels).
    button("Normal", 4, 4, 90, cs);
    window *pressed = button("Pressed", 98, 4, 90, cs);
    next_button.flat = 1;
    button("Flat", 192, 4, 90, cs);
    static uint16_t note_icon[12 * 12];
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) {
            bool head = (x - 4) * (x - 4) + (y - 9) * (y - 9) <= 5;
            bool stem = x == 6 && y <= 9;
            bool flag = y < 3 && x >= 6 && x <= 6 + y + 2;
            note_icon[y * 12 + x] = head || stem || flag ? 0x0010 : 0xFFFF;
        }
    next_button.image = note_icon;
    next_button.image_fill = 1;
    next_button.image_xsize = 12;
    next_button.image_ysize = 12;
    button("icon", 286, 4, 30, cs);
    const char *arrows[] = {"\x1e", "\x1f", "\x11", "\x10"};
    for (int i = 0; i < 4; i++)
        button(arrows[i], 320 + i * (cs + 2), 4, cs, cs);
    static int32_t levels[3] = {0, 50, 100};
    for (int i = 0; i < 3; i++) {
        next_button.level_max = 100;
        next_level = &levels[i];
        button("level", 420 + i * 22, 4, 20, cs);
    }
    next_level = nullptr;

    // Scroll bars: horizontal normal, flat, dragged, reversed; two sliders.
    window *h1 = bar("h", 4, 32, 230, cs, 0);
    window *h2 = bar("h flat", 240, 32, 230, cs, 0, 0, 1);
    window *h3 = bar("h drag", 4, 60, 230, cs, 0);
    window *h4 = bar("h reverse", 240, 60, 230, cs, 0, 1);
    window *s1 = bar("slider", 4, 88, 230, cs, 0, 0, 0, 1);
    window *s2 = bar("slider 2", 240, 88, 230, cs, 0, 0, 0, 1);
    scrollbar_set(h1, 30, 100, 20, 1);
    scrollbar_set(h2, 70, 100, 20, 1);
    scrollbar_set(h3, 50, 100, 20, 1);
    scrollbar_set(h4, 30, 100, 20, 1);
    scrollbar_set(s1, 125 - 32, 255 - 32, 32, 1);
    scrollbar_set_shown_offset(s1, 32, wm());
    scrollbar_set_name(s1, "Tempo", wm());
    scrollbar_set(s2, 700, 1000, 250, 1);
    scrollbar_set_name(s2, "Cutoff (Hz)", wm());
    // Left: vertical normal, flat, reversed.
    window *v1 = bar("v", 4, 130, cs, 210, 1);
    window *v2 = bar("v flat", 30, 130, cs, 210, 1, 0, 1);
    window *v3 = bar("v reverse", 56, 130, cs, 210, 1, 1);
    scrollbar_set(v1, 10, 100, 30, 1);
    scrollbar_set(v2, 60, 100, 10, 1);
    scrollbar_set(v3, 10, 100, 30, 1);

    // Bottom: two framed windows, one with a label and a pair of dividers.
    window *f1 = win_create_framed("Synth editor", 9, 375, 290, 80, wm()->grey[13], root, nullptr, 0, wm());
    window *panel = f1->childs[0];
    win_create("Cutoff", 4, 4, 80, 20, 0, panel, label_handler, wm());
    window *hd = win_create("Divider", 0, 30, 290, 14, 0xC618, panel, hdivider_handler, wm());
    window *vd = win_create("vdiv", 140, 44, 14, 36, 0xC618, panel, vdivider_handler, wm());
    divider_link(hd, vd, wm());
    win_create_framed("Sample editor", 325, 375, 150, 80, 0xFFFF, root, nullptr, 0, wm());

    win_show(root, wm());
    wm_update_regions(wm());
    win_redraw(root, wm());

    // States driven by the pen: a slider held, a button held down.
    window *knob_bar = h3;
    const int knob = knob_bar->screen_x + cs + static_cast<scrollbar_data *>(knob_bar->data)->slider_pos + 3;
    down(knob, knob_bar->screen_y + 5);
    down(pressed->screen_x + 10, pressed->screen_y + 5);
    run();

    // Right: menus with a title and a highlighted item, without title, with a level.
    window *m1 = menu("Edit", "Undo\nRedo\nCut\nCopy\nPaste", 490, 4);
    win_show(m1, wm());
    wm_update_regions(wm());
    down(m1->screen_x + 10, m1->screen_y + char_height(wm()) + 6 + char_height(wm()) + 2);
    run();
    wm()->focus = nullptr;
    window *m2 = menu("", "Load\nSave\nExport", 570, 4);
    wm()->focus = nullptr;
    static int32_t volume = 90;
    window *m3 = menu("Volume", "Mute\nSolo", 500, 150, 256, &volume);
    wm()->focus = nullptr;
    for (window *m : {m2, m3})
        win_show(m, wm());
    wm_update_regions(wm());
    win_redraw(root, wm());

    // The dialog over everything; the picture is taken while it is open.
    int shot = -1;
    bool clean = true;
    on_step = [&](int) {
        if (shot >= 0)
            return;
        shot = display_headless_screenshot("toolkit_screenshot.png");
        // Wherever only the desktop shows, its colour is untouched.
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if (wm_window_at(x, y, wm()) == root && pixel(x, y) != root->color)
                    clean = false;
        key(SYSKEY_ESCAPE);
    };
    EXPECT_EQ(wm_dialog("Exit to OS?\nUnsaved changes to the song\nwill be lost.", "Yes", "No", wm()), 0);
    EXPECT_EQ(shot, 0);
    EXPECT_TRUE(clean);
    EXPECT_EQ(static_cast<button_data *>(pressed->data)->pressed, 1);
    EXPECT_EQ(static_cast<scrollbar_data *>(h3->data)->dragging, 1);
}

} // namespace
