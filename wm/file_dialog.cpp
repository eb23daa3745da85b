// File dialog: a modal framed window asking for a file path, with a row of disk
// buttons, the path and name fields, a list of the current directory (subdirectories,
// then the files matching the extension mask) and "OK" and "Cancel". Each use names a
// small file in which the dialog remembers, per disk, the last directory and list row.
//
// Remembered-state file (raw bytes, written whole each time): the current disk's name,
// zero-terminated; then per disk its name, its directory (a single zero byte when none)
// and its list row as a little-endian int32.
#include "wm/wm.h"

#include <algorithm>
#include <cstring>

namespace {

// The one result buffer shared by every use (disk + directory + name, or "").
char files_result[FILES_RESULT_SIZE];

// Options of the next dialog's EV_CREATE (set by wm_file_dialog).
const char *next_files_mask = nullptr;
const char *next_files_props = nullptr;
const char *next_files_start = nullptr;

// A directory with more entries than this is listed from its first entries in the
// order the system gives them; the rest only counts toward the "not shown" notice.
constexpr int FILES_COLLECT_MAX_ENTRIES = 1 << 20;
constexpr int FILES_COLLECT_MAX_BYTES = 32 << 20;

files_data *data_of(window *win) { return win ? static_cast<files_data *>(win->data) : nullptr; }

void set_notice(files_data *fd, const char *text) { format_string_n(fd->notice, sizeof fd->notice, "%s", text); }

// ---------------------------------------------------------------------------------
// Directory entries
// ---------------------------------------------------------------------------------

// Every entry of a directory, for sorting before the list takes what fits: item k is
// an attribute byte, its text and a terminator at offsets[k] of `text`.
struct files_entries {
    char *text;
    int32_t *offsets;
    int count, capacity; // entries, and room in `offsets`
    int used, size;      // bytes of `text`
    int dropped;         // entries beyond the collection limits
};

bool entries_add(files_entries *e, const char *name, int attribute)
{
    int len = mem_strlen(name);
    if (e->count >= FILES_COLLECT_MAX_ENTRIES || e->used + len + 2 > FILES_COLLECT_MAX_BYTES) {
        e->dropped++;
        return false;
    }
    if (e->count >= e->capacity) {
        int capacity = e->capacity ? e->capacity * 2 : 256;
        auto *grown = static_cast<int32_t *>(mem_resize(e->offsets, capacity * 4));
        if (!grown) {
            e->dropped++;
            return false;
        }
        e->offsets = grown;
        e->capacity = capacity;
    }
    if (e->used + len + 2 > e->size) {
        int size = e->size ? e->size : 4096;
        while (size < e->used + len + 2)
            size *= 2;
        auto *grown = static_cast<char *>(mem_resize(e->text, size));
        if (!grown) {
            e->dropped++;
            return false;
        }
        e->text = grown;
        e->size = size;
    }
    e->offsets[e->count++] = e->used;
    e->text[e->used] = static_cast<char>(attribute);
    mem_copy(e->text + e->used + 1, name, len + 1);
    e->used += len + 2;
    return true;
}

void entries_free(files_entries *e)
{
    mem_free(e->text);
    mem_free(e->offsets);
    *e = files_entries{};
}

// Reads the directory; false when it cannot be read at all.
bool entries_read(files_entries *e, const char *directory, const char *mask)
{
    find_struct fs{};
    fs.directory = directory;
    fs.mask = mask && mask[0] ? mask : nullptr;
    int more = find_first(&fs);
    // A readable directory of the system always yields "." first; the built-in disk
    // lists nothing only when it is not open.
    bool readable = more != 0;
    for (; more; more = find_next(&fs))
        if (fs.name[0] != '.')
            entries_add(e, fs.name, fs.is_dir ? 1 : 0);
    find_close(&fs);
    return readable;
}

// Sorts the entries (list_sort's order) and puts into the list as many as fit; the
// rest is counted in fd->not_shown.
void entries_fill_list(files_entries *e, list_data *items, files_data *fd)
{
    auto *order = e->count ? static_cast<int32_t *>(mem_new(MEM_DYNAMIC, e->count * 4, "files_refresh_list")) : nullptr;
    if (e->count && !order) {
        e->dropped += e->count;
        e->count = 0;
    }
    for (int k = 0; k < e->count; k++)
        order[k] = k;
    const char *text = e->text;
    const int32_t *offsets = e->offsets;
    std::sort(order, order + e->count, [text, offsets](int32_t x, int32_t y) {
        const char *a = text + offsets[x], *b = text + offsets[y];
        int c = list_compare_items(a + 1, a[0], b + 1, b[0]);
        return c != 0 ? c < 0 : x < y;
    });
    int k = 0;
    for (; k < e->count; k++) {
        const char *item = text + offsets[order[k]];
        if (list_add_item(item + 1, item[0], items) < 0)
            break;
    }
    fd->not_shown = e->count - k + e->dropped;
    mem_free(order);
}

// The directory to list: disk name + directory, in `out` (false when it does not fit).
bool files_directory(const files_data *fd, char *out, int size)
{
    const char *disk = get_disk_name(fd->disk);
    const char *path = fd->disk_path[fd->disk];
    int n = format_string_n(out, size, "%s%s", disk ? disk : "", path ? path : "");
    return n < size - 1;
}

// Cuts the last directory off a path ending with "/": "a/b/" becomes "a/", "a/"
// becomes none (freed). Returns the remaining path.
char *path_up(char *path)
{
    int len = mem_strlen(path);
    int cut = len - 1; // the final "/"
    while (cut > 0 && path[cut - 1] != '/')
        cut--;
    if (cut <= 0) {
        mem_free(path);
        return nullptr;
    }
    path[cut] = 0;
    return path;
}

// ---------------------------------------------------------------------------------
// Remembered state
// ---------------------------------------------------------------------------------

// Reads a zero-terminated text of at most FILES_PROPS_TEXT_MAX bytes (terminator
// included) into `out`. -1 at the end of the file or for a text that is too long.
int read_text(int handle, char *out)
{
    for (int n = 0; n < FILES_PROPS_TEXT_MAX; n++) {
        int c = v3_getc(handle);
        if (c < 0)
            return -1;
        out[n] = static_cast<char>(c);
        if (c == 0)
            return n;
    }
    return -1;
}

int disk_index(const char *name)
{
    for (int i = 0; i < get_disk_count() && i < FILES_MAX_DISKS; i++)
        if (mem_strcmp(get_disk_name(i), name) == 0)
            return i;
    return -1;
}

// A remembered directory is a relative path of names, each followed by "/"; anything
// else (a leading "/", an empty, "." or ".." step, a control byte) came from a damaged
// file and leaves the disk at its top.
bool path_is_sane(const char *path)
{
    int len = mem_strlen(path);
    if (len == 0 || path[len - 1] != '/')
        return false;
    int start = 0;
    // Walked by characters: the bytes of a two-byte character are no control bytes.
    for (int i = 0; i < len; i += wm_char_bytes(path + i)) {
        auto c = static_cast<unsigned char>(path[i]);
        if (c < 32)
            return false;
        if (c != '/')
            continue;
        int step = i - start;
        if (step == 0 || (step == 1 && path[start] == '.') || (step == 2 && path[start] == '.' && path[start + 1] == '.'))
            return false;
        start = i + 1;
    }
    return true;
}

void set_disk_path(files_data *fd, int disk, const char *path, const char *tag)
{
    mem_free(fd->disk_path[disk]);
    fd->disk_path[disk] = nullptr;
    if (!path || !path[0])
        return;
    int len = mem_strlen(path);
    auto *copy = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, tag));
    if (copy)
        mem_copy(copy, path, len + 1);
    fd->disk_path[disk] = copy;
}

