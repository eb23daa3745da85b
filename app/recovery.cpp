// Crash recovery: a changed song is written to a recovery file beside it once the
// musician has left it alone for RECOVERY_IDLE_MS, and a recovery file left by a
// session that did not end normally is offered at the next start.
//
// The recovery file is a song file like any other, written beside and renamed, so a
// crash while writing leaves the previous one whole. The state folder (the working
// folder when the studio runs portable, see engine/paths.cpp) keeps a note
// (RECOVERY_NOTE_FILE) of which recovery file belongs to which song, since the studio
// starts with a new song and would not otherwise know where to look. A save, a normal
// exit, Load and New song remove the recovery file this session wrote; a crash leaves
// it. GUI thread only.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

namespace {

constexpr int RECOVERY_PATH_SIZE = 1100;    // a song path (1024) and the suffix
constexpr int RECOVERY_WAKE_PERIOD_MS = 1000; // the idle hook runs at least this often while a save waits

bool dirty = false;         // a change is waiting for its autosave
uint32_t last_change = 0;   // time_ticks() of the last recorded change
bool offer_pending = false; // recovery_start was called; the first idle offers
int wake_timer = -1;        // timer slot that keeps the idle hook running, -1 = none
wmanager *wake_wm = nullptr;
char written[RECOVERY_PATH_SIZE]; // recovery file this session wrote or restored; "" = none

int32_t wake(void *, wm_timer *, wmanager *) { return 0; }

// The note and the recovery file of a song without a file are the program's own: they
// live where it keeps its state (the working folder when it runs portable).
const char *note_file() { return paths_state_file(RECOVERY_NOTE_FILE); }

void stop_wake()
{
    if (wake_timer >= 0 && wake_wm)
        wm_remove_timer(wake_timer, wake_wm);
    wake_timer = -1;
    wake_wm = nullptr;
}

bool file_time(const char *path, struct timespec *t)
{
    struct stat st;
    if (!path || !path[0] || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *t = st.st_mtim;
    return true;
}

bool newer(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Writes the note (recovery path, song path) through the saving helper.
bool write_note(const char *recovery, const char *song)
{
    v3_save save;
    int h = v3_save_begin(note_file(), &save);
    if (!h)
        return false;
    bool ok = true;
    for (const char *line : {recovery, song}) {
        const int n = mem_strlen(line);
        ok = ok && (n == 0 || v3_write(line, 1, n, h) == n) && v3_write("\n", 1, 1, h) == 1;
    }
    if (!ok) {
        v3_save_abort(&save);
        return false;
    }
    return v3_save_commit(&save) == 0;
}

// Reads the note's two lines. False when there is no note or it is not one.
bool read_note(char *recovery, char *song, int size)
{
    char text[2 * RECOVERY_PATH_SIZE + 4];
    int h = v3_open(note_file(), "rb");
    if (!h)
        return false;
    const int n = v3_read(text, 1, static_cast<int>(sizeof text) - 1, h);
    v3_close(h);
    if (n <= 0)
        return false;
    text[n] = 0;
    char *first_end = std::strchr(text, '\n');
    if (!first_end)
        return false;
    *first_end = 0;
    char *second = first_end + 1;
    char *second_end = std::strchr(second, '\n');
    if (!second_end)
        return false;
    *second_end = 0;
    if (!text[0] || mem_strlen(text) >= size || mem_strlen(second) >= size)
        return false;
    std::memcpy(recovery, text, static_cast<size_t>(mem_strlen(text)) + 1);
    std::memcpy(song, second, static_cast<size_t>(mem_strlen(second)) + 1);
    return true;
}

void put_aside(const char *recovery)
{
    char aside[RECOVERY_PATH_SIZE + 16];
    std::snprintf(aside, sizeof aside, "%s.declined", recovery);
    if (v3_rename(recovery, aside) != 0)
        v3_remove(recovery);
    v3_remove(note_file());
}

void autosave()
{
    if (!app || !app->engine)
        return;
    const int changed = song_changed();
    if (!changed) {
        recovery_remove(); // undone back to the saved song: nothing to recover
        return;
    }
    char path[RECOVERY_PATH_SIZE];
    recovery_file_name(path, sizeof path);
    if (written[0] && std::strcmp(written, path) != 0)
        v3_remove(written);
    if (undo_write_song_copy(path) != 0) {
        dprint("ERROR: unsaved work could not be written to %s\n", path);
        return;
    }
    std::snprintf(written, sizeof written, "%s", path);
    if (!write_note(path, app->song_file_name))
        dprint("ERROR: the note %s could not be written\n", note_file());
    dprint("MAIN: unsaved work written to %s\n", path);
}

// After a restored song: the views start over as after a load.
void show_restored(wmanager *wm)
{
    timeline_set_view(0, 0, wm);
    sound_net_reset_view(wm);
    app->current_pattern = -1;
    song_keep_current_pattern(); // the restored song's first pattern
    song_select_first_source();
    ctrls_rebuild(wm);
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

} // namespace

void recovery_file_name(char *out, int size)
{
    if (app && app->song_file_name[0])
        std::snprintf(out, static_cast<size_t>(size), "%s.recovery", app->song_file_name);
    else
        std::snprintf(out, static_cast<size_t>(size), "%s", paths_state_file(RECOVERY_UNTITLED_FILE));
}

void recovery_note_change()
{
    dirty = true;
    last_change = time_ticks();
}

void recovery_start() { offer_pending = true; }

void recovery_idle(wmanager *wm)
{
    if (offer_pending) {
        offer_pending = false;
        recovery_offer(wm);
    }
    if (!dirty) {
        stop_wake();
        return;
    }
    if (wake_timer < 0) {
        wake_timer = wm_add_timer(wake, nullptr, RECOVERY_WAKE_PERIOD_MS, wm);
        wake_wm = wake_timer >= 0 ? wm : nullptr;
    }
    if (time_ticks() - last_change < RECOVERY_IDLE_MS)
        return;
    dirty = false;
    stop_wake();
    autosave();
}

int recovery_offer(wmanager *wm)
{
    if (!app || !app->engine)
        return 0;
    char recovery[RECOVERY_PATH_SIZE], song[RECOVERY_PATH_SIZE];
    if (!read_note(recovery, song, static_cast<int>(sizeof app->song_file_name))) {
        std::snprintf(recovery, sizeof recovery, "%s", paths_state_file(RECOVERY_UNTITLED_FILE));
        song[0] = 0;
    }
    struct timespec recovery_time {}, song_time {};
    if (!file_time(recovery, &recovery_time)) {
        v3_remove(note_file());
        return 0;
    }
    if (song[0] && file_time(song, &song_time) && !newer(recovery_time, song_time)) {
        dprint("MAIN: recovery file %s is older than its song; put aside\n", recovery);
        put_aside(recovery);
        return 0;
    }
    if (wm_dialog("Restore unsaved work?", "Yes", "No", wm) != 1) {
        dprint("MAIN: recovery file %s declined; put aside\n", recovery);
        put_aside(recovery);
        return 0;
    }
    if (kvarel_load_song(recovery, app->engine) != 0) {
        wm_dialog("The unsaved work could not be read.", "Close", nullptr, wm);
        put_aside(recovery);
        return 0;
    }
    // read_note took only a song path that fits the record.
    std::memcpy(app->song_file_name, song, static_cast<size_t>(mem_strlen(song)) + 1);
    show_restored(wm);
    undo_reset();
    song_mark_unsaved();
    // Kept until the song is saved or the studio ends normally: a second crash before
    // the next autosave still finds it.
    std::snprintf(written, sizeof written, "%s", recovery);
    dprint("MAIN: unsaved work restored from %s\n", recovery);
    return 1;
}

void recovery_remove()
{
    if (written[0]) {
        v3_remove(written);
        v3_remove(note_file());
        written[0] = 0;
    }
    dirty = false;
    stop_wake();
}
