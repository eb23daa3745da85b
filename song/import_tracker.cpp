// Songs of XM and MOD trackers opened as new Kvarel songs. Nothing writes them back: a
// saved import is a Kvarel song.
//
// The song is built in an engine of its own (one Sampler per instrument, linked to the
// output; one pattern per pattern used, split side by side when wider than
// KVAREL_CHANNELS; the order list on the timeline, repeats as clones), written as a
// Kvarel song into memory and read back through the song reader, which replaces the
// engine's song exactly as loading a Kvarel song does. Instruments reach the Sampler as
// XI images, so the XI reader checks and fills them as it does for XI files.
//
// Cells: notes keep their semitone (XM note 49, C-4, is semitone 48, which the Sampler
// plays at 8363 frames a second; a MOD period of 428 is the same C-4), key-off becomes
// a note off, the volume column and the set-volume effect become velocity (volume v of
// 0..64 is velocity 4v), portamento up/down, tone portamento, volume slide and set
// speed/tempo become Kvarel's effects with the memory of a zero parameter resolved
// here. Pitch slides are 64 units a semitone: an XM slide unit is 4 of them; a MOD
// period unit is converted at the channel's last note. Everything else is counted and
// reported once per kind through the load warnings.
//
// Nothing in a file is trusted: the whole file is read into memory and every offset and
// size is checked against it before use; counts are held to the formats' limits.
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "platform/platform.h"
#include "song/song.h"

namespace {

// Checked in kvarel_read_tracker before the whole file is read into memory; at 256 MiB every
// offset into the file fits an int.
constexpr int TRACKER_MAX_FILE = 256 << 20; // bytes; larger files are refused
// The XM header's channel count must be 1..32. MOD signatures give at most 8.
constexpr int TRACKER_MAX_CHANNELS = 32;
// Size of the per-pattern arrays. XM pattern counts are checked against it, and MOD pattern
// numbers stay below 128.
constexpr int TRACKER_MAX_PATTERNS = 256;
constexpr int TRACKER_MAX_INSTRUMENTS = 128;
constexpr int TRACKER_MAX_ORDERS = 256;
constexpr int TRACKER_MAX_ROWS = 256;
// Each part of a pattern wider than KVAREL_CHANNELS is placed at y = part × 40 on the timeline,
// above the same x.
constexpr int TRACKER_PART_Y = 40; // timeline rows between the side-by-side parts of a wide pattern

// Holds the last refusal message. kvarel_read_tracker clears it, and kvarel_tracker_error returns
// it.
char tracker_error[200];

// Formats into the fixed buffer, cutting the text at 199 characters, and logs it.
__attribute__((format(printf, 1, 2))) void tracker_refuse(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(tracker_error, sizeof tracker_error, format, args);
    va_end(args);
    dprint("ERROR: %s\n", tracker_error);
}

// The file in memory with bounds-checked reads (0 beyond the end).
struct tracker_bytes {
    const uint8_t *p = nullptr;
    int size = 0;
    // at + n is computed in 64 bits, so large header values cannot wrap past the check. Negative
    // offsets and lengths fail.
    bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at + n <= size; }
    // Reads past the end give 0, so a multi-byte value that straddles the end has zeros in its
    // missing bytes instead of reading outside the file.
    int u8(int64_t at) const { return has(at, 1) ? p[at] : 0; }
    // Little-endian, as XM stores its values. be16 is big-endian for MOD sample headers.
    int u16(int64_t at) const { return u8(at) | (u8(at + 1) << 8); }
    int be16(int64_t at) const { return (u8(at) << 8) | u8(at + 1); }
    uint32_t u32(int64_t at) const { return (uint32_t)u16(at) | ((uint32_t)u16(at + 2) << 16); }
};

// Kinds of what has no counterpart, counted for the warnings.
struct tracker_drops {
    // At most 48 distinct kinds are recorded. A 49th kind is not counted at all.
    static constexpr int KINDS = 48;
    const char *label[KINDS] = {};
    int count[KINDS] = {};
    // The first empty label slot takes a new kind. A pointer match is tried before strcmp, so the
    // same text from different call sites lands in one slot. For example, add("x", 3) followed by
    // add("x") leaves a count of 4.
    void add(const char *what, int n = 1)
    {
        for (int i = 0; i < KINDS; i++) {
            if (!label[i])
                label[i] = what;
            if (label[i] == what || std::strcmp(label[i], what) == 0) {
                count[i] += n;
                return;
            }
        }
    }
};

// One tracker cell before conversion.
struct tracker_cell {
    // Tracker cell fields. A MOD cell keeps its period in volume until conversion.
    int note;       // 0 none, 1..96 (1 = C-0), 97 key off
    int instrument; // 0 none, 1..
    int volume;     // XM volume column byte, 0 none
    // XM effects after F continue as 16 and up (G is 16, K is 20, X is 33).
    int effect;     // 0..35
    int param;
};

// Per-channel state carried along the order list while cells are converted.
struct tracker_channel {
    // Last instrument given together with a note. An instrument number without a note does not
    // change it.
    int instrument = 0;
    // Starts at 428, the C-4 period, so a MOD slide before any note is converted at C-4.
    int period = 428; // MOD: period of the last note (for slide speeds)
    // A zero parameter reuses these in XM. In MOD it clears them.
    int porta_up = 0, porta_down = 0, tone_porta = 0, volume_slide = 0; // last non-zero parameters
};

