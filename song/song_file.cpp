// Song files ("KVRL"): patterns, synth records (synth_file.cpp) and the song's values in
// the chunk stream (chunks.cpp).
//
// Cells are written field by field. Slot numbers survive a save: every pattern slot up
// to the last one in use and every synth slot is written, an empty one as a lone "PEND" /
// "SEND", and the reader holds such slots with placeholders while it adds the others in
// order.
//
// The reader trusts nothing: each size is checked against what is left of the file,
// each value against its range, clone parents, link targets and chunk entries against
// the tables they name. A song is read into a network and slot table of its own and
// replaces the engine's song only when the read went through, so a file that cannot be
// read leaves the song that was there.
#include "song/files.h"

#include "platform/platform.h"

#include <cstring>
#include <new>

namespace {

constexpr int CELL_BYTES = 8;  // a cell in the file: note, vel, synth, 0, ctl (16), ctl_val (16)
constexpr int ICON_BYTES = 32; // 16 rows of 16 bits
static_assert(sizeof(kvarel_note) == CELL_BYTES, "cells are decoded in place");

// Ranges a loaded value must lie in. Patterns hold 1..KVAREL_CHANNELS channels (the
// playback state's width); the line and position limits keep the song-length tables
// (one byte per song line) and cell arrays to a few megabytes.
constexpr int FILES_MAX_LINES = 65536;
constexpr int FILES_MAX_X = 1 << 20;
constexpr int FILES_MAX_YSIZE = 65536;
constexpr int FILES_MAX_TEMPO = 65535; // bpm and speed: what a tempo cell can carry
constexpr int FILES_MAX_VOLUME = 512;
constexpr int FILES_MAX_PATTERN_SLOTS = 65536;
constexpr int FILES_MAX_SYNTH_SLOTS = 1024;
// Cells given to patterns whose "PDTA" is missing or damaged are not backed by bytes of
// the file; this many at most per song (32 MB), so a small file cannot ask for gigabytes.
constexpr int64_t FILES_ZERO_CELLS_BUDGET = int64_t{1} << 22;
// A synth slot held while a song loads, so that no later synth takes it.
constexpr uint32_t FILES_SYNTH_PLACEHOLDER = 0x40000001;
// Info flags a file carries back: the selection, and the clone mark on clones.
constexpr uint32_t FILES_INFO_KEPT_FLAGS = KVAREL_INFO_SELECTED;

// Pattern slots held while a song loads (empty saved slots, clones until the end).
kvarel_pattern files_placeholder_pattern;

// ---------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------

void files_encode_cell(const kvarel_note &c, uint8_t *b)
{
    b[0] = c.note;
    b[1] = c.vel;
    b[2] = c.synth;
    b[3] = 0;
    files_put16(b + 4, c.ctl);
    files_put16(b + 6, c.ctl_val);
}

// The slot that owns the record a clone shows: its recorded parent when that slot
// really owns the record, else the last slot that does. -1 when none does.
int files_clone_owner(const kvarel_engine *e, int slot)
{
    const kvarel_pattern *p = e->patterns[slot];
    int parent = e->infos[slot].parent;
    if (parent >= 0 && parent < e->slot_count && e->patterns[parent] == p &&
        !(e->infos[parent].flags & KVAREL_INFO_CLONE))
        return parent;
    int owner = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] == p && !(e->infos[i].flags & KVAREL_INFO_CLONE))
            owner = i;
    return owner;
}

// "PDTA": lines 0..lines-1, channels 0..channels-1 of each, whatever the allocated width.
// Cells the block does not hold are written empty.
bool files_write_cells(const kvarel_pattern *p, files_writer &w)
{
    int lines = p->lines > 0 ? p->lines : 0;
    int channels = p->channels > 0 ? p->channels : 0;
    int64_t bytes = static_cast<int64_t>(lines) * channels * CELL_BYTES;
    if (bytes > INT_MAX) {
        dprint("ERROR: pattern of %d lines and %d channels is too large to save\n", lines, channels);
        return false;
    }
    auto *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(bytes), "kvarel_save_song"));
    if (!block)
        return false;
    int64_t held = mem_get_size(p->data) / CELL_BYTES;
    uint8_t *out = block;
    for (int line = 0; line < lines; line++)
        for (int ch = 0; ch < channels; ch++, out += CELL_BYTES) {
            int64_t at = static_cast<int64_t>(line) * p->data_xsize + ch;
            kvarel_note cell{};
            if (line < p->data_ysize && ch < p->data_xsize && at < held)
                cell = p->data[at];
            files_encode_cell(cell, out);
        }
    save_block(ID_PDTA, static_cast<int>(bytes), block, w);
    mem_free(block);
    return true;
}

