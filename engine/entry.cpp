// The engine's identity and its command line: the banner the log starts with, and the
// argument list the program's entry hands on. The entry itself (start-up, main loop,
// teardown) lives with the studio, above everything it joins (app/entry.cpp).
#include "engine/engine.h"

const char *const ENGINE_BANNER = "Dovrin Engine v1.5";
const char *const ENGINE_BUILD_DATE = "Jan 12 2009";
const char *const ENGINE_WINDOW_NAME = "Kvarel v1.2(Jan 12 2009)";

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
