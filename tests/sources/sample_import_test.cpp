// Samples in formats beyond XI and WAV: files that SoX (FLAC, Ogg Vorbis, AIFF) and
// sndfile-convert (Opus, MP3, which SoX cannot write here) make from a source the test
// writes, loaded and compared with that source; the rate kept as tuning; loops from
// comments and from a WAV "smpl" chunk; the refusals at the Sampler's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modnet/sampler.h"
#include "test_support.h"
#include "tests/modnet/modnet_test_util.h"

namespace {

int next_dir = 0;

struct import_fixture {
    modnet_test_net t;
    int s;
    std::string dir;
    import_fixture() : t(0, 44100), dir(test_scratch_dir("sample_import_" + std::to_string(next_dir++)))
    {
        s = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t.net);
    }
    sampler_instrument *ins() { return sampler_get_instrument(s, t.net); }
    sampler_sample *header(int n) { return sampler_get_header(s, n, t.net); }
    int flags(int n)
    {
        int size = 0, f = -1;
        modnet_get_chunk_info(s, sampler_data_chunk(n), t.net, &size, &f);
        return f;
    }
    const void *data(int n) { return modnet_get_chunk(s, sampler_data_chunk(n), t.net); }
    int load(const std::string &file, int slot = -1) { return sampler_load((dir + file).c_str(), 0, s, t.net, slot); }
    // Runs a shell command in the fixture's folder.
    void run(const std::string &command)
    {
        std::string full = "cd '" + dir + "' && " + command + " >cmd.log 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << command << "\n" << test_read_file(dir + "cmd.log");
    }
};

constexpr int FRAMES = 2000;

// The source: left a 441 Hz sine near full scale (odd values, so a lost low byte shows),
// right a quieter 1323 Hz sine; 8-bit sources keep the low byte 0.
std::vector<int16_t> source(int channels, bool bits8)
{
    std::vector<int16_t> v;
    for (int i = 0; i < FRAMES; i++)
        for (int c = 0; c < channels; c++) {
            double x = c == 0 ? 30001 * std::sin(i * 2 * M_PI / 100) : 12003 * std::sin(i * 2 * M_PI * 3 / 100);
            int16_t s = (int16_t)std::lround(x);
            v.push_back(bits8 ? (int16_t)(s & ~0xFF) : s);
        }
    return v;
}

std::string raw_bytes(const std::vector<int16_t> &v)
{
    std::string b;
    for (int16_t s : v) {
        b += (char)(s & 0xFF);
        b += (char)((s >> 8) & 0xFF);
    }
    return b;
}

// Loaded data as 16-bit values (8-bit samples scaled by 256, as the Sampler plays them).
std::vector<int16_t> loaded(import_fixture &f, int n)
{
    const sampler_sample *h = f.header(n);
    int values = h->length * ((h->type & SAMPLER_TYPE_STEREO) ? 2 : 1);
    std::vector<int16_t> out(values);
    for (int i = 0; i < values; i++)
        out[i] = (h->type & SAMPLER_TYPE_16BIT) ? static_cast<const int16_t *>(f.data(n))[i]
                                                : (int16_t)(static_cast<const int8_t *>(f.data(n))[i] * 256);
    return out;
}

double rms(const std::vector<int16_t> &v, int channels, int c, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; i++)
        sum += (double)v[i * channels + c] * v[i * channels + c];
    return std::sqrt(sum / (to - from));
}

} // namespace

