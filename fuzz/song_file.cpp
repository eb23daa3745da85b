// Fuzz target: the song file reader over arbitrary bytes, read from memory. Besides not
// crashing, whatever it loads must save, load again, and save to the very same bytes.
#include "engine/engine.h"
#include "song/song.h"

#include <cstring>
#include <vector>

namespace {

constexpr int SAVE_CAPACITY = 16 << 20; // larger saves are not compared

kvarel_engine *fuzz_engine()
{
    static kvarel_engine *engine = [] {
        dprint_set_log_file("/dev/null");
        auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "fuzz_song_file"));
        kvarel_engine_init(0, e);
        return e;
    }();
    return engine;
}

int read_song(std::vector<uint8_t> &bytes, kvarel_engine *e)
{
    int handle = v3_open_in_memory(bytes.data(), static_cast<int>(bytes.size()));
    int result = kvarel_read_song(handle, e);
    v3_close(handle);
    return result;
}

// The engine's song as a file, or an empty vector when it does not fit.
std::vector<uint8_t> write_song(kvarel_engine *e)
{
    static std::vector<uint8_t> buffer(SAVE_CAPACITY);
    int handle = v3_open_in_memory(buffer.data(), SAVE_CAPACITY);
    int result = kvarel_write_song(handle, e);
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
    if (read_song(input, e) != 0)
        return 0;
    std::vector<uint8_t> first = write_song(e);
    if (first.empty())
        return 0;
    if (read_song(first, e) != 0)
        __builtin_trap(); // a saved song must load
    std::vector<uint8_t> second = write_song(e);
    if (second != first)
        __builtin_trap(); // and save to the same bytes
    return 0;
}
