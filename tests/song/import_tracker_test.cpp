// XM and MOD songs opened as Kvarel songs. The files are made here by small writers of
// the two formats: an 18-channel XM (split into two side-by-side patterns) with every
// mapped effect, a repeated order entry, a looped 16-bit sample and a volume envelope;
// MODs of 4, 6 and 8 channels. The imported cells, timeline, instruments and warnings
// are checked against what was written, and the song's length against the tracker
// timing rule (rows x speed x 2.5 / bpm seconds), also through kvarel-render.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "modnet/modnet.h"
#include "song/song.h"
#include "test_support.h"

namespace {

// Builds tracker files byte by byte in memory, writes them to a scratch directory and loads each
// into a fresh engine, then compares what the engine holds with what was written. The byte helpers
// and padded text fields feed write_xm and write_mod, which lay out the plain structs (cells,
// patterns, samples, instruments) in file order. load wraps kvarel_load_song in a warning hook
// that gathers each warning into a vector, so the tests can compare the whole list. cell reads a
// converted note by slot, line and channel; describe turns a note into text so that a mismatch
// prints every field; kn builds the expected notes.
std::string le16(int v) { return std::string{(char)(v & 255), (char)((v >> 8) & 255)}; }
// Low half first, so 276 becomes the bytes 0x14 0x01 0x00 0x00.
std::string le32(uint32_t v) { return le16((int)(v & 0xFFFF)) + le16((int)(v >> 16)); }
// High byte first, as MOD headers store their word counts; 428 becomes 0x01 0xAC.
std::string be16(int v) { return std::string{(char)((v >> 8) & 255), (char)(v & 255)}; }
// Cuts the text to n bytes or fills it with NUL bytes up to n, so each fixed-width name field
// keeps the file's offsets in place.
std::string padded(const std::string &text, size_t n)
{
    std::string s = text.substr(0, n);
    s.resize(n, '\0');
    return s;
}

// ---------------------------------------------------------------------------------
// XM writer
// ---------------------------------------------------------------------------------

struct xm_cell {
    // A zero field counts as absent in the packed form, so a real value of 0 (effect 0, arpeggio)
    // is written simply by leaving it out.
    int note = 0, ins = 0, vol = 0, fx = 0, param = 0;
};

struct xm_pattern {
    int rows;
    // Row-major: the cell for row r and channel c sits at r * channels + c, and write_xm writes
    // them in exactly that order.
    std::vector<xm_cell> cells; // rows * channels
};

struct xm_sample {
    // Absolute sample values; write_xm stores the delta from the previous value, keeping only the
    // low 8 or 16 bits.
    std::vector<int> data; // values, 8- or 16-bit
    bool bits16 = false;
    // Counted in frames; write_xm turns them into bytes by doubling them for 16-bit samples.
    int loop_type = 0, loop_start = 0, loop_length = 0; // frames
    int volume = 64, finetune = 0, panning = 128, relative_note = 0;
    std::string name;
};

struct xm_instrument {
    std::string name;
    std::vector<xm_sample> samples;
    // Envelope points as (tick, value) pairs; they share a 48-byte field with four bytes a point,
    // so only the first 12 fit.
    std::vector<std::pair<int, int>> vol_points;
    int vol_type = 0, vol_sustain = 0, fadeout = 0;
    int vib_type = 0, vib_sweep = 0, vib_depth = 0, vib_rate = 0;
    // Sample index for each of the 96 notes; all zero sends every note to the first sample.
    uint8_t map[96] = {};
};

struct xm_song {
    std::string name = "import test";
    // Used as written in the header; no pattern is checked against the channel count, which the
    // refused-file test relies on with 33.
    int channels = 18, speed = 4, bpm = 150;
    std::vector<int> order;
    std::vector<xm_pattern> patterns;
    std::vector<xm_instrument> instruments;
};

// Writes the parts in file order: header and order table, then each pattern, then each instrument
// header followed by its sample headers and, after those, all of its sample data.
std::string write_xm(const xm_song &s)
{
    // The ID text (17 bytes), name (20), 0x1a, tracker name (20) and version take exactly 60
    // bytes, so the header size written next sits at offset 60.
    std::string f = "Extended Module: " + padded(s.name, 20) + "\x1a" + padded("test writer", 20) + le16(0x0104);
    // 276 counts from offset 60: the size field itself, eight 16-bit fields and the 256-byte order
    // table (4 + 16 + 256).
    f += le32(276) + le16((int)s.order.size()) + le16(0) + le16(s.channels) + le16((int)s.patterns.size()) +
         le16((int)s.instruments.size()) + le16(1) + le16(s.speed) + le16(s.bpm);
    // The table is always 256 bytes, whatever the song length; entries past the order are zero.
    std::string order(256, '\0');
    for (size_t i = 0; i < s.order.size(); i++)
        order[i] = (char)s.order[i];
    f += order;
    for (const xm_pattern &p : s.patterns) {
        std::string data;
        for (const xm_cell &c : p.cells) {
            // A first byte below 0x80 tells the reader the cell is unpacked; that form is used
            // only when all five fields are nonzero, since a zero would leave no way to drop it.
            if (c.note && c.ins && c.vol && c.fx && c.param) { // every field: the unpacked form
                data += {(char)c.note, (char)c.ins, (char)c.vol, (char)c.fx, (char)c.param};
                continue;
            }
            int v[5] = {c.note, c.ins, c.vol, c.fx, c.param};
            // Bit 0x80 marks a packed cell, and bits 0 to 4 say which of note, instrument, volume,
            // effect and parameter follow; an empty cell becomes the single byte 0x80.
            char flags = (char)0x80;
            std::string rest;
            for (int k = 0; k < 5; k++)
                if (v[k]) {
                    flags = (char)(flags | (1 << k));
                    rest += (char)v[k];
                }
            data += flags + rest;
        }
        // Pattern header: its own length 9, packing type 0, row count and packed data size,
        // followed by the packed data.
        f += le32(9) + std::string(1, '\0') + le16(p.rows) + le16((int)data.size()) + data;
    }
    for (const xm_instrument &in : s.instruments) {
        // Name, type byte, sample count and the 40-byte size of each sample header.
        std::string h = padded(in.name, 22) + std::string(1, '\0') + le16((int)in.samples.size()) + le32(40);
        h += std::string((const char *)in.map, 96);
        std::string env;
        for (auto [x, y] : in.vol_points)
            env += le16(x) + le16(y);
        // The volume envelope points and then an all-zero panning envelope, 48 bytes each.
        h += padded(env, 48) + std::string(48, '\0');
        // Point counts, sustain and loop points, envelope types and auto-vibrato, one byte each;
        // the panning and loop fields stay zero.
        h += {(char)in.vol_points.size(), 0, (char)in.vol_sustain, 0, 0, 0, 0, 0, (char)in.vol_type, 0,
              (char)in.vib_type, (char)in.vib_sweep, (char)in.vib_depth, (char)in.vib_rate};
        // Fadeout, a zero word and 20 zero bytes finish the header, which then comes to 259 bytes.
        h += le16(in.fadeout) + le16(0) + std::string(20, '\0');
        // The size field counts itself, so a full header is announced as 263 bytes.
        f += le32((uint32_t)h.size() + 4) + h;
        std::string data;
        for (const xm_sample &sm : in.samples) {
            int bytes = sm.bits16 ? 2 : 1;
            // Length and loop are written in bytes: the 40-frame 16-bit saw is 80 bytes, looped
            // from byte 20 for 40.
            f += le32((uint32_t)(sm.data.size() * bytes)) + le32(sm.loop_start * bytes) + le32(sm.loop_length * bytes);
            // Bit 0x10 of the type byte marks 16-bit data and the low bits hold the loop type;
            // finetune and relative note are stored as signed bytes.
            f += {(char)sm.volume, (char)sm.finetune, (char)(sm.loop_type | (sm.bits16 ? 0x10 : 0)), (char)sm.panning,
                  (char)sm.relative_note, 0};
            f += padded(sm.name, 22);
            int prev = 0;
            for (int v : sm.data) {
                // For the saw -15000, -13500, ... the stored words are -15000, then 1500 each
                // step.
                data += sm.bits16 ? le16(v - prev) : std::string(1, (char)(v - prev));
                prev = v;
            }
        }
        // All sample data follows all the sample headers of the instrument, in sample order.
        f += data;
    }
    return f;
}

// ---------------------------------------------------------------------------------
// MOD writer
// ---------------------------------------------------------------------------------

struct mod_cell {
    // The sample number runs up to 31 and is split over two nibbles of the cell, as write_mod
    // shows.
    int period = 0, sample = 0, fx = 0, param = 0;
};

// Lays out a MOD with one real sample: title, 31 sample headers of 30 bytes, song length, the byte
// 127, a 128-byte order table, the channel tag, every pattern given, then the sample bytes.
std::string write_mod(const char *tag, int channels, const std::vector<int> &order,
                      const std::vector<std::vector<mod_cell>> &patterns, const std::vector<int8_t> &sample)
{
    std::string f = padded("mod test", 20);
    // Sample 1: looped from word 4 for 8 words, finetune -2, volume 48; the rest empty.
    f += padded("lead", 22) + be16((int)sample.size() / 2) + std::string(1, (char)0x0E) + std::string(1, (char)48) +
         be16(4) + be16(8);
    // Samples 2 to 31 are empty: zero length and volume, loop start 0 and loop length 1 word.
    for (int i = 2; i <= 31; i++)
        f += std::string(22, '\0') + be16(0) + std::string(2, '\0') + be16(0) + be16(1);
    // 20 + 31 * 30 puts the song length at offset 950, the order table at 952 and the tag at 1080,
    // so pattern data starts at 1084.
    f += (char)order.size();
    f += (char)127;
    std::string o(128, '\0');
    for (size_t i = 0; i < order.size(); i++)
        o[i] = (char)order[i];
    f += o + tag;
    // Four bytes a cell: the sample's high nibble with period bits 8 to 11, the period's low byte,
    // the sample's low nibble with the effect, then the parameter; period 428 with sample 1 and
    // effect C gives 0x01 0xAC 0x1C.
    for (const auto &p : patterns)
        for (const mod_cell &c : p)
            f += {(char)((c.sample & 0xF0) | (c.period >> 8)), (char)(c.period & 255),
                  (char)(((c.sample & 15) << 4) | c.fx), (char)c.param};
    (void)channels;
    // The sample bytes follow the patterns unchanged; MOD data is not delta coded.
    f += std::string((const char *)sample.data(), sample.size());
    return f;
}

// ---------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------

struct engine_block {
    kvarel_engine *e;
    // Each engine_block owns one engine; the destructor closes it before freeing its memory.
    engine_block()
    {
        e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "import_test"));
        kvarel_engine_init(3, e);
    }
    ~engine_block()
    {
        kvarel_engine_close(e);
        mem_free(e);
    }
    // No copies, so the engine is closed and freed just once.
    engine_block(const engine_block &) = delete;
    engine_block &operator=(const engine_block &) = delete;
};

