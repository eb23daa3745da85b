// Helpers shared by the tests.
#pragma once

#include <string>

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
