// The history of song changes: steps as the song's own file bytes cut into shared,
// reference-counted pieces, and the restore that brings a step back into the studio.
//
// Pieces. The file is a row of chunks; a piece is the header (everything before the
// first slot), one pattern slot (up to its "PEND"), one synth slot (up to its "SEND"),
// or one chunk of UNDO_BIG_CHUNK bytes or more (a sample's data, a large pattern's
// cells), so a sample edit or a typed cell costs one piece, not the song. Pieces are
// found by a 64-bit hash and then compared byte for byte; a piece lives while a step
// holds it. The timeline's selection, kept in the slot flags of the file, is cleared in
// the history's bytes: selecting is no step, and a restore leaves the selection as it is.
//
// Restore. The target step and the present one (the live song, recorded first if an
// edit went unrecorded) are cut into sections: header, the pattern slots, each synth
// slot. Changed patterns are read into an engine of their own (through the song reader,
// with no synths) and swapped in whole; synths whose slots keep their module types get
// their values, links and chunks put back in place, with the stream paused and the
// Sampler's lock held; any other synth change reads the whole step and swaps the
// network. A playing song is stopped for the swap and started again at its line.
#include "app/undo.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "app/app.h"
#include "app/midi_in.h"
#include "app/pattern_private.h"
#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int UNDO_BIG_CHUNK = 4096;     // chunk bytes (with its 8-byte head) that make a piece of their own
constexpr int UNDO_BUCKETS = 4096;       // hash buckets of the piece table (a power of two)
constexpr int UNDO_LABEL_SIZE = 40;
constexpr int UNDO_SCRATCH_START = 1 << 20;
constexpr int UNDO_SCRATCH_MAX = 1 << 30; // a song larger than this is not recorded
constexpr int UNDO_MAX_STEPS = 100000;

constexpr uint32_t undo_id(const char (&t)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}
constexpr uint32_t ID_KVRL = undo_id("KVRL"), ID_VERS = undo_id("VERS"), ID_BPM = undo_id("BPM "),
                   ID_SPED = undo_id("SPED"), ID_GVOL = undo_id("GVOL"), ID_NAME = undo_id("NAME"),
                   ID_PEND = undo_id("PEND"), ID_SEND = undo_id("SEND"), ID_SFFF = undo_id("SFFF"),
                   ID_SNAM = undo_id("SNAM"), ID_STYP = undo_id("STYP"), ID_SFIN = undo_id("SFIN"),
                   ID_SREL = undo_id("SREL"), ID_SXXX = undo_id("SXXX"), ID_SYYY = undo_id("SYYY"),
                   ID_SLNK = undo_id("SLNK"), ID_CVAL = undo_id("CVAL"), ID_CHNK = undo_id("CHNK"),
                   ID_CHNM = undo_id("CHNM"), ID_CHDT = undo_id("CHDT"), ID_CHFF = undo_id("CHFF"),
                   ID_PFFF = undo_id("PFFF");

// Flags a song file keeps of a synth (the rest is the network's own state).
constexpr uint32_t UNDO_KEPT_FLAGS = MODNET_FLAG_MUTE | MODNET_FLAG_SOLO;
constexpr int UNDO_MAX_CHUNKS = 4096;

uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool is_header_id(uint32_t id)
{
    return id == ID_KVRL || id == ID_VERS || id == ID_BPM || id == ID_SPED || id == ID_GVOL || id == ID_NAME;
}

bool is_synth_id(uint32_t id)
{
    return id == ID_SFFF || id == ID_SNAM || id == ID_STYP || id == ID_SFIN || id == ID_SREL || id == ID_SXXX ||
           id == ID_SYYY || id == ID_SLNK || id == ID_CVAL || id == ID_CHNK || id == ID_CHNM || id == ID_CHDT ||
           id == ID_CHFF || id == ID_SEND;
}

// 64-bit hash of a byte row, eight bytes a step.
uint64_t hash_bytes(const uint8_t *p, int n)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(n);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p + i, static_cast<size_t>(n - i));
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// ---------------------------------------------------------------------------------
// Pieces and steps
// ---------------------------------------------------------------------------------

struct undo_piece {
    undo_piece *next; // in its bucket
    uint64_t hash;
    int32_t size; // bytes that follow the record
    int32_t refs; // steps holding it
};
uint8_t *piece_bytes(undo_piece *p) { return reinterpret_cast<uint8_t *>(p + 1); }

struct undo_step {
    undo_piece **pieces; // block of `count` entries, in file order
    int32_t count;
    int32_t bytes; // song file bytes
    char what[UNDO_LABEL_SIZE];
};

struct undo_history {
    bool ready; // a start step exists
    undo_piece *buckets[UNDO_BUCKETS];
    undo_step *steps; // block of `capacity` entries; steps[0 .. count-1]
    int32_t capacity, count;
    int32_t current; // the step the song is at
    int64_t memory;  // piece and step-table bytes held
    int32_t max_steps;
    int64_t max_memory;
    uint8_t *scratch; // serialised song (block), reused
    int32_t scratch_size;
    uint8_t *other; // a second song buffer for restores (block), reused
    int32_t other_size;
    undo_piece **cut; // pieces of the song being cut (block), reused
    int32_t cut_size;
    // The last step came from undo_record_merged and nothing else happened since: the
    // next merged record of the same label replaces it instead of adding a step.
    bool merge_open;
};
undo_history hist{};
bool limits_set_by_caller = false;

