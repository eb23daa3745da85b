#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool test_write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string test_scratch_dir(const std::string &name)
{
    // ctest runs tests in parallel processes sharing one working folder, so each test
    // gets a folder of its own under which its names are free.
    std::string owner = "no_test";
    if (const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info())
        owner = std::string(info->test_suite_name()) + "." + info->name();
    std::filesystem::path dir = std::filesystem::current_path() / "scratch" / owner / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string() + "/";
}

test_private_workdir::test_private_workdir() : previous_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(test_scratch_dir("work"));
}

test_private_workdir::~test_private_workdir()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::vector<std::string> test_folder_names(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> test_temporary_names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &name : test_folder_names(dir))
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    return names;
}

test_file_size_limit::test_file_size_limit(long bytes)
{
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_soft_ = static_cast<long>(limit.rlim_cur);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

test_file_size_limit::~test_file_size_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previous_soft_);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

// The log creates its message buffer on the first message. Tests that compare the
// memory manager's block count before and after would count that buffer as a leak
// when they happen to log first in their process, so it is made before any test runs.
namespace {
struct log_buffer_primer : ::testing::Environment {
    void SetUp() override { dprint("%s", ""); }
};
[[maybe_unused]] ::testing::Environment *const primer = ::testing::AddGlobalTestEnvironment(new log_buffer_primer);
} // namespace
