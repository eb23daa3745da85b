// WAV export: headers and samples of 16-bit and float files, read back by independent
// readers (Python's wave module, sox's soxi) and by the test itself; when the song starts
// in the file; progress reports; cancelling; failures that leave an older file alone.
// The song probe outputs constant samples, so every sample of the file is known.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "song_probe.h"
#include "test_support.h"

using namespace song_test;

namespace {

constexpr int LINE = 5292; // frames per line at 44100 Hz, bpm 125, speed 6

bool have_tool(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its standard output, trailing newline removed.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    int s = pclose(pipe);
    if (status)
        *status = s;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// What Python's wave module reads: channels, sample width, rate, frames, then the
// smallest and largest sample of each channel.
std::string python_wave(const std::string &path)
{
    const char *script = "import sys, wave, array\n"
                         "w = wave.open(sys.argv[1], 'rb')\n"
                         "n = w.getnframes()\n"
                         "a = array.array('h', w.readframes(n))\n"
                         "if sys.byteorder == 'big': a.byteswap()\n"
                         "l, r = a[0::2], a[1::2]\n"
                         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n,\n"
                         "      min(l or [0]), max(l or [0]), min(r or [0]), max(r or [0]))\n";
    std::string py = test_scratch_dir("wav_python") + "read.py";
    test_write_file(py, script);
    return run("python3 " + py + " '" + path + "' 2>&1");
}

uint32_t le32_at(const std::string &b, size_t at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(b.data() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16_at(const std::string &b, size_t at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(b.data() + at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

float float_at(const std::string &b, size_t at)
{
    uint32_t bits = le32_at(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A song of `lines` lines of one channel, a probe note on each line, played by a probe
// that writes (left, right) as its samples.
struct probe_song : test_engine {
    explicit probe_song(int lines, int16_t left = 100, int16_t right = -2000) : test_engine(0, 1)
    {
        if (lines > 0) {
            int slot = kvarel_new_pattern(lines, 1, 0, 0, e);
            for (int line = 0; line < lines && line < 4; line++)
                cell(slot, line, 0) = note_cell(49 + line, PROBE_SYNTH);
        }
        probe.out[0] = left;
        probe.out[1] = right;
    }
};

std::vector<int> progress_values;
void record_progress(void *, int value) { progress_values.push_back(value); }
void cancel_on_first_report(void *, int value)
{
    progress_values.push_back(value);
    export_cancel = 1;
}

} // namespace

TEST(WavExport, SixteenBitFileHeaderSamplesAndTiming)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string dir = test_scratch_dir("wav_int16");
    probe_song song(2);
    // Playing when the export starts: it is stopped first, and again at the end.
    ASSERT_EQ(kvarel_queue_play(song.e), 1);
    song.render(1000);
    ASSERT_EQ(song->playing, 1);
    probe_reset();
    probe.out[0] = 100;
    probe.out[1] = -2000;
    int depth = sound_stream_stop_depth();

    std::string path = dir + "song.wav";
    ASSERT_EQ(kvarel_export_to_wav(path.c_str(), 0, nullptr, nullptr, song.e), 0);
    EXPECT_EQ(song->playing, 0);
    EXPECT_EQ(sound_stream_stop_depth(), depth);
    EXPECT_TRUE(test_temporary_names(dir).empty());

    const int frames = 2 * LINE;
    std::string bytes = test_read_file(path);
    ASSERT_EQ(bytes.size(), 44u + frames * 4u);
    EXPECT_EQ(le32_at(bytes, 4), frames * 4u + 36);
    EXPECT_EQ(le32_at(bytes, 16), 16u);
    EXPECT_EQ(le16_at(bytes, 20), 1);         // PCM
    EXPECT_EQ(le32_at(bytes, 28), 44100u * 4); // bytes per second
    EXPECT_EQ(le16_at(bytes, 32), 4);
    EXPECT_EQ(le32_at(bytes, 40), frames * 4u);
    // 100 / 1024 of full scale is 3200; -2000 is below -1024 and clips.
    EXPECT_EQ(python_wave(path), "2 2 44100 10584 3200 3200 -32768 -32768");

    // Line 0 starts before the first frame of the file (the probe had rendered 1000
    // frames before the export), line 1 one line later.
    std::vector<probe_event> on;
    for (const probe_event &ev : probe_events(MODNET_CMD_NOTE_ON))
        if (ev.frame < 1000 + frames) // the song's loop back to line 0 falls after the file
            on.push_back(ev);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].frame, 1000);
    EXPECT_EQ(on[1].frame, 1000 + LINE);

    // An empty song gives a file with an empty data chunk.
    probe_song empty(0);
    ASSERT_EQ(kvarel_export_to_wav((dir + "empty.wav").c_str(), 0, nullptr, nullptr, empty.e), 0);
    EXPECT_EQ(test_read_file(dir + "empty.wav").size(), 44u);
    EXPECT_EQ(python_wave(dir + "empty.wav"), "2 2 44100 0 0 0 0 0");
}

TEST(WavExport, FloatFileHoldsTheNetworkOutputOver1024)
{
    if (!have_tool("soxi"))
        GTEST_SKIP() << "soxi (sox) is not installed";
    std::string dir = test_scratch_dir("wav_float");
    probe_song song(3, 1023, -2000);
    std::string path = dir + "song.wav";
    ASSERT_EQ(kvarel_export_to_wav(path.c_str(), 1, nullptr, nullptr, song.e), 0);

    const int frames = 3 * LINE;
    std::string bytes = test_read_file(path);
    ASSERT_EQ(bytes.size(), 44u + frames * 8u);
    EXPECT_EQ(le32_at(bytes, 4), frames * 8u + 36);
    EXPECT_EQ(le16_at(bytes, 20), 3); // IEEE float
    EXPECT_EQ(le16_at(bytes, 34), 32);
    EXPECT_EQ(le32_at(bytes, 28), 44100u * 8);
    EXPECT_EQ(run("soxi -c '" + path + "'"), "2");
    EXPECT_EQ(run("soxi -r '" + path + "'"), "44100");
    EXPECT_EQ(run("soxi -s '" + path + "'"), std::to_string(frames));
    EXPECT_EQ(run("soxi -b '" + path + "'"), "32");
    EXPECT_EQ(run("soxi -e '" + path + "'"), "Floating Point PCM");
    // Not clipped: the float file keeps what the network made.
    for (int frame : {0, 1, LINE, frames - 1}) {
        EXPECT_EQ(float_at(bytes, 44 + frame * 8), 1023.0f / 1024.0f) << frame;
        EXPECT_EQ(float_at(bytes, 44 + frame * 8 + 4), -2000.0f / 1024.0f) << frame;
    }
}

TEST(WavExport, ProgressAndCancel)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string dir = test_scratch_dir("wav_progress");
    probe_song song(189); // 189 lines of 5292 frames: 1000188 frames
    ASSERT_EQ(kvarel_get_song_length(song.e), 1000188);

    progress_values.clear();
    ASSERT_EQ(kvarel_export_to_wav((dir + "all.wav").c_str(), 0, record_progress, nullptr, song.e), 0);
    // A report after every 65536 frames (two pieces), telling the frames done before the
    // piece in 1/256 of the song: 32768 / (1000188 >> 8) = 8 first.
    ASSERT_EQ(progress_values.size(), 15u);
    EXPECT_EQ(progress_values[0], 8);
    for (size_t i = 1; i < progress_values.size(); i++)
        EXPECT_GT(progress_values[i], progress_values[i - 1]);
    EXPECT_LT(progress_values.back(), 256);
    EXPECT_EQ(python_wave(dir + "all.wav"), "2 2 44100 1000188 3200 3200 -32768 -32768");

    // Cancelled at the first report: a complete file of the 65536 frames written.
    progress_values.clear();
    ASSERT_EQ(kvarel_export_to_wav((dir + "cut.wav").c_str(), 0, cancel_on_first_report, nullptr, song.e), 1);
    EXPECT_EQ(progress_values.size(), 1u);
    EXPECT_EQ(export_cancel, 0);
    std::string bytes = test_read_file(dir + "cut.wav");
    EXPECT_EQ(bytes.size(), 44u + 65536u * 4);
    EXPECT_EQ(le32_at(bytes, 4), 65536u * 4 + 36);
    EXPECT_EQ(le32_at(bytes, 40), 65536u * 4);
    EXPECT_EQ(python_wave(dir + "cut.wav"), "2 2 44100 65536 3200 3200 -32768 -32768");
    EXPECT_EQ(song->playing, 0);
}

TEST(WavExport, FailureLeavesTheOlderFile)
{
    std::string dir = test_scratch_dir("wav_fail");
    probe_song song(2);
    int depth = sound_stream_stop_depth();

    errno = 0;
    EXPECT_EQ(kvarel_export_to_wav((dir + "nowhere/x.wav").c_str(), 0, nullptr, nullptr, song.e), -1);
    EXPECT_EQ(errno, ENOENT);

    const std::string old = "an older file";
    test_write_file(dir + "full.wav", old);
    {
        test_file_size_limit full(static_cast<long>(old.size()));
        EXPECT_EQ(kvarel_export_to_wav((dir + "full.wav").c_str(), 1, nullptr, nullptr, song.e), -1);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(test_read_file(dir + "full.wav"), old);

    EXPECT_EQ(kvarel_export_to_wav((dir + "x.wav").c_str(), 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(song->playing, 0);
    EXPECT_EQ(sound_stream_stop_depth(), depth);
    EXPECT_EQ(export_cancel, 0);
}

// FLAC: a cancelled export is a complete, shorter stream whose header counts the frames
// written; a full disk fails it and leaves the older file.
TEST(WavExport, FlacCancelledIsCompleteAndFailureLeavesTheOlderFile)
{
    if (!have_tool("soxi"))
        GTEST_SKIP() << "soxi (sox) is not installed";
    std::string dir = test_scratch_dir("flac_export");
    probe_song song(189);
    for (int format : {KVAREL_EXPORT_FLAC16, KVAREL_EXPORT_FLAC24}) {
        SCOPED_TRACE(format);
        std::string path = dir + "cut" + std::to_string(format) + ".flac";
        progress_values.clear();
        ASSERT_EQ(kvarel_export_song(path.c_str(), format, cancel_on_first_report, nullptr, song.e), 1);
        EXPECT_EQ(export_cancel, 0);
        EXPECT_EQ(run("soxi -t '" + path + "'"), "flac");
        EXPECT_EQ(run("soxi -s '" + path + "'"), "65536");
        EXPECT_EQ(run("soxi -b '" + path + "'"), format == KVAREL_EXPORT_FLAC16 ? "16" : "24");
        // 100 / 1024 of full scale and a clipped -2000, at either depth.
        EXPECT_EQ(run("sox '" + path + "' -n stat 2>&1 | grep -E '^(Maximum|Minimum) amplitude' | tr -s ' '"),
                  "Maximum amplitude: 0.097656\nMinimum amplitude: -1.000000");
    }

    const std::string old = "an older file";
    test_write_file(dir + "full.flac", old);
    {
        test_file_size_limit full(static_cast<long>(old.size()));
        EXPECT_EQ(kvarel_export_song((dir + "full.flac").c_str(), KVAREL_EXPORT_FLAC16, nullptr, nullptr, song.e), -1);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(test_read_file(dir + "full.flac"), old);
    EXPECT_TRUE(test_temporary_names(dir).empty());
    EXPECT_EQ(kvarel_export_song((dir + "x.flac").c_str(), 7, nullptr, nullptr, song.e), -1);
    EXPECT_EQ(kvarel_export_format_of_name("A.FLAC"), KVAREL_EXPORT_FLAC16);
    EXPECT_EQ(kvarel_export_format_of_name("a.flac.wav"), KVAREL_EXPORT_WAV16);
}
