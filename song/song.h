// The song engine: patterns of note cells placed on a timeline, the sequencer that
// plays them into the synth network, and the operations on pattern slots.
//
// Threads. The GUI thread edits patterns and infos and controls playback by posting
// cells into the engine's event ring; the audio thread drains the ring and renders
// (kvarel_render). Words both threads touch while the stream runs are std::atomic:
// the ring indices and `playing` (acquire/release), the song line, loop pattern and
// tempo, and the playback history. Everything that frees or moves pattern memory runs
// with the audio stream paused (sound_stream_stop ... sound_stream_play), so the audio
// thread never sees a half-made or freed pattern. Cells themselves are plain bytes that
// the editors write directly; a cell changed during a render takes effect at its next
// use.
//
// Units: network samples are 16-bit fixed point with 1.0 = 1024; pitch is 64 units per
// semitone with larger values lower (the network receives pitch * 4); a tick lasts
// ((freq * 15360) / bpm) / 24 in 1/256 frames; `speed` ticks make a line.
#pragma once

#include <atomic>
#include <cstdint>

struct modnet_net;

// ---------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------

constexpr int KVAREL_CHANNELS = 16;      // channels per slot that playback keeps state for
constexpr int KVAREL_TRACKS = 64;        // effect-state slots (one per playing slot)
constexpr int KVAREL_MAX_ACTIVE = 63;    // slots playing at once (active list + end mark)
constexpr int KVAREL_EVENTS = 64;        // event ring cells; holds at most 63 events
constexpr int KVAREL_SLOTS_STEP = 16;    // slot arrays grow 16 slots at a time
constexpr int KVAREL_HISTORY_SIZE = 64;  // history entries per half, one per 1/64 s
constexpr int KVAREL_PIECE_FRAMES = 4096; // longest piece rendered in one go
constexpr int KVAREL_NO_SLOTS_LENGTH = 999999; // length_lines of a song without slots
constexpr int KVAREL_DEFAULT_BPM = 125;
constexpr int KVAREL_DEFAULT_SPEED = 6;
constexpr int KVAREL_DEFAULT_FREQ = 44100; // used while no audio stream is open
constexpr int KVAREL_PITCH_MAX = 7679;     // highest (lowest-sounding) pitch sent at note on

// Special values of kvarel_note::note.
enum : int {
    KVAREL_NOTE_OFF = 128,     // note off on this channel
    KVAREL_NOTE_ALL_OFF = 129, // all notes off in every synth
    KVAREL_NOTE_CLEAN = 130,   // MODNET_CMD_CLEAN to every synth
    KVAREL_NOTE_STOP = 131,    // event ring only: stop the sequencer
    KVAREL_NOTE_PLAY = 132,    // event ring only: start the sequencer
};

// Effect codes (low byte of kvarel_note::ctl).
enum : int {
    KVAREL_FX_SLIDE_UP = 1,
    KVAREL_FX_SLIDE_DOWN = 2,
    KVAREL_FX_SLIDE_TO_NOTE = 3,
    KVAREL_FX_VOLUME_SLIDE = 10,
    KVAREL_FX_TEMPO = 15,
    KVAREL_FX_LIVE_PITCH = 0xF0, // live events only (a MIDI pitch wheel): ctl_val = signed pitch
};

// kvarel_pattern_info::flags.
enum : uint32_t {
    KVAREL_INFO_CLONE = 1,    // the slot shows its parent's pattern
    KVAREL_INFO_SELECTED = 2, // selected on the timeline
};

// Sample formats of kvarel_render.
enum : int {
    KVAREL_FORMAT_INT16 = 1,
    KVAREL_FORMAT_FLOAT = 3,
};

// Voice byte with bit 7 set: no note on the channel.
constexpr uint8_t KVAREL_NO_VOICE = 255;

// ---------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------

// One cell; also the cell layout of the song file (written field by field, little-endian).
struct kvarel_note {
    uint8_t note;     // 0 none; 1..127 semitone note - 1; KVAREL_NOTE_... above
    uint8_t vel;      // 0 none (a new note plays at 256); v gives velocity (v - 1) * 2
    uint8_t synth;    // 0 none; n = synth slot n - 1
    uint8_t reserved; // 0
    uint16_t ctl;     // high byte: controller + 1 (0 none); low byte: effect code
    uint16_t ctl_val; // controller value 0..0x8000, or the effect's parameter
};
static_assert(sizeof(kvarel_note) == 8, "a cell is 8 bytes");

