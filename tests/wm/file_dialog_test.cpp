// File dialog on the headless display, on real folders of this machine: a script runs
// inside the dialog's modal loop (from the manager's idle hook) and taps, types and
// presses keys as a user would; the returned path, the remembered state and what the
// dialog shows are checked.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fields_rig.h"
#include "test_support.h"

namespace {

using step = std::function<void(files_data *)>;
// Steps of the running dialog's script, one per idle turn of its modal loop. Each test sets its
// own list, and every step receives the open dialog's data.
std::vector<step> script;
// Index of the next step to run. A step may move it back by one so that it runs again on the next
// idle turn.
size_t script_at = 0;
// Idle turns counted after the last step has run. Past 50 of them, the hook ends the dialog.
int idle_after_script = 0;

// Finds the dialog by scanning the root's children for a visible frame whose only child runs
// files_handler, and returns that child's data. Returns nullptr when there is no root or no such
// frame, which lets the hook stay idle outside a dialog and lets run() check that the dialog
// closed.
files_data *open_dialog(wmanager *wm)
{
    window *root = wm->root;
    for (int i = 0; root && i < root->childs_num; i++) {
        window *frame = root->childs[i];
        if (frame->childs_num == 1 && frame->childs[0]->handler == files_handler && frame->visible)
            return static_cast<files_data *>(frame->childs[0]->data);
    }
    return nullptr;
}

// Runs the next step of the script each time the queue has run dry; a dialog still open
// long after the script ended is closed by an exit request, so no test can hang.
int32_t script_hook(win_event *ev, wmanager *wm)
{
    // Acts only on an idle turn with an empty queue, so the taps and keys of one step are fully
    // handled before the next step looks at the dialog.
    if (ev->type != EV_IDLE || wm->events_count > 0)
        return 0;
    // Before the dialog appears, or once it has closed, idle turns pass without effect.
    files_data *fd = open_dialog(wm);
    if (!fd)
        return 0;
    // Exactly one step per idle turn, so each step sees the result of the one before it.
    if (script_at < script.size()) {
        script[script_at++](fd);
    } else if (++idle_after_script > 50) {
        ADD_FAILURE() << "the dialog stayed open after its script";
        wm_request_exit(0, wm);
    }
    return 0;
}

// A byte string from a literal with embedded zeros.
template <size_t N> std::string raw(const char (&s)[N]) { return std::string(s, N - 1); }

// Row texts in list order, read from the list's item store up to its count.
std::vector<std::string> list_texts(files_data *fd)
{
    std::vector<std::string> out;
    list_data *items = list_get_items(fd->file_list);
    for (int i = 0; i < items->count; i++)
        out.emplace_back(list_get_item(i, items));
    return out;
}

// The first row whose text matches exactly, or -1 when there is none. Callers assert on the result
// or tap that row directly.
int row_of(files_data *fd, const std::string &text)
{
    list_data *items = list_get_items(fd->file_list);
    for (int i = 0; i < items->count; i++)
        if (text == list_get_item(i, items))
            return i;
    return -1;
}

// Each test builds a script, writes a state file with remember(), then calls run(), which blocks
// in the dialog until the script closes it.
class FileDialogTest : public fields_rig {
protected:
    // The rig's SetUp comes first because it starts the manager and the root. The script globals
    // are reset because they outlive each test, and the hook is installed before the screen is
    // first drawn.
    void SetUp() override
    {
        fields_rig::SetUp();
        script.clear();
        script_at = 0;
        idle_after_script = 0;
        wm()->event_hook = script_hook;
        show_all();
        // A fresh scratch folder per test, with the dialog's state file kept inside it.
        base = test_scratch_dir("files");
        props = base + "state_l";
        std::filesystem::create_directories(base + "songs/old");
        // Each file holds its own name as content. The dialog is expected to list only the three
        // ".kvarel" names that do not start with a dot, plus "C.KVAREL", after the folder "old".
        for (const char *name : {"b.kvarel", "a.kvarel", "notes.txt", ".hidden.kvarel", "C.KVAREL"})
            ASSERT_TRUE(test_write_file(base + "songs/" + name, name));
    }
    // The dialog starts in `dir` (below "/") on the next open.
    void remember(const std::string &dir, int row = -1)
    {
        // The state bytes: a leading "/" field, then a record for disk "/" holding its path
        // without the leading slash, a NUL and the row.
        std::string bytes("/\0/\0", 4);
        bytes += dir.substr(1) + '\0';
        // A row of -1 becomes 0xFFFFFFFF, and the loop writes it lowest byte first. For example,
        // row 3 gives the bytes 03 00 00 00.
        auto v = static_cast<uint32_t>(row);
        for (int i = 0; i < 4; i++)
            bytes += static_cast<char>(v >> (8 * i));
        // A second record follows for disk "0:/", with an empty path and the row bytes all 0xFF,
        // the same bytes that -1 gives above.
        bytes += std::string("0:/\0\0\xff\xff\xff\xff", 9);
        ASSERT_TRUE(test_write_file(props, bytes));
    }
    // Blocks in the dialog's modal loop while the hook plays the script. It then checks that every
    // step ran and that no dialog remains, and clears the exit request so that a forced exit does
    // not end the next run.
    const char *run(const char *mask = "kvarel", const char *start = nullptr)
    {
        const char *result = wm_file_dialog_at("Load song", mask, props.c_str(), start, wm());
        EXPECT_EQ(script_at, script.size()) << "every step of the script ran";
        EXPECT_EQ(open_dialog(wm()), nullptr);
        wm()->exit_request = 0;
        return result;
    }
    // Steps that act as the user.
    static void tap_on(window *w, int dx, int dy) { fields_tap(w->screen_x + dx, w->screen_y + dy); }
    // Screen y of a row's middle (built-in font: 8-pixel rows).
    static int row_y(files_data *fd, int row)
    {
        // Starts at the list's top plus 2, adds 8 pixels per row counted from the scrolled-to row,
        // then adds 3 to land inside the row. Row 3 with scroll 0 on a list at y 100 gives 100 + 2
        // + 24 + 3 = 129.
        return fd->file_list->screen_y + 2 + (row - list_get_items(fd->file_list)->scroll) * 8 + 3;
    }
    // 20 pixels in from the list's left edge, inside the row's text.
    static void tap_row(files_data *fd, int row) { fields_tap(fd->file_list->screen_x + 20, row_y(fd, row)); }
    // The first tap moves the clock on by 300 ms. The second calls the back end directly, without
    // moving the clock, so both taps carry the same time and fall within the double-tap window.
    static void double_tap_row(files_data *fd, int row)
    {
        tap_row(fd, row);
        headless_wm::tap(fd->file_list->screen_x + 20, row_y(fd, row)); // the same moment
    }
    // Queues the key without draining. The hook's next step comes only after the queue has run
    // dry.
    static void press(int syskey) { headless_wm::key(syskey); }
    // A tap near the field's right end gives it the focus with the cursor at the end. The keys
    // then add the text to whatever the field already holds.
    static void type_name(files_data *fd, const std::string &text)
    {
        tap_on(fd->name_field, fd->name_field->xsize - 4, 4);
        for (char c : text)
            headless_wm::key(fields_syskey(c));
    }
    // Taps the end of the field, erases what it holds and types `text`.
    static void retype(window *field, const std::string &text)
    {
        // After the tap puts the cursor at the end, one Backspace per character (by mem_strlen)
        // empties the field before typing.
        tap_on(field, field->xsize - 4, 4);
        for (int n = mem_strlen(text_get(field)); n > 0; n--)
            headless_wm::key(SYSKEY_BACKSPACE);
        for (char c : text)
            headless_wm::key(fields_syskey(c));
    }
    std::string base, props;
};

TEST_F(FileDialogTest, WalksIntoAFolderAndDoubleTapConfirmsAFile)
{
    // No remembered row, so the list opens with nothing chosen.
    remember(base);
    script = {
        [&](files_data *fd) {
            // The path field shows the folder without its leading "/".
            EXPECT_STREQ(text_get(fd->path_field), base.c_str() + 1);
            EXPECT_EQ(wm()->focus, fd->file_list);
            int row = row_of(fd, "songs");
            ASSERT_GE(row, 0);
            // The folder row carries attribute 1.
            EXPECT_EQ(list_get_attr(row, list_get_items(fd->file_list)), 1);
            tap_row(fd, row); // a single tap enters a directory
        },
        [&](files_data *fd) {
            EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + "songs/");
            // The folder comes first, then the files by byte order, so upper case sorts before
            // lower case. "notes.txt" fails the mask and ".hidden.kvarel" is left out.
            EXPECT_EQ(list_texts(fd), (std::vector<std::string>{"old", "C.KVAREL", "a.kvarel", "b.kvarel"}));
            // A folder just entered has no remembered selection.
            EXPECT_EQ(fd->disk_selection[0], -1);
            // Row 3 is "b.kvarel" in the order checked just above.
            double_tap_row(fd, 3);
        },
    };
    const char *result = run();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), base + "songs/b.kvarel");
    // The returned path must open as a real file.
    int h = v3_open(result, "rb");
    EXPECT_NE(h, 0);
    v3_close(h);
}

