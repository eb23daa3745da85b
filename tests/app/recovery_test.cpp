// Crash recovery in the whole studio: the recovery file written beside the song after
// 30 seconds without changes (on the test clock), removed by a save and when the song
// is undone back to its saved state; at the next start a recovery file newer than its
// song is offered, Yes restores it as a changed song under the song's name, No puts it
// aside for good, and one older than its song is not offered.
#include "studio_rig.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace studio_test;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Sets a file's modification time `seconds` from now.
void set_age(const std::string &path, int seconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    struct timespec times[2] = {now, now};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class RecoveryTest : public studio_rig {
protected:
    std::string song()
    {
        std::vector<char> buffer(1 << 20);
        int handle = v3_open_in_memory(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(kvarel_write_song(handle, engine()), 0);
        const int size = v3_tell(handle);
        v3_close(handle);
        return std::string(buffer.data(), static_cast<size_t>(size));
    }
    void type_note(int line, int note)
    {
        engine()->patterns[0]->data[line * engine()->patterns[0]->data_xsize].note = static_cast<uint8_t>(note);
        undo_record("typing");
    }
    // Lets the studio idle for `ms` of the test clock, a step every 300 ms.
    void idle(int ms)
    {
        for (int t = 0; t < ms; t += 300)
            drain();
    }
    // Ends the studio as a crash would (the recovery file and the note stay) and starts
    // it again, the script answering what it asks.
    void crash_and_restart(std::vector<std::function<void()>> answers)
    {
        const std::string note = test_read_file(RECOVERY_NOTE_FILE);
        std::string path, bytes;
        if (!note.empty()) {
            path = note.substr(0, note.find('\n'));
            bytes = test_read_file(path);
        }
        app_deinit(wm()); // a normal end removes them: put back below
        EXPECT_FALSE(exists(RECOVERY_NOTE_FILE)) << "a normal end removes the note";
        if (!path.empty()) {
            EXPECT_FALSE(exists(path)) << "a normal end removes the recovery file";
        }
        if (!note.empty()) {
            ASSERT_TRUE(test_write_file(RECOVERY_NOTE_FILE, note));
            ASSERT_TRUE(test_write_file(path, bytes));
        }
        restart(std::move(answers));
    }
    void restart(std::vector<std::function<void()>> answers)
    {
        ASSERT_EQ(app_init(wm()), 0);
        run(std::move(answers), [&] {
            press(SYSKEY_SPACE); // the logo
            drain();
        });
    }
};

TEST_F(RecoveryTest, ChangedSongIsWrittenAfterThirtyIdleSecondsAndGoesWithTheSave)
{
    type_note(0, 40);
    idle(static_cast<int>(RECOVERY_IDLE_MS) - 1500);
    EXPECT_FALSE(exists(RECOVERY_UNTITLED_FILE)) << "not before 30 s without changes";
    type_note(1, 41); // a change starts the count again
    idle(static_cast<int>(RECOVERY_IDLE_MS) - 1500);
    EXPECT_FALSE(exists(RECOVERY_UNTITLED_FILE));
    idle(3000);
    ASSERT_TRUE(exists(RECOVERY_UNTITLED_FILE));
    EXPECT_TRUE(test_read_file(RECOVERY_UNTITLED_FILE) == song()) << "the recovery file is the song";
    EXPECT_EQ(test_read_file(RECOVERY_NOTE_FILE), std::string(RECOVERY_UNTITLED_FILE) + "\n\n");
    EXPECT_TRUE(test_temporary_names(".").empty()) << "written beside, then renamed";

    // A song with a name: its recovery file lies beside it, the untitled one goes.
    const std::string dir = test_scratch_dir("recovery");
    const std::string tune = dir + "tune.kvarel";
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", tune.c_str());
    ASSERT_EQ(save_song(wm()), 0);
    EXPECT_FALSE(exists(RECOVERY_UNTITLED_FILE)) << "a save removes the recovery file";
    EXPECT_FALSE(exists(RECOVERY_NOTE_FILE));
    type_note(2, 42);
    idle(static_cast<int>(RECOVERY_IDLE_MS) + 600);
    ASSERT_TRUE(exists(tune + ".recovery"));
    EXPECT_EQ(test_read_file(RECOVERY_NOTE_FILE), tune + ".recovery\n" + tune + "\n");

    // Undone back to the saved song: nothing is left to recover.
    undo_undo(wm());
    EXPECT_EQ(song_changed(), 0);
    idle(static_cast<int>(RECOVERY_IDLE_MS) + 600);
    EXPECT_FALSE(exists(tune + ".recovery"));
    EXPECT_FALSE(exists(RECOVERY_NOTE_FILE));

    type_note(3, 43);
    idle(static_cast<int>(RECOVERY_IDLE_MS) + 600);
    ASSERT_TRUE(exists(tune + ".recovery"));
    ASSERT_EQ(save_song(wm()), 0);
    EXPECT_FALSE(exists(tune + ".recovery"));
}

TEST_F(RecoveryTest, NewerRecoveryFileIsOfferedAtStartYesRestoresItNoPutsItAside)
{
    const std::string dir = test_scratch_dir("recovery");
    const std::string tune = dir + "tune.kvarel";
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", tune.c_str());
    ASSERT_EQ(save_song(wm()), 0);
    const std::string saved = song();
    type_note(0, 50);
    type_note(1, 51);
    idle(static_cast<int>(RECOVERY_IDLE_MS) + 600);
    const std::string recovered = song();
    ASSERT_TRUE(exists(tune + ".recovery"));
    set_age(tune, -60);

    std::string asked;
    crash_and_restart({[&] {
        asked = dialog_text(wm());
        EXPECT_EQ(display_headless_screenshot("recovery_dialog.png"), 0);
        answer('y');
    }});
    EXPECT_EQ(asked, "Restore unsaved work?");
    EXPECT_TRUE(song() == recovered) << "the song is the last autosaved state";
    EXPECT_STREQ(app->song_file_name, tune.c_str()) << "Save writes the song's own file";
    EXPECT_EQ(song_changed(), 1);
    EXPECT_EQ(undo_label(), nullptr);
    EXPECT_TRUE(exists(tune + ".recovery")) << "kept until a save or a normal end";

    // No: put aside, never asked again for it.
    crash_and_restart({[] { answer('n'); }});
    EXPECT_TRUE(song() != recovered) << "a new song";
    EXPECT_FALSE(exists(tune + ".recovery"));
    EXPECT_TRUE(exists(tune + ".recovery.declined"));
    EXPECT_TRUE(test_read_file(tune + ".recovery.declined") == recovered);
    crash_and_restart({}); // nothing is asked
    EXPECT_EQ(song_changed(), 0);
    EXPECT_TRUE(test_read_file(tune) == saved) << "the song file itself was never touched";
}

TEST_F(RecoveryTest, RecoveryFileOlderThanItsSongIsNotOffered)
{
    const std::string dir = test_scratch_dir("recovery");
    const std::string tune = dir + "tune.kvarel";
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", tune.c_str());
    ASSERT_EQ(save_song(wm()), 0);
    type_note(0, 50);
    idle(static_cast<int>(RECOVERY_IDLE_MS) + 600);
    ASSERT_TRUE(exists(tune + ".recovery"));
    set_age(tune, 60); // saved again later, by another studio

    crash_and_restart({});
    EXPECT_EQ(song_changed(), 0);
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    EXPECT_FALSE(exists(tune + ".recovery"));
}

} // namespace

namespace {

TEST_F(RecoveryTest, DamagedOrStaleNoteAsksNothing)
{
    const std::string long_line(3000, 'x');
    const std::string notes[] = {"", "no line end", "\n\n", "missing.recovery\n\n", long_line + "\n\n",
                                 std::string("\0\xff\n\x01\n", 5)};
    for (const std::string &note : notes) {
        SCOPED_TRACE(note.size());
        app_deinit(wm());
        ASSERT_TRUE(test_write_file(RECOVERY_NOTE_FILE, note));
        restart({}); // nothing is asked: a dialog would be left open
        EXPECT_EQ(song_changed(), 0);
    }
}

} // namespace
