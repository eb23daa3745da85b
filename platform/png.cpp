// PNG writer for screenshots: 8-bit RGB, no filtering, the image data in stored
// (uncompressed) deflate blocks. Big enough pictures for people to look at; no
// compression is attempted.
#include "engine/engine.h"
#include "platform/platform.h"

static constexpr int STORED_BLOCK_MAX = 65535;
static constexpr int64_t RAW_LIMIT = 256 * 1024 * 1024; // refuse absurd sizes

static uint32_t crc_table[256];

static void make_crc_table()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static uint32_t crc_update(uint32_t crc, const uint8_t *bytes, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {
// The whole file is built in one block and written at once.
struct png_buffer {
    uint8_t *bytes;
    int64_t used;
    void u8(uint32_t v) { bytes[used++] = static_cast<uint8_t>(v); }
    void be32(uint32_t v)
    {
        u8(v >> 24);
        u8(v >> 16);
        u8(v >> 8);
        u8(v);
    }
    // Starts a chunk; returns where its type begins (the CRC covers type and data).
    int64_t begin_chunk(const char *type, uint32_t length)
    {
        be32(length);
        int64_t start = used;
        for (int i = 0; i < 4; i++)
            u8(static_cast<uint8_t>(type[i]));
        return start;
    }
    void end_chunk(int64_t start) { be32(crc_update(0xFFFFFFFFu, bytes + start, used - start) ^ 0xFFFFFFFFu); }
};
} // namespace

static uint8_t expand5(int v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
static uint8_t expand6(int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

int platform_write_png(const char *path, const uint16_t *pixels, int xsize, int ysize, int pitch)
{
    if (!pixels || xsize <= 0 || ysize <= 0 || pitch < xsize) {
        dprint("ERROR: can't write picture %s\n", path);
        return -1;
    }
    int64_t row_bytes = 1 + int64_t{xsize} * 3; // filter byte + RGB
    int64_t raw = row_bytes * ysize;
    if (raw > RAW_LIMIT) {
        dprint("ERROR: picture too large for %s\n", path);
        return -1;
    }
    int64_t blocks = (raw + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    int64_t idat = 2 + blocks * 5 + raw + 4; // zlib header, block headers, data, Adler-32
    int64_t total = 8 + (12 + 13) + (12 + idat) + 12;
    uint8_t *file = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(total), "png_write"));
    if (!file)
        return -1;
    if (!crc_table[1])
        make_crc_table();

    png_buffer out{file, 0};
    static const uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    for (uint8_t b : signature)
        out.u8(b);

    int64_t chunk = out.begin_chunk("IHDR", 13);
    out.be32(static_cast<uint32_t>(xsize));
    out.be32(static_cast<uint32_t>(ysize));
    out.u8(8); // bits per channel
    out.u8(2); // truecolour
    out.u8(0); // deflate
    out.u8(0); // adaptive filtering (every row uses filter 0)
    out.u8(0); // no interlace
    out.end_chunk(chunk);

    chunk = out.begin_chunk("IDAT", static_cast<uint32_t>(idat));
    out.u8(0x78); // deflate, 32 KiB window
    out.u8(0x01); // check bits: 0x7801 is a multiple of 31
    uint32_t adler_a = 1, adler_b = 0;
    int64_t block_left = 0, emitted = 0;
    auto put = [&](uint8_t byte) {
        if (block_left == 0) {
            int64_t len = raw - emitted < STORED_BLOCK_MAX ? raw - emitted : STORED_BLOCK_MAX;
            out.u8(emitted + len == raw ? 1 : 0); // final flag, stored type
            out.u8(static_cast<uint32_t>(len) & 0xFF);
            out.u8(static_cast<uint32_t>(len) >> 8);
            out.u8(~static_cast<uint32_t>(len) & 0xFF);
            out.u8((~static_cast<uint32_t>(len) >> 8) & 0xFF);
            block_left = len;
        }
        out.u8(byte);
        block_left--;
        emitted++;
        adler_a = (adler_a + byte) % 65521;
        adler_b = (adler_b + adler_a) % 65521;
    };
    for (int y = 0; y < ysize; y++) {
        put(0);
        const uint16_t *row = pixels + int64_t{y} * pitch;
        for (int x = 0; x < xsize; x++) {
            uint16_t c = row[x];
            put(expand5(c >> 11));
            put(expand6((c >> 5) & 63));
            put(expand5(c & 31));
        }
    }
    out.be32((adler_b << 16) | adler_a);
    out.end_chunk(chunk);

    chunk = out.begin_chunk("IEND", 0);
    out.end_chunk(chunk);

    int result = -1;
    int handle = v3_open(path, "wb");
    if (handle) {
        if (v3_write(file, 1, static_cast<int>(out.used), handle) == static_cast<int>(out.used))
            result = 0;
        v3_close(handle);
    }
    if (result != 0)
        dprint("ERROR: can't write picture %s\n", path);
    mem_free(file);
    return result;
}