void files_write_pattern_slot(const kvarel_engine *e, int slot, files_writer &w)
{
    const kvarel_pattern *p = e->patterns[slot];
    const kvarel_pattern_info &info = e->infos[slot];
    if (p) {
        int owner = (info.flags & KVAREL_INFO_CLONE) ? files_clone_owner(e, slot) : slot;
        if (owner >= 0 && owner != slot) {
            save_int(ID_PPAR, owner, w);
            save_int(ID_PFFF, static_cast<int32_t>(info.flags), w);
        } else {
            // A pattern of its own (a clone whose owner is gone is saved as one).
            if (p->data && !files_write_cells(p, w))
                w.ok = false;
            save_int(ID_PCHN, p->channels, w);
            save_int(ID_PLIN, p->lines, w);
            save_int(ID_PYSZ, p->ysize, w);
            uint8_t icon[ICON_BYTES];
            for (int j = 0; j < 16; j++)
                files_put16(icon + 2 * j, p->icon[j]);
            save_block(ID_PICO, ICON_BYTES, icon, w);
            save_int(ID_PFFF, static_cast<int32_t>(info.flags & ~static_cast<uint32_t>(KVAREL_INFO_CLONE)), w);
        }
        save_int(ID_PXXX, info.x, w);
        save_int(ID_PYYY, info.y, w);
    }
    save_block(ID_PEND, 0, nullptr, w);
}

// ---------------------------------------------------------------------------------
// Reading: song
// ---------------------------------------------------------------------------------

// The values of the pattern slot being read, applied on "PEND".
struct files_pending_pattern {
    uint8_t *cells; // "PDTA" as read (a block of cells_size bytes)
    int cells_size;
    bool has_cells;
    int32_t lines, channels, ysize;
    uint16_t icon[16];
    bool has_icon;
    int32_t parent; // -1 = not a clone
    uint32_t flags;
    int32_t x, y;
    bool touched;
};

void files_clear_pattern(files_pending_pattern &p)
{
    mem_free(p.cells);
    p = {};
    p.parent = -1;
    p.ysize = 32;
}

// A song being read: its own network and slot table, installed only at the end.
struct files_song {
    modnet_net *net;
    kvarel_pattern **patterns; // placeholders: &files_placeholder_pattern
    kvarel_pattern_info *infos;
    int slots;    // slots read so far
    int capacity; // entries in both arrays, a multiple of KVAREL_SLOTS_STEP
    char *name;
    int32_t bpm, speed;
    int synth_sends; // "SEND" chunks taken so far
    bool synths_capped, slots_capped;
    int64_t zero_cells; // cells made for patterns without usable "PDTA"
    files_pending_pattern pattern;
    files_pending_synth synth;
    bool failed; // memory ran out
    uint8_t *extra; // the extra chunk's bytes (kvarel_set_extra_chunk), or null
    int extra_size;
};

bool files_song_start(files_song &s)
{
    s = {};
    files_clear_pattern(s.pattern);
    s.synth.chunk_cur = -1;
    s.bpm = KVAREL_DEFAULT_BPM;
    s.speed = KVAREL_DEFAULT_SPEED;
    int freq = sound_stream_get_freq();
    if (freq <= 0)
        freq = KVAREL_DEFAULT_FREQ;
    void *block = mem_new(MEM_DYNAMIC, sizeof(modnet_net), "kvarel_load_song");
    if (!block)
        return false;
    s.net = new (block) modnet_net();
    modnet_init(0, freq, s.net);
    if (!s.net->synths) {
        modnet_close(s.net);
        s.net = nullptr;
        return false;
    }
    return true;
}

