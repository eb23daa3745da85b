// The song model: the engine record's life (init, close) and the operations on pattern
// slots: create, clone, remove, resize, sort, compact, copy and paste, and the icon of a
// new pattern.
//
// All of this runs on the GUI thread. Whatever frees or moves pattern memory, or
// changes which record a slot points to, runs with the audio stream paused, since the
// audio thread reads patterns and infos while a song plays.
#include "song/song.h"

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Patterns made since start; mixed into the icon seed so that patterns made within
// one millisecond still differ.
uint32_t patterns_made = 0;

kvarel_pattern *song_pattern(int slot, const kvarel_engine *e)
{
    if (!e || !e->patterns || slot < 0 || slot >= e->slot_count)
        return nullptr;
    return e->patterns[slot];
}

// Bytes of a lines x channels cell array, or -1 when it would not fit an int.
int song_cells_bytes(int lines, int channels)
{
    if (lines < 0 || channels < 0)
        return -1;
    int64_t bytes = static_cast<int64_t>(lines) * channels * static_cast<int64_t>(sizeof(kvarel_note));
    return bytes > INT_MAX ? -1 : static_cast<int>(bytes);
}

kvarel_note *song_new_cells(int lines, int channels, const char *name)
{
    int bytes = song_cells_bytes(lines, channels);
    if (bytes < 0) {
        dprint("ERROR: pattern of %d lines and %d channels is too large\n", lines, channels);
        return nullptr;
    }
    auto *cells = static_cast<kvarel_note *>(mem_new(MEM_DYNAMIC, bytes, name));
    if (cells)
        std::memset(cells, 0, static_cast<size_t>(bytes));
    return cells;
}

// A private copy of a cell array: the block's whole size.
kvarel_note *song_dup_cells(const kvarel_note *cells, const char *name)
{
    if (!cells)
        return nullptr;
    int bytes = mem_get_size(cells);
    auto *copy = static_cast<kvarel_note *>(mem_new(MEM_DYNAMIC, bytes, name));
    if (copy)
        std::memcpy(copy, cells, static_cast<size_t>(bytes));
    return copy;
}

// Cells (line, channel) of a pattern that the block really holds: a loaded pattern's
// block may be smaller than its stated size.
int song_cells_held(const kvarel_pattern *p)
{
    return p->data ? mem_get_size(p->data) / static_cast<int>(sizeof(kvarel_note)) : 0;
}


// First free slot, creating the arrays (16 slots) or growing them by 16. -1 when the
// arrays cannot grow (logged by the memory manager).
int song_take_free_slot(kvarel_engine *e)
{
    if (!e->patterns || !e->infos) {
        auto *patterns = static_cast<kvarel_pattern **>(
            mem_new(MEM_DYNAMIC, KVAREL_SLOTS_STEP * static_cast<int>(sizeof(kvarel_pattern *)), "kvarel_new_pattern"));
        auto *infos = static_cast<kvarel_pattern_info *>(
            mem_new(MEM_DYNAMIC, KVAREL_SLOTS_STEP * static_cast<int>(sizeof(kvarel_pattern_info)), "kvarel_new_pattern"));
        if (!patterns || !infos) {
            mem_free(patterns);
            mem_free(infos);
            return -1;
        }
        std::memset(patterns, 0, KVAREL_SLOTS_STEP * sizeof(kvarel_pattern *));
        std::memset(infos, 0, KVAREL_SLOTS_STEP * sizeof(kvarel_pattern_info));
        e->patterns = patterns;
        e->infos = infos;
        e->slot_count = KVAREL_SLOTS_STEP;
        return 0;
    }
    for (int i = 0; i < e->slot_count; i++)
        if (!e->patterns[i])
            return i;

    int count = e->slot_count + KVAREL_SLOTS_STEP;
    // Growth is zero-filled. The pointer array may end up larger than slot_count when
    // the second resize fails; that is harmless.
    auto *patterns = static_cast<kvarel_pattern **>(
        mem_resize(e->patterns, count * static_cast<int>(sizeof(kvarel_pattern *))));
    if (!patterns)
        return -1;
    e->patterns = patterns;
    auto *infos = static_cast<kvarel_pattern_info *>(
        mem_resize(e->infos, count * static_cast<int>(sizeof(kvarel_pattern_info))));
    if (!infos)
        return -1;
    e->infos = infos;
    int slot = e->slot_count;
    e->slot_count = count;
    return slot;
}

