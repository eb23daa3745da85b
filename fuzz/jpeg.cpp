// Fuzz target: the JPEG decoder over arbitrary bytes, read through a memory file.
// Seeds in corpus/jpeg/: tiny pictures encoded by cjpeg (4:2:0, 4:4:4, 4:2:2 and grey with
// a restart marker after every MCU, one progressive), one cut short at 400 bytes, and a
// few inputs the fuzzer found (damaged picture data, sampling ratios that are not whole,
// a Huffman table that is no prefix code, an oversized frame, a second frame header).
#include <vector>

#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    int handle = v3_open_in_memory(bytes.data(), static_cast<int>(size));
    if (!handle)
        return 0;
    uint16_t *pixels = jpeg_load_handle(handle);
    v3_close(handle);
    if (pixels) {
        // A returned picture has the announced size and every pixel is readable.
        if (jpeg_width <= 0 || jpeg_height <= 0 || mem_get_size(pixels) != jpeg_width * jpeg_height * 2)
            __builtin_trap();
        volatile unsigned sum = 0;
        for (int i = 0; i < jpeg_width * jpeg_height; i++)
            sum = sum + pixels[i];
        mem_free(pixels);
    } else if (jpeg_width != 0 || jpeg_height != 0) {
        __builtin_trap();
    }
    return 0;
}