struct tracker_song {
    // Set by mod_read. It makes the volume field hold a period and makes slide speeds depend on
    // that period.
    bool mod = false;
    bool linear = true; // XM frequency table
    int channels = 0;
    // Kept when the XM header's values are out of range.
    int speed = 6, bpm = 125;
    int orders = 0;
    // Pattern numbers in play order. Entries at or beyond patterns are skipped in build_timeline.
    uint8_t order[TRACKER_MAX_ORDERS] = {};
    int patterns = 0;
    int pattern_rows[TRACKER_MAX_PATTERNS] = {};
    tracker_cell *cells[TRACKER_MAX_PATTERNS] = {}; // rows * channels, or null (empty pattern)
    int instruments = 0;
    // 129 entries, so a 1-based instrument number indexes it directly. The Sampler slot is set by
    // the readers.
    int synth_of[TRACKER_MAX_INSTRUMENTS + 1]; // instrument 1.. -> synth slot, -1 none
    // 20 characters of name plus a terminator that import writes after trimming.
    char name[21] = {};
    tracker_drops drops;

    tracker_song()
    {
        for (int &slot : synth_of)
            slot = -1;
    }
    // Copies are forbidden because the destructor frees the cell arrays, which a copy would free
    // twice.
    tracker_song(const tracker_song &) = delete;
    tracker_song &operator=(const tracker_song &) = delete;
    ~tracker_song()
    {
        // Frees each pattern's cell array.
        for (tracker_cell *c : cells)
            mem_free(c);
    }
};

// ---------------------------------------------------------------------------------
// Instruments: an XI image handed to the XI reader
// ---------------------------------------------------------------------------------

constexpr int XI_HEAD = 298;
// Same size and layout as an XM sample header, which the XM reader copies byte for byte.
constexpr int XI_SAMPLE_HEADER = 40;

struct xi_sample {
    uint8_t header[XI_SAMPLE_HEADER]; // XM sample header, lengths in bytes
    // Points into the file's bytes. No copy is made.
    const uint8_t *data;              // delta-coded as stored, or null with `own`
    uint8_t *own;                     // delta-coded copy made here (MOD), or null
    // Can be fewer than the header's length when the file ends early.
    uint32_t bytes;                   // bytes of data present
};

// Builds the image and loads it into a new Sampler; returns its slot or -1.
int xi_install(const char *name, const uint8_t *instrument208, const xi_sample *samples, int count, int index,
               modnet_net *net)
{
    // The image is the 298-byte head, then every sample header, then every sample's data. The sum
    // is computed in 64 bits and refused past INT_MAX. For example, one sample of 1000 bytes gives
    // 298 + 40 + 1000 = 1338.
    int64_t total = XI_HEAD + (int64_t)count * XI_SAMPLE_HEADER;
    for (int s = 0; s < count; s++)
        total += samples[s].bytes;
    if (total > INT_MAX)
        return -1;
    auto *image = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, (int)total, "kvarel_import_tracker"));
    if (!image)
        return -1;
    // Only the head is cleared; the headers and data after it are written in full below.
    std::memset(image, 0, XI_HEAD);
    std::memcpy(image, "Extended Instrument: ", 21);
    // The name fills bytes 21..42, stopping at a terminator. The bytes after it stay zero.
    for (int i = 0; i < 22 && name[i]; i++)
        image[21 + i] = (uint8_t)name[i];
    image[43] = 0x1A;
    image[64] = 0x02;
    image[65] = 0x01;
    // The 208-byte instrument block occupies bytes 66..273. The sample count is stored
    // little-endian at 296..297.
    std::memcpy(image + 66, instrument208, 208);
    image[296] = (uint8_t)count;
    image[297] = (uint8_t)(count >> 8);
    uint8_t *at = image + XI_HEAD;
    // at ends up after the last header, where the data of sample 0 begins.
    for (int s = 0; s < count; s++, at += XI_SAMPLE_HEADER)
        std::memcpy(at, samples[s].header, XI_SAMPLE_HEADER);
    for (int s = 0; s < count; s++) {
        // A copy made here takes the place of the file's bytes.
        const uint8_t *src = samples[s].own ? samples[s].own : samples[s].data;
        if (samples[s].bytes)
            std::memcpy(at, src, samples[s].bytes);
        at += samples[s].bytes;
    }
    char synth_name[MODNET_NAME_SIZE];
    int n = 0;
    // Keeps the printable start of the name, at most 22 characters and at most MODNET_NAME_SIZE −
    // 5, then drops trailing spaces. An empty result becomes "Ins" and the instrument number.
    for (; n < 22 && name[n] >= 32 && n < MODNET_NAME_SIZE - 5; n++)
        synth_name[n] = name[n];
    while (n > 0 && synth_name[n - 1] == ' ')
        n--;
    if (n == 0)
        n = std::snprintf(synth_name, sizeof synth_name, "Ins %d", index);
    synth_name[n] = 0;
    // New Sampler types are laid out eight to a row, 70 apart in x and 60 in y. For example, index
    // 10 goes to x 340, y 260.
    int slot = modnet_add_synth_type(MODNET_TYPE_SAMPLER, synth_name, 0, 200 + (index % 8) * 70,
                                     200 + (index / 8) * 60, net);
    // A handle of 0 means failure, as it does when no slot was made.
    int h = slot >= 0 ? v3_open_in_memory(image, (int)total) : 0;
    // The XI reader is handed the image through a memory handle. The image is freed once the load
    // is done.
    bool ok = h && sampler_load_xi(h, 0, slot, net) == 0;
    if (h)
        v3_close(h);
    mem_free(image);
    // A Sampler whose load failed is removed again, so the net keeps no empty instrument.
    if (!ok) {
        if (slot >= 0)
            modnet_remove_synth(slot, net);
        return -1;
    }
    // Only a loaded Sampler gets linked into the net, between slot 0 and the new slot.
    modnet_make_link(0, slot, net);
    return slot;
}

// ---------------------------------------------------------------------------------
// XM
// ---------------------------------------------------------------------------------

