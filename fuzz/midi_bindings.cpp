// Fuzz target: the reader of the song's MIDI bindings chunk over arbitrary bytes. With no
// studio running no synth exists, so nothing may be kept; under the sanitizers every
// read must stay inside the chunk whatever count it announces.
#include "app/app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    static const bool quiet = [] {
        dprint_set_log_file("/dev/null");
        return true;
    }();
    (void)quiet;
    midi_bindings_clear();
    if (midi_bindings_decode(data, static_cast<int>(size)) != 0 || midi_bindings_count() != 0)
        __builtin_trap(); // a binding to a synth that does not exist
    return 0;
}
