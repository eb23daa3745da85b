// The program's composition: start-up in a fixed order (log, disks, profile, display
// and window manager, audio stream, application), the main loop, and teardown in
// reverse, ending with the memory report and "BYE !".
//
// A second instance is not refused on Linux: several studios may run side by side,
// each with its own window and sound stream.
#include "app/app.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "wm/wm.h"

#include <cstdio>

static const char *const LOG_FILE = "kvarel_log.txt";
static constexpr int WINDOW_XSIZE = 640;
static constexpr int WINDOW_YSIZE = 480;

static wmanager engine_wm_record;

wmanager *engine_wm() { return &engine_wm_record; }

static void log_banner()
{
    dprint("\n");
    dprint("\n");
    dprint("%s\n", ENGINE_BANNER);
    dprint("%s\n", ENGINE_BUILD_DATE);
    dprint("\n");
    dprint("STARTING...\n");
    dprint("\n");
    dprint("\n");
}

// The stream is opened at the configured frequency even when it is not 44100.
static int configured_frequency()
{
    int freq = ENGINE_DEFAULT_FREQ;
    if (profile_get_str_value("frequency", nullptr))
        freq = profile_get_int_value("frequency", nullptr);
    if (freq < ENGINE_DEFAULT_FREQ)
        dprint("ERROR. Sampling frequency must be >= 44100\n");
    if (freq != ENGINE_DEFAULT_FREQ)
        dprint("ERROR. Sampling frequency must be 44100 for this device\n");
    return freq;
}

// Start-up failures that end the program before the application runs. They end with a
// non-zero status and a sentence on standard error, since a window that never appeared
// tells the user nothing, and a log line alone is easily missed.
enum start_failure { START_OK, START_NO_DISPLAY, START_NO_SOUND_STREAM };

// Where the log is, for sentences that send the musician to it.
static const char *log_place()
{
    return paths_state_writable() ? paths_state_file(LOG_FILE) : "the log shown on standard output";
}

static void report_start_failure(start_failure failure, int freq)
{
    switch (failure) {
    case START_NO_DISPLAY:
        std::fprintf(stderr,
                     "Kvarel cannot start: it found no display to open its window on (the reason is in "
                     "%s). On a machine without a screen, start it under a virtual display, "
                     "for example with xvfb-run.\n",
                     log_place());
        break;
    case START_NO_SOUND_STREAM:
        std::fprintf(stderr,
                     "Kvarel cannot start: its sound stream cannot run at %d Hz, not even without a sound "
                     "device. Check the \"frequency\" line of %s.\n",
                     freq, paths_profile_file()[0] ? paths_profile_file() : PATHS_PROFILE_NAME);
        break;
    case START_OK:
        break;
    }
}

// Breaks `text` into lines of at most DIALOG_LINE characters (a dialog lays its text out
// without wrapping), at blanks where it can and inside a long word (a path) where not.
static constexpr int DIALOG_LINE = 53;
static void wrap_for_dialog(const char *text, char *out, int size)
{
    int used = 0, line = 0;
    const char *p = text;
    while (*p == ' ')
        p++;
    while (*p && used < size - 2) {
        int word = 0;
        while (p[word] && p[word] != ' ')
            word++;
        if (line > 0 && line + 1 + word > DIALOG_LINE) {
            out[used++] = '\n';
            line = 0;
        } else if (line > 0) {
            out[used++] = ' ';
            line++;
        }
        for (int i = 0; i < word && used < size - 2; i++) {
            if (line == DIALOG_LINE) {
                out[used++] = '\n';
                line = 0;
            }
            out[used++] = p[i];
            line++;
        }
        p += word;
        while (*p == ' ')
            p++;
    }
    out[used] = 0;
}