bool xm_read_patterns(const tracker_bytes &f, int64_t &at, tracker_song &s)
{
    // Each pattern has a u32 header length, rows at +5 and packed data size at +7. The packed
    // cells follow the header. If the file ends before a pattern, it and all later ones stay empty
    // and reading moves to the end, where the instrument reader then finds nothing.
    for (int p = 0; p < s.patterns; p++) {
        if (!f.has(at, 9)) {
            s.drops.add("pattern missing at the end of the file (left empty)", s.patterns - p);
            at = f.size;
            return true;
        }
        uint32_t head = f.u32(at);
        int rows = f.u16(at + 5);
        int packed = f.u16(at + 7);
        // The header length must cover the 9 bytes read and cannot exceed the file.
        if (head < 9 || head > (uint32_t)f.size) {
            tracker_refuse("pattern %d has a header of %u bytes", p, (unsigned)head);
            return false;
        }
        at += head;
        if (rows < 1 || rows > TRACKER_MAX_ROWS) {
            s.drops.add("pattern with a row count outside 1..256 (read as 64 empty rows)");
            rows = 64;
            packed = 0;
        }
        s.pattern_rows[p] = rows;
        // No packed data leaves the cells null, which the converters treat as an empty pattern.
        if (packed == 0)
            continue;
        // at + packed is computed in 64 bits. Data that runs past the end is read only as far as
        // the file goes.
        int64_t end = at + packed;
        if (end > f.size) {
            s.drops.add("pattern data cut short by the end of the file");
            end = f.size;
        }
        // rows × channels is at most 256 × 32, so the size fits an int.
        auto *cells = static_cast<tracker_cell *>(
            mem_new(MEM_DYNAMIC, (int)sizeof(tracker_cell) * rows * s.channels, "kvarel_import_tracker"));
        if (!cells) {
            tracker_refuse("not enough memory for pattern %d", p);
            return false;
        }
        std::memset(cells, 0, sizeof(tracker_cell) * rows * s.channels);
        s.cells[p] = cells;
        int64_t q = at;
        // A byte with bit 7 set is a mask of which of the five fields follow, with bit 0 for note
        // through bit 4 for param. Otherwise the byte is the note itself and all four other fields
        // follow. For example, 0x83 gives note and instrument, leaving volume, effect and param 0.
        // Cells past the data stay zero.
        for (int i = 0; i < rows * s.channels && q < end; i++) {
            int b = f.u8(q++);
            int v[5] = {};
            if (b & 0x80) {
                for (int k = 0; k < 5; k++)
                    if (b & (1 << k))
                        v[k] = q < end ? f.u8(q++) : 0;
            } else {
                v[0] = b;
                for (int k = 1; k < 5; k++)
                    v[k] = q < end ? f.u8(q++) : 0;
            }
            cells[i] = {v[0], v[1], v[2], v[3], v[4]};
        }
        // The next pattern starts at the declared end, however many bytes decoding used.
        at = end;
    }
    return true;
}

// Each instrument has a u32 header length, a 22-byte name at +4, its sample count at +27, the
// sample header size at +29 and a 208-byte block from +33. Its sample headers come after the
// header, then its sample data. Running out of file ends the loop with the rest counted as
// missing.
bool xm_read_instruments(const tracker_bytes &f, int64_t at, tracker_song &s, modnet_net *net)
{
    for (int i = 1; i <= s.instruments; i++) {
        s.synth_of[i] = -1;
        // The fields read below lie within the first 33 bytes, but only 29 are required here.
        if (!f.has(at, 29)) {
            s.drops.add("instrument missing at the end of the file", s.instruments - i + 1);
            return true;
        }
        uint32_t head = f.u32(at);
        char name[23] = {};
        std::memcpy(name, f.p + at + 4, 22);
        int count = f.u16(at + 27);
        // Checked against what is left of the file from at, not the whole file.
        if (head < 29 || head > (uint32_t)(f.size - at)) {
            tracker_refuse("instrument %d has a header of %u bytes", i, (unsigned)head);
            return false;
        }
        if (count > 255) {
            tracker_refuse("instrument %d has %d samples", i, count);
            return false;
        }
        // The sample header size is only read when there are samples.
        uint32_t sample_head = count > 0 ? f.u32(at + 29) : XI_SAMPLE_HEADER;
        if (count > 0 && (sample_head < XI_SAMPLE_HEADER || sample_head > 1024)) {
            tracker_refuse("instrument %d has sample headers of %u bytes", i, (unsigned)sample_head);
            return false;
        }
        uint8_t ins208[208] = {};
        // Only bytes inside the declared header are copied. A short header leaves the rest of the
        // block zero.
        for (int k = 0; k < 208 && 33 + k < (int)head; k++)
            ins208[k] = (uint8_t)f.u8(at + 33 + k);
        at += head;
        // An instrument with no samples keeps slot −1, so its notes reach no synth.
        if (count == 0)
            continue;
        if (count > 16)
            s.drops.add("sample beyond the 16 of an instrument", count - 16);
        xi_sample samples[16] = {};
        // Samples past 16 are not loaded, but their lengths still move data forward so the next
        // instrument is found.
        int kept = count < 16 ? count : 16;
        int64_t data = at + (int64_t)count * sample_head;
        for (int k = 0; k < count; k++) {
            int64_t h = at + (int64_t)k * sample_head;
            uint32_t length = f.u32(h);
            int64_t have = data < f.size ? f.size - data : 0;
            // The byte count is cut to what the file still holds. For example, a length of 5000
            // with 3000 bytes left gives 3000.
            uint32_t bytes = length < have ? length : (uint32_t)have;
            if (k < kept) {
                for (int b = 0; b < XI_SAMPLE_HEADER; b++)
                    samples[k].header[b] = (uint8_t)f.u8(h + b);
                uint8_t type = samples[k].header[14];
                if (type & ~0x13)
                    s.drops.add("sample type bits other than loop and 16-bit (e.g. stereo)");
                // Only bits 0x13 are passed on to the XI reader.
                samples[k].header[14] = (uint8_t)(type & 0x13);
                // Data past the end points at the start of the file, with a byte count of 0.
                samples[k].data = f.p + (data < f.size ? data : 0);
                samples[k].bytes = bytes;
            }
            // data advances by the declared length, so a sample cut short leaves the later ones
            // empty.
            data += length;
        }
        at = data;
        int slot = xi_install(name, ins208, samples, kept, i, net);
        if (slot < 0)
            s.drops.add("instrument that could not be read");
        s.synth_of[i] = slot;
        // Keeps the next header read within the file when sample lengths overran it.
        if (at > f.size)
            at = f.size;
    }
    return true;
}

