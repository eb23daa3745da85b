// The XM and MOD song importer over arbitrary bytes, read from memory into an engine
// kept across inputs, for the fuzz targets tracker_xm and tracker_mod: inputs of the
// target's own kind only. Whatever it imports renders a while and saves as a Kvarel song.
#pragma once

#include "engine/engine.h"
#include "song/song.h"

#include <vector>

namespace tracker_rig {

inline kvarel_engine *fuzz_engine()
{
    static kvarel_engine *engine = [] {
        dprint_set_log_file("/dev/null");
        auto *e = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "fuzz_tracker_song"));
        kvarel_engine_init(0, e);
        return e;
    }();
    return engine;
}

} // namespace tracker_rig

inline int fuzz_tracker(const uint8_t *data, size_t size, int kind)
{
    if (size > (1 << 22))
        return 0;
    kvarel_engine *e = tracker_rig::fuzz_engine();
    std::vector<uint8_t> input(data, data + size);
    int handle = v3_open_in_memory(input.data(), static_cast<int>(size));
    if (!handle)
        return 0;
    int result = kvarel_tracker_kind(handle) == kind ? kvarel_read_tracker(handle, e) : -1;
    v3_close(handle);
    if (result != 0)
        return 0;
    static int16_t buffer[2 * 4096];
    kvarel_queue_play(e);
    for (int i = 0; i < 8; i++)
        kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, 44100, 4096, e);
    kvarel_stop_paused(e);
    static std::vector<uint8_t> saved(64 << 20);
    int out = v3_open_in_memory(saved.data(), static_cast<int>(saved.size()));
    kvarel_write_song(out, e);
    v3_close(out);
    return 0;
}