// A single mask replaces the last extension or adds one, as in "my.song.txt" → "my.song.kvarel". A
// mask with "/" alternatives keeps the name as typed.
TEST_F(FileDialogTest, NameGetsTheMaskAsExtensionUnlessTheMaskHasAlternatives)
{
    struct {
        const char *typed, *mask, *want;
    } cases[] = {
        {"tune", "kvarel", "tune.kvarel"},
        {"tune.txt", "kvarel", "tune.kvarel"},
        {"my.song.txt", "kvarel", "my.song.kvarel"},
        {"tune.wav", "xi/wav", "tune.wav"},
        {"tune", "xi/wav", "tune"},
    };
    for (const auto &c : cases) {
        remember(base + "songs/");
        // Each case needs a fresh state file, script and step index, because run() leaves the
        // saved place and the index behind.
        script = {[&](files_data *fd) {
            type_name(fd, c.typed);
            press(SYSKEY_ENTER); // confirms, after the extension rule, as OK does
        }};
        script_at = 0;
        const char *result = run(c.mask);
        ASSERT_NE(result, nullptr) << c.typed;
        EXPECT_EQ(std::string(result), base + "songs/" + c.want);
    }
}

// The remembered row puts "b.kvarel" into the name field; a name typed over it is what
// the dialog returns, whichever way it is confirmed.
TEST_F(FileDialogTest, ATypedNameWinsOverTheRowNobodyChose)
{
    struct gesture_case {
        const char *what;
        std::vector<int> keys; // after typing
        bool ok_button;
    };
    const gesture_case cases[] = {
        {"Enter in the name field", {SYSKEY_ENTER}, false},
        {"Escape in the field, then Enter in the list", {SYSKEY_ESCAPE, SYSKEY_ENTER}, false},
        {"OK", {}, true},
    };
    for (const gesture_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Row 3 of songs is "b.kvarel", so the name field starts with it.
        remember(base + "songs/", 3);
        script = {[&](files_data *fd) {
                      EXPECT_STREQ(text_get(fd->name_field), "b.kvarel");
                      // Typing happens in one step and confirming in the next, so the field's edit
                      // is handled first.
                      retype(fd->name_field, "mysong");
                  },
                  [&](files_data *fd) {
                      for (int k : c.keys)
                          press(k);
                      if (c.ok_button)
                          tap_on(fd->ok_button, 5, 5);
                  }};

        script_at = 0;
        const char *result = run();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), base + "songs/mysong.kvarel");
    }
}

