// Song commands that talk to files: Load song, Save song, Save song as and Export to
// WAV through the file dialog, the export's choices (format, range, tail, stems), the
// export progress dialog with its Cancel button, and the song properties dialog (name,
// BPM, speed).
//
// A failed load or save tells the user in a dialog and changes nothing: the song stays
// as it was in the studio (the reader builds the new song aside and swaps it in only
// when the file was read through) and the file on disk stays as it was (the writer
// writes beside it and renames). The studio's remembered file name follows only a
// load or save that went through, so a later "Save song" never writes over a file that
// could not be read.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/app.h"
#include "app/sound_net.h"
#include "modnet/modnet.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t DIALOG_FIELD_COLOR = 0xD69A;
static constexpr uint16_t BUTTON_COLOR = 0xC618;
static constexpr uint16_t PROGRESS_COLOR = 0xA514;

static int scroll_height(wmanager *wm) { return char_height(wm) + (wm->hires ? 6 : 0); }

const char *song_file_part(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return last;
}

// The folder song dialogs open in: the current song's (its file's row chosen), or none
// (the dialog's remembered folder).
static const char *song_dialog_start() { return app && app->song_file_name[0] ? app->song_file_name : nullptr; }

// A path from the file dialog copied before the next dialog reuses its buffer; false
// when there is none (cancelled) or it does not fit.
static bool take_path(const char *result, char *out, int size)
{
    if (!result || !result[0])
        return false;
    const int len = mem_strlen(result);
    if (len >= size) {
        dprint("ERROR: file name too long\n");
        return false;
    }
    std::memcpy(out, result, static_cast<size_t>(len) + 1);
    return true;
}

// Width in pixels a message dialog's text may take (the dialog is 320 wide, the text
// starts 2 pixels in).
static constexpr int DIALOG_TEXT_W = 314;

// Breaks `text` into lines no wider than the message dialog, between words (a word
// wider than a line stands alone on its line); line feeds in `text` are kept.
static void wrap_to_dialog(const char *text, char *out, int size, wmanager *wm)
{
    int o = 0, line_start = 0;
    out[0] = 0;
    for (const char *p = text; *p && o < size - 1;) {
        if (*p == '\n') {
            out[o++] = *p++;
            line_start = o;
            continue;
        }
        const char *word = p;
        while (*p && *p != ' ' && *p != '\n')
            p++;
        const int len = static_cast<int>(p - word);
        if (o + len + 2 >= size)
            break;
        const bool first = o == line_start;
        if (!first)
            out[o++] = ' ';
        std::memcpy(out + o, word, static_cast<size_t>(len));
        out[o + len] = 0;
        if (!first && text_width(out + line_start, wm) > DIALOG_TEXT_W) {
            out[o - 1] = '\n'; // the word starts the next line
            line_start = o;
        }
        o += len;
        out[o] = 0;
        while (*p == ' ')
            p++;
    }
    out[o] = 0;
}

// ---------------------------------------------------------------------------------
// Load
// ---------------------------------------------------------------------------------

// The first warning of the reader about a damaged file, shown after the load with the
// count of the others (a hostile file may hold millions).
static char load_warning[160];
static int load_warnings = 0;
// An imported XM or MOD song's warnings (what was dropped), one line each, as many as
// the dialog holds.
static char import_warnings[640];
static void note_load_warning(const char *text, void *)
{
    if (load_warnings < INT32_MAX && load_warnings++ == 0)
        std::snprintf(load_warning, sizeof load_warning, "%s", text ? text : "");
    size_t used = std::strlen(import_warnings);
    if (load_warnings > 12 || used + 1 >= sizeof import_warnings)
        return;
    import_warnings[used++] = '\n';
    // The screen font is Latin-1: the UTF-8 multiplication sign becomes its one byte.
    for (const char *p = text ? text : ""; *p && used + 1 < sizeof import_warnings; p++) {
        if (p[0] == '\xC3' && p[1] == '\x97') {
            import_warnings[used++] = '\xD7';
            p++;
        } else {
            import_warnings[used++] = *p;
        }
    }
    import_warnings[used] = 0;
}

// The load dialog offers several extensions, so it takes a name as typed: a typed name
// without extension that names no file means a Kvarel song.
static void add_song_extension(char *path, int size)
{
    const int len = mem_strlen(path);
    for (int i = len - 1; i >= 0 && path[i] != '/'; i--)
        if (path[i] == '.')
            return;
    if (dialog_file_exists(path))
        return;
    if (len + 8 <= size)
        std::memcpy(path + len, ".kvarel", 8);
}

