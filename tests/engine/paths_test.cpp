// Where the program keeps its files: portable when the working folder holds the profile,
// else the settings under $XDG_CONFIG_HOME/kvarel/ and the rest under
// $XDG_STATE_HOME/kvarel/, with the usual defaults; a state folder that cannot be written
// is said, and the whole start-up still runs with its log kept in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The variables the rule reads, the working folder and the chosen set-up are put back
// as they were: other tests in this process rely on the portable set-up.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *var : vars)
            if (const char *value = std::getenv(var))
                saved.emplace_back(var, value);
        previous = fs::current_path();
        // This process's log would land in whatever folder a case works in.
        log_file = test_scratch_dir("log") + "log.txt";
        dprint_set_log_file(log_file.c_str());
    }
    void TearDown() override
    {
        for (const char *var : vars)
            unsetenv(var);
        for (const auto &[var, value] : saved)
            setenv(var.c_str(), value.c_str(), 1);
        std::string portable = test_scratch_dir("portable");
        test_write_file(portable + PATHS_PROFILE_NAME, "");
        fs::current_path(portable);
        paths_init();
        fs::current_path(previous);
        EXPECT_EQ(paths_portable(), 1);
        dprint_set_log_file("log.txt"); // the log's own default
    }
    static void set(const char *var, const std::optional<std::string> &value)
    {
        if (value)
            setenv(var, value->c_str(), 1);
        else
            unsetenv(var);
    }
    static std::vector<std::string> listing(const std::string &dir)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(dir))
            names.push_back(fs::relative(entry.path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static constexpr const char *vars[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> saved;
    fs::path previous;
    std::string log_file;
};

TEST_F(PathsTest, FolderRuleWithAndWithoutAProfileInTheWorkingFolder)
{
    struct rule_case {
        const char *name;
        bool profile_here;                    // kvarel_config.ini in the working folder
        std::optional<std::string> config, state; // XDG variables, relative to the case folder when not absolute
        const char *profile_file, *state_dir; // expected, relative to the case folder ("" = working folder)
    } cases[] = {
        {"portable", true, "xdg/config", "xdg/state", "", ""},
        {"variables_set", false, "xdg/config", "xdg/state", "xdg/config/kvarel/", "xdg/state/kvarel/"},
        {"variables_unset", false, std::nullopt, std::nullopt, "home/.config/kvarel/", "home/.local/state/kvarel/"},
        {"variables_empty", false, "", "", "home/.config/kvarel/", "home/.local/state/kvarel/"},
        // Relative values are not valid base folders: the defaults stand in.
        {"variables_relative", false, "rel/config", "rel/state", "home/.config/kvarel/", "home/.local/state/kvarel/"},
        {"trailing_slashes", false, "xdg/config//", "xdg/state/", "xdg/config/kvarel/", "xdg/state/kvarel/"},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = test_scratch_dir(c.name);
        const std::string work = base + "work/";
        fs::create_directories(work);
        if (c.profile_here) {
            ASSERT_TRUE(test_write_file(work + PATHS_PROFILE_NAME, "scale 1\n"));
        }
        auto absolute = [&](const std::optional<std::string> &v) -> std::optional<std::string> {
            if (!v || v->empty() || v->rfind("rel/", 0) == 0)
                return v;
            return base + *v;
        };
        set("XDG_CONFIG_HOME", absolute(c.config));
        set("XDG_STATE_HOME", absolute(c.state));
        set("HOME", base + "home");
        fs::current_path(work);

        ASSERT_EQ(paths_init(), 0);
        ASSERT_EQ(paths_prepare_profile(), 0);
        const bool portable = c.state_dir[0] == 0;
        EXPECT_EQ(paths_portable(), portable ? 1 : 0);
        EXPECT_EQ(paths_state_writable(), 1);
        EXPECT_STREQ(paths_problem(), "");
        const std::string state = portable ? "" : base + c.state_dir;
        const std::string profile = (portable ? "" : base + c.profile_file) + PATHS_PROFILE_NAME;
        EXPECT_EQ(std::string(paths_profile_file()), profile);
        EXPECT_EQ(std::string(paths_state_dir()), state);
        EXPECT_EQ(std::string(paths_state_file("kvarel_log.txt")), state + "kvarel_log.txt");
        EXPECT_STREQ(paths_state_file("/abs/untouched"), "/abs/untouched");
        const char *once = paths_state_file("kvarel_song_l");
        EXPECT_EQ(paths_state_file("kvarel_song_l"), once) << "one lasting text per name";

        if (portable) {
            EXPECT_FALSE(fs::exists(base + "xdg")) << "nothing made outside the working folder";
            EXPECT_EQ(test_read_file(work + PATHS_PROFILE_NAME), "scale 1\n");
        } else {
            EXPECT_EQ(listing(work), std::vector<std::string>{}) << "nothing written into the working folder";
            struct stat st {};
            ASSERT_EQ(stat(state.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << "the state folder is private";
            // The settings file starts with every default commented out: it parses to
            // nothing, yet names each setting.
            const std::string text = test_read_file(profile);
            for (const char *key : {"windowname", "noborder", "frequency", "buffer", "scale", "undo_steps",
                                    "undo_memory"})
                EXPECT_NE(text.find(std::string("\n/ ") + key + " "), std::string::npos) << key;
            profile_data parsed{};
            profile_new(&parsed);
            profile_parse(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()), &parsed);
            int keys = 0;
            for (int i = 0; i < parsed.count; i++)
                keys += parsed.keys[i] != nullptr;
            profile_close(&parsed);
            EXPECT_EQ(keys, 0) << text;
        }
        fs::current_path(previous);
    }
}

TEST_F(PathsTest, SettingsOfTheMusicianAreNeverOverwritten)
{
    const std::string base = test_scratch_dir("kept");
    fs::create_directories(base + "config/kvarel");
    fs::create_directories(base + "work");
    ASSERT_TRUE(test_write_file(base + "config/kvarel/kvarel_config.ini", "frequency 48000\n"));
    set("XDG_CONFIG_HOME", base + "config");
    set("XDG_STATE_HOME", base + "state");
    fs::current_path(base + "work");
    ASSERT_EQ(paths_init(), 0);
    EXPECT_EQ(paths_prepare_profile(), 0);
    EXPECT_EQ(test_read_file(paths_profile_file()), "frequency 48000\n");
    fs::current_path(previous);
}

// The state folder cannot be made or written: paths_init says which folder and why, and
// the rest still works (the profile is read from its own folder).
TEST_F(PathsTest, UnwritableStateFolderIsNamedInTheProblem)
{
    const std::string base = test_scratch_dir("unwritable");
    fs::create_directories(base + "work");
    ASSERT_TRUE(test_write_file(base + "a_file", "x"));
    fs::create_directories(base + "read_only");
    fs::permissions(base + "read_only", fs::perms::owner_read | fs::perms::owner_exec);
    struct unwritable_case {
        std::string state, expected_dir;
        bool needs_permissions; // root writes into a read-only folder all the same
    } cases[] = {
        {base + "a_file", base + "a_file/kvarel/", false},
        {"/proc/kvarel_no_such_folder", "/proc/kvarel_no_such_folder/kvarel/", false},
        {base + "read_only", base + "read_only/kvarel/", true},
    };
    for (const unwritable_case &c : cases) {
        SCOPED_TRACE(c.state);
        if (c.needs_permissions && geteuid() == 0) {
            std::printf("the read-only folder case is skipped: running as root, which writes there anyway\n");
            continue;
        }
        set("XDG_STATE_HOME", c.state);
        set("XDG_CONFIG_HOME", base + "config");
        fs::current_path(base + "work");
        EXPECT_EQ(paths_init(), -1);
        EXPECT_EQ(paths_prepare_profile(), 0) << "the settings folder is writable";
        EXPECT_EQ(paths_state_writable(), 0);
        const std::string problem = paths_problem();
        EXPECT_NE(problem.find("cannot write into " + c.expected_dir + " ("), std::string::npos) << problem;
        EXPECT_NE(problem.find("keeps its log in memory"), std::string::npos) << problem;
        EXPECT_TRUE(fs::exists(base + "config/kvarel/kvarel_config.ini"));
        EXPECT_TRUE(fs::is_empty(base + "work"));
        fs::current_path(previous);
    }
    fs::permissions(base + "read_only", fs::perms::owner_all);
}

// The whole start-up on the headless display, in a child process, from a working folder
// without a profile.
struct start_result {
    std::string out, err, log;
};
start_result run_studio(const std::string &base, const std::string &state)
{
    const std::string work = base + "work/";
    fs::create_directories(work);
    EXPECT_EXIT(
        {
            setenv("XDG_CONFIG_HOME", (base + "config").c_str(), 1);
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            if (chdir(work.c_str()) != 0 || !std::freopen((base + "out.txt").c_str(), "w", stdout) ||
                !std::freopen((base + "err.txt").c_str(), "w", stderr))
                std::exit(2);
            std::exit(engine_main(nullptr, nullptr, "", 0));
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(work)) << "nothing written into the working folder";
    return {test_read_file(base + "out.txt"), test_read_file(base + "err.txt"),
            test_read_file(state + "/kvarel/kvarel_log.txt")};
}

TEST(PathsDeathTest, StudioKeepsItsFilesInTheXdgFoldersOrSaysWhereItCannotWrite)
{
    const std::string base = test_scratch_dir("xdg");
    fs::create_directories(base + "config/kvarel");
    ASSERT_TRUE(test_write_file(base + "config/kvarel/kvarel_config.ini", "frequency 48000\n"));
    start_result run = run_studio(base, base + "state");
    EXPECT_EQ(run.log.rfind("\n\nDovrin Engine v1.5\n", 0), 0u) << run.log;
    EXPECT_NE(run.log.find("Sound freq: 48000"), std::string::npos) << "settings read from XDG_CONFIG_HOME";
    EXPECT_NE(run.log.find("\nBYE !\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.err, "");

    // A state folder where a file stands: the studio runs all the same (the application
    // starts and ends normally), says on standard error where it could not write, and
    // its log reaches nothing but standard output.
    const std::string blocked = test_scratch_dir("blocked");
    ASSERT_TRUE(test_write_file(blocked + "state", "a file, not a folder"));
    start_result refused = run_studio(blocked, blocked + "state");
    EXPECT_NE(refused.err.find("Kvarel cannot write into " + blocked + "state/kvarel/ (Not a directory)"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.out.find("SOUND: play...\n"), std::string::npos) << "the studio started";
    EXPECT_NE(refused.out.find("PATHS: Kvarel cannot write into"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\nBYE !\n"), std::string::npos) << refused.out;
    EXPECT_EQ(test_read_file(blocked + "state"), "a file, not a folder");
}

// Without a folder to write in, the log keeps its lines in memory, the newest ones when
// it outgrows its room.
TEST(LogDeathTest, LogKeptInMemoryWritesNoFileAndKeepsTheNewestLines)
{
    const std::string dir = test_scratch_dir("memory_log");
    const std::string file = dir + "log.txt";
    EXPECT_EXIT(
        {
            if (!std::freopen("/dev/null", "w", stdout)) // the echo of megabytes of lines
                std::exit(2);
            dprint_set_log_file(file.c_str());
            dprint_keep_in_memory();
            dprint("first %d\n", 1);
            dprint("second %s\n", "line");
            if (std::string(dprint_memory_log()) != "first 1\nsecond line\n")
                std::exit(3);
            const std::string line(999, 'x');
            for (int i = 0; i < 3 * LOG_MEMORY_MAX / 1000; i++)
                dprint("%s\n", line.c_str());
            dprint("last\n");
            const std::string kept = dprint_memory_log();
            if (kept.size() > static_cast<size_t>(LOG_MEMORY_MAX) || kept.size() < LOG_MEMORY_MAX / 4)
                std::exit(4);
            if (kept.find("first") != std::string::npos || kept.substr(kept.size() - 5) != "last\n" ||
                kept[0] != 'x')
                std::exit(5); // whole lines, newest kept
            dprint_close();
            if (std::string(dprint_memory_log()) != "")
                std::exit(6);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
