// JPEG decoder (baseline pictures to RGB565). Included by engine/engine.h.
//
// Reads sequential-DCT, Huffman-coded, 8-bit pictures with one (grey) or three (YCbCr)
// components, any sampling factors whose ratios are whole numbers (4:4:4, 4:2:2, 4:2:0,
// ...) and restart intervals. The decoder keeps its state in module-level variables:
// one picture is decoded at a time, on one thread.
#pragma once

#include <cstdint>

// Size of the picture last returned by jpeg_load / jpeg_load_handle; both 0 after a
// failure. Read them right after the call.
extern int jpeg_width;
extern int jpeg_height;

// Decodes the file (through v3_open, so "0:/" names reach the built-in disk) into
// jpeg_width × jpeg_height RGB565 pixels, row by row: a block named "jpeg data2" that the
// caller frees with mem_free. Null (with a log line) when the file cannot be opened, is
// not a baseline picture, or is damaged before the first picture data. When the picture
// data is cut short or damaged, the part decoded so far is returned and the rest is
// black.
uint16_t *jpeg_load(const char *file_name);
// The same from a file that is already open (read from its current position; the
// handle stays open).
uint16_t *jpeg_load_handle(int handle);

// Largest picture accepted, in pixels (a frame header announcing more is refused).
constexpr int JPEG_MAX_PIXELS = 4096 * 4096;
