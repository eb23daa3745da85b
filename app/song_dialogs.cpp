// Song commands that talk to files: Load song, Save song, Save song as and Export to
// WAV through the file dialog, the export progress dialog with its Cancel button, and
// the song properties dialog (name, BPM, speed).
//
// A failed load or save tells the user in a dialog and changes nothing: the song stays
// as it was in the studio (the reader builds the new song aside and swaps it in only
// when the file was read through) and the file on disk stays as it was (the writer
// writes beside it and renames). The studio's remembered file name follows only a
// load or save that went through, so a later "Save song" never writes over a file that
// could not be read.
#include <cerrno>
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

static void redraw_screen(wmanager *wm)
{
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

const char *song_file_part(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return last;
}

// Tells the user about a failure: "<what> <file>." and the system's reason when known.
static void tell_failure(const char *what, const char *path, int error, wmanager *wm)
{
    static char message[512];
    int length = std::snprintf(message, sizeof message, "%s\n%s.%s%s", what, song_file_part(path), error ? "\n" : "",
                               error ? std::strerror(error) : "");
    if (length >= static_cast<int>(sizeof message))
        dprint("ERROR: message cut to fit the dialog: %s\n", message);
    wm_dialog(message, "Close", nullptr, wm);
}

static bool file_exists(const char *path)
{
    int h = v3_open(path, "rb");
    if (!h)
        return false;
    v3_close(h);
    return true;
}

bool confirm_overwrite(const char *path, wmanager *wm)
{
    if (!path || !file_exists(path))
        return true;
    static char question[320];
    std::snprintf(question, sizeof question, "Overwrite %s?", song_file_part(path));
    return wm_dialog(question, "Yes", "No", wm) == 1;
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
    const int h = v3_open(path, "rb");
    if (h) {
        v3_close(h);
        return;
    }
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
        tell_failure(why, path, 0, wm);
        redraw_screen(wm);
        return -1;
    }
    if (result != 0) {
        tell_failure("Cannot load the song: the file could not be read,\nis not a song or is damaged:", path,
                     error == ENOENT || error == EACCES ? error : 0, wm);
        redraw_screen(wm);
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
    redraw_screen(wm);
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
        tell_failure("Cannot save the song; the file on disk is unchanged:", path, error, wm);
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
        next_button = button_options{};
        const int fh = char_height(wm);
        d->cancel = win_create("Cancel", 0, 0, 10, 10, BUTTON_COLOR, w, button_handler, wm);
        if (d->cancel) {
            win_set_action(d->cancel, export_cancel_action, nullptr, wm);
            win_set_layout(d->cancel, CTL_X1, wm, 2, CTL_END);
            win_set_layout(d->cancel, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, fh + 14, CTL_END);
            win_set_layout(d->cancel, CTL_X2, wm, wm->button_xsize + 2, CTL_END);
            win_set_layout(d->cancel, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
        }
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

int export_song(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    char path[FILES_RESULT_SIZE];
    // The list shows WAV and FLAC files; a name without either extension is a WAV file.
    if (!take_path(wm_file_dialog_at("Export to WAV", "wav/flac", "kvarel_song_w", song_export_start(), wm), path,
                   sizeof path))
        return 1;
    const bool flac = kvarel_export_format_of_name(path) == KVAREL_EXPORT_FLAC16;
    const size_t name_length = std::strlen(path);
    if (!flac && (name_length < 4 || strcasecmp(path + name_length - 4, ".wav") != 0)) {
        if (name_length + 5 > sizeof path) {
            wm_dialog("The file name is too long.", "Close", nullptr, wm);
            return -1;
        }
        std::memcpy(path + name_length, ".wav", 5);
    }
    if (!confirm_overwrite(path, wm))
        return 1;
    kvarel_engine *e = app->engine;
    if (kvarel_get_song_length(e) <= 0) {
        wm_dialog("The song is empty: there is nothing\nto export. Place a pattern on the timeline.", "Close", nullptr,
                  wm);
        return -1;
    }
    const int format = flac ? (wm_dialog("Select FLAC depth", "24bit", "16bit", wm) == 1 ? KVAREL_EXPORT_FLAC24
                                                                                        : KVAREL_EXPORT_FLAC16)
                            : (wm_dialog("Select export format", "32bit float", "16bit int", wm) == 1
                                   ? KVAREL_EXPORT_FLOAT
                                   : KVAREL_EXPORT_WAV16);
    if (wm_exit_requested(wm))
        return 1;
    window *frame = win_create_framed("Exporting to WAV...", 0, 0, 320, char_height(wm) + 38, 0xFFFF, wm->root,
                                      export_dialog_handler, WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    if (!frame || frame->childs_num < 1) {
        wm_dialog("Not enough memory to export.", "Close", nullptr, wm);
        return -1;
    }
    win_show(frame, wm);
    redraw_screen(wm);
    auto *d = static_cast<export_dialog_data *>(frame->childs[0]->data);

    export_saved_hook = wm->event_hook;
    export_frame = frame;
    wm->event_hook = export_hook;
    const int modal = wm_modal_begin(frame, 0, wm); // taps behind it move no focus
    errno = 0;
    const int length = kvarel_get_song_length(e); // frames at the network's frequency
    const int freq = e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : 44100;
    const int result = kvarel_export_song(path, format, export_progress, d, e);
    const int error = errno;
    wm_modal_end(modal, wm);
    wm->event_hook = export_saved_hook;
    export_frame = nullptr;
    export_saved_hook = nullptr;

    win_remove(frame, wm);
    redraw_screen(wm);
    if (result < 0) {
        tell_failure("Cannot export the song; no file was changed:", path, error, wm);
        return -1;
    }
    char said[160];
    const int64_t seconds = (int64_t{length} + freq / 2) / freq;
    if (result == 0)
        std::snprintf(said, sizeof said, "Exported %s (%d:%02d)", song_file_part(path), static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    else
        std::snprintf(said, sizeof said, "Export stopped: %s holds the song's start", song_file_part(path));
    app_status(said, wm);
    return 0;
}

// ---------------------------------------------------------------------------------
// Song properties
// ---------------------------------------------------------------------------------

static int scroll_height(wmanager *wm) { return char_height(wm) + (wm->hires ? 6 : 0); }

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
    if (sp && sp->win && sp->win->parent)
        win_hide(sp->win->parent, wm);
    redraw_screen(wm);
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
        next_button = button_options{};
        sp->close_button = win_create("Close", 0, 0, 10, 10, BUTTON_COLOR, w, button_handler, wm);
        if (sp->close_button) {
            win_set_action(sp->close_button, song_props_close_action, sp, wm);
            win_set_layout(sp->close_button, CTL_X1, wm, 2, CTL_END);
            win_set_layout(sp->close_button, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, fh + 14, CTL_END);
            win_set_layout(sp->close_button, CTL_X2, wm, wm->button_xsize + 2, CTL_END);
            win_set_layout(sp->close_button, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
        }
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
