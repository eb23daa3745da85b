// The synth network: a table of synth slots (one module instance each), the links that
// carry audio between them, their data chunks and controllers, the render order, and
// the command protocol between the network and its module handlers.
//
// Samples inside the network are signed 16-bit fixed point with 1.0 = 1024; sums wrap
// modulo 2^16 and nothing is clamped here (the song engine clips on conversion).
// Pitch is linear: 256 units per semitone, 3072 per octave, smaller values are higher.
//
// Threads: the audio thread renders and sends note/controller commands; the GUI thread
// makes every structural change (add, remove, link, chunks, close) with the audio stream
// paused, so rendering takes no lock. Words that both threads touch while the stream
// runs are std::atomic (slot flags, finetune, relative note, volume, CPU meter).
//
// Every operation and all fourteen module handlers declared here are implemented
// (modnet_handlers lists them in the order of the "Synths list" dialog). Declarations
// here are only ever added to, never renamed or removed.
#pragma once

#include <atomic>
#include <cstdint>

struct window; // the window manager's window record (wm/wm.h)
struct modnet_net;

// ---------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------

constexpr int MODNET_MAX_CHANNELS = 8;     // channel buffers per direction per synth
constexpr int MODNET_BUFFER_FRAMES = 4096; // frames per channel buffer; a period never exceeds it
constexpr int MODNET_MAX_CTLS = 17;        // controllers per synth
constexpr int MODNET_NAME_SIZE = 32;       // synth name field: 31 characters and the terminator
constexpr int MODNET_SLOTS_STEP = 4;       // the slot table starts with 4 slots and grows by 4
constexpr int MODNET_LINKS_STEP = 4;       // link arrays start with 4 entries and grow by 4
constexpr int MODNET_CHUNKS_MIN = 16;      // a chunk table starts with at least 16 entries
constexpr int MODNET_MAX_VOICE = 127;      // voice numbers are stored in 7 bits by the engine

// ---------------------------------------------------------------------------------
// Slot flags (the whole word is stored in song and synth files, "SFFF")
// ---------------------------------------------------------------------------------

enum : uint32_t {
    MODNET_FLAG_EXISTS = 0x1,      // slot in use (modnet_add_synth)
    MODNET_FLAG_OUTPUT = 0x2,      // the output synth: only input buffers
    MODNET_FLAG_GENERATOR = 0x8,   // sound source that plays notes (handler, GET_FLAGS)
    MODNET_FLAG_EFFECT = 0x10,     // processes its inputs (handler, GET_FLAGS)
    MODNET_FLAG_RENDERED = 0x20,   // rendered in this period / first input taken (renderer)
    MODNET_FLAG_INITIALIZED = 0x40, // handler initialised; the renderer calls it
    MODNET_FLAG_MUTE = 0x80,       // output replaced by silence
    MODNET_FLAG_SOLO = 0x100,      // while any slot is solo, every other slot is silent
    // Renderer only: set while the slot gathers its inputs, so that a cycle of links
    // ends there (an in-progress source counts as silent). Never kept by
    // modnet_add_synth, cleared by modnet_render_begin.
    MODNET_FLAG_RENDERING = 0x200,
};

// ---------------------------------------------------------------------------------
// Handler protocol
// ---------------------------------------------------------------------------------

