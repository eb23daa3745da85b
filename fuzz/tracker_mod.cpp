// Fuzz target: the MOD song importer over arbitrary bytes (see tracker_rig.h).
#include "tracker_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_tracker(data, size, KVAREL_TRACKER_MOD);
}
