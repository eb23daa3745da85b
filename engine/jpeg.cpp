// Baseline JPEG decoder: marker segments, Huffman-coded blocks, the scaled integer
// inverse DCT, upsampling by replication and YCbCr to RGB565.
//
// Fixed-point formats: dequantized coefficients carry the row and column scale of the
// scaled inverse DCT with 9 fraction bits; every multiplier is applied as x * c >> 9
// with c in units of 1/512; an output value v of the two passes is the sample - 128 in
// units of 1/4096.
#include "engine/engine.h"

#include <algorithm>

int jpeg_width = 0;
int jpeg_height = 0;

namespace {

constexpr int MAX_COMPONENTS = 3;
constexpr int MAX_TABLES = 4;
constexpr int MAX_SAMPLING = 4;

// Natural (row-major) index of the k-th coefficient in zigzag order.
constexpr struct zigzag_table {
    uint8_t natural[64];
    constexpr zigzag_table() : natural()
    {
        int k = 0;
        for (int diagonal = 0; diagonal < 15; diagonal++) {
            // Even diagonals run up and to the right, odd ones down and to the left.
            for (int i = 0; i <= diagonal; i++) {
                int row = diagonal % 2 == 0 ? diagonal - i : i;
                int col = diagonal - row;
                if (row < 8 && col < 8)
                    natural[k++] = static_cast<uint8_t>(row * 8 + col);
            }
        }
    }
} ZIGZAG;
static_assert(ZIGZAG.natural[1] == 1 && ZIGZAG.natural[2] == 8 && ZIGZAG.natural[3] == 16 &&
              ZIGZAG.natural[63] == 63);

// Input scale of the scaled inverse DCT per frequency, 1/512 units (512 * sqrt(2) *
// cos(k * pi / 16), and 512 for k = 0 and 4).
constexpr int32_t IDCT_SCALE[8] = {512, 710, 668, 602, 512, 402, 277, 141};
constexpr int32_t C_1_414 = 724;  // sqrt(2)
constexpr int32_t C_1_848 = 946;  // 2 cos(pi/8)
constexpr int32_t C_1_082 = 554;  // 2 (cos(pi/8) - cos(3pi/8))
constexpr int32_t C_2_613 = 1337; // 2 (cos(pi/8) + cos(3pi/8))

// Dequantized inputs are limited to this magnitude so that both passes stay well inside
// 64 bits even for nonsense tables; real pictures stay far below it.
constexpr int64_t COEF_LIMIT = int64_t{1} << 26;

struct jpeg_component {
    int id;
    int h, v; // sampling factors 1..4
    int tq;   // quantization table
    int td, ta; // DC and AC Huffman tables, from the scan header
    int pred; // DC predictor
};

struct huff_table {
    bool defined;
    uint8_t counts[17]; // codes of each length 1..16
    uint8_t symbols[256];
    // Canonical decoding: codes of length L run from mincode[L] to maxcode[L] (maxcode
    // -1 when there are none) and map to symbols[valptr[L] + code - mincode[L]].
    int32_t mincode[17], maxcode[17], valptr[17];
};

// Decoder state: one picture at a time.
struct jpeg_state {
    int handle;
    uint8_t buf[4096];
    int buf_pos, buf_len;
    bool file_end;

    int width, height, ncomps;
    bool frame_seen;
    jpeg_component comp[MAX_COMPONENTS];
    int restart_interval; // MCUs, 0 = none
    uint16_t qt[MAX_TABLES][64]; // zigzag order
    bool qt_defined[MAX_TABLES];
    huff_table dc[MAX_TABLES], ac[MAX_TABLES];
    int spectral_start, spectral_end, approximation; // stored, unused by baseline