// Command codes. 7 and 8 are not assigned. "Static" commands are answered without data
// or network (both null).
enum : int {
    MODNET_CMD_GET_DATA_SIZE = 1,   // static: bytes of private data
    MODNET_CMD_GET_NAME = 2,        // static: constant module name text (cast of a const char *)
    MODNET_CMD_GET_INFO = 3,        // static: constant description text
    MODNET_CMD_GET_INPUTS_NUM = 4,  // input channels (effects 2; sources do not answer: 0)
    MODNET_CMD_GET_OUTPUTS_NUM = 5, // output channels (2 for every module)
    MODNET_CMD_GET_FLAGS = 6,       // static: MODNET_FLAG_GENERATOR or MODNET_FLAG_EFFECT
    MODNET_CMD_INIT = 9,            // initialise data, register controllers; result ignored
    MODNET_CMD_SETUP_FINISHED = 10, // controllers and chunks restored; result ignored
    MODNET_CMD_CLEAN = 11,          // silence everything; result ignored
    MODNET_CMD_RENDER = 12,         // nonzero when the outputs were written, 0 = silence
    MODNET_CMD_NOTE_ON = 13,        // -> voice number 0..127
    MODNET_CMD_SET_PITCH = 14,      // retune synth_channel; 1
    MODNET_CMD_SET_VELOCITY = 15,   // change synth_channel's velocity; 1
    MODNET_CMD_NOTE_OFF = 16,       // release synth_channel; 1
    MODNET_CMD_ALL_NOTES_OFF = 17,  // release every voice; result ignored
    MODNET_CMD_SET_LOCAL_CTL = 18,  // controller for one voice; 0 = let the network set it
    MODNET_CMD_SET_GLOBAL_CTL = 19, // controller for the synth; 0 = let the network set it
    MODNET_CMD_CLOSE = 20,          // free what the module allocated; result ignored
};

// Results of GET_NAME / GET_INFO are text pointers carried in the result word. The
// result type is pointer-sized so that the pointer survives on 64-bit hosts; every
// other command's result is a signed 32-bit value.
typedef intptr_t modnet_result;

// A module type: one function answering the commands above.
//   data         the synth's private data block (null for static queries)
//   synth_num    the synth's slot number
//   channels_in  the slot's 8 input buffer pointers (null entries for absent channels)
//   channels_out the slot's 8 output buffer pointers
//   frames       frames to render (MODNET_CMD_RENDER only, 1..4096)
//   command      MODNET_CMD_...
//   net          the network (null for static queries)
typedef modnet_result (*modnet_handler)(void *data, int synth_num, int16_t **channels_in,
                                        int16_t **channels_out, int frames, int command,
                                        modnet_net *net);

// Controller descriptor. ctl_type: 0 scaled (event 0..0x8000 maps linearly onto
// min..max), 1 direct (event value taken as it is, clamped).
enum : int { MODNET_CTL_SCALED = 0, MODNET_CTL_DIRECT = 1 };
constexpr int MODNET_CTL_VAL_MAX = 0x8000;

struct modnet_ctl {
    const char *ctl_name;  // shown in the controllers panel; owned by the module (constant)
    const char *ctl_label; // unit or "/"-separated value names; "" for none
    int32_t ctl_min;
    int32_t ctl_max;
    int32_t ctl_def;
    int32_t *ctl_value; // the value word inside the module's data block
    int32_t ctl_type;   // MODNET_CTL_SCALED or MODNET_CTL_DIRECT
};

// ---------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------