struct kvarel_pattern {
    kvarel_note *data;  // data_ysize * data_xsize cells, row-major (line * data_xsize + channel)
    int32_t data_xsize; // allocated channels per line
    int32_t data_ysize; // allocated lines
    int32_t channels;   // channels in use (<= data_xsize)
    int32_t lines;      // lines in use (<= data_ysize)
    int32_t ysize;      // height of the pattern's box on the timeline
    uint16_t icon[16];  // 16 x 16 one-bit picture, one word per row
};

// One placement of a pattern on the timeline.
struct kvarel_pattern_info {
    uint32_t flags;     // KVAREL_INFO_...
    int32_t parent;     // clone: the slot owning the pattern record
    int32_t x;          // song line where the pattern starts
    int32_t y;          // vertical position on the timeline (display only)
    int32_t drag_x, drag_y; // x, y when a timeline drag began (timeline editor)
    int32_t line;       // while playing: current line inside the pattern; -1 otherwise
    int32_t drawn_line; // `line` as last drawn by the pattern editor
    uint8_t voice[KVAREL_CHANNELS]; // per channel: the synth's voice; bit 7 set = no note
    uint8_t synth[KVAREL_CHANNELS]; // per channel: synth slot of the last note started
    int32_t track;      // effect-state slot (0..63) while the slot plays
};
// `info` as a new placement has it: zeroed, then the given flags, parent and place, not
// playing (line and drawn_line -1) and no voice on any channel.
void song_reset_info(kvarel_pattern_info *info, uint32_t flags, int parent, int x, int y);

// `line` is written by the audio thread while the song plays and read by the editors on
// the GUI thread: both sides go through these, so the read is a whole, well-defined value.
inline int32_t kvarel_info_line(const kvarel_pattern_info *info)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(info->line)).load(std::memory_order_relaxed);
}
inline void kvarel_set_info_line(kvarel_pattern_info *info, int32_t line)
{
    std::atomic_ref<int32_t>(info->line).store(line, std::memory_order_relaxed);
}

// Effect state of one channel of one track.
struct kvarel_fx_state {
    int16_t pitch;       // current pitch of the channel's note
    int16_t target;      // pitch the slide moves toward
    int16_t slide_speed; // pitch units per tick, signed
    uint8_t slide_active; // 1 while a slide runs on this line
    int16_t velocity;     // 0..256
    int16_t volume_slide; // velocity change per tick, signed; 0 = none
};

// Copied slots: `count` pattern records, each with its own cell array, and their infos.
struct kvarel_clipboard {
    kvarel_pattern *patterns;
    kvarel_pattern_info *infos;
    int32_t count;
};

// Playback history for the display. The audio thread writes one half per render call
// while readers use the other; entries are atomic words so a reader never tears one.
struct kvarel_history_half {
    std::atomic<int32_t> line[KVAREL_HISTORY_SIZE];
    std::atomic<uint8_t> level[KVAREL_HISTORY_SIZE][2]; // 0..255, 16-bit output only
    std::atomic<int32_t> count;       // entries written
    std::atomic<uint32_t> start_time; // time_ticks() at the start of the following call
};
struct kvarel_history {
    kvarel_history_half half[2];
    std::atomic<int32_t> toggle; // the half readers use; the next call writes into it
};

