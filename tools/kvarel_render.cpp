// kvarel-render: renders a song file into a WAV file without display or sound device,
// exactly as the studio's export does (WAV of 16 or 24 bits or float, FLAC of 16 or 24).
//
//   kvarel-render SONG.kvarel OUT.wav|OUT.flac [--format F] [--freq HZ] [--quiet]
//   kvarel-render SONG.kvarel - ...                (the WAV on standard output)
//   kvarel-render SONG.kvarel --stems DIR ...      (the mix and one file per branch)
//   kvarel-render --play SONG.kvarel [--freq HZ]   (plays on the sound device)
//
// Options live in one table; each row parses its own value into render_options, so a
// new option is a new row and, where it does something else than render to a file, a
// new action beside render_to_wav. Errors are one plain sentence on standard error and
// a non-zero exit. The engine's log is not written to a file, and its echo on standard
// output is shown only with --verbose (on standard error when the WAV goes to standard
// output, which then carries nothing else).
#include "engine/engine.h"
#include "platform/platform.h"
#include "song/song.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int RENDER_MIN_FREQ = 1000;
constexpr int RENDER_MAX_FREQ = 384000;
constexpr int RENDER_BAR_WIDTH = 40;
constexpr int RENDER_MAX_WARNINGS = 10; // load warnings printed; the rest are counted

struct render_options {
    std::string song;
    std::string out;      // as given, for messages
    std::string out_path; // what is written: out, or the saved standard output
    int format = -1; // KVAREL_EXPORT_*; -1 = by the output's name
    int freq = ENGINE_DEFAULT_FREQ;
    bool help = false;
    bool verbose = false;
    bool quiet = false; // no progress bar
    // --from, --to, --loops, --tail; `ranged` once any is given (else the whole song
    // without tail, as the studio's plain export).
    kvarel_export_range range{0, -1, 1, -1};
    bool ranged = false;
    bool play = false; // play on the sound device instead of writing a file
    std::string stems; // --stems: the folder of the stems; empty = no stems
};

// Applies an option; returns an empty text, or the error sentence.
typedef std::string (*option_apply)(render_options &options, const char *value);

struct option_row {
    const char *name;
    const char *value_name; // null for an option without value
    const char *help;
    option_apply apply;
};

// The names --format takes, with the export format each stands for.
struct format_name {
    const char *name;
    int format;
};
const format_name format_names[] = {
    {"wav16", KVAREL_EXPORT_WAV16}, {"wav24", KVAREL_EXPORT_WAV24},   {"float", KVAREL_EXPORT_FLOAT},
    {"flac", KVAREL_EXPORT_FLAC16}, {"flac16", KVAREL_EXPORT_FLAC16}, {"flac24", KVAREL_EXPORT_FLAC24},
};

bool format_is_flac(int format) { return format == KVAREL_EXPORT_FLAC16 || format == KVAREL_EXPORT_FLAC24; }

std::string apply_float(render_options &o, const char *)
{
    o.format = KVAREL_EXPORT_FLOAT;
    return {};
}

std::string apply_format(render_options &o, const char *value)
{
    for (const format_name &f : format_names)
        if (std::strcmp(value, f.name) == 0) {
            o.format = f.format;
            return {};
        }
    std::string known;
    for (const format_name &f : format_names)
        known += std::string(known.empty() ? "" : ", ") + f.name;
    return "unknown format '" + std::string(value) + "': give one of " + known;
}

// A whole number from `low` to `high` into `to`; false when the text is none.
bool parse_whole(const char *value, long low, long high, int &to)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != 0 || v < low || v > high)
        return false;
    to = static_cast<int>(v);
    return true;
}

std::string apply_from(render_options &o, const char *value)
{
    o.ranged = true;
    if (!parse_whole(value, 0, INT32_MAX, o.range.from_line))
        return "invalid line '" + std::string(value) + "' for --from: give a line number from 0";
    return {};
}

std::string apply_to(render_options &o, const char *value)
{
    o.ranged = true;
    if (!parse_whole(value, 0, INT32_MAX, o.range.to_line))
        return "invalid line '" + std::string(value) + "' for --to: give a line number from 0";
    return {};
}

