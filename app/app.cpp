// Application shell: start-up (built-in disk, font, logo, desktop, main window), the
// main window "Kvarel" with its editor areas, the divider between them holding the
// master volume bar and the level meter, the global event hook, the sound callback the
// audio thread renders through, and teardown.
//
// Threads: everything here runs on the GUI thread except sound_callback. The engine is
// complete before its pointer is handed to the stream, and the stream is paused before
// the engine is closed, so the audio thread never sees a half-built or freed engine.
// The GUI reads the level and play line from the engine's atomic history and talks to
// the sequencer through its event ring; the only wait for the audio thread is the stop
// on suspend (kvarel_stop waits for the sequencer to answer).
#include "app/app.h"

#include <new>

#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t DESKTOP_COLOR = 0xA514;    // grey[10]
static constexpr uint16_t LOGO_COLOR = 0xF79E;       // grey[15]
static constexpr uint16_t LOGO_FRAME_COLOR = 0x0000;
static constexpr uint16_t DIVIDER_COLOR = 0xC618;    // button_color
static constexpr uint16_t EDITOR_COLOR = 0xD69A;     // notes and sound net editors
static constexpr uint16_t TIMELINE_COLOR = 0x9492;   // grey[9]
static constexpr uint16_t METER_COLOR = 0x738E;      // grey[7], a lit bar of the meter
static constexpr uint16_t VOLUME_BG_COLOR = 0x8410;  // grey[8]
static constexpr uint16_t VOLUME_BAR_COLOR = 0xFFFF;
static constexpr uint16_t VOLUME_TEXT_COLOR = 0xC618;

// global_volume: 256 = 100 %; the bar spans 0 .. 512 (200 %).
static constexpr int VOLUME_UNITY = 256;
static constexpr int VOLUME_MAX = 512;
static constexpr int VOLUME_WHEEL_STEP = 4;

// While the song plays or sound decays, the idle hook must run often enough for the play
// cursor and the meter to move smoothly (at least 25 times a second); a timer of this
// period keeps the main loop from sleeping longer. At rest it is removed.
static constexpr int REFRESH_PERIOD_MS = 20;
// After a key or a pen-down the timer runs at least this long, so that a played note's
// level is seen at once rather than at the loop's next idle wake-up.
static constexpr uint32_t INPUT_AWAKE_MS = 1000;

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

static uint16_t *logo_pixels = nullptr; // block from jpeg_load, freed when the logo closes
static int logo_xsize = 0, logo_ysize = 0;
static wm_font *app_font = nullptr;
static window *desktop_win = nullptr;

static int last_level = 0;       // level drawn by the previous idle step, 0..255
static int last_line = 0;        // play line handled by the previous idle step
static int play_line = 0;        // play line read in this idle step
static uint32_t last_refresh_tick = 0; // last periodic controllers refresh while playing
static int exit_dialog_open = 0; // an "Exit to OS?" dialog is running
static int refresh_timer = -1;   // slot of the fast idle timer, -1 while at rest
static uint32_t awake_until = 0; // tick until which input keeps the timer running

// ---------------------------------------------------------------------------------
// Logo
// ---------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------
// Volume bar
// ---------------------------------------------------------------------------------

static modnet_net *app_net()
{
    return app && app->engine ? app->engine->net : nullptr;
}

static void draw_volume(window *win, wmanager *wm)
{
    modnet_net *net = app_net();
    int volume = net ? net->global_volume.load(std::memory_order_relaxed) : 0;
    int xsize = win->xsize, ysize = win->ysize;
    if (xsize <= 0 || ysize <= 0)
        return;
    if (!win->wbd_buf || win->wbd_xsize != xsize || win->wbd_ysize != ysize)
        wbd_resize(win, xsize, ysize, wm);
    if (!win->wbd_buf)
        return;
    wbd_begin(win, wm);
    wbd_fill_box(0, 0, xsize, ysize, VOLUME_BG_COLOR, wm);
    int count = static_cast<int>(int64_t{xsize} * (volume / 2) / VOLUME_UNITY);
    for (int i = 0; i < count && i < xsize; i += 4)
        wbd_fill_box(i + 1, 1, 3, ysize - 2, VOLUME_BAR_COLOR, wm);

    char text[16];
    int_to_string(static_cast<int>(int64_t{volume} * 100 / VOLUME_UNITY), text);
    mem_strcat(text, "%");
    int text_x = ((count + 3) / 4) * 4 + 2;
    // Near 200 % the text would fall off the right end; it then sits inside the bar.
    int text_w = wbd_text_width(text, wm);
    if (text_x + text_w > xsize - 2)
        text_x = xsize - 2 - text_w;
    uint16_t saved_color = wm->wbd_color;
    int32_t saved_fill = wm->wbd_fill_bg;
    wm->wbd_color = VOLUME_TEXT_COLOR;
    wm->wbd_fill_bg = 0;
    wbd_text(text, text_x, (ysize - wbd_char_size(wm)) / 2, wm);
    wm->wbd_color = saved_color;
    wm->wbd_fill_bg = saved_fill;
    wbd_show(win, wm);
}