void piece_release(undo_piece *p)
{
    if (!p || --p->refs > 0)
        return;
    undo_piece **link = &hist.buckets[p->hash & (UNDO_BUCKETS - 1)];
    while (*link && *link != p)
        link = &(*link)->next;
    if (*link)
        *link = p->next;
    hist.memory -= static_cast<int64_t>(sizeof(undo_piece)) + p->size;
    mem_free(p);
}

// The held piece equal to bytes[0 .. n-1] with one more reference, a new one, or null
// when memory ran out.
undo_piece *piece_intern(const uint8_t *bytes, int n)
{
    const uint64_t h = hash_bytes(bytes, n);
    undo_piece **bucket = &hist.buckets[h & (UNDO_BUCKETS - 1)];
    for (undo_piece *p = *bucket; p; p = p->next)
        if (p->hash == h && p->size == n && std::memcmp(piece_bytes(p), bytes, static_cast<size_t>(n)) == 0) {
            p->refs++;
            return p;
        }
    auto *p = static_cast<undo_piece *>(mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(undo_piece)) + n, "undo_piece"));
    if (!p)
        return nullptr;
    p->hash = h;
    p->size = n;
    p->refs = 1;
    if (n > 0)
        std::memcpy(piece_bytes(p), bytes, static_cast<size_t>(n));
    p->next = *bucket;
    *bucket = p;
    hist.memory += static_cast<int64_t>(sizeof(undo_piece)) + n;
    return p;
}

int64_t step_table_bytes(const undo_step &s) { return static_cast<int64_t>(s.count) * sizeof(undo_piece *); }

void step_free(undo_step &s)
{
    for (int i = 0; i < s.count; i++)
        piece_release(s.pieces[i]);
    hist.memory -= step_table_bytes(s);
    mem_free(s.pieces);
    s = undo_step{};
}

bool steps_equal(const undo_step &a, const undo_step &b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; i++)
        if (a.pieces[i] != b.pieces[i])
            return false;
    return true;
}

// Makes sure `*block` (of `*size` bytes) holds at least `want` bytes; contents are lost.
bool ensure_block(uint8_t **block, int32_t *size, int want, const char *name)
{
    if (*block && *size >= want)
        return true;
    mem_free(*block);
    *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, want, name));
    *size = *block ? want : 0;
    return *block != nullptr;
}

// A generous guess of the song's file size, so the first write rarely falls short.
int64_t song_size_guess(const kvarel_engine *e)
{
    int64_t n = 65536;
    for (int i = 0; e->patterns && i < e->slot_count; i++)
        if (const kvarel_pattern *p = e->patterns[i])
            n += 256 + int64_t{p->lines > 0 ? p->lines : 0} * (p->channels > 0 ? p->channels : 0) * 8;
    const modnet_net *net = e->net;
    for (int j = 0; net && net->synths && j < net->synths_num; j++) {
        const modnet_synth &s = net->synths[j];
        n += 1024 + int64_t{s.links_num > 0 ? s.links_num : 0} * 4;
        const int chunks = s.chunks ? mem_get_size(s.chunks) / static_cast<int>(sizeof(void *)) : 0;
        for (int k = 0; k < chunks; k++)
            n += 32 + (s.chunks[k] ? mem_get_size(s.chunks[k]) : 0);
    }
    return n + n / 4;
}

// Writes the song into the scratch block; its length, or -1 (logged).
int serialise(kvarel_engine *e)
{
    const int64_t guess = song_size_guess(e);
    int want = hist.scratch_size > 0 ? hist.scratch_size : UNDO_SCRATCH_START;
    if (guess > want)
        want = guess < UNDO_SCRATCH_MAX ? static_cast<int>(guess) : UNDO_SCRATCH_MAX;
    for (;;) {
        if (!ensure_block(&hist.scratch, &hist.scratch_size, want, "undo_scratch"))
            return -1;
        int handle = v3_open_in_memory(hist.scratch, hist.scratch_size);
        if (!handle)
            return -1;
        // Written with the stream running: a pause costs the listener a buffer of
        // silence on every edit. What the audio thread stores while we read
        // (controller values, tempo) is read whole by the writer.
        const int written = kvarel_write_song(handle, e);
        const int used = v3_tell(handle);
        v3_close(handle);
        if (written == 0 && used >= 0 && used < hist.scratch_size)
            return used;
        if (hist.scratch_size > UNDO_SCRATCH_MAX / 2) {
            dprint("ERROR: UNDO: song too large to keep in the history\n");
            return -1;
        }
        want = hist.scratch_size * 2;
    }
}

bool cut_push(int *n, undo_piece *p)
{
    if (!p)
        return false;
    if (*n >= hist.cut_size) {
        const int grown = hist.cut_size ? hist.cut_size * 2 : 512;
        void *block = mem_new(MEM_DYNAMIC, grown * static_cast<int>(sizeof(undo_piece *)), "undo_cut");
        if (!block) {
            piece_release(p);
            return false;
        }
        if (*n > 0)
            std::memcpy(block, hist.cut, static_cast<size_t>(*n) * sizeof(undo_piece *));
        mem_free(hist.cut);
        hist.cut = static_cast<undo_piece **>(block);
        hist.cut_size = grown;
    }
    hist.cut[(*n)++] = p;
    return true;
}