std::string apply_loops(render_options &o, const char *value)
{
    o.ranged = true;
    if (!parse_whole(value, 1, 1000, o.range.loops))
        return "invalid number of loops '" + std::string(value) + "': give a whole number from 1 to 1000";
    return {};
}

std::string apply_tail(render_options &o, const char *value)
{
    if (!parse_whole(value, 0, KVAREL_EXPORT_MAX_TAIL, o.range.tail_seconds))
        return "invalid tail '" + std::string(value) + "': give whole seconds from 0 to " +
               std::to_string(KVAREL_EXPORT_MAX_TAIL);
    o.ranged = true;
    return {};
}

std::string apply_quiet(render_options &o, const char *)
{
    o.quiet = true;
    return {};
}

std::string apply_freq(render_options &o, const char *value)
{
    char *end = nullptr;
    errno = 0;
    long hz = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != 0 || hz < RENDER_MIN_FREQ || hz > RENDER_MAX_FREQ)
        return "invalid frequency '" + std::string(value) + "': give a whole number of Hz from " +
               std::to_string(RENDER_MIN_FREQ) + " to " + std::to_string(RENDER_MAX_FREQ);
    o.freq = static_cast<int>(hz);
    return {};
}

std::string apply_stems(render_options &o, const char *value)
{
    if (!value[0])
        return "--stems needs a folder";
    o.stems = value;
    return {};
}

std::string apply_help(render_options &o, const char *)
{
    o.help = true;
    return {};
}

std::string apply_verbose(render_options &o, const char *)
{
    o.verbose = true;
    return {};
}

std::string apply_play(render_options &o, const char *)
{
    o.play = true;
    return {};
}

const option_row option_table[] = {
    {"--format", "F", "wav16, wav24, float, flac (16-bit), flac16 or flac24 (default: by OUT's name)",
     apply_format},
    {"--float", nullptr, "the same as --format float", apply_float},
    {"--from", "LINE", "start at this timeline line (default 0)", apply_from},
    {"--to", "LINE", "end after this timeline line (default the song's last)", apply_to},
    {"--loops", "N", "play the whole song N times", apply_loops},
    {"--tail", "SECONDS", "after the end, let echoes ring until a second of silence, at most this long "
                          "(default with a range: 30; 0 = none)", apply_tail},
    {"--stems", "DIR", "instead of OUT: write the mix as 'DIR/SONG.wav' and one file per synth feeding OUT, "
                       "'DIR/SONG - NN NAME.wav' (NN its slot), in one pass; --format sets their format",
     apply_stems},
    {"--freq", "HZ", "sampling frequency of the render (default 44100)", apply_freq},
    {"--quiet", nullptr, "show no progress bar", apply_quiet},
    {"--verbose", nullptr, "show the engine's log on standard output", apply_verbose},
    {"--play", nullptr, "play the song on the sound device to its end (no WAV file)", apply_play},
    {"--help", nullptr, "show this help and exit", apply_help},
};

void print_usage(FILE *to)
{
    std::fprintf(to,
                 "usage: kvarel-render SONG.kvarel OUT.wav|OUT.flac [options]\n"
                 "       kvarel-render SONG.kvarel --stems DIR [options]\n"
                 "       kvarel-render --play SONG.kvarel [--freq HZ]\n"
                 "\n"
                 "Renders the whole song, from its first line to its end, into a stereo WAV\n"
                 "or FLAC file, as the studio's export does. Needs no display and no sound\n"
                 "device. A progress bar is shown when standard error is a terminal.\n"
                 "A name ending in .flac writes FLAC, any other WAV (unless --format says).\n"
                 "OUT \"-\" (or /dev/stdout) writes the file to standard output.\n"
                 "\n"
                 "options:\n");
    for (const option_row &row : option_table) {
        std::string name = row.name;
        if (row.value_name)
            name += std::string(" ") + row.value_name;
        std::fprintf(to, "  %-14s %s\n", name.c_str(), row.help);
    }
}

