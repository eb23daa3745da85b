// Fuzz target: member lookup in a built-in disk archive made of arbitrary bytes.
#include "engine/engine.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> archive(data, data + size);
    int disk = v3_open_in_memory(archive.data(), static_cast<int>(archive.size()));
    // The fuzzed bytes become the disk that the "0:/" names below are looked up in.
    v3_set_disk_handle(disk);
    for (const char *name : {"0:/logo_small.jpg", "0:/win_crox1h.bdf", "0:/a"}) {
        int handle = v3_open(name, "rb");
        if (handle) {
            uint8_t buf[64];
            // Reading until a read returns nothing walks the whole member, 64 bytes at a time,
            // whatever size the archive claims for it.
            while (v3_read(buf, 1, sizeof buf, handle) > 0) {
            }
            v3_close(handle);
        }
    }
    v3_close(disk);
    return 0;
}