// One slot. Cleared (all zero) when free. Not copyable (atomic words).
struct modnet_synth {
    std::atomic<uint32_t> flags; // MODNET_FLAG_...
    char name[MODNET_NAME_SIZE]; // zero-terminated, at most 31 characters
    int32_t instance;            // default-name instance number; 0 for explicit names
    modnet_handler handler;      // null for the output synth
    void *data;                  // private data (GET_DATA_SIZE bytes), null for size 0
    int16_t *channels_in[MODNET_MAX_CHANNELS];  // 4096-frame buffers or null
    int16_t *channels_out[MODNET_MAX_CHANNELS]; // 4096-frame buffers or null (none for OUT)
    int32_t in_empty[MODNET_MAX_CHANNELS];  // per input channel: leading frames known zero
    int32_t out_empty[MODNET_MAX_CHANNELS]; // per output channel: leading frames known zero
    int32_t x, y;                           // sound-net editor position (centre 512, 512)
    std::atomic<int32_t> cpu_usage;         // percent of the last callback
    int32_t cpu_time;   // render time accumulated in high-resolution ticks (50000 per s)
    int32_t cpu_frames; // frames rendered while cpu_time accumulated
    std::atomic<int32_t> finetune;      // -256..256, added to note pitch ("SFIN")
    std::atomic<int32_t> relative_note; // -128..128 semitones ("SREL")
    int32_t input_channels;  // input channels the module uses
    int32_t output_channels; // output channels the module fills (may change while rendering)
    int32_t *links;          // input links: slot numbers feeding this synth; -1 = free entry
    int32_t links_num;       // entries in links (a multiple of 4)
    modnet_ctl ctls[MODNET_MAX_CTLS];
    int32_t ctls_num;
    window *gui_window;   // a module's own window (Sampler, SpectraVoice), else null
    void **chunks;        // chunk blocks, null entries for empty ones; null until the first
    int32_t *chunk_flags; // one flags word per chunk entry, same length as chunks
    // Activity of the last rendered piece for the sound-net editor's lights: the 16-bit
    // wrapping sum of the first frame of each output channel, divided by
    // output_channels (0 without output channels or when silent). Written by the
    // renderer, read by the GUI thread, so that the GUI never reads the audio buffers.
    std::atomic<int32_t> activity;
};

// Called by the output synth on the audio thread, in each period, for every linked
// source whose output it sums: `slot` is the source, `channels[k]` what the source adds
// to the output's channel k (null where it adds nothing; `channels_num` is the output's
// channel count), taken before it is summed. After the sources, once with slot -1 and
// the output's own channels (the mix, scaled by global_volume). Must not allocate or
// block; it reads the buffers only during the call.
struct modnet_net;
typedef void (*modnet_capture_fn)(void *data, int slot, const int16_t *const *channels, int channels_num,
                                  int frames, const modnet_net *net);

// The network. Created zeroed by its owner as a memory block (mem_new), filled by
// modnet_init, and freed by modnet_close.
struct modnet_net {
    modnet_synth *synths;  // synths_num slots (used or free); a memory block
    int32_t synths_num;
    int32_t sampling_freq; // frames per second of all rendering
    int32_t tick_size;     // sequencer tick in 1/256 frames (written by the song engine)
    int32_t ticks_per_line; // sequencer speed (written by the song engine)
    std::atomic<int32_t> global_volume; // 256 = unity; 0..512; 32 after modnet_init
    int32_t solo_mode;                  // 1 while any slot is solo (modnet_render_begin)
    std::atomic<int32_t> cpu_usage_enable; // nonzero: measure render time
    std::atomic<int32_t> cpu_usage;        // total load of the last callback, percent
    // Event fields, written by the sender immediately before a command.
    int32_t note;          // 0..127 (0 = C of octave 0)
    int32_t velocity;      // 0..256
    int32_t channel_id;    // voice owner: track (low 16 bits) | timeline slot << 16
    int32_t synth_channel; // voice number returned by NOTE_ON for this owner
    int32_t pitch;         // linear pitch, 256 per semitone
    int32_t ctl_num;       // controller number, 0-based
    int32_t ctl_val;       // controller event value 0..0x8000 (larger values possible; see modules)
    std::atomic<int32_t> ctls_changed; // a module changed its own controller values
    // Capture of the output synth's sources (stems), null when none is asked for: see
    // modnet_capture_fn. Set with the stream paused; capture_data before capture.
    std::atomic<modnet_capture_fn> capture;
    void *capture_data;
};

// ---------------------------------------------------------------------------------
// Network operations (the network record comes last; an out-of-range slot makes a
// call do nothing: queries give 0, null, or the stated failure value)
// ---------------------------------------------------------------------------------

// Fills a zeroed record: 4 free slots, the output synth "OUT" in slot 0 at (896, 512),
// global_volume 32. Bit 0 of flags also builds the default patch (Generator -> Echo -> OUT).
void modnet_init(int flags, int sampling_freq, modnet_net *net);
// Lowest free slot (the table grows by 4 when full). A null handler makes a synth without
// module (the output synth, or a loader's placeholder). Returns the slot, or -1 when net
// is null or the handler stands for a module type not built in this program (logged).
int modnet_add_synth(modnet_handler handler, const char *name, uint32_t flags, int x, int y,
                     modnet_net *net);