// Checks the signature and the fixed header, then reads patterns and instruments in file order.
// The header size at byte 60 counts from byte 60, the order table starts at 80, and the patterns
// begin right after the header.
bool xm_read(const tracker_bytes &f, tracker_song &s, modnet_net *net)
{
    if (!f.has(0, 80) || std::memcmp(f.p, "Extended Module: ", 17) != 0) {
        tracker_refuse("the file is too short for an XM header");
        return false;
    }
    for (int i = 0; i < 20; i++)
        s.name[i] = (char)f.u8(17 + i);
    uint32_t header = f.u32(60);
    s.orders = f.u16(64);
    int restart = f.u16(66);
    s.channels = f.u16(68);
    s.patterns = f.u16(70);
    s.instruments = f.u16(72);
    // Bit 0 of the flags selects the linear table.
    s.linear = f.u16(74) & 1;
    int speed = f.u16(76), bpm = f.u16(78);
    if (s.channels < 1 || s.channels > TRACKER_MAX_CHANNELS) {
        tracker_refuse("the XM song has %d channels; 1 to %d can be imported", s.channels, TRACKER_MAX_CHANNELS);
        return false;
    }
    if (s.orders > TRACKER_MAX_ORDERS || s.patterns > TRACKER_MAX_PATTERNS || s.instruments > TRACKER_MAX_INSTRUMENTS) {
        tracker_refuse("the XM song has %d orders, %d patterns and %d instruments; at most 256, 256 and 128 can be read",
                       s.orders, s.patterns, s.instruments);
        return false;
    }
    // The header must reach at least to 80 and end within the file.
    if (header < 20 || (int64_t)60 + header > f.size) {
        tracker_refuse("the XM header says it is %u bytes long, more than the file holds", (unsigned)header);
        return false;
    }
    // Order bytes past the end of the file read as 0.
    for (int i = 0; i < s.orders; i++)
        s.order[i] = (uint8_t)f.u8(80 + i);
    // Out-of-range values keep the defaults of speed 6 and 125 bpm.
    if (speed >= 1 && speed < 32)
        s.speed = speed;
    if (bpm >= 32 && bpm <= 255)
        s.bpm = bpm;
    if (restart > 0)
        s.drops.add("restart position (the song loops to its start)");
    if (!s.linear)
        s.drops.add("Amiga frequency table (slides are played on the linear one)");
    int64_t at = 60 + header;
    if (!xm_read_patterns(f, at, s))
        return false;
    return xm_read_instruments(f, at, s, net);
}

// ---------------------------------------------------------------------------------
// MOD
// ---------------------------------------------------------------------------------

int mod_channels(const uint8_t *tag)
{
    // Looks up the 4-byte tag found at byte 1080. An unknown tag gives 0 channels, which the
    // callers take as "not a MOD".
    struct sig {
        const char *text;
        int channels;
    };
    static const sig sigs[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"4CHN", 4}, {"6CHN", 6},
                               {"8CHN", 8}, {"FLT8", 8}, {"OCTA", 8}, {"CD81", 8}};
    for (const sig &g : sigs)
        if (std::memcmp(tag, g.text, 4) == 0)
            return g.channels;
    return 0;
}

// Note (1 = C-0) of an Amiga period: 428 is C-4, 12 notes an octave.
int mod_note(int period)
{
    // The note is 49 + round(12 × log2(428 / period)), held to 1..96. For example, period 214
    // gives 61, one octave above C-4, and 856 gives 37.
    if (period <= 0)
        return 0;
    long n = 49 + std::lround(12.0 * std::log2(428.0 / period));
    return n < 1 ? 1 : n > 96 ? 96 : (int)n;
}