// Warning hook: data is the vector given to load, and each warning text is appended to it.
void collect(const char *text, void *data) { static_cast<std::vector<std::string> *>(data)->push_back(text); }

// Returns kvarel_load_song's result, which the tests expect to be 0 for a loaded song and -1 for a
// refused file.
int load(const std::string &path, kvarel_engine *e, std::vector<std::string> *warnings)
{
    kvarel_set_load_warning_hook(collect, warnings);
    int result = kvarel_load_song(path.c_str(), e);
    // Clearing the hook afterwards keeps later loads from writing into a vector that has gone out
    // of scope.
    kvarel_set_load_warning_hook(nullptr, nullptr);
    return result;
}

kvarel_note cell(const kvarel_engine *e, int slot, int line, int ch)
{
    const kvarel_pattern *p = e->patterns[slot];
    // Rows are data_xsize notes apart, so the note sits at line * data_xsize + ch; no bounds are
    // checked.
    return p->data[line * p->data_xsize + ch];
}

std::string describe(const kvarel_note &c)
{
    char text[80];
    // ctl is printed in hex so the effect codes can be read in a failure message.
    std::snprintf(text, sizeof text, "note %d vel %d synth %d ctl %04x val %d", c.note, c.vel, c.synth, c.ctl, c.ctl_val);
    return text;
}