struct kvarel_engine {
    int32_t initialized; // 1 after kvarel_engine_init, 0 after close
    std::atomic<int32_t> playing; // written by the audio thread only
    uint32_t play_start_time;     // time_ticks() when playback last started
    uint32_t line_change_time;    // kept by the application
    std::atomic<int32_t> loop_pattern; // slot whose range loops; -1 = whole song
    int32_t tick_pos;             // position inside the current tick, 1/256 frames
    std::atomic<int32_t> line;    // current song line
    int32_t tick;                 // current tick inside the line
    // The song's own tempo: saved in the file, set by the user (song properties), the
    // tempo playback from line 0 starts with. Playing never changes it.
    std::atomic<int32_t> bpm;     // beats per minute
    std::atomic<int32_t> speed;   // ticks per line
    // The tempo while playing: set at every start from the song's tempo and the tempo
    // cells before the start line, changed by tempo cells (effect 15) as they play.
    // Stopped, ticks keep time at the song's tempo.
    std::atomic<int32_t> play_bpm;
    std::atomic<int32_t> play_speed;
    char *name;                   // song name (memory block) or null
    int32_t *sorted;              // slot indices of the non-empty slots, by x then lines
    int32_t sorted_count;
    int32_t active[KVAREL_MAX_ACTIVE + 1]; // positions in `sorted` of the playing slots, -1 ends
    int32_t scan_pos;             // last position in `sorted` the sequencer has passed
    int32_t length_lines;         // largest x + lines; KVAREL_NO_SLOTS_LENGTH without slots
    int32_t length_frames;        // song length, set when playback starts
    kvarel_fx_state fx[KVAREL_TRACKS][KVAREL_CHANNELS];
    uint8_t track_used[KVAREL_TRACKS];
    kvarel_clipboard clipboard;
    kvarel_pattern **patterns;    // null = free slot; clones point to their parent's record
    kvarel_pattern_info *infos;   // parallel to patterns
    int32_t slot_count;
    modnet_net *net;
    // Event ring, single producer (GUI) and single consumer (audio).
    kvarel_note events[KVAREL_EVENTS];
    int32_t event_channels[KVAREL_EVENTS];
    std::atomic<int32_t> event_read;  // advanced by the audio thread only
    std::atomic<int32_t> event_write; // advanced by the GUI thread only
    kvarel_pattern_info live_info;    // channel state of live events
    kvarel_history history;

    kvarel_engine() = default;
    kvarel_engine(const kvarel_engine &) = delete;
    kvarel_engine &operator=(const kvarel_engine &) = delete;
};

// The engine the editors work on (set by kvarel_engine_init, cleared by close).
extern kvarel_engine *kvarel_current_engine;

// ---------------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------------

// Clears the record (it may be a raw memory block) and sets it up: bpm 125, speed 6
// (and the same playing tempo),
// a network at the audio stream's frequency (44100 when no stream is open) with the
// default patch when flags has bit value 2, one pattern of 32 lines and 4 channels at
// (0, 0) when flags has bit value 1. Makes it the current engine. Returns 0, or -1 when
// the network cannot be allocated (logged; the record is then not initialised).
int kvarel_engine_init(int flags, kvarel_engine *engine);
// Frees every pattern, the slot arrays, sorted list, clipboard, name and network, with
// the audio stream paused.
void kvarel_engine_close(kvarel_engine *engine);

// ---------------------------------------------------------------------------------
// Playback (kvarel_render on the audio thread; the rest on the GUI thread)
// ---------------------------------------------------------------------------------

// Renders `frames` frames into `buffer`: format KVAREL_FORMAT_INT16 (int16_t samples) or
// KVAREL_FORMAT_FLOAT (float samples), `channels` interleaved channels, at `freq` frames
// per second. Does nothing for a null or uninitialised engine, one without network, or
// an unknown format. Never allocates, never blocks.
void kvarel_render(void *buffer, int format, int channels, int freq, int frames,
                   kvarel_engine *engine);
// Queues a cell for channel 0..15 of the live channels. Returns 1, or 0 when the ring
// is full or the channel is out of range (the event is dropped).
int kvarel_send_event(const kvarel_note *cell, int channel, kvarel_engine *engine);

// The following wait for the audio thread to answer through `playing`: the audio
// stream must be running (with it paused they would wait for ever).
void kvarel_stop(kvarel_engine *engine);
void kvarel_play(kvarel_engine *engine);
void kvarel_set_position(int line, kvarel_engine *engine);
void kvarel_play_from_beginning(kvarel_engine *engine);
// The part of kvarel_play that does not wait: with the sequencer stopped, prepares to
// play from the current line and queues the play cell. For callers that render on their
// own thread (WAV export, the headless renderer). Does nothing while playing; returns 1
// when the play cell was queued.
int kvarel_queue_play(kvarel_engine *engine);