void clear_state(files_data *fd)
{
    for (int i = 0; i < FILES_MAX_DISKS; i++) {
        mem_free(fd->disk_path[i]);
        fd->disk_path[i] = nullptr;
        fd->disk_selection[i] = -1;
    }
    fd->disk = get_current_disk();
}

// ---------------------------------------------------------------------------------
// Dialog actions
// ---------------------------------------------------------------------------------

// The path field shows the current directory with its cursor at the end, so that a
// path wider than the field shows its last folders.
void show_path(files_data *fd, wmanager *wm)
{
    const char *path = fd->disk_path[fd->disk];
    if (auto *td = static_cast<text_data *>(fd->path_field->data))
        td->cursor = mem_strlen(path);
    text_set(fd->path_field, path ? path : "", wm);
}

// A name is shown with its end in view: a name wider than the field shows its last
// characters (the extension) and scrolls to the rest with the cursor.
void show_name(files_data *fd, const char *name, wmanager *wm)
{
    if (auto *td = static_cast<text_data *>(fd->name_field->data))
        td->cursor = mem_strlen(name);
    text_set(fd->name_field, name, wm);
}

// The disk whose name starts `path` (the longest such name), or -1; its length in `len`.
int disk_of_path(const char *path, int *len)
{
    int best = -1, best_len = 0;
    for (int i = 0; i < get_disk_count() && i < FILES_MAX_DISKS; i++) {
        const char *name = get_disk_name(i);
        int n = name ? mem_strlen(name) : 0;
        if (n > best_len && std::strncmp(path, name, n) == 0) {
            best = i;
            best_len = n;
        }
    }
    *len = best_len;
    return best;
}