int song_new_pattern(int lines, int channels, int x, int y, kvarel_engine *e)
{
    if (lines < 0)
        lines = 0;
    if (channels < 0)
        channels = 0;
    kvarel_note *cells = song_new_cells(lines, channels, "kvarel_new_pattern");
    auto *p = static_cast<kvarel_pattern *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_pattern), "kvarel_new_pattern"));
    int slot = (cells && p) ? song_take_free_slot(e) : -1;
    if (slot < 0) {
        mem_free(cells);
        mem_free(p);
        dprint("ERROR: no room for a new pattern\n");
        return -1;
    }
    std::memset(p, 0, sizeof *p);
    p->data = cells;
    p->data_xsize = channels;
    p->data_ysize = lines;
    p->channels = channels;
    p->lines = lines;
    p->ysize = 32;
    kvarel_make_icon(time_ticks() + patterns_made, p->icon);
    patterns_made++;
    e->patterns[slot] = p;
    song_reset_info(&e->infos[slot], 0, -1, x, y);
    return slot;
}

// The slot owning the record that `slot` shows: itself, or for a clone the last slot
// that is not a clone and has the same record. -1 when there is none.
int song_owner(int slot, const kvarel_engine *e)
{
    if (!(e->infos[slot].flags & KVAREL_INFO_CLONE))
        return slot;
    int owner = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] == e->patterns[slot] && !(e->infos[i].flags & KVAREL_INFO_CLONE))
            owner = i;
    return owner;
}

void song_free_clipboard(kvarel_engine *e)
{
    kvarel_clipboard &c = e->clipboard;
    if (c.patterns)
        for (int i = 0; i < c.count; i++)
            mem_free(c.patterns[i].data);
    mem_free(c.patterns);
    mem_free(c.infos);
    c.patterns = nullptr;
    c.infos = nullptr;
    c.count = 0;
}

// Slot number after compaction: map[old], -1 for an empty or unknown slot.
int song_remap(int slot, const int *map, int count)
{
    return (slot >= 0 && slot < count) ? map[slot] : -1;
}

// Rebuilds the sorted list and length_lines (no pause: see the callers).
void song_sort_slots(kvarel_engine *e)
{
    int count = 0;
    if (e->patterns)
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i])
                count++;
    if (count == 0) {
        e->length_lines = KVAREL_NO_SLOTS_LENGTH;
        e->sorted_count = 0;
        return;
    }
    int bytes = e->slot_count * static_cast<int>(sizeof(int32_t));
    if (mem_get_size(e->sorted) < bytes) {
        auto *sorted = static_cast<int32_t *>(e->sorted ? mem_resize(e->sorted, bytes)
                                                         : mem_new(MEM_DYNAMIC, bytes, "kvarel_sort_patterns"));
        if (!sorted) {
            e->sorted_count = 0;
            e->length_lines = KVAREL_NO_SLOTS_LENGTH;
            return;
        }
        e->sorted = sorted;
    }
    int n = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i])
            e->sorted[n++] = i;
    e->sorted_count = n;

    // Bubble sort keeps slots of equal x and lines in slot order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        int64_t length = 0;
        for (int i = 0; i < n; i++) {
            if (i + 1 < n) {
                const kvarel_pattern_info &a = e->infos[e->sorted[i]];
                const kvarel_pattern_info &b = e->infos[e->sorted[i + 1]];
                int lines_a = e->patterns[e->sorted[i]]->lines;
                int lines_b = e->patterns[e->sorted[i + 1]]->lines;
                if (b.x < a.x || (b.x == a.x && lines_b < lines_a)) {
                    int32_t t = e->sorted[i];
                    e->sorted[i] = e->sorted[i + 1];
                    e->sorted[i + 1] = t;
                    swapped = true;
                }
            }
            int slot = e->sorted[i];
            int64_t end = static_cast<int64_t>(e->infos[slot].x) + e->patterns[slot]->lines;
            if (end > length)
                length = end;
        }
        e->length_lines = static_cast<int32_t>(length > INT_MAX ? INT_MAX : length);
    }
}

} // namespace

void song_reset_info(kvarel_pattern_info *info, uint32_t flags, int parent, int x, int y)
{
    std::memset(info, 0, sizeof *info);
    info->flags = flags;
    info->parent = parent;
    info->x = x;
    info->y = y;
    info->line = -1;
    info->drawn_line = -1;
    std::memset(info->voice, KVAREL_NO_VOICE, sizeof info->voice);
}

kvarel_engine *kvarel_current_engine = nullptr;