// Enter in "Path:" goes to the folder typed: from a disk's name ("/") or below the top
// of the current disk, with "." and ".." steps; a folder that cannot be read leaves the
// dialog in the nearest one above, and the field shows the folder the list shows.
TEST_F(FileDialogTest, EnterInThePathFieldGoesToTheFolderTyped)
{
    // base begins with "/". The path field shows what follows it.
    const std::string top = base.substr(1); // the path below "/"
    struct path_case {
        std::string typed, shown, notice;
        std::vector<std::string> list;
    };
    // Cases cover an absolute path, a path relative to the disk's top with "." and ".." steps, and
    // a missing folder, which falls back to "songs/" with a notice.
    const path_case cases[] = {
        {"/" + top + "songs/old", top + "songs/old/", "", {}},
        {top + "songs/./old/../", top + "songs/", "", {"old", "C.KVAREL", "a.kvarel", "b.kvarel"}},
        {"/" + top + "songs/gone/deeper", top + "songs/", "Folder cannot be read",
         {"old", "C.KVAREL", "a.kvarel", "b.kvarel"}},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.typed);
        remember(base);
        script = {[&](files_data *fd) {
                      // text_set fills the field directly. The tap then focuses it with the cursor
                      // at the end, so that Enter acts on the path.
                      text_set(fd->path_field, c.typed.c_str(), wm());
                      tap_on(fd->path_field, fd->path_field->xsize - 4, 4);
                      press(SYSKEY_ENTER);
                  },
                  [&](files_data *fd) {
                      EXPECT_EQ(std::string(text_get(fd->path_field)), c.shown);
                      EXPECT_EQ(std::string(fd->notice), c.notice);
                      EXPECT_EQ(list_texts(fd), c.list);
                      press(SYSKEY_ESCAPE);
                  }};
        script_at = 0;
        EXPECT_EQ(run(), nullptr);
    }
    // The next dialog opens where the typed path led.
    script = {[&](files_data *fd) {
        // The last case ended in "songs/", the nearest readable folder, and that is where the next
        // dialog opens.
        EXPECT_EQ(std::string(text_get(fd->path_field)), top + "songs/");
        press(SYSKEY_ESCAPE);
    }};
    script_at = 0;
    EXPECT_EQ(run(), nullptr);
}

