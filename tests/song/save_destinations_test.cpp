// Where every writer's bytes end up (song, synth, sample and WAV export, all through
// v3_save_begin): new and existing files (mode kept), links followed to their target,
// devices and pipes written in place, folders refused, and a full disk that keeps the
// old file. Each case checks what is at the name, at the link's target, and that
// nothing is left beside them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "modnet/sampler.h"
#include "song_probe.h"
#include "test_support.h"

using namespace song_test;

namespace {

const std::string OLD = "the previous file";

// One engine holding a short song (a probe note on two lines) and a Sampler with a sample.
struct writers_fixture : test_engine {
    int sampler = -1;
    writers_fixture() : test_engine(0, 1)
    {
        int slot = kvarel_new_pattern(2, 1, 0, 0, e);
        cell(slot, 0, 0) = note_cell(49, PROBE_SYNTH);
        probe.out[0] = 100;
        probe.out[1] = -2000;
        sampler = modnet_add_synth(modnet_sampler_handler, "S", 0, 300, 0, e->net);
        EXPECT_EQ(sampler_load(KVAREL_FIXTURES "/samples/tone16.wav", 1, sampler, e->net, -1), 0);
    }
};

struct writer {
    const char *what;
    std::function<int(const std::string &path)> save; // 0 on success
};

std::vector<writer> writers_of(writers_fixture &f)
{
    return {
        {"song", [&f](const std::string &p) { return kvarel_save_song(p.c_str(), f.e); }},
        {"synth", [&f](const std::string &p) { return kvarel_save_synth(f.sampler, p.c_str(), f.e); }},
        {"sample", [&f](const std::string &p) { return sampler_save_wav(p.c_str(), f.sampler, f.e->net, 0); }},
        {"wav export",
         [&f](const std::string &p) { return kvarel_export_to_wav(p.c_str(), 0, nullptr, nullptr, f.e); }},
    };
}

int mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int default_mode()
{
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~static_cast<int>(mask);
}

bool is_link(const std::string &path) { return std::filesystem::is_symlink(std::filesystem::symlink_status(path)); }

} // namespace

// Files and links: the bytes reach the end of the link, the link stays, the old mode
// is kept, and no temporary file is left in the folder.
TEST(SaveDestinations, FilesAndLinks)
{
    writers_fixture f;
    for (const writer &w : writers_of(f)) {
        SCOPED_TRACE(w.what);
        std::string refdir = test_scratch_dir(std::string("ref_") + w.what);
        ASSERT_EQ(w.save(refdir + "ref"), 0);
        const std::string ref = test_read_file(refdir + "ref");
        ASSERT_GT(ref.size(), 4u);

        struct destination {
            const char *name;
            std::function<void(const std::string &dir)> make; // makes "out" (and "t")
            const char *written;                               // where the bytes go
            int mode;                                          // expected mode there; 0 = default
            std::vector<std::string> names;                    // the folder afterwards
        };
        auto old_file = [](const std::string &path) {
            ASSERT_TRUE(test_write_file(path, OLD));
            ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        };
        const destination table[] = {
            {"new file", [](const std::string &) {}, "out", 0, {"out"}},
            {"regular 0640", [&](const std::string &d) { old_file(d + "out"); }, "out", 0640, {"out"}},
            {"relative link",
             [&](const std::string &d) {
                 old_file(d + "t");
                 ASSERT_EQ(symlink("t", (d + "out").c_str()), 0);
             },
             "t", 0640, {"out", "t"}},
            {"absolute link",
             [&](const std::string &d) {
                 old_file(d + "t");
                 ASSERT_EQ(symlink((d + "t").c_str(), (d + "out").c_str()), 0);
             },
             "t", 0640, {"out", "t"}},
            {"chain of two links",
             [&](const std::string &d) {
                 std::filesystem::create_directory(d + "sub");
                 old_file(d + "sub/t");
                 ASSERT_EQ(symlink("t", (d + "sub/l2").c_str()), 0); // relative to its own folder
                 ASSERT_EQ(symlink("sub/l2", (d + "out").c_str()), 0);
             },
             "sub/t", 0640, {"out", "sub"}},
            {"dangling link", [](const std::string &d) { ASSERT_EQ(symlink("t", (d + "out").c_str()), 0); }, "t", 0,
             {"out", "t"}},
        };
        for (const destination &c : table) {
            SCOPED_TRACE(c.name);
            std::string dir = test_scratch_dir("case");
            c.make(dir);
            const bool link = is_link(dir + "out");
            ASSERT_EQ(w.save(dir + "out"), 0);
            EXPECT_EQ(test_read_file(dir + c.written), ref);
            EXPECT_EQ(mode_of(dir + c.written), c.mode ? c.mode : default_mode());
            EXPECT_EQ(is_link(dir + "out"), link) << "a link stays a link";
            EXPECT_EQ(test_folder_names(dir), c.names);
            if (std::string(c.written) == "sub/t") {
                EXPECT_EQ(test_folder_names(dir + "sub"), (std::vector<std::string>{"l2", "t"}));
            }
        }

        // A folder is refused and left empty.
        std::string dir = test_scratch_dir("folder");
        std::filesystem::create_directory(dir + "out");
        EXPECT_NE(w.save(dir + "out"), 0);
        EXPECT_TRUE(std::filesystem::is_directory(dir + "out"));
        EXPECT_TRUE(test_folder_names(dir + "out").empty());
        EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"out"});

        // A read-only folder: nothing can be made beside the file, so the old one stays
        // (root may write anywhere: then it is replaced as usual).
        dir = test_scratch_dir("read_only");
        old_file(dir + "out");
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        int result = w.save(dir + "out");
        chmod(dir.c_str(), 0755);
        if (geteuid() == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(test_read_file(dir + "out"), ref);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(test_read_file(dir + "out"), OLD);
        }
        EXPECT_EQ(mode_of(dir + "out"), 0640);
        EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"out"});
    }
}

