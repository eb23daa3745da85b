// Song files ("KVRL") and synth files ("KVMD"): writing and reading the chunk format.
//
// A chunk is a four-character identifier, a 32-bit little-endian size and that many
// bytes; every integer inside is 32-bit little-endian and cells are written field by
// field. Slot numbers survive a save: every pattern slot up to the last one in use and
// every synth slot is written, an empty one as a lone "PEND" / "SEND", and the reader
// holds such slots with placeholders while it adds the others in order.
//
// The reader trusts nothing: each size is checked against what is left of the file,
// each value against its range, clone parents, link targets and chunk entries against
// the tables they name. A song is read into a network and slot table of its own and
// replaces the engine's song only when the read went through, so a file that cannot be
// read leaves the song that was there.
#include "song/song.h"

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// ---------------------------------------------------------------------------------
// Identifiers and limits
// ---------------------------------------------------------------------------------

// Identifier as a number: the four characters in file order, first in the low byte.
constexpr uint32_t files_id(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t ID_KVRL = files_id("KVRL"), ID_KVMD = files_id("KVMD"), ID_VERS = files_id("VERS");
constexpr uint32_t ID_BPM = files_id("BPM "), ID_SPED = files_id("SPED"), ID_GVOL = files_id("GVOL");
constexpr uint32_t ID_NAME = files_id("NAME");
constexpr uint32_t ID_PDTA = files_id("PDTA"), ID_PCHN = files_id("PCHN"), ID_PLIN = files_id("PLIN");
constexpr uint32_t ID_PYSZ = files_id("PYSZ"), ID_PICO = files_id("PICO"), ID_PPAR = files_id("PPAR");
constexpr uint32_t ID_PFFF = files_id("PFFF"), ID_PXXX = files_id("PXXX"), ID_PYYY = files_id("PYYY");
constexpr uint32_t ID_PEND = files_id("PEND");
constexpr uint32_t ID_SFFF = files_id("SFFF"), ID_SNAM = files_id("SNAM"), ID_STYP = files_id("STYP");
constexpr uint32_t ID_SFIN = files_id("SFIN"), ID_SREL = files_id("SREL"), ID_SXXX = files_id("SXXX");
constexpr uint32_t ID_SYYY = files_id("SYYY"), ID_SLNK = files_id("SLNK"), ID_CVAL = files_id("CVAL");
constexpr uint32_t ID_CHNK = files_id("CHNK"), ID_CHNM = files_id("CHNM"), ID_CHDT = files_id("CHDT");
constexpr uint32_t ID_CHFF = files_id("CHFF"), ID_SEND = files_id("SEND");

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
constexpr int FILES_MAX_FINETUNE = 256;
constexpr int FILES_MAX_RELATIVE = 128;
constexpr int FILES_MAX_CHUNKS = 4096;      // entries of one synth's chunk table
constexpr int FILES_MAX_PATTERN_SLOTS = 65536;
constexpr int FILES_MAX_SYNTH_SLOTS = 1024;
// Cells given to patterns whose "PDTA" is missing or damaged are not backed by bytes of
// the file; this many at most per song (32 MB), so a small file cannot ask for gigabytes.
constexpr int64_t FILES_ZERO_CELLS_BUDGET = int64_t{1} << 22;
constexpr int FILES_TYPE_NAME_MAX = 64;

// Flags of a synth slot that a file carries back into the network; the others come from
// the handler and the network itself.
constexpr uint32_t FILES_SYNTH_KEPT_FLAGS = MODNET_FLAG_MUTE | MODNET_FLAG_SOLO;
// The renderer's marks, which say nothing about the synth and are not written.
constexpr uint32_t FILES_SYNTH_TRANSIENT_FLAGS = MODNET_FLAG_RENDERED | MODNET_FLAG_RENDERING;
// A synth slot held while a song loads, so that no later synth takes it.
constexpr uint32_t FILES_SYNTH_PLACEHOLDER = 0x40000001;
// Info flags a file carries back: the selection, and the clone mark on clones.
constexpr uint32_t FILES_INFO_KEPT_FLAGS = KVAREL_INFO_SELECTED;

// Pattern slots held while a song loads (empty saved slots, clones until the end).
kvarel_pattern files_placeholder_pattern;

// ---------------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------------

void files_put32(uint8_t *b, uint32_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

void files_put16(uint8_t *b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t files_get32(const uint8_t *b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t files_get16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// The identifier as printable text for log lines.
struct files_id_text {
    char text[5];
    explicit files_id_text(uint32_t id)
    {
        for (int i = 0; i < 4; i++) {
            char c = static_cast<char>((id >> (8 * i)) & 0xFF);
            text[i] = (c >= 32 && c < 127) ? c : '?';
        }
        text[4] = 0;
    }
};

// ---------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------

// A chunk stream being written; `ok` turns false at the first short write.
struct files_writer {
    int handle;
    bool ok;
};

void files_write(files_writer &w, const void *data, int size)
{
    if (size > 0 && w.ok && v3_write(data, 1, size, w.handle) != size)
        w.ok = false;
}

// One chunk: identifier, size, then the data when size > 0.
void save_block(uint32_t id, int size, const void *data, files_writer &w)
{
    uint8_t head[8];
    files_put32(head, id);
    files_put32(head + 4, static_cast<uint32_t>(size));
    files_write(w, head, 8);
    files_write(w, data, size);
}

void save_int(uint32_t id, int32_t value, files_writer &w)
{
    uint8_t b[4];
    files_put32(b, static_cast<uint32_t>(value));
    save_block(id, 4, b, w);
}

// A text chunk: the characters up to the terminator (or `limit`), then a terminator.
void save_text(uint32_t id, const char *text, int limit, files_writer &w)
{
    int len = 0;
    while (len < limit && text[len])
        len++;
    uint8_t head[8];
    files_put32(head, id);
    files_put32(head + 4, static_cast<uint32_t>(len + 1));
    files_write(w, head, 8);
    files_write(w, text, len);
    const char zero = 0;
    files_write(w, &zero, 1);
}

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

// The chunks of one existing synth, as far as the song and synth files share them:
// flags, name, type, tuning.
void files_write_synth_head(const modnet_synth &s, files_writer &w)
{
    uint32_t flags = s.flags.load(std::memory_order_relaxed) & ~FILES_SYNTH_TRANSIENT_FLAGS;
    save_int(ID_SFFF, static_cast<int32_t>(flags), w);
    // The whole name field, with zeros after the terminator whatever was left there.
    char name[MODNET_NAME_SIZE] = {};
    for (int i = 0; i < MODNET_NAME_SIZE - 1 && s.name[i]; i++)
        name[i] = s.name[i];
    save_block(ID_SNAM, MODNET_NAME_SIZE, name, w);
    if (s.handler) {
        const char *type = reinterpret_cast<const char *>(
            s.handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr));
        if (type)
            save_text(ID_STYP, type, FILES_TYPE_NAME_MAX, w);
    }
    save_int(ID_SFIN, s.finetune.load(std::memory_order_relaxed), w);
    save_int(ID_SREL, s.relative_note.load(std::memory_order_relaxed), w);
}

// One "CVAL" per registered controller, then the chunk table: "CHNK" with the number of
// entries and, per entry holding a chunk, "CHNM", "CHDT" and "CHFF".
void files_write_synth_data(int slot, const modnet_net *net, files_writer &w)
{
    const modnet_synth &s = net->synths[slot];
    int ctls = s.ctls_num < MODNET_MAX_CTLS ? s.ctls_num : MODNET_MAX_CTLS;
    for (int k = 0; k < ctls; k++) {
        const modnet_ctl &c = s.ctls[k];
        // Whole-word load: the audio thread stores controller values while the GUI
        // thread writes the song (a save, an undo step) with the stream running.
        const int32_t value =
            c.ctl_value ? std::atomic_ref<int32_t>(*c.ctl_value).load(std::memory_order_relaxed) : c.ctl_def;
        save_int(ID_CVAL, value, w);
    }
    if (!s.chunks)
        return;
    int n = modnet_get_chunks_num(slot, const_cast<modnet_net *>(net));
    save_int(ID_CHNK, n, w);
    for (int k = 0; k < n; k++) {
        if (!s.chunks[k])
            continue;
        save_int(ID_CHNM, k, w);
        save_block(ID_CHDT, mem_get_size(s.chunks[k]), s.chunks[k], w);
        save_int(ID_CHFF, s.chunk_flags ? s.chunk_flags[k] : 0, w);
    }
}

void files_write_synth_slot(int slot, const modnet_net *net, files_writer &w)
{
    const modnet_synth &s = net->synths[slot];
    if (s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS) {
        files_write_synth_head(s, w);
        save_int(ID_SXXX, s.x, w);
        save_int(ID_SYYY, s.y, w);
        int links = s.links ? s.links_num : 0;
        if (links < 0)
            links = 0;
        auto *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, links * 4, "kvarel_save_song"));
        if (block) {
            for (int k = 0; k < links; k++)
                files_put32(block + 4 * k, static_cast<uint32_t>(s.links[k]));
            save_block(ID_SLNK, links * 4, block, w);
            mem_free(block);
        } else {
            w.ok = false;
        }
        files_write_synth_data(slot, net, w);
    }
    save_block(ID_SEND, 0, nullptr, w);
}

bool files_synth_exists(int slot, const kvarel_engine *e)
{
    return e && e->net && e->net->synths && slot >= 0 && slot < e->net->synths_num &&
           (e->net->synths[slot].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS);
}

// Writes through `write` with the saving helper (v3_save_begin): the old file is
// replaced only when everything went through.
template <typename WriteFn>
int files_save_via_temp(const char *file_name, const char *what, WriteFn write)
{
    if (!file_name || !file_name[0]) {
        dprint("ERROR: no file name to save the %s to\n", what);
        return -1;
    }
    v3_save save;
    int handle = v3_save_begin(file_name, &save);
    if (!handle) {
        int error = errno;
        dprint("ERROR: cannot create %s for the %s\n", file_name, what);
        errno = error;
        return -1;
    }
    if (write(handle) != 0) {
        int error = errno;
        v3_save_abort(&save);
        dprint("ERROR: %s not saved: writing %s failed\n", what, file_name);
        errno = error;
        return -1;
    }
    if (v3_save_commit(&save) != 0) {
        int error = errno;
        dprint("ERROR: %s not saved: cannot replace %s\n", what, file_name);
        errno = error;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// Reading: the chunk stream
// ---------------------------------------------------------------------------------

// The chunk stream of a file being read (load_block's state).
struct files_reader {
    int handle;
    int64_t left;   // bytes from the position to the end of the file
    uint32_t id;    // the chunk just read
    int size;       // its size
    uint8_t *block; // its data ("load_block"), null for size 0; freed unless taken
    bool failed;    // memory ran out: the whole read fails
};

bool files_reader_open(files_reader &r, int handle)
{
    r = {};
    r.handle = handle;
    int pos = v3_tell(handle);
    if (handle == 0 || pos < 0 || v3_seek(handle, 0, 2) != 0)
        return false;
    int end = v3_tell(handle);
    if (end < pos || v3_seek(handle, pos, 0) != 0)
        return false;
    r.left = end - pos;
    return true;
}

// The readers' report of what they leave out goes through the network's load warning
// hook (kvarel_set_load_warning_hook sets it), which the Sampler's loaders share.
constexpr auto &files_warn = modnet_load_warning;

// Reads the next chunk into the reader. False at the end of the chunk stream: the end
// of the file, an incomplete identifier or size, or data that runs past the end.
bool load_block(files_reader &r)
{
    r.id = 0;
    r.size = 0;
    r.block = nullptr;
    if (r.left == 0)
        return false;
    uint8_t head[8];
    if (r.left < 8) {
        files_warn("file ends inside a chunk header (%d bytes left)\n", static_cast<int>(r.left));
        return false;
    }
    if (v3_read(head, 1, 8, r.handle) != 8) {
        files_warn("file cannot be read further\n");
        return false;
    }
    r.left -= 8;
    uint32_t id = files_get32(head);
    uint32_t size = files_get32(head + 4);
    if (size > r.left) {
        files_warn("chunk %s of %d bytes runs past the end of the file (%d bytes left)\n",
               files_id_text(id).text, size > INT_MAX ? INT_MAX : static_cast<int>(size), static_cast<int>(r.left));
        return false;
    }
    if (size > 0) {
        auto *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(size), "load_block"));
        if (!block) {
            r.failed = true;
            return false;
        }
        if (v3_read(block, 1, static_cast<int>(size), r.handle) != static_cast<int>(size)) {
            files_warn("chunk %s cannot be read\n", files_id_text(id).text);
            mem_free(block);
            return false;
        }
        r.left -= size;
        r.block = block;
    }
    r.id = id;
    r.size = static_cast<int>(size);
    return true;
}

// The chunk's 32-bit value; false (logged) when it does not hold exactly 4 bytes.
bool files_chunk_int(const files_reader &r, int32_t *value)
{
    if (r.size != 4) {
        files_warn("chunk %s holds %d bytes instead of 4; dropped\n", files_id_text(r.id).text, r.size);
        return false;
    }
    *value = static_cast<int32_t>(files_get32(r.block));
    return true;
}

// The chunk's value when it also lies in [lo, hi]; false (logged) otherwise.
bool files_chunk_int_in(const files_reader &r, int32_t lo, int32_t hi, int32_t *value)
{
    int32_t v;
    if (!files_chunk_int(r, &v))
        return false;
    if (v < lo || v > hi) {
        files_warn("chunk %s value %d is outside %d..%d; dropped\n", files_id_text(r.id).text, v, lo, hi);
        return false;
    }
    *value = v;
    return true;
}

// Copies a text chunk (up to its terminator or its end) into a field of `capacity` bytes.
void files_chunk_text(const files_reader &r, char *out, int capacity)
{
    int i = 0;
    for (; i < r.size && i < capacity - 1 && r.block[i]; i++)
        out[i] = static_cast<char>(r.block[i]);
    for (; i < capacity; i++)
        out[i] = 0;
}

// ---------------------------------------------------------------------------------
// Reading: synth values
// ---------------------------------------------------------------------------------

// The values of the synth being read, applied on "SEND".
struct files_pending_synth {
    uint32_t flags;
    char name[MODNET_NAME_SIZE];
    modnet_handler handler; // from "STYP"; null when missing or unknown
    int32_t finetune, relative, x, y;
    int32_t *links; // "SLNK" decoded, a memory block of links_num entries
    int links_num;
    int32_t cvals[MODNET_MAX_CTLS];
    int cval_count;
    bool cval_overflow;
    void **chunks;        // a loaded chunk table of chunks_num entries ("CHNK"), or null
    int32_t *chunk_flags; // its flags, same length
    int chunks_num;
    int chunk_cur; // entry named by the last "CHNM", -1 = none
    bool touched;  // any synth value read since the last "SEND"
};

void files_free_chunk_table(files_pending_synth &s)
{
    for (int k = 0; s.chunks && k < s.chunks_num; k++)
        mem_free(s.chunks[k]);
    mem_free(s.chunks);
    mem_free(s.chunk_flags);
    s.chunks = nullptr;
    s.chunk_flags = nullptr;
    s.chunks_num = 0;
    s.chunk_cur = -1;
}

// After "SEND": the per-synth values are cleared. The name and position carry over to
// the next synth of the file as they always have; the type does not, so that a synth
// whose type is missing or unknown is never made with the previous synth's module.
void files_clear_synth(files_pending_synth &s)
{
    s.flags = 0;
    s.handler = nullptr;
    s.finetune = 0;
    s.relative = 0;
    mem_free(s.links);
    s.links = nullptr;
    s.links_num = 0;
    s.cval_count = 0;
    s.cval_overflow = false;
    files_free_chunk_table(s);
    s.touched = false;
}

void files_set_type(files_pending_synth &s, const files_reader &r)
{
    char type[FILES_TYPE_NAME_MAX];
    files_chunk_text(r, type, FILES_TYPE_NAME_MAX);
    int index = modnet_find_type(type);
    s.handler = index >= 0 ? modnet_handlers[index] : nullptr;
    if (index < 0)
        files_warn("unknown module type %s\n", type);
}

void files_set_links(files_pending_synth &s, const files_reader &r)
{
    if (r.size % 4 != 0) {
        files_warn("link list of %d bytes is not a list of 32-bit slot numbers; dropped\n", r.size);
        return;
    }
    // Link arrays grow in steps of MODNET_LINKS_STEP entries; free entries are -1.
    int n = r.size / 4;
    int entries = (n + MODNET_LINKS_STEP - 1) / MODNET_LINKS_STEP * MODNET_LINKS_STEP;
    mem_free(s.links);
    s.links = nullptr;
    s.links_num = 0;
    if (entries == 0)
        return;
    auto *links = static_cast<int32_t *>(mem_new(MEM_DYNAMIC, entries * 4, "kvarel_load_song"));
    if (!links)
        return;
    for (int k = 0; k < entries; k++)
        links[k] = k < n ? static_cast<int32_t>(files_get32(r.block + 4 * k)) : -1;
    s.links = links;
    s.links_num = entries;
}

// "CHNK": a fresh table of n empty entries (the previous one, if any, is dropped).
bool files_start_chunk_table(files_pending_synth &s, const files_reader &r, const char *block_name)
{
    int32_t n;
    if (!files_chunk_int_in(r, 0, FILES_MAX_CHUNKS, &n))
        return true;
    if (s.chunks)
        files_warn("second chunk table for one synth; the first is dropped\n");
    files_free_chunk_table(s);
    auto *chunks = static_cast<void **>(mem_new(MEM_DYNAMIC, n * static_cast<int>(sizeof(void *)), block_name));
    auto *flags = static_cast<int32_t *>(mem_new(MEM_DYNAMIC, n * 4, block_name));
    if (!chunks || !flags) {
        mem_free(chunks);
        mem_free(flags);
        return false;
    }
    std::memset(chunks, 0, static_cast<size_t>(n) * sizeof(void *));
    std::memset(flags, 0, static_cast<size_t>(n) * 4);
    s.chunks = chunks;
    s.chunk_flags = flags;
    s.chunks_num = n;
    s.chunk_cur = -1;
    return true;
}

// Handles a chunk that describes a synth (shared by song and synth files). Returns
// false when memory ran out.
bool files_synth_chunk(files_pending_synth &s, files_reader &r, const char *block_name)
{
    int32_t v;
    s.touched = true;
    switch (r.id) {
    case ID_SFFF:
        if (files_chunk_int(r, &v))
            s.flags = static_cast<uint32_t>(v);
        break;
    case ID_SNAM:
        files_chunk_text(r, s.name, MODNET_NAME_SIZE);
        break;
    case ID_STYP:
        files_set_type(s, r);
        break;
    case ID_SFIN:
        if (files_chunk_int_in(r, -FILES_MAX_FINETUNE, FILES_MAX_FINETUNE, &v))
            s.finetune = v;
        break;
    case ID_SREL:
        if (files_chunk_int_in(r, -FILES_MAX_RELATIVE, FILES_MAX_RELATIVE, &v))
            s.relative = v;
        break;
    case ID_SXXX:
        if (files_chunk_int(r, &v))
            s.x = v;
        break;
    case ID_SYYY:
        if (files_chunk_int(r, &v))
            s.y = v;
        break;
    case ID_SLNK:
        files_set_links(s, r);
        break;
    case ID_CVAL:
        if (!files_chunk_int(r, &v))
            break;
        if (s.cval_count < MODNET_MAX_CTLS) {
            s.cvals[s.cval_count++] = v;
        } else if (!s.cval_overflow) {
            files_warn("more than %d controller values for one synth; the rest are dropped\n", MODNET_MAX_CTLS);
            s.cval_overflow = true;
        }
        break;
    case ID_CHNK:
        return files_start_chunk_table(s, r, block_name);
    case ID_CHNM:
        s.chunk_cur = -1;
        if (!s.chunks) {
            files_warn("chunk entry without a chunk table; dropped\n");
        } else if (files_chunk_int(r, &v)) {
            if (v >= 0 && v < s.chunks_num)
                s.chunk_cur = v;
            else
                files_warn("chunk entry %d is outside the table of %d; dropped\n", v, s.chunks_num);
        }
        break;
    case ID_CHDT:
        if (s.chunk_cur < 0) {
            files_warn("chunk data without a valid entry; dropped\n");
            break;
        }
        mem_free(s.chunks[s.chunk_cur]);
        // An empty chunk is a block of 0 bytes, as the network made it.
        s.chunks[s.chunk_cur] = r.block ? r.block : mem_new(MEM_DYNAMIC, 0, block_name);
        r.block = nullptr;
        if (!s.chunks[s.chunk_cur])
            return false;
        break;
    case ID_CHFF:
        if (s.chunk_cur < 0)
            files_warn("chunk flags without a valid entry; dropped\n");
        else if (files_chunk_int(r, &v))
            s.chunk_flags[s.chunk_cur] = v;
        break;
    default:
        break;
    }
    return true;
}

bool files_is_synth_chunk(uint32_t id)
{
    switch (id) {
    case ID_SFFF:
    case ID_SNAM:
    case ID_STYP:
    case ID_SFIN:
    case ID_SREL:
    case ID_SXXX:
    case ID_SYYY:
    case ID_SLNK:
    case ID_CVAL:
    case ID_CHNK:
    case ID_CHNM:
    case ID_CHDT:
    case ID_CHFF:
        return true;
    default:
        return false;
    }
}

// Restores controller values and chunks of a synth just added, then finishes its setup.
// Values are held to each controller's range, so a module never sees one it did not
// register.
void files_restore_synth(int slot, files_pending_synth &p, modnet_net *net)
{
    modnet_synth &s = net->synths[slot];
    s.finetune.store(p.finetune, std::memory_order_relaxed);
    s.relative_note.store(p.relative, std::memory_order_relaxed);
    int n = p.cval_count < s.ctls_num ? p.cval_count : s.ctls_num;
    for (int k = 0; k < n; k++) {
        modnet_ctl &c = s.ctls[k];
        if (!c.ctl_value)
            continue;
        int32_t lo = c.ctl_min < c.ctl_max ? c.ctl_min : c.ctl_max;
        int32_t hi = c.ctl_min < c.ctl_max ? c.ctl_max : c.ctl_min;
        int32_t v = p.cvals[k];
        if (v < lo || v > hi) {
            files_warn("value %d of controller %d of %s is outside %d..%d; held to it\n", v, k, s.name, lo, hi);
            v = v < lo ? lo : hi;
        }
        *c.ctl_value = v;
    }
    if (p.chunks) {
        // The loaded table replaces whatever the module made for itself in its init; an
        // empty table too (the synth then has a table without entries, as was saved).
        modnet_remove_chunks(slot, net);
        s.chunks = p.chunks;
        s.chunk_flags = p.chunk_flags;
        p.chunks = nullptr;
        p.chunk_flags = nullptr;
        p.chunks_num = 0;
        p.chunk_cur = -1;
    }
    modnet_setup_finished(slot, net);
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

void files_reset_info(kvarel_pattern_info *info, uint32_t flags, int parent, int x, int y)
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
    files_reset_info(&info, 0, -1, 0, 0);
    if (pp.parent >= 0) {
        if (pp.x < -FILES_MAX_X || pp.x > FILES_MAX_X) {
            files_warn("clone in slot %d starts at line %d, out of range; dropped\n", slot, pp.x);
        } else {
            p = &files_placeholder_pattern;
            files_reset_info(&info, (pp.flags & FILES_INFO_KEPT_FLAGS) | KVAREL_INFO_CLONE, pp.parent, pp.x, pp.y);
        }
    } else if (pp.has_icon) {
        p = files_make_pattern(s, slot);
        if (p)
            files_reset_info(&info, pp.flags & FILES_INFO_KEPT_FLAGS, -1, pp.x, pp.y);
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

// ---------------------------------------------------------------------------------
// Reading: synth file
// ---------------------------------------------------------------------------------

// Reads a synth file up to its "SEND". True when a synth was described completely.
bool files_read_synth_values(files_reader &r, files_pending_synth &ps, bool *failed)
{
    while (load_block(r)) {
        bool done = false;
        if (r.id == ID_SEND) {
            done = true;
        } else if (r.id == ID_VERS) {
            // nothing to do
        } else if (files_is_synth_chunk(r.id)) {
            if (!files_synth_chunk(ps, r, "kvarel_load_synth"))
                *failed = true;
        } else {
            files_warn("unknown chunk %s of %d bytes in synth file; skipped\n", files_id_text(r.id).text, r.size);
        }
        mem_free(r.block);
        r.block = nullptr;
        if (done || *failed)
            return done && !*failed;
    }
    if (r.failed)
        *failed = true;
    return false;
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

void kvarel_report_load_warning(const char *text) { files_warn("%s\n", text ? text : ""); }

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

void kvarel_set_load_warning_hook(kvarel_load_warning_fn hook, void *data)
{
    modnet_set_load_warning_hook(hook, data);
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

int kvarel_write_synth(int slot, int handle, kvarel_engine *engine)
{
    if (!files_synth_exists(slot, engine)) {
        dprint("ERROR: no synth in slot %d to save\n", slot);
        return -1;
    }
    const modnet_net *net = engine->net;
    files_writer w{handle, true};
    save_block(ID_KVMD, 0, nullptr, w);
    save_int(ID_VERS, KVAREL_FILE_VERSION, w);
    files_write_synth_head(net->synths[slot], w);
    // Chunk flags ("CHFF") are written here as in song files: modules keep meaning in
    // them (a sample's format), and a reader that does not know them skips them.
    files_write_synth_data(slot, net, w);
    save_block(ID_SEND, 0, nullptr, w);
    if (!w.ok) {
        int error = errno;
        dprint("ERROR: synth file not written completely\n");
        errno = error;
        return -1;
    }
    return 0;
}

int kvarel_save_synth(int slot, const char *file_name, kvarel_engine *engine)
{
    if (!files_synth_exists(slot, engine)) {
        dprint("ERROR: no synth in slot %d to save\n", slot);
        return -1;
    }
    return files_save_via_temp(file_name, "synth",
                               [slot, engine](int handle) { return kvarel_write_synth(slot, handle, engine); });
}

int kvarel_read_synth(int handle, int x, int y, kvarel_engine *engine)
{
    if (!engine || !engine->initialized || !engine->net)
        return -1;
    files_reader r;
    if (!files_reader_open(r, handle)) {
        dprint("ERROR: synth file cannot be read\n");
        return -1;
    }
    bool magic = load_block(r) && r.id == ID_KVMD;
    mem_free(r.block);
    r.block = nullptr;
    if (!magic) {
        dprint("ERROR: not a synth file\n");
        return -1;
    }
    files_pending_synth ps{};
    ps.chunk_cur = -1;
    bool failed = false;
    bool complete = files_read_synth_values(r, ps, &failed);
    int slot = -1;
    if (failed) {
        dprint("ERROR: no memory for the synth being loaded\n");
    } else if (!complete) {
        files_warn("synth file ends before its synth is complete; nothing added\n");
    } else if (!ps.handler) {
        files_warn("synth %s has no known module type; nothing added\n", ps.name);
    } else {
        sound_stream_stop();
        kvarel_stop_paused(engine);
        slot = modnet_add_synth(ps.handler, ps.name, ps.flags & FILES_SYNTH_KEPT_FLAGS, x, y, engine->net);
        if (slot >= 0)
            files_restore_synth(slot, ps, engine->net);
        sound_stream_play();
    }
    files_clear_synth(ps);
    return slot;
}

int kvarel_load_synth(const char *file_name, int x, int y, kvarel_engine *engine)
{
    if (!file_name || !engine)
        return -1;
    int handle = v3_open(file_name, "rb");
    if (!handle) {
        int error = errno;
        dprint("ERROR: cannot open synth %s\n", file_name);
        errno = error;
        return -1;
    }
    int slot = kvarel_read_synth(handle, x, y, engine);
    v3_close(handle);
    return slot;
}
