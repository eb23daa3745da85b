// The song named on the studio's command line: loaded once the logo has gone, as "Load
// song" loads it (absolute name, saved state, damage warning); a song that cannot be read
// leaves the new song, with its name forgotten, and a message saying why.
#include <filesystem>

#include "studio_rig.h"

namespace {

using namespace studio_test;

using StartSongTest = studio_rig;

const std::string demo = std::string(KVAREL_FIXTURES) + "/songs/demo.kvarel";

TEST_F(StartSongTest, SongFromTheCommandLineOpensAfterTheLogoAsLoadSongWould)
{
    ASSERT_NE(engine()->patterns[0]->data_xsize, 8) << "the new song differs from the demo";
    // A name relative to the working folder is kept as an absolute one, so that Save and
    // the recovery note find it whatever folder the studio later looks from.
    std::filesystem::copy_file(demo, "tune.kvarel");
    app_set_start_song("tune.kvarel");
    run({}, [&] {
        drain();
        return 0;
    });
    EXPECT_EQ(std::string(app->song_file_name), std::filesystem::current_path().string() + "/tune.kvarel");
    EXPECT_EQ(engine()->patterns[0]->data_xsize, 8) << "the demo's eight channels";
    EXPECT_EQ(song_changed(), 0);

    // Once only: a change made afterwards is not undone by a second load.
    engine()->patterns[0]->data[0].note = 61;
    drain();
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 61);
    EXPECT_EQ(song_changed(), 1);
}

TEST_F(StartSongTest, SongThatCannotBeReadLeavesTheNewSongAndSaysWhy)
{
    const std::string cut = test_read_file(demo).substr(0, 400);
    ASSERT_FALSE(cut.empty());
    ASSERT_TRUE(test_write_file(dir + "cut.kvarel", cut));
    ASSERT_TRUE(test_write_file(dir + "junk.kvarel", "this is not a song at all"));
    struct bad_case {
        std::string path;
        const char *told[2]; // both in the message
        bool partly_loaded;  // the readable part is the song now, changed and nameless
    } cases[] = {
        {dir + "missing.kvarel", {"Cannot load", "No such file or directory"}, false},
        {dir + "junk.kvarel", {"Cannot load", "junk.kvarel"}, false},
        {dir + "cut.kvarel", {"is damaged", "under a new name"}, true},
    };
    const std::string new_song_bytes = song_bytes();
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string message;
        app_set_start_song(c.path.c_str());
        run({[&] {
                message = dialog_text(wm());
                press(SYSKEY_ENTER);
            }},
            [&] {
                drain();
                return 0;
            });
        for (const char *part : c.told)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        EXPECT_EQ(app->song_file_name[0], 0) << "Save song asks for a name";
        if (c.partly_loaded) {
            EXPECT_EQ(song_changed(), 1);
        } else {
            EXPECT_EQ(song_bytes(), new_song_bytes) << "the new song stays";
            EXPECT_EQ(song_changed(), 0);
        }
    }
}

} // namespace
