// The studio's entry point: hands the engine the command line rebuilt from the
// program's arguments.
#include "engine/engine.h"

int main(int argc, char **argv)
{
    static char command_line[ENGINE_CMDLINE_MAX + 1];
    engine_join_args(argc, argv, command_line, sizeof command_line);
    return engine_main(nullptr, nullptr, command_line, 0);
}
