// Rendering songs to WAV files is repeatable: the committed small song renders, here and
// through kvarel-render, to files whose FNV-1a 64 checksums equal the ones committed
// beside it (tests/fixtures/songs/checksums.txt). And kvarel-render's command line:
// options, messages, exit status.
#include <gtest/gtest.h>

#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/platform.h"
#include "song/song.h"
#include "test_support.h"

namespace {

const std::string songs = std::string(KVAREL_FIXTURES) + "/songs/";

uint64_t fnv1a64(const std::string &bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex64(uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// "small.kvarel int16" -> checksum text, from checksums.txt (lines "<song> <format> <hex>").
std::map<std::string, std::string> committed_checksums()
{
    std::map<std::string, std::string> out;
    std::istringstream in(test_read_file(songs + "checksums.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string song, format, sum;
        if (line.empty() || line[0] == '#' || !(fields >> song >> format >> sum))
            continue;
        out[song + " " + format] = sum;
    }
    return out;
}

// An engine at the default frequency, closed and freed on scope exit.
struct engine_block {
    kvarel_engine *e;
    engine_block()
    {
        e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "render_test"));
        kvarel_engine_init(0, e);
    }
    ~engine_block()
    {
        kvarel_engine_close(e);
        mem_free(e);
    }
    engine_block(const engine_block &) = delete;
    engine_block &operator=(const engine_block &) = delete;
};

// Loads the song and exports it; the WAV file's bytes (empty on failure).
std::string export_song(const std::string &song, int use_float, const std::string &out)
{
    engine_block engine;
    if (kvarel_load_song(song.c_str(), engine.e) != 0)
        return {};
    if (kvarel_export_to_wav(out.c_str(), use_float, nullptr, nullptr, engine.e) != 0)
        return {};
    return test_read_file(out);
}

struct tool_result {
    int status; // exit status, -1 when it did not exit normally
    std::string out, err;
};

// Runs kvarel-render with the arguments (already quoted for the shell).
tool_result run_tool(const std::string &arguments)
{
    std::string dir = test_scratch_dir("render_tool_io");
    std::string command = std::string("'") + KVAREL_RENDER_PATH + "' " + arguments + " >'" + dir + "out' 2>'" +
                          dir + "err' </dev/null";
    int raw = std::system(command.c_str());
    tool_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = test_read_file(dir + "out");
    r.err = test_read_file(dir + "err");
    return r;
}

} // namespace

// Makes checksums.txt again after a deliberate change to the sound (review the diff):
//   kvarel_tests --gtest_also_run_disabled_tests --gtest_filter='RenderChecksums.DISABLED_*'
TEST(RenderChecksums, DISABLED_WriteCommittedChecksums)
{
    std::string dir = test_scratch_dir("render_write_sums");
    std::ofstream out(songs + "checksums.txt");
    out << "# FNV-1a 64 of the WAV files that kvarel-render writes for each song at 44100 Hz\n";
    out << "# (made by RenderChecksums.DISABLED_WriteCommittedChecksums; see README.md)\n";
    for (int use_float : {0, 1}) {
        std::string bytes = export_song(songs + "small.kvarel", use_float, dir + "small.wav");
        ASSERT_FALSE(bytes.empty());
        out << "small.kvarel " << (use_float ? "float" : "int16") << " " << hex64(fnv1a64(bytes)) << "\n";
    }
}

TEST(RenderChecksums, SmallSongRendersToTheCommittedBytes)
{
    std::map<std::string, std::string> sums = committed_checksums();
    ASSERT_EQ(sums.size(), 2u) << "checksums.txt is missing or incomplete";
    std::string dir = test_scratch_dir("render_sums");
    for (int use_float : {0, 1}) {
        std::string key = std::string("small.kvarel ") + (use_float ? "float" : "int16");
        SCOPED_TRACE(key);
        std::string first = export_song(songs + "small.kvarel", use_float, dir + "a.wav");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(hex64(fnv1a64(first)), sums[key]);
        // The song is not all silence: the bytes are a render, not a header and zeros.
        EXPECT_NE(first.find_first_not_of('\0', 44), std::string::npos);
        // A second render in a fresh engine gives the same bytes.
        EXPECT_EQ(export_song(songs + "small.kvarel", use_float, dir + "b.wav"), first);
    }
}

#ifdef KVAREL_RENDER_PATH

TEST(RenderTool, WritesTheSameFileAsTheExport)
{
    std::map<std::string, std::string> sums = committed_checksums();
    std::string dir = test_scratch_dir("render_tool");
    tool_result r = run_tool("'" + songs + "small.kvarel' '" + dir + "a.wav'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ""); // the engine's log stays quiet
    EXPECT_EQ(r.err, ""); // no progress bar: standard error is not a terminal
    EXPECT_EQ(hex64(fnv1a64(test_read_file(dir + "a.wav"))), sums["small.kvarel int16"]);

    r = run_tool("--float '" + songs + "small.kvarel' '" + dir + "f.wav'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex64(fnv1a64(test_read_file(dir + "f.wav"))), sums["small.kvarel float"]);

    // Another frequency: the header says so and the song lasts as long in seconds.
    r = run_tool("'" + songs + "small.kvarel' '" + dir + "h.wav' --freq 22050");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string half = test_read_file(dir + "h.wav");
    ASSERT_GT(half.size(), 44u);
    const auto *b = reinterpret_cast<const uint8_t *>(half.data());
    EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16, 22050);
    // 16 lines at 150 bpm, speed 6: 16 * 6 * ((22050 * 15360 / 150) / 24) / 256 frames.
    EXPECT_EQ(half.size(), 44u + 16u * 6 * ((22050 * 15360 / 150) / 24) / 256 * 4);
}

// The formats of one song with every module: sox decodes each FLAC file to exactly the
// samples of the WAV file of its depth, and the 24-bit samples are the 16-bit ones * 256
// (where 16 bits clip at the top, 24 bits clip at their own top).
TEST(RenderTool, FlacAndWavFormatsHoldTheSameSamples)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    std::string dir = test_scratch_dir("render_formats");
    const std::string song = "'" + songs + "all_modules.kvarel' '" + dir;
    struct format_case {
        const char *file;
        const char *option;
    };
    const format_case runs[] = {
        {"a.wav", ""}, {"a.flac", ""}, {"b.wav", " --format wav24"}, {"b.flac", " --format flac24"},
        {"c.out", " --format flac16 --quiet"},
    };
    for (const format_case &c : runs) {
        tool_result r = run_tool(song + c.file + "'" + c.option);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.file;
    }
    std::string wav16 = test_read_file(dir + "a.wav").substr(44);
    std::string wav24 = test_read_file(dir + "b.wav");
    ASSERT_GT(wav24.size(), 44u);
    EXPECT_EQ(wav24[34], 24); // bits per sample
    EXPECT_EQ(wav24[32], 6);  // bytes per frame
    wav24 = wav24.substr(44);
    ASSERT_EQ(wav24.size() / 3, wav16.size() / 2);
    ASSERT_NE(wav16.find_first_not_of('\0'), std::string::npos);

    auto decode = [&](const std::string &name, int bits) {
        std::string raw = dir + name + ".raw";
        std::string command = "sox -t flac '" + dir + name + "' -t raw -e signed-integer -L -b " +
                              std::to_string(bits) + " '" + raw + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return test_read_file(raw);
    };
    EXPECT_TRUE(decode("a.flac", 16) == wav16);
    EXPECT_TRUE(decode("c.out", 16) == wav16);
    EXPECT_TRUE(decode("b.flac", 24) == wav24);

    size_t mismatches = 0;
    for (size_t i = 0; i < wav16.size() / 2; i++) {
        const auto *p16 = reinterpret_cast<const uint8_t *>(wav16.data() + 2 * i);
        const auto *p24 = reinterpret_cast<const uint8_t *>(wav24.data() + 3 * i);
        int v16 = static_cast<int16_t>(p16[0] | p16[1] << 8);
        int v24 = static_cast<int32_t>(static_cast<uint32_t>(p24[0] << 8 | p24[1] << 16 | p24[2] << 24)) >> 8;
        if (v24 != (v16 == 32767 ? 8388607 : v16 * 256))
            mismatches++;
    }
    EXPECT_EQ(mismatches, 0u);
}

// On a terminal (given by script(1)) the progress bar shows the share done, the time
// taken and the speed; --quiet silences it.
TEST(RenderTool, ProgressBarOnATerminalUnlessQuiet)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script is not installed";
    std::string dir = test_scratch_dir("render_terminal");
    for (bool quiet : {false, true}) {
        std::string command = std::string("script -qec \"'") + KVAREL_RENDER_PATH + "' '" + songs +
                              "small.kvarel' '" + dir + "a.flac'" + (quiet ? " --quiet" : "") + "\" /dev/null >'" +
                              dir + "tty' 2>&1 </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string seen = test_read_file(dir + "tty");
        if (quiet) {
            EXPECT_EQ(seen, "");
            continue;
        }
        size_t last = seen.rfind("\rrendering [");
        ASSERT_NE(last, std::string::npos) << seen;
        EXPECT_NE(seen.find("] 100%  0:", last), std::string::npos) << seen;
        EXPECT_NE(seen.find("x real time", last), std::string::npos) << seen;
    }
}