// Frees everything a song read so far holds (a read that failed, or what is left after
// installing).
void files_song_free(files_song &s)
{
    for (int i = 0; s.patterns && i < s.slots; i++) {
        kvarel_pattern *p = s.patterns[i];
        if (!p || p == &files_placeholder_pattern || (s.infos[i].flags & KVAREL_INFO_CLONE))
            continue;
        mem_free(p->data);
        mem_free(p);
    }
    mem_free(s.patterns);
    mem_free(s.infos);
    mem_free(s.name);
    if (s.net)
        modnet_close(s.net);
    files_clear_pattern(s.pattern);
    files_clear_synth(s.synth);
    mem_free(s.extra);
    s = {};
}

// Room for one more slot; the arrays grow 16 slots at a time, new slots empty.
bool files_song_reserve_slot(files_song &s)
{
    if (s.slots < s.capacity)
        return true;
    int count = s.capacity + KVAREL_SLOTS_STEP;
    auto *patterns = static_cast<kvarel_pattern **>(
        s.patterns ? mem_resize(s.patterns, count * static_cast<int>(sizeof(kvarel_pattern *)))
                   : mem_new(MEM_DYNAMIC, count * static_cast<int>(sizeof(kvarel_pattern *)), "kvarel_load_song"));
    if (!patterns)
        return false;
    if (!s.patterns)
        std::memset(patterns, 0, static_cast<size_t>(count) * sizeof(kvarel_pattern *));
    s.patterns = patterns;
    auto *infos = static_cast<kvarel_pattern_info *>(
        s.infos ? mem_resize(s.infos, count * static_cast<int>(sizeof(kvarel_pattern_info)))
                : mem_new(MEM_DYNAMIC, count * static_cast<int>(sizeof(kvarel_pattern_info)), "kvarel_load_song"));
    if (!infos)
        return false;
    if (!s.infos)
        std::memset(infos, 0, static_cast<size_t>(count) * sizeof(kvarel_pattern_info));
    s.infos = infos;
    s.capacity = count;
    return true;
}

// The pattern record of a saved pattern slot, or null (logged) when its sizes or
// position are out of range. Its cells are the "PDTA" block, decoded in place, when that
// holds exactly lines * channels cells; otherwise they start empty.
kvarel_pattern *files_make_pattern(files_song &s, int slot)
{
    files_pending_pattern &pp = s.pattern;
    if (pp.lines < 1 || pp.lines > FILES_MAX_LINES || pp.channels < 1 || pp.channels > KVAREL_CHANNELS) {
        files_warn("pattern in slot %d has %d lines and %d channels, out of range; dropped\n", slot, pp.lines,
               pp.channels);
        return nullptr;
    }
    if (pp.x < -FILES_MAX_X || pp.x > FILES_MAX_X) {
        files_warn("pattern in slot %d starts at line %d, out of range; dropped\n", slot, pp.x);
        return nullptr;
    }
    int cells = pp.lines * pp.channels; // at most 2^20
    kvarel_note *data = nullptr;
    if (pp.has_cells && pp.cells_size == cells * CELL_BYTES) {
        uint8_t *b = pp.cells;
        data = reinterpret_cast<kvarel_note *>(b);
        for (int i = 0; i < cells; i++, b += CELL_BYTES) {
            kvarel_note c{};
            c.note = b[0];
            c.vel = b[1];
            c.synth = b[2];
            c.ctl = files_get16(b + 4);
            c.ctl_val = files_get16(b + 6);
            std::memcpy(b, &c, sizeof c);
        }
        pp.cells = nullptr;
    } else {
        if (pp.has_cells)
            files_warn("pattern in slot %d: %d bytes of cells for %d lines of %d channels; cells dropped\n", slot,
                   pp.cells_size, pp.lines, pp.channels);
        if (s.zero_cells + cells > FILES_ZERO_CELLS_BUDGET) {
            files_warn("pattern in slot %d has no cells and the song asks for too many; dropped\n", slot);
            return nullptr;
        }
        s.zero_cells += cells;
        data = static_cast<kvarel_note *>(mem_new(MEM_DYNAMIC, cells * CELL_BYTES, "kvarel_load_song"));
        if (!data) {
            s.failed = true;
            return nullptr;
        }
        std::memset(data, 0, static_cast<size_t>(cells) * CELL_BYTES);
    }
    auto *p = static_cast<kvarel_pattern *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_pattern), "kvarel_load_song"));
    if (!p) {
        mem_free(data);
        s.failed = true;
        return nullptr;
    }
    std::memset(p, 0, sizeof *p);
    p->data = data;
    p->data_xsize = pp.channels;
    p->data_ysize = pp.lines;
    p->channels = pp.channels;
    p->lines = pp.lines;
    p->ysize = (pp.ysize >= 0 && pp.ysize <= FILES_MAX_YSIZE) ? pp.ysize : 32;
    std::memcpy(p->icon, pp.icon, sizeof p->icon);
    return p;
}