TEST(SampleImport, FormatsChannelsAndBitsMatchTheirSource)
{
    struct format_case {
        const char *ext;
        int channels, bits; // 0 bits: the format's own (lossy)
        bool lossy;
        bool sox; // else sndfile-convert
        int rate = 44100;
    };
    const format_case cases[] = {
        {"flac", 1, 16, false, true}, {"flac", 2, 16, false, true}, {"flac", 1, 8, false, true},
        {"flac", 2, 24, false, true}, {"aiff", 1, 16, false, true}, {"aiff", 2, 8, false, true},
        {"aiff", 1, 24, false, true}, {"aiff", 2, 32, false, true}, {"ogg", 1, 0, true, true},
        {"ogg", 2, 0, true, true},    {"opus", 2, 0, true, false, 48000},  {"mp3", 1, 0, true, false},
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " channels " + std::to_string(c.channels) + " bits " + std::to_string(c.bits));
        import_fixture f;
        bool bits8 = c.bits == 8;
        std::vector<int16_t> src = source(c.channels, bits8);
        ASSERT_TRUE(test_write_file(f.dir + "src.raw", raw_bytes(src)));
        std::string in = "-r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 -e signed -t raw src.raw";
        std::string out = std::string("sample.") + c.ext;
        if (c.sox)
            f.run("sox -D " + in + (c.bits ? " -b " + std::to_string(c.bits) : std::string()) + " " + out);
        else
            f.run("sox -D " + in + " src.wav && sndfile-convert src.wav " + out);
        ASSERT_EQ(f.load(out), 0) << sampler_load_error();
        ASSERT_NE(f.ins(), nullptr);
        EXPECT_STREQ(f.ins()->name, out.c_str());
        EXPECT_EQ(f.ins()->samples_num, 1);
        const sampler_sample *h = f.header(0);
        ASSERT_NE(h, nullptr);
        int stereo = c.channels == 2 ? SAMPLER_TYPE_STEREO : 0;
        EXPECT_EQ(h->type, (bits8 ? 0 : SAMPLER_TYPE_16BIT) | stereo) << "8-bit stays 8-bit, the rest is 16-bit";
        EXPECT_EQ(f.flags(0), (bits8 ? SAMPLER_DATA_8BIT : SAMPLER_DATA_16BIT) | (stereo ? SAMPLER_DATA_STEREO : 0));
        // 48000 Hz (Opus knows no 44100) is 1.468 semitones above: relative note 1,
        // finetune 0.468 * 128.
        EXPECT_EQ(h->relative_note, c.rate == 48000 ? 1 : 0);
        EXPECT_EQ(h->finetune, c.rate == 48000 ? 60 : 0);
        std::vector<int16_t> got = loaded(f, 0);
        if (!c.lossy) {
            ASSERT_EQ(h->length, FRAMES);
            EXPECT_EQ(got, src);
            continue;
        }
        // Lossy: the decoder may add frames at either end; the middle keeps the level of
        // each channel, and the channels stay apart.
        ASSERT_GE(h->length, FRAMES * 3 / 4);
        int from = 400, to = h->length < FRAMES ? h->length - 400 : FRAMES - 400;
        double want = rms(src, c.channels, 0, from, to);
        EXPECT_NEAR(rms(got, c.channels, 0, from, to), want, want * 0.15);
        if (c.channels == 2) {
            double right = rms(src, 2, 1, from, to);
            EXPECT_NEAR(rms(got, 2, 1, from, to), right, right * 0.2);
        }
    }
}

// A sample played at note n plays at the frame rate the Sampler's period gives (note 48
// with no tuning: 8363 frames a second). A file of rate R must play R / 44100 times as
// fast as a 44100 Hz file would, within one finetune step (1/128 semitone).
TEST(SampleImport, RateBecomesTuningByThePitchRule)
{
    auto period_freq = [](int note, const sampler_sample *h) {
        int n = note + h->relative_note;
        int p = 7680 - 64 * n - (h->finetune >> 1);
        return (double)modnet_pitch_to_freq(4 * p);
    };
    sampler_sample plain{};
    for (int rate : {22050, 48000, 96000, 44100}) {
        SCOPED_TRACE(rate);
        import_fixture f;
        f.run("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 tone.flac synth 0.05 sine 440");
        ASSERT_EQ(f.load("tone.flac"), 0) << sampler_load_error();
        const sampler_sample *h = f.header(0);
        ASSERT_NE(h, nullptr);
        for (int note : {57, 30, 80}) {
            double ratio = period_freq(note, h) / period_freq(note, &plain);
            double steps = 1536 * std::log2(ratio / (rate / 44100.0)); // finetune steps off
            EXPECT_LE(std::fabs(steps), 1.0) << "note " << note << " relative " << (int)h->relative_note
                                             << " finetune " << (int)h->finetune;
        }
    }
}