// A MOD has 31 sample headers of 30 bytes from byte 20, the order count at 950, a 128-entry order
// table at 952 and the signature at 1080. Patterns of 64 rows × channels × 4 bytes follow from
// 1084, then the sample data in instrument order.
bool mod_read(const tracker_bytes &f, tracker_song &s, modnet_net *net)
{
    // The assignment sets channels to 4, 6 or 8 on a known tag.
    if (!f.has(0, 1084) || !(s.channels = mod_channels(f.p + 1080))) {
        tracker_refuse("the file is not a 4, 6 or 8 channel MOD (no known signature at byte 1080)");
        return false;
    }
    s.mod = true;
    for (int i = 0; i < 20; i++)
        s.name[i] = (char)f.u8(i);
    s.orders = f.u8(950);
    if (s.orders < 1 || s.orders > 128) {
        tracker_refuse("the MOD song has %d orders; 1 to 128 can be read", s.orders);
        return false;
    }
    // All 128 table entries count toward the pattern total, including those past the order count,
    // because the patterns stored in the file are found that way.
    for (int i = 0; i < 128; i++) {
        int p = f.u8(952 + i);
        if (p >= 128) {
            tracker_refuse("order %d names pattern %d; a MOD has at most 128", i, p);
            return false;
        }
        if (i < s.orders)
            s.order[i] = (uint8_t)p;
        if (p + 1 > s.patterns)
            s.patterns = p + 1;
    }
    int row_bytes = 4 * s.channels;
    int64_t at = 1084;
    for (int p = 0; p < s.patterns; p++) {
        s.pattern_rows[p] = 64;
        if (!f.has(at, 64 * row_bytes)) {
            tracker_refuse("the file ends in pattern %d", p);
            return false;
        }
        auto *cells = static_cast<tracker_cell *>(
            mem_new(MEM_DYNAMIC, (int)sizeof(tracker_cell) * 64 * s.channels, "kvarel_import_tracker"));
        if (!cells) {
            tracker_refuse("not enough memory for pattern %d", p);
            return false;
        }
        s.cells[p] = cells;
        for (int i = 0; i < 64 * s.channels; i++, at += 4) {
            int b0 = f.u8(at), b1 = f.u8(at + 1), b2 = f.u8(at + 2), b3 = f.u8(at + 3);
            // The period is 12 bits. The instrument's high nibble comes from b0 and its low nibble
            // from b2. For example, bytes 11 AC 35 05 give period 428 (note 49), instrument 19,
            // effect 5 and param 5.
            int period = ((b0 & 0x0F) << 8) | b1;
            // The period is kept in `volume` until the cells are converted.
            cells[i] = {mod_note(period), (b0 & 0xF0) | (b2 >> 4), period, b2 & 0x0F, b3};
        }
    }
    s.instruments = 31;
    for (int i = 1; i <= 31; i++) {
        int64_t h = 20 + (int64_t)(i - 1) * 30;
        // Lengths, loop starts and loop lengths are stored in 2-byte words.
        uint32_t bytes = (uint32_t)f.be16(h + 22) * 2;
        // at follows the previous samples' declared lengths, so the bytes left are counted from
        // there.
        int64_t have = at < f.size ? f.size - at : 0;
        uint32_t present = bytes < have ? bytes : (uint32_t)have;
        s.synth_of[i] = -1;
        if (bytes == 0) {
            continue;
        }
        if (present < bytes)
            s.drops.add("sample data cut short by the end of the file");
        xi_sample smp = {};
        uint32_t loop_start = (uint32_t)f.be16(h + 26) * 2, loop_length = (uint32_t)f.be16(h + 28) * 2;
        auto put32 = [&](int o, uint32_t v) {
            for (int k = 0; k < 4; k++)
                smp.header[o + k] = (uint8_t)(v >> (8 * k));
        };
        put32(0, present);
        // Loops of 2 bytes or less are written as no loop.
        put32(4, loop_length > 2 ? loop_start : 0);
        put32(8, loop_length > 2 ? loop_length : 0);
        int volume = f.u8(h + 25);
        smp.header[12] = (uint8_t)(volume > 64 ? 64 : volume);
        int fine = f.u8(h + 24) & 0x0F;
        // The finetune nibble is signed (−8..7) and scaled by 16 into a signed byte. For example,
        // 0xF is −1, which gives −16.
        smp.header[13] = (uint8_t)(int8_t)((fine >= 8 ? fine - 16 : fine) * 16);
        smp.header[14] = loop_length > 2 ? 1 : 0;
        smp.header[15] = 128;
        // The 22-byte sample name goes into bytes 18..39 of the sample header.
        for (int k = 0; k < 22; k++)
            smp.header[18 + k] = (uint8_t)f.u8(h + k);
        if (present > 0) {
            smp.own = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, (int)present, "kvarel_import_tracker"));
            if (!smp.own) {
                tracker_refuse("not enough memory for sample %d", i);
                return false;
            }
            // For example, bytes 10, 12, 9 are stored as 10, 2, 253.
            uint8_t prev = 0; // delta coding, as XI files store samples
            for (uint32_t k = 0; k < present; k++) {
                uint8_t v = f.p[at + k];
                smp.own[k] = (uint8_t)(v - prev);
                prev = v;
            }
            smp.bytes = present;
        }
        // at moves by the declared length, even past a truncated end.
        at += bytes;
        uint8_t ins208[208] = {}; // every note plays sample 0, envelopes off
        char name[23] = {};
        std::memcpy(name, f.p + h, 22);
        s.synth_of[i] = xi_install(name, ins208, &smp, 1, i, net);
        // The copy was already placed in the XI image, so it is freed whatever the install's
        // result.
        mem_free(smp.own);
        if (s.synth_of[i] < 0)
            s.drops.add("sample that could not be read");
    }
    // Added for every MOD, with or without panning in the song.
    s.drops.add("Amiga channel panning (left/right)");
    return true;
}

// ---------------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------------

const char *effect_name(bool mod, int effect, int param)
{
    // The returned text becomes the drop kind. The same effect from any call site is therefore
    // counted in one line of the warnings.
    switch (effect) {
    case 0x0: return "arpeggio (0xy)";
    case 0x4: return "vibrato (4xy)";
    case 0x6: return "vibrato part of vibrato + volume slide (6xy)";
    case 0x7: return "tremolo (7xy)";
    case 0x8: return "set panning (8xx)";
    case 0x9: return "sample offset (9xx)";
    case 0xB: return "position jump (Bxx)";
    case 0xD: return "pattern break to a row other than 0 (Dxx)";
    case 0xE:
        switch (param >> 4) {
        case 0x0: return "filter (E0x)";
        case 0x1: return "fine portamento up (E1x)";
        case 0x2: return "fine portamento down (E2x)";
        case 0x3: return "glissando control (E3x)";
        case 0x4: return "vibrato waveform (E4x)";
        case 0x5: return "set finetune (E5x)";
        case 0x6: return "pattern loop (E6x)";
        case 0x7: return "tremolo waveform (E7x)";
        case 0x8: return "set panning (E8x)";
        case 0x9: return "retrigger (E9x)";
        case 0xA: return "fine volume slide up (EAx)";
        case 0xB: return "fine volume slide down (EBx)";
        case 0xC: return "note cut (ECx)";
        case 0xD: return "note delay (EDx)";
        case 0xE: return "pattern delay (EEx)";
        default: return mod ? "invert loop (EFx)" : "unused extended effect (EFx)";
        }
    case 0xF: return "stop (F00)";
    case 16: return "set global volume (Gxx)";
    case 17: return "global volume slide (Hxy)";
    case 20: return "key off after ticks (Kxx)";
    case 21: return "set envelope position (Lxx)";
    case 25: return "panning slide (Pxy)";
    case 27: return "multi retrigger (Rxy)";
    case 29: return "tremor (Txy)";
    case 33: return (param >> 4) == 1 ? "extra fine portamento up (X1x)" : "extra fine portamento down (X2x)";
    default: return "unknown effect";
    }
}