// "PEND": the slot is made from the pending values, as a pattern of its own, a clone
// placeholder (resolved when the file ends) or an empty slot.
void files_song_end_pattern(files_song &s)
{
    files_pending_pattern &pp = s.pattern;
    if (s.slots >= FILES_MAX_PATTERN_SLOTS) {
        if (!s.slots_capped)
            files_warn("more than %d pattern slots; the rest are dropped\n", FILES_MAX_PATTERN_SLOTS);
        s.slots_capped = true;
        files_clear_pattern(pp);
        return;
    }
    if (!files_song_reserve_slot(s)) {
        s.failed = true;
        return;
    }
    int slot = s.slots;
    kvarel_pattern *p = nullptr;
    kvarel_pattern_info &info = s.infos[slot];
    song_reset_info(&info, 0, -1, 0, 0);
    if (pp.parent >= 0) {
        if (pp.x < -FILES_MAX_X || pp.x > FILES_MAX_X) {
            files_warn("clone in slot %d starts at line %d, out of range; dropped\n", slot, pp.x);
        } else {
            p = &files_placeholder_pattern;
            song_reset_info(&info, (pp.flags & FILES_INFO_KEPT_FLAGS) | KVAREL_INFO_CLONE, pp.parent, pp.x, pp.y);
        }
    } else if (pp.has_icon) {
        p = files_make_pattern(s, slot);
        if (p)
            song_reset_info(&info, pp.flags & FILES_INFO_KEPT_FLAGS, -1, pp.x, pp.y);
    }
    s.patterns[slot] = p;
    s.slots++;
    files_clear_pattern(pp);
}

// The extra chunk's handlers (kvarel_set_extra_chunk); id 0 = none set.
uint32_t files_extra_id = 0;
kvarel_extra_write_fn files_extra_write = nullptr;
kvarel_extra_load_fn files_extra_load = nullptr;

// Keeps a copy of the extra chunk (a second one replaces the first) for its handler,
// which sees it only once the read went through.
void files_song_take_extra(files_song &s, const files_reader &r)
{
    mem_free(s.extra);
    s.extra = nullptr;
    s.extra_size = 0;
    if (r.size <= 0)
        return;
    s.extra = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, r.size, "kvarel_load_song"));
    if (!s.extra) {
        files_warn("no memory for chunk %s; skipped\n", files_id_text(r.id).text);
        return;
    }
    std::memcpy(s.extra, r.block, static_cast<size_t>(r.size));
    s.extra_size = r.size;
}

