// Pieces every dialog of the studio is built from: the whole-screen redraw after a
// dialog shows or hides, the row of buttons along a dialog's bottom edge, hiding a
// dialog that is made once and shown again, and the questions and messages around
// saving a file ("Overwrite NAME?", "Cannot save NAME.", the reason).
// Included by app/app.h; include that instead. GUI thread only.
#pragma once

#include <cstdint>

struct window;
struct wmanager;
typedef int32_t (*win_action)(void *data, window *win, wmanager *wm);

// Lays the regions out again and redraws the whole screen (after a window was shown,
// hidden or removed).
void dialog_redraw_screen(wmanager *wm);
// A button along the bottom edge of `parent`, from x1 to x2, one text line plus 12
// pixels high, 2 pixels above the edge; pressing it calls `action`(data). Null when it
// cannot be made.
window *dialog_bottom_button(const char *caption, window *parent, int x1, int x2, uint16_t color, win_action action,
                             void *data, wmanager *wm);
// Hides the frame around a dialog's content and redraws. `keep_hidden`: the frame also
// stays hidden when the desktop is shown again (WF_HIDDEN), and the keyboard goes back to
// the desktop.
void dialog_hide(window *content, bool keep_hidden, wmanager *wm);
// Whether `path` names a file that can be opened for reading.
bool dialog_file_exists(const char *path);
// Asks "Overwrite NAME?" (the file's own name) when `path` exists; true when it does
// not or the answer was Yes. Every save through a file dialog asks through it, after the
// dialog, about the path it will write.
bool confirm_overwrite(const char *path, wmanager *wm);
// Tells the user about a failure: "<what>\n<file>." and the system's reason when
// `error` is not 0, with a Close button.
void dialog_tell_failure(const char *what, const char *path, int error, wmanager *wm);