// A range is the whole song's render cut at its lines' frames (the lines before it are
// rendered, so it sounds as in the song); loops repeat the song; a tail adds at most the
// seconds asked for after the range.
TEST(RenderTool, RangesLoopsAndTails)
{
    std::string dir = test_scratch_dir("render_ranges");
    const std::string song = songs + "all_modules.kvarel";
    int from = 0, to = 0, last_line = 0, length = 0;
    {
        engine_block engine;
        ASSERT_EQ(kvarel_load_song(song.c_str(), engine.e), 0);
        ASSERT_EQ(kvarel_get_song_lines(engine.e), 48);
        from = kvarel_get_line_frame(2, engine.e);
        to = kvarel_get_line_frame(6, engine.e);
        last_line = kvarel_get_line_frame(47, engine.e);
        length = kvarel_get_song_length(engine.e);
        ASSERT_EQ(kvarel_get_line_frame(48, engine.e), length);
        ASSERT_LT(0, from);
        ASSERT_LT(from, to);
    }
    auto data = [&](const std::string &arguments, const std::string &name) {
        tool_result r = run_tool("'" + song + "' '" + dir + name + "' " + arguments);
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
        std::string bytes = test_read_file(dir + name);
        return bytes.size() >= 44 ? bytes.substr(44) : std::string();
    };
    const std::string whole = data("", "whole.wav");
    ASSERT_EQ(whole.size(), static_cast<size_t>(length) * 4);

    EXPECT_TRUE(data("--from 2 --to 5 --tail 0", "range.wav") == whole.substr(from * 4, (to - from) * 4u));
    EXPECT_TRUE(data("--from 47 --tail 0", "last.wav") == whole.substr(last_line * 4u));
    std::string tail = data("--from 2 --to 5 --tail 2", "tail.wav");
    EXPECT_GT(tail.size(), (to - from) * 4u);
    EXPECT_LE(tail.size(), (to - from + 2 * 44100) * 4u);
    EXPECT_TRUE(tail.substr(0, (to - from) * 4u) == whole.substr(from * 4, (to - from) * 4u));

    std::string loops = data("--loops 2 --tail 0", "loops.wav");
    ASSERT_EQ(loops.size(), 2 * whole.size());
    EXPECT_TRUE(loops.substr(0, whole.size()) == whole);
    EXPECT_NE(loops.substr(whole.size()).find_first_not_of('\0'), std::string::npos);

    // Bad ranges: status 2 and no file.
    struct bad_case {
        std::string arguments, err;
    };
    const bad_case bad[] = {
        {"--from 48", "kvarel-render: the range is beyond the song '" + song + "': its lines are 0 to 47\n"},
        {"--to 48", "kvarel-render: the range is beyond the song '" + song + "': its lines are 0 to 47\n"},
        {"--from 5 --to 4", "kvarel-render: the range ends (--to 4) before it starts (--from 5)\n"},
        {"--loops 2 --from 1", "kvarel-render: --loops plays the whole song: it cannot be given with --from or --to\n"},
        {"--loops 0", "kvarel-render: invalid number of loops '0': give a whole number from 1 to 1000\n"},
        {"--tail 31", "kvarel-render: invalid tail '31': give whole seconds from 0 to 30\n"},
        {"--from -1", "kvarel-render: invalid line '-1' for --from: give a line number from 0\n"},
    };
    for (const bad_case &c : bad) {
        tool_result r = run_tool("'" + song + "' '" + dir + "bad.wav' " + c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(std::ifstream(dir + "bad.wav").good());
}

// --stems: the mix and one file per synth feeding OUT, named after the song and the
// synth; the mix is the file a plain render writes. (That the stems add up to it is
// tested on the export itself.)
TEST(RenderTool, StemsIntoAFolder)
{
    std::string dir = test_scratch_dir("render_stems");
    std::string stems = test_scratch_dir("render_stems_dir");
    const std::string song = songs + "all_modules.kvarel";
    tool_result r = run_tool("'" + song + "' --stems '" + stems + "' --format float --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_tool("'" + song + "' '" + dir + "plain.wav' --format float --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = test_folder_names(stems);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(test_read_file(stems + "all_modules.wav"), test_read_file(dir + "plain.wav"));
    for (const std::string &name : names) {
        if (name == "all_modules.wav")
            continue;
        EXPECT_EQ(name.rfind("all_modules - ", 0), 0u) << name;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[14])) &&
                    std::isdigit(static_cast<unsigned char>(name[15])) && name[16] == ' ')
            << name;
        EXPECT_EQ(test_read_file(stems + name).size(), test_read_file(dir + "plain.wav").size()) << name;
    }
}

