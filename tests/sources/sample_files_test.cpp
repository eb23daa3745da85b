// Sample files: WAV files as SoX writes them (16/24/32-bit, float, extensible, 8-bit
// stereo, odd sizes), hand-made WAV and XI files for the layouts and faults SoX does not
// write, loading into a slot, saving and loading back, and the refusals that must leave
// the synth as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "modnet/sampler.h"
#include "test_support.h"
#include "tests/modnet/modnet_test_util.h"

namespace {

// The fixture folder comes from a compile-time macro; the trailing slash lets a file name be
// appended directly, as in FIXTURES + "tone16.wav".
const std::string FIXTURES = KVAREL_FIXTURES "/samples/";
// The fixture constructor increments it, so two fixtures alive at once, such as f and g in the
// round-trip test, never share a folder.
int next_dir = 0; // each fixture has a scratch folder of its own

// A sampler synth alone in a 44100 Hz network, plus a scratch folder. Its accessors read the
// synth's chunks by number: chunk 0 is the instrument, and sampler_header_chunk(n) and
// sampler_data_chunk(n) are sample n's header and data.
struct files_fixture {
    modnet_test_net t;
    int s;
    std::string dir;
    files_fixture() : t(0, 44100), dir(test_scratch_dir("sample_files_" + std::to_string(next_dir++)))
    {
        s = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t.net);
    }
    // Returns null when there is no chunk 0; marked() and the tests check for that before they
    // dereference it.
    sampler_instrument *ins() { return static_cast<sampler_instrument *>(modnet_get_chunk(s, 0, t.net)); }
    sampler_sample *header(int n) { return static_cast<sampler_sample *>(modnet_get_chunk(s, sampler_header_chunk(n), t.net)); }
    // The size comes from the chunk info and the bytes are copied with that length, so zero bytes
    // inside the data are kept. A missing chunk gives an empty string, and comparisons with
    // stored() then fail on size.
    std::string data(int n)
    {
        int size = 0;
        modnet_get_chunk_info(s, sampler_data_chunk(n), t.net, &size, nullptr);
        const char *p = static_cast<const char *>(modnet_get_chunk(s, sampler_data_chunk(n), t.net));
        return p ? std::string(p, size) : std::string();
    }
    int flags(int n)
    {
        // f starts at -1, so -1 is what comes back if the info call leaves it unset.
        int size = 0, f = -1;
        modnet_get_chunk_info(s, sampler_data_chunk(n), t.net, &size, &f);
        return f;
    }
    // The bytes go to dir + name and are then loaded into slot (-1 in most tests). The default
    // name matters because a new instrument takes the file's name, which the tests check as
    // "in.bin". A failed write records a failure, but the load is still attempted.
    int load_bytes(const std::string &bytes, int slot, int options = 0, const char *name = "in.bin")
    {
        std::string path = dir + name;
        EXPECT_TRUE(test_write_file(path, bytes));
        return sampler_load(path.c_str(), options, s, t.net, slot);
    }
    // Marks the instrument, so that a refused file can be seen to leave it alone.
    void mark()
    {
        std::strcpy(ins()->name, "keep");
        auto *h = static_cast<sampler_sample *>(modnet_new_chunk(s, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, t.net));
        h->length = 77;
    }
    // Each step is null-guarded, so a missing instrument or header counts as not marked rather
    // than crashing.
    bool marked() { return ins() && std::string(ins()->name) == "keep" && header(0) && header(0)->length == 77; }
};

// Low byte first. Negative values wrap, for example le16(-32768) gives 00 80 and le16(300) gives
// 2C 01.
std::string le16(int v) { return std::string{(char)(v & 255), (char)((v >> 8) & 255)}; }
// Two le16 halves, low half first, so le32(4) gives 04 00 00 00.
std::string le32(uint32_t v) { return le16((int)(v & 0xFFFF)) + le16((int)(v >> 16)); }
// The size field counts the body only; the pad byte that keeps chunks even is added after it. For
// example chunk("LIST", "abc") is 12 bytes with size 3. pad = false lets a test write a chunk
// whose body is odd and unpadded.
std::string chunk(const char *id, const std::string &body, bool pad = true)
{
    std::string c = std::string(id, 4) + le32((uint32_t)body.size()) + body;
    if (pad && (body.size() & 1))
        c += '\0';
    return c;
}
// Always at 8000 Hz. align is channels times whole bytes per sample: fmt(1, 2, 16) gives align 4
// and byte rate 32000, and fmt(2, 1, 4) rounds up to align 1.
std::string fmt(int tag, int channels, int bits)
{
    int align = channels * ((bits + 7) / 8);
    return chunk("fmt ", le16(tag) + le16(channels) + le32(8000) + le32(8000 * align) + le16(align) + le16(bits));
}
// The RIFF size covers "WAVE" and the chunks but not the first 8 bytes, hence the + 4.
std::string riff(const std::string &chunks) { return "RIFF" + le32((uint32_t)chunks.size() + 4) + "WAVE" + chunks; }