// Fills `options` from the command line; returns an empty text or the error sentence.
std::string parse_arguments(int argc, char **argv, render_options &options)
{
    std::string files[2];
    int file_count = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] != 0) {
            const option_row *row = nullptr;
            for (const option_row &r : option_table)
                if (std::strcmp(arg, r.name) == 0)
                    row = &r;
            if (!row)
                return "unknown option '" + std::string(arg) + "' (see --help)";
            const char *value = nullptr;
            if (row->value_name) {
                if (i + 1 >= argc)
                    return "option " + std::string(row->name) + " needs a value (" + row->value_name + ")";
                value = argv[++i];
            }
            std::string error = row->apply(options, value);
            if (!error.empty())
                return error;
            continue;
        }
        if (file_count == 2)
            return "too many arguments: '" + std::string(arg) + "' (see --help)";
        files[file_count++] = arg;
    }
    if (options.help)
        return {};
    if (options.play) {
        if (file_count != 1)
            return "give one song file to play (see --help)";
        options.song = files[0];
        return {};
    }
    if (file_count < 2 && options.stems.empty())
        return "give a song file and a WAV file to write (see --help)";
    if (file_count < 1)
        return "give a song file to render (see --help)";
    if (options.range.loops > 1 && (options.range.from_line != 0 || options.range.to_line != -1))
        return "--loops plays the whole song: it cannot be given with --from or --to";
    if (options.range.to_line >= 0 && options.range.to_line < options.range.from_line)
        return "the range ends (--to " + std::to_string(options.range.to_line) + ") before it starts (--from " +
               std::to_string(options.range.from_line) + ")";
    if (options.ranged && options.range.tail_seconds < 0)
        options.range.tail_seconds = KVAREL_EXPORT_MAX_TAIL;
    options.song = files[0];
    options.out = files[1];
    options.out_path = files[1];
    if (!options.stems.empty()) {
        struct stat st;
        if (stat(options.stems.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "cannot write stems into '" + options.stems + "': there is no such folder";
        if (!options.out.empty())
            return "--stems writes the mix into its folder too: give no output file with it";
        if (options.format < 0)
            options.format = KVAREL_EXPORT_WAV16;
        return {};
    }
    // A name that says FLAC or WAV and a --format that says the other is a slip.
    int by_name = kvarel_export_format_of_name(options.out.c_str());
    const std::string &out = options.out;
    bool says_wav = out.size() >= 4 && strcasecmp(out.c_str() + out.size() - 4, ".wav") == 0;
    if (options.format < 0)
        options.format = by_name;
    else if ((format_is_flac(by_name) && !format_is_flac(options.format)) ||
             (says_wav && format_is_flac(options.format)))
        return "the format asked for does not match the name '" + out + "' (see --format)";
    // The file's folder must exist before anything is rendered.
    if (out != "-" && out != "/dev/stdout") {
        size_t slash = out.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "cannot write '" + out + "': its folder '" + folder + "' does not exist";
    }
    return {};
}

// Progress bar on standard error, redrawn as the export reports its progress (0..256):
// the share done, the time since the render began and how many times faster than real
// time it runs.
struct progress_bar {
    bool shown;
    int last;   // last value drawn, -1 = none
    int frames; // the song's length in frames
    int freq;   // frames per second of the render
    std::chrono::steady_clock::time_point start;
};

void draw_progress(void *data, int value)
{
    auto *bar = static_cast<progress_bar *>(data);
    if (!bar->shown || value == bar->last)
        return;
    bar->last = value;
    int filled = value * RENDER_BAR_WIDTH / 256;
    char cells[RENDER_BAR_WIDTH + 1];
    for (int i = 0; i < RENDER_BAR_WIDTH; i++)
        cells[i] = i < filled ? '#' : '.';
    cells[RENDER_BAR_WIDTH] = 0;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar->start).count();
    double rendered = static_cast<double>(bar->frames) * value / 256 / (bar->freq > 0 ? bar->freq : 1);
    char speed[32] = "";
    if (elapsed > 0.001 && value > 0)
        std::snprintf(speed, sizeof speed, "  %.1fx real time", rendered / elapsed);
    int seconds = static_cast<int>(elapsed);
    std::fprintf(stderr, "\rrendering [%s] %3d%%  %d:%02d%s  ", cells, value * 100 / 256, seconds / 60, seconds % 60,
                 speed);
    std::fflush(stderr);
}

