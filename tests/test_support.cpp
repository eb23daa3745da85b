#include "test_support.h"

#include <filesystem>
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
    std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string() + "/";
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
