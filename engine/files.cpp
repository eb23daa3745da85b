// File layer: handles 1..8 over disk files, members of the built-in disk (read whole
// into a private copy) and callers' memory buffers, with one set of read, write and
// seek operations; the one helper that saves every file (v3_save_*); plus directory
// listing filtered by extension and the disk list.
//
// Names are the program's two-byte form; they reach the system as UTF-8.
#include "engine/engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct v3_file {
    char *name;
    FILE *file;      // type V3_DISK_FILE
    int type;
    uint8_t *buffer; // types V3_DISK_MEMBER and V3_MEMORY_FILE
    int pos;         // may lie outside 0..size after a seek; reads and writes then move nothing
    int size;
};

v3_file *files[V3_MAX_FILES];
int disk_handle = 0;

constexpr int TAR_BLOCK = 512;
constexpr int TAR_NAME = 100;
constexpr int TAR_SIZE_OFFSET = 124;
constexpr int TAR_SIZE_FIELD = 12;

v3_file *file_of(int handle)
{
    if (handle < 1 || handle > V3_MAX_FILES)
        return nullptr;
    return files[handle - 1];
}

int free_slot()
{
    for (int i = 0; i < V3_MAX_FILES; i++)
        if (!files[i])
            return i;
    return -1;
}

bool is_memory(const v3_file *f) { return f->type != V3_DISK_FILE; }

// Bytes a memory file can move from its position: 0 when the position lies outside.
int memory_room(const v3_file *f) { return f->pos >= 0 && f->pos < f->size ? f->size - f->pos : 0; }

void free_record(v3_file *f)
{
    mem_free(f->name);
    mem_free(f);
}

// Reads the member header at `header_start` of the archive behind the disk handle:
// its name (terminated) and data size. Returns the start of the next header, or -1 at
// the archive's end blocks, on a short read, or when the member runs past the end.
int64_t disk_member_header(int header_start, int archive_size, char (&name)[TAR_NAME + 1], int64_t *size_out)
{
    uint8_t header[TAR_BLOCK];
    if (header_start + TAR_BLOCK > archive_size || v3_seek(disk_handle, header_start, 0) != 0 ||
        v3_read(header, 1, TAR_BLOCK, disk_handle) != TAR_BLOCK)
        return -1;
    // Size field: octal digits; any other character is skipped, as in a damaged field.
    int64_t size = 0;
    for (int i = 0; i < TAR_SIZE_FIELD; i++) {
        uint8_t c = header[TAR_SIZE_OFFSET + i];
        if (c >= '0' && c <= '9') // a damaged "8" or "9" still counts as a digit
            size = size * 8 + (c - '0');
        if (size > archive_size)
            size = static_cast<int64_t>(archive_size) + 1; // already past any end
    }
    int data_start = header_start + TAR_BLOCK;
    if (size > archive_size - data_start)
        return -1; // member runs past the end of the archive
    std::memcpy(name, header, TAR_NAME);
    name[TAR_NAME] = 0;
    if (name[0] == 0)
        return -1; // the archive's end blocks
    *size_out = size;
    return data_start + (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
}

int disk_archive_size()
{
    if (!file_of(disk_handle))
        return -1;
    return v3_seek(disk_handle, 0, 2) == 0 ? v3_tell(disk_handle) : -1;
}

// Looks a member up in the archive behind the disk handle and copies its data into a
// new block. Returns false when it is missing or when its header or data run past the
// end of the archive.
bool disk_find_member(const char *wanted, v3_file *f)
{
    int archive_size = disk_archive_size();
    if (archive_size < 0)
        return false;
    int64_t header_start = 0;
    while (header_start >= 0 && header_start <= archive_size) {
        char name[TAR_NAME + 1];
        int64_t size = 0;
        int64_t next = disk_member_header(static_cast<int>(header_start), archive_size, name, &size);
        if (next < 0)
            return false;
        if (std::strcmp(name, wanted) == 0) {
            auto *data = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(size), "v3_open"));
            if (!data || v3_seek(disk_handle, static_cast<int>(header_start) + TAR_BLOCK, 0) != 0 ||
                v3_read(data, 1, static_cast<int>(size), disk_handle) != size) {
                mem_free(data);
                return false;
            }
            f->buffer = data;
            f->size = static_cast<int>(size);
            return true;
        }
        header_start = next;
    }
    return false;
}

} // namespace

