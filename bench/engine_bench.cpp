// Engine benchmarks: the cost of reading a member of the built-in disk (the archive
// walk and the copy), which the studio pays for its font and logo at start-up.
#include <benchmark/benchmark.h>

#include "engine/engine.h"

static void BM_DiskMemberOpen(benchmark::State &state)
{
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    for (auto _ : state) {
        int handle = v3_open("0:/win_crox1h.bdf", "rb");
        benchmark::DoNotOptimize(handle);
        v3_close(handle);
    }
    v3_close(disk);
    state.SetBytesProcessed(state.iterations() * engine_disk_image_size);
}
BENCHMARK(BM_DiskMemberOpen);
