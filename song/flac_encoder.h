// The FLAC encoder behind a small interface, so that only song/flac_encoder.cpp sees the
// library's header. Private to song/: the export is its one user.
//
// The encoded bytes go to an open handle (one that v3_save_begin gave); when the handle
// can seek, finishing rewrites the stream header with the frame count and checksum.
#pragma once

#include <cstdint>

struct song_flac;

// Starts a stereo FLAC stream of `bits` (16 or 24) per sample at `freq` Hz on `handle`;
// `frames_hint` is the expected length (0 = unknown). Null (logged) when the encoder
// cannot be set up or the header cannot be written.
song_flac *song_flac_begin(int handle, int seekable, int freq, int bits, uint64_t frames_hint);
// Encodes `frames` interleaved stereo frames, each sample within the stream's bits.
// False once anything failed (the stream is then only good for song_flac_end), with
// errno the reason of a failed write (0 when the encoder itself failed).
bool song_flac_write(song_flac *f, const int32_t *interleaved, int frames);
// Flushes the last block, rewrites the header when the handle seeks, and frees the
// encoder. True when every byte went through; errno then describes a failed write.
bool song_flac_end(song_flac *f);
