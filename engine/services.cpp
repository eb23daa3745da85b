// Small services: monotonic clocks, the seeded pseudo-random generator, mutexes,
// number and text conversions, the program's two-byte text form, and string lists.
#include "engine/engine.h"

#include <atomic>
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
static std::atomic<const uint32_t *> test_clock{nullptr};

void time_set_test_clock(const uint32_t *ms) { test_clock.store(ms, std::memory_order_release); }

uint32_t time_ticks()
{
    if (const uint32_t *ms = test_clock.load(std::memory_order_acquire))
        return *ms;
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
char byte_ring[RING][1024];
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

const wchar_t *to_wide(const char *text)
{
    wchar_t *out = wide_ring[wide_next];
    wide_next = (wide_next + 1) % RING;
    int n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*s && n < WIDE_MAX) {
        if (*s < 0x80) {
            out[n++] = *s++;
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
    for (int i = 0; wide && wide[i] && i < WIDE_MAX; i++) {
        auto c = static_cast<uint32_t>(wide[i]);
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else {
            // The two-byte form holds 15 bits; anything wider cannot be named.
            c &= 0x7FFF;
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
        int used = utf8_encode(static_cast<uint32_t>(wide[i]), out + n, SYSTEM_NAME_SIZE - 1 - n);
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
        s += used;
        if (c > 0x7FFF)
            c = '?'; // beyond what the two-byte form can carry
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

// Swap test of the list's bubble sort: directories (attribute 1) go first; equal
// attributes order by text as signed bytes, and a prefix keeps its place.
static bool list_out_of_order(const char *a, int attr_a, const char *b, int attr_b)
{
    if (attr_a != attr_b)
        return attr_b == 1;
    if (!*a || !*b)
        return false;
    for (int i = 0; a[i] && b[i]; i++) {
        auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca > cb;
    }
    return false;
}

void list_sort(list_data *list)
{
    // Items differ in length, so neighbours are swapped by rotating their bytes in place.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int k = 0; k + 1 < list->count; k++) {
            char *first = list->items + list->offsets[k];
            char *second = list->items + list->offsets[k + 1];
            if (!list_out_of_order(first + 1, first[0] & 0x7F, second + 1, second[0] & 0x7F))
                continue;
            int first_len = list->offsets[k + 1] - list->offsets[k];
            int second_len = list->offsets[k + 2] - list->offsets[k + 1];
            char temp[LIST_TEXT_SIZE];
            mem_copy(temp, first, first_len);
            mem_copy(first, second, second_len);
            mem_copy(first + second_len, temp, first_len);
            list->offsets[k + 1] = list->offsets[k] + second_len;
            swapped = true;
        }
    }
}