std::string system_reason(int error, const char *fallback)
{
    return error ? std::strerror(error) : fallback;
}

// What the song reader dropped from a damaged file, one sentence each: the first
// RENDER_MAX_WARNINGS are kept, the rest only counted (a hostile file may hold millions).
struct load_warnings {
    int count = 0;
    std::string text; // "warning: ..." lines for standard error
    const std::string *song = nullptr;
};

void collect_load_warning(const char *sentence, void *data)
{
    auto *warnings = static_cast<load_warnings *>(data);
    if (warnings->count < INT32_MAX)
        warnings->count++;
    if (warnings->count <= RENDER_MAX_WARNINGS)
        warnings->text += "warning: '" + *warnings->song + "': " + sentence + "\n";
}

// Loads the song into the engine. A damaged song that still loads is played or rendered
// as far as it loaded, after a warning on standard error for each part the reader
// dropped; one that cannot be read, or leaves nothing to render, is an error. Returns
// an empty text, or the error sentence.
std::string load_song_reporting(const std::string &song, kvarel_engine *engine)
{
    load_warnings warnings;
    warnings.song = &song;
    kvarel_set_load_warning_hook(collect_load_warning, &warnings);
    int result = kvarel_load_song(song.c_str(), engine);
    kvarel_set_load_warning_hook(nullptr, nullptr);
    // The reader's words about a file that is no song at all would only repeat this.
    if (result != 0)
        return "cannot load song '" + song + "': it is not a song file or is damaged";
    std::fputs(warnings.text.c_str(), stderr);
    if (warnings.count > RENDER_MAX_WARNINGS)
        std::fprintf(stderr, "warning: '%s': \u2026 and %d more\n", song.c_str(), warnings.count - RENDER_MAX_WARNINGS);
    if (kvarel_get_song_length(engine) > 0)
        return {};
    if (warnings.count > 0)
        return "nothing to render in '" + song + "': it is damaged and no pattern of its timeline could be read";
    return "nothing to render in '" + song + "': its timeline holds no pattern";
}

// The song's file name without folder and ".kvarel": the SONG of the stems' names.
std::string song_base_name(const std::string &song)
{
    size_t slash = song.rfind('/');
    std::string base = slash == std::string::npos ? song : song.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && strcasecmp(base.c_str() + dot, ".kvarel") == 0)
        base.erase(dot);
    return base;
}

// Loads the song and renders it into the WAV file. Returns the exit status.
int render_to_wav(const render_options &o)
{
    // The song must be readable before anything is set up, for a plain message.
    int probe = v3_open(o.song.c_str(), "rb");
    if (!probe) {
        int error = errno;
        std::fprintf(stderr, "cannot open song '%s': %s\n", o.song.c_str(),
                     system_reason(error, "it cannot be read").c_str());
        return 1;
    }
    v3_close(probe);

    // The export renders on this thread: the stream only carries the frequency.
    if (sound_stream_open_offline(o.freq) != 0) {
        std::fprintf(stderr, "cannot set up rendering at %d Hz\n", o.freq);
        return 1;
    }
    sound_stream_play();
    int status = 1;
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "kvarel_render"));
    std::string load_error;
    if (!engine || kvarel_engine_init(0, engine) != 0) {
        std::fprintf(stderr, "not enough memory to render '%s'\n", o.song.c_str());
    } else if (!(load_error = load_song_reporting(o.song, engine)).empty()) {
        std::fprintf(stderr, "%s\n", load_error.c_str());
    } else if (o.ranged && kvarel_export_check_range(&o.range, engine) != 0) {
        // A bad argument only the song can tell: nothing has been written yet.
        int lines = kvarel_get_song_lines(engine);
        std::fprintf(stderr, "kvarel-render: the range is beyond the song '%s': its lines are 0 to %d\n",
                     o.song.c_str(), lines - 1);
        status = 2;
    } else {
        // The frames rendered, the part before a range included (the bar's real time).
        int64_t frames = kvarel_get_song_length(engine);
        if (o.ranged && o.range.to_line >= 0)
            frames = kvarel_get_line_frame(o.range.to_line + 1, engine);
        if (o.ranged)
            frames *= o.range.loops;
        progress_bar bar{!o.quiet && isatty(STDERR_FILENO) != 0, -1,
                         static_cast<int>(frames > INT32_MAX ? INT32_MAX : frames), o.freq,
                         std::chrono::steady_clock::now()};
        draw_progress(&bar, 0);
        int result = o.stems.empty()
                         ? kvarel_export_song_range(o.out_path.c_str(), o.format, o.ranged ? &o.range : nullptr,
                                                    draw_progress, &bar, engine)
                         : kvarel_export_stems(o.stems.c_str(), song_base_name(o.song).c_str(), o.format,
                                               o.ranged ? &o.range : nullptr, draw_progress, &bar, engine);
        int error = errno;
        if (result == 0)
            draw_progress(&bar, 256);
        if (bar.shown)
            std::fprintf(stderr, "\n");
        if (result == 0)
            status = 0;
        else if (!o.stems.empty())
            std::fprintf(stderr, "cannot write the stems into '%s': %s (the files written whole are kept)\n",
                         o.stems.c_str(), system_reason(error, "the render could not be written").c_str());
        else
            std::fprintf(stderr, "cannot write '%s': %s\n", o.out.c_str(),
                         system_reason(error, "the render could not be written").c_str());
    }
    if (engine && engine->initialized)
        kvarel_engine_close(engine);
    mem_free(engine);
    sound_stream_close();
    return status;
}

