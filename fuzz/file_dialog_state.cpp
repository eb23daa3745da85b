// Fuzz target: the file dialog's remembered-state reader over arbitrary bytes.
#include "wm/wm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    files_data fd{};
    for (int32_t &row : fd.disk_selection)
        row = -1;
    int handle = v3_open_in_memory(const_cast<uint8_t *>(data), static_cast<int>(size));
    if (!handle)
        return 0;
    files_read_props(handle, &fd);
    v3_close(handle);
    // The current disk is a disk of the file layer; every remembered directory is a
    // terminated relative path ending with "/" that fits a text of the file.
    if (fd.disk < 0 || fd.disk >= get_disk_count())
        __builtin_trap();
    for (char *&path : fd.disk_path) {
        int len = mem_strlen(path);
        if (path && (len == 0 || len >= FILES_PROPS_TEXT_MAX || path[0] == '/' || path[len - 1] != '/'))
            __builtin_trap();
        mem_free(path);
        path = nullptr;
    }
    for (int32_t row : fd.disk_selection)
        if (row < -1)
            __builtin_trap();
    return 0;
}
