// The Dovrin engine: program entry, named memory blocks, the log, the configuration
// profile, the file layer with the built-in disk, and small services (clocks, random
// numbers, mutexes, text conversions, string lists).
//
// Every operation reports failure by its return value (0, -1 or null) and, where the
// failure is worth a word, a dprint line. Nothing throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------
// Memory manager
// ---------------------------------------------------------------------------------

// Block types: the low two bits of the flags given to mem_new.
enum {
    MEM_DYNAMIC = 0, // dynamic list, dynamic counters
    MEM_STORAGE = 1, // storage list, storage counters
    MEM_UNCOUNTED = 2, // storage list, no counter (3 behaves the same)
};
constexpr int32_t MEM_TAG_BASE = 123456;
constexpr int MEM_NAME_SIZE = 16; // 15 characters and the terminator

// Header in front of every user area. Padded to 16-byte alignment so that the user
// pointer keeps malloc's alignment guarantee.
struct alignas(16) mem_block_header {
    mem_block_header *prev;
    mem_block_header *next;
    int32_t size; // user size in bytes
    int32_t tag;  // MEM_TAG_BASE + flags
    char name[MEM_NAME_SIZE];
};

// Returns `size` uncleared bytes, or null (after logging "MEM ALLOC ERROR ").
void *mem_new(int flags, int size, const char *name);
void mem_free(void *ptr);
// Growth is zero-filled. When the block cannot grow it is left as it was and null is
// returned. A null ptr behaves as mem_new(0, new_size, "mem_resize").
void *mem_resize(void *ptr, int new_size);
char *mem_strdup(const char *text);
int mem_get_size(const void *ptr);
// Exit report: lists and releases every block still held, then the peaks and the
// bytes still held ("0 0" for a program that freed everything).
void mem_free_all();

// Counters, for the report and for tests.
struct mem_stats {
    int dynamic_current, dynamic_max;
    int storage_current, storage_max;
    int blocks; // blocks held in both lists
};
mem_stats mem_get_stats();
// Test seam: the next `count` underlying allocations (mem_new, mem_resize) fail as if
// the system were out of memory. 0 restores normal service.
void mem_debug_fail_allocations(int count);

void mem_copy(void *dst, const void *src, int n);
void mem_set(void *ptr, int n, int byte);
void mem_strcat(char *dst, const char *src);
int mem_strlen(const char *text);
int mem_strcmp(const char *a, const char *b);

// ---------------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------------

