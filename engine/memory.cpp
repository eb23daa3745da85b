// Memory manager: every run-time block carries a header with its name, size and type
// and sits in one of two lists (dynamic, storage), so usage peaks and the blocks still
// held at exit can be reported by name.
//
// A small lock guards the lists and counters. The program allocates on the GUI thread,
// but the log may allocate its buffer from whichever thread logs first.
#include "engine/engine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Doubly linked list of block headers: new blocks go at the tail, so walking from the head visits
// the oldest still-held blocks first.
struct mem_list {
    mem_block_header *head = nullptr;
    mem_block_header *tail = nullptr;
};

struct mem_state {
    mem_list lists[2]; // [0] dynamic, [1] storage (types 1, 2, 3)
    int current[2] = {0, 0};
    int maximum[2] = {0, 0};
    int blocks = 0;
};

mem_state mem;
std::mutex mem_lock;
// Number of upcoming system allocations (malloc or realloc) that are made to fail; set by
// mem_debug_fail_allocations.
std::atomic<int> fail_allocations{0};

// The system allocators, unless a test asked for failures.
bool injected_failure()
{
    // Decrements only while positive: on a lost race, compare_exchange_weak reloads `left` and the
    // loop retries, so each concurrent caller uses up exactly one failure. With a count of 2, the
    // next two allocations fail and the third succeeds.
    int left = fail_allocations.load();
    while (left > 0 && !fail_allocations.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}
void *system_malloc(size_t n) { return injected_failure() ? nullptr : std::malloc(n); }
void *system_realloc(void *p, size_t n) { return injected_failure() ? nullptr : std::realloc(p, n); }

constexpr int HEADER_SIZE = static_cast<int>(sizeof(mem_block_header));
// The user area starts HEADER_SIZE bytes after what malloc returned, so a multiple of 16 keeps
// that alignment.
static_assert(sizeof(mem_block_header) % 16 == 0, "user area keeps 16-byte alignment");

// Only the low two bits of the flags pick the type, and with it the list and the counters.
int block_type(const mem_block_header *h) { return (h->tag - MEM_TAG_BASE) & 3; }
mem_list &list_of(int type) { return mem.lists[type == MEM_DYNAMIC ? 0 : 1]; }
bool counted(int type) { return type == MEM_DYNAMIC || type == MEM_STORAGE; }

void count_add(int type, int delta)
{
    if (!counted(type))
        return;
    // The peak is raised here but never lowered, so it records the highest total seen for that
    // type.
    int &cur = mem.current[type];
    cur += delta;
    if (cur > mem.maximum[type])
        mem.maximum[type] = cur;
}

void link_tail(mem_list &list, mem_block_header *h)
{
    h->prev = list.tail;
    h->next = nullptr;
    if (list.tail)
        list.tail->next = h;
    else
        list.head = h;
    list.tail = h;
}

// The block's own prev and next are left as they were, because the caller either frees the block
// or writes over them.
void unlink(mem_list &list, mem_block_header *h)
{
    if (h->prev)
        h->prev->next = h->next;
    else
        list.head = h->next;
    if (h->next)
        h->next->prev = h->prev;
    else
        list.tail = h->prev;
}

mem_block_header *header_of(const void *ptr)
{
    // This is valid only for pointers returned by mem_new or mem_resize, whose header sits just
    // before the user area.
    return reinterpret_cast<mem_block_header *>(const_cast<char *>(static_cast<const char *>(ptr)) - HEADER_SIZE);
}

} // namespace

void *mem_new(int flags, int size, const char *name)
{
    // A negative size allocates nothing and is logged as the size itself; any other size is logged
    // as the total including the header.
    size_t total = static_cast<size_t>(size < 0 ? 0 : size) + HEADER_SIZE;
    auto *h = static_cast<mem_block_header *>(size < 0 ? nullptr : system_malloc(total));
    if (!h) {
        dprint("%s%d\n", "MEM ALLOC ERROR ", size < 0 ? size : static_cast<int>(total));
        dprint("%s\n", name);
        return nullptr;
    }
    h->size = size;
    h->tag = MEM_TAG_BASE + flags;
    std::memset(h->name, 0, sizeof h->name);
    if (name)
        std::strncpy(h->name, name, MEM_NAME_SIZE - 1);

    // The header is filled in before the lock is taken, because no other thread can reach it until
    // it is linked.
    std::lock_guard<std::mutex> guard(mem_lock);
    int type = block_type(h);
    link_tail(list_of(type), h);
    count_add(type, size);
    mem.blocks++;
    return reinterpret_cast<char *>(h) + HEADER_SIZE;
}

