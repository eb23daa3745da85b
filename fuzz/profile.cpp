// Fuzz target: the configuration profile parser over arbitrary bytes.
#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    profile_data p{};
    profile_new(&p);
    profile_parse(data, static_cast<int>(size), &p);
    // Everything stored must be a terminated text of at most 128 characters.
    for (int i = 0; i < p.count; i++) {
        if (mem_strlen(p.keys[i]) > PROFILE_TEXT_MAX || mem_strlen(p.values[i]) > PROFILE_TEXT_MAX)
            __builtin_trap();
    }
    profile_get_int_value("frequency", &p);
    profile_close(&p);
    return 0;
}
