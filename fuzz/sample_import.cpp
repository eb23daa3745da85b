// Fuzz target: the sound-file sample importer over arbitrary bytes (FLAC, Ogg, AIFF and
// the rest the sound-file library knows, with the loop comments read here), whole
// instrument and slot, then the Sampler playing whatever was loaded.
#include <vector>

#include "sampler_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz_net fuzz;
    std::vector<uint8_t> bytes(data, data + size);
    int file = v3_open_in_memory(bytes.data(), static_cast<int>(size));
    if (!file)
        return 0;
    sampler_load_sound_file(file, "fuzz", fuzz.slot, fuzz.net, size > 0 && (data[size - 1] & 1) ? 3 : -1);
    sampler_apply_wav_details(file, fuzz.slot, fuzz.net, 0);
    v3_close(file);
    fuzz.play();
    return 0;
}
