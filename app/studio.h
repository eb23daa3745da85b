// What the studio tells the musician and the keys that drive playback from anywhere:
// the status area (a line in the divider, left of the volume bar), the short texts of
// the icon buttons shown while the pen rests on them, the window title naming the song,
// the transport keys and follow mode (the grid keeps the playing line at its cursor
// row). Included by app/app.h; include that instead. GUI thread only.
#pragma once

#include <cstdint>

struct window;
struct wmanager;

// The commands behind the keys, the Play menu and the play buttons.
enum {
    APP_PLAY_SONG = 0,    // from the beginning
    APP_PLAY_PATTERN = 1, // the current pattern in a loop
    APP_PLAY_LINE = 2,    // from the cursor line of the current pattern
    APP_STOP = 3,
    APP_FOLLOW_TOGGLE = 4,
    APP_PLAY_COMMANDS = 5,
};
// Runs one of them (record mode is left by the plays, so playing along never writes).
void app_transport(int command, wmanager *wm);
// Transport keys, bound whatever window has the keyboard (none of them is a key any
// editor uses): F9 plays the song from the beginning, F10 the current pattern in a
// loop, F11 from the cursor line, F12 stops; Ctrl+F turns follow mode on and off.
// A transport key (with its modifier bits) runs its command; false for any other key.
bool app_transport_key(int32_t key, wmanager *wm);

// Follow mode: 1 (the default) = while the song plays, the grid shows the playing
// pattern with the playing line at the cursor row, highlighted; 0 = the grid stays
// where the user left it and a tick marks the playing line.
extern int app_follow;
// One step of follow mode (called by the idle hook): while the song plays, shows the
// playing pattern and puts the cursor line on the playing line. Does nothing otherwise.
void app_follow_step(wmanager *wm);

// The status area, made inside the divider (hidden while it has nothing to say, so the
// level meter shows). app_status shows `text` (copied) for a few seconds; a hover text
// takes its place while the pen rests on an icon button.
void app_status_create(window *divider, wmanager *wm);
void app_status(const char *text, wmanager *wm);
// The text shown now, or null.
const char *app_status_text();
// The short text of an icon button (null for any other window).
const char *app_hover_text(const window *w);
// A pen move with no button held, over `under` (may be null).
void app_status_hover(window *under, wmanager *wm);
// A pen-down: the hover text goes until the pen rests on another window.
void app_status_pressed(wmanager *wm);
// Idle step: shows a hover text once the pen has rested and hides an expired message.
// True while something waits for its time (the idle timer must keep running).
bool app_status_idle(wmanager *wm);
// Forgets the status area (the main window closes).
void app_status_close();

// The window title: the title the program started with, then " - " and the song's name
// with " *" while it has unsaved changes; the plain title when the song has no name and
// nothing changed. Written into `out`; app_title_update sets it on the window when it
// differs from the last one set.
void app_title_text(char *out, int size);
void app_title_update();
// Asks for app_title_update at the next idle step a little later (after input that may
// have changed the song; comparing the song costs a write of it into memory).
void app_title_soon();
// Idle step of the title: updates it once the delay asked for has passed. True while
// an update waits.
bool app_title_idle();