kvarel_note kn(int note, int vel, int synth, int ctl, int val)
{
    // Fields kn does not set stay zero, and every value is cut to the width of its field.
    kvarel_note c{};
    c.note = (uint8_t)note;
    c.vel = (uint8_t)vel;
    c.synth = (uint8_t)synth;
    c.ctl = (uint16_t)ctl;
    c.ctl_val = (uint16_t)val;
    return c;
}

// The test XM: speed 4, bpm 150; order 0, 1, 0.
xm_song test_xm()
{
    xm_song s;
    s.order = {0, 1, 0};
    // Pattern 0 is 8 rows of 18 channels and pattern 1 is 4 rows; at() uses a fixed 18-channel
    // stride, fitting both.
    xm_pattern p0{8, std::vector<xm_cell>(8 * 18)};
    auto at = [](xm_pattern &p, int row, int ch) -> xm_cell & { return p.cells[row * 18 + ch]; };
    at(p0, 0, 0) = {49, 1, 0x30, 0x0, 0x47};   // C-4, volume 32, arpeggio (dropped)
    at(p0, 1, 0) = {0, 0, 0, 0x1, 0x05};       // portamento up 5
    at(p0, 2, 0) = {0, 0, 0, 0x1, 0x00};       // ... again from memory
    at(p0, 3, 0) = {0, 0, 0, 0x2, 0x03};       // portamento down 3
    at(p0, 4, 0) = {0, 0, 0, 0xF, 0x03};       // speed 3
    at(p0, 5, 0) = {53, 0, 0, 0x3, 0x10};      // tone portamento to E-4 (instrument from the channel)
    at(p0, 6, 0) = {97, 0, 0, 0, 0};           // key off
    at(p0, 0, 1) = {61, 2, 0x50, 0xA, 0x20};   // every field: unpacked; volume slide up 2
    at(p0, 1, 1) = {0, 0, 0, 0xA, 0x03};       // volume slide down 3
    at(p0, 2, 1) = {0, 0, 0, 0xA, 0x00};       // ... from memory
    at(p0, 3, 1) = {0, 0, 0x62, 0x4, 0x44};    // volume column slide down 2 (vibrato dropped)
    at(p0, 4, 1) = {0, 0, 0, 0xC, 0x10};       // set volume 16
    at(p0, 5, 1) = {0, 0, 0, 0x0, 0x37};       // arpeggio (dropped)
    at(p0, 0, 16) = {37, 1, 0, 0, 0};          // channel 17: C-3, in the second part
    at(p0, 7, 17) = {0, 0, 0xC8, 0, 0};        // volume column panning (dropped)
    xm_pattern p1{4, std::vector<xm_cell>(4 * 18)};
    at(p1, 0, 0) = {0, 0, 0, 0xF, 98};         // bpm 98
    at(p1, 1, 2) = {50, 1, 0xF2, 0, 0};        // volume column tone portamento (speed 0x20)
    s.patterns = {p0, p1};

    xm_instrument a;
    a.name = "looped";
    xm_sample sa;
    sa.bits16 = true;
    // A saw from -15000 rising 1500 a frame and wrapping back to -15000 at frame 20.
    for (int i = 0; i < 40; i++)
        sa.data.push_back((i * 1500) % 30000 - 15000);
    sa.loop_type = 1;
    sa.loop_start = 10;
    sa.loop_length = 20;
    sa.volume = 50;
    sa.finetune = -16;
    sa.panning = 100;
    sa.name = "saw";
    a.samples = {sa};
    // Value 32 at tick 10, which the test expects to find as 32 * 16 in the computed envelope
    // table.
    a.vol_points = {{0, 64}, {10, 32}, {40, 0}};
    a.vol_type = 3; // on, sustain
    a.vol_sustain = 1;
    a.fadeout = 256;
    a.vib_type = 1;
    a.vib_depth = 4;
    a.vib_rate = 8;
    xm_instrument b;
    b.name = "two";
    xm_sample sb0, sb1;
    // Two 8-bit samples: a short ramp and an alternating -90, 90 square.
    for (int i = 0; i < 16; i++) {
        sb0.data.push_back((i * 9) % 100 - 50);
        sb1.data.push_back(i % 2 ? 90 : -90);
    }
    sb1.relative_note = -12;
    b.samples = {sb0, sb1};
    // Notes 48 to 95 play sample 1 and notes below 48 play sample 0, the boundary the test checks
    // at 47 and 48.
    for (int n = 48; n < 96; n++)
        b.map[n] = 1;
    s.instruments = {a, b};
    return s;
}

