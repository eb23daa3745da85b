// Small services: monotonic clocks, the seeded pseudo-random generator, mutexes,
// number and text conversions, the program's two-byte text form, and string lists.
#include "engine/engine.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

// --- clocks -------------------------------------------------------------------

static uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Tests point this at a tick count of their own (milliseconds) so that timers, double
// taps and autorepeat run on a clock they advance; null = the monotonic clock. Atomic
// because time_ticks may be called from any thread.
static std::atomic<const std::atomic<uint32_t> *> test_clock{nullptr};

void time_set_test_clock(const std::atomic<uint32_t> *ms) { test_clock.store(ms, std::memory_order_release); }

uint32_t time_ticks()
{
    if (const std::atomic<uint32_t> *ms = test_clock.load(std::memory_order_acquire))
        return ms->load(std::memory_order_relaxed);
    return static_cast<uint32_t>(monotonic_ns() / 1000000u);
}
int time_ticks_per_second() { return 1000; }
uint32_t time_ticks_hires() { return static_cast<uint32_t>(monotonic_ns() / 20000u); }
int time_ticks_per_second_hires() { return 50000; }

// --- random -------------------------------------------------------------------

static uint32_t random_seed = 0;

void set_seed(uint32_t seed) { random_seed = seed; }

int pseudo_random()
{
    random_seed = random_seed * 1103515245u + 12345u;
    return static_cast<int>((random_seed >> 16) & 0x7FFF);
}

// --- mutexes ------------------------------------------------------------------

int mutex_create(mutex_handle *m)
{
    void *block = mem_new(MEM_UNCOUNTED, sizeof(std::mutex), "mutex_create");
    *m = block ? new (block) std::mutex : nullptr;
    return block ? 0 : -1;
}

int mutex_destroy(mutex_handle *m)
{
    if (*m) {
        static_cast<std::mutex *>(*m)->~mutex();
        mem_free(*m);
        *m = nullptr;
    }
    return 0;
}

void mutex_lock(mutex_handle *m) { static_cast<std::mutex *>(*m)->lock(); }
void mutex_unlock(mutex_handle *m) { static_cast<std::mutex *>(*m)->unlock(); }

// --- numbers ------------------------------------------------------------------

void int_to_string(int value, char *buffer)
{
    // Digits are taken from the magnitude as unsigned, so INT32_MIN prints correctly.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int out = 0;
    if (value < 0)
        buffer[out++] = '-';
    while (n)
        buffer[out++] = digits[--n];
    buffer[out] = 0;
}

char hex_digit(int n) { return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10); }

// Reads digits from the last character back to the first; other characters are
// skipped, and a "-" anywhere makes the result negative. Wraps like 32-bit arithmetic.
static int digits_backwards(const char *text, int base)
{
    if (!text)
        return 0;
    uint32_t value = 0, place = 1;
    bool negative = false;
    for (int i = mem_strlen(text) - 1; i >= 0; i--) {
        char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c == '-')
            negative = true;
        if (digit >= 0) {
            value += static_cast<uint32_t>(digit) * place;
            place *= static_cast<uint32_t>(base);
        }
    }
    return static_cast<int>(negative ? 0u - value : value);
}

int hex_string_to_int(const char *text) { return digits_backwards(text, 16); }
int string_to_int(const char *text) { return digits_backwards(text, 10); }

// --- text forms ---------------------------------------------------------------

namespace {
constexpr int RING = 4;
constexpr int SYSTEM_NAME_SIZE = 4096;
wchar_t wide_ring[RING][1024];
char byte_ring[RING][1024]; // BYTE_RING_SIZE
char system_ring[RING][SYSTEM_NAME_SIZE];
int wide_next, byte_next, system_next;

// UTF-8 sequence of one code point; returns the byte count (0 if it does not fit).
int utf8_encode(uint32_t c, char *out, int room)
{
    int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n > room)
        return 0;
    if (n == 1) {
        out[0] = static_cast<char>(c);
    } else {
        static constexpr unsigned char lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (int i = n - 1; i > 0; i--, c >>= 6)
            out[i] = static_cast<char>(0x80 | (c & 0x3F));
        out[0] = static_cast<char>(lead[n] | c);
    }
    return n;
}

// Decodes one code point; malformed bytes decode as themselves (Latin-1), one byte.
uint32_t utf8_decode(const unsigned char *s, int *used)
{
    unsigned char b = s[0];
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            n = 0;
            break;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (n <= 1) {
        *used = 1;
        return b;
    }
    *used = n;
    return c;
}
} // namespace