static void set_volume(window *win, int volume, wmanager *wm)
{
    modnet_net *net = app_net();
    if (!net)
        return;
    net->global_volume.store(volume, std::memory_order_relaxed);
    wm_lock_screen(wm);
    draw_volume(win, wm);
    wm_unlock_screen(wm);
}

static int32_t volume_handler(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    modnet_net *net = app_net();
    switch (ev->type) {
    case EV_DRAW:
        draw_volume(win, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_MOVE: {
        if (!net || win->xsize <= 0)
            return 1;
        if (ev->buttons & PEN_WHEEL_UP) {
            // Capped at the bar's end: the song file stores at most 200 %.
            int v = net->global_volume.load(std::memory_order_relaxed) + VOLUME_WHEEL_STEP;
            set_volume(win, v > VOLUME_MAX ? VOLUME_MAX : v, wm);
        } else if (ev->buttons & PEN_WHEEL_DOWN) {
            int v = net->global_volume.load(std::memory_order_relaxed) - VOLUME_WHEEL_STEP;
            set_volume(win, v < 0 ? 0 : v, wm);
        } else if (ev->buttons & PEN_LEFT) {
            // The window holds the pen while dragged, so x may leave it on either side.
            int v = (ev->x - win->screen_x) * VOLUME_MAX / win->xsize;
            set_volume(win, v < 0 ? 0 : v > VOLUME_MAX ? VOLUME_MAX : v, wm);
        }
        if (ev->buttons & (PEN_WHEEL_UP | PEN_WHEEL_DOWN))
            undo_record("master volume"); // a wheel notch is a gesture of its own
        return 1;
    }
    case EV_PEN_UP:
        undo_record("master volume");
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Main window
// ---------------------------------------------------------------------------------

static void create_children(window *main_win, kvarel_app *a, wmanager *wm)
{
    int divider_ysize = wm->hires * 4 + 16;
    a->divider = win_create("Divider", 0, static_cast<int16_t>(main_win->ysize / 2), 16,
                            static_cast<int16_t>(divider_ysize), DIVIDER_COLOR, main_win, hdivider_handler, wm);
    win_set_layout(a->divider, CTL_X1, wm, 0, CTL_END);
    win_set_layout(a->divider, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);

    a->volume_win = win_create("Volume", 0, 0, 10, 10, main_win->color, a->divider, volume_handler, wm);
    a->volume_win->flags |= WF_GRAB_PEN;
    win_set_layout(a->volume_win, CTL_X1, wm, CTL_PERCENT, 60, CTL_END);
    win_set_layout(a->volume_win, CTL_Y1, wm, 2, CTL_END);
    win_set_layout(a->volume_win, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(a->volume_win, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    app_status_create(a->divider, wm);

    a->notes_editor = win_create("Notes editor", 0, 0, 10, 10, EDITOR_COLOR, main_win, notes_editor_handler, wm);
    win_set_layout(a->notes_editor, CTL_X1, wm, 0, CTL_END);
    win_set_layout(a->notes_editor, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(a->notes_editor, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    win_set_layout(a->notes_editor, CTL_Y2, wm, CTL_WIN, a->divider, CTL_TOP, CTL_END);

    a->timeline_editor =
        win_create("Timeline editor", 0, 0, 10, 10, TIMELINE_COLOR, main_win, timeline_editor_handler, wm);
    a->sound_net_editor =
        win_create("Sound net editor", 0, 0, 10, 10, EDITOR_COLOR, main_win, sound_net_editor_handler, wm);
    for (window *w : {a->timeline_editor, a->sound_net_editor}) {
        win_set_layout(w, CTL_X1, wm, 0, CTL_END);
        win_set_layout(w, CTL_Y1, wm, CTL_WIN, a->divider, CTL_BOTTOM, CTL_END);
        win_set_layout(w, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(w, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);
    }

    // Typed notes reach the pattern editor whatever holds the focus.
    wm->fallback_win = a->notes_editor;
    if (vdiv_win)
        divider_link(a->divider, vdiv_win, wm);
}

// Allocates and initialises the song engine, then hands it to the audio stream. Null
// (logged) when it cannot be built; the studio then runs without sound.
static kvarel_engine *create_engine()
{
    void *block = mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(kvarel_engine)), "kvarel_handler");
    if (!block)
        return nullptr;
    auto *engine = new (block) kvarel_engine;
    if (kvarel_engine_init(3, engine) != 0) {
        dprint("ERROR: can't start the song engine\n");
        mem_free(block);
        return nullptr;
    }
    // The stream has no callback of its own: the studio gives it its fill and its engine.
    sound_stream_set_callback(sound_callback);
    sound_stream_set_user_data(engine);
    return engine;
}

static void destroy_engine(kvarel_app *a)
{
    // Paused first: once sound_stream_stop returns no render runs, and none starts
    // again until the stream is resumed with the user data cleared.
    sound_stream_stop();
    if (a->engine) {
        kvarel_engine_close(a->engine);
        mem_free(a->engine);
        a->engine = nullptr;
    }
    sound_stream_set_user_data(nullptr);
    app = nullptr;
    sound_stream_play();
}

static void stop_refresh_timer(wmanager *wm)
{
    if (refresh_timer >= 0)
        wm_remove_timer(refresh_timer, wm);
    refresh_timer = -1;
}

static int32_t kvarel_handler(win_event *ev, wmanager *wm)
{
    auto *a = static_cast<kvarel_app *>(ev->win->data);
    switch (ev->type) {
    case EV_DATA_SIZE:
        return static_cast<int32_t>(sizeof(kvarel_app));
    case EV_CREATE:
        if (!a) {
            dprint("ERROR: Event to window (%s) without data\n", ev->win->name);
            return 0;
        }
        app = a;
        selected_synth = 1;
        current_synth = 1;
        a->reserved = 0;
        a->engine = create_engine();
        a->octave = 4;
        a->song_file_name[0] = 0;
        a->current_pattern = 0;
        a->record_mode = 0;
        a->net_view_x = a->net_view_y = 0;
        a->timeline_view_x = a->timeline_view_y = 0;
        last_level = 0;
        last_line = 0;
        exit_dialog_open = 0;
        create_children(ev->win, a, wm);
        song_mark_saved(); // the fresh song counts as unchanged until edited
        undo_reset();
        return 1;
    case EV_CLOSE:
        if (!a)
            return 0;
        stop_refresh_timer(wm);
        app_status_close();
        // The studio ends normally (a crash never gets here): the recovery file goes.
        recovery_remove();
        undo_clear();
        if (wm->fallback_win == a->notes_editor)
            wm->fallback_win = nullptr;
        destroy_engine(a);
        return 1;
    case EV_DRAW:
        win_fill_box(ev->win, 0, 0, ev->win->xsize, ev->win->ysize, ev->win->color, wm);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Global event hook
// ---------------------------------------------------------------------------------

// The meter in the divider, left of the volume bar, growing from its right end.
static void draw_level_meter(window *divider, int level, wmanager *wm)
{
    int w = divider->xsize, h = divider->ysize;
    int x0 = w * 60 / 100 - 6;
    int lit = (w / 2 * level) / 256;
    wm_lock_screen(wm);
    for (int x = x0; x > x0 - w / 2; x -= 4, lit -= 4) {
        win_fill_box(divider, x, 3, 3, h - 6, lit >= 1 ? METER_COLOR : divider->color, wm);
        win_fill_box(divider, x + 3, 3, 1, h - 6, divider->color, wm);
    }
    wm_unlock_screen(wm);
}

static int32_t refresh_tick(void *, wm_timer *, wmanager *) { return 0; }

// Keeps the fast timer while there is something to animate, removes it at rest.
static void update_refresh_timer(bool busy, wmanager *wm)
{
    bool awake = busy || static_cast<int32_t>(awake_until - time_ticks()) > 0;
    if (awake && refresh_timer < 0)
        refresh_timer = wm_add_timer(refresh_tick, nullptr, REFRESH_PERIOD_MS, wm);
    else if (!awake)
        stop_refresh_timer(wm);
}

static void idle_step(wmanager *wm)
{
    kvarel_engine *engine = app->engine;
    bool playing = engine->playing.load(std::memory_order_acquire) != 0;

    int level = (kvarel_get_level(0, engine) + kvarel_get_level(1, engine)) / 2;
    if (app->divider) {
        if (level != 0 || playing)
            draw_level_meter(app->divider, level, wm);
        else if (last_level != 0)
            win_redraw(app->divider, wm);
    }
    int previous_level = last_level;
    last_level = level;

    app_follow_step(wm);
    bool refresh = false;
    play_line = kvarel_get_current_line(engine);
    if (play_line != last_line) {
        uint32_t now = time_ticks();
        if (playing) {
            engine->line_change_time = now;
            win_redraw(app->timeline_editor, wm);
        }
        int pattern = app->current_pattern;
        if (pattern >= 0 && pattern < engine->slot_count && engine->patterns[pattern]) {
            kvarel_pattern_info &info = engine->infos[pattern];
            int line = kvarel_info_line(&info);
            if (line != info.drawn_line) {
                if (pattern_grid_win)
                    win_redraw(pattern_grid_win, wm);
                info.drawn_line = line;
            }
        }
        if (playing && now - last_refresh_tick >= static_cast<uint32_t>(time_ticks_per_second() / 2)) {
            last_refresh_tick = now;
            refresh = true;
        }
        last_line = play_line;
    }
    if (engine->net && engine->net->ctls_changed.exchange(0, std::memory_order_acq_rel))
        refresh = true;
    if (refresh && ctrls_win && ctrls_win->visible) {
        ctrls_rebuild(wm);
        wm_update_regions(wm);
        win_redraw(ctrls_win, wm);
    }
    if (app->sound_net_editor && app->sound_net_editor->visible) {
        update_activity(wm);
        ctrls_idle(wm);
    }

    const bool waiting = app_status_idle(wm) | app_title_idle();
    update_refresh_timer(playing || level != 0 || previous_level != 0 || waiting, wm);
}

static int16_t clamp_position(int pos, int size, int limit)
{
    if (pos > limit - size)
        pos = limit - size;
    return static_cast<int16_t>(pos < 0 ? 0 : pos);
}

// A resized screen keeps the dividers' proportions: the editors above and below (left
// and right) each get their share of the new size. The parents still have the old
// size when the hook sees the event.
static void scale_dividers(wmanager *wm)
{
    if (window *d = app->divider; d && d->parent && d->parent->ysize > 0 && d->parent->ysize != wm->screen_ysize)
        d->y = static_cast<int16_t>(int64_t{d->y} * wm->screen_ysize / d->parent->ysize);
    if (window *v = vdiv_win; v && v->parent && v->parent->xsize > 0 && v->parent->xsize != wm->screen_xsize)
        v->x = static_cast<int16_t>(int64_t{v->x} * wm->screen_xsize / v->parent->xsize);
}

static void keep_dividers_on_screen(wmanager *wm)
{
    if (app->divider)
        app->divider->y = clamp_position(app->divider->y, app->divider->ysize, wm->screen_ysize);
    if (vdiv_win)
        vdiv_win->x = clamp_position(vdiv_win->x, vdiv_win->xsize, wm->screen_xsize);
}

static void ask_exit(wmanager *wm)
{
    exit_dialog_open = 1;
    if (wm_dialog("Exit to OS?", "Yes", "No", wm) == 1 && song_confirm_discard(wm))
        wm_request_exit(0, wm);
    exit_dialog_open = 0;
}

// A dialog, menu or file dialog waits for its answer (it holds the keyboard).
static bool modal_waits(wmanager *wm)
{
    const win_handler modal = wm->focus ? wm->focus->handler : nullptr;
    return modal == dialog_handler || modal == popup_handler || modal == files_handler;
}

// Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo, whichever editor has the keyboard; not
// while a dialog, menu or file dialog waits for its answer (the command that asked goes
// on with the song it asked about). True when the key was one of them.
static bool history_key(int32_t key, wmanager *wm)
{
    if (!(key & KEY_CTRL) || !app || !app->engine)
        return false;
    int code = key & KEY_CODE_MASK;
    if (code >= 'A' && code <= 'Z')
        code += 'a' - 'A';
    const bool undo = code == 'z' && !(key & KEY_SHIFT);
    const bool redo = code == 'y' || (code == 'z' && (key & KEY_SHIFT));
    if (!undo && !redo)
        return false;
    if (modal_waits(wm))
        return true;
    if (undo)
        undo_undo(wm);
    else
        undo_redo(wm);
    return true;
}

int app_event_hook(win_event *event, wmanager *wm)
{
    switch (event->type) {
    case EV_IDLE:
        if (app && app->engine) {
            // A played MIDI note keeps the meter moving as a pressed key does.
            if (midi_in_idle(wm) > 0) {
                awake_until = time_ticks() + INPUT_AWAKE_MS;
                update_refresh_timer(true, wm);
            }
            idle_step(wm);
            pattern_synth_idle(wm);
            // Not while the logo shows: a dialog over it would take the focus the
            // logo's close hands back to the desktop.
            if (!logo_pixels) {
                app_open_start_song(wm);
                recovery_idle(wm);
            }
        }
        return 0;
    case EV_KEY_DOWN:
        awake_until = time_ticks() + INPUT_AWAKE_MS;
        update_refresh_timer(true, wm);
        app_title_soon();
        if (history_key(event->key, wm))
            return 1;
        if (app && app->engine && !modal_waits(wm) && !wm_modal_window(wm) && app_transport_key(event->key, wm))
            return 1;
        // While a dialog, question or menu waits, Escape is its own (a menu closes).
        if ((event->key & KEY_CODE_MASK) != KEY_ESCAPE || exit_dialog_open || wm_modal_window(wm))
            return 0;
        ask_exit(wm);
        return 1;
    case EV_PEN_DOWN:
        awake_until = time_ticks() + INPUT_AWAKE_MS;
        update_refresh_timer(true, wm);
        if (app)
            app_status_pressed(wm);
        return app ? midi_learn_pen(event, wm) : 0;
    case EV_PEN_UP:
        app_title_soon();
        return 0;
    case EV_PEN_MOVE:
        if (event->buttons != 0 || !app)
            return 0;
        // A hover (the window manager hands it to no window): the status area names the
        // icon button under the pen once it rests there.
        app_status_hover(event->win, wm);
        awake_until = time_ticks() + INPUT_AWAKE_MS;
        update_refresh_timer(true, wm);
        return 1;
    case EV_SCREEN_RESIZE:
        // Seen before the desktop takes the new size: the dividers stay on the screen, so
        // the editors between them keep non-negative sizes on a small screen.
        if (app) {
            scale_dividers(wm);
            keep_dividers_on_screen(wm);
        }
        return 0;
    case EV_SUSPEND:
        if (app && app->engine)
            kvarel_stop(app->engine);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------
// Start-up, teardown, sound
// ---------------------------------------------------------------------------------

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
    // Before the main window: its engine's default patch makes the module windows.
    app_module_windows_install(wm);
    window *main_win = win_create("Kvarel", 0, 0, desktop_win->xsize, desktop_win->ysize, DESKTOP_COLOR,
                                  desktop_win, kvarel_handler, wm);
    win_set_layout(main_win, CTL_X1, wm, 0, CTL_END);
    win_set_layout(main_win, CTL_Y1, wm, 0, CTL_END);
    win_set_layout(main_win, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    win_set_layout(main_win, CTL_Y2, wm, CTL_PERCENT, 100, CTL_END);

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
    recovery_start();
    midi_in_start(nullptr);
    return 0;
}

void app_deinit(wmanager *wm)
{
    stop_refresh_timer(wm);
    midi_in_stop();
    win_remove(desktop_win, wm);
    desktop_win = nullptr;
    // After the engine has closed: its modules removed their windows through the hooks.
    app_module_windows_install(nullptr);
    sample_editor_free_clipboard();
    sample_dialog_chosen(nullptr);
    win_free_font(app_font);
    app_font = nullptr;
    wm->font = nullptr;
    mem_free(logo_pixels);
    logo_pixels = nullptr;
    pattern_grid_win = editor_win = nullptr;
    status_win = nullptr;
    status_text = nullptr;
}

int sound_callback(int16_t *buffer, int frames, int freq, void *user_data)
{
    auto *engine = static_cast<kvarel_engine *>(user_data);
    if (!engine)
        return 0;
    kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, freq, frames, engine);
    return 1;
}
