// The studio's entry point: reads the options and the song to open, then hands the
// engine the command line rebuilt from the program's arguments.
//
//   kvarel [SONG]       starts the studio, opening SONG after the logo
//   kvarel --help       prints the usage and exits
//   kvarel --version    prints the version and exits
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "engine/engine.h"

#ifndef KVAREL_VERSION
#define KVAREL_VERSION "unknown"
#endif

static void print_usage(FILE *to)
{
    std::fprintf(to,
                 "usage: kvarel [SONG.kvarel]\n"
                 "       kvarel --help | --version\n"
                 "\n"
                 "Starts the Kvarel studio, a modular music studio, and opens SONG.kvarel when\n"
                 "given (a song that cannot be read leaves a new song and says why).\n"
                 "\n"
                 "options:\n"
                 "  --help         show this help and exit\n"
                 "  --version      show the version and exit\n"
                 "  --             the next argument is the song, even if it starts with \"-\"\n"
                 "\n"
                 "Settings are read from kvarel_config.ini in the working folder when it is\n"
                 "there (and everything is kept in that folder); otherwise from\n"
                 "$XDG_CONFIG_HOME/kvarel/kvarel_config.ini, with the log, the file dialogs'\n"
                 "memory and unsaved work kept in $XDG_STATE_HOME/kvarel/.\n");
}

int main(int argc, char **argv)
{
    const char *song = nullptr;
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!options_end && arg[0] == '-' && arg[1] != 0) {
            if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
                print_usage(stdout);
                return 0;
            }
            if (std::strcmp(arg, "--version") == 0) {
                std::printf("kvarel %s (%s)\n", KVAREL_VERSION, ENGINE_BANNER);
                return 0;
            }
            if (std::strcmp(arg, "--") == 0) {
                options_end = true;
                continue;
            }
            std::fprintf(stderr, "kvarel: unknown option '%s' (see --help)\n", arg);
            return 2;
        }
        if (song) {
            std::fprintf(stderr, "kvarel: give one song to open, not '%s' as well (see --help)\n", arg);
            return 2;
        }
        song = arg;
    }
    app_set_start_song(song);

    static char command_line[ENGINE_CMDLINE_MAX + 1];
    engine_join_args(argc, argv, command_line, sizeof command_line);
    return engine_main(nullptr, nullptr, command_line, 0);
}