// A FIFO gets the bytes in place (its reader sees the whole file) and a character
// device is written, not replaced: both stay what they were, alone in their folder.
TEST(SaveDestinations, PipesAndDevicesAreWrittenInPlace)
{
    writers_fixture f;
    for (const writer &w : writers_of(f)) {
        SCOPED_TRACE(w.what);
        std::string refdir = test_scratch_dir(std::string("ref_") + w.what);
        ASSERT_EQ(w.save(refdir + "ref"), 0);
        const std::string ref = test_read_file(refdir + "ref");

        std::string dir = test_scratch_dir("fifo");
        ASSERT_EQ(mkfifo((dir + "out").c_str(), 0600), 0);
        std::string heard;
        std::thread reader([&] { heard = test_read_file(dir + "out"); });
        EXPECT_EQ(w.save(dir + "out"), 0);
        reader.join();
        EXPECT_EQ(heard, ref);
        struct stat st;
        ASSERT_EQ(lstat((dir + "out").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"out"});
    }

    // A node of the null device, made here (never the system's own).
    std::string dir = test_scratch_dir("device");
    if (mknod((dir + "out").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node is not permitted here (" << std::strerror(errno) << ")";
    for (const writer &w : writers_of(f)) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(w.save(dir + "out"), 0);
        struct stat st;
        ASSERT_EQ(lstat((dir + "out").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"out"});
    }
    // Also through a link to it.
    ASSERT_EQ(symlink("out", (dir + "link").c_str()), 0);
    EXPECT_EQ(kvarel_save_song((dir + "link").c_str(), f.e), 0);
    EXPECT_TRUE(is_link(dir + "link"));
    EXPECT_EQ(test_folder_names(dir), (std::vector<std::string>{"link", "out"}));
}

// A disk that fills up while the new file is written: the save fails with the system's
// reason and the old file keeps its bytes and mode; nothing is left beside it.
TEST(SaveDestinations, AFullDiskKeepsTheOldFile)
{
    writers_fixture f;
    for (const writer &w : writers_of(f)) {
        SCOPED_TRACE(w.what);
        std::string dir = test_scratch_dir("full");
        ASSERT_TRUE(test_write_file(dir + "out", OLD));
        ASSERT_EQ(chmod((dir + "out").c_str(), 0640), 0);
        int result = 0, error = 0;
        {
            test_file_size_limit limit(static_cast<long>(OLD.size()));
            errno = 0;
            result = w.save(dir + "out");
            error = errno;
        }
        EXPECT_NE(result, 0);
        if (std::string(w.what) != "sample") { // the sample writer reports no reason
            EXPECT_EQ(error, EFBIG);
        }
        EXPECT_EQ(test_read_file(dir + "out"), OLD);
        EXPECT_EQ(mode_of(dir + "out"), 0640);
        EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"out"});
    }
}