int kvarel_engine_init(int flags, kvarel_engine *engine)
{
    if (!engine)
        return -1;
    // The application's record is a raw memory block and a loaded song re-initialises
    // a used one; either way it is rebuilt in place with every field zero.
    sound_stream_stop();
    kvarel_engine *e = new (engine) kvarel_engine();
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    e->active[0] = -1;
    e->scan_pos = -1;
    int freq = sound_stream_get_freq();
    if (freq <= 0)
        freq = KVAREL_DEFAULT_FREQ;
    void *block = mem_new(MEM_DYNAMIC, sizeof(modnet_net), "kvarel_engine_init");
    if (!block) {
        sound_stream_play();
        return -1;
    }
    auto *net = new (block) modnet_net();
    modnet_init((flags & 2) ? 1 : 0, freq, net);
    e->net = net;
    std::memset(e->live_info.voice, KVAREL_NO_VOICE, sizeof e->live_info.voice);
    e->live_info.line = -1;
    e->bpm.store(KVAREL_DEFAULT_BPM, std::memory_order_relaxed);
    e->speed.store(KVAREL_DEFAULT_SPEED, std::memory_order_relaxed);
    e->play_bpm.store(KVAREL_DEFAULT_BPM, std::memory_order_relaxed);
    e->play_speed.store(KVAREL_DEFAULT_SPEED, std::memory_order_relaxed);
    if (flags & 1)
        song_new_pattern(32, 4, 0, 0, e);
    song_sort_slots(e);
    e->initialized = 1;
    kvarel_current_engine = e;
    sound_stream_play();
    return 0;
}

void kvarel_engine_close(kvarel_engine *engine)
{
    if (!engine)
        return;
    kvarel_engine *e = engine;
    sound_stream_stop();
    if (kvarel_current_engine == e)
        kvarel_current_engine = nullptr;
    if (e->patterns) {
        // Each record is freed once, whichever slots (owner or clones) show it.
        for (int i = 0; i < e->slot_count; i++) {
            kvarel_pattern *p = e->patterns[i];
            if (!p)
                continue;
            for (int j = i; j < e->slot_count; j++)
                if (e->patterns[j] == p)
                    e->patterns[j] = nullptr;
            mem_free(p->data);
            mem_free(p);
        }
    }
    mem_free(e->patterns);
    mem_free(e->infos);
    e->patterns = nullptr;
    e->infos = nullptr;
    e->slot_count = 0;
    mem_free(e->sorted);
    e->sorted = nullptr;
    e->sorted_count = 0;
    song_free_clipboard(e);
    mem_free(e->name);
    e->name = nullptr;
    if (e->net)
        modnet_close(e->net);
    e->net = nullptr;
    e->playing.store(0, std::memory_order_release);
    e->initialized = 0;
    sound_stream_play();
}

void kvarel_make_icon(uint32_t seed, uint16_t icon[16])
{
    set_seed(seed);
    int f = pseudo_random();
    for (int j = 0; j < 16; j++) {
        uint32_t row = static_cast<uint32_t>(pseudo_random() * 233) & 0xFFFF;
        if (f & 16) {
            if (f & 2) {
                if (j > 0 && (pseudo_random() & 1))
                    row = icon[j - 1] + 2u;
            } else if (f & 4) {
                if (j > 0 && (pseudo_random() & 1))
                    row = icon[j - 1] * 2u;
            } else if (f & 8) {
                if (j > 0 && (pseudo_random() & 1))
                    row = icon[j - 1] >> 1;
            }
        }
        // Left-right symmetry: bit i of the low byte goes to bit 15 - i.
        uint32_t low = row & 0xFF, high = 0;
        for (int b = 0; b < 8; b++)
            if (low & (1u << b))
                high |= 1u << (15 - b);
        icon[j] = static_cast<uint16_t>(low | high);
    }
    if (f & 1)
        for (int j = 0; j < 8; j++)
            icon[8 + j] = icon[7 - j];
}

int kvarel_new_pattern(int lines, int channels, int x, int y, kvarel_engine *engine)
{
    if (!engine)
        return -1;
    sound_stream_stop();
    int slot = song_new_pattern(lines, channels, x, y, engine);
    sound_stream_play();
    return slot;
}

int kvarel_clone_pattern(int slot, int x, int y, kvarel_engine *engine)
{
    if (!song_pattern(slot, engine))
        return -1;
    int parent = song_owner(slot, engine);
    if (parent < 0) {
        dprint("ERROR: clone in slot %d has no parent\n", slot);
        return -1;
    }
    sound_stream_stop();
    int clone = song_take_free_slot(engine);
    if (clone >= 0) {
        engine->patterns[clone] = engine->patterns[parent];
        song_reset_info(&engine->infos[clone], KVAREL_INFO_CLONE, parent, x, y);
    }
    sound_stream_play();
    return clone;
}