// Adds a synth of module type `type` (index into modnet_handlers); -1 on failure (logged).
int modnet_add_synth_type(int type, const char *name, uint32_t flags, int x, int y,
                          modnet_net *net);
void modnet_remove_synth(int slot, modnet_net *net);
void modnet_clear(modnet_net *net); // removes every synth except slot 0
// Removes every synth including slot 0, frees the slot table and the record itself.
void modnet_close(modnet_net *net);

// Links src's outputs into dest's inputs; an existing link in either direction is
// removed instead.
void modnet_make_link(int dest, int src, modnet_net *net);
// 1 when a link between a and b (either direction) was removed, else 0.
int modnet_remove_link(int a, int b, modnet_net *net);

// Chunks: module-owned memory blocks addressed by number, each with a flags word.
// Makes chunk num of `size` zeroed bytes (replacing and freeing an existing one).
// Returns the block, or null (bad slot, negative number or size).
void *modnet_new_chunk(int slot, int num, int size, int flags, modnet_net *net);
void *modnet_get_chunk(int slot, int num, modnet_net *net);
// 0 on success (size 0 for an empty entry; *flags written only when the flags table
// exists), 1 when the slot or number is invalid. Either out pointer may be null.
int modnet_get_chunk_info(int slot, int num, modnet_net *net, int *size, int *flags);
// Contents kept; null when there is no such chunk (or the block cannot grow).
void *modnet_resize_chunk(int slot, int num, int new_size, modnet_net *net);
void modnet_remove_chunk(int slot, int num, modnet_net *net);
void modnet_remove_chunks(int slot, modnet_net *net);
// Number of entries in the slot's chunk table (0 when it has none): what a file saves
// as the chunk count.
int modnet_get_chunks_num(int slot, modnet_net *net);
// Installs an existing memory block (from mem_new, e.g. a loaded "CHDT") as chunk num;
// the network takes ownership and frees a chunk already there. Returns 0 on success,
// 1 (block not taken) when the slot or number is invalid.
int modnet_take_chunk(int slot, int num, void *block, int flags, modnet_net *net);

int modnet_get_inputs_num(int slot, modnet_net *net);
void modnet_set_inputs_num(int num, int slot, modnet_net *net);
int modnet_get_outputs_num(int slot, modnet_net *net);
void modnet_set_outputs_num(int num, int slot, modnet_net *net);

// Sends MODNET_CMD_SETUP_FINISHED to the slot's handler.
void modnet_setup_finished(int slot, modnet_net *net);

// Appends a controller to the slot and stores def into *value. Called from
// MODNET_CMD_INIT only; the order defines controller numbers. Returns the controller
// number, or -1 when the slot already has 17 (logged) or the slot is invalid.
int modnet_register_ctl(int synth_num, const char *name, const char *label, int min, int max,
                        int def, int type, int32_t *value, modnet_net *net);

// First slot whose name equals `name`, or -1.
int modnet_find_synth(const char *name, modnet_net *net);

