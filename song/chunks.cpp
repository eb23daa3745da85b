// The chunk stream of song and synth files: writing chunks, and reading them back
// with every size checked against what is left of the file.
#include "song/files.h"

#include "platform/platform.h"

#include <climits>

// ---------------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------------

void files_put32(uint8_t *b, uint32_t v)
{
    // Little-endian, low byte first: 0x12345678 is stored as the bytes 78 56 34 12.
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
    // The reverse of files_put32: the bytes 78 56 34 12 read back as 0x12345678. Each byte is
    // widened to uint32_t before shifting, so b[3] << 24 is never done in a signed int.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t files_get16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// ---------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------

void files_write(files_writer &w, const void *data, int size)
{
    // Once a write comes up short, ok stays false and every later write is skipped, so a caller
    // checks ok once at the end. A size of 0 or less writes nothing.
    if (size > 0 && w.ok && v3_write(data, 1, size, w.handle) != size)
        w.ok = false;
}

// One chunk: identifier, size, then the data when size > 0.

void save_block(uint32_t id, int size, const void *data, files_writer &w)
{
    uint8_t head[8];
    files_put32(head, id);
    files_put32(head + 4, static_cast<uint32_t>(size));
    // With size 0 only these 8 header bytes go out, since files_write skips the empty data.
    files_write(w, head, 8);
    files_write(w, data, size);
}

void save_int(uint32_t id, int32_t value, files_writer &w)
{
    uint8_t b[4];
    files_put32(b, static_cast<uint32_t>(value));
    save_block(id, 4, b, w);
}

void save_text(uint32_t id, const char *text, int limit, files_writer &w)
{
    // Counting stops at the terminator or at limit, so text need not be terminated within limit.
    int len = 0;
    while (len < limit && text[len])
        len++;
    uint8_t head[8];
    files_put32(head, id);
    // The size counts the terminator written after the characters: "abc" with limit 64 gives size
    // 4.
    files_put32(head + 4, static_cast<uint32_t>(len + 1));
    files_write(w, head, 8);
    files_write(w, text, len);
    const char zero = 0;
    files_write(w, &zero, 1);
}

// ---------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------

bool files_reader_open(files_reader &r, int handle)
{
    // Cleared first, so id, size, block and failed all start at zero, and left stays 0 on a false
    // return.
    r = {};
    r.handle = handle;
    // Bytes are counted from the current position, not the file's start: seek to the end, tell,
    // seek back. Position 10 with end 110 gives left 100.
    int pos = v3_tell(handle);
    if (handle == 0 || pos < 0 || v3_seek(handle, 0, 2) != 0)
        return false;
    int end = v3_tell(handle);
    if (end < pos || v3_seek(handle, pos, 0) != 0)
        return false;
    r.left = end - pos;
    return true;
}


bool load_block(files_reader &r)
{
    // Cleared before any check, so on every false return the caller sees no chunk and no block to
    // free.
    r.id = 0;
    r.size = 0;
    r.block = nullptr;
    // Ending exactly at a chunk boundary is the normal end of the stream and is not warned about.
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
    // The unsigned size is checked against left before any allocation, so a huge size stops the
    // stream. A size that passes is at most left, which came from int positions, so the int casts
    // below keep its value.
    if (size > r.left) {
        files_warn("chunk %s of %d bytes runs past the end of the file (%d bytes left)\n",
               files_id_text(id).text, size > INT_MAX ? INT_MAX : static_cast<int>(size), static_cast<int>(r.left));
        return false;
    }
    if (size > 0) {
        auto *block = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(size), "load_block"));
        // Only running out of memory sets failed, which lets callers tell a failed read from an
        // end of the stream.
        if (!block) {
            r.failed = true;
            return false;
        }
        if (v3_read(block, 1, static_cast<int>(size), r.handle) != static_cast<int>(size)) {
            files_warn("chunk %s cannot be read\n", files_id_text(id).text);
            mem_free(block);
            return false;
        }
        // The caller then owns block and must free or take it before the next call, which resets
        // block to null.
        r.left -= size;
        r.block = block;
    }
    r.id = id;
    r.size = static_cast<int>(size);
    return true;
}

bool files_chunk_int(const files_reader &r, int32_t *value)
{
    // This check also covers size 0, where block is null, before block is read.
    if (r.size != 4) {
        files_warn("chunk %s holds %d bytes instead of 4; dropped\n", files_id_text(r.id).text, r.size);
        return false;
    }
    *value = static_cast<int32_t>(files_get32(r.block));
    return true;
}

bool files_chunk_int_in(const files_reader &r, int32_t lo, int32_t hi, int32_t *value)
{
    int32_t v;
    if (!files_chunk_int(r, &v))
        return false;
    // Both bounds are inclusive.
    if (v < lo || v > hi) {
        files_warn("chunk %s value %d is outside %d..%d; dropped\n", files_id_text(r.id).text, v, lo, hi);
        return false;
    }
    *value = v;
    return true;
}

void files_chunk_text(const files_reader &r, char *out, int capacity)
{
    int i = 0;
    // Copies up to the chunk's end, a zero byte or capacity - 1 bytes, then zero-fills the rest.
    // "abcdef" into capacity 4 gives "abc" and a zero.
    for (; i < r.size && i < capacity - 1 && r.block[i]; i++)
        out[i] = static_cast<char>(r.block[i]);
    for (; i < capacity; i++)
        out[i] = 0;
}

// ---------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------

void kvarel_report_load_warning(const char *text) { files_warn("%s\n", text ? text : ""); }

void kvarel_set_load_warning_hook(kvarel_load_warning_fn hook, void *data)
{
    modnet_set_load_warning_hook(hook, data);
}

