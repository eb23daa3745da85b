/*
 * Exercises the engine's v3 file layer: the built-in tar disk read from memory under the "0:/"
 * prefix, plain memory files, the fixed table of handles, system files with two-byte names, folder
 * listings filtered by extension masks, and the saving helper that writes aside and commits.
 * Handles are small positive integers, and 0 means failure. The built-in disk serves "0:/" names
 * only after its memory handle is passed to v3_set_disk_handle, and closing that handle
 * unregisters it. Tests share one process and one handle table, so each closes every handle it
 * opens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"

namespace {
// Opens the built-in disk for one test and closes it again.
struct open_disk {
    int handle;
    // Registers the handle so "0:/" names resolve; the destructor's close also clears the
    // registration, as the first test checks.
    open_disk() : handle(v3_open_in_memory(engine_disk_image, engine_disk_image_size)) { v3_set_disk_handle(handle); }
    ~open_disk() { v3_close(handle); }
};

// Reads the source file a disk member was built from, so the disk's copy can be compared byte for
// byte.
std::string disk_source(const char *name) { return test_read_file(std::string(KVAREL_SOURCE_DIR "/data/disk/") + name); }

// A one-member ustar archive with a chosen size field, padded as tar pads.
std::vector<uint8_t> archive_with(const char *name, const std::string &size_field, const std::string &data, size_t total)
{
    // Zero-filled, so the name and size fields end in zeros; the ustar size field sits at offset
    // 124 and the data starts after the 512-byte header block. With total 1536 there is a header
    // block, a data block and one zero block; 1024 leaves room for only 512 data bytes.
    std::vector<uint8_t> tar(total, 0);
    std::copy(name, name + std::strlen(name), tar.begin());
    std::copy(size_field.begin(), size_field.end(), tar.begin() + 124);
    std::copy(data.begin(), data.end(), tar.begin() + 512);
    return tar;
}

std::string read_member(const char *name)
{
    int h = v3_open(name, "rb");
    if (!h)
        return "<none>";
    std::string out;
    // The -1 end marker stops the loop; every other value is a byte from 0 to 255.
    for (int c; (c = v3_getc(h)) != -1;)
        out += static_cast<char>(c);
    v3_close(h);
    return out;
}
} // namespace

TEST(Files, BuiltInDiskServesItsMembersWhileOpen)
{
    std::string font = disk_source("win_crox1h.bdf");
    std::string logo = disk_source("logo_small.jpg");
    ASSERT_FALSE(font.empty());
    {
        open_disk disk;
        ASSERT_NE(disk.handle, 0);
        EXPECT_EQ(v3_get_file_size("0:/win_crox1h.bdf"), static_cast<int>(font.size()));
        EXPECT_EQ(read_member("0:/logo_small.jpg"), logo);
        EXPECT_EQ(v3_open("0:/missing.txt", "rb"), 0);
        EXPECT_EQ(v3_open("0:/", "rb"), 0) << "a bare prefix names a disk file, which does not exist";
    }
    // After the guard closes the disk, the registration reads 0 and "0:/" names stop opening.
    EXPECT_EQ(v3_get_disk_handle(), 0);
    EXPECT_EQ(v3_open("0:/win_crox1h.bdf", "rb"), 0);
}

TEST(Files, DamagedArchivesFailCleanly)
{
    struct {
        const char *what;
        std::vector<uint8_t> tar;
        std::string expected;
    } cases[] = {
        {"sound member", archive_with("a", "00000000005", "hello", 1536), "hello"},
        {"damaged size field keeps its digits", archive_with("a", "0 0x0?0005 ", "hello", 1536), "hello"},
        {"member runs past the end", archive_with("a", "00000001001", "hello", 1024), "<none>"},
        {"huge size field", archive_with("a", "77777777777", "hello", 1536), "<none>"},
        {"truncated header", archive_with("a", "5", "hello", 1536), "<none>"},
        {"empty archive", {}, "<none>"},
    };
    // Cuts the "truncated header" case to 300 bytes, shorter than one 512-byte header block.
    cases[4].tar.resize(300);
    // Size "00000001001" is octal 513, and 512 + 513 = 1025 exceeds the 1024-byte buffer, so that
    // member must fail to open rather than read short.
    for (auto &c : cases) {
        // Each case gets its own disk handle and closes it, so the cases do not fill the handle
        // table.
        int disk = v3_open_in_memory(c.tar.data(), static_cast<int>(c.tar.size()));
        v3_set_disk_handle(disk);
        EXPECT_EQ(read_member("0:/a"), c.expected) << c.what;
        v3_close(disk);
    }
}

TEST(Files, MemoryFilesNeverMovePastTheirEnds)
{
    char data[16] = "0123456789abcde";
    int h = v3_open_in_memory(data, 16);
    ASSERT_NE(h, 0);
    char buf[10];
    // Whence values 0, 1 and 2 act as start, current and end, as these seeks show.
    v3_seek(h, 12, 0);
    // From offset 12 only 4 of the 16 bytes remain, so 4 of the 10 requested items are read and
    // the position stops at 16.
    EXPECT_EQ(v3_read(buf, 1, 10, h), 4);
    EXPECT_EQ(v3_tell(h), 16);
    EXPECT_EQ(v3_eof(h), 1);
    EXPECT_EQ(v3_getc(h), -1);
    // Writing at the end fails, so a memory file never grows past the caller's buffer.
    EXPECT_EQ(v3_putc('z', h), -1);

    v3_seek(h, -100, 1); // outside the buffer: reads and writes move nothing
    EXPECT_EQ(v3_read(buf, 1, 4, h), 0);
    EXPECT_EQ(v3_write("zz", 1, 2, h), 0);
    v3_seek(h, -2, 2);
    // Offset 14 leaves 2 bytes, so only "XY" lands, and it lands in the caller's own array, as the
    // next check shows.
    EXPECT_EQ(v3_write("XYZ", 1, 3, h), 2);
    EXPECT_EQ(std::string(data, 16), std::string("0123456789abcdXY", 16));
    v3_close(h);
}

TEST(Files, BadHandlesDoNothingAndTheNinthOpenFails)
{
    char byte = 0;
    // Out-of-range, negative and unopened handles all answer 0. For getc this differs from the -1
    // an open file returns at its end.
    for (int h : {0, 9, -1, 3}) { // 3 is free here
        EXPECT_EQ(v3_read(&byte, 1, 1, h), 0);
        EXPECT_EQ(v3_write(&byte, 1, 1, h), 0);
        EXPECT_EQ(v3_getc(h), 0);
        EXPECT_EQ(v3_putc('a', h), 0);
        EXPECT_EQ(v3_seek(h, 0, 0), 0);
        EXPECT_EQ(v3_eof(h), 0);
        EXPECT_EQ(v3_close(h), 0);
    }
    char data[4] = {};
    std::vector<int> handles;
    // Slots are handed out in order, so the handles are 1 to V3_MAX_FILES.
    for (int i = 0; i < V3_MAX_FILES; i++) {
        handles.push_back(v3_open_in_memory(data, 4));
        EXPECT_EQ(handles.back(), i + 1);
    }
    EXPECT_EQ(v3_open_in_memory(data, 4), 0);
    // A full table refuses system files as well as memory files.
    EXPECT_EQ(v3_open("/dev/null", "rb"), 0);
    v3_close(handles[2]);
    EXPECT_EQ(v3_read(data, 1, 1, handles[2]), 0) << "closed handle";
    EXPECT_EQ(v3_open_in_memory(data, 4), 3) << "the first free slot is reused";
    // Closes every slot, including the handle that reused slot 3.
    for (int h = 1; h <= V3_MAX_FILES; h++)
        v3_close(h);
}

TEST(Files, DiskFilesWriteReadAndKeepNonAsciiNames)
{
    std::string dir = test_scratch_dir("files_disk");
    // "Ä.wav" in the program's two-byte form: 0x80 + (0xC4 >> 8), 0xC4.
    std::string name = std::string("\x80\xC4") + ".wav";
    std::string path = dir + name;
    int h = v3_open(path.c_str(), "wb");
    ASSERT_NE(h, 0);
    EXPECT_EQ(v3_write("RIFF", 1, 4, h), 4);
    EXPECT_EQ(v3_putc('!', h), '!');
    v3_close(h);
    // The two-byte name reaches the system converted to UTF-8.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(dir + "\xC3\x84.wav"))) << "stored as UTF-8";
    EXPECT_EQ(v3_get_file_size(path.c_str()), 5);

    h = v3_open(path.c_str(), "rb");
    ASSERT_NE(h, 0);
    char buf[8] = {};
    // Eight bytes are asked for and the five written come back; the zeroed buffer terminates the
    // string.
    EXPECT_EQ(v3_read(buf, 1, 8, h), 5);
    EXPECT_STREQ(buf, "RIFF!");
    EXPECT_EQ(v3_getc(h), -1);
    EXPECT_EQ(v3_eof(h), 1);
    v3_close(h);

    find_struct fs{};
    fs.directory = dir.c_str();
    // The slash separates alternative extensions, so notes.txt is left out.
    fs.mask = "xi/wav";
    ASSERT_TRUE(test_write_file(dir + "notes.txt", "x"));
    std::filesystem::create_directory(dir + "sub");
    std::vector<std::string> files, dirs;
    for (int found = find_first(&fs); found; found = find_next(&fs))
        (fs.is_dir ? dirs : files).push_back(fs.name);
    find_close(&fs);
    EXPECT_EQ(files, std::vector<std::string>{name});
    // The subfolder is listed even though it has no masked extension.
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), "sub"), dirs.end());

    // A missing file reports size 0, the same as an empty file; only the failed open tells them
    // apart.
    EXPECT_EQ(v3_get_file_size((dir + "absent").c_str()), 0);
    EXPECT_EQ(v3_open((dir + "absent").c_str(), "rb"), 0);
}

TEST(Files, ExtensionMasks)
{
    struct {
        const char *name, *mask;
        int expected;
    } cases[] = {
        {"a.kvarel", "kvarel", 1}, {"B.KVAREL", "kvarel", 1}, {"a.kvarelx", "kvarel", 0},
        {"kvarel", "kvarel", 0},   {"Song.WAV", "xi/wav", 1}, {"inst.xi", "xi/wav", 1},
        {"a.wav.", "wav", 0},      {"a.av", "wav", 0},        {"x.wav", nullptr, 1},
        {".wav", "wav", 1},        {"a.b", "", 0},
    };
    // Matching ignores case and needs a dot before the extension. A null mask accepts every name,
    // and an empty mask accepts none.
    for (const auto &c : cases)
        EXPECT_EQ(find_mask_match(c.name, c.mask), c.expected) << c.name << " / " << (c.mask ? c.mask : "null");
}

TEST(Files, DisksAreTheSystemRootAndTheBuiltInDisk)
{
    // Index 0 is the system root and index 1 the built-in disk; any other index gets nullptr.
    EXPECT_EQ(get_disk_count(), 2);
    EXPECT_STREQ(get_disk_name(0), "/");
    EXPECT_STREQ(get_disk_name(1), "0:/");
    EXPECT_EQ(get_disk_name(2), nullptr);
    EXPECT_EQ(get_disk_name(-1), nullptr);
    EXPECT_EQ(get_current_disk(), 0);
}

// The saving helper's own contract, beyond what the writers' table shows: seeking works
// in a file and is reported absent in a pipe; an abandoned save leaves the old file and
// nothing beside it; a link loop and a missing name fail with the system's reason; a
// two-byte name reaches the system as UTF-8.
TEST(Files, SavesSeekWhereTheyCanAndAbortCleanly)
{
    std::string dir = test_scratch_dir("save");
    v3_save s;
    // The save writes elsewhere until commit, so the final name stays empty until then.
    int h = v3_save_begin((dir + "a.bin").c_str(), &s);
    ASSERT_NE(h, 0);
    EXPECT_EQ(s.seekable, 1);
    EXPECT_EQ(v3_write("xxxxTAIL", 1, 8, h), 8);
    // Seeking back and overwriting the first four bytes turns "xxxxTAIL" into "HEADTAIL".
    EXPECT_EQ(v3_seek(h, 0, 0), 0);
    EXPECT_EQ(v3_write("HEAD", 1, 4, h), 4);
    EXPECT_EQ(test_read_file(dir + "a.bin"), "") << "nothing at the name before the commit";
    EXPECT_EQ(v3_save_commit(&s), 0);
    // Commit clears the handle field.
    EXPECT_EQ(s.handle, 0);
    EXPECT_EQ(test_read_file(dir + "a.bin"), "HEADTAIL");

    h = v3_save_begin((dir + "a.bin").c_str(), &s);
    ASSERT_NE(h, 0);
    EXPECT_EQ(v3_write("new", 1, 3, h), 3);
    v3_save_abort(&s);
    v3_save_abort(&s); // harmless twice
    EXPECT_EQ(test_read_file(dir + "a.bin"), "HEADTAIL");
    // The abandoned save leaves no file beside the old one.
    EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"a.bin"});

    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
    std::string heard;
    // The reader runs on its own thread while this thread writes into the pipe.
    std::thread reader([&] { heard = test_read_file(dir + "pipe"); });
    h = v3_save_begin((dir + "pipe").c_str(), &s);
    EXPECT_NE(h, 0);
    // A pipe is written in place and reports that it cannot seek.
    EXPECT_EQ(s.seekable, 0);
    EXPECT_EQ(v3_write("through", 1, 7, h), 7);
    EXPECT_EQ(v3_save_commit(&s), 0);
    reader.join();
    EXPECT_EQ(heard, "through");

    struct failure {
        std::string name;
        int error;
    };
    // A link named "loop" that points at itself.
    ASSERT_EQ(symlink("loop", (dir + "loop").c_str()), 0);
    const failure failures[] = {{dir + "loop", ELOOP}, {dir + "no/such", ENOENT}, {dir, EISDIR}, {"", ENOENT}};
    for (const failure &f : failures) {
        SCOPED_TRACE(f.name);
        // Cleared first, so a value left over from earlier calls cannot pass the check.
        errno = 0;
        EXPECT_EQ(v3_save_begin(f.name.c_str(), &s), 0);
        EXPECT_EQ(errno, f.error);
        // A failed begin leaves the handle at 0, and aborting it afterwards is still allowed.
        EXPECT_EQ(s.handle, 0);
        v3_save_abort(&s);
    }

    // "ö" in the two-byte form (0x80 + (0xF6 >> 8), 0xF6) is UTF-8 "\xc3\xb6" on the disk.
    h = v3_save_begin((dir + "\x80\xf6.txt").c_str(), &s);
    ASSERT_NE(h, 0);
    EXPECT_EQ(v3_save_commit(&s), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "\xc3\xb6.txt"));
}

// Run as root, a replaced file keeps its owner and group (and its mode), as another
// user's file saved by root must stay theirs.
TEST(Files, SavesKeepOwnerAndGroupAsRoot)
{
    // Only root can hand a file to another owner, so the test skips otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another owner";
    std::string dir = test_scratch_dir("owner");
    const std::string path = dir + "theirs.kvarel";
    ASSERT_TRUE(test_write_file(path, "old"));
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    v3_save s;
    int h = v3_save_begin(path.c_str(), &s);
    ASSERT_NE(h, 0);
    EXPECT_EQ(v3_write("new", 1, 3, h), 3);
    ASSERT_EQ(v3_save_commit(&s), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // Masking with 07777 keeps the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(test_read_file(path), "new");
}
