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