const char *volume_column_name(int v)
{
    // Labels the volume column kinds from 0x80 up. The kinds converted in convert_cell (0x6, 0x7,
    // 0xF) never reach this.
    switch (v >> 4) {
    case 0x8: return "fine volume slide down (volume column)";
    case 0x9: return "fine volume slide up (volume column)";
    case 0xA: return "vibrato speed (volume column)";
    case 0xB: return "vibrato (volume column)";
    case 0xC: return "set panning (volume column)";
    case 0xD: return "panning slide left (volume column)";
    case 0xE: return "panning slide right (volume column)";
    default: return "unknown volume column value";
    }
}

// Slide speed in pitch units (64 a semitone) per tick for a tracker parameter.
int slide_speed(const tracker_song &s, const tracker_channel &ch, int param)
{
    // An XM parameter is 4 pitch units. For example, 3 gives 12, which is 3/16 of a semitone.
    if (!s.mod)
        return param * 4;
    // A period unit near period P is 768 / (P ln 2) pitch units.
    int p = ch.period > 0 ? ch.period : 428;
    // 1108 ≈ 768 / ln 2, rounded to the nearest unit and at least 1. For example, param 1 at
    // period 428 gives (1108 + 214) / 428 = 3.
    int v = (param * 1108 + p / 2) / p;
    return v < 1 ? 1 : v;
}

void set_effect(kvarel_note &c, int code, int value)
{
    // A Kvarel cell has one effect slot, which this overwrites.
    c.ctl = (uint16_t)code;
    c.ctl_val = (uint16_t)value;
}

// Converts one cell; `ch` carries the channel's state along the order list.
kvarel_note convert_cell(tracker_song &s, const tracker_cell &t, tracker_channel &ch)
{
    // Returns the Kvarel cell for one tracker cell and updates the channel's instrument, parameter
    // memories and MOD period. Anything without a counterpart is added to the drops. Since ch
    // persists across the order list, cells must be converted in playing order.
    kvarel_note c{};
    int note = t.note;
    if (t.instrument > 0) {
        if (note > 0 && note < 97)
            ch.instrument = t.instrument;
        else
            s.drops.add("instrument without note (volume reset)");
    }
    if (note == 97) {
        c.note = KVAREL_NOTE_OFF;
    } else if (note > 0 && note < 97) {
        c.note = (uint8_t)note;
        int ins = ch.instrument;
        // synth is the Sampler slot plus 1, so 0 means no synth. That covers an instrument beyond
        // the song's count or one that failed to load.
        int slot = ins > 0 && ins <= TRACKER_MAX_INSTRUMENTS ? s.synth_of[ins] : -1;
        if (ins > s.instruments)
            slot = -1;
        c.synth = (uint8_t)(slot >= 0 ? slot + 1 : 0);
    } else if (note > 97) {
        s.drops.add("note value above 97");
    }
    // In a MOD cell this field holds the period, not a volume.
    int vol = s.mod ? 0 : t.volume;
    // Column values 0x10..0x50 are volumes 0..64, converted to velocity 2v + 1. For example, 0x30
    // (volume 32) gives 65.
    if (vol >= 0x10 && vol <= 0x50)
        c.vel = (uint8_t)((vol - 0x10) * 2 + 1);
    int effect = t.effect, param = t.param;
    bool done = false; // the effect slot of the Kvarel cell is taken
    switch (effect) {
    case 0x0:
        if (param)
            s.drops.add(effect_name(s.mod, effect, param));
        break;
    case 0x1:
    case 0x2: {
        int &mem = effect == 1 ? ch.porta_up : ch.porta_down;
        // XM keeps the earlier speed on a zero parameter. MOD clears it, so a zero parameter
        // produces no slide.
        if (param || s.mod)
            mem = param;
        if (mem) {
            set_effect(c, effect == 1 ? KVAREL_FX_SLIDE_UP : KVAREL_FX_SLIDE_DOWN, slide_speed(s, ch, mem));
            done = true;
        }
        break;
    }
    case 0x3:
    case 0x5:
        // 5xy always continues with the remembered tone portamento speed.
        if (effect == 3 && param)
            ch.tone_porta = param;
        if (ch.tone_porta) {
            set_effect(c, KVAREL_FX_SLIDE_TO_NOTE, slide_speed(s, ch, ch.tone_porta));
            done = true;
        }
        if (effect == 5)
            s.drops.add("volume slide of tone portamento + volume slide (5xy)");
        break;
    case 0xA:
    case 0x6: {
        if (param || s.mod)
            ch.volume_slide = param;
        // A non-zero up nibble wins. Up is carried ×4 in the high byte and down ×4 in the low
        // byte. For example, A20 gives 8 << 8 = 2048, and A03 gives 12.
        int up = ch.volume_slide >> 4, down = ch.volume_slide & 15;
        if (ch.volume_slide) {
            set_effect(c, KVAREL_FX_VOLUME_SLIDE, up ? (up * 4) << 8 : down * 4);
            done = true;
        }
        if (effect == 6)
            s.drops.add(effect_name(s.mod, effect, param));
        break;
    }
    case 0xC:
        // Only used when the volume column gave no velocity. The volume is held to 64, giving
        // velocity 2v + 1.
        if (!c.vel)
            c.vel = (uint8_t)((param > 64 ? 64 : param) * 2 + 1);
        break;
    case 0xD:
        if (param)
            s.drops.add(effect_name(s.mod, effect, param));
        break; // the break itself shortens the pattern (see convert_pattern)
    case 0xF:
        // F00 has no Kvarel counterpart. Any other value passes as the tempo value unchanged.
        if (param == 0) {
            s.drops.add(effect_name(s.mod, effect, param));
        } else {
            set_effect(c, KVAREL_FX_TEMPO, param);
            done = true;
        }
        break;
    case 20: // key off: on the row itself it is a note off
        // K00 on a row without a note is taken as a note off. Delayed key offs, and K on a row
        // with a note, are dropped.
        if (param == 0 && c.note == 0)
            c.note = KVAREL_NOTE_OFF;
        else
            s.drops.add(effect_name(s.mod, effect, param));
        break;
    default:
        s.drops.add(effect_name(s.mod, effect, param));
        break;
    }
    // Volume column effects, where the effect slot is still free.
    if (!s.mod && vol >= 0x60) {
        int kind = vol >> 4, x = vol & 15;
        // Kind 6 slides down and 7 slides up, using the same encoding as Axy. A zero x takes the
        // slot but sets nothing.
        if ((kind == 0x6 || kind == 0x7) && !done) {
            if (x)
                set_effect(c, KVAREL_FX_VOLUME_SLIDE, kind == 0x7 ? (x * 4) << 8 : x * 4);
        } else if (kind == 0xF && !done) {
            // Fx shares its memory with 3xx. For example, F4 remembers 0x40.
            if (x)
                ch.tone_porta = x << 4;
            if (ch.tone_porta)
                set_effect(c, KVAREL_FX_SLIDE_TO_NOTE, slide_speed(s, ch, ch.tone_porta));
        } else if (kind == 0x6 || kind == 0x7) {
            s.drops.add("volume slide (volume column) beside another effect");
        } else if (kind == 0xF) {
            s.drops.add("tone portamento (volume column) beside another effect");
        } else {
            s.drops.add(volume_column_name(vol));
        }
    }
    // MOD slides on this row were converted at the note playing so far; the new note's
    // period counts from the next row on.
    if (s.mod && note > 0 && note < 97 && t.volume > 0)
        ch.period = t.volume;
    return c;
}