    // Entropy-coded data.
    uint32_t bits;
    int nbits;
    bool data_end;   // the file ended inside the picture data
    int marker;      // marker met inside the picture data, or 0
    bool damaged;    // a code or value that no valid picture holds
};

jpeg_state st;

int read_byte()
{
    if (st.buf_pos == st.buf_len) {
        if (st.file_end)
            return -1;
        st.buf_len = v3_read(st.buf, 1, sizeof st.buf, st.handle);
        st.buf_pos = 0;
        if (st.buf_len <= 0) {
            st.buf_len = 0;
            st.file_end = true;
            return -1;
        }
    }
    return st.buf[st.buf_pos++];
}

// Big-endian 16 bits, or -1 at the end of the file.
int read_u16()
{
    int hi = read_byte();
    int lo = read_byte();
    return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
}

bool skip_bytes(int n)
{
    for (; n > 0; n--) {
        if (read_byte() < 0)
            return false;
    }
    return true;
}

bool fail(const char *why)
{
    dprint("ERROR: jpeg: %s\n", why);
    return false;
}

// Builds the canonical codes: assigned length by length from 0, doubling between lengths.
bool build_huffman(huff_table *t)
{
    int code = 0, k = 0;
    for (int len = 1; len <= 16; len++) {
        t->valptr[len] = k;
        t->mincode[len] = code;
        code += t->counts[len];
        k += t->counts[len];
        t->maxcode[len] = t->counts[len] ? code - 1 : -1;
        // More codes of this length than the length can hold: no prefix code.
        if (code > (1 << len))
            return false;
        code <<= 1;
    }
    t->defined = true;
    return true;
}

// Segment bodies; `length` counts the bytes after the length field.
bool read_frame(int length)
{
    if (st.frame_seen)
        return fail("second frame header");
    int precision = read_byte();
    int height = read_u16();
    int width = read_u16();
    int count = read_byte();
    if (count < 0 || width < 0 || height < 0 || precision < 0)
        return fail("frame header cut short");
    if (length + 2 != count * 3 + 8)
        return fail("frame header length does not match its components");
    if (precision != 8)
        return fail("only 8-bit samples are supported");
    if (count != 1 && count != 3)
        return fail("only 1 or 3 components are supported");
    if (width == 0 || height == 0 || int64_t{width} * height > JPEG_MAX_PIXELS)
        return fail("picture size out of range");
    for (int i = 0; i < count; i++) {
        jpeg_component &c = st.comp[i];
        c.id = read_byte();
        int factors = read_byte();
        c.tq = read_byte();
        if (c.tq < 0 || factors < 0 || c.id < 0)
            return fail("frame header cut short");
        c.h = factors >> 4;
        c.v = factors & 15;
        if (c.h < 1 || c.h > MAX_SAMPLING || c.v < 1 || c.v > MAX_SAMPLING || c.tq >= MAX_TABLES)
            return fail("bad component in frame header");
    }
    // A single component is coded one block per MCU whatever factors it announces.
    if (count == 1)
        st.comp[0].h = st.comp[0].v = 1;
    int hmax = 0, vmax = 0;
    for (int i = 0; i < count; i++) {
        hmax = std::max(hmax, st.comp[i].h);
        vmax = std::max(vmax, st.comp[i].v);
    }
    for (int i = 0; i < count; i++) {
        if (hmax % st.comp[i].h || vmax % st.comp[i].v)
            return fail("sampling factors are not whole ratios");
    }
    st.width = width;
    st.height = height;
    st.ncomps = count;
    st.frame_seen = true;
    return true;
}

bool read_huffman_tables(int length)
{
    while (length > 0) {
        if (length < 17)
            return fail("Huffman table cut short");
        int tc_th = read_byte();
        if (tc_th < 0)
            return fail("Huffman table cut short");
        int table_class = tc_th >> 4, number = tc_th & 15;
        if (table_class > 1 || number >= MAX_TABLES)
            return fail("bad Huffman table number");
        huff_table &t = table_class == 0 ? st.dc[number] : st.ac[number];
        t = huff_table{};
        int total = 0;
        for (int len = 1; len <= 16; len++) {
            int n = read_byte();
            if (n < 0)
                return fail("Huffman table cut short");
            t.counts[len] = static_cast<uint8_t>(n);
            total += n;
        }
        length -= 17;
        if (total > 256 || total > length)
            return fail("Huffman table holds more symbols than its segment");
        for (int i = 0; i < total; i++) {
            int s = read_byte();
            if (s < 0)
                return fail("Huffman table cut short");
            t.symbols[i] = static_cast<uint8_t>(s);
        }
        length -= total;
        if (!build_huffman(&t))
            return fail("Huffman table is not a prefix code");
    }
    return true;
}

bool read_quant_tables(int length)
{
    while (length > 0) {
        int pq_tq = read_byte();
        if (pq_tq < 0)
            return fail("quantization table cut short");
        // Above 15: the high nibble announces 16-bit entries.
        bool wide = pq_tq > 15;
        int number = pq_tq & 15;
        int bytes = wide ? 128 : 64;
        if (length - 1 < bytes)
            return fail("quantization table cut short");
        if (number >= MAX_TABLES)
            return fail("bad quantization table number");
        for (int k = 0; k < 64; k++) {
            int q = wide ? read_u16() : read_byte();
            if (q < 0)
                return fail("quantization table cut short");
            st.qt[number][k] = static_cast<uint16_t>(q);
        }
        st.qt_defined[number] = true;
        length -= 1 + bytes;
    }
    return true;
}

bool read_scan_header(int length)
{
    if (!st.frame_seen)
        return fail("scan before frame header");
    int count = read_byte();
    if (count < 0 || length != 1 + 2 * count + 3)
        return fail("scan header length does not match its components");
    // Each frame component must appear once: the decoder reads one interleaved scan.
    if (count != st.ncomps)
        return fail("only one scan holding every component is supported");
    bool seen[MAX_COMPONENTS] = {};
    for (int i = 0; i < count; i++) {
        int id = read_byte();
        int tables = read_byte();
        if (id < 0 || tables < 0)
            return fail("scan header cut short");
        int found = -1;
        for (int c = 0; c < st.ncomps; c++) {
            if (st.comp[c].id == id && !seen[c]) {
                found = c;
                break;
            }
        }
        if (found < 0)
            return fail("scan names an unknown component");
        seen[found] = true;
        jpeg_component &c = st.comp[found];
        c.td = tables >> 4;
        c.ta = tables & 15;
        if (c.td >= MAX_TABLES || c.ta >= MAX_TABLES || !st.dc[c.td].defined || !st.ac[c.ta].defined)
            return fail("scan uses an undefined Huffman table");
        if (!st.qt_defined[c.tq])
            return fail("component uses an undefined quantization table");
    }
    st.spectral_start = read_byte();
    st.spectral_end = read_byte();
    st.approximation = read_byte();
    if (st.approximation < 0)
        return fail("scan header cut short");
    return true;
}

// Reads marker segments up to the start of the scan. False when decoding stops.
bool read_headers()
{
    for (;;) {
        int c = read_byte();
        if (c < 0)
            return fail("no picture data");
        if (c != 0xFF)
            continue; // stray byte between segments
        int code;
        do
            code = read_byte();
        while (code == 0xFF); // fill bytes
        if (code < 0)
            return fail("no picture data");
        if (code == 0xD8)
            continue; // start of image
        int length = read_u16();
        if (length < 2)
            return fail("marker segment cut short");
        length -= 2;
        bool ok = true;
        switch (code) {
        case 0xC0:
            ok = read_frame(length);
            break;
        case 0xC4:
            ok = read_huffman_tables(length);
            break;
        case 0xDB:
            ok = read_quant_tables(length);
            break;
        case 0xDD: {
            int interval = length == 2 ? read_u16() : -1;
            if (interval < 0)
                return fail("bad restart interval segment");
            st.restart_interval = interval;
            break;
        }
        case 0xDA:
            return read_scan_header(length);
        default:
            if (code >= 0xC1 && code <= 0xDD && code != 0xCC && !(code >= 0xD0 && code <= 0xD8) && code != 0xDC)
                return fail("not a baseline picture");
            ok = skip_bytes(length) || fail("marker segment cut short");
            break;
        }
        if (!ok)
            return false;
    }
}

// ---- Entropy-coded data -------------------------------------------------------------

// Next data byte; 0 once the data has ended at a marker or at the end of the file.
int next_data_byte()
{
    if (st.marker || st.data_end)
        return 0;
    int c = read_byte();
    if (c < 0) {
        st.data_end = true;
        return 0;
    }
    if (c != 0xFF)
        return c;
    int code;
    do
        code = read_byte();
    while (code == 0xFF);
    if (code == 0)
        return 0xFF; // stuffed byte
    if (code < 0)
        st.data_end = true;
    else
        st.marker = code;
    return 0;
}

int get_bit()
{
    if (st.nbits == 0) {
        st.bits = static_cast<uint32_t>(next_data_byte());
        st.nbits = 8;
    }
    st.nbits--;
    return static_cast<int>(st.bits >> st.nbits) & 1;
}

int get_bits(int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v << 1 | get_bit();
    return v;
}

// n bits read as a coefficient: a first bit 0 marks a negative value.
int receive_extend(int n)
{
    if (n == 0)
        return 0;
    int v = get_bits(n);
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

int decode_symbol(const huff_table &t)
{
    int code = 0;
    for (int len = 1; len <= 16; len++) {
        code = code << 1 | get_bit();
        if (code <= t.maxcode[len])
            return t.symbols[t.valptr[len] + code - t.mincode[len]];
    }
    st.damaged = true;
    return 0;
}

bool is_restart(int code) { return code >= 0xD0 && code <= 0xD7; }

// Decodes one block's coefficients (zigzag order) into `coef`.
void decode_block(jpeg_component &c, int32_t coef[64])
{
    std::fill(coef, coef + 64, 0);
    int s = decode_symbol(st.dc[c.td]);
    if (s > 11) {
        st.damaged = true;
        return;
    }
    // Valid pictures keep the predictor within +-2047; a damaged one must not run away.
    c.pred = std::clamp(c.pred + receive_extend(s), -32768, 32767);
    coef[0] = c.pred;
    for (int k = 1; k < 64;) {
        int rs = decode_symbol(st.ac[c.ta]);
        if (st.damaged)
            return;
        if (rs == 0)
            break; // end of block
        int run = rs >> 4, size = rs & 15;
        if (size > 10 || k + run > 63) {
            st.damaged = true;
            return;
        }
        k += run;
        coef[k++] = receive_extend(size);
    }
}

// x * c >> 9 on the 64-bit workspace.
constexpr int64_t mul9(int64_t x, int32_t c) { return x * c >> 9; }

// One-dimensional scaled inverse DCT over in[0], in[step], ... in[7 * step].
void idct_1d(int64_t *in, int step)
{
    int64_t *p[8];
    for (int i = 0; i < 8; i++)
        p[i] = in + i * step;

    // Even part.
    int64_t t10 = *p[0] + *p[4];
    int64_t t11 = *p[0] - *p[4];
    int64_t t13 = *p[2] + *p[6];
    int64_t t12 = mul9(*p[2] - *p[6], C_1_414) - t13;
    int64_t e0 = t10 + t13, e3 = t10 - t13;
    int64_t e1 = t11 + t12, e2 = t11 - t12;

    // Odd part.
    int64_t z13 = *p[5] + *p[3];
    int64_t z10 = *p[5] - *p[3];
    int64_t z11 = *p[1] + *p[7];
    int64_t z12 = *p[1] - *p[7];
    int64_t o7 = z11 + z13;
    int64_t o11 = mul9(z11 - z13, C_1_414);
    int64_t z5 = mul9(z10 + z12, C_1_848);
    int64_t o10 = mul9(z12, C_1_082) - z5;
    int64_t o12 = z5 - mul9(z10, C_2_613);
    int64_t o6 = o12 - o7;
    int64_t o5 = o11 - o6;
    int64_t o4 = o10 + o5;

    *p[0] = e0 + o7;
    *p[7] = e0 - o7;
    *p[1] = e1 + o6;
    *p[6] = e1 - o6;
    *p[2] = e2 + o5;
    *p[5] = e2 - o5;
    *p[4] = e3 + o4;
    *p[3] = e3 - o4;
}

// Dequantizes and transforms a block into 64 samples (row-major).
void block_to_samples(const int32_t coef[64], const uint16_t *qt, uint8_t out[64])
{
    int64_t w[64];
    for (int k = 0; k < 64; k++) {
        int n = ZIGZAG.natural[k];
        int64_t v = int64_t{coef[k]} * qt[k] * IDCT_SCALE[n & 7] * IDCT_SCALE[n >> 3] >> 9;
        w[n] = std::clamp(v, -COEF_LIMIT, COEF_LIMIT);
    }
    for (int x = 0; x < 8; x++)
        idct_1d(w + x, 8); // columns
    for (int y = 0; y < 8; y++)
        idct_1d(w + y * 8, 1); // rows
    for (int i = 0; i < 64; i++) {
        int64_t s = (w[i] >> 12) + 128;
        out[i] = static_cast<uint8_t>(std::clamp<int64_t>(s, 0, 255));
    }
}

// At a restart boundary: drop the padding bits, find the restart marker and reset the
// predictors. False when the data ends here instead.
bool restart()
{
    st.nbits = 0;
    while (!st.marker && !st.data_end) {
        int c = read_byte();
        if (c < 0) {
            st.data_end = true;
            break;
        }
        if (c != 0xFF)
            continue; // damaged data before the marker
        int code;
        do
            code = read_byte();
        while (code == 0xFF);
        if (code < 0)
            st.data_end = true;
        else if (code != 0)
            st.marker = code;
    }
    if (!is_restart(st.marker))
        return false;
    st.marker = 0;
    for (int i = 0; i < st.ncomps; i++)
        st.comp[i].pred = 0;
    return true;
}

// Decodes every MCU into the component buffer (3 bytes per pixel, one per component).
// Stops early when the data ends or is damaged; what was decoded stays.
void decode_scan(uint8_t *samples)
{
    int hmax = 1, vmax = 1;
    for (int i = 0; i < st.ncomps; i++) {
        hmax = std::max(hmax, st.comp[i].h);
        vmax = std::max(vmax, st.comp[i].v);
        st.comp[i].pred = 0;
    }
    const int mcu_w = 8 * hmax, mcu_h = 8 * vmax;
    const int mcus_x = (st.width + mcu_w - 1) / mcu_w;
    const int mcus_y = (st.height + mcu_h - 1) / mcu_h;
    const int total = mcus_x * mcus_y;
    int32_t coef[64];
    uint8_t block[64];

    for (int m = 0; m < total; m++) {
        if (st.restart_interval && m > 0 && m % st.restart_interval == 0 && !restart())
            break;
        const int mx = m % mcus_x, my = m / mcus_x;
        for (int ci = 0; ci < st.ncomps; ci++) {
            jpeg_component &c = st.comp[ci];
            const int sx = hmax / c.h, sy = vmax / c.v; // replication of each sample
            for (int by = 0; by < c.v; by++) {
                for (int bx = 0; bx < c.h; bx++) {
                    decode_block(c, coef);
                    block_to_samples(coef, st.qt[c.tq], block);
                    const int x0 = mx * mcu_w + bx * 8 * sx;
                    const int y0 = my * mcu_h + by * 8 * sy;
                    for (int j = 0; j < 8 * sy; j++) {
                        const int y = y0 + j;
                        if (y >= st.height)
                            break;
                        uint8_t *row = samples + static_cast<size_t>(y) * st.width * 3 + ci;
                        const uint8_t *src = block + (j / sy) * 8;
                        for (int i = 0; i < 8 * sx && x0 + i < st.width; i++)
                            row[(x0 + i) * 3] = src[i / sx];
                    }
                }
            }
        }
        // A marker other than an expected restart, the end of the file or a damaged code
        // ends the picture data.
        if (st.damaged || st.data_end || (st.marker && (!st.restart_interval || !is_restart(st.marker)))) {
            dprint("ERROR: jpeg: picture data ends after %d of %d MCUs\n", m + 1, total);
            break;
        }
    }
}

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

uint16_t *decode_picture(int handle)
{
    st = jpeg_state{};
    st.handle = handle;
    jpeg_width = jpeg_height = 0;
    if (!read_headers())
        return nullptr;

    const size_t pixels = static_cast<size_t>(st.width) * st.height;
    auto *samples = static_cast<uint8_t *>(mem_new(MEM_STORAGE, static_cast<int>(pixels * 3), "jpeg data"));
    if (!samples)
        return nullptr;
    // What the data does not reach stays black: Y 0, Cb and Cr 128.
    for (size_t i = 0; i < pixels; i++) {
        samples[i * 3] = 0;
        samples[i * 3 + 1] = samples[i * 3 + 2] = 128;
    }
    decode_scan(samples);

    auto *rgb = static_cast<uint16_t *>(mem_new(MEM_STORAGE, static_cast<int>(pixels * 2), "jpeg data2"));
    if (!rgb) {
        mem_free(samples);
        return nullptr;
    }
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = samples + i * 3;
        int r, g, b;
        if (st.ncomps == 3) {
            int y = p[0], cb = p[1], cr = p[2];
            r = clamp_byte(y + (((cr - 128) * 717) >> 9));
            g = clamp_byte(y - ((11 * cb - 1408) >> 5) - (((cr - 128) * 365) >> 9));
            b = clamp_byte(y + ((907 * cb - 116096) >> 9));
        } else {
            r = g = b = p[0];
        }
        rgb[i] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    mem_free(samples);
    jpeg_width = st.width;
    jpeg_height = st.height;
    return rgb;
}

} // namespace

uint16_t *jpeg_load_handle(int handle)
{
    return decode_picture(handle);
}

uint16_t *jpeg_load(const char *file_name)
{
    jpeg_width = jpeg_height = 0;
    int handle = v3_open(file_name, "rb");
    if (!handle) {
        dprint("ERROR: jpeg: can't open %s\n", file_name);
        return nullptr;
    }
    uint16_t *rgb = decode_picture(handle);
    v3_close(handle);
    return rgb;
}