void mem_free(void *ptr)
{
    if (!ptr)
        return;
    mem_block_header *h = header_of(ptr);
    {
        std::lock_guard<std::mutex> guard(mem_lock);
        int type = block_type(h);
        if (counted(type))
            mem.current[type] -= h->size;
        unlink(list_of(type), h);
        mem.blocks--;
    }
    // The system free runs outside the lock, once the block is off its list.
    std::free(h);
}

void *mem_resize(void *ptr, int new_size)
{
    // A null pointer makes a new dynamic block named "mem_resize".
    if (!ptr)
        return mem_new(MEM_DYNAMIC, new_size, "mem_resize");
    if (new_size < 0)
        return nullptr;

    std::lock_guard<std::mutex> guard(mem_lock);
    mem_block_header *h = header_of(ptr);
    int type = block_type(h);
    mem_list &list = list_of(type);
    int old_size = h->size;
    // The block leaves its list while realloc may move it; on failure it goes back as
    // it was, since realloc leaves the old block untouched.
    mem_block_header *prev = h->prev, *next = h->next;
    auto *moved = static_cast<mem_block_header *>(system_realloc(h, static_cast<size_t>(new_size) + HEADER_SIZE));
    if (!moved)
        return nullptr;
    // The saved neighbours, not the fields of the old header, are relinked, since realloc may have
    // moved or released that memory.
    if (prev)
        prev->next = moved;
    else
        list.head = moved;
    if (next)
        next->prev = moved;
    else
        list.tail = moved;
    moved->size = new_size;
    count_add(type, new_size - old_size);
    char *user = reinterpret_cast<char *>(moved) + HEADER_SIZE;
    // The grown part is zeroed. For example, growing from 256 to 512 bytes clears bytes 256 to
    // 511, while the old contents stay as they were.
    if (new_size > old_size)
        std::memset(user + old_size, 0, static_cast<size_t>(new_size - old_size));
    return user;
}

char *mem_strdup(const char *text)
{
    int len = mem_strlen(text);
    auto *copy = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, "mem_strdup"));
    if (copy) {
        mem_copy(copy, text, len);
        copy[len] = 0;
    }
    return copy;
}

// This returns the size the caller asked for, which does not include the header.
int mem_get_size(const void *ptr) { return ptr ? header_of(ptr)->size : 0; }

void mem_debug_fail_allocations(int count) { fail_allocations = count; }

mem_stats mem_get_stats()
{
    std::lock_guard<std::mutex> guard(mem_lock);
    return {mem.current[0], mem.maximum[0], mem.current[1], mem.maximum[1], mem.blocks};
}

void mem_free_all()
{
    static const char *const headings[2] = {"MEMORY CLEANUP (STORAGE)\n", "MEMORY CLEANUP (DYNAMIC)\n"};
    static const int order[2] = {1, 0}; // storage list first
    for (int i = 0; i < 2; i++) {
        mem_list &list = mem.lists[order[i]];
        // dprint is called without mem_lock held because it may itself call mem_new, which takes
        // that lock.
        if (list.head)
            dprint("%s", headings[i]);
        while (list.head) {
            mem_block_header *h = list.head;
            dprint("FREE %d %s\n", h->size, h->name);
            {
                std::lock_guard<std::mutex> guard(mem_lock);
                unlink(list, h);
                mem.blocks--;
            }
            std::free(h);
        }
    }
    dprint("Max dynamic memory used: %d\n", mem.maximum[0]);
    dprint("Max storage memory used: %d\n", mem.maximum[1]);
    dprint("%d %d\n", mem.current[0], mem.current[1]);
}

void mem_copy(void *dst, const void *src, int n)
{
    // memmove handles overlapping ranges, as when the log shifts its kept lines down within the
    // same block.
    if (dst && src && n > 0)
        std::memmove(dst, src, static_cast<size_t>(n));
}

void mem_set(void *ptr, int n, int byte)
{
    if (ptr && n > 0)
        std::memset(ptr, byte, static_cast<size_t>(n));
}

void mem_strcat(char *dst, const char *src)
{
    if (dst && src)
        std::strcat(dst, src);
}

int mem_strlen(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// A null string compares as an empty one.
int mem_strcmp(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : ""); }
