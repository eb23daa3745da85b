// The left halves of the "Sample editor" pages: on the Samples page the list window
// ("Samples editor L": five property bars of the selected sample, the grid of the
// sixteen slots with its Clear / Load / Save menu, and the note-to-sample map); on the
// Envelopes page the vibrato and fade-out bars ("Envelopes editor L").
//
// Every value lives in the sampler's chunks: chunk 0 the instrument record, chunk
// 2s + 1 the header of sample s, chunk 2s + 2 its data. The GUI thread changes them
// while holding the sampler's `lock`, which the audio thread holds for every render, so
// the player never sees a slot half cleared or half loaded. Bytes the player reads
// (map entries, sample volume and tuning, vibrato) are written under the lock as well:
// it costs a few nanoseconds and keeps every write ordered with the render.
#include "app/app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modnet/sampler.h"
#include "wm/wm.h"

namespace {

constexpr int BARS = 5;
constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;

struct bar_desc {
    const char *caption;
    int32_t max;
    int32_t shown_offset;
};

// Sample properties: written into the selected sample's header.
constexpr bar_desc SAMPLE_BARS[BARS] = {
    {"Volume", 64, 0},
    {"Panning", 255, -128},
    {"Finetune", 255, -128},
    {"Rel.note", 168, -84},
    {"Loop (off/on/pong)", 2, 0},
};
enum { BAR_VOLUME, BAR_PANNING, BAR_FINETUNE, BAR_REL_NOTE, BAR_LOOP };

// Vibrato and fade-out: written into the instrument record.
constexpr bar_desc ENVELOPE_BARS[BARS] = {
    {"Vib.type (sin/ramp down/square)", 2, 0},
    {"Vib.sweep", 255, 0},
    {"Vib.depth", 255, 0},
    {"Vib.rate", 63, 0},
    {"Vol.fade", 8192, 0},
};
enum { BAR_VIB_TYPE, BAR_VIB_SWEEP, BAR_VIB_DEPTH, BAR_VIB_RATE, BAR_VOL_FADE };

bool connected(const sample_list_data *d) { return d && d->net && d->sampler; }

sampler_instrument *instrument(const sample_list_data *d)
{
    return connected(d) ? sampler_get_instrument(d->slot, d->net) : nullptr;
}

sampler_sample *header(const sample_list_data *d, int s)
{
    return connected(d) ? sampler_get_header(d->slot, s, d->net) : nullptr;
}

int selected(const sample_list_data *d)
{
    if (!d || d->selected_sample < 0)
        return 0;
    return d->selected_sample < SAMPLER_MAX_SAMPLES ? d->selected_sample : SAMPLER_MAX_SAMPLES - 1;
}

// The dialog the list lives in (its parent), so that the waveform view beside it shows
// the newly selected or loaded sample too.
void redraw_dialog(window *win, wmanager *wm)
{
    if (win)
        win_redraw(win->parent ? win->parent : win, wm);
}

// Every voice stops: the sample under it may be gone. All sixteen, not only those below
// the Polyphony setting, so that raising Polyphony later never wakes a stale voice.
void stop_voices(sampler_data *s)
{
    for (sampler_voice &v : s->voices)
        v.playing = 0;
}

window *make_bar(window *parent, int j, const bar_desc &desc, win_action action, sample_list_data *d, wmanager *wm)
{
    const int B = ctrls_bar_height(wm);
    next_scrollbar = scrollbar_options{};
    next_scrollbar.value_display = 1;
    window *bar = win_create(desc.caption, 0, static_cast<int16_t>(j * (B + 2)), 10, static_cast<int16_t>(B),
                             parent->color, parent, scrollbar_handler, wm);
    if (!bar)
        return nullptr;
    win_set_layout(bar, CTL_X1, wm, 0, CTL_END);
    win_set_layout(bar, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
    scrollbar_set(bar, 0, desc.max, 1, 1);
    scrollbar_set_shown_offset(bar, desc.shown_offset, wm);
    scrollbar_set_name(bar, desc.caption, wm);
    win_set_action(bar, action, d, wm);
    return bar;
}

int bar_index(const sample_list_data *d, const window *bar)
{
    for (int j = 0; j < BARS; j++)
        if (d->bars[j] == bar)
            return j;
    return -1;
}

bool bar_dragging(const window *bar)
{
    const auto *bd = static_cast<const scrollbar_data *>(bar->data);
    return bd && bd->dragging;
}

// ---------------------------------------------------------------------------------
// Sample property bars
// ---------------------------------------------------------------------------------

int32_t sample_bar_action(void *user, window *bar, wmanager *wm)
{
    auto *d = static_cast<sample_list_data *>(user);
    const int j = d ? bar_index(d, bar) : -1;
    sampler_sample *h = header(d, selected(d));
    if (j < 0 || !h)
        return 0;
    const int v = scrollbar_get_pos(bar); // 0 .. the bar's maximum
    {
        sampler_lock lock(d->sampler);
        switch (j) {
        case BAR_VOLUME:
            h->volume = static_cast<uint8_t>(v);
            break;
        case BAR_PANNING:
            h->panning = static_cast<uint8_t>(v);
            break;
        case BAR_FINETUNE:
            h->finetune = static_cast<int8_t>(v - 128);
            break;
        case BAR_REL_NOTE:
            h->relative_note = static_cast<int8_t>(v - 84);
            break;
        case BAR_LOOP:
            h->type = static_cast<uint8_t>((h->type & ~SAMPLER_LOOP_MASK) | (v & SAMPLER_LOOP_MASK));
            break;
        }
    }
    if (j == BAR_LOOP)
        redraw_dialog(d->self, wm);
    // Pen-up and arrow taps come with the bar released: one history step per gesture.
    if (!bar_dragging(bar))
        undo_record("change sample property");
    return 0;
}

void load_sample_bars(sample_list_data *d)
{
    const sampler_sample *h = header(d, selected(d));
    const int values[BARS] = {
        h ? h->volume : 0,
        h ? h->panning : 128,
        h ? h->finetune + 128 : 128,
        h ? h->relative_note + 84 : 84,
        h ? h->type & SAMPLER_LOOP_MASK : 0,
    };
    for (int j = 0; j < BARS; j++)
        if (d->bars[j] && !bar_dragging(d->bars[j]))
            scrollbar_set(d->bars[j], values[j], SAMPLE_BARS[j].max, 1, 1);
}

// ---------------------------------------------------------------------------------
// Slot grid and note map
// ---------------------------------------------------------------------------------

struct list_geometry {
    int S, fh, y0, y1;
};

list_geometry geometry(const window *win, wmanager *wm)
{
    const sample_list_geometry lg = sample_list_geometry_of(win, wm);
    list_geometry g{};
    g.S = lg.cell;
    g.fh = char_height(wm);
    g.y0 = lg.grid_y;
    g.y1 = lg.map_y;
    return g;
}

void draw_cell(window *win, int x, int y, int S, const char *text, bool exists, wmanager *wm)
{
    const uint16_t frame = wm_mix_color(BLACK, win->color, 64);
    win_frame(win, x, y, S, S, frame, wm);
    const uint16_t fg = exists ? BLACK : wm_mix_color(BLACK, win->color, 72);
    win_text(win, text, x + (S - text_width(text, wm)) / 2, y + (S - char_height(wm)) / 2, fg, win->color, wm);
}

void draw_list(window *win, sample_list_data *d, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    if (!connected(d))
        return;
    const list_geometry g = geometry(win, wm);
    const int B = ctrls_bar_height(wm);
    win_text(win, "Samples:", 0, 5 * B + 10, BLACK, win->color, wm);
    const int sel = selected(d);
    for (int i = 0; i < SAMPLER_MAX_SAMPLES; i++) {
        const int x = (i % 8) * g.S, y = g.y0 + (i / 8) * g.S;
        if (i == sel)
            win_fill_box(win, x, y, g.S + 1, g.S + 1, WHITE, wm);
        char number[4];
        number[0] = static_cast<char>(i < 10 ? '0' + i : '1');
        number[1] = static_cast<char>(i < 10 ? 0 : '0' + i - 10);
        number[2] = 0;
        draw_cell(win, x, y, g.S, number, header(d, i) != nullptr, wm);
    }
    draw_cell(win, 8 * g.S + 2, g.y0, g.S, "..", true, wm);

    const sampler_instrument *ins = instrument(d);
    if (!ins)
        return;
    win_text(win, "Active notes for selected sample:", 0, g.y0 + 2 * g.S + 2, BLACK, win->color, wm);
    const int w = win->xsize;
    win_frame(win, 0, g.y1, w, g.S, wm_mix_color(BLACK, win->color, 64), wm);
    for (int k = 0; k < SAMPLER_NOTES; k++) {
        const int xa = k * w / SAMPLER_NOTES, xb = (k + 1) * w / SAMPLER_NOTES;
        if (ins->sample_map[k] == sel) {
            uint16_t shade = (k & 1) ? 0x52AA : 0x3186;
            if ((k / 12) & 1)
                shade = wm_mix_color(WHITE, shade, 64);
            win_fill_box(win, xa, g.y1 + 1, xb - xa, g.S - 2, shade, wm);
        }
        if (k % 12 == 0) {
            const char digit[2] = {static_cast<char>('1' + k / 12), 0};
            win_line(win, xa, g.y1, xa, g.y1 + g.S - 1, wm_mix_color(BLACK, win->color, 96), wm);
            win_text(win, digit, xa + 1, g.y1 + g.S + 1, BLACK, win->color, wm);
        }
    }
}

// The map entry under window x; false outside the 96 notes.
bool map_note_at(int x, int xsize, int *note)
{
    if (xsize <= 0 || x < 0)
        return false;
    const int k = static_cast<int>(((((int64_t{x} * 4096) / xsize) * SAMPLER_NOTES) >> 12));
    if (k < 0 || k >= SAMPLER_NOTES)
        return false;
    *note = k;
    return true;
}

// ---------------------------------------------------------------------------------
// Slot menu
// ---------------------------------------------------------------------------------

int clear_slot(sample_list_data *d)
{
    const int s = selected(d);
    sampler_instrument *ins = instrument(d);
    if (!ins || !header(d, s))
        return -1;
    {
        sampler_lock lock(d->sampler);
        modnet_remove_chunk(d->slot, sampler_header_chunk(s), d->net);
        modnet_remove_chunk(d->slot, sampler_data_chunk(s), d->net);
        ins->sample_headers[s] = 0;
        d->sampler->sample_headers[s] = nullptr;
        d->sampler->sample_data[s] = nullptr;
        d->sampler->sample_frames[s] = 0;
        stop_voices(d->sampler);
    }
    sample_wave_data_changed(); // a new sample may come to lie where this one was
    undo_record("clear sample");
    return 0;
}

// The 1024-byte copy of a path the file dialog returned (its buffer is shared by every
// dialog); none when cancelled or empty.
char *copy_path(const char *path)
{
    if (!path || !path[0])
        return nullptr;
    sample_dialog_chosen(path);
    auto *copy = static_cast<char *>(mem_new(MEM_DYNAMIC, FILES_RESULT_SIZE, "sample_editor_handler_left"));
    if (!copy)
        return nullptr;
    std::strncpy(copy, path, FILES_RESULT_SIZE - 1);
    copy[FILES_RESULT_SIZE - 1] = 0;
    return copy;
}

// Reads the whole file into a block (memory name "sample_editor_handler_left"), so
// that the slot is filled from memory while the lock is held and the render never waits
// for the disk. A slot takes WAV files only: the loader would read an XI file as a
// whole instrument, replacing every slot, which is not what loading one slot asks for.
// None (logged) when the file cannot be read or is no WAV file.
uint8_t *read_wav_file(const char *path, int *size)
{
    *size = v3_get_file_size(path); // 0 when missing or unreadable
    if (*size < 12) {
        dprint("ERROR: %s is too short for a WAV file\n", path);
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, *size, "sample_editor_handler_left"));
    const int h = bytes ? v3_open(path, "rb") : 0;
    const bool read = h && v3_read(bytes, 1, *size, h) == *size;
    if (h)
        v3_close(h);
    if (!read || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        dprint("ERROR: %s is not a readable WAV file\n", path);
        mem_free(bytes);
        return nullptr;
    }
    return bytes;
}

// True when the file begins as a WAV file does; other files go to the sample importer.
bool is_wav_file(const char *path)
{
    uint8_t head[12] = {};
    const int h = v3_open(path, "rb");
    const bool wav = h && v3_read(head, 1, 12, h) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                     std::memcmp(head + 8, "WAVE", 4) == 0;
    if (h)
        v3_close(h);
    return wav;
}

// The part of a path after its last "/".
const char *display_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/')
            name = p + 1;
    return name;
}