std::string scratch(const std::string &name, const std::string &bytes)
{
    std::string dir = test_scratch_dir("import_tracker");
    std::string path = dir + name;
    // EXPECT rather than ASSERT, so the path is returned even when the write fails and the load
    // then reports it.
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

} // namespace

// Loads the test XM and checks name, tempo, the timeline, both instruments, each converted cell,
// the warnings and the length in frames.
TEST(ImportTracker, XmSongBecomesAKvarelSong)
{
    engine_block b;
    std::vector<std::string> warnings;
    ASSERT_EQ(load(scratch("song.xm", write_xm(test_xm())), b.e, &warnings), 0) << kvarel_tracker_error();
    kvarel_engine *e = b.e;
    EXPECT_STREQ(e->name, "import test");
    EXPECT_EQ(e->bpm.load(), 150);
    EXPECT_EQ(e->speed.load(), 4);

    // Timeline: order 0, 1, 0; each 18-channel pattern is 16 + 2 channels side by side.
    struct placed {
        int x, y, lines, channels;
        bool clone;
    };
    // x is the song line where the order entry starts (0, then 8 after pattern 0, then 12 after
    // pattern 1); y 40 holds the two channels past the first 16.
    const placed want[] = {{0, 0, 8, 16, false}, {0, 40, 8, 2, false}, {8, 0, 4, 16, false},
                           {8, 40, 4, 2, false}, {12, 0, 8, 16, true},  {12, 40, 8, 2, true}};
    int used = 0;
    for (int i = 0; i < e->slot_count; i++)
        used += e->patterns[i] != nullptr;
    ASSERT_EQ(used, 6);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(e->patterns[i], nullptr);
        EXPECT_EQ(e->infos[i].x, want[i].x);
        EXPECT_EQ(e->infos[i].y, want[i].y);
        EXPECT_EQ(e->patterns[i]->lines, want[i].lines);
        EXPECT_EQ(e->patterns[i]->channels, want[i].channels);
        EXPECT_EQ((e->infos[i].flags & KVAREL_INFO_CLONE) != 0, want[i].clone);
    }
    // The clones share the pattern objects of slots 0 and 1 rather than copying them.
    EXPECT_EQ(e->patterns[4], e->patterns[0]) << "a repeated order entry is a clone";
    EXPECT_EQ(e->patterns[5], e->patterns[1]);
    // 8 + 4 + 8 lines for the three order entries.
    EXPECT_EQ(e->length_lines, 20);

    // Instruments: Samplers 1 and 2 after the output, linked to it.
    modnet_net *net = e->net;
    ASSERT_GE(net->synths_num, 3);
    // Synth 0 is the output; each Sampler must appear among its links.
    for (int j : {1, 2}) {
        ASSERT_NE(net->synths[j].handler, nullptr);
        bool linked = false;
        for (int k = 0; k < net->synths[0].links_num; k++)
            linked |= net->synths[0].links[k] == j;
        EXPECT_TRUE(linked) << j;
    }
    EXPECT_STREQ(net->synths[1].name, "looped");
    sampler_instrument *ia = sampler_get_instrument(1, net);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->samples_num, 1);
    EXPECT_EQ(ia->vol_points_num, 3);
    EXPECT_EQ(ia->vol_points[1].x, 10);
    EXPECT_EQ(ia->vol_points[1].y, 32);
    EXPECT_EQ(ia->vol_type, 3);
    EXPECT_EQ(ia->vol_sustain, 1);
    EXPECT_EQ(ia->vol_fadeout, 256);
    EXPECT_EQ(ia->vib_type, 1);
    EXPECT_EQ(ia->vib_depth, 4);
    EXPECT_EQ(ia->vib_rate, 8);
    // The envelope point (10, 32) gives 32 * 16 = 512 at tick 10.
    EXPECT_EQ(ia->vol_table[10], 32 * 16) << "the envelope table is computed";
    sampler_sample *sa = sampler_get_header(1, 0, net);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->length, 40);
    EXPECT_EQ(sa->loop_start, 10);
    EXPECT_EQ(sa->loop_length, 20);
    EXPECT_EQ(sa->type, SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT);
    EXPECT_EQ(sa->volume, 50);
    EXPECT_EQ(sa->finetune, -16);
    EXPECT_EQ(sa->panning, 100);
    const auto *da = static_cast<const int16_t *>(modnet_get_chunk(1, sampler_data_chunk(0), net));
    ASSERT_NE(da, nullptr);
    // The delta coding written by write_xm must come back as the original saw values.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(da[i], (i * 1500) % 30000 - 15000) << i;
    sampler_instrument *ib = sampler_get_instrument(2, net);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->samples_num, 2);
    // The note map survives: note 47 plays sample 0 and note 48 sample 1.
    EXPECT_EQ(ib->sample_map[47], 0);
    EXPECT_EQ(ib->sample_map[48], 1);
    sampler_sample *sb = sampler_get_header(2, 1, net);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->relative_note, -12);
    const auto *db = static_cast<const int8_t *>(modnet_get_chunk(2, sampler_data_chunk(1), net));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db[0], -90);
    EXPECT_EQ(db[1], 90);

    // Cells (slot, line, channel): slides are 4 pitch units per tracker unit; volumes
    // v give velocity 4v (byte 2v + 1); a zero parameter takes the last one.
    struct cell_case {
        int slot, line, ch;
        kvarel_note want;
    };
    // Instrument 1 appears as synth 2 and instrument 2 as synth 3; a note with no instrument takes
    // the channel's last one. Worked cases: volume 0x30 is 32, byte 65; slide 5 becomes 20; tone
    // portamento 0x10 becomes 64; volume slide up 2 goes in the high byte as 8 << 8.
    const cell_case cells[] = {
        {0, 0, 0, kn(49, 65, 2, 0, 0)},
        {0, 1, 0, kn(0, 0, 0, KVAREL_FX_SLIDE_UP, 20)},
        {0, 2, 0, kn(0, 0, 0, KVAREL_FX_SLIDE_UP, 20)},
        {0, 3, 0, kn(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 12)},
        {0, 4, 0, kn(0, 0, 0, KVAREL_FX_TEMPO, 3)},
        {0, 5, 0, kn(53, 0, 2, KVAREL_FX_SLIDE_TO_NOTE, 64)},
        {0, 6, 0, kn(KVAREL_NOTE_OFF, 0, 0, 0, 0)},
        {0, 7, 0, kn(0, 0, 0, 0, 0)},
        {0, 0, 1, kn(61, 129, 3, KVAREL_FX_VOLUME_SLIDE, 8 << 8)},
        {0, 1, 1, kn(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 12)},
        {0, 2, 1, kn(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 12)},
        {0, 3, 1, kn(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 8)},
        {0, 4, 1, kn(0, 33, 0, 0, 0)},
        {1, 0, 0, kn(37, 0, 2, 0, 0)},
        {2, 0, 0, kn(0, 0, 0, KVAREL_FX_TEMPO, 98)},
        {2, 1, 2, kn(50, 0, 2, KVAREL_FX_SLIDE_TO_NOTE, 128)},
    };
    for (const cell_case &c : cells) {
        kvarel_note got = cell(e, c.slot, c.line, c.ch);
        EXPECT_EQ(describe(got), describe(c.want)) << "slot " << c.slot << " line " << c.line << " channel " << c.ch;
    }

    // One entry per kind of dropped effect, counted over the whole song: arpeggio twice, in
    // channel 0 row 0 and channel 1 row 5.
    std::vector<std::string> expected = {
        "2 × arpeggio (0xy) dropped",
        "1 × vibrato (4xy) dropped",
        "1 × set panning (volume column) dropped",
    };
    EXPECT_EQ(warnings, expected);

    // Length: speed 4 at bpm 150 for rows 0-3, speed 3 from row 4, bpm 98 from order 1
    // (735 and 1125 frames a tick at 44100 Hz).
    int frames = 4 * 4 * 735 + 4 * 3 * 735 + 4 * 3 * 1125 + 8 * 3 * 1125;
    EXPECT_EQ(kvarel_get_song_length(e), frames);
}