void v3_set_disk_handle(int handle) { disk_handle = file_of(handle) ? handle : 0; }
int v3_get_disk_handle() { return disk_handle; }

int v3_open(const char *name, const char *mode)
{
    if (!name || !mode)
        return 0;
    int slot = free_slot();
    if (slot < 0)
        return 0;
    auto *f = static_cast<v3_file *>(mem_new(MEM_DYNAMIC, sizeof(v3_file), "v3_open"));
    if (!f)
        return 0;
    *f = {};
    bool member = mem_strlen(name) > 3 && std::strncmp(name, "0:/", 3) == 0;
    f->name = mem_strdup(member ? name + 3 : name);
    if (member) {
        f->type = V3_DISK_MEMBER;
        if (!f->name || !disk_find_member(f->name, f)) {
            free_record(f);
            return 0;
        }
    } else {
        f->type = V3_DISK_FILE;
        f->file = std::fopen(to_system_name(name), mode);
        if (!f->file) {
            free_record(f);
            return 0;
        }
    }
    files[slot] = f;
    return slot + 1;
}

int v3_open_in_memory(void *buffer, int size)
{
    int slot = free_slot();
    if (slot < 0 || (!buffer && size > 0) || size < 0)
        return 0;
    auto *f = static_cast<v3_file *>(mem_new(MEM_DYNAMIC, sizeof(v3_file), "v3_open_in_memory"));
    if (!f)
        return 0;
    *f = {};
    f->type = V3_MEMORY_FILE;
    f->buffer = static_cast<uint8_t *>(buffer);
    f->size = size;
    files[slot] = f;
    return slot + 1;
}

int v3_close(int handle)
{
    v3_file *f = file_of(handle);
    if (!f)
        return 0;
    int result = 0;
    if (f->file)
        result = std::fclose(f->file);
    if (f->type == V3_DISK_MEMBER)
        mem_free(f->buffer);
    free_record(f);
    files[handle - 1] = nullptr;
    if (handle == disk_handle)
        disk_handle = 0; // the slot may be reused by an unrelated file
    return result;
}

int v3_read(void *buffer, int item_size, int count, int handle)
{
    v3_file *f = file_of(handle);
    if (!f || !buffer || item_size <= 0 || count <= 0)
        return 0;
    if (!is_memory(f))
        return static_cast<int>(std::fread(buffer, static_cast<size_t>(item_size), static_cast<size_t>(count), f->file));
    int64_t want = static_cast<int64_t>(item_size) * count;
    int n = static_cast<int>(want < memory_room(f) ? want : memory_room(f));
    mem_copy(buffer, f->buffer + (n ? f->pos : 0), n);
    f->pos += n;
    return n;
}

int v3_write(const void *data, int item_size, int count, int handle)
{
    v3_file *f = file_of(handle);
    if (!f || !data || item_size <= 0 || count <= 0)
        return 0;
    if (!is_memory(f))
        return static_cast<int>(std::fwrite(data, static_cast<size_t>(item_size), static_cast<size_t>(count), f->file));
    int64_t want = static_cast<int64_t>(item_size) * count;
    int n = static_cast<int>(want < memory_room(f) ? want : memory_room(f));
    mem_copy(f->buffer + (n ? f->pos : 0), data, n);
    f->pos += n;
    return n;
}