// System names that are not UTF-8: each stray byte b (0x80..0xFF) is the character
// 0xDC00 + b, a range that valid UTF-8 never yields.
static constexpr uint32_t SYSTEM_RAW_BYTE_FIRST = 0xDC80;
static constexpr uint32_t SYSTEM_RAW_BYTE_LAST = 0xDCFF;

// Characters the plain two-byte pair cannot carry (beyond 15 bits, or with a zero low
// byte, which would end the text) take five bytes: 0x80, 0x01 (a pair no character
// below 0x80 ever makes) and three bytes of 7 bits each with bit 7 set.
static constexpr unsigned char WIDE_ESCAPE_LEAD = 0x80;
static constexpr unsigned char WIDE_ESCAPE_MARK = 0x01;
static constexpr int WIDE_ESCAPE_BYTES = 5;
static constexpr int BYTE_RING_SIZE = 1024;

const wchar_t *to_wide(const char *text)
{
    wchar_t *out = wide_ring[wide_next];
    wide_next = (wide_next + 1) % RING;
    int n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*s && n < WIDE_MAX) {
        if (*s < 0x80) {
            out[n++] = *s++;
        } else if (s[0] == WIDE_ESCAPE_LEAD && s[1] == WIDE_ESCAPE_MARK) {
            if (!s[2] || !s[3] || !s[4])
                break; // cut short: ends the text like a lone lead byte
            out[n++] = static_cast<wchar_t>(((s[2] & 0x7F) << 14) | ((s[3] & 0x7F) << 7) | (s[4] & 0x7F));
            s += WIDE_ESCAPE_BYTES;
        } else {
            if (!s[1])
                break; // a lead byte without its second byte ends the text
            out[n++] = static_cast<wchar_t>(((s[0] - 0x80) << 8) | s[1]);
            s += 2;
        }
    }
    out[n] = 0;
    return out;
}

const char *from_wide(const wchar_t *wide)
{
    char *out = byte_ring[byte_next];
    byte_next = (byte_next + 1) % RING;
    int n = 0;
    // Output is bounded by the ring buffer: a character that would not fit whole (with
    // the terminator) ends the text.
    for (int i = 0; wide && wide[i] && i < WIDE_MAX; i++) {
        auto c = static_cast<uint32_t>(wide[i]) & 0x1FFFFF;
        if (c < 0x80) {
            if (n + 1 >= BYTE_RING_SIZE)
                break;
            out[n++] = static_cast<char>(c);
        } else if (c > 0x7FFF || (c & 0xFF) == 0) {
            if (n + WIDE_ESCAPE_BYTES >= BYTE_RING_SIZE)
                break;
            out[n++] = static_cast<char>(WIDE_ESCAPE_LEAD);
            out[n++] = static_cast<char>(WIDE_ESCAPE_MARK);
            out[n++] = static_cast<char>(0x80 | ((c >> 14) & 0x7F));
            out[n++] = static_cast<char>(0x80 | ((c >> 7) & 0x7F));
            out[n++] = static_cast<char>(0x80 | (c & 0x7F));
        } else {
            if (n + 2 >= BYTE_RING_SIZE)
                break;
            out[n++] = static_cast<char>(0x80 + (c >> 8));
            out[n++] = static_cast<char>(c & 0xFF);
        }
    }
    out[n] = 0;
    return out;
}

const char *to_system_name(const char *text)
{
    char *out = system_ring[system_next];
    system_next = (system_next + 1) % RING;
    const wchar_t *wide = to_wide(text);
    int n = 0;
    for (int i = 0; wide[i]; i++) {
        auto c = static_cast<uint32_t>(wide[i]);
        if (c >= SYSTEM_RAW_BYTE_FIRST && c <= SYSTEM_RAW_BYTE_LAST) { // a byte that was not UTF-8
            if (n + 1 > SYSTEM_NAME_SIZE - 1)
                break;
            out[n++] = static_cast<char>(c & 0xFF);
            continue;
        }
        int used = utf8_encode(c, out + n, SYSTEM_NAME_SIZE - 1 - n);
        if (!used)
            break;
        n += used;
    }
    out[n] = 0;
    return out;
}

const char *from_system_name(const char *utf8)
{
    static thread_local wchar_t wide[1024];
    int n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8 ? utf8 : "");
    while (*s && n < WIDE_MAX) {
        int used;
        uint32_t c = utf8_decode(s, &used);
        // A byte that is not part of a valid sequence (a name written in a legacy
        // encoding) is kept as a character of its own range, so that the name goes back
        // to the system byte for byte and the file still opens.
        // An overlong sequence (such as C0 AF for "/") counts as stray bytes too.
        bool overlong = (used == 2 && c < 0x80) || (used == 3 && c < 0x800) || (used == 4 && c < 0x10000);
        if ((used == 1 && s[0] >= 0x80) || overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = SYSTEM_RAW_BYTE_FIRST - 0x80 + s[0];
            used = 1;
        }
        s += used;
        wide[n++] = static_cast<wchar_t>(c);
    }
    wide[n] = 0;
    return from_wide(wide);
}