// --play: the song engine renders on the sound device's thread. The stream's callback
// counts down the song's length, so that playback ends where the export ends.
struct play_state {
    kvarel_engine *engine;
    std::atomic<int> frames_left; // written by the audio thread only once playing
};

volatile std::sig_atomic_t play_interrupted = 0;

void on_interrupt(int) { play_interrupted = 1; }

// Audio thread: renders at most the frames left of the song, silence after them.
int play_fill(int16_t *buffer, int frames, int freq, void *user_data)
{
    auto *state = static_cast<play_state *>(user_data);
    if (!state)
        return 0;
    int left = state->frames_left.load(std::memory_order_relaxed);
    int n = frames < left ? frames : left;
    if (n > 0)
        kvarel_render(buffer, KVAREL_FORMAT_INT16, 2, freq, n, state->engine);
    std::memset(buffer + 2 * n, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames - n));
    state->frames_left.store(left - n, std::memory_order_release);
    return 1;
}

// Loads the song and plays it on the sound device from its first line to its end, or
// until Ctrl-C. Returns the exit status.
int play_on_device(const render_options &o)
{
    int probe = v3_open(o.song.c_str(), "rb");
    if (!probe) {
        int error = errno;
        std::fprintf(stderr, "cannot open song '%s': %s\n", o.song.c_str(),
                     system_reason(error, "it cannot be read").c_str());
        return 1;
    }
    v3_close(probe);

    if (sound_stream_init(o.freq, 2) != 0) {
        std::fprintf(stderr,
                     "cannot play '%s': Kvarel found no usable sound device: %s. Check that your sound system is "
                     "running.\n",
                     o.song.c_str(), sound_stream_last_error());
        return 1;
    }
    sound_stream_play();
    // A stream that no device pumps (the headless one) would never reach the song's end.
    int buffer_frames = sound_stream_get_buffer_frames();
    if (buffer_frames <= 0) {
        std::fprintf(stderr, "cannot play '%s': this kvarel-render was built without sound output\n",
                     o.song.c_str());
        sound_stream_close();
        return 1;
    }

    int status = 1;
    play_state state{nullptr, {0}};
    auto *engine = static_cast<kvarel_engine *>(mem_new(MEM_DYNAMIC, sizeof(kvarel_engine), "kvarel_render"));
    std::string load_error;
    if (!engine || kvarel_engine_init(0, engine) != 0) {
        std::fprintf(stderr, "not enough memory to play '%s'\n", o.song.c_str());
    } else if (!(load_error = load_song_reporting(o.song, engine)).empty()) {
        std::fprintf(stderr, "%s\n", load_error.c_str());
    } else {
        // Set up with the stream paused, as the export does: from line 0, with the first
        // tick overdue so that the play cell is taken before the first frame is rendered.
        sound_stream_stop();
        kvarel_stop_paused(engine);
        kvarel_set_position(0, engine);
        bool queued = kvarel_queue_play(engine) != 0;
        engine->tick_pos = INT32_MAX / 2;
        state.engine = engine;
        state.frames_left.store(queued ? kvarel_get_song_length(engine) : 0, std::memory_order_relaxed);
        sound_stream_set_callback(play_fill);
        sound_stream_set_user_data(&state);
        play_interrupted = 0;
        auto previous = std::signal(SIGINT, on_interrupt);
        sound_stream_play();
        if (!queued)
            std::fprintf(stderr, "cannot play '%s': the song cannot be started\n", o.song.c_str());
        while (queued && !play_interrupted && state.frames_left.load(std::memory_order_acquire) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The device still holds the last buffers rendered: let them sound.
        if (queued && !play_interrupted)
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * 1000 * buffer_frames / o.freq + 20));
        std::signal(SIGINT, previous);
        sound_stream_stop();
        sound_stream_set_user_data(nullptr);
        sound_stream_set_callback(nullptr);
        kvarel_stop_paused(engine);
        sound_stream_play();
        if (queued)
            status = 0;
    }
    if (engine && engine->initialized)
        kvarel_engine_close(engine);
    mem_free(engine);
    sound_stream_close();
    return status;
}