// Playing line and output level (0..255; channel 0 or 1) at the present moment, from the
// history of the last render call.
int kvarel_get_current_line(kvarel_engine *engine);
int kvarel_get_level(int channel, kvarel_engine *engine);
// Length of the song from line 0 to its end, in frames at the network's frequency
// (saturates at INT32_MAX). 0 without slots.
int kvarel_get_song_length(kvarel_engine *engine);
// Frames from the start of line 0 to the start of `upto_line` (the song's length when
// it is beyond the last line), with the tempo changes on the way.
int kvarel_get_line_frame(int upto_line, kvarel_engine *engine);
// Lines of the song: the largest end of a pattern on the timeline; 0 without slots.
int kvarel_get_song_lines(kvarel_engine *engine);

// Sends a note off for every note held on the slot's channels and marks them free.
// Audio thread, or the GUI thread with the stream paused.
void kvarel_release_slot(int slot, kvarel_engine *engine);

// ---------------------------------------------------------------------------------
// Pattern operations (GUI thread). Out-of-range or empty slots make them do nothing.
// ---------------------------------------------------------------------------------

// New zeroed pattern in the first free slot; returns the slot, or -1 on failure (logged).
int kvarel_new_pattern(int lines, int channels, int x, int y, kvarel_engine *engine);
// New slot showing the pattern of `slot` (cells shared); returns it, or -1.
int kvarel_clone_pattern(int slot, int x, int y, kvarel_engine *engine);
// Empties the slot; a pattern that is not a clone is freed with all its clones.
void kvarel_remove_pattern(int slot, kvarel_engine *engine);
void kvarel_pattern_set_number_of_lines(int slot, int lines, kvarel_engine *engine);
void kvarel_pattern_set_number_of_channels(int slot, int channels, kvarel_engine *engine);
// Rebuilds `sorted` (by x, then fewer lines first) and `length_lines`.
void kvarel_sort_patterns(kvarel_engine *engine);
// Moves the slots in use down over the empty ones and renumbers every slot number that
// names a moved slot: clone parents, clipboard parents, the sorted list, the loop
// pattern and, when given, the caller's `current_pattern` (-1 when it named an empty slot).
void kvarel_compact_slots(kvarel_engine *engine, int *current_pattern = nullptr);
// Copies the selected slots (and their cells) into the clipboard.
void kvarel_copy_selected_patterns(kvarel_engine *engine);
// Pastes the clipboard with its top-left corner at (x, y).
void kvarel_paste_patterns(int x, int y, kvarel_engine *engine);

// The 16 x 16 icon drawn for a new pattern from the given random seed: every row is
// mirrored left to right.
void kvarel_make_icon(uint32_t seed, uint16_t icon[16]);

// ---------------------------------------------------------------------------------
// Song and synth files, WAV export (song/song_file.cpp, song/synth_file.cpp,
// song/wav_export.cpp). GUI thread.
// ---------------------------------------------------------------------------------
// Song files ("KVRL") and synth files ("KVMD") are sequences of chunks: a four-character
// identifier, a 32-bit little-endian size and that many bytes. Readers check every size
// against what is left of the file and every value against its range; what is sound is
// loaded and the rest is dropped with a log line.
//
// Saving writes "<name>.tmp" in the same folder and renames it over the old file only
// when everything was written, so a failed save leaves the previous file untouched.

constexpr int KVAREL_FILE_VERSION = 1;

// Stops playback as kvarel_stop does (the stop cell when playing, else the clean cell;
// track flags cleared) for a caller that already holds the audio stream paused: the
// queued cells are taken on the calling thread, so it never waits for the audio thread.
void kvarel_stop_paused(kvarel_engine *engine);