// True for an XM or MOD file, which "Load song" imports as a new song.
static bool is_tracker_song(const char *path)
{
    const int h = v3_open(path, "rb");
    const bool tracker = h && kvarel_tracker_kind(h) != 0;
    if (h)
        v3_close(h);
    return tracker;
}

// Centres the net view on the synths (net coordinates, the view's centre at 512).
static void centre_net_view(kvarel_engine *e, wmanager *wm)
{
    modnet_net *net = e->net;
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool any = false;
    for (int i = 0; net && i < net->synths_num; i++) {
        if (net->synths[i].flags.load(std::memory_order_relaxed) == 0)
            continue;
        const int x = net->synths[i].x - 512, y = net->synths[i].y - 512;
        if (!any || x < min_x)
            min_x = x;
        if (!any || y < min_y)
            min_y = y;
        if (!any || x > max_x)
            max_x = x;
        if (!any || y > max_y)
            max_y = y;
        any = true;
    }
    if (any)
        sound_net_set_view(-min_x - (max_x - min_x) / 2, -min_y - (max_y - min_y) / 2, wm);
    else
        sound_net_set_view(0, 0, wm);
}

int load_song(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    if (!song_confirm_discard(wm))
        return 1;
    char path[FILES_RESULT_SIZE];
    if (!take_path(wm_file_dialog_at("Load song", "kvarel/xm/mod", "kvarel_song_l", song_dialog_start(), wm), path,
                   sizeof path))
        return 1;
    add_song_extension(path, sizeof path);
    return load_song_file(path, wm);
}