// Reading the synth slot j's "SEND". Slot 0, the output synth, takes only its tuning,
// position and links. A later saved slot that is empty, or whose synth cannot be made
// (no or unknown type, a module not in this program), is held by a placeholder so that
// the following synths keep their numbers.
void files_song_end_synth(files_song &s)
{
    files_pending_synth &ps = s.synth;
    modnet_net *net = s.net;
    if (s.synth_sends == 0) {
        modnet_synth &out = net->synths[0];
        out.finetune.store(ps.finetune, std::memory_order_relaxed);
        out.relative_note.store(ps.relative, std::memory_order_relaxed);
        out.x = ps.x;
        out.y = ps.y;
        mem_free(out.links);
        out.links = ps.links;
        out.links_num = ps.links_num;
        ps.links = nullptr;
        ps.links_num = 0;
        s.synth_sends++;
        files_clear_synth(ps);
        return;
    }
    if (s.synth_sends >= FILES_MAX_SYNTH_SLOTS) {
        if (!s.synths_capped)
            files_warn("more than %d synth slots; the rest are dropped\n", FILES_MAX_SYNTH_SLOTS);
        s.synths_capped = true;
        files_clear_synth(ps);
        return;
    }
    int expected = s.synth_sends;
    int slot = -1;
    if (ps.flags & MODNET_FLAG_EXISTS) {
        if (!ps.handler)
            files_warn("synth %s in slot %d has no known module type; dropped\n", ps.name, expected);
        else
            slot = modnet_add_synth(ps.handler, ps.name, ps.flags & FILES_SYNTH_KEPT_FLAGS, ps.x, ps.y, net);
    }
    if (slot >= 0) {
        modnet_synth &syn = net->synths[slot];
        syn.links = ps.links;
        syn.links_num = ps.links_num;
        ps.links = nullptr;
        ps.links_num = 0;
        files_restore_synth(slot, ps, net);
    } else {
        // The lowest free slot, which is the saved slot's number, is held by a
        // placeholder until the end of the file.
        slot = modnet_add_synth(nullptr, "", 0, 0, 0, net);
        if (slot >= 0) {
            modnet_remove_synth(slot, net);
            net->synths[slot].flags.store(FILES_SYNTH_PLACEHOLDER, std::memory_order_relaxed);
        } else {
            s.failed = true;
        }
    }
    if (slot >= 0 && slot != expected)
        files_warn("synth of saved slot %d landed in slot %d\n", expected, slot);
    s.synth_sends++;
    files_clear_synth(ps);
}

void files_song_chunk(files_song &s, files_reader &r)
{
    int32_t v;
    files_pending_pattern &pp = s.pattern;
    switch (r.id) {
    case ID_VERS:
        break;
    case ID_BPM:
        if (files_chunk_int_in(r, 1, FILES_MAX_TEMPO, &v))
            s.bpm = v;
        break;
    case ID_SPED:
        if (files_chunk_int_in(r, 1, FILES_MAX_TEMPO, &v))
            s.speed = v;
        break;
    case ID_GVOL:
        if (files_chunk_int_in(r, 0, FILES_MAX_VOLUME, &v))
            s.net->global_volume.store(v, std::memory_order_relaxed);
        break;
    case ID_NAME: {
        int len = 0;
        while (len < r.size && r.block[len])
            len++;
        auto *name = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, "kvarel_load_song"));
        if (!name) {
            s.failed = true;
            break;
        }
        if (len > 0)
            std::memcpy(name, r.block, static_cast<size_t>(len));
        name[len] = 0;
        mem_free(s.name);
        s.name = name;
        break;
    }
    case ID_PDTA:
        mem_free(pp.cells);
        pp.cells = r.block;
        pp.cells_size = r.size;
        pp.has_cells = true;
        r.block = nullptr;
        pp.touched = true;
        break;
    case ID_PLIN:
        if (files_chunk_int(r, &v))
            pp.lines = v;
        pp.touched = true;
        break;
    case ID_PCHN:
        if (files_chunk_int(r, &v))
            pp.channels = v;
        pp.touched = true;
        break;
    case ID_PYSZ:
        if (files_chunk_int(r, &v))
            pp.ysize = v;
        pp.touched = true;
        break;
    case ID_PICO:
        // Any icon chunk marks a pattern of its own; one of the wrong size leaves it blank.
        pp.has_icon = true;
        std::memset(pp.icon, 0, sizeof pp.icon);
        if (r.size == ICON_BYTES) {
            for (int j = 0; j < 16; j++)
                pp.icon[j] = files_get16(r.block + 2 * j);
        } else {
            files_warn("pattern icon of %d bytes instead of %d; left blank\n", r.size, ICON_BYTES);
        }
        pp.touched = true;
        break;
    case ID_PPAR:
        if (files_chunk_int_in(r, 0, INT_MAX, &v))
            pp.parent = v;
        pp.touched = true;
        break;
    case ID_PFFF:
        if (files_chunk_int(r, &v))
            pp.flags = static_cast<uint32_t>(v);
        pp.touched = true;
        break;
    case ID_PXXX:
        if (files_chunk_int(r, &v))
            pp.x = v;
        pp.touched = true;
        break;
    case ID_PYYY:
        if (files_chunk_int(r, &v))
            pp.y = v;
        pp.touched = true;
        break;
    case ID_PEND:
        files_song_end_pattern(s);
        break;
    case ID_SEND:
        files_song_end_synth(s);
        break;
    default:
        if (files_is_synth_chunk(r.id)) {
            if (!files_synth_chunk(s.synth, r, "kvarel_load_song"))
                s.failed = true;
        } else if (files_extra_id && r.id == files_extra_id) {
            files_song_take_extra(s, r);
        } else {
            files_warn("unknown chunk %s of %d bytes in song file; skipped\n", files_id_text(r.id).text, r.size);
        }
        break;
    }
}

