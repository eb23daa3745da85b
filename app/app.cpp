// Application shell. Until the studio's editors exist, start-up shows the desktop with
// the logo from the built-in disk; a tap, a key or losing the focus closes the logo,
// Escape ends the program. The sound callback renders the song engine the stream holds.
#include "app/app.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t DESKTOP_COLOR = 0xA514; // grey[10]
static constexpr uint16_t LOGO_COLOR = 0xF79E;    // grey[15]
static constexpr uint16_t LOGO_FRAME_COLOR = 0x0000;

static uint16_t *logo_pixels = nullptr; // block from jpeg_load, freed when the logo closes
static int logo_xsize = 0, logo_ysize = 0;
static wm_font *app_font = nullptr;
static window *desktop_win = nullptr;

kvarel_app *app = nullptr;
int selected_synth = 1;
int current_synth = 1;
int new_synth_x = 512, new_synth_y = 512;
window *pattern_grid_win = nullptr;
window *editor_win = nullptr;
window *net_editor_win = nullptr;
window *ctrls_win = nullptr;
window *net_view_win = nullptr;
window *vdiv_win = nullptr;
window *status_win = nullptr;
const char *status_text = nullptr;

// The root: follows the screen size, swallows pen input, drawn in its colour.
static int32_t desktop_handler(win_event *ev, wmanager *wm)
{
    switch (ev->type) {
    case EV_SCREEN_RESIZE:
        ev->win->x = 0;
        ev->win->y = 0;
        ev->win->xsize = static_cast<int16_t>(wm->screen_xsize);
        ev->win->ysize = static_cast<int16_t>(wm->screen_ysize);
        return 0;
    case EV_PEN_DOUBLE:
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

static void close_logo(window *logo, wmanager *wm)
{
    win_hide(logo, wm);
    win_set_focus(desktop_win, wm);
    wm_update_regions(wm);
    win_redraw(desktop_win, wm);
    mem_free(logo_pixels);
    logo_pixels = nullptr;
}

static int32_t logo_handler(win_event *ev, wmanager *wm)
{
    window *logo = ev->win;
    switch (ev->type) {
    case EV_DRAW:
        if (logo_pixels)
            win_bitmap(logo, 0, 0, logo_xsize, logo_ysize, logo_pixels, wm);
        else
            win_fill_box(logo, 0, 0, logo->xsize, logo->ysize, logo->color, wm);
        win_frame(logo, 0, 0, logo->xsize, logo->ysize, LOGO_FRAME_COLOR, wm);
        return 1;
    case EV_PEN_DOWN:
        return 1;
    case EV_PEN_UP:
    case EV_KEY_DOWN:
    case EV_FOCUS_OUT:
        if (logo->visible)
            close_logo(logo, wm);
        return 1;
    default:
        return 0;
    }
}

int app_init(wmanager *wm)
{
    // The built-in disk is open only while its members are read.
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    app_font = win_load_font("0:/win_crox1h.bdf");
    wm->font = app_font;
    logo_pixels = jpeg_load("0:/logo_small.jpg");
    logo_xsize = logo_pixels ? jpeg_width : 0;
    logo_ysize = logo_pixels ? jpeg_height : 0;
    v3_close(disk);

    desktop_win = win_create("Desktop", 0, 0, static_cast<int16_t>(wm->screen_xsize),
                             static_cast<int16_t>(wm->screen_ysize), DESKTOP_COLOR, nullptr, desktop_handler, wm);
    window *logo = nullptr;
    if (logo_pixels) {
        logo = win_create("Logo", static_cast<int16_t>((desktop_win->xsize - logo_xsize) / 2),
                          static_cast<int16_t>((desktop_win->ysize - logo_ysize) / 2), static_cast<int16_t>(logo_xsize),
                          static_cast<int16_t>(logo_ysize), LOGO_COLOR, desktop_win, logo_handler, wm);
    }
    win_set_focus(logo, wm);
    win_show(desktop_win, wm);
    wm_update_regions(wm);
    win_redraw(desktop_win, wm);
    return 0;
}

void app_deinit(wmanager *wm)
{
    win_remove(desktop_win, wm);
    desktop_win = nullptr;
    win_free_font(app_font);
    app_font = nullptr;
    wm->font = nullptr;
    mem_free(logo_pixels);
    logo_pixels = nullptr;
}

int app_event_hook(win_event *event, wmanager *wm)
{
    if (event->type == EV_KEY_DOWN && (event->key & KEY_CODE_MASK) == KEY_ESCAPE) {
        wm_request_exit(0, wm);
        return 1;
    }
    return 0;
}

int sound_callback(int16_t *buffer, int frames, int freq, void *user_data)
{
    auto *engine = static_cast<kvarel_engine *>(user_data);
    if (!engine)
        return 0;
    kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, freq, frames, engine);
    return 1;
}
