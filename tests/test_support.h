// Helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

// Reads a whole file (empty when it cannot be read).
std::string test_read_file(const std::string &path);
// Writes a whole file; false on failure.
bool test_write_file(const std::string &path, const std::string &bytes);
// A folder of the running test's own under the working directory (scratch/<suite>.<test>/<name>/),
// emptied on creation.
std::string test_scratch_dir(const std::string &name);

// While it lives, the running test works in a folder of its own (scratch/<suite>.<test>/work/).
// ctest runs test processes side by side in one working folder, and the program keeps
// some files in its working directory (the file dialogs' remembered places, the log): a
// test that depends on them takes one of these first, so no other test overwrites them.
class test_private_workdir {
public:
    test_private_workdir();
    ~test_private_workdir();
    test_private_workdir(const test_private_workdir &) = delete;
    test_private_workdir &operator=(const test_private_workdir &) = delete;

private:
    std::string previous_;
};

// The names in a folder, sorted (what a save left beside its file).
std::vector<std::string> test_folder_names(const std::string &dir);

// Names in the folder that end in ".tmp", as a save's temporary file does: what a
// finished save must not leave behind.
std::vector<std::string> test_temporary_names(const std::string &dir);

// While it lives, a file this process writes cannot grow past `bytes` (a full disk for
// the writer): writes beyond fail with EFBIG instead of raising SIGXFSZ.
class test_file_size_limit {
public:
    explicit test_file_size_limit(long bytes);
    ~test_file_size_limit();
    test_file_size_limit(const test_file_size_limit &) = delete;
    test_file_size_limit &operator=(const test_file_size_limit &) = delete;

private:
    long previous_soft_;
    void (*previous_handler_)(int);
};
