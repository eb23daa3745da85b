// The notes editor's main menu: its button, the thirteen commands, the Pattern and Edit
// submenus, the on-screen keyboard toggle, About, Exit, the transient status window, and
// the record of the song as last loaded or saved, so that nothing is discarded without
// asking.
//
// A changed song is recognised by its file bytes: at every load, save and new song the
// song is written into memory and a 64-bit FNV-1a hash of the bytes is kept; the song
// counts as changed when its bytes hash differently now. The file format holds all the
// user edits (cells, slots, synths, tempo, name), so this misses nothing the user could
// lose and needs no hook in every editor.
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/pattern_private.h"
#include "app/sound_net.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint16_t MENU_COLOR = 0xE73C;
static constexpr uint16_t KEYBOARD_COLOR = 0xA514;
static constexpr uint16_t STATUS_COLOR = 0xFFFF;

static const char *const MAIN_MENU_ITEMS_TEXT =
    "New song\nLoad song\tCtrl+O\nSave song\tCtrl+S\nSave song as\nExport to WAV\nPattern ...\nEdit ...\nPlay ...\n"
    "Song properties\nLevels ON/OFF\nKeyboard ON/OFF\nMIDI input\nAbout\nExit";

static const char *const ABOUT_TEXT = "Kvarel v1.2\n"
                                      "Modular Music Creation Studio\n"
                                      "\n"
                                      "By the Kvarel developers\n"
                                      "Contact: see the project's README\n"
                                      "\n"
                                      "Shipped with its sources\n"
                                      "\n"
                                      "Sound quality:\n"
                                      "Int16 (fixed point. 1.0 = 1024)";

// ---------------------------------------------------------------------------------
// The song as last loaded or saved
// ---------------------------------------------------------------------------------

// Largest song bytes hashed; a bigger song (samples of many megabytes) always counts as
// changed, which asks once too often rather than losing work.
static constexpr int SONG_HASH_MAX_BYTES = 256 << 20;

static uint64_t saved_hash = 0;
static int saved_known = 0; // 0 until the first mark: the song counts as unchanged

// Hash of the song's file bytes; false when they could not be produced.
static bool song_hash(kvarel_engine *e, uint64_t *hash)
{
    if (!e || !e->initialized)
        return false;
    for (int size = 1 << 16; size <= SONG_HASH_MAX_BYTES; size *= 4) {
        void *buffer = mem_new(MEM_DYNAMIC, size, "song_hash");
        if (!buffer)
            return false;
        int handle = v3_open_in_memory(buffer, size);
        if (!handle) {
            mem_free(buffer);
            return false;
        }
        int written = kvarel_write_song(handle, e);
        int used = v3_tell(handle);
        v3_close(handle);
        if (written == 0 && used >= 0 && used < size) {
            uint64_t h = 1469598103934665603ull;
            const auto *p = static_cast<const uint8_t *>(buffer);
            for (int i = 0; i < used; i++)
                h = (h ^ p[i]) * 1099511628211ull;
            *hash = h;
            mem_free(buffer);
            return true;
        }
        mem_free(buffer);
    }
    return false;
}

void song_mark_saved()
{
    uint64_t h = 0;
    kvarel_engine *e = app ? app->engine : nullptr;
    if (e && song_hash(e, &h)) {
        saved_hash = h;
        saved_known = 1;
    } else {
        saved_known = 2; // unknown bytes: treat the song as changed
    }
    app_title_soon();
}

void song_mark_unsaved()
{
    saved_known = 2;
    app_title_soon();
}

void song_keep_current_pattern()
{
    kvarel_engine *e = app ? app->engine : nullptr;
    if (!e)
        return;
    const int cur = app->current_pattern;
    if (cur >= 0 && cur < e->slot_count && e->patterns[cur])
        return;
    app->current_pattern = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i]) {
            app->current_pattern = i;
            return;
        }
}