// The rows a pattern plays: a break (Dxx) on a row ends it there.
int pattern_lines(const tracker_song &s, int p)
{
    // Returns the row after the first one holding a Dxx in any channel. For example, a break on
    // row 31 gives 32 rows. A pattern with no cells plays all its rows.
    const tracker_cell *cells = s.cells[p];
    for (int r = 0; cells && r < s.pattern_rows[p]; r++)
        for (int k = 0; k < s.channels; k++)
            if (cells[r * s.channels + k].effect == 0xD)
                return r + 1;
    return s.pattern_rows[p];
}

// Lays the order list out on the engine's timeline.
bool build_timeline(tracker_song &s, kvarel_engine *e)
{
    // Each order entry is placed at the next x, one Kvarel pattern per part of KVAREL_CHANNELS
    // channels. The first use of a tracker pattern creates and fills its patterns, and later uses
    // clone them.
    const int parts = (s.channels + KVAREL_CHANNELS - 1) / KVAREL_CHANNELS;
    int first[TRACKER_MAX_PATTERNS][2];
    for (auto &f : first)
        f[0] = f[1] = -1;
    // Indexed by source channel, so state crosses part boundaries correctly and carries through
    // the whole order list.
    tracker_channel channels[TRACKER_MAX_CHANNELS];
    int x = 0;
    int missing = 0;
    for (int o = 0; o < s.orders; o++) {
        int p = s.order[o];
        if (p >= s.patterns) {
            missing++;
            continue;
        }
        int lines = pattern_lines(s, p);
        for (int part = 0; part < parts; part++) {
            int width = s.channels - part * KVAREL_CHANNELS;
            if (width > KVAREL_CHANNELS)
                width = KVAREL_CHANNELS;
            int y = part * TRACKER_PART_Y;
            if (first[p][part] >= 0) {
                // Clones copy the first conversion. The channel state therefore advances only on
                // the first play of a pattern, not on repeats.
                if (kvarel_clone_pattern(first[p][part], x, y, e) < 0)
                    return false;
                continue;
            }
            int slot = kvarel_new_pattern(lines, width, x, y, e);
            if (slot < 0)
                return false;
            first[p][part] = slot;
            kvarel_pattern *pat = e->patterns[slot];
            const tracker_cell *cells = s.cells[p];
            for (int r = 0; cells && r < lines; r++)
                for (int k = 0; k < width; k++) {
                    int src = part * KVAREL_CHANNELS + k;
                    // data_xsize is the row stride of the Kvarel pattern's cells.
                    pat->data[r * pat->data_xsize + k] = convert_cell(s, cells[r * s.channels + src], channels[src]);
                }
        }
        // x advances by the played rows even when the pattern has no cells.
        x += lines;
    }
    if (missing)
        s.drops.add("order entry naming a pattern the file does not hold", missing);
    return true;
}

// A Kvarel song written from `e` into memory and read into `engine`.
int install_song(kvarel_engine *e, kvarel_engine *engine)
{
    // The buffer size is a bound built as 64 KiB, plus 4096 and each chunk's size + 64 per synth,
    // plus 256 + lines × channels × 8 per pattern. For example, one synth with a 10000-byte chunk
    // and one 64 × 8 pattern gives 84048.
    int64_t estimate = 1 << 16;
    for (int j = 0; j < e->net->synths_num; j++) {
        const modnet_synth &syn = e->net->synths[j];
        estimate += 4096;
        for (int k = 0; syn.chunks && k < modnet_get_chunks_num(j, e->net); k++)
            estimate += (syn.chunks[k] ? mem_get_size(syn.chunks[k]) : 0) + 64;
    }
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i])
            estimate += 256 + (int64_t)e->patterns[i]->lines * e->patterns[i]->channels * 8;
    if (estimate > INT_MAX) {
        tracker_refuse("the imported song is too large to hold");
        return -1;
    }
    auto *buffer = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, (int)estimate, "kvarel_import_tracker"));
    if (!buffer) {
        tracker_refuse("not enough memory for the imported song");
        return -1;
    }
    int result = -1;
    int h = v3_open_in_memory(buffer, (int)estimate);
    if (h && kvarel_write_song(h, e) == 0) {
        // The written length is taken before closing, so the reader sees only the bytes written
        // rather than the whole buffer.
        int written = v3_tell(h);
        v3_close(h);
        h = v3_open_in_memory(buffer, written);
        // The read replaces the target engine's song exactly as loading a file does.
        result = h ? kvarel_read_song(h, engine) : -1;
    }
    if (result != 0)
        tracker_refuse("the imported song could not be set up");
    if (h)
        v3_close(h);
    mem_free(buffer);
    return result;
}