// Writes the song of `engine` to `file_name`. 0 on success; -1 (logged) when the file
// could not be written completely, the old file then being left as it was.
int kvarel_save_song(const char *file_name, kvarel_engine *engine);
// The same chunks written to an open file handle of the file layer (a memory file too).
// 0 on success, -1 when a write fell short (logged).
int kvarel_write_song(int handle, kvarel_engine *engine);
// Replaces the song of `engine` (an initialised or all-zero record) by the file's, with
// the audio stream paused. The file is read into a new network and slot table first;
// only a read that went through stops playback and replaces the song. 0 on success;
// -1 (logged) when the file cannot be opened, is not a song file or memory runs out:
// the engine then keeps its song, still playing if it was.
int kvarel_load_song(const char *file_name, kvarel_engine *engine);
// The same from an open file handle, read from its current position to its end.
int kvarel_read_song(int handle, kvarel_engine *engine);
// What the song and synth readers leave out of a damaged file (a chunk dropped, skipped
// or cut short, a value held to its range, the rest of a file that ends early) is logged
// as an "ERROR: " line and, while a hook is set, also handed to it as one sentence
// without prefix or line end, on the reading thread. Null removes the hook.
typedef void (*kvarel_load_warning_fn)(const char *text, void *data);
void kvarel_set_load_warning_hook(kvarel_load_warning_fn hook, void *data);
// One song chunk kept by a layer above the song (the studio's MIDI bindings), under a
// four-character identifier. `write` gives the chunk's bytes (none when it returns 0:
// no chunk is written, so a song without it is saved as before); it goes after the
// synth slots. `load` is called once a read went through and replaced the engine's
// song, with the chunk's bytes or with null and 0 when the file had none. A reader
// with no handler set skips the chunk as any unknown one. GUI thread; null removes it.
typedef int (*kvarel_extra_write_fn)(const uint8_t **data, const kvarel_engine *engine);
typedef void (*kvarel_extra_load_fn)(const uint8_t *data, int size, kvarel_engine *engine);
void kvarel_set_extra_chunk(const char *id, kvarel_extra_write_fn write, kvarel_extra_load_fn load);

// Hands one sentence (no line end) to the load-warning hook and logs it, as the song
// reader does for what it drops. For the other song readers (tracker import).
void kvarel_report_load_warning(const char *text);

// Songs of XM and MOD trackers (song/import_tracker.cpp). kvarel_load_song reads them
// too: each becomes a new Kvarel song (a Sampler per instrument, the order list on the
// timeline), and every effect or feature without a counterpart is reported once through
// the load-warning hook as "<count> × <what> dropped". Nothing writes these formats.
enum : int { KVAREL_TRACKER_XM = 1, KVAREL_TRACKER_MOD = 2 };
// KVAREL_TRACKER_XM or _MOD by the file's signature, 0 for anything else. The handle's
// position is kept.
int kvarel_tracker_kind(int handle);
// Replaces the song of `engine` by the XM or MOD song in the open file. 0 on success;
// -1 when the file is refused (the engine keeps its song; kvarel_tracker_error says why).
int kvarel_read_tracker(int handle, kvarel_engine *engine);
// Why the last kvarel_read_tracker refused its file, one sentence ("" after a success).
const char *kvarel_tracker_error();

// Writes the synth in `slot` as a synth file. 0 on success; -1 (logged) for a slot that
// holds no synth or a file that could not be written (the old file is left as it was).
int kvarel_save_synth(int slot, const char *file_name, kvarel_engine *engine);
int kvarel_write_synth(int slot, int handle, kvarel_engine *engine);
// Adds the synth of a synth file to the engine's network at net-editor position (x, y),
// with playback stopped and the stream paused around the change. Returns the new slot,
// or -1 (logged, nothing added) when the file cannot be read or holds no usable synth.
int kvarel_load_synth(const char *file_name, int x, int y, kvarel_engine *engine);
int kvarel_read_synth(int handle, int x, int y, kvarel_engine *engine);

// Progress of a WAV export: value 0..256 of the song rendered.
typedef void (*kvarel_progress_fn)(void *progress_data, int value);
// Set (by the progress window, from any thread) to end an export early; the export
// clears it when it ends.
extern std::atomic<int> export_cancel;
// Renders the whole song, from line 0 to its length, into a stereo WAV file of 16-bit
// PCM (use_float 0) or 32-bit float samples (use_float 1) at the network's frequency,
// with the audio stream paused; playback is stopped before and after. Returns 0 when
// the whole song was written, 1 when export_cancel ended it early (the file is then a
// complete, shorter WAV file; written into a pipe, whose header cannot be taken back,
// the header still counts the whole song), -1 on failure (logged; errno tells the system's reason,
// 0 when there is none; an older file of that name is left as it was).
int kvarel_export_to_wav(const char *file_name, int use_float, kvarel_progress_fn progress, void *progress_data,
                         kvarel_engine *engine);