int load_slot(sample_list_data *d, wmanager *wm)
{
    const int s = selected(d);
    if (!instrument(d) || d->sampler->dialog_busy)
        return -1;
    d->sampler->dialog_busy = 1;
    char *path = copy_path(
        wm_file_dialog_at("Open sample", SAMPLER_SLOT_FILE_MASK, "kvarel_opensample", sample_dialog_folder(), wm));
    int result = -1;
    if (path && !is_wav_file(path)) {
        // Other sample formats go through the importer, which changes nothing on failure
        // (never the XI reader: an instrument file would replace every slot).
        sampler_lock lock(d->sampler);
        const int h = v3_open(path, "rb");
        sampler_set_load_error("it cannot be opened");
        result = h ? sampler_load_sound_file(h, display_name(path), d->slot, d->net, s) : -1;
        if (h)
            v3_close(h);
        if (result == 0) {
            if (sampler_instrument *ins = instrument(d))
                ins->sample_headers[s] = 0;
            stop_voices(d->sampler);
        }
    } else if (path) {
        int size = 0;
        uint8_t *bytes = read_wav_file(path, &size);
        const int h = bytes ? v3_open_in_memory(bytes, size) : 0;
        if (h && v3_seek(h, 12, 0) == 0) {
            // The reader replaces the slot's header and data chunks only once the file
            // has been read through; a damaged file leaves the slot as it was.
            sampler_lock lock(d->sampler);
            result = sampler_load_wav(h, display_name(path), d->slot, d->net, s);
            if (result == 0) {
                sampler_apply_wav_details(h, d->slot, d->net, s); // the loop of a "smpl" chunk
                sampler_instrument *ins = instrument(d);
                if (ins)
                    ins->sample_headers[s] = 0; // a placeholder: the render refreshes its copy
                stop_voices(d->sampler);
            }
        }
        if (h)
            v3_close(h);
        mem_free(bytes);
        sampler_set_load_error("it is not a readable WAV file");
    }
    if (path) {
        if (result != 0) {
            char message[256];
            std::snprintf(message, sizeof message, "This file could not be loaded:\n%s.\nThe sample slot is unchanged.",
                          sampler_load_error());
            wm_dialog(message, "OK", nullptr, wm);
        } else {
            sample_wave_data_changed();
            undo_record("load sample");
        }
    }
    mem_free(path);
    d->sampler->dialog_busy = 0;
    return result;
}