// Folder steps of `path` as the dialog keeps them: each name followed by "/", empty and
// "." steps dropped, ".." taking back the step before. False when it does not fit.
bool normal_folder(const char *path, char *out, int size)
{
    int n = 0;
    out[0] = 0;
    for (const char *p = path; *p;) {
        const char *end = p;
        while (*end && *end != '/')
            end++;
        int step = static_cast<int>(end - p);
        if (step == 2 && p[0] == '.' && p[1] == '.') {
            if (n > 0) {
                n--; // the "/" of the step before
                while (n > 0 && out[n - 1] != '/')
                    n--;
                out[n] = 0;
            }
        } else if (step > 0 && !(step == 1 && p[0] == '.')) {
            if (n + step + 2 > size)
                return false;
            mem_copy(out + n, p, step);
            n += step;
            out[n++] = '/';
            out[n] = 0;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

void color_disk_buttons(files_data *fd, wmanager *wm)
{
    for (window *button : fd->disk_buttons) {
        if (!button)
            continue;
        button->color = button == fd->disk_buttons[fd->disk] ? wm->selection_color : wm->button_color;
    }
}

void center_on_remembered(files_data *fd, wmanager *wm)
{
    list_data *items = list_get_items(fd->file_list);
    if (!items)
        return;
    int row = fd->disk_selection[fd->disk];
    if (row < 0 || row >= items->count)
        return;
    items->selected = row;
    int rows = list_visible_rows(fd->file_list, wm);
    int first = row - rows / 2;
    int max_first = items->count - rows > 0 ? items->count - rows : 0;
    items->scroll = first < 0 ? 0 : first > max_first ? max_first : first;
}

void close_dialog(files_data *fd, wmanager *wm)
{
    window *win = fd->win;
    win_remove(win, wm); // the frame, left without content, removes itself when drawn
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

void cancel(files_data *fd, wmanager *wm)
{
    fd->result[0] = 0;
    close_dialog(fd, wm);
}

// A name the dialog can return: not empty, no "/" (the list is the way into
// directories), not only dots, no control bytes.
bool name_is_sane(const char *name)
{
    if (!name || !name[0])
        return false;
    bool only_dots = true;
    for (const char *p = name; *p; p += wm_char_bytes(p)) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 32)
            return false;
        if (c != '.')
            only_dots = false;
    }
    return !only_dots;
}

// True when the dialog closed with a result (its data is then gone).
bool confirm(files_data *fd, wmanager *wm)
{
    // Checked as typed too: ".." would otherwise become the name "..kvarel".
    bool typed_sane = name_is_sane(text_get(fd->name_field));
    if (typed_sane)
        files_name_handler(fd, fd->name_field, wm);
    const char *name = text_get(fd->name_field);
    if (!typed_sane || !name_is_sane(name)) {
        set_notice(fd, "Not a file name");
        win_redraw(fd->win, wm);
        return false;
    }
    char directory[FILES_RESULT_SIZE];
    int n = files_directory(fd, directory, sizeof directory)
                ? format_string_n(fd->result, FILES_RESULT_SIZE, "%s%s", directory, name)
                : FILES_RESULT_SIZE;
    if (n >= FILES_RESULT_SIZE - 1) {
        fd->result[0] = 0;
        set_notice(fd, "Path too long");
        win_redraw(fd->win, wm);
        return false;
    }
    close_dialog(fd, wm);
    return true;
}

void enter_directory(files_data *fd, const char *name, wmanager *wm)
{
    const char *path = fd->disk_path[fd->disk];
    int len = mem_strlen(path) + mem_strlen(name) + 1;
    // The path must still leave room for a disk name and a file name in the result.
    if (len + 1 > FILES_RESULT_SIZE - 256) {
        set_notice(fd, "Path too long");
        win_redraw(fd->win, wm);
        return;
    }
    auto *joined = static_cast<char *>(mem_new(MEM_DYNAMIC, len + 1, "files_list_handler"));
    if (!joined)
        return;
    format_string_n(joined, len + 1, "%s%s/", path ? path : "", name);
    mem_free(fd->disk_path[fd->disk]);
    fd->disk_path[fd->disk] = joined;
    fd->disk_selection[fd->disk] = -1;
    show_path(fd, wm);
    files_refresh_list(fd, wm);
    win_redraw(fd->win, wm);
}

int32_t disk_button_action(void *user_data, window *button, wmanager *wm)
{
    auto *fd = static_cast<files_data *>(user_data);
    if (button == fd->up_button) {
        if (fd->disk_path[fd->disk])
            fd->disk_path[fd->disk] = path_up(fd->disk_path[fd->disk]);
        fd->disk_selection[fd->disk] = -1;
    } else {
        for (int i = 0; i < FILES_MAX_DISKS; i++)
            if (fd->disk_buttons[i] == button)
                fd->disk = i;
        color_disk_buttons(fd, wm);
    }
    files_refresh_list(fd, wm);
    show_path(fd, wm);
    files_save_props(fd);
    win_redraw(fd->win, wm);
    return 0;
}

int32_t ok_action(void *user_data, window *, wmanager *wm)
{
    confirm(static_cast<files_data *>(user_data), wm);
    return 0;
}

// Enter in the name field: the typed name, after the extension rule, as OK takes it.
int32_t name_enter_action(void *user_data, window *, wmanager *wm)
{
    confirm(static_cast<files_data *>(user_data), wm);
    return 0;
}

// Enter in the path field goes to the typed folder: a path starting with a disk's name
// ("/", "0:/") on that disk, any other below the current disk's top, as the field shows
// it. A folder that cannot be read leaves the dialog in the nearest one above that can.
int32_t path_enter_action(void *user_data, window *, wmanager *wm)
{
    auto *fd = static_cast<files_data *>(user_data);
    const char *typed = text_get(fd->path_field);
    if (!typed)
        return 0;
    int len = 0;
    int disk = disk_of_path(typed, &len);
    if (disk < 0)
        disk = fd->disk;
    char folder[FILES_RESULT_SIZE];
    if (!normal_folder(typed + len, folder, sizeof folder - 256)) {
        set_notice(fd, "Path too long");
        show_path(fd, wm);
        win_redraw(fd->win, wm);
        return 0;
    }
    fd->disk = disk;
    set_disk_path(fd, disk, folder[0] ? folder : nullptr, "path_enter_action");
    fd->disk_selection[disk] = -1;
    color_disk_buttons(fd, wm);
    files_refresh_list(fd, wm);
    files_save_props(fd);
    win_redraw(fd->win, wm);
    return 0;
}

// Opens the dialog at `start` (disk + folder + optional file name) in place of the
// remembered folder, when that folder can be read; the file's row is chosen, and its
// name stands in the name field even when the folder holds no such file.
void go_to_start(files_data *fd, const char *start, wmanager *wm)
{
    int len = 0;
    int disk = start ? disk_of_path(start, &len) : -1;
    if (disk < 0)
        return;
    const char *rest = start + len;
    const char *name = rest;
    for (const char *p = rest; *p; p++)
        if (*p == '/')
            name = p + 1;
    char folder[FILES_RESULT_SIZE];
    int folder_len = static_cast<int>(name - rest);
    if (folder_len >= static_cast<int>(sizeof folder))
        return;
    mem_copy(folder, rest, folder_len);
    folder[folder_len] = 0;
    if (folder[0] && !path_is_sane(folder))
        return;
    char directory[FILES_RESULT_SIZE];
    files_entries probe{};
    bool readable = format_string_n(directory, sizeof directory, "%s%s", get_disk_name(disk), folder) <
                        static_cast<int>(sizeof directory) - 1 &&
                    entries_read(&probe, directory, fd->mask);
    entries_free(&probe);
    if (!readable)
        return;
    fd->disk = disk;
    set_disk_path(fd, disk, folder[0] ? folder : nullptr, "go_to_start");
    fd->disk_selection[disk] = -1;
    files_refresh_list(fd, wm);
    list_data *items = list_get_items(fd->file_list);
    for (int k = 0; name[0] && items && k < items->count; k++) {
        if (list_get_attr(k, items) != 1 && mem_strcmp(list_get_item(k, items), name) == 0) {
            fd->disk_selection[disk] = k;
            center_on_remembered(fd, wm);
            break;
        }
    }
    if (name[0] && items)
        items->selected = fd->disk_selection[disk];
    if (name[0])
        show_name(fd, name, wm);
}

int32_t cancel_action(void *user_data, window *, wmanager *wm)
{
    cancel(static_cast<files_data *>(user_data), wm);
    return 0;
}

window *make_button(const char *caption, int x, int y, int xsize, int ysize, window *parent, win_action action,
                    files_data *fd, wmanager *wm)
{
    next_button = button_options{};
    window *b = win_create(caption, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xsize),
                           static_cast<int16_t>(ysize), wm->button_color, parent, button_handler, wm);
    if (b)
        win_set_action(b, action, fd, wm);
    return b;
}

window *make_label(const char *caption, int x, int y, window *parent, wmanager *wm)
{
    int xsize = text_width("#####", wm) + 4;
    return win_create(caption, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xsize),
                      static_cast<int16_t>(char_height(wm) + 4), parent->color, parent, label_handler, wm);
}