// Load warnings: what a reader of a song, synth or sample file leaves out of a damaged
// file (a part dropped, skipped or cut short, a value held to its range). Each is logged
// as an "ERROR: " line and, while a hook is set, also handed to it as one sentence
// without prefix or line end, on the reading thread. Null removes the hook. The song
// layer's kvarel_set_load_warning_hook sets this same hook.
typedef void (*modnet_load_warning_fn)(const char *text, void *data);
void modnet_set_load_warning_hook(modnet_load_warning_fn hook, void *data);
// Reports one warning; `format` knows "%d" and "%s" (as dprint) and may end with a line end.
void modnet_load_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sends `command` to the slot's handler with its data and buffers (the event fields
// must be set first). Returns the handler's result, 0 for a slot without handler or
// not initialised, or out of range.
modnet_result modnet_send(int slot, int command, modnet_net *net);
// Controller event: sends `command` (MODNET_CMD_SET_LOCAL_CTL or _GLOBAL_CTL) with the
// net's ctl_num / ctl_val (and channel_id / synth_channel for a local event); when the
// handler returns 0 and ctl_num is registered, sets the controller value by its
// descriptor (modnet_ctl_map). Returns the handler's result.
modnet_result modnet_send_ctl(int slot, int command, modnet_net *net);
// Controller value for an event value: v = min(event, 0x8000) (negative counts as 0);
// scaled: min + ((v * (max - min)) >> 15), unsigned product; direct: v clamped to
// [min, max].
int modnet_ctl_map(const modnet_ctl *ctl, int event_value);
// Event value for a controllers-panel slider position s (0..max - min): scaled
// (s << 15) / (max - min), direct s + min; both limited to 0..0x8000.
int modnet_ctl_event_value(const modnet_ctl *ctl, int slider);

// Rendering, per piece of at most 4096 frames: modnet_render_begin, then
// modnet_render(0); the output synth's input buffers then hold the song's mix, scaled by
// global_volume. Never allocates, never blocks. Terminates on any network: a cycle of
// links renders as silence where it closes.
void modnet_render_begin(int frames, modnet_net *net);
void modnet_render(int slot, int frames, modnet_net *net);

// CPU meter, once per audio callback around the pieces.
void modnet_reset_cpu_usage(modnet_net *net);
void modnet_compute_cpu_usage(modnet_net *net);

// ---------------------------------------------------------------------------------
// Pitch and frequency, shared by the sound-generating modules
// ---------------------------------------------------------------------------------

constexpr int MODNET_FREQ_TABLE_SIZE = 768;
// Entry i = floor(535232 * 2^(-i/768)); generated (modnet/tables.cpp).
extern const uint32_t linear_freq_table[MODNET_FREQ_TABLE_SIZE];
// One half period of a sine with peak 255, 256 unsigned bytes.
extern const uint8_t sine_table[256];

// The network pitch (x4 scale, 256 per semitone) of pattern-free note n (0..127, 0 = C of
// octave 0) on a synth with the given finetune (-256..256) and relative note:
// 4 * min(7679, 7680 - 64*n - finetune/4 - 64*relative_note), finetune/4 truncated.
int modnet_note_pitch(int note, int finetune, int relative_note);
// Frequency from a network pitch: 8363 * 2^((4608 - pitch/4) / 768), through
// linear_freq_table; 0 when the octave shift reaches 32. Very high pitches wrap modulo
// 2^32 as the table shift does.
uint32_t modnet_pitch_to_freq(int pitch);
// Per-frame phase step in 16.16: integer part freq / sampling_freq, fraction
// (((freq % sampling_freq) << 14) / sampling_freq) << 2.
void modnet_freq_to_step(uint32_t freq, int sampling_freq, int32_t *step, int32_t *step_frac);

// ---------------------------------------------------------------------------------
// Module types
// ---------------------------------------------------------------------------------

// Positions in modnet_handlers (the order of the "Synths list" dialog). Stable: files
// name types by text, but the editors and tools may keep these numbers.
enum : int {
    MODNET_TYPE_FM = 0,
    MODNET_TYPE_GENERATOR = 1,
    MODNET_TYPE_SAMPLER = 2,
    MODNET_TYPE_SPECTRAVOICE = 3,
    MODNET_TYPE_KICKER = 4,
    MODNET_TYPE_DELAY = 5,
    MODNET_TYPE_DISTORTION = 6,
    MODNET_TYPE_ECHO = 7,
    MODNET_TYPE_FILTER = 8,
    MODNET_TYPE_VOCAL_FILTER = 9,
    MODNET_TYPE_FLANGER = 10,
    MODNET_TYPE_LFO = 11,
    MODNET_TYPE_LOOP = 12,
    MODNET_TYPE_REVERB = 13,
};

