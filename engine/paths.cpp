// Where the program keeps its own files: the profile, the log, the file dialogs' memory
// and the recovery files of songs that have no file yet.
//
// Two set-ups, chosen once at start-up by paths_init:
//  - portable: the working folder holds kvarel_config.ini, and everything stays there
//    (the names are used as they are, relative to the working folder);
//  - installed: the profile is $XDG_CONFIG_HOME/kvarel/kvarel_config.ini, written with
//    the defaults (all commented) when it is missing, and every other file goes into
//    $XDG_STATE_HOME/kvarel/. Nothing is written into the working folder then.
// A variable that is unset, empty or not an absolute path counts as unset, and the usual
// defaults under the home folder ($HOME/.config, $HOME/.local/state) stand in for it.
// Folders are made with mode 0700, as private as the files they hold.
#include "engine/engine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *PROGRAM_FOLDER = "kvarel";
constexpr int PATHS_MAX_NAMES = 32; // distinct names paths_state_file keeps at once
constexpr int PROBLEM_SIZE = 2 * PATHS_SIZE + 512;

struct paths_state {
    bool portable = true;
    bool state_writable = true;
    char config_dir[PATHS_SIZE] = "";  // with a trailing "/"; "" when portable
    char state_dir[PATHS_SIZE] = "";   // with a trailing "/"; "" when portable
    char profile_file[PATHS_SIZE] = "kvarel_config.ini"; // PATHS_PROFILE_NAME
    char problem[PROBLEM_SIZE] = "";
    char names[PATHS_MAX_NAMES][PATHS_SIZE] = {};
    int names_used = 0;
};
paths_state ps;

void add_problem(const char *format, const char *a, const char *b)
{
    const size_t used = std::strlen(ps.problem);
    if (used >= sizeof ps.problem - 1)
        return;
    std::snprintf(ps.problem + used, sizeof ps.problem - used, format, a, b);
}

// $var when it names an absolute folder, else $HOME (or the password entry's home)
// followed by `fallback`. False when no home folder is known either.
bool base_folder(const char *var, const char *fallback, char *out)
{
    const char *value = std::getenv(var);
    if (value && value[0] == '/') {
        std::snprintf(out, PATHS_SIZE, "%s", value);
        return std::strlen(value) < static_cast<size_t>(PATHS_SIZE) - 64;
    }
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *pw = getpwuid(getuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home)
        return false;
    std::snprintf(out, PATHS_SIZE, "%s/%s", home, fallback);
    return std::strlen(home) + std::strlen(fallback) < static_cast<size_t>(PATHS_SIZE) - 64;
}

// "<base>/kvarel/" into `out`, without doubled slashes.
void program_folder(const char *base, char *out)
{
    size_t n = std::strlen(base);
    while (n > 1 && base[n - 1] == '/')
        n--;
    std::snprintf(out, PATHS_SIZE, "%.*s/%s/", static_cast<int>(n), base, PROGRAM_FOLDER);
}

// Makes `dir` (ending in "/") and the folders above it. 0, or the errno of the failure.
int make_folders(const char *dir)
{
    char path[PATHS_SIZE];
    std::snprintf(path, sizeof path, "%s", dir);
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        if (mkdir(path, 0700) != 0 && errno != EEXIST) {
            int error = errno;
            *p = '/';
            return error;
        }
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
            *p = '/';
            return ENOTDIR;
        }
        *p = '/';
    }
    return access(path, W_OK | X_OK) == 0 ? 0 : errno;
}

// Commented defaults: a musician sees every setting and its meaning, and removes the
// "/" of the lines to change.
constexpr const char *DEFAULT_PROFILE_HEAD =
    "/ Kvarel's settings, one per line: a key, blanks, then its value; \"/\" starts a comment.\n"
    "/ Kvarel wrote this file with every setting commented out, so the defaults apply.\n"
    "/ To change a setting, remove the \"/\" in front of its line and edit the value.\n"
    "/\n"
    "/ The window's title:\n"
    "/ windowname ";
constexpr const char *DEFAULT_PROFILE_REST =
    "\n"
    "/ A window without border (the key present, with any value):\n"
    "/ noborder 1\n"
    "/ Output sampling frequency in Hz:\n"
    "/ frequency 44100\n"
    "/ Sound device buffer in frames, a power of two from 256 to 4096 (1024: about 23 ms);\n"
    "/ shorter answers played notes sooner, longer survives a busy machine:\n"
    "/ buffer 1024\n"
    "/ Whole factor by which the 640x480 screen is enlarged (the largest that fits when absent):\n"
    "/ scale 2\n"
    "/ Steps of the undo history kept:\n"
    "/ undo_steps 100\n"
    "/ Megabytes the undo history may hold (the oldest steps go first):\n"
    "/ undo_memory 64\n";

} // namespace

