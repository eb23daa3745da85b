// The song given on the studio's command line: kept from main until the studio is up,
// then loaded once, after the start-up logo, through the same path as "Load song".
#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "engine/engine.h"
#include "wm/wm.h"

namespace {

char start_song[FILES_RESULT_SIZE]; // absolute path; "" = none, or already opened

} // namespace

void app_set_start_song(const char *path)
{
    start_song[0] = 0;
    if (!path || !path[0])
        return;
    if (path[0] == '/') {
        std::snprintf(start_song, sizeof start_song, "%s", path);
        return;
    }
    char cwd[FILES_RESULT_SIZE];
    if (!getcwd(cwd, sizeof cwd)) {
        std::snprintf(start_song, sizeof start_song, "%s", path); // still readable from here
        return;
    }
    int n = std::snprintf(start_song, sizeof start_song, "%s/%s", cwd, path);
    if (n >= static_cast<int>(sizeof start_song))
        std::snprintf(start_song, sizeof start_song, "%s", path);
}

void app_open_start_song(wmanager *wm)
{
    if (!start_song[0] || !app || !app->engine)
        return;
    char path[FILES_RESULT_SIZE];
    std::snprintf(path, sizeof path, "%s", start_song);
    start_song[0] = 0; // once, whatever comes of it
    dprint("MAIN: opening %s from the command line\n", path);
    load_song_file(path, wm);
}