TEST(SampleImport, LoopsFromCommentsAndSamplerChunks)
{
    // FLAC and Vorbis comments, in frames; a loop running past the end is shortened.
    struct tag_case {
        const char *file;
        int start, length, want_length;
    };
    const tag_case tags[] = {
        {"loop.flac", 100, 300, 300},
        {"loop.ogg", 50, 200, 200},
        {"past.flac", 4000, 900, 410}, // 4410 frames in all
    };
    for (const tag_case &c : tags) {
        SCOPED_TRACE(c.file);
        import_fixture f;
        f.run("sox -n -r 44100 -c 1 -b 16 --comment LOOPSTART=" + std::to_string(c.start) +
              " --add-comment LOOPLENGTH=" + std::to_string(c.length) + " " + c.file + " synth 0.1 sine 440");
        ASSERT_EQ(f.load(c.file), 0) << sampler_load_error();
        const sampler_sample *h = f.header(0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_FORWARD);
        EXPECT_EQ(h->loop_start, c.start);
        EXPECT_EQ(h->loop_length, c.want_length);
    }
    {
        import_fixture f; // no tags: no loop
        f.run("sox -n -r 44100 -c 1 -b 16 plain.flac synth 0.01 sine 440");
        ASSERT_EQ(f.load("plain.flac"), 0);
        EXPECT_EQ(f.header(0)->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_OFF);
        EXPECT_EQ(f.header(0)->loop_length, 0);
    }
    // A WAV file keeps its WAV reader; the loop of its "smpl" chunk (start 10, last frame
    // 29: 20 frames) is added, forward or alternating.
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; i++)
            b += (char)((v >> (8 * i)) & 0xFF);
        return b;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(44100, 4) + le(88200, 4) + le(2, 2) + le(16, 2);
        std::string data = "data" + le(200, 4) + std::string(200, '\x01');
        std::string smpl_body = std::string(28, '\0') + le(1, 4) + le(0, 4) + le(0, 4) + le(mode, 4) + le(10, 4) + le(29, 4) +
                                le(0, 4) + le(0, 4);
        std::string smpl = "smpl" + le((uint32_t)smpl_body.size(), 4) + smpl_body;
        std::string body = "WAVE" + fmt + data + smpl;
        import_fixture f;
        ASSERT_TRUE(test_write_file(f.dir + "loop.wav", "RIFF" + le((uint32_t)body.size(), 4) + body));
        ASSERT_EQ(f.load("loop.wav"), 0);
        const sampler_sample *h = f.header(0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->length, 100);
        EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, mode ? SAMPLER_LOOP_PINGPONG : SAMPLER_LOOP_FORWARD);
        EXPECT_EQ(h->loop_start, 10);
        EXPECT_EQ(h->loop_length, 20);
    }
}