// A start path (the song's own file) replaces the remembered folder when its folder can
// be read: its row is chosen and its name stands in the name field.
TEST_F(FileDialogTest, OpensAtTheStartPathWithItsFileChosen)
{
    const std::string top = base.substr(1);
    struct start_case {
        std::string start, shown, name, row_text;
    };
    // An existing file is chosen by row. A new name fills only the name field. A bare folder
    // chooses nothing. An unreadable or disk-less start falls back to the remembered folder.
    const start_case cases[] = {
        {base + "songs/a.kvarel", top + "songs/", "a.kvarel", "a.kvarel"},
        {base + "songs/new.kvarel", top + "songs/", "new.kvarel", ""},
        {base + "songs/", top + "songs/", "", ""},
        {base + "songs/gone/x.kvarel", top, "", ""}, // unreadable: the remembered folder
        {"songs/a.kvarel", top, "", ""},             // on no disk
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.start);
        remember(base);
        script = {[&](files_data *fd) {
            EXPECT_EQ(std::string(text_get(fd->path_field)), c.shown);
            EXPECT_EQ(std::string(text_get(fd->name_field)), c.name);
            list_data *items = list_get_items(fd->file_list);
            EXPECT_EQ(items->selected, c.row_text.empty() ? -1 : row_of(fd, c.row_text));
            // Even when the start path is refused, the opened folder is not marked unreadable.
            EXPECT_EQ(fd->unreadable, 0);
            press(SYSKEY_ESCAPE);
        }};
        script_at = 0;
        // The mask stays at the default, and the start path is passed as the second argument.
        EXPECT_EQ(run("kvarel", c.start.c_str()), nullptr);
    }
}

// The Cancel button and Escape in the list both return nullptr.
TEST_F(FileDialogTest, CancelAndEscapeReturnNone)
{
    remember(base + "songs/");
    script = {[&](files_data *fd) { tap_on(fd->cancel_button, 5, 5); }};
    EXPECT_EQ(run(), nullptr);
    script = {[&](files_data *) { press(SYSKEY_ESCAPE); }};
    script_at = 0;
    EXPECT_EQ(run(), nullptr);
}

TEST_F(FileDialogTest, ReopensInTheSameDirectoryAndRowAndSavesByRename)
{
    remember(base);
    // From no selection in "songs", three Downs reach row 2, which is "a.kvarel". The first Down
    // chooses row 0.
    script = {[&](files_data *fd) { tap_row(fd, row_of(fd, "songs")); },
              [&](files_data *) {
                  press(SYSKEY_DOWN);
                  press(SYSKEY_DOWN);
                  press(SYSKEY_DOWN);
              },
              [&](files_data *fd) {
                  EXPECT_STREQ(text_get(fd->name_field), "a.kvarel") << "a cursor key shows the item";
                  press(SYSKEY_ESCAPE);
              }};
    EXPECT_EQ(run(), nullptr);
    // The state was saved under a temporary name and renamed, so no temporary names are left
    // beside it.
    EXPECT_TRUE(test_temporary_names(std::filesystem::path(props).parent_path().string()).empty())
        << "written beside, then renamed";
    script = {[&](files_data *fd) {
        EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + "songs/");
        EXPECT_EQ(list_get_items(fd->file_list)->selected, 2);
        EXPECT_STREQ(text_get(fd->name_field), "a.kvarel");
        // Enter in the list confirms the row that was reopened.
        press(SYSKEY_ENTER);
    }};
    script_at = 0;
    const char *result = run();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), base + "songs/a.kvarel");
}