// File formats of an export. The first two are kvarel_export_to_wav's use_float values.
enum {
    KVAREL_EXPORT_WAV16 = 0,  // WAV, 16-bit PCM
    KVAREL_EXPORT_FLOAT = 1,  // WAV, 32-bit IEEE float
    KVAREL_EXPORT_WAV24 = 2,  // WAV, 24-bit PCM
    KVAREL_EXPORT_FLAC16 = 3, // FLAC, 16 bits: decodes to the 16-bit WAV's samples
    KVAREL_EXPORT_FLAC24 = 4, // FLAC, 24 bits
};
// The same export in any of those formats; a FLAC file has no 4 GiB limit, and a
// cancelled one is a complete, shorter stream (its header counts the frames written
// where the file can seek). -1 (errno 0) for an unknown format.
int kvarel_export_song(const char *file_name, int format, kvarel_progress_fn progress, void *progress_data,
                       kvarel_engine *engine);
// A part of the song to export, and the tail that rings on after it.
constexpr int KVAREL_EXPORT_MAX_TAIL = 30; // seconds
struct kvarel_export_range {
    int from_line;    // first timeline line written (0 = the song's start)
    int to_line;      // last line written, inclusive; -1 = the song's last line
    int loops;        // times the whole song is played (>1 only with lines 0 to -1)
    int tail_seconds; // 0..KVAREL_EXPORT_MAX_TAIL: after the range the sequencer stops
                      // and delays and reverbs ring on until the output has stayed
                      // still (at zero, or at a level it settled on) for one second, for
                      // at most this long; 0 = no tail
};
// 0 when the range fits the song (lines within it, loops >= 1, tail within bounds);
// -1 otherwise. A null range (the whole song, no tail) always fits.
int kvarel_export_check_range(const kvarel_export_range *range, kvarel_engine *engine);
// kvarel_export_song for a range (null: the whole song without tail, as
// kvarel_export_song). The lines before the range are rendered and dropped, so the range
// sounds as it does in the song. -1 (errno 0) for a range that does not fit.
int kvarel_export_song_range(const char *file_name, int format, const kvarel_export_range *range,
                             kvarel_progress_fn progress, void *progress_data, kvarel_engine *engine);
// Stems: the synths linked directly into the output synth that sound under mute and solo
// (while any synth is solo, the solo ones; else the ones not muted), in slot order.
// Returns how many there are; fills at most `max` of them into `slots` (may be null).
int kvarel_export_stem_slots(int *slots, int max, const kvarel_engine *engine);
// The file a stems export writes for `slot` (-1: the full mix): "FOLDER/SONG - NN NAME.wav"
// (NN the slot number, at least two digits; ".flac" for FLAC formats), or
// "FOLDER/SONG.wav" for the mix; '/' and control characters in SONG and NAME become '_'.
// Returns its length, or -1 when it does not fit `size`.
int kvarel_stem_file_name(char *to, int size, const char *folder, const char *song_name, int slot, int format,
                          const kvarel_engine *engine);
// Exports the mix and one file per stem into `folder` (which must exist) in ONE pass
// over the song: each stem is its synth's branch (its inputs included) as the output
// synth sums it, with its share of the output's volume, so the stems add up to the
// mix wherever the mix neither clips (16-bit full scale) nor overflows the network's 16
// bits. Returns 0 when every file was written; 1 when export_cancel ended it (then no
// new file is kept: each one left as it was before); -1 on failure (errno: ENOTDIR or
// ENOENT for a missing folder, before anything is rendered): the files that were
// written whole are kept, the unfinished ones removed (older files of their names left
// as they were).
int kvarel_export_stems(const char *folder, const char *song_name, int format, const kvarel_export_range *range,
                        kvarel_progress_fn progress, void *progress_data, kvarel_engine *engine);
// The format a file name asks for by its extension: KVAREL_EXPORT_FLAC16 for ".flac"
// (any case), else KVAREL_EXPORT_WAV16.
int kvarel_export_format_of_name(const char *file_name);