// The studio runs on the stream's silent clock: say so once the interface is up, in
// words a musician reads, on the terminal and in a dialog. The dialog lays its text out
// without wrapping, 53 characters of the system font to a line.
static void tell_running_without_sound(wmanager *wm)
{
    dprint("SOUND: no usable sound device (%s); Kvarel runs without sound. Export to WAV works as usual.\n",
           sound_stream_last_error());
    std::fprintf(stderr,
                 "Kvarel found no usable sound device (%s): it runs without sound. Export to WAV works as "
                 "usual.\n",
                 sound_stream_last_error());
    // The start-up logo closes when it loses the focus and hands the focus to the
    // desktop, which would take it from the dialog at once and leave the dialog deaf to
    // Enter and Escape. So the focus goes to the desktop first, closing the logo as a
    // key press would, and the dialog stands alone over the main window.
    win_set_focus(wm->root, wm);
    static char message[1024];
    char place[DIALOG_LINE * 3 + 4];
    wrap_for_dialog(log_place(), place, sizeof place);
    std::snprintf(message, sizeof message,
                  "Kvarel found no usable sound device, so it runs\n"
                  "without sound. Songs play silently: the play\n"
                  "cursor and the level meter move as usual.\n"
                  "\n"
                  "Export to WAV works as usual.\n"
                  "\n"
                  "To hear Kvarel, check that the sound system is\n"
                  "running and start Kvarel again. The reason is\n"
                  "written in %s%s.",
                  paths_portable() ? "" : "\n", place);
    wm_dialog(message, "OK", nullptr, wm);
}

// The state or settings folder could not be written: the musician learns where and what
// that costs, on the terminal, in the log and in a dialog over the main window.
static void tell_cannot_write(wmanager *wm)
{
    static char message[1024];
    wrap_for_dialog(paths_problem(), message, sizeof message);
    win_set_focus(wm->root, wm); // as for the sound dialog: the logo would take the focus back
    wm_dialog(message, "OK", nullptr, wm);
}

int engine_main(void *, void *, const char *command_line, int)
{
    wmanager *wm = &engine_wm_record;
    wm->argc = engine_split_args(command_line, wm->arg_storage, sizeof wm->arg_storage, wm->argv);

    // Where things are kept is settled before the first line is logged, so that nothing
    // lands in the working folder unless it holds the profile.
    if (paths_init() == 0)
        dprint_set_log_file(paths_state_file(LOG_FILE));
    else
        dprint_keep_in_memory();
    dprint_clear_log();
    log_banner();

    files_init_disks();
    paths_prepare_profile();
    if (!paths_portable())
        dprint("PATHS: settings %s, log and recovery notes in %s\n", paths_profile_file(), paths_state_dir());
    if (paths_problem()[0]) {
        dprint("PATHS: %s\n", paths_problem());
        std::fprintf(stderr, "%s\n", paths_problem());
    }
    profile_new(nullptr);
    if (paths_profile_file()[0])
        profile_load(paths_profile_file(), nullptr);

    const char *window_name = ENGINE_WINDOW_NAME;
    if (const char *name = profile_get_str_value("windowname", nullptr))
        window_name = name;
    int flags = 1;
    if (profile_get_int_value("noborder", nullptr) != -1)
        flags |= 2;

    start_failure failure = START_OK;
    int freq = 0;
    wm->program_display = 1;
    if (wm_device_start(window_name, WINDOW_XSIZE, WINDOW_YSIZE, flags, wm) == 0) {
        wm->event_hook = app_event_hook;
        freq = configured_frequency();
        int sound = sound_stream_init(freq, 2);
        if (sound != 0)
            sound = sound_stream_open_silent(freq);
        if (sound == 0) {
            sound_stream_play();
            app_init(wm);
            if (paths_problem()[0])
                tell_cannot_write(wm);
            if (sound_stream_is_silent())
                tell_running_without_sound(wm);
            while (!wm_exit_requested(wm))
                wm_step(wm);
            app_deinit(wm);
            sound_stream_close();
        } else {
            failure = START_NO_SOUND_STREAM;
        }
        wm_device_end(wm);
    } else {
        failure = START_NO_DISPLAY;
    }

    profile_close(nullptr);
    dprint_close();
    mem_free_all();

    dprint("\n");
    dprint("\n");
    dprint("BYE !\n");
    dprint("\n");
    dprint("\n");
    if (failure != START_OK) {
        report_start_failure(failure, freq);
        return 1;
    }
    return wm->exit_code;
}
