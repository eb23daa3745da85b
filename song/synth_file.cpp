// Synth files ("KVMD"): one synth record between the magic chunk and "SEND"; and the
// synth record itself, which song files hold one of per synth slot.
//
// The reader trusts nothing: each value is checked against its range, link lists and
// chunk entries against the tables they name; a synth is added to the network only
// when its record was read completely and names a known module type.
#include "song/files.h"

#include "platform/platform.h"

#include <cstring>

namespace {

constexpr int FILES_MAX_FINETUNE = 256;
constexpr int FILES_MAX_RELATIVE = 128;
constexpr int FILES_MAX_CHUNKS = 4096;      // entries of one synth's chunk table
constexpr int FILES_TYPE_NAME_MAX = 64;
// The renderer's marks, which say nothing about the synth and are not written.
constexpr uint32_t FILES_SYNTH_TRANSIENT_FLAGS = MODNET_FLAG_RENDERED | MODNET_FLAG_RENDERING;

bool files_synth_exists(int slot, const kvarel_engine *e)
{
    return e && e->net && e->net->synths && slot >= 0 && slot < e->net->synths_num &&
           (e->net->synths[slot].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS);
}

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
// Writing the synth record
// ---------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------
// Reading the synth record
// ---------------------------------------------------------------------------------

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
// Public operations
// ---------------------------------------------------------------------------------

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