#ifdef KVAREL_RENDER_PLAYER
// --play: runs the player program in this program's folder with the same arguments. The
// renderer itself links no audio or display library; only the player loads them. Returns
// (only when the player cannot be started) the exit status.
int run_player(char **argv)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string player = KVAREL_RENDER_PLAYER;
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        player = dir.substr(0, dir.rfind('/') + 1) + KVAREL_RENDER_PLAYER;
    }
    std::fflush(stdout);
    execv(player.c_str(), argv);
    int error = errno;
    std::fprintf(stderr, "kvarel-render: cannot play: its player '%s' cannot be started: %s\n", player.c_str(),
                 std::strerror(error));
    return 1;
}
#endif

// "-" and "/dev/stdout" name this program's standard output, which the engine's log
// would otherwise share: the WAV goes to a copy of it, reached by name through
// /proc/self/fd, and standard output itself is then silenced (or, with --verbose,
// joined to standard error). A terminal is refused, and so is a file that holds
// something and was opened for appending (">>"): the WAV is written beside it and takes
// its place, so what it held would be lost. False (after a message) on failure.
bool take_standard_output(render_options &o)
{
    if (o.out != "-" && o.out != "/dev/stdout")
        return true;
    if (isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "kvarel-render: standard output is a terminal: pipe the WAV into a program or "
                             "redirect it into a file\n");
        return false;
    }
    struct stat st{};
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) && fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        std::fprintf(stderr, "kvarel-render: standard output is a file opened for appending: a WAV cannot be added "
                             "to the end of what it holds; redirect with '>' or name the file\n");
        return false;
    }
    std::fflush(stdout);
    int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        std::fprintf(stderr, "kvarel-render: cannot write to standard output: %s\n", std::strerror(errno));
        return false;
    }
    o.out = "standard output";
    o.out_path = "/proc/self/fd/" + std::to_string(copy);
    if (o.verbose && dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        o.verbose = false; // then silenced below
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    render_options options;
    std::string error = parse_arguments(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "kvarel-render: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }
#ifdef KVAREL_RENDER_PLAYER
    if (options.play)
        return run_player(argv);
#endif
    if (!options.play && !options.out.empty() && !take_standard_output(options))
        return 1;
    // The engine logs to a file and echoes to standard output; a command-line tool keeps
    // both quiet unless asked.
    dprint_set_log_file("/dev/null");
    if (!options.verbose && !std::freopen("/dev/null", "w", stdout))
        std::fprintf(stderr, "kvarel-render: cannot silence the engine log\n");
    return options.play ? play_on_device(options) : render_to_wav(options);
}
