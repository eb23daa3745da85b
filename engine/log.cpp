// The log: every message is formatted ("%d" and "%s" only), appended to the log file
// (opened and closed per message, so a crash loses nothing written) and echoed to
// standard output. One lock serialises formatting and writing across threads.
#include "engine/engine.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int LOG_STEP = 256; // growth step of the message buffer, and the fixed size

struct log_state {
    std::mutex lock;
    const char *file_name = "log.txt";
    char *buffer = nullptr;  // growing block "dprint" until dprint_close
    bool closed = false;     // after dprint_close: the fixed buffer below
    char fixed[LOG_STEP];
    bool in_memory = false;  // dprint_keep_in_memory: lines go to `kept`, not to a file
    char *kept = nullptr;    // block "dprint_memory"; kept_len bytes and a terminator
    int kept_len = 0;
};
log_state log_s;

// Appends characters to an output that either grows (the log's block) or is bounded.
struct log_out {
    char *buf;
    int cap; // bytes available, terminator included; < 0 = unbounded caller buffer
    int len;
    bool grow;

    void put(char c)
    {
        if (cap >= 0 && len + 1 >= cap) {
            if (!grow || !enlarge())
                return; // truncated: the terminator always fits
        }
        buf[len++] = c;
    }

    bool enlarge()
    {
        auto *bigger = static_cast<char *>(mem_resize(buf, cap + LOG_STEP));
        if (!bigger)
            return false;
        buf = bigger;
        cap += LOG_STEP;
        return true;
    }
};

void format_into(log_out &out, const char *format, va_list args)
{
    char number[16];
    for (const char *p = format; p && *p; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        p++;
        if (*p == 0)
            break;
        const char *text;
        if (*p == 'd') {
            int_to_string(va_arg(args, int), number);
            text = number;
        } else if (*p == 's') {
            text = va_arg(args, const char *);
        } else {
            out.put(*p); // "%x" gives "x"
            continue;
        }
        for (; text && *text; text++)
            out.put(*text);
    }
    if (out.cap != 0)
        out.buf[out.len] = 0;
}

// Appends a message to the lines kept in memory. Past LOG_MEMORY_MAX the oldest half
// goes, cut at a line start, so the newest lines (the ones that explain a fault) stay.
void keep(const char *text, int len)
{
    if (log_s.kept_len + len > LOG_MEMORY_MAX && log_s.kept) {
        int cut = log_s.kept_len / 2 > 0 ? log_s.kept_len / 2 : 1;
        while (cut < log_s.kept_len && log_s.kept[cut - 1] != '\n')
            cut++;
        mem_copy(log_s.kept, log_s.kept + cut, log_s.kept_len - cut + 1);
        log_s.kept_len -= cut;
    }
    if (len > LOG_MEMORY_MAX)
        return;
    int need = log_s.kept_len + len + 1;
    if (!log_s.kept || mem_get_size(log_s.kept) < need) {
        int size = log_s.kept ? mem_get_size(log_s.kept) : 4096;
        while (size < need)
            size *= 2;
        auto *grown = static_cast<char *>(log_s.kept ? mem_resize(log_s.kept, size) : mem_new(MEM_DYNAMIC, size, "dprint_memory"));
        if (!grown)
            return;
        log_s.kept = grown;
    }
    mem_copy(log_s.kept + log_s.kept_len, text, len);
    log_s.kept_len += len;
    log_s.kept[log_s.kept_len] = 0;
}

} // namespace

void dprint(const char *format, ...)
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    log_out out{};
    if (log_s.closed) {
        out = {log_s.fixed, LOG_STEP, 0, false};
    } else {
        if (!log_s.buffer) {
            log_s.buffer = static_cast<char *>(mem_new(MEM_DYNAMIC, LOG_STEP, "dprint"));
            if (!log_s.buffer)
                return;
        }
        out = {log_s.buffer, mem_get_size(log_s.buffer), 0, true};
    }
    va_list args;
    va_start(args, format);
    format_into(out, format, args);
    va_end(args);
    if (!log_s.closed)
        log_s.buffer = out.buf; // it may have moved while growing

    if (log_s.in_memory) {
        if (!log_s.closed)
            keep(out.buf, out.len);
    } else if (FILE *f = std::fopen(log_s.file_name, "ab")) {
        std::fwrite(out.buf, 1, static_cast<size_t>(out.len), f);
        std::fclose(f);
    }
    std::fputs(out.buf, stdout);
    std::fflush(stdout);
}

void dprint_set_log_file(const char *name)
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    log_s.file_name = name;
    log_s.in_memory = false;
}

void dprint_keep_in_memory()
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    log_s.in_memory = true;
}

const char *dprint_memory_log()
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    return log_s.kept ? log_s.kept : "";
}

void dprint_clear_log()
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    if (log_s.in_memory) {
        log_s.kept_len = 0;
        if (log_s.kept)
            log_s.kept[0] = 0;
        return;
    }
    unlink(log_s.file_name);
}

void dprint_close()
{
    std::lock_guard<std::mutex> guard(log_s.lock);
    mem_free(log_s.buffer);
    log_s.buffer = nullptr;
    mem_free(log_s.kept);
    log_s.kept = nullptr;
    log_s.kept_len = 0;
    log_s.closed = true;
}

int format_string(char *buffer, const char *format, ...)
{
    log_out out{buffer, -1, 0, false};
    va_list args;
    va_start(args, format);
    format_into(out, format, args);
    va_end(args);
    buffer[out.len] = 0;
    return out.len;
}

int format_string_n(char *buffer, int capacity, const char *format, ...)
{
    if (!buffer || capacity <= 0)
        return 0;
    log_out out{buffer, capacity, 0, false};
    va_list args;
    va_start(args, format);
    format_into(out, format, args);
    va_end(args);
    return out.len;
}