// Cuts bytes[0 .. len-1] into held pieces as a step. False when memory ran out.
bool cut_song(const uint8_t *bytes, int len, undo_step *out)
{
    int n = 0;
    bool ok = true;
    int start = 0, pos = 0;
    bool prev_header = false;
    while (ok && pos + 8 <= len) {
        const uint32_t id = get32(bytes + pos);
        const uint32_t size = get32(bytes + pos + 4);
        if (size > static_cast<uint32_t>(len - pos - 8))
            break; // never from our own writer; the rest goes into the last piece
        const int end = pos + 8 + static_cast<int>(size);
        const bool header = is_header_id(id);
        const bool big = end - pos >= UNDO_BIG_CHUNK;
        if (pos > start && ((prev_header && !header) || big)) {
            ok = cut_push(&n, piece_intern(bytes + start, pos - start));
            start = pos;
        }
        if (ok && big) {
            ok = cut_push(&n, piece_intern(bytes + pos, end - pos));
            start = end;
        } else if (ok && (id == ID_PEND || id == ID_SEND)) {
            ok = cut_push(&n, piece_intern(bytes + start, end - start));
            start = end;
        }
        prev_header = header;
        pos = end;
    }
    if (ok && start < len)
        ok = cut_push(&n, piece_intern(bytes + start, len - start));
    auto *table = ok ? static_cast<undo_piece **>(mem_new(MEM_DYNAMIC, (n > 0 ? n : 1) * static_cast<int>(sizeof(undo_piece *)), "undo_step"))
                     : nullptr;
    if (!table) {
        for (int i = 0; i < n; i++)
            piece_release(hist.cut[i]);
        return false;
    }
    if (n > 0)
        std::memcpy(table, hist.cut, static_cast<size_t>(n) * sizeof(undo_piece *));
    *out = undo_step{};
    out->pieces = table;
    out->count = n;
    out->bytes = len;
    hist.memory += step_table_bytes(*out);
    return true;
}

// The timeline's selection is saved in the slot flags, but it is where the musician
// points, not what the song is: it is cleared in the bytes the history keeps, so a
// click that selects is no step, and a restore leaves the live selection as it is.
void clear_selection(uint8_t *b, int len)
{
    for (int pos = 0; pos + 8 <= len;) {
        const uint32_t id = get32(b + pos), size = get32(b + pos + 4);
        if (size > static_cast<uint32_t>(len - pos - 8))
            return;
        if (id == ID_PFFF && size == 4)
            b[pos + 8] = static_cast<uint8_t>(b[pos + 8] & ~KVAREL_INFO_SELECTED);
        pos += 8 + static_cast<int>(size);
    }
}

// The song of `e` as a step (not yet in the history). False (logged) on failure.
bool snapshot(kvarel_engine *e, undo_step *out)
{
    const int len = serialise(e);
    if (len < 0)
        return false;
    clear_selection(hist.scratch, len);
    if (!cut_song(hist.scratch, len, out)) {
        dprint("ERROR: UNDO: no memory for a step of the history\n");
        return false;
    }
    return true;
}

// Concatenates a step's pieces into `*block`.
bool join_step(const undo_step &s, uint8_t **block, int32_t *size, const char *name)
{
    if (!ensure_block(block, size, s.bytes > 0 ? s.bytes : 1, name))
        return false;
    int at = 0;
    for (int i = 0; i < s.count; i++) {
        std::memcpy(*block + at, piece_bytes(s.pieces[i]), static_cast<size_t>(s.pieces[i]->size));
        at += s.pieces[i]->size;
    }
    return true;
}

void drop_step_at(int index)
{
    step_free(hist.steps[index]);
    for (int i = index; i + 1 < hist.count; i++)
        hist.steps[i] = hist.steps[i + 1];
    hist.count--;
    if (hist.current > index)
        hist.current--;
}

// Drops the oldest steps, then redo steps, until the limits hold; the current step
// always stays.
void enforce_limits()
{
    while (hist.count > 1 && (hist.count - 1 > hist.max_steps || hist.memory > hist.max_memory)) {
        if (hist.current > 0)
            drop_step_at(0);
        else if (hist.count - 1 > hist.current)
            drop_step_at(hist.count - 1);
        else
            break;
    }
}

bool steps_reserve(int want)
{
    if (want <= hist.capacity)
        return true;
    int grown = hist.capacity ? hist.capacity * 2 : 16;
    if (grown < want)
        grown = want;
    auto *block = static_cast<undo_step *>(mem_new(MEM_DYNAMIC, grown * static_cast<int>(sizeof(undo_step)), "undo_steps"));
    if (!block)
        return false;
    for (int i = 0; i < hist.count; i++)
        block[i] = hist.steps[i];
    mem_free(hist.steps);
    hist.steps = block;
    hist.capacity = grown;
    return true;
}

void free_steps()
{
    for (int i = 0; i < hist.count; i++)
        step_free(hist.steps[i]);
    hist.count = 0;
    hist.current = 0;
    hist.ready = false;
}

