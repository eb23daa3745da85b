// Fuzz target: the WAV reader over arbitrary bytes, as a new instrument and into a
// sample slot, then the Sampler playing what was loaded and the writer saving it.
#include <vector>

#include "sampler_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_net fuzz;
    std::vector<uint8_t> bytes(data, data + size);
    for (int slot : {-1, 3}) {
        int file = v3_open_in_memory(bytes.data(), static_cast<int>(size));
        if (!file)
            return 0;
        sampler_load_wav(file, "fuzz.wav", fuzz.slot, fuzz.net, slot);
        v3_close(file);
    }
    fuzz.play();
    sampler_save_wav("/dev/null", fuzz.slot, fuzz.net, 0);
    return 0;
}