// Runs kvarel-render as a separate process on the same XM and checks its exit status, its warning
// output and the length and content of the WAV it writes.
TEST(ImportTracker, RendererOpensXmAndReportsWhatWasDropped)
{
    std::string song = scratch("render.xm", write_xm(test_xm()));
    std::string dir = test_scratch_dir("import_tracker_render");
    // Each path is single-quoted for the shell; stdout and stderr go to files in the scratch
    // directory and stdin is closed off with /dev/null.
    std::string command = std::string("'") + KVAREL_RENDER_PATH + "' '" + song + "' '" + dir + "out.wav' >'" + dir +
                          "out' 2>'" + dir + "err' </dev/null";
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << test_read_file(dir + "err");
    std::string err = test_read_file(dir + "err");
    EXPECT_NE(err.find("2 × arpeggio (0xy) dropped"), std::string::npos) << err;
    std::string wav = test_read_file(dir + "out.wav");
    ASSERT_GT(wav.size(), 44u);
    size_t at = wav.find("data");
    ASSERT_NE(at, std::string::npos);
    // The four bytes after the "data" tag hold the little-endian data size.
    uint32_t bytes = (uint8_t)wav[at + 4] | ((uint8_t)wav[at + 5] << 8) | ((uint8_t)wav[at + 6] << 16) |
                     ((uint32_t)(uint8_t)wav[at + 7] << 24);
    // At 4 bytes a frame, the WAV must hold the same 61080 frames as the song length in the first
    // test.
    EXPECT_EQ(bytes / 4, (uint32_t)(4 * 4 * 735 + 4 * 3 * 735 + 4 * 3 * 1125 + 8 * 3 * 1125));
    // Something sounds.
    bool loud = false;
    // Reads 16-bit little-endian samples from the data start and stops at the first one louder
    // than 100.
    for (size_t i = at + 8; i + 1 < wav.size() && !loud; i += 2)
        loud = std::abs((int16_t)((uint8_t)wav[i] | ((uint8_t)wav[i + 1] << 8))) > 100;
    EXPECT_TRUE(loud);
}

