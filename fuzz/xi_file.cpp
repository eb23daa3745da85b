// Fuzz target: the XI instrument reader over arbitrary bytes, then the Sampler playing
// whatever was loaded (notes across the keyboard, releases, loops, envelopes).
#include <vector>

#include "sampler_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_net fuzz;
    std::vector<uint8_t> bytes(data, data + size);
    int file = v3_open_in_memory(bytes.data(), static_cast<int>(size));
    if (!file)
        return 0;
    sampler_load_xi(file, size > 0 ? data[0] & 1 : 0, fuzz.slot, fuzz.net);
    v3_close(file);
    fuzz.play();
    return 0;
}