int v3_getc(int handle)
{
    v3_file *f = file_of(handle);
    if (!f)
        return 0;
    if (!is_memory(f))
        return std::fgetc(f->file); // EOF is -1
    if (!memory_room(f))
        return -1;
    return f->buffer[f->pos++];
}

int v3_putc(int byte, int handle)
{
    v3_file *f = file_of(handle);
    if (!f)
        return 0;
    if (!is_memory(f))
        return std::fputc(byte, f->file);
    if (!memory_room(f))
        return -1;
    f->buffer[f->pos++] = static_cast<uint8_t>(byte);
    return byte & 0xFF;
}

int v3_seek(int handle, int offset, int whence)
{
    v3_file *f = file_of(handle);
    if (!f || whence < 0 || whence > 2)
        return 0;
    if (!is_memory(f))
        return std::fseek(f->file, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    int64_t base = whence == 0 ? 0 : whence == 1 ? f->pos : f->size;
    int64_t pos = base + offset;
    // Kept within int; reads and writes outside the buffer move nothing.
    f->pos = static_cast<int>(pos < INT32_MIN ? INT32_MIN : pos > INT32_MAX ? INT32_MAX : pos);
    return 0;
}

int v3_tell(int handle)
{
    v3_file *f = file_of(handle);
    if (!f)
        return 0;
    if (!is_memory(f)) {
        long pos = std::ftell(f->file);
        return pos < 0 || pos > INT32_MAX ? -1 : static_cast<int>(pos);
    }
    return f->pos;
}

int v3_eof(int handle)
{
    v3_file *f = file_of(handle);
    if (!f)
        return 0;
    if (!is_memory(f))
        return std::feof(f->file) ? 1 : 0;
    return f->pos >= f->size ? 1 : 0;
}

int v3_get_file_size(const char *name)
{
    int handle = v3_open(name, "rb");
    if (!handle)
        return 0;
    int size = v3_seek(handle, 0, 2) == 0 ? v3_tell(handle) : 0;
    v3_close(handle);
    return size < 0 ? 0 : size;
}

int v3_remove(const char *name) { return name && std::remove(to_system_name(name)) == 0 ? 0 : -1; }

int v3_rename(const char *from, const char *to)
{
    if (!from || !to)
        return -1;
    const char *system_from = to_system_name(from);
    return std::rename(system_from, to_system_name(to)) == 0 ? 0 : -1;
}

// --- saving ------------------------------------------------------------------------

namespace {

constexpr int SAVE_MAX_LINKS = 40;       // as the system's own limit on a chain of links
constexpr int SAVE_TEMP_ATTEMPTS = 100;  // names tried for the temporary file
int save_counter = 0;                    // makes temporary names of one process differ

// Puts an open stream into a free handle; 0 (stream left open) when none is free.
int save_register(FILE *stream, const char *name)
{
    int slot = free_slot();
    if (slot < 0)
        return 0;
    auto *f = static_cast<v3_file *>(mem_new(MEM_DYNAMIC, sizeof(v3_file), "v3_save_begin"));
    if (!f)
        return 0;
    *f = {};
    f->type = V3_DISK_FILE;
    f->name = mem_strdup(name);
    f->file = stream;
    files[slot] = f;
    return slot + 1;
}

// The folder part of a system name, with its "/" ("" for a bare name). New block.
char *save_folder_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    int len = slash ? static_cast<int>(slash - path) + 1 : 0;
    auto *folder = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, "v3_save"));
    if (folder) {
        std::memcpy(folder, path, static_cast<size_t>(len));
        folder[len] = 0;
    }
    return folder;
}