TEST_F(FileDialogTest, EachKindOfFileRemembersItsOwnPlace)
{
    remember(base);
    std::string songs_state = props, synths_state = base + "state_s";
    // Both state files start at base. Each dialog then moves only through its own file.
    std::filesystem::copy_file(props, synths_state);
    // Songs: into "songs"; synths: into "songs/old".
    script = {[&](files_data *fd) { tap_row(fd, row_of(fd, "songs")); }, [&](files_data *) { press(SYSKEY_ESCAPE); }};
    EXPECT_EQ(run(), nullptr);
    props = synths_state;
    script = {[&](files_data *fd) { tap_row(fd, row_of(fd, "songs")); },
              [&](files_data *fd) { tap_row(fd, row_of(fd, "old")); },
              [&](files_data *) { press(SYSKEY_ESCAPE); }};
    script_at = 0;
    // The "kvarmod" mask still lists the folders needed to reach "songs/old".
    EXPECT_EQ(run("kvarmod"), nullptr);
    // Each state file reopens where its own dialog left off.
    for (const auto &[state, dir] : {std::pair{songs_state, std::string("songs/")}, {synths_state, "songs/old/"}}) {
        props = state;
        script = {[&](files_data *fd) {
            EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + dir);
            press(SYSKEY_ESCAPE);
        }};
        script_at = 0;
        EXPECT_EQ(run(), nullptr);
    }
}

TEST_F(FileDialogTest, NonAsciiNamesAreListedChosenAndOpened)
{
    std::string dir = base + "intl/";
    std::filesystem::create_directories(dir);
    // Three names beyond ASCII. Each file's content is its own name, read back below.
    const char *names[] = {"\xc3\x85sa \xe2\x80\x93 demo.kvarel", "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f.kvarel",
                           "\xe9\x9f\xb3\xe6\xa5\xbd.kvarel"};
    for (const char *n : names)
        ASSERT_TRUE(test_write_file(dir + n, n));
    for (const char *n : names) {
        remember(dir);
        script = {[&](files_data *fd) {
            // from_system_name turns the file system's name into the list's text. to_system_name
            // below turns the result back.
            int row = row_of(fd, from_system_name(n));
            ASSERT_GE(row, 0) << n;
            EXPECT_EQ(list_get_items(fd->file_list)->count, 3);
            // row + 1 Downs, because the first Down chooses row 0.
            for (int i = 0; i <= row; i++)
                press(SYSKEY_DOWN);
            press(SYSKEY_ENTER);
        }};
        script_at = 0;
        const char *result = run();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(to_system_name(result)), dir + n);
        int h = v3_open(result, "rb");
        ASSERT_NE(h, 0) << n;
        // The buffer is zeroed and read one byte short of full, so the content stays
        // NUL-terminated for the comparison.
        char buf[64] = {};
        v3_read(buf, 1, sizeof buf - 1, h);
        v3_close(h);
        EXPECT_STREQ(buf, n);
    }
}

TEST_F(FileDialogTest, DiskButtonsReachTheBuiltInDiskAndTheRootAndUpClimbs)
{
    // The built-in disk image, set as the disk handle, adds the "0:/" disk button.
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    remember(base + "songs/");
    script = {
        [&](files_data *fd) {
            ASSERT_NE(fd->disk_buttons[1], nullptr);
            EXPECT_STREQ(fd->disk_buttons[0]->name, "/");
            EXPECT_STREQ(fd->disk_buttons[1]->name, "0:/");
            // The button of the current disk carries the selection colour, and the other buttons
            // carry the button colour.
            EXPECT_EQ(fd->disk_buttons[0]->color, wm()->selection_color);
            tap_on(fd->disk_buttons[1], 5, 5);
        },
        [&](files_data *fd) {
            EXPECT_EQ(fd->disk, 1);
            EXPECT_EQ(fd->disk_buttons[1]->color, wm()->selection_color);
            EXPECT_EQ(fd->disk_buttons[0]->color, wm()->button_color);
            // On the built-in disk, the "bdf" mask leaves a single file.
            EXPECT_EQ(list_texts(fd), (std::vector<std::string>{"win_crox1h.bdf"}));
            tap_on(fd->disk_buttons[0], 5, 5);
        },
        [&](files_data *fd) {
            // Returning to "/" restores that disk's own folder.
            EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + "songs/") << "each disk keeps its place";
            tap_on(fd->up_button, 5, 5);
        },
        [&](files_data *fd) {
            EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1));
            EXPECT_GE(row_of(fd, "songs"), 0);
            tap_on(fd->up_button, 5, 5);
        },
        [&](files_data *fd) {
            // The depth of base is not fixed, so this step taps Up and repeats itself until the
            // "/" disk has no path left, meaning the system's top.
            if (fd->disk_path[0]) { // up once more, then this step again
                tap_on(fd->up_button, 5, 5);
                script_at--;
            }
        },
        [&](files_data *fd) {
            // At the system's top, disk "/" holds no path and the path field is empty.
            EXPECT_EQ(fd->disk_path[0], nullptr);
            EXPECT_STREQ(text_get(fd->path_field), "");
            EXPECT_GE(row_of(fd, "tmp"), 0) << "the system's top";
            tap_on(fd->disk_buttons[1], 5, 5);
        },
        [&](files_data *fd) {
            // Row 0 of the built-in disk's list is its only file, and a double tap confirms it.
            double_tap_row(fd, 0);
        },
    };
    const char *result = run("bdf");
    // The disk is closed after run() returns, once its file has been chosen.
    v3_close(disk);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "0:/win_crox1h.bdf");
}