void files_create(window *win, files_data *fd, wmanager *wm)
{
    for (int i = 0; i < FILES_MAX_DISKS; i++) {
        fd->disk_path[i] = nullptr;
        fd->disk_selection[i] = -1;
        fd->disk_buttons[i] = nullptr;
    }
    fd->win = win;
    fd->disk = get_current_disk();
    fd->mask = next_files_mask;
    fd->props_file = next_files_props;
    const char *start = next_files_start;
    next_files_mask = nullptr;
    next_files_props = nullptr;
    next_files_start = nullptr;
    fd->result = files_result;
    fd->center_pending = 1;
    fd->not_shown = 0;
    fd->unreadable = 0;
    fd->notice[0] = 0;
    files_init_disks();

    int a = char_height(wm);
    fd->up_button = make_button("..", 2, 2, 30, a + 8, win, disk_button_action, fd, wm);
    for (int i = 0; i < get_disk_count() && i < FILES_MAX_DISKS; i++)
        fd->disk_buttons[i] = make_button(get_disk_name(i), 34 + 32 * i, 2, 30, a + 8, win, disk_button_action, fd, wm);

    int field_left = text_width("#####", wm) + 6;
    make_label("Path:", 2, a + 12, win, wm);
    next_text_live = 0;
    fd->path_field = win_create("pathn", 0, 0, 1, 1, wm->text_bg_color, win, text_handler, wm);
    win_set_layout(fd->path_field, CTL_X1, wm, field_left, CTL_END);
    win_set_layout(fd->path_field, CTL_Y1, wm, a + 12, CTL_END);
    win_set_layout(fd->path_field, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(fd->path_field, CTL_Y2, wm, a + 16 + char_height(wm), CTL_END);
    win_set_action(fd->path_field, path_enter_action, fd, wm);

    int y = a + 18 + char_height(wm);
    make_label("Name:", 2, y, win, wm);
    fd->name_field = win_create("namen", 0, 0, 1, 1, wm->text_bg_color, win, text_handler, wm);
    win_set_layout(fd->name_field, CTL_X1, wm, field_left, CTL_END);
    win_set_layout(fd->name_field, CTL_Y1, wm, y, CTL_END);
    win_set_layout(fd->name_field, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(fd->name_field, CTL_Y2, wm, y + char_height(wm) + 4, CTL_END);
    win_set_action(fd->name_field, name_enter_action, fd, wm);

    next_list_numbered = 0;
    fd->file_list = win_create("files", 0, 0, 1, 1, wm->list_bg_color, win, list_handler, wm);
    win_set_layout(fd->file_list, CTL_X1, wm, 2, CTL_END);
    win_set_layout(fd->file_list, CTL_Y1, wm, y + char_height(wm) + 6, CTL_END);
    win_set_layout(fd->file_list, CTL_X2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    win_set_layout(fd->file_list, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, a + 16, CTL_END);
    win_set_action(fd->file_list, files_list_handler, fd, wm);

    int bx = wm->button_xsize;
    fd->ok_button = make_button("OK", 0, 0, 1, 1, win, ok_action, fd, wm);
    fd->cancel_button = make_button("Cancel", 0, 0, 1, 1, win, cancel_action, fd, wm);
    struct {
        window *button;
        int left, right;
    } row[] = {{fd->ok_button, 2, bx + 2}, {fd->cancel_button, bx + 3, 2 * bx + 3}};
    for (const auto &r : row) {
        win_set_layout(r.button, CTL_X1, wm, r.left, CTL_END);
        win_set_layout(r.button, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
        win_set_layout(r.button, CTL_X2, wm, r.right, CTL_END);
        win_set_layout(r.button, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, a + 14, CTL_END);
    }

    wm_update_regions(wm);
    files_load_props(fd, wm);
    show_path(fd, wm);
    list_data *items = list_get_items(fd->file_list);
    if (items && items->selected >= 0)
        show_name(fd, list_get_item(items->selected, items), wm);
    go_to_start(fd, start, wm);
    color_disk_buttons(fd, wm);
    win_set_focus(fd->file_list, wm);
}

void files_draw(window *win, files_data *fd, wmanager *wm)
{
    win_fill_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    if (fd->center_pending) {
        center_on_remembered(fd, wm);
        fd->center_pending = 0;
    }
    if (fd->notice[0]) {
        int a = char_height(wm);
        int x = 2 * wm->button_xsize + 8;
        int y = win->ysize - (a + 14) + (a + 12 - a) / 2;
        wm_draw_line_text(win, fd->notice, x, y, win->xsize - 2, wm->red, win->color, wm);
    }
}

} // namespace

// ---------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------

void files_refresh_list(files_data *fd, wmanager *wm)
{
    list_data *items = list_get_items(fd->file_list);
    if (!items)
        return;
    list_clear(items);
    fd->not_shown = 0;
    fd->unreadable = 0;
    fd->notice[0] = 0;
    // A directory that cannot be read (gone since it was remembered, or refused) sends
    // the dialog up to the nearest one that can.
    for (;;) {
        char directory[FILES_RESULT_SIZE];
        files_entries entries{};
        bool fits = files_directory(fd, directory, sizeof directory);
        bool readable = fits && entries_read(&entries, directory, fd->mask);
        if (readable) {
            entries_fill_list(&entries, items, fd);
            entries_free(&entries);
            break;
        }
        entries_free(&entries);
        fd->unreadable = 1;
        dprint("FILES: cannot read %s\n", directory);
        if (!fd->disk_path[fd->disk])
            break;
        fd->disk_path[fd->disk] = path_up(fd->disk_path[fd->disk]);
        fd->disk_selection[fd->disk] = -1;
    }
    if (fd->unreadable)
        set_notice(fd, "Folder cannot be read");
    if (fd->not_shown > 0) {
        char notice[sizeof fd->notice];
        format_string_n(notice, sizeof notice, "%d not shown", fd->not_shown);
        set_notice(fd, notice);
        dprint("FILES: %d entries of the folder are not shown\n", fd->not_shown);
    }
    center_on_remembered(fd, wm);
    // The path field shows the folder the list shows (after an unreadable one too).
    if (fd->path_field)
        show_path(fd, wm);
}

int files_read_props(int handle, files_data *fd)
{
    char text[FILES_PROPS_TEXT_MAX];
    if (read_text(handle, text) < 0)
        return -1;
    int current = disk_index(text);
    fd->disk = current >= 0 ? current : get_current_disk();
    for (int entry = 0; entry < FILES_MAX_DISKS; entry++) {
        char name[FILES_PROPS_TEXT_MAX];
        if (read_text(handle, name) < 0)
            return entry == 0 || v3_eof(handle) ? 0 : -1; // the end of the entries
        uint8_t row[4];
        if (read_text(handle, text) < 0 || v3_read(row, 1, 4, handle) != 4)
            return -1;
        int disk = disk_index(name);
        if (disk < 0)
            continue; // a disk this system does not have
        int32_t selection = static_cast<int32_t>(static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                                                 static_cast<uint32_t>(row[2]) << 16 | static_cast<uint32_t>(row[3]) << 24);
        set_disk_path(fd, disk, text[0] && path_is_sane(text) ? text : nullptr, "files_load_props");
        fd->disk_selection[disk] = selection >= 0 ? selection : -1;
    }
    return 0;
}

void files_load_props(files_data *fd, wmanager *wm)
{
    clear_state(fd);
    int handle = fd->props_file ? v3_open(fd->props_file, "rb") : 0;
    if (handle) {
        if (files_read_props(handle, fd) < 0)
            dprint("FILES: remembered state %s is damaged; what was read before is kept\n", fd->props_file);
        v3_close(handle);
    }
    files_refresh_list(fd, wm);
}

int files_save_props(const files_data *fd)
{
    if (!fd->props_file || !fd->props_file[0])
        return 0;
    v3_save save;
    int handle = v3_save_begin(fd->props_file, &save);
    if (!handle) {
        dprint("ERROR: cannot write %s\n", fd->props_file);
        return -1;
    }
    bool ok = true;
    auto put_text = [&](const char *text) {
        const char *t = text ? text : "";
        ok = ok && v3_write(t, 1, mem_strlen(t) + 1, handle) == mem_strlen(t) + 1;
    };
    put_text(get_disk_name(fd->disk));
    for (int i = 0; i < get_disk_count() && i < FILES_MAX_DISKS; i++) {
        put_text(get_disk_name(i));
        put_text(fd->disk_path[i]);
        auto v = static_cast<uint32_t>(fd->disk_selection[i]);
        uint8_t row[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
        ok = ok && v3_write(row, 1, 4, handle) == 4;
    }
    if (!ok)
        v3_save_abort(&save);
    if (!ok || v3_save_commit(&save) != 0) {
        dprint("ERROR: cannot save %s; the previous state is kept\n", fd->props_file);
        return -1;
    }
    return 0;
}

int32_t files_name_handler(void *user_data, window *, wmanager *wm)
{
    auto *fd = static_cast<files_data *>(user_data);
    const char *mask = fd ? fd->mask : nullptr;
    if (!mask || !mask[0])
        return 0;
    for (const char *p = mask; *p; p++)
        if (*p == '/')
            return 0; // several extensions: the name is taken as typed
    const char *name = text_get(fd->name_field);
    if (!name || !name[0])
        return 0;
    int dot = -1;
    for (int i = 0; name[i]; i++)
        if (name[i] == '.')
            dot = i;
    char named[FILES_RESULT_SIZE];
    int base = dot >= 0 ? dot : mem_strlen(name);
    if (base + 1 + mem_strlen(mask) + 1 > FILES_RESULT_SIZE)
        return 0; // cannot be returned anyway; confirm refuses it
    mem_copy(named, name, base);
    named[base] = '.';
    mem_copy(named + base + 1, mask, mem_strlen(mask) + 1);
    text_set(fd->name_field, named, wm);
    return 0;
}

int32_t files_list_handler(void *user_data, window *list, wmanager *wm)
{
    auto *fd = static_cast<files_data *>(user_data);
    list_data *items = list_get_items(list);
    if (!fd || !items)
        return 0;
    int action = list_get_action(list);
    int selected = items->selected;
    const char *item = list_get_item(selected, items);
    bool is_dir = item && list_get_attr(selected, items) == 1;
    switch (action) {
    case LIST_ACTION_ESCAPE:
        cancel(fd, wm);
        return 0; // the dialog and its data are gone
    case LIST_ACTION_MOVE:
        if (item)
            show_name(fd, item, wm);
        break;
    case LIST_ACTION_CHOOSE:
        if (item && !is_dir) {
            // Every move in the list puts its row into the name field, so a name there
            // that differs from the row was typed: it wins over a row nobody chose.
            const char *typed = text_get(fd->name_field);
            if (!typed || !typed[0])
                show_name(fd, item, wm);
            if (confirm(fd, wm))
                return 0; // the dialog and its data are gone
        } else if (item) {
            enter_directory(fd, item, wm);
        }
        break;
    case LIST_ACTION_PEN_UP:
        if (is_dir)
            enter_directory(fd, item, wm);
        else if (item)
            show_name(fd, item, wm);
        break;
    default:
        break;
    }
    fd->disk_selection[fd->disk] = items->selected;
    return 0;
}

int32_t files_handler(win_event *ev, wmanager *wm)
{
    window *win = ev->win;
    if (ev->type == EV_DATA_SIZE)
        return sizeof(files_data);
    files_data *fd = data_of(win);
    if (!fd) {
        dprint("ERROR: Event to window (%s) without data\n", win ? win->name : "");
        return 0;
    }
    switch (ev->type) {
    case EV_CREATE:
        files_create(win, fd, wm);
        return 1;
    case EV_CLOSE:
        files_save_props(fd);
        for (char *&path : fd->disk_path) {
            mem_free(path);
            path = nullptr;
        }
        return 1;
    case EV_DRAW:
        files_draw(win, fd, wm);
        return 1;
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_MOVE:
    case EV_PEN_DOUBLE:
        return 1;
    default:
        return 0;
    }
}

const char *wm_file_dialog(const char *title, const char *mask, const char *props_file, wmanager *wm)
{
    return wm_file_dialog_at(title, mask, props_file, nullptr, wm);
}

const char *wm_file_dialog_at(const char *title, const char *mask, const char *props_file, const char *start,
                              wmanager *wm)
{
    files_result[0] = 0;
    if (!wm->root) {
        dprint("ERROR: file dialog without a desktop\n");
        return nullptr;
    }
    window *focus_before = wm->focus;
    int16_t focus_before_id = wm->focus_id;
    next_files_mask = mask;
    next_files_props = paths_state_file(props_file); // where the program keeps its state
    next_files_start = start;
    window *frame = win_create_framed(title, 0, 0, 340, 320, wm->dialog_color, wm->root, files_handler,
                                      WIN_FRAMED_CENTER | WIN_FRAMED_FIT, wm);
    next_files_mask = nullptr;
    next_files_props = nullptr;
    next_files_start = nullptr;
    if (!frame) {
        dprint("ERROR: file dialog could not be opened\n");
        return nullptr;
    }
    int16_t frame_id = frame->id;
    win_show(frame, wm);
    wm_update_regions(wm);
    win_redraw(frame, wm);
    // The frame removes itself once its content is gone; its record may then be reused,
    // which the id tells.
    auto open = [&] { return frame->visible && !(frame->flags & WF_REMOVED) && frame->id == frame_id; };
    const int modal = wm_modal_begin(frame, 0, wm);
    while (!wm_exit_requested(wm) && open())
        wm_step(wm);
    wm_modal_end(modal, wm);
    if (open()) { // an exit was requested: the dialog closes as cancelled
        files_result[0] = 0;
        win_remove(frame, wm);
        wm_update_regions(wm);
    }
    wm_focus_back(focus_before, focus_before_id, wm);
    return files_result[0] ? files_result : nullptr;
}