kvarel_engine *studio_engine() { return app && app->engine && app->engine->initialized ? app->engine : nullptr; }

void read_limits()
{
    if (limits_set_by_caller)
        return;
    int steps = UNDO_DEFAULT_STEPS;
    int64_t megabytes = UNDO_DEFAULT_MEMORY_MB;
    if (const char *v = profile_get_str_value("undo_steps", nullptr); v && v[0])
        steps = string_to_int(v);
    if (const char *v = profile_get_str_value("undo_memory", nullptr); v && v[0])
        megabytes = string_to_int(v);
    if (steps < 1 || steps > UNDO_MAX_STEPS) {
        dprint("ERROR: UNDO: undo_steps %d out of 1..%d; %d used\n", steps, UNDO_MAX_STEPS, UNDO_DEFAULT_STEPS);
        steps = UNDO_DEFAULT_STEPS;
    }
    if (megabytes < 1 || megabytes > 65536) {
        dprint("ERROR: UNDO: undo_memory %d out of 1..65536 MB; %d used\n", static_cast<int>(megabytes),
               UNDO_DEFAULT_MEMORY_MB);
        megabytes = UNDO_DEFAULT_MEMORY_MB;
    }
    hist.max_steps = steps;
    hist.max_memory = megabytes << 20;
}

// ---------------------------------------------------------------------------------
// Sections of a song's bytes
// ---------------------------------------------------------------------------------

struct song_sections {
    int header_end;   // header: 0 .. header_end
    int patterns_end; // pattern slots: header_end .. patterns_end
    int synths;       // synth slots
    int *synth_start; // block of `synths` + 1 offsets; slot j is synth_start[j] .. synth_start[j + 1]
};

void sections_free(song_sections &s)
{
    mem_free(s.synth_start);
    s = song_sections{};
}

bool sections_of(const uint8_t *b, int len, song_sections *out)
{
    *out = song_sections{};
    int pos = 0, synths = 0;
    out->header_end = -1;
    out->patterns_end = -1;
    // First pass: boundaries and the number of synth slots.
    while (pos + 8 <= len) {
        const uint32_t id = get32(b + pos), size = get32(b + pos + 4);
        if (size > static_cast<uint32_t>(len - pos - 8))
            return false;
        if (out->header_end < 0 && !is_header_id(id))
            out->header_end = pos;
        if (out->patterns_end < 0 && is_synth_id(id))
            out->patterns_end = pos;
        if (id == ID_SEND)
            synths++;
        pos += 8 + static_cast<int>(size);
    }
    if (pos != len)
        return false;
    if (out->header_end < 0)
        out->header_end = len;
    if (out->patterns_end < 0)
        out->patterns_end = len;
    out->synth_start = static_cast<int *>(mem_new(MEM_DYNAMIC, (synths + 1) * 4, "undo_sections"));
    if (!out->synth_start)
        return false;
    out->synths = synths;
    out->synth_start[0] = out->patterns_end;
    int j = 0;
    for (pos = out->patterns_end; pos + 8 <= len;) {
        const uint32_t id = get32(b + pos), size = get32(b + pos + 4);
        pos += 8 + static_cast<int>(size);
        if (id == ID_SEND)
            out->synth_start[++j] = pos;
    }
    return true;
}

// The module type text of a synth slot's bytes ("" for an empty slot) into `type`.
void slot_type(const uint8_t *b, int from, int to, char *type, int size)
{
    type[0] = 0;
    for (int pos = from; pos + 8 <= to;) {
        const uint32_t id = get32(b + pos);
        const int n = static_cast<int>(get32(b + pos + 4));
        if (id == ID_STYP) {
            const int k = n < size - 1 ? n : size - 1;
            std::memcpy(type, b + pos + 8, static_cast<size_t>(k));
            type[k] = 0;
            return;
        }
        pos += 8 + n;
    }
}

// An empty synth slot is a lone "SEND" (8 bytes).
bool slot_exists(int from, int to) { return to - from > 8; }

// ---------------------------------------------------------------------------------
// Restoring a synth in place
// ---------------------------------------------------------------------------------

struct synth_values {
    uint32_t flags;
    char name[MODNET_NAME_SIZE];
    int32_t finetune, relative, x, y;
    int32_t *links; // block or null
    int32_t links_num;
    int32_t cvals[MODNET_MAX_CTLS];
    int32_t cval_count;
    bool has_table;
    void **chunks;        // block of chunks_num entries
    int32_t *chunk_flags; // block of chunks_num entries
    int32_t chunks_num;
};

void synth_values_free(synth_values &v)
{
    mem_free(v.links);
    for (int k = 0; v.chunks && k < v.chunks_num; k++)
        mem_free(v.chunks[k]);
    mem_free(v.chunks);
    mem_free(v.chunk_flags);
    v.links = nullptr;
    v.chunks = nullptr;
    v.chunk_flags = nullptr;
}

bool int_chunk(const uint8_t *data, int size, int32_t *v)
{
    if (size != 4)
        return false;
    *v = static_cast<int32_t>(get32(data));
    return true;
}