TEST_F(FileDialogTest, VanishedFolderAndRowBeyondTheEndFindASensiblePlace)
{
    // A missing folder with row 70 opens the nearest readable folder above, marked unreadable,
    // with a notice and no row chosen.
    remember(base + "songs/gone/deeper/", 70);
    script = {[&](files_data *fd) {
                  EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + "songs/");
                  EXPECT_EQ(fd->unreadable, 1);
                  EXPECT_STREQ(fd->notice, "Folder cannot be read");
                  EXPECT_EQ(list_get_items(fd->file_list)->selected, -1);
                  press(SYSKEY_ESCAPE);
              }};
    EXPECT_EQ(run(), nullptr);
    // An existing folder with a row past the list's end opens with nothing chosen and no notice.
    remember(base + "songs/", 70);
    script = {[&](files_data *fd) {
                  EXPECT_EQ(list_get_items(fd->file_list)->selected, -1) << "a row beyond the list's end";
                  EXPECT_STREQ(fd->notice, "");
                  press(SYSKEY_ESCAPE);
              }};
    script_at = 0;
    EXPECT_EQ(run(), nullptr);
    // A file where a folder was remembered reads as a folder that cannot be read.
    remember(base + "songs/a.kvarel/");
    // A remembered "folder" that is a file also leads to "songs/".
    script = {[&](files_data *fd) {
                  EXPECT_EQ(std::string(text_get(fd->path_field)), base.substr(1) + "songs/");
                  press(SYSKEY_ESCAPE);
              }};
    script_at = 0;
    EXPECT_EQ(run(), nullptr);
}

TEST_F(FileDialogTest, BadNamesAreRefusedAndTheDialogStaysOpen)
{
    remember(base + "songs/");
    // Covers a lone slash, "..", a name with a folder part, and an empty name.
    std::vector<std::string> bad = {"/", "..", "a/b", ""};
    for (const std::string &name : bad) {
        script = {[&](files_data *fd) {
                      text_set(fd->name_field, name.c_str(), wm());
                      tap_on(fd->ok_button, 5, 5);
                  },
                  [&](files_data *fd) {
                      // A refused name shows the notice and leaves the result empty, so the dialog
                      // stays open until Cancel.
                      EXPECT_STREQ(fd->notice, "Not a file name") << name;
                      EXPECT_STREQ(fd->result, "");
                      tap_on(fd->cancel_button, 5, 5);
                  }};
        script_at = 0;
        EXPECT_EQ(run(), nullptr) << name;
    }
}

TEST_F(FileDialogTest, AFailedSaveKeepsThePreviousState)
{
    remember(base + "songs/", 1);
    // The state file's bytes before the failed save, compared again afterwards.
    std::string before = test_read_file(props);
    // A full disk makes the write fail.
    script = {[&](files_data *fd) {
        {
            // The limit lasts only for this inner block, and a save made under it returns -1. It
            // has ended before Escape closes the dialog.
            test_file_size_limit full(1);
            EXPECT_EQ(files_save_props(fd), -1);
        }
        press(SYSKEY_ESCAPE);
    }};
    EXPECT_EQ(run(), nullptr);
    EXPECT_EQ(test_read_file(props), before);
    // A blank state with no disk paths and every selection -1 saves successfully and changes the
    // file, again with no temporary names left.
    files_data fd{};
    fd.props_file = props.c_str();
    for (auto &row : fd.disk_selection)
        row = -1;
    EXPECT_EQ(files_save_props(&fd), 0);
    EXPECT_NE(test_read_file(props), before);
    EXPECT_TRUE(test_temporary_names(std::filesystem::path(props).parent_path().string()).empty());
}