// --- string lists ---------------------------------------------------------------

void list_init(list_data *list)
{
    list->items = static_cast<char *>(mem_new(MEM_STORAGE, LIST_TEXT_SIZE, "list items"));
    list->offsets = static_cast<int32_t *>(mem_new(MEM_STORAGE, LIST_MAX_ITEMS * 4, "list items ptrs"));
    list->count = 0;
    list->selected = -1;
    list->scroll = 0;
    if (list->offsets)
        list->offsets[0] = 0;
}

void list_close(list_data *list)
{
    mem_free(list->items);
    mem_free(list->offsets);
    list->items = nullptr;
    list->offsets = nullptr;
    list->count = 0;
    list->selected = -1;
}

void list_clear(list_data *list)
{
    list->count = 0;
    list->selected = -1;
    list->scroll = 0;
    if (list->offsets)
        list->offsets[0] = 0;
}

int list_add_item(const char *text, int attribute, list_data *list)
{
    if (!list->items || !list->offsets)
        return -1;
    int len = mem_strlen(text);
    int start = list->offsets[list->count];
    // offsets[count + 1] must exist too, so the last usable index is LIST_MAX_ITEMS - 2.
    if (list->count + 1 >= LIST_MAX_ITEMS || start + 1 + len + 1 > LIST_TEXT_SIZE)
        return -1;
    list->items[start] = static_cast<char>((attribute & 0x7F) | 0x80);
    mem_copy(list->items + start + 1, text, len);
    list->items[start + 1 + len] = 0;
    list->offsets[++list->count] = start + len + 2;
    return list->count - 1;
}

const char *list_get_item(int n, const list_data *list)
{
    if (n < 0 || n >= list->count)
        return nullptr;
    return list->items + list->offsets[n] + 1;
}

int list_get_attr(int n, const list_data *list)
{
    if (n < 0 || n >= list->count)
        return 0;
    return list->items[list->offsets[n]] & 0x7F;
}

int list_get_selected(const list_data *list) { return list->selected; }

int list_compare_items(const char *a, int attr_a, const char *b, int attr_b)
{
    int rank_a = attr_a == 1 ? 0 : 1, rank_b = attr_b == 1 ? 0 : 1;
    if (rank_a != rank_b)
        return rank_a - rank_b;
    a = a ? a : "";
    b = b ? b : "";
    if (!*a || !*b)
        return (*a ? 0 : 1) - (*b ? 0 : 1); // empty texts last
    for (int i = 0;; i++) {
        auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return !ca ? -1 : !cb ? 1 : ca - cb; // a prefix goes first
        if (!ca)
            return 0;
    }
}

void list_sort(list_data *list)
{
    if (!list->items || !list->offsets || list->count < 2)
        return;
    // The items are ordered through an index table and then copied in order into a new
    // text area; equal items keep their order (the index breaks ties).
    int count = list->count;
    auto *order = static_cast<int32_t *>(mem_new(MEM_DYNAMIC, count * 4, "list_sort"));
    auto *text = static_cast<char *>(mem_new(MEM_STORAGE, LIST_TEXT_SIZE, "list items"));
    if (!order || !text) {
        mem_free(order);
        mem_free(text);
        dprint("ERROR: list of %d items left unsorted\n", count);
        return;
    }
    for (int k = 0; k < count; k++)
        order[k] = k;
    const char *items = list->items;
    const int32_t *offsets = list->offsets;
    std::sort(order, order + count, [items, offsets](int32_t x, int32_t y) {
        const char *a = items + offsets[x], *b = items + offsets[y];
        int c = list_compare_items(a + 1, a[0] & 0x7F, b + 1, b[0] & 0x7F);
        return c != 0 ? c < 0 : x < y;
    });
    auto *new_offsets = static_cast<int32_t *>(mem_new(MEM_STORAGE, LIST_MAX_ITEMS * 4, "list items ptrs"));
    if (!new_offsets) {
        mem_free(order);
        mem_free(text);
        dprint("ERROR: list of %d items left unsorted\n", count);
        return;
    }
    int at = 0;
    for (int k = 0; k < count; k++) {
        int from = offsets[order[k]];
        int len = offsets[order[k] + 1] - from;
        new_offsets[k] = at;
        mem_copy(text + at, items + from, len);
        at += len;
    }
    new_offsets[count] = at;
    mem_free(order);
    mem_free(list->items);
    mem_free(list->offsets);
    list->items = text;
    list->offsets = new_offsets;
}