// For each channel tag, writes one pattern played twice, with notes in the first and last
// channels, and checks cells, tempo, sample, warnings and length.
TEST(ImportTracker, ModSongsOfFourSixAndEightChannels)
{
    std::vector<int8_t> sample;
    // A 32-byte ramp from -128 rising 8 a byte, so sample 1 is 16 words long and its loop of 4 and
    // 8 words fits inside.
    for (int i = 0; i < 32; i++)
        sample.push_back((int8_t)(i * 8 - 128));
    struct mod_case {
        const char *tag;
        int channels;
    };
    for (const mod_case &m : {mod_case{"M.K.", 4}, mod_case{"6CHN", 6}, mod_case{"8CHN", 8}}) {
        SCOPED_TRACE(m.tag);
        std::vector<mod_cell> p(64 * m.channels);
        auto at = [&](int row, int ch) -> mod_cell & { return p[row * m.channels + ch]; };
        // Periods 428, 214 and 226 come out as notes 49, 61 and 60, and volume 32 as byte 65, as
        // in the XM.
        at(0, 0) = {428, 1, 0xC, 32}; // C-4, volume 32
        at(1, 0) = {0, 0, 0x1, 3};    // portamento up 3 period units near period 428
        at(2, 0) = {0, 0, 0x2, 3};
        at(3, 0) = {0, 0, 0x1, 0};    // no memory in MOD: nothing
        at(4, 0) = {0, 0, 0xA, 0x02}; // volume slide down 2
        at(5, 0) = {0, 0, 0xF, 5};    // speed 5
        at(6, 0) = {0, 0, 0xF, 0x7D}; // bpm 125
        at(7, 0) = {0, 0, 0x0, 0x37}; // arpeggio (dropped)
        // The last channel differs for each tag, so it checks that the channel count follows the
        // tag.
        at(0, m.channels - 1) = {214, 1, 0xE, 0xC3}; // C-5, note cut (dropped)
        at(1, m.channels - 1) = {226, 0, 0x3, 4};    // tone portamento to B-4
        engine_block b;
        std::vector<std::string> warnings;
        // Order 0, 0 plays the single pattern twice.
        std::string path = scratch("song.mod", write_mod(m.tag, m.channels, {0, 0}, {p}, sample));
        ASSERT_EQ(load(path, b.e, &warnings), 0) << kvarel_tracker_error();
        kvarel_engine *e = b.e;
        ASSERT_NE(e->patterns[0], nullptr);
        ASSERT_NE(e->patterns[1], nullptr);
        EXPECT_EQ(e->patterns[1], e->patterns[0]);
        EXPECT_EQ(e->infos[1].x, 64);
        EXPECT_EQ(e->patterns[0]->channels, m.channels);
        EXPECT_EQ(e->patterns[0]->lines, 64);
        EXPECT_EQ(e->bpm.load(), 125);
        // The file holds no tempo, so speed stays 6 until row 5; the bpm 125 set at row 6 equals
        // the starting value.
        EXPECT_EQ(e->speed.load(), 6);
        int last = m.channels - 1;
        struct cell_case {
            int line, ch;
            kvarel_note want;
        };
        // Slides are converted through the period they start from: 2304 / (428 * 0.693) is about
        // 7.8, so 8; 3072 / (214 * 0.693) is about 20.7, so 21. Volume slide down 2 gives 8, as in
        // the XM.
        const cell_case cells[] = {
            {0, 0, kn(49, 65, 2, 0, 0)},
            {1, 0, kn(0, 0, 0, KVAREL_FX_SLIDE_UP, 8)}, // 3 * 768 / (428 ln 2), rounded
            {2, 0, kn(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 8)},
            {3, 0, kn(0, 0, 0, 0, 0)},
            {4, 0, kn(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 8)},
            {5, 0, kn(0, 0, 0, KVAREL_FX_TEMPO, 5)},
            {6, 0, kn(0, 0, 0, KVAREL_FX_TEMPO, 125)},
            {0, last, kn(61, 0, 2, 0, 0)},
            {1, last, kn(60, 0, 2, KVAREL_FX_SLIDE_TO_NOTE, 21)}, // 4 units near period 214
        };
        for (const cell_case &c : cells)
            EXPECT_EQ(describe(cell(e, 0, c.line, c.ch)), describe(c.want)) << "line " << c.line << " channel " << c.ch;
        sampler_sample *h = sampler_get_header(1, 0, e->net);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->length, 32);
        EXPECT_EQ(h->loop_start, 8);
        EXPECT_EQ(h->loop_length, 16);
        EXPECT_EQ(h->type, SAMPLER_LOOP_FORWARD);
        EXPECT_EQ(h->volume, 48);
        // The finetune nibble 0x0E read as -2 comes out as -32.
        EXPECT_EQ(h->finetune, -32);
        const auto *d = static_cast<const int8_t *>(modnet_get_chunk(1, sampler_data_chunk(0), e->net));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::vector<int8_t>(d, d + 32), sample);
        // The panning warning is expected in all three formats although no cell sets panning.
        std::vector<std::string> expected = {"1 × Amiga channel panning (left/right) dropped",
                                             "1 × note cut (ECx) dropped", "1 × arpeggio (0xy) dropped"};
        EXPECT_EQ(warnings, expected);
        // 64 rows at speed 6 then 5 (from row 5), bpm 125 (882 frames a tick), twice.
        EXPECT_EQ(kvarel_get_song_length(e), 5 * 6 * 882 + 59 * 5 * 882 + 64 * 5 * 882);
    }
}