// After the last chunk: clones take their parents' records, placeholders become empty
// slots, and links that name no synth are cut.
void files_song_finish(files_song &s)
{
    if (s.pattern.touched)
        files_warn("song file ends inside a pattern slot; it is dropped\n");
    if (s.synth.touched)
        files_warn("song file ends inside a synth slot; it is dropped\n");
    for (int i = 0; i < s.slots; i++) {
        if (s.patterns[i] != &files_placeholder_pattern)
            continue;
        int parent = s.infos[i].parent;
        kvarel_pattern *p = (parent >= 0 && parent < s.slots) ? s.patterns[parent] : nullptr;
        if (p && p != &files_placeholder_pattern && !(s.infos[parent].flags & KVAREL_INFO_CLONE)) {
            s.patterns[i] = p;
        } else {
            files_warn("clone in slot %d names slot %d, which holds no pattern; dropped\n", i, parent);
            s.patterns[i] = nullptr;
        }
    }

    modnet_net *net = s.net;
    for (int j = 0; j < net->synths_num; j++)
        if (net->synths[j].flags.load(std::memory_order_relaxed) == FILES_SYNTH_PLACEHOLDER)
            net->synths[j].flags.store(0, std::memory_order_relaxed);
    int cut = 0;
    for (int j = 0; j < net->synths_num; j++) {
        modnet_synth &syn = net->synths[j];
        for (int k = 0; syn.links && k < syn.links_num; k++) {
            int32_t src = syn.links[k];
            if (src == -1)
                continue;
            if (src < 0 || src >= net->synths_num ||
                !(net->synths[src].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS)) {
                syn.links[k] = -1;
                cut++;
            }
        }
    }
    if (cut)
        files_warn("%d links name no synth; cut\n", cut);
}