// The data chunk of a fixture WAV file written by SoX (its last chunk).
std::string wav_data(const std::string &file)
{
    // The last "data" in the file is taken as the data chunk header. Only the low two size bytes
    // are read; tone16's data, for example, is 80 bytes.
    size_t at = file.rfind("data");
    uint32_t size = (uint8_t)file[at + 4] | ((uint8_t)file[at + 5] << 8);
    return file.substr(at + 8, size);
}

// Unsigned 8-bit WAV samples become signed by subtracting 128 modulo 256: 0x80 becomes 0x00, 0x81
// becomes 0x01 and 0x7F becomes 0xFF.
std::string minus128(std::string bytes)
{
    for (char &c : bytes)
        c = (char)((uint8_t)c - 128);
    return bytes;
}

} // namespace

TEST(SampleFiles, WavFilesWrittenBySoxLoad)
{
    // The 24-bit, 32-bit and float fixtures are expected to reduce to exactly these 80 bytes,
    // which are 40 frames of 16-bit mono.
    const std::string tone = wav_data(test_read_file(FIXTURES + "tone16.wav"));
    ASSERT_EQ(tone.size(), 80u);
    struct sox_case {
        const char *file;
        int type, flags, frames;
        std::string data;
    };
    // Wider and float data become 16-bit; 8-bit data becomes signed.
    const sox_case cases[] = {
        {"tone16.wav", 0x10, 2, 40, tone},
        {"tone24.wav", 0x10, 2, 40, tone},
        {"tone32.wav", 0x10, 2, 40, tone},
        {"tonef32.wav", 0x10, 2, 40, tone},
        {"stereo8.wav", 0x40, 9, 40, minus128(wav_data(test_read_file(FIXTURES + "stereo8.wav")))},
        {"odd8.wav", 0x00, 1, 39, minus128(wav_data(test_read_file(FIXTURES + "odd8.wav")))},
    };
    for (const sox_case &c : cases) {
        files_fixture f;
        ASSERT_EQ(sampler_load((FIXTURES + c.file).c_str(), 1, f.s, f.t.net, -1), 0) << c.file;
        ASSERT_NE(f.ins(), nullptr);
        EXPECT_EQ(std::string(f.ins()->name), c.file) << "a new instrument is named after the file";
        EXPECT_EQ(f.ins()->samples_num, 1);
        EXPECT_EQ(f.ins()->volume, 64);
        ASSERT_NE(f.header(0), nullptr) << c.file;
        EXPECT_EQ(f.header(0)->length, c.frames) << c.file;
        EXPECT_EQ(f.header(0)->type, c.type) << c.file;
        EXPECT_EQ(f.header(0)->volume, 64);
        EXPECT_EQ(f.header(0)->panning, 128);
        EXPECT_EQ(f.header(0)->loop_length, 0);
        EXPECT_EQ(f.flags(0), c.flags) << c.file;
        EXPECT_EQ(f.data(0), c.data) << c.file;
    }
}