// A refused file leaves the song as it was and says why in a sentence.
TEST(ImportTracker, RefusedFilesKeepTheSong)
{
    // Only the channel count differs from the song that loads, so that is what gets refused.
    xm_song wide = test_xm();
    wide.channels = 33;
    // Built from test_xm(), not wide, so the other cases start from a file that would load.
    std::string xm = write_xm(test_xm());
    std::string bad_header = xm;
    // Offsets 60 to 62 are the header size written by write_xm; with byte 63 still zero it reads
    // 0x00FFFFFF.
    bad_header[60] = (char)0xFF; // header size beyond the file
    bad_header[61] = (char)0xFF;
    bad_header[62] = (char)0xFF;
    std::vector<int8_t> sample(8, 0);
    // One 4-channel pattern of 64 rows (256 cells, 1024 bytes) and a zeroed 8-byte sample.
    std::string mod = write_mod("M.K.", 4, {0}, {std::vector<mod_cell>(256)}, sample);
    std::string bad_order = mod;
    // Offset 952 is the first order table entry.
    bad_order[952] = (char)200;
    struct refusal {
        const char *name;
        std::string bytes;
        const char *says;
    };
    // Each case names a phrase the error text must contain; 50 bytes stops inside the XM ID text,
    // and 1300 bytes ends 216 bytes into pattern data that starts at 1084.
    const refusal cases[] = {
        {"wide.xm", write_xm(wide), "33 channels"},
        {"header.xm", bad_header, "more than the file holds"},
        {"short.xm", xm.substr(0, 50), "too short"},
        {"order.mod", bad_order, "names pattern 200"},
        {"cut.mod", mod.substr(0, 1300), "ends in pattern 0"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        engine_block b;
        // A marker on the output synth; it must still be there after the refused load.
        std::strcpy(b.e->net->synths[0].name, "mine");
        std::vector<std::string> warnings;
        EXPECT_EQ(load(scratch(c.name, c.bytes), b.e, &warnings), -1);
        EXPECT_NE(std::string(kvarel_tracker_error()).find(c.says), std::string::npos) << kvarel_tracker_error();
        EXPECT_STREQ(b.e->net->synths[0].name, "mine");
        ASSERT_NE(b.e->patterns[0], nullptr);
        // The freshly initialised engine's pattern 0 has 32 lines, and it must be left in place.
        EXPECT_EQ(b.e->patterns[0]->lines, 32);
    }
}

// Writes the fuzz corpora of the tracker readers (fuzz/corpus/tracker_xm, tracker_mod):
//   kvarel_tests --gtest_also_run_disabled_tests --gtest_filter='ImportTracker.DISABLED_*'
TEST(ImportTracker, DISABLED_WriteFuzzCorpora)
{
    // Writes into the source tree rather than the scratch directory, which is why the test is
    // disabled.
    std::string root = std::string(KVAREL_SOURCE_DIR) + "/fuzz/corpus/";
    ASSERT_TRUE(test_write_file(root + "tracker_xm/song.xm", write_xm(test_xm())));
    xm_song tiny;
    tiny.channels = 2;
    tiny.order = {0};
    // One pattern of 2 rows and 2 channels, so 4 cells; only the first is set.
    tiny.patterns = {xm_pattern{2, std::vector<xm_cell>(4)}};
    tiny.patterns[0].cells[0] = {49, 1, 0x40, 0x1, 2};
    xm_instrument in;
    xm_sample smp;
    smp.data = {0, 50, 100, 50, 0, -50};
    // An 8-bit sample of 6 frames with loop type 2 over its first 4 frames; the zero map sends
    // every note to it.
    smp.loop_type = 2;
    smp.loop_length = 4;
    in.samples = {smp};
    tiny.instruments = {in};
    ASSERT_TRUE(test_write_file(root + "tracker_xm/tiny.xm", write_xm(tiny)));
    std::vector<int8_t> sample = {0, 40, 80, 40, 0, -40, -80, -40};
    std::vector<mod_cell> p(64 * 4);
    p[0] = {428, 1, 0xA, 0x01};
    // Index 5 is row 1, channel 1 in a 4-channel pattern.
    p[5] = {0, 0, 0xF, 3};
    ASSERT_TRUE(test_write_file(root + "tracker_mod/song.mod", write_mod("M.K.", 4, {0, 0}, {p}, sample)));
    std::vector<mod_cell> p8(64 * 8);
    // Index 7 is row 0, channel 7 in the 8-channel pattern.
    p8[7] = {214, 1, 0x3, 2};
    ASSERT_TRUE(test_write_file(root + "tracker_mod/eight.mod", write_mod("8CHN", 8, {0}, {p8}, sample)));
}