// Replaces the engine's song by the one read: playback stopped, the stream paused, the
// old song closed, the engine set up afresh around the new network and slots.
int files_song_install(files_song &s, kvarel_engine *engine)
{
    sound_stream_stop();
    if (engine->initialized && engine->net)
        kvarel_stop_paused(engine);
    kvarel_engine_close(engine);
    if (kvarel_engine_init(0, engine) != 0) {
        sound_stream_play();
        dprint("ERROR: song engine cannot be set up again\n");
        return -1;
    }
    modnet_close(engine->net);
    engine->net = s.net;
    s.net = nullptr;
    if (s.slots > 0) {
        engine->patterns = s.patterns;
        engine->infos = s.infos;
        engine->slot_count = s.capacity;
    } else {
        mem_free(s.patterns);
        mem_free(s.infos);
    }
    s.patterns = nullptr;
    s.infos = nullptr;
    s.slots = 0;
    engine->name = s.name;
    s.name = nullptr;
    engine->bpm.store(s.bpm, std::memory_order_relaxed);
    engine->speed.store(s.speed, std::memory_order_relaxed);
    // The timeline and the song length want the sorted list at once.
    kvarel_sort_patterns(engine);
    sound_stream_play();
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------

void kvarel_stop_paused(kvarel_engine *engine)
{
    if (!engine || !engine->initialized || !engine->net)
        return;
    int freq = engine->net->sampling_freq > 0 ? engine->net->sampling_freq : KVAREL_DEFAULT_FREQ;
    // The ring is drained first, so the stop cell finds room and answers the state that
    // the queued cells leave behind (a queued play cell starts playback).
    kvarel_render(nullptr, KVAREL_FORMAT_INT16, 2, freq, 0, engine);
    kvarel_note cell{};
    cell.note = engine->playing.load(std::memory_order_acquire) ? KVAREL_NOTE_STOP : KVAREL_NOTE_CLEAN;
    kvarel_send_event(&cell, 0, engine);
    kvarel_render(nullptr, KVAREL_FORMAT_INT16, 2, freq, 0, engine);
    std::memset(engine->track_used, 0, sizeof engine->track_used);
}

int kvarel_write_song(int handle, kvarel_engine *engine)
{
    if (!engine || !engine->initialized || !engine->net || !engine->net->synths) {
        dprint("ERROR: no song to save\n");
        return -1;
    }
    const kvarel_engine *e = engine;
    files_writer w{handle, true};
    save_block(ID_KVRL, 0, nullptr, w);
    save_int(ID_VERS, KVAREL_FILE_VERSION, w);
    save_int(ID_BPM, e->bpm.load(std::memory_order_relaxed), w);
    save_int(ID_SPED, e->speed.load(std::memory_order_relaxed), w);
    save_int(ID_GVOL, e->net->global_volume.load(std::memory_order_relaxed), w);
    if (e->name)
        save_text(ID_NAME, e->name, mem_get_size(e->name), w);
    int last = -1;
    for (int i = 0; e->patterns && i < e->slot_count; i++)
        if (e->patterns[i])
            last = i;
    for (int i = 0; i <= last; i++)
        files_write_pattern_slot(e, i, w);
    for (int j = 0; j < e->net->synths_num; j++)
        files_write_synth_slot(j, e->net, w);
    const uint8_t *extra = nullptr;
    const int extra_size = files_extra_id && files_extra_write ? files_extra_write(&extra, e) : 0;
    if (extra_size > 0 && extra)
        save_block(files_extra_id, extra_size, extra, w);
    if (!w.ok) {
        int error = errno;
        dprint("ERROR: song file not written completely\n");
        errno = error;
        return -1;
    }
    return 0;
}

int kvarel_save_song(const char *file_name, kvarel_engine *engine)
{
    return files_save_via_temp(file_name, "song", [engine](int handle) { return kvarel_write_song(handle, engine); });
}

int kvarel_read_song(int handle, kvarel_engine *engine)
{
    if (!engine)
        return -1;
    files_reader r;
    if (!files_reader_open(r, handle)) {
        dprint("ERROR: song file cannot be read\n");
        return -1;
    }
    bool magic = load_block(r) && r.id == ID_KVRL;
    mem_free(r.block);
    r.block = nullptr;
    if (!magic) {
        dprint("ERROR: not a song file\n");
        return -1;
    }
    // Modules are set up while the song is read; the stream stays paused meanwhile, as
    // for any structural change, though the network being built is not yet rendered.
    sound_stream_stop();
    files_song s;
    int result = -1;
    if (!files_song_start(s)) {
        dprint("ERROR: no memory for the song being loaded; the song is kept\n");
        sound_stream_play();
        return -1;
    }
    while (!s.failed && load_block(r)) {
        files_song_chunk(s, r);
        mem_free(r.block);
        r.block = nullptr;
    }
    if (s.failed || r.failed) {
        dprint("ERROR: no memory for the song being loaded; the song is kept\n");
    } else {
        files_song_finish(s);
        result = files_song_install(s, engine);
        if (result == 0 && files_extra_id && files_extra_load)
            files_extra_load(s.extra, s.extra_size, engine);
    }
    files_song_free(s);
    sound_stream_play();
    return result;
}

void kvarel_set_extra_chunk(const char *id, kvarel_extra_write_fn write, kvarel_extra_load_fn load)
{
    files_extra_id = 0;
    if (id && std::strlen(id) == 4)
        files_extra_id = static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
                         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
    files_extra_write = files_extra_id ? write : nullptr;
    files_extra_load = files_extra_id ? load : nullptr;
}

int kvarel_load_song(const char *file_name, kvarel_engine *engine)
{
    if (!file_name || !engine)
        return -1;
    int handle = v3_open(file_name, "rb");
    if (!handle) {
        int error = errno;
        dprint("ERROR: cannot open song %s\n", file_name);
        errno = error;
        return -1;
    }
    int result = kvarel_tracker_kind(handle) ? kvarel_read_tracker(handle, engine) : kvarel_read_song(handle, engine);
    v3_close(handle);
    if (result == 0)
        dprint("MAIN: song %s loaded\n", file_name);
    return result;
}