void kvarel_remove_pattern(int slot, kvarel_engine *engine)
{
    kvarel_pattern *p = song_pattern(slot, engine);
    if (!p)
        return;
    sound_stream_stop();
    // A slot removed while it plays must not leave its notes hanging.
    bool playing = engine->playing.load(std::memory_order_acquire) != 0;
    if (engine->infos[slot].flags & KVAREL_INFO_CLONE) {
        if (playing)
            kvarel_release_slot(slot, engine);
        engine->patterns[slot] = nullptr;
    } else {
        for (int i = 0; i < engine->slot_count; i++) {
            if (engine->patterns[i] != p)
                continue;
            if (playing)
                kvarel_release_slot(i, engine);
            engine->patterns[i] = nullptr;
        }
        mem_free(p->data);
        mem_free(p);
    }
    sound_stream_play();
}

void kvarel_pattern_set_number_of_lines(int slot, int lines, kvarel_engine *engine)
{
    kvarel_pattern *p = song_pattern(slot, engine);
    if (!p || lines < 1)
        return;
    if (p->data_ysize >= lines) {
        // Cells beyond the new end stay allocated and reappear when it grows again.
        // The sequencer reads `lines` to stop the slot, so the change waits for a pause.
        sound_stream_stop();
        p->lines = lines;
        sound_stream_play();
        return;
    }
    kvarel_note *cells = song_new_cells(lines, p->data_xsize, "kvarel_pattern_set_number_of_lines");
    if (!cells)
        return;
    // Every allocated line is carried over, including lines hidden by an earlier
    // shrink, so that growing a pattern never loses cells.
    int64_t keep = static_cast<int64_t>(p->data_ysize) * p->data_xsize;
    if (keep > song_cells_held(p))
        keep = song_cells_held(p);
    if (keep > 0)
        std::memcpy(cells, p->data, static_cast<size_t>(keep) * sizeof(kvarel_note));
    sound_stream_stop();
    mem_free(p->data);
    p->data = cells;
    p->data_ysize = lines;
    p->lines = lines;
    sound_stream_play();
}

void kvarel_pattern_set_number_of_channels(int slot, int channels, kvarel_engine *engine)
{
    kvarel_pattern *p = song_pattern(slot, engine);
    if (!p || channels < 1)
        return;
    if (p->data_xsize >= channels) {
        sound_stream_stop();
        p->channels = channels;
        sound_stream_play();
        return;
    }
    kvarel_note *cells = song_new_cells(p->data_ysize, channels, "kvarel_pattern_set_number_of_channels");
    if (!cells)
        return;
    // Each allocated line keeps its old data_xsize cells at its start; the rest is zero.
    int held = song_cells_held(p);
    for (int line = 0; line < p->data_ysize; line++) {
        int64_t from = static_cast<int64_t>(line) * p->data_xsize;
        if (from + p->data_xsize > held)
            break;
        std::memcpy(cells + static_cast<int64_t>(line) * channels, p->data + from,
                    static_cast<size_t>(p->data_xsize) * sizeof(kvarel_note));
    }
    sound_stream_stop();
    mem_free(p->data);
    p->data = cells;
    p->data_xsize = channels;
    p->channels = channels;
    sound_stream_play();
}

void kvarel_sort_patterns(kvarel_engine *engine)
{
    if (!engine)
        return;
    // The sequencer walks the sorted list only while it plays; a stopped sequencer
    // sees the new list through the play cell that starts it.
    bool pause = engine->playing.load(std::memory_order_acquire) != 0;
    if (pause)
        sound_stream_stop();
    song_sort_slots(engine);
    if (pause)
        sound_stream_play();
}