// Reads one synth slot's chunks (our own writer's bytes; sizes are checked all the same).
bool parse_synth(const uint8_t *b, int from, int to, synth_values *v)
{
    *v = synth_values{};
    int cur = -1;
    for (int pos = from; pos + 8 <= to;) {
        const uint32_t id = get32(b + pos);
        const uint32_t usize = get32(b + pos + 4);
        if (usize > static_cast<uint32_t>(to - pos - 8))
            return false;
        const int size = static_cast<int>(usize);
        const uint8_t *d = b + pos + 8;
        int32_t x = 0;
        if (id == ID_SFFF && int_chunk(d, size, &x)) {
            v->flags = static_cast<uint32_t>(x);
        } else if (id == ID_SNAM) {
            const int k = size < MODNET_NAME_SIZE - 1 ? size : MODNET_NAME_SIZE - 1;
            std::memcpy(v->name, d, static_cast<size_t>(k));
            v->name[k] = 0;
        } else if (id == ID_SFIN) {
            int_chunk(d, size, &v->finetune);
        } else if (id == ID_SREL) {
            int_chunk(d, size, &v->relative);
        } else if (id == ID_SXXX) {
            int_chunk(d, size, &v->x);
        } else if (id == ID_SYYY) {
            int_chunk(d, size, &v->y);
        } else if (id == ID_SLNK) {
            const int n = size / 4;
            mem_free(v->links);
            v->links = static_cast<int32_t *>(mem_new(MEM_DYNAMIC, n * 4, "undo_links"));
            if (!v->links && n > 0)
                return false;
            for (int k = 0; k < n; k++)
                v->links[k] = static_cast<int32_t>(get32(d + 4 * k));
            v->links_num = n;
        } else if (id == ID_CVAL && int_chunk(d, size, &x)) {
            if (v->cval_count < MODNET_MAX_CTLS)
                v->cvals[v->cval_count++] = x;
        } else if (id == ID_CHNK && int_chunk(d, size, &x)) {
            if (x < 0 || x > UNDO_MAX_CHUNKS || v->has_table)
                return false;
            v->chunks = static_cast<void **>(mem_new(MEM_DYNAMIC, x * static_cast<int>(sizeof(void *)), "undo_chunks"));
            v->chunk_flags = static_cast<int32_t *>(mem_new(MEM_DYNAMIC, x * 4, "undo_chunks"));
            if (!v->chunks || !v->chunk_flags)
                return false;
            std::memset(v->chunks, 0, static_cast<size_t>(x) * sizeof(void *));
            std::memset(v->chunk_flags, 0, static_cast<size_t>(x) * 4);
            v->chunks_num = x;
            v->has_table = true;
        } else if (id == ID_CHNM && int_chunk(d, size, &x)) {
            cur = x >= 0 && x < v->chunks_num ? x : -1;
        } else if (id == ID_CHDT && cur >= 0) {
            void *block = mem_new(MEM_DYNAMIC, size, "modnet_new_chunk");
            if (!block)
                return false;
            if (size > 0)
                std::memcpy(block, d, static_cast<size_t>(size));
            mem_free(v->chunks[cur]);
            v->chunks[cur] = block;
        } else if (id == ID_CHFF && cur >= 0 && int_chunk(d, size, &x)) {
            v->chunk_flags[cur] = x;
        }
        pos += 8 + size;
    }
    return true;
}

// Puts the values back into synth `slot` of `net`, with the stream paused and, for a
// Sampler, its lock held. Takes the links and chunk table out of `v`.
void apply_synth(int slot, synth_values &v, modnet_net *net)
{
    modnet_synth &s = net->synths[slot];
    sampler_data *sampler = s.handler == modnet_sampler_handler ? static_cast<sampler_data *>(s.data) : nullptr;
    sound_stream_stop();
    if (sampler)
        mutex_lock(&sampler->lock);
    const uint32_t f = s.flags.load(std::memory_order_relaxed);
    s.flags.store((f & ~UNDO_KEPT_FLAGS) | (v.flags & UNDO_KEPT_FLAGS), std::memory_order_relaxed);
    std::memcpy(s.name, v.name, sizeof s.name);
    s.finetune.store(v.finetune, std::memory_order_relaxed);
    s.relative_note.store(v.relative, std::memory_order_relaxed);
    s.x = v.x;
    s.y = v.y;
    mem_free(s.links);
    s.links = v.links;
    s.links_num = v.links ? v.links_num : 0;
    v.links = nullptr;
    const int n = v.cval_count < s.ctls_num ? v.cval_count : s.ctls_num;
    for (int k = 0; k < n; k++) {
        modnet_ctl &c = s.ctls[k];
        if (!c.ctl_value)
            continue;
        const int32_t lo = c.ctl_min < c.ctl_max ? c.ctl_min : c.ctl_max;
        const int32_t hi = c.ctl_min < c.ctl_max ? c.ctl_max : c.ctl_min;
        const int32_t value = v.cvals[k] < lo ? lo : v.cvals[k] > hi ? hi : v.cvals[k];
        std::atomic_ref<int32_t>(*c.ctl_value).store(value, std::memory_order_relaxed);
    }
    modnet_remove_chunks(slot, net);
    if (v.has_table) {
        s.chunks = v.chunks;
        s.chunk_flags = v.chunk_flags;
        v.chunks = nullptr;
        v.chunk_flags = nullptr;
        v.chunks_num = 0;
    }
    if (sampler)
        mutex_unlock(&sampler->lock);
    sound_stream_play();
    if (sampler)
        sample_wave_data_changed(); // an open waveform view rebuilds its outline
    // Modules that build tables from their chunks (SpectraVoice) rebuild them now.
    modnet_setup_finished(slot, net);
}