TEST(RenderTool, CommandLineMessagesAndStatus)
{
    std::string dir = test_scratch_dir("render_tool_errors");
    test_write_file(dir + "text.kvarel", "not a song");
    const std::string small = "'" + songs + "small.kvarel'";
    struct cli_case {
        std::string arguments;
        int status;
        std::string err; // expected standard error (whole text)
    };
    const cli_case cases[] = {
        {"'" + dir + "nope.kvarel' '" + dir + "o.wav'", 1,
         "cannot open song '" + dir + "nope.kvarel': No such file or directory\n"},
        {"'" + dir + "text.kvarel' '" + dir + "o.wav'", 1,
         "cannot load song '" + dir + "text.kvarel': it is not a song file or is damaged\n"},
        // Bad arguments end with status 2 before anything is rendered or written.
        {small + " '" + dir + "no/such/folder.wav'", 2,
         "kvarel-render: cannot write '" + dir + "no/such/folder.wav': its folder '" + dir +
             "no/such' does not exist\n"},
        {small + " '" + dir + "o.wav' --format mp3", 2,
         "kvarel-render: unknown format 'mp3': give one of wav16, wav24, float, flac, flac16, flac24\n"},
        {small + " '" + dir + "o.wav' --format flac", 2,
         "kvarel-render: the format asked for does not match the name '" + dir + "o.wav' (see --format)\n"},
        {small + " '" + dir + "o.FLAC' --format wav24", 2,
         "kvarel-render: the format asked for does not match the name '" + dir + "o.FLAC' (see --format)\n"},
        {"", 2, "kvarel-render: give a song file and a WAV file to write (see --help)\n"},
        {small + " --stems '" + dir + "no/such'", 2,
         "kvarel-render: cannot write stems into '" + dir + "no/such': there is no such folder\n"},
        {small + " --stems '" + dir + "' '" + dir + "o.wav'", 2,
         "kvarel-render: --stems writes the mix into its folder too: give no output file with it\n"},
        {small + " a.wav b.wav", 2, "kvarel-render: too many arguments: 'b.wav' (see --help)\n"},
        {small + " a.wav --loud", 2, "kvarel-render: unknown option '--loud' (see --help)\n"},
        {small + " a.wav --freq", 2, "kvarel-render: option --freq needs a value (HZ)\n"},
        {small + " a.wav --freq 44k", 2,
         "kvarel-render: invalid frequency '44k': give a whole number of Hz from 1000 to 384000\n"},
    };
    for (const cli_case &c : cases) {
        SCOPED_TRACE(c.arguments);
        tool_result r = run_tool(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(std::ifstream(dir + "o.wav").good());
    EXPECT_FALSE(std::ifstream(dir + "o.FLAC").good());

    tool_result help = run_tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: kvarel-render SONG.kvarel OUT.wav", 0), 0u);
    for (const char *option : {"--float", "--freq HZ", "--format F", "--quiet", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Damaged songs, made from the small song: what the reader dropped is printed as
// warnings; a song that still holds patterns renders as far as it loaded, one that
// holds none fails without writing a WAV file.
TEST(RenderTool, DamagedSongsWarnAndRenderWhatLoadedOrFail)
{
    std::string dir = test_scratch_dir("render_tool_damaged");
    const std::string small = test_read_file(songs + "small.kvarel");
    const size_t pchn = small.find("PCHN");
    const size_t pdta = small.find("PDTA");
    ASSERT_NE(pchn, std::string::npos);
    ASSERT_NE(pdta, std::string::npos);
    ASSERT_EQ(small.compare(pchn + 4, 4, std::string("\4\0\0\0", 4)), 0) << "PCHN holds one 32-bit value";
    {
        engine_block empty; // no pattern at all
        ASSERT_EQ(kvarel_save_song((dir + "empty.kvarel").c_str(), empty.e), 0);
    }
    struct damage_case {
        const char *name;
        std::string bytes;
        int status;
        std::vector<std::string> lines; // standard error, line by line
    };
    const damage_case cases[] = {
        {"cut10", small.substr(0, 10), 1,
         {"warning: '@': file ends inside a chunk header (2 bytes left)",
          "nothing to render in '@': it is damaged and no pattern of its timeline could be read"}},
        {"pchn0", small.substr(0, pchn + 4) + std::string(4, '\0') + small.substr(pchn + 12), 1,
         {"warning: '@': chunk PCHN holds 0 bytes instead of 4; dropped",
          "warning: '@': pattern in slot 0 has 16 lines and 0 channels, out of range; dropped",
          "nothing to render in '@': it is damaged and no pattern of its timeline could be read"}},
        {"lying_size", small.substr(0, pdta + 4) + "\xff\xff\xff\x7f" + small.substr(pdta + 8), 1,
         {"warning: '@': chunk PDTA of 2147483647 bytes runs past the end of the file (" +
              std::to_string(small.size() - pdta - 8) + " bytes left)",
          "nothing to render in '@': it is damaged and no pattern of its timeline could be read"}},
        {"cut_in_synths", small.substr(0, small.size() * 2 / 3), 0,
         {"warning: '@': file ends inside a chunk header (6 bytes left)",
          "warning: '@': song file ends inside a synth slot; it is dropped",
          "warning: '@': 1 links name no synth; cut"}},
        {"empty", test_read_file(dir + "empty.kvarel"), 1, {"nothing to render in '@': its timeline holds no pattern"}},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string song = dir + c.name + ".kvarel", wav = dir + c.name + ".wav";
        ASSERT_TRUE(test_write_file(song, c.bytes));
        tool_result r = run_tool("'" + song + "' '" + wav + "'");
        EXPECT_EQ(r.status, c.status);
        std::string expected;
        for (std::string line : c.lines)
            expected += line.replace(line.find('@'), 1, song) + "\n";
        EXPECT_EQ(r.err, expected);
        std::string written = test_read_file(wav);
        if (c.status == 0)
            EXPECT_GT(written.size(), 44u + 4u * 44100) << "the patterns that loaded, a second and more";
        else
            EXPECT_FALSE(std::ifstream(wav).good()) << "no empty WAV file";
    }
}

// "-" and /dev/stdout: the WAV goes to standard output, byte for byte what a file gets,
// whether standard output is a pipe or a redirected file, and nothing else is printed
// there (not even the engine's log under --verbose).
TEST(RenderTool, StandardOutputCarriesTheSameBytesAsAFile)
{
    std::string dir = test_scratch_dir("render_tool_stdout");
    const std::string render = std::string("'") + KVAREL_RENDER_PATH + "' '" + songs + "small.kvarel' ";
    ASSERT_EQ(run_tool("'" + songs + "small.kvarel' '" + dir + "file.wav'").status, 0);
    const std::string file = test_read_file(dir + "file.wav");
    ASSERT_GT(file.size(), 44u);
    struct stdout_case {
        const char *name;
        std::string command; // writes dir/<name> and dir/<name>.err
    };
    const stdout_case cases[] = {
        {"pipe", render + "- 2>'" + dir + "pipe.err' | cat >'" + dir + "pipe'"},
        {"dev_stdout", render + "/dev/stdout 2>'" + dir + "dev_stdout.err' | cat >'" + dir + "dev_stdout'"},
        {"verbose", render + "- --verbose 2>'" + dir + "verbose.err' | cat >'" + dir + "verbose'"},
        {"redirected", render + "- 2>'" + dir + "redirected.err' >'" + dir + "redirected'"},
        {"appended", render + "- 2>'" + dir + "appended.err' >>'" + dir + "appended'"},
    };
    // Appending (">>") to an empty file is writing it; to a file that holds something it
    // is refused with a sentence (below), and the file keeps what it held.
    ASSERT_TRUE(test_write_file(dir + "appended", ""));
    for (const stdout_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::system(("exec </dev/null; " + c.command).c_str()), 0);
        EXPECT_TRUE(test_read_file(dir + c.name) == file) << "the same bytes as the file";
        if (std::string(c.name) != "verbose")
            EXPECT_EQ(test_read_file(dir + c.name + ".err"), "");
        else
            EXPECT_NE(test_read_file(dir + c.name + ".err"), "") << "the log goes to standard error";
    }
    ASSERT_TRUE(test_write_file(dir + "kept", "what the file held\n"));
    EXPECT_NE(std::system(("exec </dev/null; " + render + "- 2>'" + dir + "kept.err' >>'" + dir + "kept'").c_str()), 0);
    EXPECT_EQ(test_read_file(dir + "kept"), "what the file held\n");
    EXPECT_NE(test_read_file(dir + "kept.err").find("opened for appending"), std::string::npos);
    EXPECT_TRUE(test_temporary_names(dir).empty());
}

// A hostile song of 100 000 unknown chunks: the first ten warnings, then one line that
// counts the rest; the song still renders.
TEST(RenderTool, LoadWarningsAreBounded)
{
    std::string dir = test_scratch_dir("render_tool_warnings");
    std::string song = test_read_file(songs + "small.kvarel");
    ASSERT_FALSE(song.empty());
    constexpr int UNKNOWN = 100000;
    std::string chunks;
    for (int i = 0; i < UNKNOWN; i++)
        chunks += std::string("ZZZZ\0\0\0\0", 8);
    song.insert(8, chunks); // right after the file's own header
    ASSERT_TRUE(test_write_file(dir + "many.kvarel", song));
    tool_result r = run_tool("'" + dir + "many.kvarel' '" + dir + "many.wav'");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u);
    const std::string prefix = "warning: '" + dir + "many.kvarel': ";
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(lines[i], prefix + "unknown chunk ZZZZ of 0 bytes in song file; skipped");
    EXPECT_EQ(lines[10], prefix + "\u2026 and " + std::to_string(UNKNOWN - 10) + " more");
    EXPECT_GT(test_read_file(dir + "many.wav").size(), 44u);
}

#endif