// AIFF: markers at frames 10 and 30 named by the sustain loop of an "INST" chunk make the
// loop 10..29 (markers sit between frames), forward or alternating.
TEST(SampleImport, AiffMarkersBecomeTheLoop)
{
    auto be = [](uint32_t v, int n) {
        std::string b;
        for (int i = n - 1; i >= 0; i--)
            b += (char)((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto chunk = [&](const char *id, const std::string &body) {
        return std::string(id, 4) + be((uint32_t)body.size(), 4) + body + (body.size() & 1 ? std::string(1, '\0') : "");
    };
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        std::string rate = std::string("\x40\x0E\xAC\x44", 4) + std::string(6, '\0'); // 44100 as 80-bit float
        std::string comm = chunk("COMM", be(1, 2) + be(100, 4) + be(16, 2) + rate);
        std::string mark = chunk("MARK", be(2, 2) + be(1, 2) + be(10, 4) + std::string("\x01" "a", 2) + be(2, 2) +
                                             be(30, 4) + std::string("\x01" "b", 2));
        std::string inst = chunk("INST", std::string(6, '\0') + be(0, 2) + be(mode, 2) + be(1, 2) + be(2, 2) +
                                             be(0, 2) + be(0, 2) + be(0, 2));
        std::string ssnd = chunk("SSND", be(0, 4) + be(0, 4) + std::string(200, '\x02'));
        std::string body = "AIFF" + comm + mark + inst + ssnd;
        import_fixture f;
        ASSERT_TRUE(test_write_file(f.dir + "loop.aiff", "FORM" + be((uint32_t)body.size(), 4) + body));
        ASSERT_EQ(f.load("loop.aiff"), 0) << sampler_load_error();
        const sampler_sample *h = f.header(0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->length, 100);
        EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, mode == 2 ? SAMPLER_LOOP_PINGPONG : SAMPLER_LOOP_FORWARD);
        EXPECT_EQ(h->loop_start, 10);
        EXPECT_EQ(h->loop_length, 20);
    }
}

TEST(SampleImport, SlotLoadKeepsTheRestOfTheInstrument)
{
    import_fixture f;
    f.run("sox -n -r 44100 -c 1 -b 16 a.flac synth 0.01 sine 440 && sox -n -r 44100 -c 2 -b 16 b.aiff synth 0.02 sine 220");
    ASSERT_EQ(f.load("a.flac"), 0);
    std::strcpy(f.ins()->name, "mine");
    ASSERT_EQ(f.load("b.aiff", 2), 0) << sampler_load_error();
    EXPECT_STREQ(f.ins()->name, "mine");
    EXPECT_EQ(f.ins()->samples_num, 3);
    EXPECT_EQ(f.header(0)->length, 441);
    EXPECT_EQ(f.header(1), nullptr);
    ASSERT_NE(f.header(2), nullptr);
    EXPECT_EQ(f.header(2)->length, 882);
    EXPECT_EQ(f.header(2)->type, SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO);
}

// Refused files leave the synth as it was and say why, naming the limit.
TEST(SampleImport, RefusalsNameTheLimitAndChangeNothing)
{
    struct refusal {
        const char *make; // command making in.*
        const char *file;
        const char *says;
    };
    const refusal cases[] = {
        {"sox -n -r 44100 -c 3 -b 16 in.flac synth 0.01 sine 440", "in.flac", "3 channels; the Sampler plays 2 channels at most"},
        {"sox -n -r 8000 -c 1 -b 8 in.flac trim 0 4200", "in.flac", "limit of 33554432 frames"},
        {"head -c 3000 /dev/urandom > in.flac", "in.flac", "not a sample in a format Kvarel reads"},
        {"sox -n -r 44100 -c 1 -b 16 in.flac synth 0.01 sine 440 && head -c 60 in.flac > cut.flac", "cut.flac", ""},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.make);
        import_fixture f;
        f.run("sox -n -r 44100 -c 1 -b 16 keep.flac synth 0.01 sine 440");
        ASSERT_EQ(f.load("keep.flac"), 0);
        std::strcpy(f.ins()->name, "keep");
        f.run(c.make);
        EXPECT_EQ(f.load(c.file), -1);
        EXPECT_NE(std::string(sampler_load_error()).find(c.says), std::string::npos) << sampler_load_error();
        EXPECT_STRNE(sampler_load_error(), "");
        EXPECT_STREQ(f.ins()->name, "keep");
        ASSERT_NE(f.header(0), nullptr);
        EXPECT_EQ(f.header(0)->length, 441);
        EXPECT_EQ(f.load(c.file, 1), -1) << "into a slot";
        EXPECT_EQ(f.header(1), nullptr);
    }
}
