// The studio's history of song changes (undo / redo) and its crash recovery file.
//
// Every editor calls undo_record once a gesture has changed the song (a typed cell, a
// whole block paste, a whole drag, a slider from press to release, a sample edit); the
// history keeps what is needed to go back to the state before it. GUI thread only; the
// audio thread never touches the history.
#pragma once

struct wmanager;

// Records the song as it is now as one step labelled `what` (a short phrase the Edit
// menu shows after "Undo " / "Redo ", e.g. "typing", "cut samples"). A call when
// nothing changed since the last step records nothing.
void undo_record(const char *what);