TEST(FileDialogSmallScreen, FitsA320By240ScreenAndStillWorks)
{
    // This test has no fixture, so it sets its own clock and resets the script globals itself.
    std::atomic<uint32_t> clock{5000};
    time_set_test_clock(&clock);
    {
        // The headless manager lives in a block so that it is gone before the test clock is
        // removed.
        headless_wm h(320, 240);
        ASSERT_TRUE(h.started());
        window *root = win_create("desk", 0, 0, 320, 240, h.wm()->grey[10], nullptr, nullptr, h.wm());
        win_show(root, h.wm());
        wm_update_regions(h.wm());
        h.wm()->event_hook = script_hook;
        script = {[&](files_data *fd) {
                      window *frame = fd->win->parent;
                      // The frame must fit within 320 by 240, and so must the lower edge of each
                      // control checked below.
                      EXPECT_LE(frame->x + frame->xsize, 320);
                      EXPECT_LE(frame->y + frame->ysize, 240);
                      for (window *w : {fd->ok_button, fd->cancel_button, fd->file_list, fd->name_field})
                          EXPECT_LE(w->screen_y + w->ysize, 240) << w->name;
                      EXPECT_GE(list_visible_rows(fd->file_list, h.wm()), 5);
                      std::string path = "screenshot_file_dialog_320x240.png";
                      EXPECT_EQ(display_headless_screenshot(path.c_str()), 0);
                      fields_tap(fd->cancel_button->screen_x + 5, fd->cancel_button->screen_y + 5);
                  }};
        script_at = 0;
        idle_after_script = 0;
        // Runs without a state file. Exactly one step, the Cancel tap, must have run.
        EXPECT_EQ(wm_file_dialog("Save song", "kvarel", nullptr, h.wm()), nullptr);
        EXPECT_EQ(script_at, 1u);
    }
    time_set_test_clock(nullptr);
}

TEST_F(FileDialogTest, DamagedOrOversizedStateIsReadSafely)
{
    // The same structure is reused across cases, with every selection -1 and its paths freed after
    // each case.
    files_data fd{};
    for (auto &s : fd.disk_selection)
        s = -1;
    // Used twice: as a path after a valid disk name, and as the whole file. Both are expected to
    // fail with -1.
    std::string long_path(3000, 'x');
    struct {
        std::string bytes;
        int result;
        const char *path; // disk "/" afterwards
    } cases[] = {
        {raw("/\0/\0a/\0\x02\0\0\0"), 0, "a/"},
        {raw("/\0/\0a/\0\x02\0"), -1, nullptr},                   // row cut short
        {raw("/\0/\0../../etc/\0\0\0\0\0"), 0, nullptr},        // not a path below the disk
        {raw("/\0/\0/abs/\0\0\0\0\0"), 0, nullptr},
        {raw("/\0nodisk\0x/\0\0\0\0\0/\0b/\0\0\0\0\0"), 0, "b/"}, // unknown disk skipped whole
        {"/" + std::string(1, '\0') + "/" + std::string(1, '\0') + long_path, -1, nullptr},
        {long_path, -1, nullptr},
        {"", -1, nullptr},
    };
    for (auto &c : cases) {
        // Each case is read from memory, so no file is needed.
        int h = v3_open_in_memory(c.bytes.data(), static_cast<int>(c.bytes.size()));
        ASSERT_NE(h, 0);
        EXPECT_EQ(files_read_props(h, &fd), c.result) << c.bytes.size();
        v3_close(h);
        // A successful read with no expected path must leave disk "/" without one.
        if (c.path) {
            EXPECT_STREQ(fd.disk_path[0], c.path);
        } else if (c.result == 0) {
            EXPECT_EQ(fd.disk_path[0], nullptr);
        }
        // The paths are freed and cleared so that the next case reads into an empty state.
        for (char *&p : fd.disk_path) {
            mem_free(p);
            p = nullptr;
        }
    }
}

