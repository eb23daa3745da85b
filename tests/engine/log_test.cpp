/*
 * Exercises the engine's debug log: format_string and format_string_n, which take only %s and %d;
 * dprint, which appends to the chosen log file; deleting the log; whole messages from two threads;
 * and the fixed 255-character limit after dprint_close. The log file setting is shared by the
 * whole process, so scratch_log points it at a fresh folder and restores "log.txt" when the test
 * ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "test_support.h"

namespace {
// Points the log at a fresh file for one test and back at the default afterwards.
struct scratch_log {
    std::string path;
    explicit scratch_log(const char *name) : path(test_scratch_dir(name) + "log.txt")
    {
        dprint_set_log_file(path.c_str());
    }
    ~scratch_log() { dprint_set_log_file("log.txt"); }
    std::string text() const { return test_read_file(path); }
};
} // namespace

// Formats the compiler would reject are passed through variables.
static const char *const volatile no_text = nullptr;
static const char *const volatile unknown_conversion = "a%xb";

TEST(Log, FormatsDecimalAndTextOnly)
{
    char buf[64];
    format_string(buf, "%s%d\n", "MEM ALLOC ERROR ", 1056);
    EXPECT_STREQ(buf, "MEM ALLOC ERROR 1056\n");
    format_string(buf, "%d", -5);
    EXPECT_STREQ(buf, "-5");
    // A null %s argument prints nothing.
    format_string(buf, "[%s]", no_text);
    EXPECT_STREQ(buf, "[]");
    format_string(buf, unknown_conversion);
    // The % of an unknown conversion is dropped and its letter is kept.
    EXPECT_STREQ(buf, "axb");
    format_string(buf, "%d %d", INT32_MIN, 0);
    EXPECT_STREQ(buf, "-2147483648 0");
    // A size of 6 leaves room for 5 characters and the terminator, and the return value counts the
    // characters written.
    EXPECT_EQ(format_string_n(buf, 6, "%s", "truncated"), 5);
    EXPECT_STREQ(buf, "trunc");
}

TEST(Log, AppendsToFileAndGrowsForLongMessages)
{
    scratch_log log("log_append");
    dprint("%s%d\n", "MEM ALLOC ERROR ", 1056);
    std::string long_text(600, 'x');
    dprint("%s", long_text.c_str());
    dprint("%d", -5);
    // A null text adds nothing to the file.
    dprint("%s", no_text);
    EXPECT_EQ(log.text(), "MEM ALLOC ERROR 1056\n" + long_text + "-5");
}

TEST(Log, ClearLogDeletesTheFile)
{
    scratch_log log("log_clear");
    dprint("old run\n");
    // The file is deleted, and the next dprint starts a new one.
    dprint_clear_log();
    dprint("new run\n");
    EXPECT_EQ(log.text(), "new run\n");
}

TEST(Log, MessagesFromTwoThreadsNeverInterleave)
{
    scratch_log log("log_threads");
    auto writer = [](const char *who) {
        for (int i = 0; i < 200; i++)
            dprint("%s line %d of a message long enough to be split if writes interleaved\n", who, i);
    };
    std::thread a(writer, "alpha"), b(writer, "beta");
    a.join();
    b.join();
    std::string text = log.text();
    std::set<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        ASSERT_TRUE(line.rfind("alpha line ", 0) == 0 || line.rfind("beta line ", 0) == 0) << line;
        ASSERT_NE(line.find(" of a message long enough to be split if writes interleaved"), std::string::npos) << line;
        lines.insert(line);
    }
    EXPECT_EQ(lines.size(), 400u);
}

// Closing the log is for the program's end, so it runs in a child process.
TEST(LogDeathTest, AfterCloseMessagesAreTruncatedTo255)
{
    std::string path = test_scratch_dir("log_closed") + "log.txt";
    EXPECT_EXIT(
        {
            dprint_set_log_file(path.c_str());
            dprint_close();
            std::string exact(255, 'a');
            std::string longer(1000, 'b');
            dprint("%s\n", exact.c_str());
            dprint("%s", longer.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // "%s\n" with 255 a's makes 256 characters; cut to 255, the newline is lost and the b's follow
    // the a's directly.
    EXPECT_EQ(test_read_file(path), std::string(255, 'a') + std::string(255, 'b'));
}