int load_song_file(const char *path, wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    kvarel_engine *e = app->engine;
    show_status("Status", "Loading...", wm);
    const bool imported = is_tracker_song(path);
    load_warnings = 0;
    load_warning[0] = 0;
    import_warnings[0] = 0;
    kvarel_set_load_warning_hook(note_load_warning, nullptr);
    errno = 0;
    const int result = kvarel_load_song(path, e);
    const int error = errno;
    kvarel_set_load_warning_hook(nullptr, nullptr);
    hide_status(wm);
    if (result != 0 && imported) {
        char why[260];
        std::snprintf(why, sizeof why, "Cannot import the song:\n%s:", kvarel_tracker_error());
        dialog_tell_failure(why, path, 0, wm);
        dialog_redraw_screen(wm);
        return -1;
    }
    if (result != 0) {
        dialog_tell_failure("Cannot load the song: the file could not be read,\nis not a song or is damaged:", path,
                     error == ENOENT || error == EACCES ? error : 0, wm);
        dialog_redraw_screen(wm);
        return -1;
    }
    // A damaged file is not taken as the song's file: "Save song" then asks where, so the
    // part that could not be read is not overwritten unasked. An imported song is a new
    // Kvarel song: "Save song" asks where too, and never writes over the XM or MOD file.
    if (load_warnings == 0 && !imported)
        std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", path);
    else
        app->song_file_name[0] = 0;
    timeline_set_view(0, 0, wm);
    centre_net_view(e, wm);
    song_keep_current_pattern();
    song_select_first_source();
    ctrls_rebuild(wm);
    if (load_warnings == 0 && !imported)
        song_mark_saved();
    else
        song_mark_unsaved();
    undo_reset();
    dialog_redraw_screen(wm);
    if (imported) {
        static char message[800];
        std::snprintf(message, sizeof message, "Imported as a new Kvarel song.%s%s",
                      import_warnings[0] ? "\nWithout a counterpart here:" : "", import_warnings);
        wm_dialog(message, "Close", nullptr, wm);
    } else if (load_warnings > 0) {
        // The reader's own words (chunk names, byte counts) go to the log; the musician
        // reads what happened and what to do.
        char text[512];
        std::snprintf(text, sizeof text,
                      "%s is damaged: part of it is missing or cannot be read (the file may have been cut short). "
                      "Kvarel loaded what it could; %d %s left out.\nSave the song under a new name, so that the damaged "
                      "file stays as it is. The log (%s) lists what was left out.",
                      song_file_part(path), load_warnings, load_warnings == 1 ? "part was" : "parts were",
                      paths_state_file("kvarel_log.txt"));
        static char message[640];
        wrap_to_dialog(text, message, sizeof message, wm);
        wm_dialog(message, "Close", nullptr, wm);
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// Save
// ---------------------------------------------------------------------------------

static int write_song(const char *path, wmanager *wm)
{
    show_status("Status", "Saving...", wm);
    errno = 0;
    const int result = kvarel_save_song(path, app->engine);
    const int error = errno;
    hide_status(wm);
    if (result != 0) {
        dialog_tell_failure("Cannot save the song; the file on disk is unchanged:", path, error, wm);
        return -1;
    }
    song_mark_saved();
    recovery_remove();
    char said[160];
    std::snprintf(said, sizeof said, "Saved %s", song_file_part(path));
    app_status(said, wm);
    return 0;
}

int save_song(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    if (!app->song_file_name[0])
        return save_song_as(wm);
    return write_song(app->song_file_name, wm);
}

int save_song_as(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    char path[FILES_RESULT_SIZE];
    if (!take_path(wm_file_dialog_at("Save song", "kvarel", "kvarel_song_l", song_dialog_start(), wm), path,
                   sizeof path))
        return 1;
    if (!confirm_overwrite(path, wm))
        return 1;
    if (write_song(path, wm) != 0)
        return -1;
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", path);
    return 0;
}

// ---------------------------------------------------------------------------------
// Export to WAV
// ---------------------------------------------------------------------------------

static int32_t export_cancel_action(void *, window *, wmanager *)
{
    export_cancel.store(1, std::memory_order_release);
    return 0;
}

int32_t export_dialog_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(export_dialog_data);
    auto *d = static_cast<export_dialog_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    window *w = ev->win;
    switch (ev->type) {
    case EV_CREATE: {
        d->win = w;
        d->wm = wm;
        d->frames = 0;
        d->cancel =
            dialog_bottom_button("Cancel", w, 2, wm->button_xsize + 2, BUTTON_COLOR, export_cancel_action, nullptr, wm);
        return 1;
    }
    case EV_DRAW:
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        win_frame(w, 2, 2, w->xsize - 4, 20, wm->black, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

void export_progress(void *data, int progress)
{
    auto *d = static_cast<export_dialog_data *>(data);
    if (!d || !d->win || !d->wm)
        return;
    wmanager *wm = d->wm;
    window *w = d->win;
    const int p = progress < 0 ? 0 : progress > 256 ? 256 : progress;
    const int width = (p * (w->xsize - 4)) / 256;
    wm_lock_screen(wm);
    win_fill_box(w, 2, 2, w->xsize - 4, 20, w->color, wm);
    if (width > 0)
        win_fill_box(w, 2, 2, width, 20, PROGRESS_COLOR, wm);
    win_frame(w, 2, 2, w->xsize - 4, 20, wm->black, wm);
    wm_unlock_screen(wm);
    wm_step(wm);
    d->frames++;
}

// While the export runs, the window manager steps only so that Cancel can be pressed:
// the audio stream is paused, so any other command (Play waits for the audio thread)
// must not run. Pen input outside the export dialog and every key but Escape (which
// cancels) are dropped; idle and drawing go on.
static win_handler export_saved_hook = nullptr;
static window *export_frame = nullptr;
static int32_t export_hook(win_event *ev, wmanager *wm)
{
    switch (ev->type) {
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_PEN_DOUBLE: {
        window *target = wm->pen_grab ? wm->pen_grab : wm_window_at(ev->x, ev->y, wm);
        if (!target || !export_frame || !win_is_inside(target, export_frame))
            return 1;
        return 0;
    }
    case EV_KEY_DOWN:
        if ((ev->key & KEY_CODE_MASK) == KEY_ESCAPE)
            export_cancel.store(1, std::memory_order_release);
        return 1;
    case EV_KEY_UP:
        return 1;
    default:
        return export_saved_hook ? export_saved_hook(ev, wm) : 0;
    }
}

// The export dialog opens in the song's folder (no file of its own chosen there).
static const char *song_export_start()
{
    static char folder[sizeof app->song_file_name];
    const char *song = song_dialog_start();
    if (!song)
        return nullptr;
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(song_file_part(song) - song), song);
    return folder[0] ? folder : nullptr;
}

// ---------------------------------------------------------------------------------
// Export options: format, range, loops, tail, stems
// ---------------------------------------------------------------------------------

struct export_format_name {
    int format;
    const char *name;
};
static constexpr export_format_name EXPORT_FORMATS[] = {
    {KVAREL_EXPORT_WAV16, "WAV 16-bit"},   {KVAREL_EXPORT_WAV24, "WAV 24-bit"},   {KVAREL_EXPORT_FLOAT, "WAV 32-bit float"},
    {KVAREL_EXPORT_FLAC16, "FLAC 16-bit"}, {KVAREL_EXPORT_FLAC24, "FLAC 24-bit"},
};
// The numbers of loops the range menu offers (kvarel-render --loops takes any).
static constexpr int EXPORT_LOOPS[] = {2, 3, 4, 8, 16};

static bool format_is_flac(int format) { return format == KVAREL_EXPORT_FLAC16 || format == KVAREL_EXPORT_FLAC24; }

static const char *export_format_name_of(int format)
{
    for (const export_format_name &f : EXPORT_FORMATS)
        if (f.format == format)
            return f.name;
    return "";
}

// The record the next options dialog starts from (copied at its EV_CREATE).
static const export_options_data *export_options_start = nullptr;

static void export_options_captions(export_options_data *o)
{
    std::snprintf(o->format_caption, sizeof o->format_caption, "%s", export_format_name_of(o->format));
    if (o->range == EXPORT_RANGE_SELECTION)
        std::snprintf(o->range_caption, sizeof o->range_caption, "Selected lines %d to %d", o->sel_from, o->sel_to);
    else if (o->range == EXPORT_RANGE_LOOPS)
        std::snprintf(o->range_caption, sizeof o->range_caption, "Whole song %d times", o->loops);
    else
        std::snprintf(o->range_caption, sizeof o->range_caption, "Whole song");
    std::snprintf(o->stems_caption, sizeof o->stems_caption, "%s",
                  o->stems ? "Mix and one file per synth" : "Mix only");
}

static void export_options_redraw(export_options_data *o, wmanager *wm)
{
    export_options_captions(o);
    dialog_redraw_screen(wm);
}

static void export_options_close(export_options_data *o, int32_t value, wmanager *wm)
{
    o->done = value;
    o->tail_seconds = o->tail_bar ? static_cast<int>(scrollbar_get_pos(o->tail_bar)) : 0;
    if (o->result)
        *o->result = value;
    if (o->win && o->win->parent)
        win_hide(o->win->parent, wm);
    dialog_redraw_screen(wm);
}

static int32_t export_format_action(void *data, window *button, wmanager *wm)
{
    auto *o = static_cast<export_options_data *>(data);
    const int item = button ? button->action_result : -1;
    if (o && item >= 0 && item < 5 && o->format_of_item[item] >= 0)
        o->format = o->format_of_item[item];
    if (o)
        export_options_redraw(o, wm);
    return 0;
}

static int32_t export_range_action(void *data, window *button, wmanager *wm)
{
    auto *o = static_cast<export_options_data *>(data);
    if (!o)
        return 0;
    // Items: the whole song, its loops, and the selection when there is one.
    const int item = button ? button->action_result : -1;
    constexpr int loop_items = static_cast<int>(sizeof EXPORT_LOOPS / sizeof EXPORT_LOOPS[0]);
    if (item == 0) {
        o->range = EXPORT_RANGE_SONG;
        o->loops = 1;
    } else if (item >= 1 && item <= loop_items) {
        o->range = EXPORT_RANGE_LOOPS;
        o->loops = EXPORT_LOOPS[item - 1];
    } else if (item == loop_items + 1 && o->sel_from >= 0) {
        o->range = EXPORT_RANGE_SELECTION;
        o->loops = 1;
    }
    export_options_redraw(o, wm);
    return 0;
}

static int32_t export_stems_action(void *data, window *button, wmanager *wm)
{
    auto *o = static_cast<export_options_data *>(data);
    if (o && button && button->action_result >= 0)
        o->stems = button->action_result == 1;
    if (o)
        export_options_redraw(o, wm);
    return 0;
}

static int32_t export_slider_action(void *, window *, wmanager *) { return 0; }

static int32_t export_go_action(void *data, window *, wmanager *wm)
{
    export_options_close(static_cast<export_options_data *>(data), 1, wm);
    return 0;
}

static int32_t export_stop_action(void *data, window *, wmanager *wm)
{
    export_options_close(static_cast<export_options_data *>(data), -1, wm);
    return 0;
}

// A caption on the left and a menu button filling the rest of the row at `y`.
static window *export_menu_row(export_options_data *o, const char *label, char *caption, const char *items, int y,
                               win_action action, wmanager *wm)
{
    window *w = o->win;
    const int fh = char_height(wm);
    const int label_width = 8 * char_width('0', wm);
    win_create(label, 2, static_cast<int16_t>(y + 4), static_cast<int16_t>(label_width), static_cast<int16_t>(fh + 2),
               w->color, w, label_handler, wm);
    next_button = button_options{};
    next_button.menu = items;
    window *b = win_create(caption, 0, 0, 10, 10, DIALOG_FIELD_COLOR, w, button_handler, wm);
    next_button = button_options{};
    if (!b)
        return nullptr;
    win_set_action(b, action, o, wm);
    win_set_layout(b, CTL_X1, wm, label_width + 4, CTL_END);
    win_set_layout(b, CTL_Y1, wm, y, CTL_END);
    win_set_layout(b, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(b, CTL_Y2, wm, y + fh + 8, CTL_END);
    return b;
}

static void export_options_create(window *w, export_options_data *o, wmanager *wm)
{
    if (export_options_start)
        *o = *export_options_start;
    o->win = w;
    // The format menu lists what the typed name allows.
    int n = 0;
    o->format_items[0] = 0;
    for (int &f : o->format_of_item)
        f = -1;
    for (const export_format_name &f : EXPORT_FORMATS)
        if (o->format_mask & (1 << f.format)) {
            std::snprintf(o->format_items + std::strlen(o->format_items),
                          sizeof o->format_items - std::strlen(o->format_items), "%s%s", n ? "\n" : "", f.name);
            o->format_of_item[n++] = f.format;
        }
    std::snprintf(o->range_items, sizeof o->range_items, "Whole song");
    for (int loops : EXPORT_LOOPS)
        std::snprintf(o->range_items + std::strlen(o->range_items), sizeof o->range_items - std::strlen(o->range_items),
                      "\nWhole song %d times", loops);
    if (o->sel_from >= 0)
        std::snprintf(o->range_items + std::strlen(o->range_items), sizeof o->range_items - std::strlen(o->range_items),
                      "\nSelected lines %d to %d", o->sel_from, o->sel_to);
    export_options_captions(o);

    const int fh = char_height(wm), B = scroll_height(wm);
    const int row = fh + 12;
    o->format_button = export_menu_row(o, "Format:", o->format_caption, o->format_items, 2, export_format_action, wm);
    o->range_button = export_menu_row(o, "Range:", o->range_caption, o->range_items, 2 + row, export_range_action, wm);
    o->tail_bar = slider_create("Tail", "Tail (seconds): ", 4 + 2 * row, B, DIALOG_FIELD_COLOR, w,
                                export_slider_action, o, wm);
    o->stems_button = export_menu_row(o, "Stems:", o->stems_caption, "Mix only\nMix and one file per synth",
                                      8 + 2 * row + B, export_stems_action, wm);
    if (o->tail_bar)
        scrollbar_set(o->tail_bar, 0, KVAREL_EXPORT_MAX_TAIL, 1, 1);
    const int bx = wm->button_xsize;
    o->export_button = dialog_bottom_button("Export", w, 2, bx + 2, BUTTON_COLOR, export_go_action, o, wm);
    o->cancel_button = dialog_bottom_button("Cancel", w, bx + 3, 2 * bx + 3, BUTTON_COLOR, export_stop_action, o, wm);
    // The dialog takes the height its controls need and stays centred.
    const int height = 3 * row + B + fh + 30;
    const int growth = height - w->ysize;
    if (window *frame = w->parent) {
        frame->y = static_cast<int16_t>(frame->y - growth / 2);
        frame->ysize = static_cast<int16_t>(frame->ysize + growth);
    }
    w->ysize = static_cast<int16_t>(height);
    win_set_focus(w, wm);
}

int32_t export_options_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(export_options_data);
    auto *o = static_cast<export_options_data *>(wm_event_data(ev));
    if (!o)
        return 0;
    window *w = ev->win;
    switch (ev->type) {
    case EV_CREATE:
        export_options_create(w, o, wm);
        return 1;
    case EV_DRAW:
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        return 1;
    case EV_KEY_DOWN:
        // Enter exports, Escape gives up, as in every dialog.
        if ((ev->key & KEY_CODE_MASK) == KEY_ENTER) {
            export_options_close(o, 1, wm);
            return 1;
        }
        if ((ev->key & KEY_CODE_MASK) == KEY_ESCAPE) {
            export_options_close(o, -1, wm);
            return 1;
        }
        return 0;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_FOCUS_IN:
    case EV_FOCUS_OUT:
        return 1;
    default:
        return 0;
    }
}

// The lines the selected timeline patterns cover; false when none is selected.
static bool selected_lines(kvarel_engine *e, int &from, int &to)
{
    from = INT32_MAX;
    to = -1;
    for (int i = 0; i < e->slot_count; i++) {
        if (!e->patterns[i] || !(e->infos[i].flags & KVAREL_INFO_SELECTED))
            continue;
        from = std::min(from, e->infos[i].x);
        to = std::max(to, e->infos[i].x + e->patterns[i]->lines - 1);
    }
    const int lines = kvarel_get_song_lines(e);
    if (from < 0)
        from = 0;
    if (to >= lines)
        to = lines - 1;
    return to >= 0 && from <= to;
}

// Asks the export's choices. True (with `chosen` filled) to export; false when given up.
static bool ask_export_options(int format_mask, int format, kvarel_engine *e, export_options_data &chosen,
                               wmanager *wm)
{
    export_options_data start{};
    start.format = format;
    start.format_mask = format_mask;
    start.range = EXPORT_RANGE_SONG;
    start.loops = 1;
    if (!selected_lines(e, start.sel_from, start.sel_to))
        start.sel_from = start.sel_to = -1;
    int32_t result = 0;
    start.result = &result;
    window *had_focus = wm->focus;
    const int16_t had_focus_id = wm->focus_id;
    export_options_start = &start;
    window *frame = win_create_framed("Export", 0, 0, 320, 100, wm->dialog_color, wm->root, export_options_handler,
                                      WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    export_options_start = nullptr;
    if (!frame || frame->childs_num < 1) {
        wm_dialog("Not enough memory to export.", "Close", nullptr, wm);
        return false;
    }
    auto *o = static_cast<export_options_data *>(frame->childs[0]->data);
    win_show(frame, wm);
    dialog_redraw_screen(wm);
    const int modal = wm_modal_begin(frame, 0, wm);
    while (!wm_exit_requested(wm) && result == 0 && frame->visible)
        wm_step(wm);
    wm_modal_end(modal, wm);
    if (result == 1) {
        // The choices only: the windows go with the dialog.
        chosen = export_options_data{};
        chosen.format = o->format;
        chosen.range = o->range;
        chosen.sel_from = o->sel_from;
        chosen.sel_to = o->sel_to;
        chosen.stems = o->stems;
        chosen.loops = o->range == EXPORT_RANGE_LOOPS ? o->loops : 1;
        chosen.tail_seconds = o->tail_seconds;
    }
    win_remove(frame, wm);
    dialog_redraw_screen(wm);
    wm_focus_back(had_focus, had_focus_id, wm);
    return result == 1;
}

// Any of the files a stems export would write that exists already: the first one's name.
static const char *existing_stem_file(const char *folder, const char *song, int format, kvarel_engine *e)
{
    static char name[FILES_RESULT_SIZE];
    static int slots[V3_MAX_FILES]; // a stems export writes no more files than it can open
    const int stems = std::min(kvarel_export_stem_slots(slots, V3_MAX_FILES, e), V3_MAX_FILES);
    for (int i = -1; i < stems; i++)
        if (kvarel_stem_file_name(name, sizeof name, folder, song, i < 0 ? -1 : slots[i], format, e) > 0 &&
            dialog_file_exists(name))
            return name;
    return nullptr;
}

int export_song(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    char path[FILES_RESULT_SIZE];
    // The list shows WAV and FLAC files; a typed extension decides between them, a name
    // without one takes the extension of the format chosen.
    if (!take_path(wm_file_dialog_at("Export to WAV", "wav/flac", "kvarel_song_w", song_export_start(), wm), path,
                   sizeof path))
        return 1;
    kvarel_engine *e = app->engine;
    if (kvarel_get_song_length(e) <= 0) {
        wm_dialog("The song is empty: there is nothing\nto export. Place a pattern on the timeline.", "Close", nullptr,
                  wm);
        return -1;
    }
    size_t name_length = std::strlen(path);
    const bool says_flac = kvarel_export_format_of_name(path) == KVAREL_EXPORT_FLAC16;
    const bool says_wav = name_length >= 4 && strcasecmp(path + name_length - 4, ".wav") == 0;
    const int wav_mask = 1 << KVAREL_EXPORT_WAV16 | 1 << KVAREL_EXPORT_WAV24 | 1 << KVAREL_EXPORT_FLOAT;
    const int flac_mask = 1 << KVAREL_EXPORT_FLAC16 | 1 << KVAREL_EXPORT_FLAC24;
    export_options_data chosen{};
    if (!ask_export_options(says_flac ? flac_mask : says_wav ? wav_mask : wav_mask | flac_mask,
                            says_flac ? KVAREL_EXPORT_FLAC16 : KVAREL_EXPORT_WAV16, e, chosen, wm) ||
        wm_exit_requested(wm))
        return 1;
    const int format = chosen.format;
    const int loops = chosen.loops;
    const int tail = chosen.tail_seconds;
    if (!says_flac && !says_wav) {
        const char *extension = format_is_flac(format) ? ".flac" : ".wav";
        if (name_length + std::strlen(extension) + 1 > sizeof path) {
            wm_dialog("The file name is too long.", "Close", nullptr, wm);
            return -1;
        }
        std::memcpy(path + name_length, extension, std::strlen(extension) + 1);
        name_length = std::strlen(path);
    }
    // Stems go beside the chosen file, named after it: "tune - 03 Bass.wav".
    char folder[FILES_RESULT_SIZE];
    char song[FILES_RESULT_SIZE];
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(song_file_part(path) - path), path);
    if (!folder[0])
        std::snprintf(folder, sizeof folder, ".");
    const char *base = song_file_part(path);
    std::snprintf(song, sizeof song, "%.*s", static_cast<int>(std::strrchr(base, '.') - base), base);
    if (chosen.stems) {
        if (const char *existing = existing_stem_file(folder, song, format, e)) {
            static char question[320];
            std::snprintf(question, sizeof question, "Overwrite %.120s\nand the other stems of %.120s?",
                          song_file_part(existing), song);
            if (wm_dialog(question, "Yes", "No", wm) != 1)
                return 1;
        }
    } else if (!confirm_overwrite(path, wm)) {
        return 1;
    }
    if (wm_exit_requested(wm))
        return 1;
    kvarel_export_range range{0, -1, 1, tail};
    if (chosen.range == EXPORT_RANGE_SELECTION) {
        range.from_line = chosen.sel_from;
        range.to_line = chosen.sel_to;
    } else if (chosen.range == EXPORT_RANGE_LOOPS) {
        range.loops = loops;
    }
    const bool ranged = chosen.range != EXPORT_RANGE_SONG || tail > 0;

    window *frame = win_create_framed(chosen.stems ? "Exporting stems..." : "Exporting to WAV...", 0, 0, 320,
                                      char_height(wm) + 38, 0xFFFF, wm->root, export_dialog_handler,
                                      WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    if (!frame || frame->childs_num < 1) {
        wm_dialog("Not enough memory to export.", "Close", nullptr, wm);
        return -1;
    }
    win_show(frame, wm);
    dialog_redraw_screen(wm);
    auto *d = static_cast<export_dialog_data *>(frame->childs[0]->data);

    export_saved_hook = wm->event_hook;
    export_frame = frame;
    wm->event_hook = export_hook;
    const int modal = wm_modal_begin(frame, 0, wm); // taps behind it move no focus
    errno = 0;
    // Frames at the network's frequency written before the tail.
    int64_t length = kvarel_get_song_length(e);
    if (chosen.range == EXPORT_RANGE_SELECTION)
        length = kvarel_get_line_frame(range.to_line + 1, e) - kvarel_get_line_frame(range.from_line, e);
    length *= range.loops;
    const int freq = e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : 44100;
    const int result =
        chosen.stems ? kvarel_export_stems(folder, song, format, ranged ? &range : nullptr, export_progress, d, e)
                     : kvarel_export_song_range(path, format, ranged ? &range : nullptr, export_progress, d, e);
    const int error = errno;
    wm_modal_end(modal, wm);
    wm->event_hook = export_saved_hook;
    export_frame = nullptr;
    export_saved_hook = nullptr;

    win_remove(frame, wm);
    dialog_redraw_screen(wm);
    if (result < 0) {
        dialog_tell_failure(chosen.stems ? "Cannot export every stem; the ones written whole are kept,\nthe others removed:"
                                  : "Cannot export the song; no file was changed:",
                     path, error, wm);
        return -1;
    }
    char said[160];
    const int64_t seconds = (length + freq / 2) / freq;
    if (result == 0 && chosen.stems)
        std::snprintf(said, sizeof said, "Exported %s and %d stems (%d:%02d)", song_file_part(path),
                      kvarel_export_stem_slots(nullptr, 0, e), static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    else if (result == 0)
        std::snprintf(said, sizeof said, "Exported %s (%d:%02d)", song_file_part(path), static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    else if (chosen.stems)
        std::snprintf(said, sizeof said, "Export stopped: no stem of %.100s was kept", song);
    else
        std::snprintf(said, sizeof said, "Export stopped: %s holds the song's start", song_file_part(path));
    app_status(said, wm);
    return 0;
}

// ---------------------------------------------------------------------------------
// Song properties
// ---------------------------------------------------------------------------------


static int32_t song_props_name_handler(void *, window *field, wmanager *)
{
    kvarel_engine *e = app ? app->engine : nullptr;
    const char *text = text_get(field);
    if (!e || !text)
        return 0;
    const int size = mem_strlen(text) + 1;
    if (!e->name) {
        e->name = static_cast<char *>(mem_new(MEM_DYNAMIC, size, "song_props_name_handler"));
    } else if (mem_get_size(e->name) < size) {
        // mem_resize leaves the block as it was when it cannot grow.
        if (void *grown = mem_resize(e->name, size))
            e->name = static_cast<char *>(grown);
        else
            return 0;
    }
    if (e->name)
        std::memcpy(e->name, text, static_cast<size_t>(size));
    undo_record_merged("song name");
    return 0;
}

static int32_t song_props_tempo_action(void *data, window *bar, wmanager *)
{
    auto *sp = static_cast<song_props *>(data);
    kvarel_engine *e = app ? app->engine : nullptr;
    if (!sp || !e)
        return 0;
    int bpm = scrollbar_get_pos(sp->bpm_bar), speed = scrollbar_get_pos(sp->speed_bar);
    if (bpm < 32)
        bpm = 32; // effect F reads 32 and more as BPM
    if (speed < 1)
        speed = 1;
    // The song's own tempo, and through tempo cells the playing one, so a playing song
    // is heard at the new tempo at once.
    e->bpm.store(bpm, std::memory_order_relaxed);
    e->speed.store(speed, std::memory_order_relaxed);
    for (int value : {bpm, speed}) {
        kvarel_note cell{};
        cell.ctl = KVAREL_FX_TEMPO;
        cell.ctl_val = static_cast<uint16_t>(value);
        kvarel_send_event(&cell, 0, e); // a full ring drops it; the next change resends
    }
    // A drag is one step when the pen lets go.
    const auto *bd = bar ? static_cast<const scrollbar_data *>(bar->data) : nullptr;
    if (!bd || !bd->dragging)
        undo_record("tempo");
    return 0;
}

static int32_t song_props_close_action(void *data, window *, wmanager *wm)
{
    auto *sp = static_cast<song_props *>(data);
    if (sp && sp->win)
        dialog_hide(sp->win, false, wm);
    else
        dialog_redraw_screen(wm);
    return 0;
}

static window *props_bar(const char *name, int y, const char *caption, wmanager *wm, song_props *sp)
{
    return slider_create(name, caption, y, scroll_height(wm), DIALOG_FIELD_COLOR, sp->win, song_props_tempo_action, sp,
                         wm);
}

int32_t song_props_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return sizeof(song_props);
    auto *sp = static_cast<song_props *>(wm_event_data(ev));
    if (!sp)
        return 0;
    window *w = ev->win;
    kvarel_engine *e = app ? app->engine : nullptr;
    const int fh = char_height(wm), B = scroll_height(wm);
    switch (ev->type) {
    case EV_CREATE: {
        sp->win = w;
        window *label = win_create("Song name:", 2, 2, static_cast<int16_t>(w->xsize - 4), static_cast<int16_t>(fh + 4),
                                   w->color, w, label_handler, wm);
        (void)label;
        sp->name_field = win_create("SName2", 0, static_cast<int16_t>(fh + 6), 10, static_cast<int16_t>(fh + 4),
                                    DIALOG_FIELD_COLOR, w, text_handler, wm);
        if (sp->name_field) {
            win_set_layout(sp->name_field, CTL_X1, wm, 2, CTL_END);
            win_set_layout(sp->name_field, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
            win_set_action(sp->name_field, song_props_name_handler, sp, wm);
        }
        sp->bpm_bar = props_bar("BPM", 2 * fh + 12, "BPM: ", wm, sp);
        sp->speed_bar = props_bar("Speed", B + 2 * fh + 14, "Speed: ", wm, sp);
        // The dialog takes the height its controls need and stays centred.
        const int height = 3 * fh + 2 * B + 30;
        const int growth = height - w->ysize;
        if (window *frame = w->parent) {
            frame->y = static_cast<int16_t>(frame->y - growth / 2);
            frame->ysize = static_cast<int16_t>(frame->ysize + growth);
        }
        w->ysize = static_cast<int16_t>(height);
        sp->close_button = dialog_bottom_button("Close", w, 2, wm->button_xsize + 2, BUTTON_COLOR,
                                                song_props_close_action, sp, wm);
        return 1;
    }
    case EV_DRAW:
        // Loaded at every draw, so the dialog shows the song as it is now (a load or an
        // undo may have changed it). The field is left alone while it is edited.
        if (sp->name_field) {
            auto *td = static_cast<text_data *>(sp->name_field->data);
            if (td && !td->editing) {
                const char *now = text_get(sp->name_field);
                const char *want = e && e->name ? e->name : "";
                if (!now || std::strcmp(now, want) != 0)
                    text_set(sp->name_field, want, wm);
            }
        }
        if (e && sp->bpm_bar)
            scrollbar_set(sp->bpm_bar, e->bpm.load(std::memory_order_relaxed), 255, 4, 1);
        if (e && sp->speed_bar)
            scrollbar_set(sp->speed_bar, e->speed.load(std::memory_order_relaxed), 31, 4, 1);
        return 0;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}