// Follows the chain of symbolic links from `path` (a system name) to the first name
// that is not a link: a file, something else, or nothing (a new file, or the missing
// target of a dangling link). A relative link is read from the folder holding it.
// Returns a new block, or null with errno (ELOOP for a chain too long or a loop).
char *save_follow_links(const char *path)
{
    char *p = mem_strdup(path);
    for (int hops = 0; p; hops++) {
        struct stat st;
        if (lstat(p, &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        char text[4096];
        ssize_t n = hops < SAVE_MAX_LINKS ? readlink(p, text, sizeof text - 1) : -1;
        if (n < 0) {
            int error = hops < SAVE_MAX_LINKS ? errno : ELOOP;
            mem_free(p);
            errno = error;
            return nullptr;
        }
        text[n] = 0;
        char *folder = text[0] == '/' ? mem_strdup("") : save_folder_of(p);
        char *next = nullptr;
        if (folder) {
            int len = mem_strlen(folder) + static_cast<int>(n) + 1;
            next = static_cast<char *>(mem_new(MEM_DYNAMIC, len, "v3_save"));
            if (next)
                format_string_n(next, len, "%s%s", folder, text);
        }
        mem_free(folder);
        mem_free(p);
        p = next;
    }
    errno = ENOMEM;
    return nullptr;
}

// Creates a temporary file beside `target` (same folder, so the rename stays within
// one file system), mode 0666 less the umask. Returns the descriptor, or -1 with errno.
int save_create_temp(const char *target, char **temp_out)
{
    int len = mem_strlen(target) + 40;
    auto *temp = static_cast<char *>(mem_new(MEM_DYNAMIC, len, "v3_save"));
    if (!temp)
        return -1;
    for (int attempt = 0; attempt < SAVE_TEMP_ATTEMPTS; attempt++) {
        format_string_n(temp, len, "%s.%d-%d.tmp", target, static_cast<int>(getpid()), save_counter++);
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_out = temp;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    mem_free(temp);
    errno = error;
    return -1;
}

void save_clear(v3_save *s)
{
    mem_free(s->target);
    mem_free(s->temp);
    *s = {};
}

// Flushes the folder holding `path`, so that a rename into it survives a power cut. A
// file system that cannot flush folders (EINVAL) has nothing to flush.
int save_sync_folder(const char *path)
{
    char *folder = save_folder_of(path);
    if (!folder)
        return -1;
    int fd = open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mem_free(folder);
    if (fd < 0)
        return -1;
    int result = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    int error = errno;
    close(fd);
    errno = error;
    return result;
}

} // namespace

int v3_save_begin(const char *name, v3_save *s)
{
    if (!s)
        return 0;
    *s = {};
    if (!name || !name[0]) {
        dprint("ERROR: no file name to save to\n");
        errno = ENOENT;
        return 0;
    }
    if (free_slot() < 0) {
        dprint("ERROR: cannot save %s: too many files open\n", name);
        errno = EMFILE;
        return 0;
    }
    char *given = mem_strdup(to_system_name(name));
    if (!given)
        return 0;
    // What the name finally is, links followed.
    struct stat st;
    bool exists = stat(given, &st) == 0;
    int fd = -1;
    int error = errno;
    if (!exists && errno != ENOENT) {
        dprint("ERROR: cannot save %s: %s\n", name, std::strerror(error));
    } else if (exists && S_ISDIR(st.st_mode)) {
        dprint("ERROR: cannot save %s: it is a folder\n", name);
        error = EISDIR;
    } else if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket takes the bytes itself; replacing it would destroy it.
        fd = open(given, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        error = errno;
        if (fd < 0)
            dprint("ERROR: cannot open %s for writing: %s\n", name, std::strerror(error));
        else
            std::swap(s->target, given); // the given name is the one written
    } else {
        s->target = save_follow_links(given);
        error = errno;
        struct stat end;
        if (!s->target) {
            dprint("ERROR: cannot save %s: %s\n", name, std::strerror(error));
        } else if (exists && (lstat(s->target, &end) != 0 || end.st_dev != st.st_dev || end.st_ino != st.st_ino)) {
            // The chain does not end at the file the name reaches (a link of the system's
            // that names an open file, say): that file is written in place.
            fd = open(given, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            error = errno;
            if (fd < 0)
                dprint("ERROR: cannot open %s for writing: %s\n", name, std::strerror(error));
        } else {
            fd = save_create_temp(s->target, &s->temp);
            error = errno;
            if (fd < 0) {
                dprint("ERROR: cannot create a file beside %s: %s\n", name, std::strerror(error));
            } else if (exists) {
                // The new file takes the place of the old one: same owner, group and mode.
                // Owner and group first, as changing them may clear set-id bits. Only an
                // owner that may give them (root) succeeds; others keep their own.
                if (st.st_uid != geteuid() || st.st_gid != getegid())
                    (void)!fchown(fd, st.st_uid, st.st_gid);
                if (fchmod(fd, st.st_mode & 07777) != 0)
                    dprint("ERROR: %s keeps the default mode: %s\n", name, std::strerror(errno));
            }
        }
    }
    mem_free(given);
    FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    int handle = stream ? save_register(stream, name) : 0;
    if (!handle) {
        if (fd >= 0 && !stream)
            error = errno;
        else if (stream)
            error = ENOMEM;
        if (stream)
            std::fclose(stream);
        else if (fd >= 0)
            close(fd);
        if (fd >= 0) {
            dprint("ERROR: cannot save %s: %s\n", name, std::strerror(error));
            if (s->temp)
                unlink(s->temp);
        }
        save_clear(s);
        errno = error ? error : ENOMEM;
        return 0;
    }
    s->handle = handle;
    s->seekable = lseek(fd, 0, SEEK_CUR) >= 0 ? 1 : 0;
    return handle;
}

int v3_save_commit(v3_save *s)
{
    v3_file *f = s ? file_of(s->handle) : nullptr;
    if (!f || !f->file) {
        if (s)
            save_clear(s);
        errno = EBADF;
        return -1;
    }
    int error = 0;
    if (std::fflush(f->file) != 0)
        error = errno;
    else if (s->temp && fsync(fileno(f->file)) != 0)
        error = errno;
    if (v3_close(s->handle) != 0 && !error)
        error = errno;
    s->handle = 0;
    const char *what = s->target ? s->target : "the file";
    if (error) {
        dprint("ERROR: writing %s failed: %s\n", what, std::strerror(error));
    } else if (s->temp && std::rename(s->temp, s->target) != 0) {
        error = errno;
        dprint("ERROR: cannot replace %s: %s\n", what, std::strerror(error));
    } else if (s->temp) {
        mem_free(s->temp);
        s->temp = nullptr; // renamed: nothing left to remove
        if (save_sync_folder(s->target) != 0) {
            error = errno;
            dprint("ERROR: %s was replaced but its folder could not be flushed to the disk: %s\n", what,
                   std::strerror(error));
        }
    }
    if (s->temp)
        unlink(s->temp);
    save_clear(s);
    errno = error;
    return error ? -1 : 0;
}

void v3_save_abort(v3_save *s)
{
    if (!s)
        return;
    int error = errno;
    if (file_of(s->handle))
        v3_close(s->handle);
    if (s->temp)
        unlink(s->temp);
    save_clear(s);
    errno = error;
}

// --- directory search ------------------------------------------------------------

int find_mask_match(const char *name, const char *mask)
{
    if (!mask)
        return 1;
    int name_len = mem_strlen(name);
    // Each alternative, from the last one back to the first, is compared backwards
    // with the end of the name; it matches when it is used up exactly at the name's ".".
    for (int m = mem_strlen(mask) - 1; m >= -1;) {
        int n = name_len - 1, matched = 0;
        bool same = true;
        for (; m >= 0 && mask[m] != '/'; m--) {
            if (!same)
                continue;
            char c = n >= 0 ? name[n] : 0;
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (n >= 0 && c == mask[m]) {
                matched++;
                n--;
            } else {
                same = false;
            }
        }
        if (same && matched > 0 && n >= 0 && name[n] == '.')
            return 1;
        m--; // past the "/"
        if (m < -1)
            break;
    }
    return 0;
}

// Directories of the built-in disk are named "0:/..." like its members.
static bool is_disk_directory(const char *directory) { return mem_strlen(directory) >= 3 && std::strncmp(directory, "0:/", 3) == 0; }

// A search of the built-in disk keeps the offset of the next member header in a small
// block behind `handle`.
struct disk_search {
    int64_t next_header;
};

// Members of the built-in disk directly inside the searched directory (the archive
// holds files only; a member name with a further "/" lies deeper and is skipped).
static int find_take_members(find_struct *fs)
{
    auto *search = static_cast<disk_search *>(fs->handle);
    int archive_size = disk_archive_size();
    if (!search || archive_size < 0)
        return 0;
    const char *prefix = fs->directory + 3;
    int prefix_len = mem_strlen(prefix);
    while (search->next_header >= 0 && search->next_header <= archive_size) {
        char name[TAR_NAME + 1];
        int64_t size = 0;
        search->next_header = disk_member_header(static_cast<int>(search->next_header), archive_size, name, &size);
        if (search->next_header < 0)
            return 0;
        if (std::strncmp(name, prefix, static_cast<size_t>(prefix_len)) != 0)
            continue;
        const char *rest = name + prefix_len;
        if (!*rest || std::strchr(rest, '/') || !find_mask_match(rest, fs->mask))
            continue;
        std::strcpy(fs->name, rest); // at most TAR_NAME bytes
        fs->is_dir = 0;
        return 1;
    }
    return 0;
}

static int find_take_entries(find_struct *fs)
{
    if (is_disk_directory(fs->directory))
        return find_take_members(fs);
    DIR *dir = static_cast<DIR *>(fs->handle);
    if (!dir)
        return 0;
    while (dirent *entry = readdir(dir)) {
        const char *name = from_system_name(entry->d_name);
        if (mem_strlen(name) >= FIND_NAME_SIZE)
            continue;
        char path[8192];
        format_string_n(path, sizeof path, "%s%s", to_system_name(fs->directory), entry->d_name);
        struct stat st;
        bool is_dir = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
        if (is_dir || find_mask_match(name, fs->mask)) {
            std::strcpy(fs->name, name);
            fs->is_dir = is_dir ? 1 : 0;
            return 1;
        }
    }
    return 0;
}

int find_first(find_struct *fs)
{
    if (!fs || !fs->directory)
        return 0;
    fs->name[0] = 0;
    fs->is_dir = 0;
    if (is_disk_directory(fs->directory)) {
        if (!file_of(disk_handle)) {
            fs->handle = nullptr;
            return 0; // the built-in disk is not open
        }
        auto *search = static_cast<disk_search *>(mem_new(MEM_DYNAMIC, sizeof(disk_search), "find_first"));
        if (search)
            search->next_header = 0;
        fs->handle = search;
    } else {
        fs->handle = opendir(to_system_name(fs->directory));
    }
    return find_take_entries(fs);
}

int find_next(find_struct *fs) { return fs && fs->directory ? find_take_entries(fs) : 0; }

void find_close(find_struct *fs)
{
    if (!fs || !fs->handle)
        return;
    if (fs->directory && is_disk_directory(fs->directory))
        mem_free(fs->handle);
    else
        closedir(static_cast<DIR *>(fs->handle));
    fs->handle = nullptr;
}

// --- disks ------------------------------------------------------------------------

// The system's root and the built-in disk. The built-in disk lists its members while
// the application holds it open (v3_set_disk_handle); otherwise it looks empty.
static const char *const disk_names[] = {"/", "0:/"};
static constexpr int DISK_COUNT = 2;

void files_init_disks() {}
int get_disk_count() { return DISK_COUNT; }
const char *get_disk_name(int n) { return n >= 0 && n < DISK_COUNT ? disk_names[n] : nullptr; }
int get_current_disk() { return 0; }