TEST(SampleFiles, HandMadeWavLayouts)
{
    std::string pcm16_4000(4000, '\x11');
    struct wav_case {
        const char *what;
        std::string file;
        int type, flags, frames;
        std::string data;
    };
    // Cases with type -1 load successfully but leave no sample behind.
    const wav_case cases[] = {
        {"stereo 16-bit of 4000 bytes", riff(fmt(1, 2, 16) + chunk("data", pcm16_4000)), 0x50, 10, 1000, pcm16_4000},
        {"chunks before fmt, one odd-sized with its pad byte",
         riff(chunk("LIST", "abc") + chunk("junk", "") + fmt(1, 1, 8) + chunk("data", "\x80\x81\x7f")), 0, 1, 3,
         std::string("\x00\x01\xff", 3)},
        {"data before fmt reads as 16-bit mono", riff(chunk("data", "\x01\x02\x03\x04")), 0x10, 2, 2, "\x01\x02\x03\x04"},
        {"data size beyond the file keeps the whole frames there",
         riff(fmt(1, 1, 16)) + "data" + le32(1000) + "\x01\x02\x03\x04\x05", 0x10, 2, 2, "\x01\x02\x03\x04"},
        {"data size 0xFFFFFFFF (a streamed file)", riff(fmt(1, 1, 16)) + "data" + le32(0xFFFFFFFF) + "\x01\x02", 0x10, 2,
         1, "\x01\x02"},
        {"odd 16-bit data size keeps whole frames", riff(fmt(1, 1, 16) + chunk("data", "\x01\x02\x03")), 0x10, 2, 1,
         "\x01\x02"},
        {"24-bit values keep their top 16 bits", riff(fmt(1, 1, 24) + chunk("data", std::string("\x11\x22\x33\xff\xfe\xff", 6))),
         0x10, 2, 2, std::string("\x22\x33\xfe\xff", 4)},
        {"float values are scaled, rounded and clipped",
         riff(fmt(3, 1, 32) + chunk("data", le32(0x3f000000) + le32(0xbf800000) + le32(0x40000000) + le32(0x7fc00000))),
         0x10, 2, 4, le16(16384) + le16(-32768) + le16(32767) + le16(0)},
        {"64-bit float", riff(fmt(3, 1, 64) + chunk("data", le32(0) + le32(0xbfd00000))), 0x10, 2, 1, le16(-8192)},
        {"extensible float",
         riff(chunk("fmt ", le16(0xFFFE) + le16(1) + le32(8000) + le32(32000) + le16(4) + le16(32) + le16(22) + le16(32) +
                                 le32(4) + le16(3) + std::string(14, '\0')) +
              chunk("data", le32(0x3e800000))),
         0x10, 2, 1, le16(8192)},
        {"no data chunk leaves a new empty instrument", riff(fmt(1, 1, 16) + chunk("LIST", "xy")), -1, -1, 0, ""},
        {"a chunk running past the end ends the file", riff(fmt(1, 1, 16)) + "LIST" + le32(999) + "ab", -1, -1, 0, ""},
    };
    for (const wav_case &c : cases) {
        files_fixture f;
        // Marking first shows that a load into slot -1 replaces the whole instrument: the name
        // becomes "in.bin" even when the file brings no sample.
        f.mark();
        ASSERT_EQ(f.load_bytes(c.file, -1), 0) << c.what;
        ASSERT_NE(f.ins(), nullptr) << c.what;
        EXPECT_STREQ(f.ins()->name, "in.bin") << c.what;
        // In an empty result the marked header 0 is gone as well, not just absent from
        // samples_num.
        if (c.type < 0) {
            EXPECT_EQ(f.ins()->samples_num, 0) << c.what;
            EXPECT_EQ(f.header(0), nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(f.ins()->samples_num, 1) << c.what;
        ASSERT_NE(f.header(0), nullptr) << c.what;
        EXPECT_EQ(f.header(0)->type, c.type) << c.what;
        EXPECT_EQ(f.header(0)->length, c.frames) << c.what;
        EXPECT_EQ(f.flags(0), c.flags) << c.what;
        EXPECT_EQ(f.data(0), c.data) << c.what;
    }
}

TEST(SampleFiles, UnreadableFilesLeaveTheSynthAlone)
{
    // A well-formed data chunk, so each refusal below comes only from the format or the container.
    const std::string data = chunk("data", "\x01\x02\x03\x04");
    struct bad_case {
        const char *what;
        std::string file;
    };
    const bad_case cases[] = {
        {"three channels", riff(fmt(1, 3, 16) + data)},
        {"ADPCM", riff(fmt(2, 1, 4) + data)},
        {"float of 16 bits", riff(fmt(3, 1, 16) + data)},
        {"PCM of 0 bits", riff(fmt(1, 1, 0) + data)},
        {"fmt chunk of 12 bytes", riff(chunk("fmt ", std::string(12, '\x01')) + data)},
        {"extensible fmt of 18 bytes", riff(chunk("fmt ", le16(0xFFFE) + le16(1) + std::string(14, '\0')) + data)},
        {"fmt chunk running past the end", riff("fmt " + le32(100) + le16(1) + le16(1))},
        {"neither XI nor WAV", "MThd" + le32(6)},
        {"RIFF but not WAVE", "RIFF" + le32(4) + "AVI LIST"},
        {"empty file", ""},
        {"XI shorter than its header", std::string("Extended Instrument: ") + std::string(100, 'x')},
    };
    for (const bad_case &c : cases) {
        files_fixture f;
        f.mark();
        // Each refusal returns -1 and both marks survive.
        EXPECT_EQ(f.load_bytes(c.file, -1), -1) << c.what;
        EXPECT_TRUE(f.marked()) << c.what;
    }
    files_fixture f;
    f.mark();
    EXPECT_EQ(sampler_load((f.dir + "missing.wav").c_str(), 0, f.s, f.t.net, -1), -1);
    // The file is valid, so the refusal comes from the slot number alone.
    EXPECT_EQ(f.load_bytes(riff(fmt(1, 1, 16) + data), 16), -1) << "there is no slot 16";
    EXPECT_TRUE(f.marked());
}

TEST(SampleFiles, WavIntoASlotKeepsTheRest)
{
    files_fixture f;
    ASSERT_EQ(sampler_load((FIXTURES + "tone16.wav").c_str(), 1, f.s, f.t.net, -1), 0);
    // A change made after the load, used to show that a load into a slot keeps the existing
    // instrument.
    f.ins()->vol_type = SAMPLER_ENV_ON;
    std::string first = f.data(0);
    ASSERT_EQ(sampler_load((FIXTURES + "stereo8.wav").c_str(), 1, f.s, f.t.net, 3), 0);
    // Slot 3 holds the highest header, so the count is 4 even though slots 1 and 2 stay empty.
    EXPECT_EQ(f.ins()->samples_num, 4) << "the highest sample with a header, plus one";
    EXPECT_EQ(f.ins()->vol_type, SAMPLER_ENV_ON) << "the instrument is kept";
    EXPECT_STREQ(f.ins()->name, "tone16.wav");
    EXPECT_EQ(f.data(0), first);
    EXPECT_EQ(f.header(1), nullptr);
    EXPECT_EQ(f.header(2), nullptr);
    EXPECT_EQ(f.header(3)->type, 0x40);
    EXPECT_EQ(f.flags(3), 9);

    // Replacing slot 3 by a file without data in it leaves the slot as it was.
    EXPECT_EQ(f.load_bytes(riff(fmt(1, 1, 16)), 3), -1);
    EXPECT_EQ(f.header(3)->type, 0x40);

    // A synth whose instrument was removed gets the default one.
    files_fixture g;
    // With every chunk gone, a slot load must create the instrument itself; samples_num 3 follows
    // from slot 2.
    modnet_remove_chunks(g.s, g.t.net);
    ASSERT_EQ(sampler_load((FIXTURES + "odd8.wav").c_str(), 1, g.s, g.t.net, 2), 0);
    ASSERT_NE(g.ins(), nullptr);
    EXPECT_EQ(g.ins()->samples_num, 3);
    EXPECT_EQ(g.ins()->volume, 64);
}

TEST(SampleFiles, SavedSamplesLoadBackIdentical)
{
    for (const char *file : {"odd8.wav", "stereo8.wav", "tone16.wav", "tone24.wav"}) {
        files_fixture f;
        ASSERT_EQ(sampler_load((FIXTURES + file).c_str(), 1, f.s, f.t.net, -1), 0);
        std::string saved = f.dir + "saved.wav";
        ASSERT_EQ(sampler_save_wav(saved.c_str(), f.s, f.t.net, 0), 0) << file;

        std::string bytes = test_read_file(saved);
        int size = (int)f.data(0).size();
        // Channels and bits are read back from the type bits, so the expected header fits whatever
        // layout the load produced.
        int channels = f.header(0)->type & SAMPLER_TYPE_STEREO ? 2 : 1;
        int bits = f.header(0)->type & SAMPLER_TYPE_16BIT ? 16 : 8;
        // 44 header bytes, the data, and one pad byte when the data size is odd. odd8 has 39 bytes
        // of data, so the file is 84 bytes.
        ASSERT_EQ(bytes.size(), 44u + size + (size & 1)) << file << ": an odd data chunk gets its pad byte";
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size is the file size minus 8: 36 + size + pad.
        EXPECT_EQ(bytes.substr(4, 4), le32(36 + size + (size & 1)));
        // Bytes 8 to 23 are WAVE, "fmt " with size 16, format tag 1 (PCM), and the channel count.
        EXPECT_EQ(bytes.substr(8, 16), "WAVEfmt " + le32(16) + le16(1) + le16(channels));
        // The rate is written as 44100 whatever the fixture file held, with the byte rate and
        // align derived from it.
        EXPECT_EQ(bytes.substr(24, 12), le32(44100) + le32(44100 * channels * bits / 8) + le16(channels * bits / 8) + le16(bits));
        EXPECT_EQ(bytes.substr(36, 8), "data" + le32(size));
        // The loader stored 8-bit data as signed, so the saved bytes must match the original
        // file's unsigned data exactly.
        if (bits == 8) {
            std::string original = test_read_file(FIXTURES + file);
            EXPECT_EQ(bytes.substr(44, size), wav_data(original)) << file << ": 8-bit data goes back to unsigned";
        }

        files_fixture g;
        // A fresh synth loading the saved file must end up with the same bytes, length, type and
        // flags.
        ASSERT_EQ(sampler_load(saved.c_str(), 1, g.s, g.t.net, -1), 0);
        EXPECT_EQ(g.data(0), f.data(0)) << file;
        EXPECT_EQ(g.header(0)->length, f.header(0)->length) << file;
        EXPECT_EQ(g.header(0)->type, f.header(0)->type) << file;
        EXPECT_EQ(g.flags(0), f.flags(0)) << file;
    }
    files_fixture f;
    // A failed save must not leave a file behind: reading it gives an empty string.
    EXPECT_EQ(sampler_save_wav((f.dir + "none.wav").c_str(), f.s, f.t.net, 0), -1) << "no sample 0";
    EXPECT_TRUE(test_read_file(f.dir + "none.wav").empty());
    ASSERT_EQ(sampler_load((FIXTURES + "tone16.wav").c_str(), 1, f.s, f.t.net, -1), 0);
    EXPECT_EQ(sampler_save_wav((f.dir + "no/such/dir.wav").c_str(), f.s, f.t.net, 0), -1);
}

// A save is written beside the file and renamed over it: when the writing fails, an
// older file of that name stays as it was.
TEST(SampleFiles, FailedSaveLeavesTheOlderFile)
{
    files_fixture f;
    ASSERT_EQ(sampler_load((FIXTURES + "tone16.wav").c_str(), 1, f.s, f.t.net, -1), 0);
    const std::string target = f.dir + "kept.wav";
    ASSERT_TRUE(test_write_file(target, "an older take"));
    {
        // The limit holds for this block only. A 13-byte limit is far below the 44-byte header, so
        // the write fails.
        test_file_size_limit full(13); // the disk fills up while the new file is written
        EXPECT_EQ(sampler_save_wav(target.c_str(), f.s, f.t.net, 0), -1);
    }
    EXPECT_EQ(test_read_file(target), "an older take");
    // The side file used while writing must be gone after both the failed save and the successful
    // one.
    EXPECT_TRUE(test_temporary_names(f.dir).empty());
    ASSERT_EQ(sampler_save_wav(target.c_str(), f.s, f.t.net, 0), 0);
    EXPECT_EQ(test_read_file(target).substr(0, 4), "RIFF");
    EXPECT_TRUE(test_temporary_names(f.dir).empty());
}

// ---------------------------------------------------------------------------------
// XI
// ---------------------------------------------------------------------------------

namespace {

// Field order matters because the tests build these with brace lists: values, bits16, stereo,
// loop, loop_start, loop_length, volume, finetune, panning, relative_note.
struct xi_sample {
    std::vector<int> values; // interleaved frames
    bool bits16, stereo;
    int loop;                             // type bits 0-1
    uint32_t loop_start, loop_length;     // in frames; stored in bytes
    int volume, finetune, panning, relative_note;
    uint32_t length_bytes_override = 0;   // a lying length, when nonzero
};

// The 208 instrument bytes (file offsets 66..273): map, envelopes, vibrato, fade-out.
std::string xi_instrument()
{
    std::string b(208, '\0');
    b[60] = 1;                                   // note 60 plays sample 1
    std::string vol = le16(0) + le16(64) + le16(10) + le16(32);
    b.replace(96, vol.size(), vol);              // two volume points
    b[192] = 2;                                  // volume points
    b[194] = 1;                                  // volume sustain
    b[200] = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN;
    b[202] = 1, b[203] = 2, b[204] = 3, b[205] = 4; // vibrato type, sweep, depth, rate
    b.replace(206, 2, le16(300));                // fade-out
    return b;
}

// The header is 21 magic bytes, a 22-byte name, 0x1A, 20 bytes, two bytes ("PP" or 0x0102), the
// 208 instrument bytes, 5 bytes, 17 zeros and a two-byte count, 298 bytes in all. Then come
// 40-byte sample headers, and only after all of them each sample's data in order.
std::string make_xi(const std::vector<xi_sample> &samples, bool pp, int count = -1, const std::string &instrument = xi_instrument())
{
    std::string f = "Extended Instrument: ";
    f += std::string("Bass drum\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    f += '\x1a';
    f += std::string(20, ' ');
    f += pp ? "PP" : le16(0x0102);
    f += instrument;
    f += pp ? std::string("\x30\xfb\x40\x05\x07", 5) : std::string(5, '\0'); // vol 48, fine -5, pan 64, rel 5
    f += std::string(17, '\0');
    // count lets a test claim a different number of samples from the number written.
    f += le16(count < 0 ? (int)samples.size() : count);
    std::string data;
    for (const xi_sample &s : samples) {
        // Loop start and length are stored in bytes, scaled by bytes per frame, while the length
        // is bytes of values. v16 has 8 values, so 16 bytes; at 4 bytes a frame that is 4 frames.
        int bpf = (s.bits16 ? 2 : 1) * (s.stereo ? 2 : 1);
        uint32_t bytes = (uint32_t)s.values.size() * (s.bits16 ? 2 : 1);
        f += le32(s.length_bytes_override ? s.length_bytes_override : bytes) + le32(s.loop_start * bpf) +
             le32(s.loop_length * bpf);
        f += (char)s.volume;
        f += (char)s.finetune;
        // For example a ping-pong 16-bit stereo sample gives 0x52, which is loop 2 | 0x10 | 0x40.
        f += (char)(s.loop | (s.bits16 ? 0x10 : 0) | (s.stereo ? 0x40 : 0));
        f += (char)s.panning;
        f += (char)s.relative_note;
        f += '\0';
        f += std::string("sample\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
        // Each value is stored as the difference from the one before, wrapped to 8 or 16 bits: {0,
        // 10, -20} is written as 0, 10, 0xE2.
        int prev = 0; // delta coding
        for (int v : s.values) {
            if (s.bits16)
                data += le16((v - prev) & 0xFFFF);
            else
                data += (char)((v - prev) & 0xFF);
            prev = v;
        }
    }
    return f + data;
}

// The plain little-endian bytes the loader must hold once it has summed the deltas; 8-bit values
// keep their low byte.
std::string stored(const std::vector<int> &values, bool bits16)
{
    std::string b;
    for (int v : values)
        b += bits16 ? le16(v & 0xFFFF) : std::string(1, (char)v);
    return b;
}

} // namespace

TEST(SampleFiles, XiInstrumentWithTwoSamples)
{
    const std::vector<int> v8 = {0, 10, -20, 127, -128, 5};
    const std::vector<int> v16 = {1000, -1000, 32767, -32768, 300, 400, -5, 7}; // 4 stereo frames
    const std::vector<xi_sample> samples = {
        {v8, false, false, SAMPLER_LOOP_FORWARD, 2, 3, 40, -3, 100, 12},
        {v16, true, true, SAMPLER_LOOP_PINGPONG, 1, 2, 50, 7, 200, -12},
    };
    for (bool pp : {false, true}) {
        for (int options : {0, 1}) {
            files_fixture f;
            // The file goes to slot 2, yet it replaces the whole instrument and its samples start
            // at 0.
            ASSERT_EQ(f.load_bytes(make_xi(samples, pp), 2, options, "drum.xi"), 0) << "an XI replaces the whole instrument";
            ASSERT_NE(f.ins(), nullptr);
            EXPECT_STREQ(f.ins()->name, "Bass drum");
            EXPECT_EQ(f.ins()->samples_num, 2);
            // The instrument chunk is read as raw bytes to check that the 208 file bytes sit
            // unchanged at offset 36.
            const auto *raw = reinterpret_cast<const uint8_t *>(f.ins());
            EXPECT_EQ(std::string((const char *)raw + 36, 208), xi_instrument()) << "offsets 36..243 are the file's bytes";
            EXPECT_EQ(f.ins()->vol_table[0], 1024) << "tables computed from the loaded points";
            EXPECT_EQ(f.ins()->vol_table[10], 512);
            // Without "PP" the 5 extra bytes are zeros and the defaults 64, 0, 128, 0, 0 are
            // expected. With them, the values come from those bytes.
            EXPECT_EQ(f.ins()->volume, pp ? 48 : 64);
            EXPECT_EQ(f.ins()->finetune, pp ? -5 : 0);
            EXPECT_EQ(f.ins()->panning, pp ? 64 : 128);
            EXPECT_EQ(f.ins()->relative_note, pp ? 5 : 0);
            EXPECT_EQ(f.ins()->xi_extra, pp ? 7 : 0);

            ASSERT_NE(f.header(0), nullptr);
            ASSERT_NE(f.header(1), nullptr);
            EXPECT_EQ(f.header(0)->length, 6);
            EXPECT_EQ(f.header(0)->loop_start, 2);
            EXPECT_EQ(f.header(0)->loop_length, 3);
            EXPECT_EQ(f.header(0)->type, SAMPLER_LOOP_FORWARD);
            // With options 1 the sample volume is 64 instead of the file's 40.
            EXPECT_EQ(f.header(0)->volume, options ? 64 : 40);
            EXPECT_EQ(f.header(0)->finetune, -3);
            EXPECT_EQ(f.header(0)->panning, 100);
            EXPECT_EQ(f.header(0)->relative_note, 12);
            EXPECT_STREQ(f.header(0)->name, "sample");
            EXPECT_EQ(f.header(0)->data, 0u);
            EXPECT_EQ(f.flags(0), 1);
            EXPECT_EQ(f.data(0), stored(v8, false)) << "8-bit deltas summed";

            EXPECT_EQ(f.header(1)->length, 4) << "16-bit stereo: 4 bytes a frame";
            // The stored loop start of 4 bytes divided by 4 bytes a frame gives 1.
            EXPECT_EQ(f.header(1)->loop_start, 1);
            EXPECT_EQ(f.header(1)->loop_length, 2);
            EXPECT_EQ(f.header(1)->type, 0x52);
            EXPECT_EQ(f.header(1)->volume, options ? 64 : 50);
            EXPECT_EQ(f.flags(1), 10);
            EXPECT_EQ(f.data(1), stored(v16, true)) << "16-bit deltas summed";
        }
    }
}

TEST(SampleFiles, XiFilesThatLie)
{
    const std::vector<int> ramp = {1, 2, 3, 4, 5, 6, 7, 8};
    // An 8-frame ramp, 8-bit mono, volume 64 and panning 128, with an optional loop in frames.
    auto plain = [&](int loop = 0, uint32_t l0 = 0, uint32_t ll = 0) {
        return xi_sample{ramp, false, false, loop, l0, ll, 64, 0, 128, 0};
    };
    {
        // The second sample's data stops after 3 bytes: it keeps 3 frames.
        std::string file = make_xi({plain(), plain()}, false);
        files_fixture f;
        // Cutting 5 bytes off the end leaves 3 of the second sample's 8 data bytes.
        ASSERT_EQ(f.load_bytes(file.substr(0, file.size() - 5), -1), 0);
        EXPECT_EQ(f.ins()->samples_num, 2);
        EXPECT_EQ(f.header(0)->length, 8);
        EXPECT_EQ(f.header(1)->length, 3);
        EXPECT_EQ(f.data(1), stored({1, 2, 3}, false));
    }
    {
        // A 16-bit sample with an odd byte length keeps its whole frames, and the next
        // sample's data is read from where the file puts it.
        xi_sample odd{{100, 200, 300}, true, false, 0, 0, 0, 64, 0, 128, 0};
        odd.length_bytes_override = 5;
        std::string file = make_xi({odd, plain()}, false);
        // The file puts 6 data bytes there; erasing the byte at 298 + 80 + 5 leaves the 5 the
        // header claims, so the second sample's data starts right after them. 5 bytes is 2 whole
        // 16-bit frames.
        file.erase(298 + 2 * 40 + 5, 1); // the first sample's data is 5 bytes long
        files_fixture f;
        ASSERT_EQ(f.load_bytes(file, -1), 0);
        EXPECT_EQ(f.header(0)->length, 2);
        EXPECT_EQ(f.data(0), stored({100, 200}, true));
        EXPECT_EQ(f.header(1)->length, 8);
    }
    {
        // A length far beyond the file: only what is there, no allocation of the lie.
        xi_sample huge = plain();
        huge.length_bytes_override = 0xFFFFFFF0u;
        files_fixture f;
        ASSERT_EQ(f.load_bytes(make_xi({huge}, false), -1), 0);
        // Only 8 data bytes follow the header, so the length is 8.
        EXPECT_EQ(f.header(0)->length, 8);
    }
    {
        // Loops beyond the data: switched off, or shortened to the end.
        files_fixture f;
        // The first loop starts at 20, past the 8 frames. The second starts at 6 and asks for 100,
        // so it is cut to 8 - 6 = 2.
        ASSERT_EQ(f.load_bytes(make_xi({plain(SAMPLER_LOOP_FORWARD, 20, 4), plain(SAMPLER_LOOP_PINGPONG, 6, 100)}, false), -1), 0);
        EXPECT_EQ(f.header(0)->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_OFF);
        EXPECT_EQ(f.header(0)->loop_length, 0);
        EXPECT_EQ(f.header(1)->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_PINGPONG);
        EXPECT_EQ(f.header(1)->loop_start, 6);
        EXPECT_EQ(f.header(1)->loop_length, 2);
    }
    {
        // 20 samples claimed, 20 written: the first 16 are loaded, with their data.
        std::vector<xi_sample> many;
        for (int i = 0; i < 20; i++)
            many.push_back(xi_sample{{i, i + 1}, false, false, 0, 0, 0, 64, 0, 128, 0});
        files_fixture f;
        ASSERT_EQ(f.load_bytes(make_xi(many, false), -1), 0);
        EXPECT_EQ(f.ins()->samples_num, 16);
        // Sample 15's data can only be found by skipping the data of the 4 unloaded samples, which
        // are 2 bytes each.
        EXPECT_EQ(f.data(15), stored({15, 16}, false)) << "the extra headers are skipped, the data found";
        EXPECT_EQ(modnet_get_chunk(f.s, sampler_header_chunk(16), f.t.net), nullptr);
    }
    {
        // Headers cut short: the samples whose headers are whole are kept, without data.
        std::string file = make_xi({plain(), plain(), plain()}, false);
        files_fixture f;
        // The cut leaves two whole 40-byte headers and half of the third. The kept headers have
        // length 0 and no data chunk.
        ASSERT_EQ(f.load_bytes(file.substr(0, 298 + 40 + 40 + 20), -1), 0);
        EXPECT_EQ(f.ins()->samples_num, 2);
        EXPECT_EQ(f.header(0)->length, 0);
        EXPECT_EQ(modnet_get_chunk(f.s, sampler_data_chunk(0), f.t.net), nullptr);
    }
    {
        // Envelope point counts above 12 count as 12.
        std::string ins = xi_instrument();
        // Byte 192 is the volume point count and byte 193 the pan point count; both are too large.
        ins[192] = (char)200;
        ins[193] = 13;
        files_fixture f;
        ASSERT_EQ(f.load_bytes(make_xi({plain()}, false, -1, ins), -1), 0);
        EXPECT_EQ(f.ins()->vol_points_num, 12);
        EXPECT_EQ(f.ins()->pan_points_num, 12);
    }
    {
        // No samples at all: an instrument without samples.
        files_fixture f;
        ASSERT_EQ(f.load_bytes(make_xi({}, false), -1), 0);
        EXPECT_EQ(f.ins()->samples_num, 0);
        // An instrument without samples still accepts a note-on, which returns 0.
        EXPECT_EQ(f.t.note_on(f.s, 60), 0);
    }
}

TEST(SampleFiles, LoadedXiPlays)
{
    // Note 60 maps to sample 1 (16-bit stereo). With the synth's relative note -12 it
    // sounds as note 48: one frame per frame at 8363 Hz.
    const std::string file = make_xi(
        {{{64}, false, false, 0, 0, 0, 64, 0, 128, 0}, {{6400, -6400, 12800, -12800}, true, true, 0, 0, 0, 64, 0, 128, 0}},
        false);
    files_fixture f;
    ASSERT_EQ(f.load_bytes(file, -1), 0);
    // Switching the envelope off and, on the next line, the interpolation off makes each output a
    // plain scaling of the stored values: 6400 becomes 100 and 12800 becomes 200. Frame 2 is past
    // the 2-frame sample and is 0.
    f.ins()->vol_type = 0; // no envelope: full level while the key is down
    f.t.set_ctl(f.s, SAMPLER_CTL_SAMPLE_INTERP, 0);
    f.t.net->tick_size = 64 << 8;
    f.t.net->sampling_freq = 8363;
    f.t[f.s].relative_note = -12;
    int v = f.t.note_on(f.s, 60);
    // Byte 60 of the instrument map sends note 60 to sample index 1, the stereo one.
    EXPECT_EQ(static_cast<sampler_data *>(f.t[f.s].data)->voices[v].sample, 1);
    ASSERT_EQ(f.t.render_handler(f.s, 3), 1);
    const int left[3] = {100, 200, 0}, right[3] = {-100, -200, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(f.t[f.s].channels_out[0][i], left[i]) << i;
        EXPECT_EQ(f.t[f.s].channels_out[1][i], right[i]) << i;
    }

    // Chunk 0 is the instrument; once it is removed, note_on returns 0 and no voice starts.
    modnet_remove_chunk(f.s, 0, f.t.net);
    EXPECT_EQ(f.t.note_on(f.s, 60), 0) << "without instrument nothing starts";
}