int import(const tracker_bytes &f, bool xm, kvarel_engine *engine)
{
    // The song is built into a fresh engine, copied into the target through install_song, and the
    // fresh engine is then closed.
    auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "kvarel_import_tracker"));
    if (!e) {
        tracker_refuse("not enough memory to import the song");
        return -1;
    }
    // The song is built in an engine of its own, which must not become the current one:
    // the stream stays paused until the pointer is back (pauses nest).
    kvarel_engine *current = kvarel_current_engine;
    int result = -1;
    sound_stream_stop();
    const bool made = kvarel_engine_init(0, e) == 0;
    kvarel_current_engine = current;
    sound_stream_play();
    if (made) {
        void *block = mem_new(MEM_DYNAMIC, sizeof(tracker_song), "kvarel_import_tracker");
        // A placement-constructed object in a mem_new block is destroyed by an explicit destructor
        // call before the block is freed.
        auto *s = block ? new (block) tracker_song() : nullptr;
        bool read = s && (xm ? xm_read(f, *s, e->net) : mod_read(f, *s, e->net));
        if (!s)
            tracker_refuse("not enough memory to import the song");
        if (read) {
            e->bpm.store(s->bpm, std::memory_order_relaxed);
            e->speed.store(s->speed, std::memory_order_relaxed);
            // Trailing spaces and terminators are dropped, and control characters become spaces. A
            // name that is empty after trimming leaves the engine unnamed.
            int n = 20;
            while (n > 0 && (s->name[n - 1] == ' ' || s->name[n - 1] == 0))
                n--;
            s->name[n] = 0;
            for (int i = 0; i < n; i++)
                if ((uint8_t)s->name[i] < 32)
                    s->name[i] = ' ';
            if (n > 0)
                e->name = mem_strdup(s->name);
            if (!build_timeline(*s, e)) {
                tracker_refuse("not enough memory for the song's patterns");
            } else {
                // Patterns are sorted before the song is written, so the copy gets the sorted
                // order.
                kvarel_sort_patterns(e);
                result = install_song(e, engine);
            }
        }
        if (result == 0) {
            // Warnings are only reported when the import succeeded, one line per kind with its
            // count.
            for (int i = 0; i < tracker_drops::KINDS && s->drops.label[i]; i++) {
                char text[160];
                std::snprintf(text, sizeof text, "%d × %s dropped", s->drops.count[i], s->drops.label[i]);
                kvarel_report_load_warning(text);
            }
        }
        if (s)
            s->~tracker_song();
        mem_free(block);
        kvarel_engine_close(e);
        // Restored again, since closing the engine may move the current engine pointer.
        kvarel_current_engine = current;
    } else {
        tracker_refuse("not enough memory to import the song");
    }
    mem_free(e);
    return result;
}

} // namespace

// Returns the kind by checking the XM signature at byte 0, then a MOD tag at byte 1080. Neither
// gives 0.
int kvarel_tracker_kind(int handle)
{
    uint8_t head[17];
    int pos = v3_tell(handle);
    int kind = 0;
    if (v3_seek(handle, 0, 0) == 0 && v3_read(head, 1, 17, handle) == 17 &&
        std::memcmp(head, "Extended Module: ", 17) == 0)
        kind = KVAREL_TRACKER_XM;
    else if (v3_seek(handle, 1080, 0) == 0 && v3_read(head, 1, 4, handle) == 4 && mod_channels(head))
        kind = KVAREL_TRACKER_MOD;
    // The read position is restored whatever was found, so the caller's position is unchanged.
    v3_seek(handle, pos, 0);
    return kind;
}

const char *kvarel_tracker_error() { return tracker_error; }

int kvarel_read_tracker(int handle, kvarel_engine *engine)
{
    tracker_error[0] = 0;
    int kind = kvarel_tracker_kind(handle);
    // A null engine is refused with the same message as an unknown file.
    if (!engine || !kind) {
        tracker_refuse("the file is neither an XM nor a MOD song");
        return -1;
    }
    // The size is measured by seeking to the end; origin 2 is the end of the file.
    if (v3_seek(handle, 0, 2) != 0) {
        tracker_refuse("the file cannot be measured");
        return -1;
    }
    int size = v3_tell(handle);
    // A failed v3_tell, which returns a negative value, is refused here too.
    if (size <= 0 || size > TRACKER_MAX_FILE) {
        tracker_refuse("the file is %d bytes long; at most %d bytes can be imported", size, TRACKER_MAX_FILE);
        return -1;
    }
    auto *bytes = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, size, "kvarel_import_tracker"));
    if (!bytes) {
        tracker_refuse("not enough memory to read the file");
        return -1;
    }
    int result = -1;
    // The whole file is read in one call; a short read is refused.
    if (v3_seek(handle, 0, 0) != 0 || v3_read(bytes, 1, size, handle) != size) {
        tracker_refuse("the file cannot be read");
    } else {
        tracker_bytes f;
        f.p = bytes;
        f.size = size;
        result = import(f, kind == KVAREL_TRACKER_XM, engine);
    }
    mem_free(bytes);
    return result;
}
