// The studio's history of song changes (undo / redo) and its crash recovery file.
//
// Every editor calls undo_record once a gesture has changed the song (a typed cell, a
// whole block paste, a whole drag, a slider from press to release, a sample edit); the
// history keeps what is needed to go back to the state before it. GUI thread only; the
// audio thread never touches the history.
//
// A step is the song as its own file bytes, cut into pieces (the header, each pattern
// slot, each synth slot, and every chunk of 4 KB or more on its own); each distinct
// piece is held once, shared by every step that has it, so a step costs what it changed.
// Undo restores in place what it can: patterns and the timeline wholesale, synths whose
// slots keep their module types one by one (the module's windows stay open); only a
// change of the synths' types or slots rebuilds the network. A playing song keeps
// playing from its line.
#pragma once

#include <cstdint>

struct wmanager;

// Records the song as it is now as one step labelled `what` (a short phrase the Edit
// menu shows after "Undo " / "Redo ", e.g. "typing", "cut samples"). A call when
// nothing changed since the last step records nothing. Changes that travel to the
// audio thread as live events (controllers, tempo) must be in the song's records when
// this is called: the editors write the final value themselves at the gesture's end.
// The song is read with the audio stream running: the song writer reads what the
// audio thread stores (controller values, tempo) as whole words, and everything else
// in it is changed only by the GUI thread.
void undo_record(const char *what);
// The same for a gesture that reports each change as it goes (typing a name): a record
// that follows one of the same label, with nothing recorded, undone or redone in
// between, extends that step instead of adding one.
void undo_record_merged(const char *what);

// Forgets the history and takes the present song as its start (a new main window, a
// loaded song, New song, a restored recovery file). Reads the limits from the profile.
void undo_reset();
// Frees the whole history (the main window closes).
void undo_clear();

// Undo / redo the last step; 1 when the song was changed, 0 when there was nothing to
// do or the step could not be restored (logged; the song is then as it was). The
// window manager, when given, gets its editors redrawn.
int undo_undo(wmanager *wm);
int undo_redo(wmanager *wm);
// Labels of the steps undo and redo would take back / do again; null when none.
const char *undo_label();
const char *redo_label();

// Limits: `steps` steps back (at least 1), `memory_bytes` of history (pieces and step
// tables; the current song always stays). Profile keys "undo_steps" (default 100) and
// "undo_memory" (MB, default 64) set them at every undo_reset.
constexpr int UNDO_DEFAULT_STEPS = 100;
constexpr int UNDO_DEFAULT_MEMORY_MB = 64;
void undo_set_limits(int steps, int64_t memory_bytes);
// Steps that undo can take back now, and the bytes the history holds.
int undo_steps_available();
int64_t undo_memory_used();

// Writes the song as a song file to "<path>.tmp" and renames it over `path` (the song
// is put into memory first, then written). 0 on success, -1 on failure (the temporary file removed).
int undo_write_song_copy(const char *path);

// ---------------------------------------------------------------------------------
// Crash recovery (app/recovery.cpp)
// ---------------------------------------------------------------------------------

// A changed song is written to its recovery file once no change came for this long
// (time_ticks() milliseconds).
constexpr uint32_t RECOVERY_IDLE_MS = 30000;
// The note of the last recovery file written, in the state folder (paths_state_file):
// two lines, the recovery file's path and the song's path (empty for a new song).
constexpr const char *RECOVERY_NOTE_FILE = "kvarel_recovery.txt";
// The recovery file of a song never saved, in the state folder (paths_state_file).
constexpr const char *RECOVERY_UNTITLED_FILE = "untitled.recovery";

// The recovery file of the present song: "<song file>.recovery", or
// RECOVERY_UNTITLED_FILE without a song file name.
void recovery_file_name(char *out, int size);
// A change was recorded now (undo_record, undo, redo): starts the idle count.
void recovery_note_change();
// From the idle hook: writes the recovery file (beside, then renamed) when a change is
// RECOVERY_IDLE_MS old and the song differs from its saved state; offers a recovery
// file found at start-up on the first call after recovery_start.
void recovery_idle(wmanager *wm);
// Start-up: the next recovery_idle looks for a recovery file and offers it.
void recovery_start();
// Looks for the recovery file of the last session and, when it is newer than its song,
// asks "Restore unsaved work?". Yes loads it (the song counts as changed, its file
// name is the song's); No puts it aside as "<file>.declined" so it is not offered again.
// 1 when a song was restored.
int recovery_offer(wmanager *wm);
// Removes the recovery file this session wrote or restored, and the note (a save, a
// normal exit, a song discarded by Load or New).
void recovery_remove();

// Items of the main menu's Edit submenu after its ten pattern commands.
constexpr int EDIT_MENU_UNDO = 10;
constexpr int EDIT_MENU_REDO = 11;
