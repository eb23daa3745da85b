// Private to song/: what the song file (song_file.cpp) and the synth file
// (synth_file.cpp) share: the chunk stream they are written in and read from
// (chunks.cpp), and the synth record, the chunks that describe one synth
// (synth_file.cpp), which a song holds one of per synth slot.
//
// A chunk is a four-character identifier, a 32-bit little-endian size and that many
// bytes; every integer inside is 32-bit little-endian.
#pragma once

#include "engine/engine.h"
#include "modnet/modnet.h"
#include "song/song.h"

#include <cerrno>
#include <cstdint>

// ---------------------------------------------------------------------------------
// Identifiers and limits
// ---------------------------------------------------------------------------------

// Identifier as a number: the four characters in file order, first in the low byte.
constexpr uint32_t files_id(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t ID_KVRL = files_id("KVRL"), ID_KVMD = files_id("KVMD"), ID_VERS = files_id("VERS");
constexpr uint32_t ID_BPM = files_id("BPM "), ID_SPED = files_id("SPED"), ID_GVOL = files_id("GVOL");
constexpr uint32_t ID_NAME = files_id("NAME");
constexpr uint32_t ID_PDTA = files_id("PDTA"), ID_PCHN = files_id("PCHN"), ID_PLIN = files_id("PLIN");
constexpr uint32_t ID_PYSZ = files_id("PYSZ"), ID_PICO = files_id("PICO"), ID_PPAR = files_id("PPAR");
constexpr uint32_t ID_PFFF = files_id("PFFF"), ID_PXXX = files_id("PXXX"), ID_PYYY = files_id("PYYY");
constexpr uint32_t ID_PEND = files_id("PEND");
constexpr uint32_t ID_SFFF = files_id("SFFF"), ID_SNAM = files_id("SNAM"), ID_STYP = files_id("STYP");
constexpr uint32_t ID_SFIN = files_id("SFIN"), ID_SREL = files_id("SREL"), ID_SXXX = files_id("SXXX");
constexpr uint32_t ID_SYYY = files_id("SYYY"), ID_SLNK = files_id("SLNK"), ID_CVAL = files_id("CVAL");
constexpr uint32_t ID_CHNK = files_id("CHNK"), ID_CHNM = files_id("CHNM"), ID_CHDT = files_id("CHDT");
constexpr uint32_t ID_CHFF = files_id("CHFF"), ID_SEND = files_id("SEND");

// Flags of a synth slot that a file carries back into the network; the others come from
// the handler and the network itself.
constexpr uint32_t FILES_SYNTH_KEPT_FLAGS = MODNET_FLAG_MUTE | MODNET_FLAG_SOLO;

// ---------------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------------

void files_put32(uint8_t *b, uint32_t v);
void files_put16(uint8_t *b, uint16_t v);
uint32_t files_get32(const uint8_t *b);
uint16_t files_get16(const uint8_t *b);

// The identifier as printable text for log lines.
struct files_id_text {
    char text[5];
    explicit files_id_text(uint32_t id)
    {
        for (int i = 0; i < 4; i++) {
            char c = static_cast<char>((id >> (8 * i)) & 0xFF);
            text[i] = (c >= 32 && c < 127) ? c : '?';
        }
        text[4] = 0;
    }
};

// ---------------------------------------------------------------------------------
// Writing the chunk stream (chunks.cpp)
// ---------------------------------------------------------------------------------

// A chunk stream being written; `ok` turns false at the first short write.
struct files_writer {
    int handle;
    bool ok;
};

void files_write(files_writer &w, const void *data, int size);
// One chunk: identifier, size, then the data when size > 0.
void save_block(uint32_t id, int size, const void *data, files_writer &w);
void save_int(uint32_t id, int32_t value, files_writer &w);
// A text chunk: the characters up to the terminator (or `limit`), then a terminator.
void save_text(uint32_t id, const char *text, int limit, files_writer &w);

// Writes through `write` with the saving helper (v3_save_begin): the old file is
// replaced only when everything went through.
template <typename WriteFn>
int files_save_via_temp(const char *file_name, const char *what, WriteFn write)
{
    if (!file_name || !file_name[0]) {
        dprint("ERROR: no file name to save the %s to\n", what);
        return -1;
    }
    v3_save save;
    int handle = v3_save_begin(file_name, &save);
    if (!handle) {
        int error = errno;
        dprint("ERROR: cannot create %s for the %s\n", file_name, what);
        errno = error;
        return -1;
    }
    if (write(handle) != 0) {
        int error = errno;
        v3_save_abort(&save);
        dprint("ERROR: %s not saved: writing %s failed\n", what, file_name);
        errno = error;
        return -1;
    }
    if (v3_save_commit(&save) != 0) {
        int error = errno;
        dprint("ERROR: %s not saved: cannot replace %s\n", what, file_name);
        errno = error;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// Reading the chunk stream (chunks.cpp)
// ---------------------------------------------------------------------------------

// The chunk stream of a file being read (load_block's state).
struct files_reader {
    int handle;
    int64_t left;   // bytes from the position to the end of the file
    uint32_t id;    // the chunk just read
    int size;       // its size
    uint8_t *block; // its data ("load_block"), null for size 0; freed unless taken
    bool failed;    // memory ran out: the whole read fails
};

// Takes the rest of the file from the handle's position on; false when its size cannot
// be found.
bool files_reader_open(files_reader &r, int handle);

// The readers' report of what they leave out goes through the network's load warning
// hook (kvarel_set_load_warning_hook sets it), which the Sampler's loaders share.
inline constexpr auto &files_warn = modnet_load_warning;

// Reads the next chunk into the reader. False at the end of the chunk stream: the end
// of the file, an incomplete identifier or size, or data that runs past the end.
bool load_block(files_reader &r);
// The chunk's 32-bit value; false (logged) when it does not hold exactly 4 bytes.
bool files_chunk_int(const files_reader &r, int32_t *value);
// The chunk's value when it also lies in [lo, hi]; false (logged) otherwise.
bool files_chunk_int_in(const files_reader &r, int32_t lo, int32_t hi, int32_t *value);
// Copies a text chunk (up to its terminator or its end) into a field of `capacity` bytes.
void files_chunk_text(const files_reader &r, char *out, int capacity);

// ---------------------------------------------------------------------------------
// The synth record (synth_file.cpp)
// ---------------------------------------------------------------------------------

// Writes the chunks of one existing synth, as far as the song and synth files share
// them: flags, name, type, tuning.
void files_write_synth_head(const modnet_synth &s, files_writer &w);
// One "CVAL" per registered controller, then the chunk table: "CHNK" with the number of
// entries and, per entry holding a chunk, "CHNM", "CHDT" and "CHFF".
void files_write_synth_data(int slot, const modnet_net *net, files_writer &w);
// A song's synth slot: the whole record of an existing synth, then "SEND" (alone for an
// empty slot).
void files_write_synth_slot(int slot, const modnet_net *net, files_writer &w);

// The values of the synth being read, applied on "SEND".
struct files_pending_synth {
    uint32_t flags;
    char name[MODNET_NAME_SIZE];
    modnet_handler handler; // from "STYP"; null when missing or unknown
    int32_t finetune, relative, x, y;
    int32_t *links; // "SLNK" decoded, a memory block of links_num entries
    int links_num;
    int32_t cvals[MODNET_MAX_CTLS];
    int cval_count;
    bool cval_overflow;
    void **chunks;        // a loaded chunk table of chunks_num entries ("CHNK"), or null
    int32_t *chunk_flags; // its flags, same length
    int chunks_num;
    int chunk_cur; // entry named by the last "CHNM", -1 = none
    bool touched;  // any synth value read since the last "SEND"
};

// After "SEND": the per-synth values are cleared. The name and position carry over to
// the next synth of the file as they always have; the type does not, so that a synth
// whose type is missing or unknown is never made with the previous synth's module.
void files_clear_synth(files_pending_synth &s);
// True for the chunks that describe a synth (files_synth_chunk takes them).
bool files_is_synth_chunk(uint32_t id);
// Handles a chunk that describes a synth (shared by song and synth files). Returns
// false when memory ran out.
bool files_synth_chunk(files_pending_synth &s, files_reader &r, const char *block_name);
// Restores controller values and chunks of a synth just added, then finishes its setup.
// Values are held to each controller's range, so a module never sees one it did not
// register.
void files_restore_synth(int slot, files_pending_synth &p, modnet_net *net);