void song_select_first_source()
{
    const kvarel_engine *e = app ? app->engine : nullptr;
    const modnet_net *net = e && e->initialized ? e->net : nullptr;
    current_synth = selected_synth = -1;
    for (int i = 0; net && net->synths && i < net->synths_num; i++) {
        const uint32_t flags = net->synths[i].flags.load(std::memory_order_relaxed);
        if ((flags & MODNET_FLAG_EXISTS) && (flags & MODNET_FLAG_GENERATOR)) {
            current_synth = selected_synth = i;
            return;
        }
    }
}

int song_changed()
{
    kvarel_engine *e = app ? app->engine : nullptr;
    if (!e || !e->initialized || saved_known == 0)
        return 0;
    if (saved_known == 2)
        return 1;
    uint64_t h = 0;
    return !song_hash(e, &h) || h != saved_hash ? 1 : 0;
}

int song_confirm_discard(wmanager *wm)
{
    if (!song_changed())
        return 1;
    return wm_dialog("The song was changed since it was\nlast saved. Discard the changes?", "Discard", "Keep", wm);
}

// ---------------------------------------------------------------------------------
// Status window
// ---------------------------------------------------------------------------------

static int32_t status_handler(win_event *ev, wmanager *wm)
{
    window *w = ev->win;
    switch (ev->type) {
    case EV_DRAW: {
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        const char *t = status_text ? status_text : "";
        win_text(w, t, (w->xsize - text_width(t, wm)) / 2, (w->ysize - char_height(wm)) / 2, wm->black, w->color, wm);
        return 1;
    }
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0;
    }
}