void kvarel_compact_slots(kvarel_engine *engine, int *current_pattern)
{
    if (!engine || !engine->patterns)
        return;
    kvarel_engine *e = engine;
    // Slot numbers can be any size, so the map lives in a block of its own.
    auto *map = static_cast<int *>(mem_new(MEM_DYNAMIC, e->slot_count * static_cast<int>(sizeof(int)), "kvarel_compact_slots"));
    if (!map)
        return;
    int n = 0;
    for (int i = 0; i < e->slot_count; i++)
        map[i] = e->patterns[i] ? n++ : -1;

    sound_stream_stop();
    for (int i = 0; i < e->slot_count; i++) {
        if (map[i] < 0 || map[i] == i)
            continue;
        e->patterns[map[i]] = e->patterns[i];
        e->infos[map[i]] = e->infos[i];
    }
    for (int i = n; i < e->slot_count; i++) {
        e->patterns[i] = nullptr;
        std::memset(&e->infos[i], 0, sizeof e->infos[i]);
    }
    for (int i = 0; i < n; i++)
        if (e->infos[i].flags & KVAREL_INFO_CLONE)
            e->infos[i].parent = song_remap(e->infos[i].parent, map, e->slot_count);
    for (int i = 0; i < e->clipboard.count; i++)
        if (e->clipboard.infos[i].flags & KVAREL_INFO_CLONE)
            e->clipboard.infos[i].parent = song_remap(e->clipboard.infos[i].parent, map, e->slot_count);
    // A sorted entry of a removed slot becomes -1, which the sequencer passes over.
    for (int i = 0; i < e->sorted_count; i++)
        e->sorted[i] = song_remap(e->sorted[i], map, e->slot_count);
    int loop = e->loop_pattern.load(std::memory_order_relaxed);
    if (loop >= 0)
        e->loop_pattern.store(song_remap(loop, map, e->slot_count), std::memory_order_relaxed);
    if (current_pattern)
        *current_pattern = song_remap(*current_pattern, map, e->slot_count);
    sound_stream_play();
    mem_free(map);
}

void kvarel_copy_selected_patterns(kvarel_engine *engine)
{
    if (!engine || !engine->patterns)
        return;
    kvarel_engine *e = engine;
    int count = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & KVAREL_INFO_SELECTED))
            count++;
    if (count == 0)
        return;
    song_free_clipboard(e);
    kvarel_clipboard &c = e->clipboard;
    c.patterns = static_cast<kvarel_pattern *>(
        mem_new(MEM_DYNAMIC, count * static_cast<int>(sizeof(kvarel_pattern)), "kvarel_copy_selected_patterns"));
    c.infos = static_cast<kvarel_pattern_info *>(
        mem_new(MEM_DYNAMIC, count * static_cast<int>(sizeof(kvarel_pattern_info)), "kvarel_copy_selected_patterns"));
    if (!c.patterns || !c.infos) {
        song_free_clipboard(e);
        return;
    }
    for (int i = 0; i < e->slot_count && c.count < count; i++) {
        if (!e->patterns[i] || !(e->infos[i].flags & KVAREL_INFO_SELECTED))
            continue;
        kvarel_pattern &copy = c.patterns[c.count];
        copy = *e->patterns[i];
        copy.data = song_dup_cells(e->patterns[i]->data, "kvarel_copy_selected_patterns");
        c.infos[c.count] = e->infos[i];
        c.count++;
    }
}

void kvarel_paste_patterns(int x, int y, kvarel_engine *engine)
{
    if (!engine || engine->clipboard.count <= 0)
        return;
    kvarel_engine *e = engine;
    const kvarel_clipboard &c = e->clipboard;
    int min_x = c.infos[0].x, min_y = c.infos[0].y;
    for (int i = 1; i < c.count; i++) {
        if (c.infos[i].x < min_x)
            min_x = c.infos[i].x;
        if (c.infos[i].y < min_y)
            min_y = c.infos[i].y;
    }
    sound_stream_stop();
    for (int i = 0; i < c.count; i++) {
        const kvarel_pattern &copy = c.patterns[i];
        kvarel_pattern_info info = c.infos[i];
        int slot = song_new_pattern(copy.lines, copy.channels, 0, 0, e);
        if (slot < 0)
            break;
        kvarel_pattern *p = e->patterns[slot];
        mem_free(p->data);
        p->data = nullptr;
        kvarel_pattern *parent = (info.flags & KVAREL_INFO_CLONE) ? song_pattern(info.parent, e) : nullptr;
        if (parent) {
            mem_free(p);
            e->patterns[slot] = parent;
        } else {
            // A copied clone whose parent is gone becomes a pattern of its own, with the
            // cells that were copied from it.
            *p = copy;
            p->data = song_dup_cells(copy.data, "kvarel_paste_patterns");
            info.flags &= ~KVAREL_INFO_CLONE;
            info.parent = -1;
        }
        info.x = static_cast<int32_t>(static_cast<int64_t>(info.x) + x - min_x);
        info.y = static_cast<int32_t>(static_cast<int64_t>(info.y) + y - min_y);
        // The copy's playback state belonged to the original slot.
        info.line = -1;
        info.drawn_line = -1;
        std::memset(info.voice, KVAREL_NO_VOICE, sizeof info.voice);
        e->infos[slot] = info;
    }
    sound_stream_play();
}