// The number of module types: the lines of the module table (modnet/module_table.h).
enum : int {
    MODNET_TYPES_NUM = 0
#define MODNET_MODULE(name) +1
#include "modnet/module_table.h"
#undef MODNET_MODULE
};

// The fourteen module types, one handler each.
extern const modnet_handler modnet_handlers[MODNET_TYPES_NUM];

// The handler's GET_NAME text for a type index, or null out of range.
const char *modnet_type_name(int type);
// Index of the first type whose GET_NAME text equals `name`, or -1.
int modnet_find_type(const char *name);

// Module handlers (each in modnet/modules/<name>.cpp), one for each line of the module
// table.
modnet_result modnet_fm_handler(void *data, int synth_num, int16_t **channels_in,
                                int16_t **channels_out, int frames, int command, modnet_net *net);
modnet_result modnet_generator_handler(void *data, int synth_num, int16_t **channels_in,
                                       int16_t **channels_out, int frames, int command,
                                       modnet_net *net);
modnet_result modnet_sampler_handler(void *data, int synth_num, int16_t **channels_in,
                                     int16_t **channels_out, int frames, int command,
                                     modnet_net *net);
modnet_result modnet_spectravoice_handler(void *data, int synth_num, int16_t **channels_in,
                                          int16_t **channels_out, int frames, int command,
                                          modnet_net *net);
modnet_result modnet_kicker_handler(void *data, int synth_num, int16_t **channels_in,
                                    int16_t **channels_out, int frames, int command,
                                    modnet_net *net);
modnet_result modnet_delay_handler(void *data, int synth_num, int16_t **channels_in,
                                   int16_t **channels_out, int frames, int command,
                                   modnet_net *net);
modnet_result modnet_distortion_handler(void *data, int synth_num, int16_t **channels_in,
                                        int16_t **channels_out, int frames, int command,
                                        modnet_net *net);
modnet_result modnet_echo_handler(void *data, int synth_num, int16_t **channels_in,
                                  int16_t **channels_out, int frames, int command,
                                  modnet_net *net);
modnet_result modnet_filter_handler(void *data, int synth_num, int16_t **channels_in,
                                    int16_t **channels_out, int frames, int command,
                                    modnet_net *net);
modnet_result modnet_vocal_filter_handler(void *data, int synth_num, int16_t **channels_in,
                                          int16_t **channels_out, int frames, int command,
                                          modnet_net *net);
modnet_result modnet_flanger_handler(void *data, int synth_num, int16_t **channels_in,
                                     int16_t **channels_out, int frames, int command,
                                     modnet_net *net);
modnet_result modnet_lfo_handler(void *data, int synth_num, int16_t **channels_in,
                                 int16_t **channels_out, int frames, int command,
                                 modnet_net *net);
modnet_result modnet_loop_handler(void *data, int synth_num, int16_t **channels_in,
                                  int16_t **channels_out, int frames, int command,
                                  modnet_net *net);
modnet_result modnet_reverb_handler(void *data, int synth_num, int16_t **channels_in,
                                    int16_t **channels_out, int frames, int command,
                                    modnet_net *net);

// Every type of the module table has its handler declared, so that a new type needs no
// line here (the fourteen above are spelled out for the reader).
#define MODNET_MODULE(name)                                                                         \
    modnet_result modnet_##name##_handler(void *data, int synth_num, int16_t **channels_in,         \
                                          int16_t **channels_out, int frames, int command,         \
                                          modnet_net *net);
#include "modnet/module_table.h"
#undef MODNET_MODULE

// ---------------------------------------------------------------------------------
// Module records
// ---------------------------------------------------------------------------------