// "%d" (int) and "%s" (text, null adds nothing) only; "%x" gives "x".
// Appends to the log file and echoes to standard output. Safe from two threads.
void dprint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dprint_set_log_file(const char *name); // the text must stay alive; ends keeping in memory
// Keeps the log in memory in place of a file, for a program with no folder it may write
// in: the newest LOG_MEMORY_MAX bytes or so, whole lines. dprint_close frees them.
constexpr int LOG_MEMORY_MAX = 1 << 20;
void dprint_keep_in_memory();
const char *dprint_memory_log(); // the lines kept in memory, "" when none
void dprint_clear_log();
// Frees the growing message buffer; later messages are built in a fixed 256-byte
// buffer and truncated to 255 characters.
void dprint_close();
// Formats into the caller's buffer, which must be large enough. Returns the length.
int format_string(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The bounded form: never writes more than `capacity` bytes (terminator included).
int format_string_n(char *buffer, int capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------------
// Configuration profile
// ---------------------------------------------------------------------------------

constexpr int PROFILE_TEXT_MAX = 128; // longest key or value the parser keeps

struct profile_data {
    char **keys;   // null entry = free slot
    char **values; // parallel to keys; null allowed
    int count;     // slots in both arrays
};

extern profile_data profile; // the global profile; every operation uses it for null

void profile_new(profile_data *p);
void profile_load(const char *file_name, profile_data *p);
// Parses a profile text already in memory (what profile_load does with the file).
void profile_parse(const uint8_t *text, int size, profile_data *p);
int profile_add_value(const char *key, const char *value, profile_data *p);
const char *profile_get_str_value(const char *key, profile_data *p);
int profile_get_int_value(const char *key, profile_data *p);
void profile_close(profile_data *p);

// ---------------------------------------------------------------------------------
// File layer and built-in disk
// ---------------------------------------------------------------------------------

// Handles are 1..V3_MAX_FILES, 0 = failure. 64 rather than 8: a stems export keeps one
// file open per branch of the song (and the mix) for its single pass.
constexpr int V3_MAX_FILES = 64;

enum { V3_DISK_FILE = 0, V3_DISK_MEMBER = 1, V3_MEMORY_FILE = 2 };

int v3_open(const char *name, const char *mode);
int v3_open_in_memory(void *buffer, int size);
int v3_close(int handle);
int v3_read(void *buffer, int item_size, int count, int handle);
int v3_write(const void *data, int item_size, int count, int handle);
int v3_getc(int handle);
int v3_putc(int byte, int handle);
int v3_seek(int handle, int offset, int whence);
int v3_tell(int handle);
int v3_eof(int handle);
int v3_get_file_size(const char *name);
// Deletes a disk file; 0 on success, -1 on failure.
int v3_remove(const char *name);
// Renames a disk file over an existing one; 0 on success, -1 on failure.
int v3_rename(const char *from, const char *to);

// Saving: the one way Kvarel writes a file, so that a save never destroys what the
// name held before and never replaces what the name points to.
//
//   v3_save s;
//   int h = v3_save_begin(name, &s);          // 0: nothing was touched (errno kept)
//   ... v3_write / v3_putc / v3_seek (when s.seekable) on h ...
//   if (!written) v3_save_abort(&s); else if (v3_save_commit(&s) != 0) ... failed
//
// Where the bytes go, by what the name is when the save begins:
// - a symbolic link (relative or absolute, a chain, or a dangling one): the name at
//   the end of the chain is written as below; the links stay as they are;
// - a regular file, or no file: a temporary file beside that final name (same folder)
//   is written; commit flushes it to the disk, renames it over the name and flushes the
//   folder, so a power cut leaves the old file or the new one. The replaced file's
//   permission bits are kept (and, where allowed, as for root, its owner and group); a
//   new file gets the default mode (0666 less the umask);
// - anything else that exists and is not a folder (a character or block device, a
//   FIFO, a socket): opened and written directly, with no temporary file and no rename
//   (opening a FIFO waits for its reader);
// - a folder: fails (EISDIR).
// Names are the program's two-byte form, as for v3_open. The record's fields other than
// handle and seekable are the helper's own.
struct v3_save {
    int handle;   // the open file (1..V3_MAX_FILES) between begin and commit or abort; else 0
    int seekable; // 1 when v3_seek and v3_tell work on the handle; 0 for a pipe or terminal
    char *target; // system name that is written or replaced (links followed)
    char *temp;   // system name of the file beside it; null when written in place
};
// Starts a save. Returns the handle (also in s->handle), or 0 with errno set and a
// dprint line; the record then holds nothing and abort is not needed (but harmless).
int v3_save_begin(const char *name, v3_save *s);
// Ends a save whose bytes all went through: flushes and closes, then (when written
// beside) flushes to the disk, renames over the target and flushes the folder. 0 on
// success; -1 with errno set and a dprint line when anything failed, the temporary file
// then removed and the old file left as it was. The record is empty afterwards.
int v3_save_commit(v3_save *s);
// Ends a save that is given up: closes and removes the temporary file (the old file is
// left as it was; a device or FIFO keeps what was already written). Empties the record;
// harmless on an empty one. errno is kept.
void v3_save_abort(v3_save *s);

// The handle whose memory file holds the built-in disk's archive (0 = none), so that
// "0:/" names reach its members. Closing that handle ends the disk.
void v3_set_disk_handle(int handle);
int v3_get_disk_handle();

// The archive compiled into the program (made at build time from data/disk/).
extern unsigned char engine_disk_image[];
extern const int engine_disk_image_size;

constexpr int FIND_NAME_SIZE = 1024;
struct find_struct {
    const char *directory; // with a trailing "/"
    const char *mask;      // "wav/xi": lower-case extensions; null = every file
    void *handle;          // the system's directory stream
    char name[FIND_NAME_SIZE];
    int is_dir;
};
int find_first(find_struct *fs);
int find_next(find_struct *fs);
void find_close(find_struct *fs);
// 1 when the name's extension is one of the mask's alternatives.
int find_mask_match(const char *name, const char *mask);

void files_init_disks();
int get_disk_count();
const char *get_disk_name(int n);
int get_current_disk();

// ---------------------------------------------------------------------------------
// Where the program keeps its own files (engine/paths.cpp)
// ---------------------------------------------------------------------------------

constexpr const char *PATHS_PROFILE_NAME = "kvarel_config.ini";
constexpr int PATHS_SIZE = 1100; // longest path of a profile or state file, terminator included

// Chooses, once at start-up and before anything is logged, where the profile is read and
// where the log, the file dialogs' memory and the recovery notes go. A working folder
// holding kvarel_config.ini keeps everything (portable, as before any of this existed);
// otherwise the profile is $XDG_CONFIG_HOME/kvarel/kvarel_config.ini and the rest goes
// into $XDG_STATE_HOME/kvarel/ (made when missing; the usual defaults under $HOME stand
// in for variables that are unset, empty or relative). Returns 0, or -1 when the state
// folder cannot be made or written: paths_problem() then says where and why. Logs nothing.
int paths_init();
// Installed set-up only: writes the profile with every setting commented out when it is
// missing. 0 when there is a profile to read (or none is needed), -1 when it could not be
// written (paths_problem() says so; the defaults apply).
int paths_prepare_profile();
int paths_portable();       // 1 while everything stays in the working folder
int paths_state_writable(); // 0 when the state folder could not be made or written
const char *paths_profile_file();
const char *paths_state_dir(); // with a trailing "/"; "" when portable
// The program's own file `name` in the state folder (the name itself when portable or
// absolute). The text stays valid to the end of the program.
const char *paths_state_file(const char *name);
// Sentences for the musician about what could not be written, "" when all is well.
const char *paths_problem();

// ---------------------------------------------------------------------------------
// Small services
// ---------------------------------------------------------------------------------

uint32_t time_ticks(); // milliseconds on a monotonic clock (wraps)
// Tests only: while set, time_ticks() returns *ms, a millisecond count the test owns and
// advances (the window manager's event times, timers and double taps follow it); null
// restores the monotonic clock. The high-resolution clock is not affected. Atomic: other
// threads (the sound pump, MIDI) read the clock while the test advances it.
void time_set_test_clock(const std::atomic<uint32_t> *ms);
int time_ticks_per_second();
uint32_t time_ticks_hires(); // units of 20 microseconds (wraps)
int time_ticks_per_second_hires();

void set_seed(uint32_t seed);
int pseudo_random(); // 0..32767

typedef void *mutex_handle;
int mutex_create(mutex_handle *m);
int mutex_destroy(mutex_handle *m);
void mutex_lock(mutex_handle *m);
void mutex_unlock(mutex_handle *m);

void int_to_string(int value, char *buffer); // buffer of at least 12 bytes
char hex_digit(int n);
int hex_string_to_int(const char *text);
int string_to_int(const char *text);

// The program's two-byte form of non-ASCII text (byte >= 0x80 starts a two-byte
// character; characters beyond 15 bits or with a zero low byte take five bytes,
// starting 0x80 0x01) to wide characters and back. Results live in a ring of four
// buffers (at most 1020 characters, 1023 bytes).
constexpr int WIDE_MAX = 1020;
const wchar_t *to_wide(const char *text);
const char *from_wide(const wchar_t *wide);
// The same form to and from the system's UTF-8, for names that cross to the system.
// Results live in their own ring of four buffers of 4096 bytes.
const char *to_system_name(const char *text);
const char *from_system_name(const char *utf8);

constexpr int LIST_TEXT_SIZE = 16000;
constexpr int LIST_MAX_ITEMS = 4000;
struct list_data {
    char *items;      // item k: attribute byte | 0x80, text, terminator
    int32_t *offsets; // offsets[k] = start of item k; offsets[count] = next free byte
    int count;
    int selected; // -1 = none
    int scroll;
};
void list_init(list_data *list);
void list_close(list_data *list);
void list_clear(list_data *list);
// Returns the new item's index, or -1 (nothing written) when it does not fit.
int list_add_item(const char *text, int attribute, list_data *list);
const char *list_get_item(int n, const list_data *list);
int list_get_attr(int n, const list_data *list);
int list_get_selected(const list_data *list);
// Sorts directories (attribute 1) first, then by text as signed bytes, a prefix before
// the longer texts that begin with it and empty texts last; equal items keep their order.
void list_sort(list_data *list);
// The order list_sort uses: negative when item a goes before item b, 0 when equal.
int list_compare_items(const char *a, int attr_a, const char *b, int attr_b);

// ---------------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------------

constexpr int ENGINE_MAX_ARGS = 64;
constexpr int ENGINE_CMDLINE_MAX = 2048;

extern const char *const ENGINE_BANNER;      // "Dovrin Engine v1.5"
extern const char *const ENGINE_BUILD_DATE;  // "Jan 12 2009"
extern const char *const ENGINE_WINDOW_NAME; // default window name
constexpr int ENGINE_DEFAULT_FREQ = 44100;

// Splits a command line at spaces into `args` (first entry "prog"); returns the count
// (0 for an empty line, at most ENGINE_MAX_ARGS). Entries are copies in `storage`.
int engine_split_args(const char *command_line, char *storage, int storage_size, char **args);
// Rebuilds a command line from main's arguments (argv[1..]), joined by spaces.
void engine_join_args(int argc, char **argv, char *out, int out_size);

#include "engine/jpeg.h"
