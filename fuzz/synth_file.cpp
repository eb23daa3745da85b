// Fuzz target: the synth file reader over arbitrary bytes, read from memory into a
// network holding only its output synth. A synth it adds must save, load again, and
// save to the very same bytes.
#include "engine/engine.h"
#include "modnet/modnet.h"
#include "song/song.h"

#include <vector>

namespace {

constexpr int SAVE_CAPACITY = 16 << 20;

kvarel_engine *fuzz_engine()
{
    static kvarel_engine *engine = [] {
        dprint_set_log_file("/dev/null");
        auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "fuzz_synth_file"));
        kvarel_engine_init(0, e);
        return e;
    }();
    return engine;
}

int read_synth(std::vector<uint8_t> &bytes, kvarel_engine *e)
{
    int handle = v3_open_in_memory(bytes.data(), static_cast<int>(bytes.size()));
    int slot = kvarel_read_synth(handle, 10, 20, e);
    v3_close(handle);
    return slot;
}

std::vector<uint8_t> write_synth(int slot, kvarel_engine *e)
{
    static std::vector<uint8_t> buffer(SAVE_CAPACITY);
    int handle = v3_open_in_memory(buffer.data(), SAVE_CAPACITY);
    int result = kvarel_write_synth(slot, handle, e);
    int size = v3_tell(handle);
    v3_close(handle);
    if (result != 0)
        return {};
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 24))
        return 0;
    kvarel_engine *e = fuzz_engine();
    std::vector<uint8_t> input(data, data + size);
    int slot = read_synth(input, e);
    if (slot < 0)
        return 0;
    std::vector<uint8_t> first = write_synth(slot, e);
    modnet_remove_synth(slot, e->net);
    if (first.empty())
        return 0;
    int again = read_synth(first, e);
    if (again < 0)
        __builtin_trap(); // a saved synth must load
    std::vector<uint8_t> second = write_synth(again, e);
    modnet_remove_synth(again, e->net);
    if (second != first)
        __builtin_trap(); // and save to the same bytes
    return 0;
}
