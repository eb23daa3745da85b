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

    if (wm_device_start(window_name, WINDOW_XSIZE, WINDOW_YSIZE, flags, wm) == 0) {
        int freq = configured_frequency();
        if (sound_stream_init(freq, 2) == 0) {
            sound_stream_play();
            app_init(wm);
            while (!wm_exit_requested(wm))
                wm_step(wm);
            app_deinit(wm);
            sound_stream_close();
        }
        wm_device_end(wm);
    }

    profile_close(nullptr);
    dprint_close();
    mem_free_all();

    dprint("\n");
    dprint("\n");
    dprint("BYE !\n");
    dprint("\n");
    dprint("\n");
    return wm->exit_code;
}
