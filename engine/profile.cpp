// Configuration profile: key/value texts read from a small text file.
//
// File format, one entry per line: a key, blanks, then a value running to the line end
// (it may hold blanks and "/"). "/" where a key could start begins a comment. Keys and
// values keep at most 128 characters; a longer value continues as a new entry.
#include "engine/engine.h"

profile_data profile;

static constexpr int PROFILE_GROW = 4;

static profile_data *or_global(profile_data *p) { return p ? p : &profile; }

void profile_new(profile_data *p)
{
    p = or_global(p);
    p->keys = static_cast<char **>(mem_new(MEM_DYNAMIC, PROFILE_GROW * sizeof(char *), "profile_new"));
    p->values = static_cast<char **>(mem_new(MEM_DYNAMIC, PROFILE_GROW * sizeof(char *), "profile_new"));
    if (!p->keys || !p->values) {
        mem_free(p->keys);
        mem_free(p->values);
        p->keys = p->values = nullptr;
        p->count = 0;
        return;
    }
    mem_set(p->keys, PROFILE_GROW * sizeof(char *), 0);
    mem_set(p->values, PROFILE_GROW * sizeof(char *), 0);
    p->count = PROFILE_GROW;
}

void profile_close(profile_data *p)
{
    p = or_global(p);
    for (int i = 0; i < p->count; i++) {
        mem_free(p->keys[i]);
        mem_free(p->values[i]);
    }
    mem_free(p->keys);
    mem_free(p->values);
    p->keys = p->values = nullptr;
    p->count = 0;
}

int profile_add_value(const char *key, const char *value, profile_data *p)
{
    p = or_global(p);
    if (!key)
        return -1;
    int slot = 0;
    while (slot < p->count && p->keys[slot])
        slot++;
    if (slot == p->count) {
        int bytes = (p->count + PROFILE_GROW) * static_cast<int>(sizeof(char *));
        // Resize both before committing to either, so a failure leaves the profile whole.
        auto **keys = static_cast<char **>(mem_resize(p->keys, bytes));
        if (!keys)
            return -1;
        p->keys = keys;
        auto **values = static_cast<char **>(mem_resize(p->values, bytes));
        if (!values)
            return -1;
        p->values = values;
        // A profile never set up grows from nothing, and a new block is not cleared.
        mem_set(p->keys + p->count, PROFILE_GROW * static_cast<int>(sizeof(char *)), 0);
        mem_set(p->values + p->count, PROFILE_GROW * static_cast<int>(sizeof(char *)), 0);
        p->count += PROFILE_GROW;
    }
    char *key_copy = static_cast<char *>(mem_new(MEM_DYNAMIC, mem_strlen(key) + 1, "profile_add_value"));
    if (!key_copy)
        return -1;
    mem_copy(key_copy, key, mem_strlen(key) + 1);
    char *value_copy = nullptr;
    if (value) {
        value_copy = static_cast<char *>(mem_new(MEM_DYNAMIC, mem_strlen(value) + 1, "profile_add_value"));
        if (!value_copy) {
            mem_free(key_copy);
            return -1;
        }
        mem_copy(value_copy, value, mem_strlen(value) + 1);
    }
    p->keys[slot] = key_copy;
    p->values[slot] = value_copy;
    return slot;
}

const char *profile_get_str_value(const char *key, profile_data *p)
{
    p = or_global(p);
    if (!key)
        return nullptr;
    for (int i = 0; i < p->count; i++)
        if (p->keys[i] && mem_strcmp(p->keys[i], key) == 0)
            return p->values[i];
    return nullptr;
}

int profile_get_int_value(const char *key, profile_data *p)
{
    const char *value = profile_get_str_value(key, p);
    if (!value)
        return -1;
    return value[0] ? string_to_int(value) : 0;
}

// --- parser ---------------------------------------------------------------------

namespace {

constexpr int PROFILE_EOF = -1;

struct profile_source {
    int (*next)(profile_source *);
    const uint8_t *text; // in-memory source
    int size, pos;
    int handle; // file source
};

int next_from_text(profile_source *s) { return s->pos < s->size ? s->text[s->pos++] : PROFILE_EOF; }
int next_from_file(profile_source *s) { return v3_getc(s->handle); }

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_line_end(int c) { return c == '\r' || c == '\n'; }

// Reads into `buf` (PROFILE_TEXT_MAX + 1 bytes) starting with `first`, until a byte for
// which `stop` holds. Returns the stopping byte, or PROFILE_TEXT_MAX + 1 when the text
// filled the buffer before any stop (that next byte is then not consumed).
constexpr int TEXT_FULL = 0x1000;

int read_text(profile_source *s, int first, char *buf, bool (*stop)(int))
{
    int len = 0;
    int c = first;
    while (true) {
        buf[len++] = static_cast<char>(c);
        if (len == PROFILE_TEXT_MAX) {
            buf[len] = 0;
            return TEXT_FULL;
        }
        c = s->next(s);
        if (c == PROFILE_EOF || stop(c)) {
            buf[len] = 0;
            return c;
        }
    }
}

bool ends_key(int c) { return is_blank(c) || is_line_end(c); }
bool ends_value(int c) { return is_line_end(c); }

void parse(profile_source *s, profile_data *p)
{
    char key[PROFILE_TEXT_MAX + 1];
    char value[PROFILE_TEXT_MAX + 1];
    bool in_comment = false, key_pending = false;

    while (true) {
        int c = s->next(s);
        if (c == PROFILE_EOF)
            return;
        if (is_line_end(c)) {
            in_comment = false;
            key_pending = false;
            continue;
        }
        if (in_comment || is_blank(c))
            continue;
        if (c == '/') {
            in_comment = true;
            continue;
        }
        if (!key_pending) {
            // The byte that ends a key is consumed unexamined: a key ended by CR takes
            // the next line as its value, unless that line starts with a line end.
            int end = read_text(s, c, key, ends_key);
            if (end == PROFILE_EOF)
                return;
            key_pending = true;
            continue;
        }
        int end = read_text(s, c, value, ends_value);
        profile_add_value(key, value, p);
        key_pending = false;
        in_comment = false;
        if (end == PROFILE_EOF)
            return;
        // A full value leaves the rest of its line to be read as a new entry.
    }
}

} // namespace

void profile_parse(const uint8_t *text, int size, profile_data *p)
{
    profile_source s{next_from_text, text, size, 0, 0};
    parse(&s, or_global(p));
}

void profile_load(const char *file_name, profile_data *p)
{
    p = or_global(p);
    profile_close(p);
    profile_new(p);
    int handle = v3_open(file_name, "rb");
    if (!handle)
        return;
    profile_source s{next_from_file, nullptr, 0, 0, handle};
    parse(&s, p);
    v3_close(handle);
}