// ---------------------------------------------------------------------------------
// Swapping patterns (and the network) read from a step
// ---------------------------------------------------------------------------------

// Reads `bytes` into an engine of its own; null (logged) on failure.
kvarel_engine *read_aside(const uint8_t *bytes, int len, kvarel_engine *live)
{
    void *block = mem_new(MEM_DYNAMIC, static_cast<int>(sizeof(kvarel_engine)), "undo_engine");
    if (!block)
        return nullptr;
    std::memset(block, 0, sizeof(kvarel_engine));
    auto *t = new (block) kvarel_engine();
    int handle = v3_open_in_memory(const_cast<uint8_t *>(bytes), len);
    const int result = handle ? kvarel_read_song(handle, t) : -1;
    if (handle)
        v3_close(handle);
    kvarel_current_engine = live; // the reader made the engine aside current
    if (result != 0) {
        kvarel_engine_close(t);
        t->~kvarel_engine();
        mem_free(block);
        kvarel_current_engine = live;
        return nullptr;
    }
    return t;
}

void close_aside(kvarel_engine *t, kvarel_engine *live)
{
    kvarel_engine_close(t);
    t->~kvarel_engine();
    mem_free(t);
    kvarel_current_engine = live;
}

template <typename T> void swap_values(T &a, T &b)
{
    T c = a;
    a = b;
    b = c;
}