int save_slot(sample_list_data *d, wmanager *wm)
{
    const int s = selected(d);
    if (!instrument(d) || !header(d, s) || d->sampler->dialog_busy)
        return -1;
    d->sampler->dialog_busy = 1;
    char *path = copy_path(wm_file_dialog_at("Save sample (WAV)", "wav", "kvarel_savesample", sample_dialog_folder(), wm));
    int result = -1;
    if (path && confirm_overwrite(path, wm)) {
        // Only the GUI thread changes the chunks, so reading them needs no lock; the
        // render is not held up while the file is written.
        result = sampler_save_wav(path, d->slot, d->net, s);
        if (result != 0)
            wm_dialog("The sample could not be saved.\nAny file of that name is unchanged.", "OK", nullptr, wm);
    }
    mem_free(path);
    d->sampler->dialog_busy = 0;
    return result;
}

void slot_menu(window *win, sample_list_data *d, int x, int y, wmanager *wm)
{
    const int item = wm_popup_menu("Edit selected sample", "Clear\nLoad\nSave", 0, x, y, wm->menu_color, wm);
    if (item >= 0)
        sample_list_slot_command(d, item, wm);
    redraw_dialog(win, wm);
}

int32_t list_pen(win_event *ev, sample_list_data *d, wmanager *wm)
{
    window *win = ev->win;
    if (!connected(d) || !(ev->buttons & PEN_LEFT))
        return 1;
    const list_geometry g = geometry(win, wm);
    const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
    // Moves select slots and paint the map too; the menu opens only on a pen-down, so a
    // stroke passing over ".." does not open it.
    if (y >= g.y0 && y < g.y0 + 2 * g.S && x >= 0 && x < 8 * g.S) {
        const int s = x / g.S + 8 * ((y - g.y0) / g.S);
        if (s != d->selected_sample) {
            d->selected_sample = s;
            redraw_dialog(win, wm);
        }
    } else if (ev->type == EV_PEN_DOWN && y >= g.y0 && y < g.y0 + g.S && x >= 8 * g.S + 2 && x < 9 * g.S + 2) {
        slot_menu(win, d, ev->x, ev->y, wm);
    } else if (y >= g.y1 && y < g.y1 + g.S) {
        sampler_instrument *ins = instrument(d);
        int k = 0;
        if (ins && map_note_at(x, win->xsize, &k) && ins->sample_map[k] != selected(d)) {
            {
                sampler_lock lock(d->sampler);
                ins->sample_map[k] = static_cast<uint8_t>(selected(d));
            }
            d->painting = 1;
            win_redraw(win, wm);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------
// Vibrato and fade-out bars
// ---------------------------------------------------------------------------------

int32_t envelope_bar_action(void *user, window *bar, wmanager *)
{
    auto *d = static_cast<sample_list_data *>(user);
    const int j = d ? bar_index(d, bar) : -1;
    sampler_instrument *ins = instrument(d);
    if (j < 0 || !ins)
        return 0;
    const int v = scrollbar_get_pos(bar);
    {
        sampler_lock lock(d->sampler);
        switch (j) {
        case BAR_VIB_TYPE:
            ins->vib_type = static_cast<uint8_t>(v);
            break;
        case BAR_VIB_SWEEP:
            ins->vib_sweep = static_cast<uint8_t>(v);
            break;
        case BAR_VIB_DEPTH:
            ins->vib_depth = static_cast<uint8_t>(v);
            break;
        case BAR_VIB_RATE:
            ins->vib_rate = static_cast<uint8_t>(v);
            break;
        case BAR_VOL_FADE:
            ins->vol_fadeout = static_cast<uint16_t>(v);
            break;
        }
    }
    if (!bar_dragging(bar))
        undo_record("change vibrato");
    return 0;
}

void load_envelope_bars(sample_list_data *d)
{
    const sampler_instrument *ins = instrument(d);
    const int values[BARS] = {
        ins ? ins->vib_type : 0, ins ? ins->vib_sweep : 0, ins ? ins->vib_depth : 0,
        ins ? ins->vib_rate : 0, ins ? ins->vol_fadeout : 0,
    };
    for (int j = 0; j < BARS; j++)
        if (d->bars[j] && !bar_dragging(d->bars[j]))
            scrollbar_set(d->bars[j], values[j], ENVELOPE_BARS[j].max, 1, 1);
}

void create_bars(window *win, sample_list_data *d, const bar_desc *descs, win_action action, wmanager *wm)
{
    *d = sample_list_data{};
    d->self = win;
    for (int j = 0; j < BARS; j++)
        d->bars[j] = make_bar(win, j, descs[j], action, d, wm);
}

} // namespace

sample_list_geometry sample_list_geometry_of(const window *win, wmanager *wm)
{
    sample_list_geometry g{};
    // Eight cells and the ".." cell 2 pixels after them: 9 cells + 2 pixels wide.
    g.cell = wm->control_size;
    if (win && 9 * g.cell + 2 > win->xsize)
        g.cell = std::max(8, (win->xsize - 2) / 9);
    g.grid_y = char_height(wm) + 5 * ctrls_bar_height(wm) + 12;
    g.map_y = g.grid_y + 2 * g.cell + 4 + char_height(wm);
    return g;
}

int sample_list_slot_command(sample_list_data *list, int command, wmanager *wm)
{
    if (!connected(list))
        return -1;
    switch (command) {
    case SAMPLE_SLOT_CLEAR:
        return clear_slot(list);
    case SAMPLE_SLOT_LOAD:
        return load_slot(list, wm);
    case SAMPLE_SLOT_SAVE:
        return save_slot(list, wm);
    default:
        return -1;
    }
}

int32_t sample_list_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(sample_list_data));
    auto *d = static_cast<sample_list_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        create_bars(ev->win, d, SAMPLE_BARS, sample_bar_action, wm);
        return 1;
    case EV_DRAW:
        load_sample_bars(d);
        draw_list(ev->win, d, wm);
        return 1;
    case EV_PEN_DOWN:
        d->painting = 0;
        return list_pen(ev, d, wm);
    case EV_PEN_MOVE:
        return list_pen(ev, d, wm);
    case EV_PEN_UP:
        if (d->painting)
            undo_record("paint note map");
        d->painting = 0;
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

int32_t envelope_bars_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(sample_list_data));
    auto *d = static_cast<sample_list_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        create_bars(ev->win, d, ENVELOPE_BARS, envelope_bar_action, wm);
        return 1;
    case EV_DRAW:
        load_envelope_bars(d);
        win_fill_box(ev->win, 0, 0, ev->win->xsize, ev->win->ysize, ev->win->color, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

// The folder part of the last sample path chosen ("" = none yet).
static char sample_folder[FILES_RESULT_SIZE];

const char *sample_dialog_folder() { return sample_folder[0] ? sample_folder : nullptr; }

void sample_dialog_chosen(const char *path)
{
    sample_folder[0] = 0;
    if (!path)
        return;
    int end = 0;
    for (int i = 0; path[i] && i < FILES_RESULT_SIZE - 1; i++)
        if (path[i] == '/')
            end = i + 1;
    std::memcpy(sample_folder, path, static_cast<size_t>(end));
    sample_folder[end] = 0;
}