TEST_F(FileDialogTest, HugeFolderShowsWhatFitsInOrderAndSaysTheRestIsNotShown)
{
    std::string dir = base + "huge/";
    std::filesystem::create_directories(dir);
    std::string tail(60, 'n');
    // Created from the highest number down, so that the list's order cannot come from creation
    // order.
    for (int i = 9999; i >= 0; i--) {
        char number[8];
        // 10000 + i always has five digits, so string order matches number order and the list's
        // first row is "10000…". The buffer of 8 holds five digits and the NUL.
        format_string(number, "%d", 10000 + i);
        ASSERT_TRUE(test_write_file(dir + number + tail + ".kvarel", ""));
    }
    remember(dir);
    script = {[&](files_data *fd) {
        list_data *items = list_get_items(fd->file_list);
        ASSERT_GT(items->count, 100);
        // The rows that are shown and those counted as not shown add up to all 10000 files.
        EXPECT_EQ(items->count + fd->not_shown, 10000);
        EXPECT_EQ(std::string(list_get_item(0, items)), "10000" + tail + ".kvarel") << "the first in sorted order";
        for (int i = 0; i + 1 < items->count; i++)
            ASSERT_LT(std::string(list_get_item(i, items)), std::string(list_get_item(i + 1, items)));
        EXPECT_EQ(std::string(fd->notice), std::to_string(fd->not_shown) + " not shown");
        screenshot("file_dialog_huge_folder");
        press(SYSKEY_ESCAPE);
    }};
    EXPECT_EQ(run(), nullptr);
}

TEST_F(FileDialogTest, ScreenshotWithTheInterfaceFont)
{
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    // The font is loaded from the built-in disk and stays in use after the disk is closed.
    wm_font *font = win_load_font("0:/win_crox1h.bdf");
    v3_close(disk);
    ASSERT_NE(font, nullptr);
    wm()->font = font;
    std::string dir = base + "songs/";
    ASSERT_TRUE(test_write_file(dir + "\xc3\x85sa \xe2\x80\x93 demo.kvarel", "x"));
    // Row 2 is chosen on opening, and type_name then adds "tune" to the name it put in the field.
    remember(dir, 2);
    script = {[&](files_data *fd) {
                  EXPECT_EQ(list_get_items(fd->file_list)->selected, 2);
                  type_name(fd, "tune");
              },
              [&](files_data *) { screenshot("file_dialog"); },
              [&](files_data *) { press(SYSKEY_ESCAPE); }};
    // The name field holds the focus after typing: Escape there ends editing, a second
    // Escape reaches the list.
    script.push_back([&](files_data *) { press(SYSKEY_ESCAPE); });
    EXPECT_EQ(run(), nullptr);
    // The manager drops the font before it is freed, so it never draws with a freed font.
    wm()->font = nullptr;
    win_free_font(font);
}

// Long names: the name field shows a chosen long name's end (scrolled), and the list
// cuts names wider than a row with "..."; folders end in "/".
TEST_F(FileDialogTest, LongNamesAndFoldersWithTheInterfaceFont)
{
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    wm_font *font = win_load_font("0:/win_crox1h.bdf");
    v3_close(disk);
    ASSERT_NE(font, nullptr);
    wm()->font = font;
    const std::string dir = base + "long/";
    const std::string long_name = "a song with a very long name that goes on and on, take 12 (final mix).kvarel";
    std::filesystem::create_directories(dir + "a folder with a rather long name, also too wide for a row");
    std::filesystem::create_directories(dir + "drums");
    ASSERT_TRUE(test_write_file(dir + long_name, "x"));
    ASSERT_TRUE(test_write_file(dir + "short.kvarel", "x"));
    // Folders come first in the list, so row 2 is the long file name.
    remember(dir, 2);
    script = {[&](files_data *fd) {
                  ASSERT_EQ(list_get_items(fd->file_list)->selected, 2);
                  EXPECT_EQ(std::string(text_get(fd->name_field)), long_name);
                  auto *td = static_cast<text_data *>(fd->name_field->data);
                  // The cursor sits at the name's end, and the view is scrolled so that this end
                  // shows.
                  EXPECT_EQ(td->cursor, static_cast<int>(long_name.size()));
                  EXPECT_GT(td->view_start, 0) << "the field shows the name's end";
                  screenshot("file_dialog_long_names");
              },
              [&](files_data *) { press(SYSKEY_ESCAPE); }};
    EXPECT_EQ(run(), nullptr);
    wm()->font = nullptr;
    win_free_font(font);
}

} // namespace
