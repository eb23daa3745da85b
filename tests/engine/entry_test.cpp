/*
 * Tests the engine's entry point in two ways: splitting and joining a command line, and a full
 * start-up and shutdown run. `run_engine` writes a profile into a scratch folder and runs
 * `engine_main` there in a child process under EXPECT_EXIT. Before exiting, the child writes the
 * window manager's device flags and argument count to a file. The parent then reads that file and
 * the folder's log back. Each death test judges the run by the log's opening, its memory report,
 * its error lines, and the device flags the profile produced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "test_support.h"
#include "wm/wm.h"

TEST(Entry, CommandLineSplitsAtSpaces)
{
    struct {
        const char *line;
        std::vector<std::string> args;
    } cases[] = {
        {"a  b c", {"prog", "a", "b", "c"}},
        {"", {}},
        {"   ", {"prog"}},
        {"song.kvarel", {"prog", "song.kvarel"}},
    };
    for (const auto &c : cases) {
        // Room for the longest line plus one terminator for each argument.
        char storage[ENGINE_CMDLINE_MAX + ENGINE_MAX_ARGS];
        char *args[ENGINE_MAX_ARGS];
        int count = engine_split_args(c.line, storage, sizeof storage, args);
        EXPECT_EQ(std::vector<std::string>(args, args + count), c.args) << c.line;
    }
    std::string many;
    // 100 words are more than the limit, so the count stops at ENGINE_MAX_ARGS.
    for (int i = 0; i < 100; i++)
        many += "x ";
    char storage[ENGINE_CMDLINE_MAX + ENGINE_MAX_ARGS];
    char *args[ENGINE_MAX_ARGS];
    EXPECT_EQ(engine_split_args(many.c_str(), storage, sizeof storage, args), ENGINE_MAX_ARGS);

    char *argv[] = {const_cast<char *>("kvarel"), const_cast<char *>("a"), const_cast<char *>("b")};
    char joined[16];
    // argv[0] is left out and the rest are joined with single spaces, giving "a b" within 16
    // bytes.
    engine_join_args(3, argv, joined, sizeof joined);
    EXPECT_STREQ(joined, "a b");
}

namespace {
// Runs the whole start-up and shutdown in a child process (it ends with the memory
// report, which releases every block) inside a folder holding `profile_text` (an empty
// profile for null: the folder keeps the log, as a portable set-up does).
struct entry_run {
    std::string log;
    int device_flags = -1;
};

entry_run run_engine(const char *name, const char *profile_text)
{
    std::string dir = test_scratch_dir(name);
    test_write_file(dir + "kvarel_config.ini", profile_text ? profile_text : "");
    std::string flags_file = dir + "flags";
    // In the child, a failed chdir exits with 2. EXPECT_EXIT wants exit code 0 and accepts any
    // stderr text.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0)
                std::exit(2);
            int code = engine_main(nullptr, nullptr, "a b", 0);
            test_write_file(flags_file, std::to_string(engine_wm()->device_flags) + " " +
                                            std::to_string(engine_wm()->argc));
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
    entry_run run;
    run.log = test_read_file(dir + "kvarel_log.txt");
    std::string flags = test_read_file(flags_file);
    int argc = 0;
    // If the child never wrote the file, device_flags stays -1 and argc stays 0, and the argc
    // check fails.
    std::sscanf(flags.c_str(), "%d %d", &run.device_flags, &argc);
    // "a b" plus the program name makes argc 3.
    EXPECT_EQ(argc, 3);
    return run;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(EntryDeathTest, NormalRunLogsBannerAndEndsWithReportAndBye)
{
    entry_run run = run_engine("entry_plain", nullptr);
    // rfind at position 0 tests that the log starts with the banner text.
    EXPECT_EQ(run.log.rfind("\n\nDovrin Engine v1.5\nJan 12 2009\n\nSTARTING...\n\n\n", 0), 0u) << run.log;
    size_t report = run.log.find("Max dynamic memory used: ");
    ASSERT_NE(report, std::string::npos);
    EXPECT_TRUE(contains(run.log, "\n0 0\n\n\nBYE !\n\n\n")) << "everything freed, then BYE";
    // "BYE !" must close the log: the distance from its last occurrence to the end equals the
    // text's own length.
    EXPECT_EQ(run.log.size() - run.log.rfind("\n\nBYE !\n\n\n"), std::string("\n\nBYE !\n\n\n").size());
    EXPECT_FALSE(contains(run.log, "ERROR. Sampling"));
    EXPECT_FALSE(contains(run.log, "FREE "));
    EXPECT_EQ(run.device_flags, 1);
}

TEST(EntryDeathTest, ProfileSettingsReachTheDevices)
{
    struct {
        const char *profile;
        bool low_error, device_error;
        int flags;
        const char *stream_line;
    } cases[] = {
        {"frequency 22050\n", true, true, 1, "Sound freq: 22050"},
        {"frequency 48000\n", false, true, 1, "Sound freq: 48000"},
        {"frequency 44100\nnoborder 0\n", false, false, 3, "Sound freq: 44100"},
        {"noborder\n", false, false, 1, "Sound freq: 44100"}, // a key alone on the last line is dropped
    };
    int i = 0;
    for (const auto &c : cases) {
        entry_run run = run_engine(("entry_profile" + std::to_string(i++)).c_str(), c.profile);
        EXPECT_EQ(contains(run.log, "ERROR. Sampling frequency must be >= 44100\n"), c.low_error) << c.profile;
        EXPECT_EQ(contains(run.log, "ERROR. Sampling frequency must be 44100 for this device\n"), c.device_error)
            << c.profile;
        EXPECT_TRUE(contains(run.log, c.stream_line)) << c.profile;
        EXPECT_EQ(run.device_flags, c.flags) << c.profile;
    }
}