// Puts the patterns, slots, name and tempo of `t` (and with `with_net` its network)
// into `e`, the old ones going to `t`. A playing song is stopped around the swap and
// started again at its line.
void swap_song(kvarel_engine *e, kvarel_engine *t, bool with_net)
{
    sound_stream_stop();
    // Cells still queued are taken first: a play cell not yet seen by the audio thread
    // (Play just pressed, or the restart of an undo a moment ago) counts as playing.
    const int freq = e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : KVAREL_DEFAULT_FREQ;
    kvarel_render(nullptr, KVAREL_FORMAT_INT16, 2, freq, 0, e);
    const bool playing = e->playing.load(std::memory_order_acquire) != 0;
    const int line = e->line.load(std::memory_order_relaxed);
    const int loop = e->loop_pattern.load(std::memory_order_relaxed);
    kvarel_stop_paused(e);
    swap_values(e->patterns, t->patterns);
    swap_values(e->infos, t->infos);
    swap_values(e->slot_count, t->slot_count);
    for (int i = 0; i < e->slot_count && i < t->slot_count; i++)
        if (e->patterns[i] && t->patterns[i])
            e->infos[i].flags = (e->infos[i].flags & ~KVAREL_INFO_SELECTED) | (t->infos[i].flags & KVAREL_INFO_SELECTED);
    swap_values(e->name, t->name);
    e->bpm.store(t->bpm.load(std::memory_order_relaxed), std::memory_order_relaxed);
    e->speed.store(t->speed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (with_net) {
        swap_values(e->net, t->net);
        e->net->tick_size = t->net->tick_size;
        e->net->ticks_per_line = t->net->ticks_per_line;
        e->net->cpu_usage_enable.store(t->net->cpu_usage_enable.load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
        std::memset(e->live_info.voice, KVAREL_NO_VOICE, sizeof e->live_info.voice);
    } else {
        e->net->global_volume.store(t->net->global_volume.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    std::memset(e->track_used, 0, sizeof e->track_used);
    kvarel_sort_patterns(e);
    e->line.store(line, std::memory_order_relaxed);
    if (playing) {
        kvarel_queue_play(e);
        if (loop >= 0 && loop < e->slot_count && e->patterns[loop])
            e->loop_pattern.store(loop, std::memory_order_relaxed);
    }
    sound_stream_play();
}

// Header values (tempo, volume, name) of a step put into the live song.
void apply_header(kvarel_engine *e, const uint8_t *b, int end)
{
    for (int pos = 0; pos + 8 <= end;) {
        const uint32_t id = get32(b + pos);
        const int size = static_cast<int>(get32(b + pos + 4));
        const uint8_t *d = b + pos + 8;
        int32_t v = 0;
        if (id == ID_BPM && int_chunk(d, size, &v))
            e->bpm.store(v, std::memory_order_relaxed);
        else if (id == ID_SPED && int_chunk(d, size, &v))
            e->speed.store(v, std::memory_order_relaxed);
        else if (id == ID_GVOL && int_chunk(d, size, &v) && e->net)
            e->net->global_volume.store(v, std::memory_order_relaxed);
        else if (id == ID_NAME) {
            int len = 0;
            while (len < size && d[len])
                len++;
            if (auto *name = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, "kvarel_load_song"))) {
                std::memcpy(name, d, static_cast<size_t>(len));
                name[len] = 0;
                mem_free(e->name);
                e->name = name;
            }
        }
        pos += 8 + size;
    }
}

bool header_has_name(const uint8_t *b, int end)
{
    for (int pos = 0; pos + 8 <= end; pos += 8 + static_cast<int>(get32(b + pos + 4)))
        if (get32(b + pos) == ID_NAME)
            return true;
    return false;
}

// Brings the song from the bytes `from` (the live song) to `to`. False (logged) when
// the step could not be read; the song is then unchanged.
bool restore_bytes(kvarel_engine *e, const uint8_t *from, int from_len, const uint8_t *to, int to_len)
{
    song_sections a{}, b{};
    if (!sections_of(from, from_len, &a) || !sections_of(to, to_len, &b)) {
        sections_free(a);
        sections_free(b);
        dprint("ERROR: UNDO: a step of the history is not a song\n");
        return false;
    }
    bool same_types = a.synths == b.synths;
    for (int j = 0; same_types && j < a.synths; j++) {
        char ta[64], tb[64];
        slot_type(from, a.synth_start[j], a.synth_start[j + 1], ta, sizeof ta);
        slot_type(to, b.synth_start[j], b.synth_start[j + 1], tb, sizeof tb);
        same_types = slot_exists(a.synth_start[j], a.synth_start[j + 1]) ==
                         slot_exists(b.synth_start[j], b.synth_start[j + 1]) &&
                     std::strcmp(ta, tb) == 0;
    }
    const int a_pat = a.patterns_end - a.header_end, b_pat = b.patterns_end - b.header_end;
    const bool same_patterns =
        a_pat == b_pat && std::memcmp(from + a.header_end, to + b.header_end, static_cast<size_t>(a_pat)) == 0;
    bool ok = true;
    if (!same_types || !same_patterns) {
        // The whole step when the network is rebuilt, else the header and patterns only
        // (the engine aside then has nothing but its output synth).
        const int len = same_types ? b.patterns_end : to_len;
        kvarel_engine *t = read_aside(to, len, e);
        if (t) {
            swap_song(e, t, !same_types);
            close_aside(t, e);
        } else {
            ok = false;
        }
    } else {
        if (!header_has_name(to, b.header_end) && e->name) {
            mem_free(e->name);
            e->name = nullptr;
        }
        apply_header(e, to, b.header_end);
    }
    for (int j = 0; ok && same_types && j < b.synths; j++) {
        const int fs = a.synth_start[j], fe = a.synth_start[j + 1];
        const int ts = b.synth_start[j], te = b.synth_start[j + 1];
        if (fe - fs == te - ts && std::memcmp(from + fs, to + ts, static_cast<size_t>(te - ts)) == 0)
            continue;
        if (!slot_exists(ts, te) || !e->net || j >= e->net->synths_num)
            continue;
        synth_values v{};
        if (parse_synth(to, ts, te, &v))
            apply_synth(j, v, e->net);
        else
            dprint("ERROR: UNDO: synth %d of a step could not be read\n", j);
        synth_values_free(v);
    }
    sections_free(a);
    sections_free(b);
    return ok;
}

bool synth_exists(int slot)
{
    const modnet_net *net = app && app->engine ? app->engine->net : nullptr;
    return net && slot >= 0 && slot < net->synths_num &&
           (net->synths[slot].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS);
}

// The editors' selections that name what a restore removed are let go; everything is
// drawn again.
void after_restore(wmanager *wm)
{
    song_keep_current_pattern();
    if (kvarel_pattern *p = pattern_current(nullptr)) {
        const int line = pattern_cursor_line();
        if (line >= p->lines)
            pattern_set_cursor_line(p->lines - 1, wm);
        if (grid_data *gd = pattern_grid_data())
            if (gd->cursor_channel >= p->channels)
                gd->cursor_channel = p->channels - 1;
    }
    if (!synth_exists(selected_synth))
        selected_synth = -1;
    if (!synth_exists(current_synth))
        current_synth = -1;
    if (!wm)
        return;
    ctrls_rebuild(wm);
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

// Moves the song to step `index` of the history.
bool go_to_step(int index, wmanager *wm)
{
    kvarel_engine *e = studio_engine();
    if (!e || index < 0 || index >= hist.count || index == hist.current)
        return false;
    const undo_step &from = hist.steps[hist.current];
    const undo_step &to = hist.steps[index];
    if (!join_step(from, &hist.other, &hist.other_size, "undo_other") ||
        !join_step(to, &hist.scratch, &hist.scratch_size, "undo_scratch")) {
        dprint("ERROR: UNDO: no memory to restore a step\n");
        return false;
    }
    if (!restore_bytes(e, hist.other, from.bytes, hist.scratch, to.bytes))
        return false;
    midi_bindings_from_song(hist.scratch, to.bytes); // after the synths they name are back
    hist.current = index;
    // What the song now saves as should be the step itself; if it is not (a module that
    // does not take its values back exactly), the step is replaced by the truth so the
    // history goes on from what the song really is.
    undo_step now{};
    if (snapshot(e, &now)) {
        if (!steps_equal(now, hist.steps[index])) {
            dprint("ERROR: UNDO: the restored song differs from its step; the step is taken as restored\n");
            swap_values(now, hist.steps[index]);
        }
        step_free(now);
    }
    after_restore(wm);
    recovery_note_change();
    return true;
}

} // namespace

void undo_set_limits(int steps, int64_t memory_bytes)
{
    limits_set_by_caller = true;
    hist.max_steps = steps < 1 ? 1 : steps > UNDO_MAX_STEPS ? UNDO_MAX_STEPS : steps;
    hist.max_memory = memory_bytes < 0 ? 0 : memory_bytes;
    enforce_limits();
}

void undo_clear()
{
    free_steps();
    mem_free(hist.steps);
    mem_free(hist.scratch);
    mem_free(hist.other);
    mem_free(hist.cut);
    const int32_t steps = hist.max_steps;
    const int64_t memory = hist.max_memory;
    hist = undo_history{};
    hist.max_steps = steps;
    hist.max_memory = memory;
    limits_set_by_caller = false; // the next studio reads the profile again
}

void undo_reset()
{
    hist.merge_open = false;
    free_steps();
    read_limits();
    recovery_remove();
    kvarel_engine *e = studio_engine();
    if (!e || !steps_reserve(1))
        return;
    undo_step s{};
    if (!snapshot(e, &s))
        return;
    hist.steps[0] = s;
    hist.count = 1;
    hist.current = 0;
    hist.ready = true;
}

namespace {

void record(const char *what, bool merge)
{
    kvarel_engine *e = studio_engine();
    if (!e)
        return;
    if (!hist.ready)
        return; // no main window: editors tried alone keep no history
    undo_step s{};
    if (!snapshot(e, &s))
        return;
    if (steps_equal(s, hist.steps[hist.current])) {
        step_free(s);
        if (!merge)
            hist.merge_open = false; // another editor's gesture ends a typed one
        return;
    }
    const char *label = what && what[0] ? what : "change";
    const bool merging = merge && hist.merge_open && hist.current > 0 && hist.current == hist.count - 1 &&
                         std::strcmp(hist.steps[hist.current].what, label) == 0;
    hist.merge_open = merge;
    if (merging) {
        // The same gesture goes on (typing a name): its step now ends here.
        std::snprintf(s.what, sizeof s.what, "%s", label);
        step_free(hist.steps[hist.current]);
        hist.steps[hist.current] = s;
    } else {
        while (hist.count - 1 > hist.current)
            drop_step_at(hist.count - 1);
        if (!steps_reserve(hist.count + 1)) {
            step_free(s);
            dprint("ERROR: UNDO: no memory for a step of the history\n");
            return;
        }
        std::snprintf(s.what, sizeof s.what, "%s", label);
        hist.steps[hist.count++] = s;
        hist.current = hist.count - 1;
    }
    enforce_limits();
    recovery_note_change();
}

} // namespace

void undo_record(const char *what)
{
    record(what, false);
}

void undo_record_merged(const char *what)
{
    record(what, true);
}

namespace {

// Before an undo or redo: an edit that no editor recorded becomes a step of its own, so
// undo takes back exactly it and redo can bring it again. A playing song's tempo cells
// change the tempo in the header as they play; that alone is no edit.
void record_unrecorded()
{
    kvarel_engine *e = studio_engine();
    undo_step s{};
    if (!e || !snapshot(e, &s))
        return;
    const undo_step &cur = hist.steps[hist.current];
    bool header_only = s.count == cur.count && s.count > 0 && s.pieces[0] != cur.pieces[0];
    for (int i = 1; header_only && i < s.count; i++)
        header_only = s.pieces[i] == cur.pieces[i];
    const bool playing = e->playing.load(std::memory_order_acquire) != 0;
    const bool unchanged = steps_equal(s, cur) || (playing && header_only);
    step_free(s);
    if (!unchanged)
        undo_record("change");
}

} // namespace

int undo_undo(wmanager *wm)
{
    if (!hist.ready)
        return 0;
    record_unrecorded();
    hist.merge_open = false;
    if (hist.current <= 0)
        return 0;
    return go_to_step(hist.current - 1, wm) ? 1 : 0;
}

int undo_redo(wmanager *wm)
{
    if (!hist.ready)
        return 0;
    kvarel_engine *e = studio_engine();
    if (!e)
        return 0;
    // The live song must still be the current step for a redo to follow it; an
    // unrecorded edit becomes a step and ends the redo row instead.
    record_unrecorded();
    hist.merge_open = false;
    if (hist.current + 1 >= hist.count)
        return 0;
    return go_to_step(hist.current + 1, wm) ? 1 : 0;
}

const char *undo_label() { return hist.ready && hist.current > 0 ? hist.steps[hist.current].what : nullptr; }

const char *redo_label()
{
    return hist.ready && hist.current + 1 < hist.count ? hist.steps[hist.current + 1].what : nullptr;
}

int undo_write_song_copy(const char *path)
{
    kvarel_engine *e = studio_engine();
    if (!e || !path || !path[0])
        return -1;
    const int len = serialise(e);
    if (len < 0)
        return -1;
    v3_save save;
    const int h = v3_save_begin(path, &save);
    if (!h)
        return -1;
    if (v3_write(hist.scratch, 1, len, h) != len) {
        v3_save_abort(&save);
        return -1;
    }
    return v3_save_commit(&save) == 0 ? 0 : -1;
}

int undo_steps_available() { return hist.ready ? hist.current : 0; }

int64_t undo_memory_used() { return hist.memory; }