// One controller as a module declares it: modnet_register_ctl's arguments but the value
// word (which lies in each synth's own data block).
struct modnet_ctl_desc {
    const char *name;  // constant text, shown in the controllers panel
    const char *label; // unit or "/"-separated value names; "" for none
    int32_t min;
    int32_t max;
    int32_t def;
    int32_t type; // MODNET_CTL_SCALED or MODNET_CTL_DIRECT
};

// A module type's static facts, stated once in its source file: what the static
// commands answer, and the controllers its INIT registers.
struct modnet_module {
    const char *name;     // GET_NAME: the type name that files store ("STYP"); constant
    const char *info;     // GET_INFO: constant description text
    int32_t inputs_num;   // GET_INPUTS_NUM: 2 for effects, 0 for sources (they take none)
    int32_t outputs_num;  // GET_OUTPUTS_NUM
    uint32_t flags;       // GET_FLAGS: MODNET_FLAG_GENERATOR or MODNET_FLAG_EFFECT
    int32_t data_size;    // GET_DATA_SIZE: bytes of private data
    const modnet_ctl_desc *ctls; // in registration order: index = controller number
    int32_t ctls_num;
};

// The front every handler shares: answers the static commands (data size, name, info,
// inputs, outputs, flags) from the record whatever data and net are, and any other
// command sent without data or without net with 0. Returns true when *result holds the
// answer, false when the module's own code must answer the command.
bool modnet_module_answer(const modnet_module *module, int command, const void *data,
                          const modnet_net *net, modnet_result *result);
// Registers the record's controllers in table order (modnet_register_ctl), controller
// k's value word being values[k]. Called from MODNET_CMD_INIT.
void modnet_module_register_ctls(const modnet_module *module, int synth_num, int32_t *values,
                                 modnet_net *net);

// Generator controller numbers (registration order), for the default patch and tests.
enum : int {
    GENERATOR_CTL_VOLUME = 0,
    GENERATOR_CTL_TYPE = 1,
    GENERATOR_CTL_PANNING = 2,
    GENERATOR_CTL_ATTACK = 3,
    GENERATOR_CTL_RELEASE = 4,
    GENERATOR_CTL_POLYPHONY = 5,
    GENERATOR_CTL_MODE = 6,
    GENERATOR_CTL_SUSTAIN = 7,
};
// Global controller event number that switches a Generator's saw to its alternate form
// (pattern controller column 0x99).
constexpr int GENERATOR_CTL_ALT_SAW = 152;

// Echo controller numbers.
enum : int {
    ECHO_CTL_DRY = 0,
    ECHO_CTL_WET = 1,
    ECHO_CTL_FEEDBACK = 2,
    ECHO_CTL_DELAY = 3,
    ECHO_CTL_STEREO = 4,
};

// ---------------------------------------------------------------------------------
// Module windows
// ---------------------------------------------------------------------------------

// The Sampler and the SpectraVoice own a window of their own (shown by the controllers
// panel below their bars). The studio installs a maker at start-up; without one
// (kvarel-render, most tests) the modules make no window and play all the same.
// `make` runs at the module's INIT and its result goes into the slot's gui_window;
// `remove` runs at CLOSE with that window. GUI thread only, like INIT and CLOSE.
enum : int {
    MODNET_GUI_SAMPLER = 1,
    MODNET_GUI_SPECTRAVOICE = 2,
};
struct modnet_gui_hooks {
    window *(*make)(int kind, void *module_data, int synth_num, modnet_net *net);
    void (*remove)(window *w);
};
// Installs the makers (null = none). The record must outlive its use.
void modnet_set_gui_hooks(const modnet_gui_hooks *hooks);
// Makes the module window of `kind` for slot `synth_num` and stores it in the slot's
// gui_window (left null without a maker). Called by the modules at INIT.
void modnet_make_gui_window(int kind, void *module_data, int synth_num, modnet_net *net);
// Removes the slot's module window, if any, and clears gui_window (modules at CLOSE).
void modnet_remove_gui_window(int synth_num, modnet_net *net);

// Sampler and SpectraVoice records and the sample file loaders.
#include "modnet/sampler.h"