void show_status(const char *title, const char *text, wmanager *wm)
{
    if (status_win)
        hide_status(wm);
    if (!wm->root)
        return;
    status_text = text;
    status_win = win_create_framed(title, 0, 0, 240, 40, STATUS_COLOR, wm->root, status_handler,
                                   WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    if (!status_win)
        return;
    win_show(status_win, wm);
    wm_update_regions(wm);
    win_redraw(wm->root, wm);
}

void hide_status(wmanager *wm)
{
    if (status_win)
        win_remove(status_win, wm);
    status_win = nullptr;
    status_text = nullptr;
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// ---------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------

static void redraw_screen(wmanager *wm)
{
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

int new_song(wmanager *wm)
{
    if (!app || !app->engine)
        return -1;
    // One question: a changed song asks whether to discard its changes, which says all.
    if (song_changed()) {
        if (wm_dialog("The song was changed since it was\nlast saved. Discard the changes\nand start a new song?",
                      "Discard", "Keep", wm) != 1)
            return 1;
    } else if (wm_dialog("Clear all?", "Yes", "No", wm) != 1) {
        return 1;
    }
    kvarel_engine *e = app->engine;
    app->song_file_name[0] = 0;
    timeline_set_view(0, 0, wm);
    selected_synth = -1;
    current_synth = -1;
    // Paused around the whole swap, so no render sees a half-closed or half-built engine.
    sound_stream_stop();
    if (e->initialized)
        kvarel_stop_paused(e);
    kvarel_engine_close(e);
    int failed = kvarel_engine_init(3, e);
    sound_stream_play();
    app->current_pattern = 0;
    sound_net_reset_view(wm);
    song_select_first_source();
    ctrls_rebuild(wm);
    song_mark_saved();
    undo_reset();
    redraw_screen(wm);
    if (failed) {
        wm_dialog("Not enough memory for a new song.", "Close", nullptr, wm);
        return -1;
    }
    return 0;
}

static void pattern_submenu(wmanager *wm)
{
    int slot = -1;
    kvarel_pattern *p = pattern_current(&slot);
    if (!p)
        return;
    const int x = wm->pen_x - 32, y = wm->pen_y - 64;
    int item = wm_popup_menu("Pattern", "Clear pattern\nNumber of channels\nNumber of lines", 0, x, y, MENU_COLOR, wm);
    kvarel_engine *e = app->engine;
    switch (item) {
    case 0:
        if (wm_dialog("Clear pattern?", "Yes", "No", wm) == 1) {
            // Looked up again: the dialog ran the window manager.
            if ((p = pattern_current(nullptr)) != nullptr)
                std::memset(p->data, 0, sizeof(kvarel_note) * static_cast<size_t>(p->data_xsize) * p->data_ysize);
            undo_record("clear pattern");
        }
        break;
    case 1: {
        int k = wm_popup_menu("New number of channels", "1\n2\n3\n4\n5\n6\n7\n8\n16", 0, x, y, MENU_COLOR, wm);
        if (k >= 0 && k <= 8)
            kvarel_pattern_set_number_of_channels(slot, k < 8 ? k + 1 : 16, e);
        undo_record("number of channels");
        break;
    }
    case 2: {
        int k = wm_popup_menu("New number of lines", "16\n32\n48\n64\n80\n96\n112\n128\n256", 0, x, y, MENU_COLOR, wm);
        if (k >= 0 && k <= 8)
            kvarel_pattern_set_number_of_lines(slot, k < 8 ? 16 * k + 16 : 256, e);
        undo_record("number of lines");
        break;
    }
    default:
        break;
    }
}

// The Edit submenu's items: the pattern commands, then "Undo <what>" and "Redo <what>"
// naming the steps they would take (plain "Undo" / "Redo" when there is none).
static const char *edit_menu_items()
{
    static char items[256];
    const char *undo = undo_label(), *redo = redo_label();
    std::snprintf(items, sizeof items,
                  "Select all\nSelect track\nCut\nCopy\nPaste\nTranspose up\nTranspose down\n"
                  "Interpolate ctrl values\nInterpolate velocity\nDuplicate\nUndo%s%s\nRedo%s%s",
                  undo ? " " : "", undo ? undo : "", redo ? " " : "", redo ? redo : "");
    return items;
}

static void edit_submenu(wmanager *wm)
{
    // Without a pattern the submenu stays shut, as it always has; Ctrl+Z / Ctrl+Y still
    // reach the history then.
    if (!pattern_current(nullptr) || !pattern_grid_data())
        return;
    int item = wm_popup_menu("Edit", edit_menu_items(), 0, wm->pen_x - 32, wm->pen_y - 64, MENU_COLOR, wm);
    if (item == EDIT_MENU_UNDO) {
        undo_undo(wm);
        return;
    }
    if (item == EDIT_MENU_REDO) {
        undo_redo(wm);
        return;
    }
    // Looked up after the menu: it ran the window manager.
    kvarel_pattern *p = pattern_current(nullptr);
    grid_data *gd = pattern_grid_data();
    if (!p || !gd || item < 0)
        return;
    if (item == 0) {
        gd->sel_x1 = 0;
        gd->sel_x2 = p->channels - 1;
        gd->sel_y1 = 0;
        gd->sel_y2 = p->lines;
    } else if (item == 1) {
        gd->sel_x1 = gd->sel_x2 = gd->cursor_channel;
        gd->sel_y1 = 0;
        gd->sel_y2 = p->lines;
    } else if (item <= 9) {
        operation_with_selection(item - 2);
    }
}

// The Play submenu's items: the transport commands beside their keys, and follow mode
// with its present state.
static const char *play_menu_items()
{
    static char items[160];
    std::snprintf(items, sizeof items,
                  "Play song\tF9\nPlay pattern\tF10\nPlay from cursor line\tF11\nStop\tF12\nFollow playback: %s\tCtrl+F",
                  app_follow ? "ON" : "OFF");
    return items;
}

static void play_submenu(wmanager *wm)
{
    const int item = wm_popup_menu("Play", play_menu_items(), 0, wm->pen_x - 32, wm->pen_y - 64, MENU_COLOR, wm);
    if (item >= 0 && item < APP_PLAY_COMMANDS)
        app_transport(item, wm);
}

static void song_properties(wmanager *wm)
{
    editor_data *ed = pattern_editor_data();
    if (!wm->root)
        return;
    window *w = ed ? ed->song_props_win : nullptr;
    if (!w) {
        w = win_create_framed("Song properties", 0, 0, 320, 200, 0xFFFF, wm->root, song_props_handler,
                              WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
        if (ed)
            ed->song_props_win = w;
    }
    if (w)
        win_show(w, wm);
}

static void toggle_levels()
{
    if (grid_data *gd = pattern_grid_data())
        gd->levels = !gd->levels;
}

static void toggle_keyboard(wmanager *wm)
{
    editor_data *ed = pattern_editor_data();
    if (!ed || !wm->root)
        return;
    if (!ed->keyboard_win) {
        // The content's corner is placed so that the whole frame, borders included, lies
        // on the screen along its bottom edge.
        const int b = wm->border_size;
        window *k = win_create_framed("Keyboard", b, wm->root->ysize - 64 - b, 240, 64, KEYBOARD_COLOR, wm->root,
                                      keyboard_handler, 0, wm);
        if (!k)
            return;
        k->flags |= WF_ON_TOP;
        if (k->childs_num > 0)
            k->childs[0]->flags |= WF_GRAB_PEN;
        ed->keyboard_win = k;
        win_show(k, wm);
    } else if (ed->keyboard_win->visible) {
        win_hide(ed->keyboard_win, wm);
    } else {
        win_show(ed->keyboard_win, wm);
    }
}

static void exit_studio(wmanager *wm)
{
    if (wm_dialog("Exit to OS?", "Yes", "No", wm) == 1 && song_confirm_discard(wm))
        wm_request_exit(0, wm);
}

void main_menu_run(int item, wmanager *wm)
{
    if (!app)
        return;
    switch (item) {
    case MAIN_MENU_NEW:
        new_song(wm);
        break;
    case MAIN_MENU_LOAD:
        load_song(wm);
        break;
    case MAIN_MENU_SAVE:
        save_song(wm);
        break;
    case MAIN_MENU_SAVE_AS:
        save_song_as(wm);
        break;
    case MAIN_MENU_EXPORT:
        export_song(wm);
        break;
    case MAIN_MENU_PATTERN:
        pattern_submenu(wm);
        break;
    case MAIN_MENU_EDIT:
        edit_submenu(wm);
        break;
    case MAIN_MENU_PLAY:
        play_submenu(wm);
        break;
    case MAIN_MENU_PROPERTIES:
        song_properties(wm);
        break;
    case MAIN_MENU_LEVELS:
        toggle_levels();
        break;
    case MAIN_MENU_KEYBOARD:
        toggle_keyboard(wm);
        break;
    case MAIN_MENU_MIDI:
        midi_in_menu(wm);
        break;
    case MAIN_MENU_ABOUT:
        wm_dialog(ABOUT_TEXT, "Close", nullptr, wm);
        break;
    case MAIN_MENU_EXIT:
        exit_studio(wm);
        break;
    default:
        break;
    }
    redraw_screen(wm);
}

int32_t main_menu_action(void *, window *button, wmanager *wm)
{
    main_menu_run(button ? button->action_result : -1, wm);
    return 0;
}

// The button: a 10 x 11 list picture ('X' black, '.' the button's colour).
static const char *const MENU_ART[] = {"..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........", "XX.XXXXXXX",
                                       "XX.XXXXXXX", "..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........",
                                       ".........."};
static uint16_t menu_pixels[10 * 11]; // the button keeps a pointer to its image

window *main_menu_button_create(window *parent, uint16_t color, wmanager *wm)
{
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 10; x++)
            menu_pixels[y * 10 + x] = MENU_ART[y][x] == 'X' ? 0x0000 : 0xFFFF;
    next_button = button_options{};
    next_button.image = menu_pixels;
    next_button.image_fill = 1;
    next_button.image_xsize = 10;
    next_button.image_ysize = 11;
    next_button.menu = MAIN_MENU_ITEMS_TEXT;
    const int16_t s = static_cast<int16_t>(wm->control_size);
    window *b = win_create("Main menu", 0, 0, s, s, color, parent, button_handler, wm);
    if (b)
        win_set_action(b, main_menu_action, pattern_editor_data(), wm);
    return b;
}
