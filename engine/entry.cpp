// Engine entry: start-up in a fixed order (log, disks, profile, display and window
// manager, audio stream, application), the main loop, and teardown in reverse, ending
// with the memory report and "BYE !".
//
// A second instance is not refused on Linux: several studios may run side by side,
// each with its own window and sound stream.
#include "engine/engine.h"
#include "platform/platform.h"
#include "wm/wm.h"
#include "app/app.h"

#include <cstdio>

const char *const ENGINE_BANNER = "Dovrin Engine v1.5";
const char *const ENGINE_BUILD_DATE = "Jan 12 2009";
const char *const ENGINE_WINDOW_NAME = "Kvarel v1.2(Jan 12 2009)";

static const char *const LOG_FILE = "kvarel_log.txt";
static const char *const PROFILE_FILE = "kvarel_config.ini";
static constexpr int WINDOW_XSIZE = 640;
static constexpr int WINDOW_YSIZE = 480;

static wmanager engine_wm_record;

wmanager *engine_wm() { return &engine_wm_record; }

int engine_split_args(const char *command_line, char *storage, int storage_size, char **args)
{
    int len = mem_strlen(command_line);
    if (len == 0)
        return 0;
    if (len > ENGINE_CMDLINE_MAX)
        len = ENGINE_CMDLINE_MAX;
    // Every argument is a terminated copy; "prog" takes the first place.
    int count = 0, used = 0;
    auto add = [&](const char *text, int n) {
        if (count >= ENGINE_MAX_ARGS || used + n + 1 > storage_size)
            return;
        mem_copy(storage + used, text, n);
        storage[used + n] = 0;
        args[count++] = storage + used;
        used += n + 1;
    };
    add("prog", 4);
    for (int i = 0; i < len;) {
        while (i < len && command_line[i] == ' ')
            i++;
        int start = i;
        while (i < len && command_line[i] != ' ')
            i++;
        if (i > start)
            add(command_line + start, i - start);
    }
    return count;
}

void engine_join_args(int argc, char **argv, char *out, int out_size)
{
    if (out_size <= 0)
        return;
    out[0] = 0;
    int used = 0;
    for (int i = 1; i < argc; i++) {
        int n = mem_strlen(argv[i]);
        if (used + (i > 1) + n + 1 > out_size)
            break;
        if (i > 1)
            out[used++] = ' ';
        mem_copy(out + used, argv[i], n);
        used += n;
        out[used] = 0;
    }
}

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

static void report_start_failure(start_failure failure, int freq)
{
    switch (failure) {
    case START_NO_DISPLAY:
        std::fprintf(stderr,
                     "Kvarel cannot start: it found no display to open its window on (the reason is in "
                     "kvarel_log.txt). On a machine without a screen, start it under a virtual display, "
                     "for example with xvfb-run.\n");
        break;
    case START_NO_SOUND_STREAM:
        std::fprintf(stderr,
                     "Kvarel cannot start: its sound stream cannot run at %d Hz, not even without a sound "
                     "device. Check the \"frequency\" line of kvarel_config.ini.\n",
                     freq);
        break;
    case START_OK:
        break;
    }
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
    wm_dialog("Kvarel found no usable sound device, so it runs\n"
              "without sound. Songs play silently: the play\n"
              "cursor and the level meter move as usual.\n"
              "\n"
              "Export to WAV works as usual.\n"
              "\n"
              "To hear Kvarel, check that the sound system is\n"
              "running and start Kvarel again. The reason is\n"
              "written in kvarel_log.txt.",
              "OK", nullptr, wm);
}

int engine_main(void *, void *, const char *command_line, int)
{
    wmanager *wm = &engine_wm_record;
    wm->argc = engine_split_args(command_line, wm->arg_storage, sizeof wm->arg_storage, wm->argv);

    dprint_set_log_file(LOG_FILE);
    dprint_clear_log();
    log_banner();

    files_init_disks();
    profile_new(nullptr);
    profile_load(PROFILE_FILE, nullptr);

    const char *window_name = ENGINE_WINDOW_NAME;
    if (const char *name = profile_get_str_value("windowname", nullptr))
        window_name = name;
    int flags = 1;
    if (profile_get_int_value("noborder", nullptr) != -1)
        flags |= 2;

    start_failure failure = START_OK;
    int freq = 0;
    if (wm_device_start(window_name, WINDOW_XSIZE, WINDOW_YSIZE, flags, wm) == 0) {
        freq = configured_frequency();
        int sound = sound_stream_init(freq, 2);
        if (sound != 0)
            sound = sound_stream_open_silent(freq);
        if (sound == 0) {
            sound_stream_play();
            app_init(wm);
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