int paths_init()
{
    ps.portable = true;
    ps.state_writable = true;
    ps.config_dir[0] = ps.state_dir[0] = ps.problem[0] = 0;
    ps.names_used = 0;
    std::snprintf(ps.profile_file, sizeof ps.profile_file, "%s", PATHS_PROFILE_NAME);
    struct stat st;
    if (stat(PATHS_PROFILE_NAME, &st) == 0)
        return 0;
    ps.portable = false;

    char base[PATHS_SIZE];
    if (base_folder("XDG_CONFIG_HOME", ".config", base)) {
        program_folder(base, ps.config_dir);
        if (std::snprintf(ps.profile_file, sizeof ps.profile_file, "%s%s", ps.config_dir, PATHS_PROFILE_NAME) >=
            static_cast<int>(sizeof ps.profile_file))
            ps.profile_file[0] = 0; // base_folder leaves room: cannot happen
    } else {
        ps.profile_file[0] = 0;
        add_problem("Kvarel found no home folder for its settings (%s%s), so it starts with the defaults. ",
                    "XDG_CONFIG_HOME and HOME are unset", "");
    }
    if (!base_folder("XDG_STATE_HOME", ".local/state", base)) {
        ps.state_writable = false;
        add_problem("Kvarel found no folder to write its log and recovery files in (%s%s): it keeps its log "
                    "in memory, and the file dialogs do not remember their folders. ",
                    "XDG_STATE_HOME and HOME are unset", "");
        return -1;
    }
    program_folder(base, ps.state_dir);
    if (int error = make_folders(ps.state_dir)) {
        ps.state_writable = false;
        add_problem("Kvarel cannot write into %s (%s): it keeps its log in memory, the file dialogs do not "
                    "remember their folders, and unsaved work of a new song is not kept for recovery. ",
                    ps.state_dir, std::strerror(error));
        return -1;
    }
    return 0;
}

int paths_prepare_profile()
{
    if (ps.portable || !ps.profile_file[0])
        return 0;
    struct stat st;
    if (stat(ps.profile_file, &st) == 0)
        return 0;
    int error = make_folders(ps.config_dir);
    if (error == 0) {
        v3_save save;
        int handle = v3_save_begin(ps.profile_file, &save);
        if (handle) {
            bool ok = true;
            for (const char *part : {DEFAULT_PROFILE_HEAD, ENGINE_WINDOW_NAME, DEFAULT_PROFILE_REST}) {
                const int n = mem_strlen(part);
                ok = ok && v3_write(part, 1, n, handle) == n;
            }
            if (!ok)
                v3_save_abort(&save);
            if (ok && v3_save_commit(&save) == 0) {
                dprint("PATHS: wrote the default settings to %s\n", ps.profile_file);
                return 0;
            }
            error = EIO;
        } else {
            error = errno ? errno : EACCES;
        }
    }
    add_problem("Kvarel cannot write its settings file %s (%s), so it starts with the defaults. ", ps.profile_file,
                std::strerror(error));
    dprint("PATHS: cannot write %s; the default settings apply\n", ps.profile_file);
    return -1;
}

int paths_portable() { return ps.portable ? 1 : 0; }
int paths_state_writable() { return ps.state_writable ? 1 : 0; }
const char *paths_profile_file() { return ps.profile_file; }
const char *paths_state_dir() { return ps.state_dir; }
const char *paths_problem() { return ps.problem; }

const char *paths_state_file(const char *name)
{
    if (!name || ps.portable || name[0] == '/')
        return name;
    char full[PATHS_SIZE];
    if (std::snprintf(full, sizeof full, "%s%s", ps.state_dir, name) >= static_cast<int>(sizeof full))
        return name; // cannot happen for the program's own short names
    for (int i = 0; i < ps.names_used; i++)
        if (std::strcmp(ps.names[i], full) == 0)
            return ps.names[i];
    // The program asks for a handful of fixed names; should there ever be more, the
    // last slot is reused, so the first names (the log's among them) stay put.
    int slot = ps.names_used < PATHS_MAX_NAMES ? ps.names_used++ : PATHS_MAX_NAMES - 1;
    std::memcpy(ps.names[slot], full, std::strlen(full) + 1);
    return ps.names[slot];
}
