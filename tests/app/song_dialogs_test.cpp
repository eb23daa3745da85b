// Load, save and export through the file dialog in the whole studio: the bytes written
// match the song API's, a failed load or save leaves song and file as they were, the
// export matches an export of the saved song and can be cancelled, an empty song is
// refused with a message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "studio_rig.h"

namespace {

using namespace studio_test;

class SongDialogsTest : public studio_rig {
protected:
    // The open export options dialog's record, or null.
    export_options_data *export_options()
    {
        for (int i = 0; wm()->root && i < wm()->root->childs_num; i++) {
            window *frame = wm()->root->childs[i];
            if (frame->visible && frame->childs_num == 1 && frame->childs[0]->handler == export_options_handler)
                return static_cast<export_options_data *>(frame->childs[0]->data);
        }
        return nullptr;
    }
    void write_notes()
    {
        kvarel_pattern *p = engine()->patterns[0];
        for (int line = 0; line < p->lines; line += 4) {
            kvarel_note &c = p->data[line * p->data_xsize];
            c.note = static_cast<uint8_t>(49 + line / 4);
            c.vel = 100;
            c.synth = 2;
        }
    }
    // Saves through "Save song" (no name yet: the file dialog asks).
    void save_as(const std::string &name)
    {
        EXPECT_EQ(run({[&] { choose_file(wm(), name); }, [&] { confirm_file(wm()); }}, [&] { return save_song(wm()); }),
                  0);
    }
};

TEST_F(SongDialogsTest, SavedThroughTheDialogAsTheApiSavesAndLoadedBackAfterANewSong)
{
    write_notes();
    EXPECT_EQ(song_changed(), 1);
    save_as("tune");
    const std::string path = dir + "tune.kvarel";
    EXPECT_STREQ(app->song_file_name, path.c_str());
    ASSERT_EQ(kvarel_save_song((dir + "api.kvarel").c_str(), engine()), 0);
    const std::string saved = test_read_file(path);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved, test_read_file(dir + "api.kvarel")) << "studio and API write the same bytes";
    EXPECT_EQ(song_changed(), 0);

    // New song on a saved song asks only "Clear all?".
    EXPECT_EQ(run({[&] {
                      EXPECT_EQ(dialog_text(wm()), "Clear all?");
                      answer('y');
                  }},
                  [&] { return new_song(wm()); }),
              0);
    EXPECT_EQ(app->song_file_name[0], 0);
    EXPECT_NE(song_bytes(), saved);

    EXPECT_EQ(run({[&] { choose_file(wm(), "tune"); }, [&] { confirm_file(wm()); }}, [&] { return load_song(wm()); }),
              0);
    EXPECT_EQ(song_bytes(), saved) << "the loaded song is the saved one";
    EXPECT_STREQ(app->song_file_name, path.c_str());
    EXPECT_EQ(song_changed(), 0);
    EXPECT_EQ(current_synth, 1) << "the song's first sound source, the Generator";
    EXPECT_EQ(selected_synth, 1);

    // Ctrl+S on the grid saves to the same file again without asking.
    engine()->patterns[0]->data[0].note = 60;
    win_set_focus(pattern_grid_win, wm());
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
    headless_wm::key(SYSKEY_A + ('s' - 'a'));
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
    drain();
    EXPECT_EQ(song_changed(), 0);
    EXPECT_EQ(test_read_file(path), song_bytes());
}

// A loaded song plays its first sound source (the lowest slot that plays notes, not an
// effect); a song without one leaves no synth current.
TEST_F(SongDialogsTest, LoadSelectsTheFirstSoundSource)
{
    modnet_net *net = engine()->net;
    modnet_remove_synth(1, net); // the Generator: Echo stays in slot 2
    ASSERT_EQ(modnet_add_synth_type(MODNET_TYPE_REVERB, nullptr, 0, 300, 300, net), 1);
    ASSERT_EQ(modnet_add_synth_type(MODNET_TYPE_KICKER, nullptr, 0, 400, 300, net), 3);
    ASSERT_EQ(kvarel_save_song((dir + "kick.kvarel").c_str(), engine()), 0);
    modnet_remove_synth(3, net);
    ASSERT_EQ(kvarel_save_song((dir + "effects.kvarel").c_str(), engine()), 0);
    song_mark_saved();
    const struct {
        const char *name;
        int synth;
    } cases[] = {{"kick", 3}, {"effects", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        current_synth = selected_synth = 2;
        EXPECT_EQ(run({[&] { choose_file(wm(), c.name); }, [&] { confirm_file(wm()); }},
                      [&] { return load_song(wm()); }),
                  0);
        EXPECT_EQ(current_synth, c.synth);
        EXPECT_EQ(selected_synth, c.synth);
    }
}

TEST_F(SongDialogsTest, FailedLoadTellsAndKeepsSongAndName)
{
    write_notes();
    save_as("keep");
    write_notes();
    engine()->patterns[0]->data[8].note = 70; // changed since saved
    const std::string before = song_bytes();
    struct bad_case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"junk.kvarel", "this is not a song at all"},
        {"empty.kvarel", ""},
        {"wave.kvarel", "RIFF\x24\0\0\0WAVEfmt "},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_write_file(dir + c.name, c.bytes));
        std::string message;
        const std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
        int result = run({[&] {
                              EXPECT_NE(dialog_text(wm()).find("Discard"), std::string::npos);
                              answer('y');
                          },
                          [&] { choose_file(wm(), base); },
                          [&] { confirm_file(wm()); },
                          [&] {
                              message = dialog_text(wm());
                              press(SYSKEY_ENTER);
                          }},
                         [&] { return load_song(wm()); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(message.find("Cannot load"), std::string::npos) << message;
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        EXPECT_EQ(song_bytes(), before) << "the song in the studio is untouched";
        EXPECT_EQ(std::string(app->song_file_name), dir + "keep.kvarel") << "a later save never hits the bad file";
        EXPECT_EQ(test_read_file(dir + c.name), c.bytes);
    }
}

// A file cut short loads what could be read and says so; the studio then forgets the
// file's name, so that "Save song" asks where instead of overwriting the damaged file.
TEST_F(SongDialogsTest, DamagedFileLoadsWhatCanBeReadAndIsNotOverwrittenBySave)
{
    write_notes();
    save_as("full");
    const std::string cut = test_read_file(dir + "full.kvarel").substr(0, 300);
    ASSERT_TRUE(test_write_file(dir + "cut.kvarel", cut));
    std::string message;
    EXPECT_EQ(run({[&] { choose_file(wm(), "cut"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       message = dialog_text(wm());
                       EXPECT_EQ(display_headless_screenshot("damaged_song.png"), 0);
                       press(SYSKEY_ENTER);
                   }},
                  [&] { return load_song(wm()); }),
              0);
    // Said in words a musician reads, every line inside the dialog (320 pixels wide).
    EXPECT_EQ(message.rfind("cut.kvarel is damaged", 0), 0u) << message;
    EXPECT_NE(message.find("left out"), std::string::npos) << message;
    EXPECT_EQ(message.find("chunk"), std::string::npos) << "the reader's own words go to the log: " << message;
    size_t lines = 0;
    for (size_t at = 0; at <= message.size(); lines++) {
        const size_t end = std::min(message.find('\n', at), message.size());
        const std::string line = message.substr(at, end - at);
        EXPECT_LE(text_width(line.c_str(), wm()), 314) << line;
        at = end + 1;
    }
    EXPECT_GE(lines, 4u) << "wrapped";
    EXPECT_EQ(app->song_file_name[0], 0);
    EXPECT_EQ(song_changed(), 1);
    // Save now asks for a name: cancelled, the damaged file is untouched.
    EXPECT_EQ(run({[&] { tap_on(file_dialog(wm())->cancel_button); }}, [&] { return save_song(wm()); }), 1);
    EXPECT_EQ(test_read_file(dir + "cut.kvarel"), cut);
}

// Loading centres the net view on the synths, the output synth included.
TEST_F(SongDialogsTest, LoadCentresTheNetViewOnTheSynths)
{
    modnet_net *net = engine()->net;
    int placed = 0;
    for (int i = 0; i < net->synths_num; i++)
        if (net->synths[i].flags.load() != 0) {
            net->synths[i].x = placed ? 600 : 800;
            net->synths[i].y = placed ? 400 : 600;
            placed++;
        }
    ASSERT_GE(placed, 2);
    ASSERT_EQ(kvarel_save_song((dir + "net.kvarel").c_str(), engine()), 0);
    song_mark_saved();
    sound_net_set_view(5, 5, wm());
    ASSERT_EQ(run({[&] { choose_file(wm(), "net"); }, [&] { confirm_file(wm()); }}, [&] { return load_song(wm()); }), 0);
    int vx = 0, vy = 0;
    sound_net_get_view(&vx, &vy);
    EXPECT_EQ(vx, -188);
    EXPECT_EQ(vy, 12);
}

TEST_F(SongDialogsTest, LoadAnsweredKeepDoesNotDiscardChanges)
{
    write_notes();
    const std::string before = song_bytes();
    EXPECT_EQ(run({[&] { answer('n'); }}, [&] { return load_song(wm()); }), 1);
    EXPECT_EQ(song_bytes(), before);
    EXPECT_EQ(song_changed(), 1);
}

TEST_F(SongDialogsTest, FailedSaveTellsAndLeavesTheOldFile)
{
    write_notes();
    save_as("old");
    const std::string old_bytes = test_read_file(dir + "old.kvarel");
    engine()->patterns[0]->data[4].note = 77;
    // A folder where the file should be, and a folder that does not exist.
    std::filesystem::create_directories(dir + "taken.kvarel");
    for (const std::string &target : {dir + "taken.kvarel", dir + "missing/x.kvarel"}) {
        SCOPED_TRACE(target);
        std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", target.c_str());
        std::string message;
        EXPECT_EQ(run({[&] {
                          message = dialog_text(wm());
                          press(SYSKEY_ENTER);
                      }},
                      [&] { return save_song(wm()); }),
                  -1);
        EXPECT_NE(message.find("Cannot save"), std::string::npos) << message;
        EXPECT_EQ(song_changed(), 1) << "the song still counts as unsaved";
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "taken.kvarel"));
    EXPECT_FALSE(std::filesystem::exists(dir + "missing"));
    EXPECT_EQ(test_read_file(dir + "old.kvarel"), old_bytes);
}

TEST_F(SongDialogsTest, ExportMatchesAnExportOfTheSavedSongAndCancelStopsIt)
{
    write_notes();
    save_as("tune");
    ASSERT_NE(app_status_text(), nullptr);
    EXPECT_STREQ(app_status_text(), "Saved tune.kvarel");
    EXPECT_EQ(display_headless_screenshot("saved_status.png"), 0);
    EXPECT_EQ(run({[&] { choose_file(wm(), "tune"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       ASSERT_NE(export_options(), nullptr);
                       EXPECT_STREQ(export_options()->format_caption, "WAV 16-bit");
                       press(SYSKEY_ENTER); // the defaults: the whole song, 16 bits
                   }},
                  [&] { return export_song(wm()); }),
              0);
    const std::string studio_wav = test_read_file(dir + "tune.wav");
    ASSERT_GT(studio_wav.size(), 44u);
    {
        const int seconds = (kvarel_get_song_length(engine()) + 22050) / 44100;
        char said[64];
        std::snprintf(said, sizeof said, "Exported tune.wav (%d:%02d)", seconds / 60, seconds % 60);
        ASSERT_NE(app_status_text(), nullptr);
        EXPECT_STREQ(app_status_text(), said);
    }

    // What the command-line renderer does: load the saved file into a fresh engine and export.
    {
        kvarel_engine fresh;
        std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
        ASSERT_EQ(kvarel_load_song((dir + "tune.kvarel").c_str(), &fresh), 0);
        ASSERT_EQ(kvarel_export_to_wav((dir + "api.wav").c_str(), 0, nullptr, nullptr, &fresh), 0);
        kvarel_engine_close(&fresh);
        kvarel_current_engine = engine();
    }
    EXPECT_EQ(studio_wav, test_read_file(dir + "api.wav"));

    // A name ending in .flac exports FLAC: the 16-bit one decodes (by sox) to the samples
    // of the 16-bit WAV file.
    EXPECT_EQ(run({[&] { choose_file(wm(), "tune.flac"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       ASSERT_NE(export_options(), nullptr);
                       EXPECT_STREQ(export_options()->format_caption, "FLAC 16-bit");
                       EXPECT_STREQ(export_options()->format_items, "FLAC 16-bit\nFLAC 24-bit");
                       press(SYSKEY_ENTER);
                   }},
                  [&] { return export_song(wm()); }),
              0);
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        const std::string command =
            "sox -t flac '" + dir + "tune.flac' -t raw -e signed-integer -L -b 16 '" + dir + "tune.raw'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(test_read_file(dir + "tune.raw") == studio_wav.substr(44));
    }

    // A long song, cancelled by the dialog's button and by Escape, over a file that exists.
    kvarel_pattern_set_number_of_lines(0, 256, engine());
    for (int how = 0; how < 2; how++) {
        SCOPED_TRACE(how);
        int result = run({[&] { choose_file(wm(), "tune"); },
                          [&] { confirm_file(wm()); },
                          [&] { tap_on(export_options()->format_button); },
                          [&] { choose_item(wm(), 2); }, // 32-bit float
                          [&] { tap_on(export_options()->export_button); },
                          [&] {
                              EXPECT_EQ(dialog_text(wm()), "Overwrite tune.wav?");
                              answer('y');
                          },
                          [&] {
                              // While the stream is paused for the export, Play (which waits
                              // for the audio thread) must not be reachable.
                              editor_data *ed = static_cast<editor_data *>(editor_win->data);
                              tap_on(ed->play);
                          },
                          [&] {
                              window *dialog = find_window(wm()->root, "Exporting to WAV...");
                              ASSERT_NE(dialog, nullptr);
                              window *cancel = static_cast<export_dialog_data *>(dialog->data)->cancel;
                              ASSERT_NE(cancel, nullptr);
                              if (how == 0)
                                  tap_on(cancel);
                              else
                                  press(SYSKEY_ESCAPE);
                          }},
                         [&] { return export_song(wm()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(export_cancel.load(), 0) << "clear for the next export";
        EXPECT_EQ(engine()->playing.load(), 0) << "the Play tap during the export was dropped";
        const std::string wav = test_read_file(dir + "tune.wav");
        const size_t full = 44 + static_cast<size_t>(kvarel_get_song_length(engine())) * 8;
        EXPECT_GT(wav.size(), 44u);
        EXPECT_LT(wav.size(), full) << "stopped early";
    }
    EXPECT_EQ(find_window(wm()->root, "Exporting to WAV..."), nullptr);
}

// The export dialog's choices, as kvarel-render's options: the format from a menu (the
// typed name has no extension, so all five are offered and the chosen one's extension
// is added), the range of the selected timeline patterns, a tail, and stems beside the
// chosen file. The files are those the export functions write for the same choices.
// Cancel during a stems export keeps no new file: the older stems stay as they were.
TEST_F(SongDialogsTest, ExportDialogOffersFormatRangeTailAndStems)
{
    write_notes();
    const int lines = engine()->patterns[0]->lines;
    const int second = kvarel_new_pattern(16, 1, lines, 0, engine());
    ASSERT_GT(second, 0);
    engine()->patterns[second]->data[0].note = 60;
    engine()->patterns[second]->data[0].vel = 100;
    engine()->patterns[second]->data[0].synth = 2;
    engine()->infos[second].flags |= KVAREL_INFO_SELECTED;
    // The Generator feeds OUT itself as well as through the Echo: two stems.
    modnet_make_link(0, 1, engine()->net);
    save_as("tune");
    EXPECT_EQ(run({[&] { choose_file(wm(), "mix"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       ASSERT_NE(export_options(), nullptr);
                       EXPECT_EQ(display_headless_screenshot("export_options.png"), 0);
                       EXPECT_STREQ(export_options()->format_items,
                                    "WAV 16-bit\nWAV 24-bit\nWAV 32-bit float\nFLAC 16-bit\nFLAC 24-bit");
                       tap_on(export_options()->format_button);
                   },
                   [&] { choose_item(wm(), 2); },
                   [&] { tap_on(export_options()->range_button); },
                   [&] {
                       EXPECT_EQ(display_headless_screenshot("export_range_menu.png"), 0);
                       choose_item(wm(), 6); // the selection, after the loops
                   },
                   [&] { tap_on(export_options()->stems_button); },
                   [&] { choose_item(wm(), 1); },
                   [&] {
                       window *tail = export_options()->tail_bar; // its right arrow: one second
                       tap_on(tail, tail->xsize - 6, tail->ysize / 2);
                   },
                   [&] {
                       export_options_data *o = export_options();
                       EXPECT_STREQ(o->format_caption, "WAV 32-bit float");
                       EXPECT_EQ(o->range, EXPORT_RANGE_SELECTION);
                       EXPECT_EQ(o->sel_from, lines);
                       EXPECT_EQ(o->sel_to, lines + 15);
                       EXPECT_STREQ(o->stems_caption, "Mix and one file per synth");
                       EXPECT_EQ(scrollbar_get_pos(o->tail_bar), 1);
                       EXPECT_EQ(display_headless_screenshot("export_options_chosen.png"), 0);
                       tap_on(o->export_button);
                   }},
                  [&] { return export_song(wm()); }),
              0);
    const int stems = kvarel_export_stem_slots(nullptr, 0, engine());
    ASSERT_EQ(stems, 2);
    std::vector<std::string> names = test_folder_names(dir);
    std::vector<std::string> studio;
    for (const std::string &name : names)
        if (name.rfind("mix", 0) == 0)
            studio.push_back(name);
    ASSERT_EQ(studio.size(), static_cast<size_t>(stems) + 1);
    EXPECT_EQ(studio[0], "mix - 01 " + std::string(engine()->net->synths[1].name) + ".wav");
    EXPECT_EQ(studio[1], "mix - 02 " + std::string(engine()->net->synths[2].name) + ".wav");
    EXPECT_EQ(studio.back(), "mix.wav");

    const std::string api = test_scratch_dir("songs_api_stems");
    kvarel_export_range range{lines, lines + 15, 1, 1};
    ASSERT_EQ(kvarel_export_stems(api.c_str(), "mix", KVAREL_EXPORT_FLOAT, &range, nullptr, nullptr, engine()), 0);
    EXPECT_EQ(test_folder_names(api), studio);
    for (const std::string &name : studio)
        EXPECT_TRUE(test_read_file(api + name) == test_read_file(dir + name)) << name;
    const std::string mix = test_read_file(dir + "mix.wav");

    // Cancelled in the progress dialog: nothing new is kept.
    kvarel_pattern_set_number_of_lines(0, 256, engine());
    EXPECT_EQ(run({[&] { choose_file(wm(), "mix"); },
                   [&] { confirm_file(wm()); },
                   [&] { tap_on(export_options()->format_button); },
                   [&] { choose_item(wm(), 2); },
                   [&] { tap_on(export_options()->stems_button); },
                   [&] { choose_item(wm(), 1); },
                   [&] { tap_on(export_options()->range_button); },
                   [&] { choose_item(wm(), 3); },
                   [&] {
                       EXPECT_STREQ(export_options()->range_caption, "Whole song 4 times");
                       press(SYSKEY_ENTER);
                   },
                   [&] {
                       EXPECT_EQ(dialog_text(wm()), "Overwrite mix.wav\nand the other stems of mix?");
                       answer('y');
                   },
                   [&] {
                       window *dialog = find_window(wm()->root, "Exporting stems...");
                       ASSERT_NE(dialog, nullptr);
                       tap_on(static_cast<export_dialog_data *>(dialog->data)->cancel);
                   }},
                  [&] { return export_song(wm()); }),
              0);
    EXPECT_STREQ(app_status_text(), "Export stopped: no stem of mix was kept");
    EXPECT_EQ(test_folder_names(dir), names);
    EXPECT_TRUE(test_read_file(dir + "mix.wav") == mix);
    EXPECT_TRUE(test_temporary_names(dir).empty());
}

TEST_F(SongDialogsTest, EmptySongIsNotExported)
{
    kvarel_remove_pattern(0, engine());
    kvarel_compact_slots(engine(), &app->current_pattern);
    std::string message;
    EXPECT_EQ(run({[&] { choose_file(wm(), "none"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       message = dialog_text(wm());
                       press(SYSKEY_ENTER);
                   }},
                  [&] { return export_song(wm()); }),
              -1);
    EXPECT_NE(message.find("empty"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir + "none.wav"));
}

// Save as on a loaded song: the dialog opens in the song's folder with its file chosen; a
// name typed over it and confirmed with Enter is the file written, and the song's own
// file stays as it was. "Overwrite?" comes only for a file that exists, and names it.
TEST_F(SongDialogsTest, SaveAsWritesTheTypedNameAndAsksOnlyAboutThatFile)
{
    write_notes();
    const std::string demo = dir + "demo.kvarel", mine = dir + "mysong.kvarel";
    ASSERT_EQ(kvarel_save_song(demo.c_str(), engine()), 0);
    ASSERT_EQ(run({[&] { answer('y'); }, // discard the notes
                   [&] { choose_file(wm(), "demo"); },
                   [&] { confirm_file(wm()); }},
                  [&] { return load_song(wm()); }),
              0);
    ASSERT_STREQ(app->song_file_name, demo.c_str());
    const std::string demo_bytes = test_read_file(demo);
    kvarel_pattern *p = engine()->patterns[0];
    p->data[0].note = 60; // an edit, so the new file differs from demo.kvarel

    EXPECT_EQ(run({[&] {
                      files_data *fd = file_dialog(wm());
                      ASSERT_NE(fd, nullptr);
                      EXPECT_EQ(std::string(text_get(fd->path_field)), dir.substr(1));
                      EXPECT_STREQ(text_get(fd->name_field), "demo.kvarel");
                      list_data *items = list_get_items(fd->file_list);
                      ASSERT_GE(items->selected, 0);
                      EXPECT_STREQ(list_get_item(items->selected, items), "demo.kvarel");
                      choose_file(wm(), "mysong");
                      press(SYSKEY_ENTER); // no second step: nothing else is asked
                  }},
                  [&] { return save_song_as(wm()); }),
              0);
    EXPECT_EQ(test_read_file(demo), demo_bytes) << "the song's old file is untouched";
    EXPECT_EQ(test_read_file(mine), song_bytes());
    EXPECT_STREQ(app->song_file_name, mine.c_str());

    std::string asked;
    EXPECT_EQ(run({[&] {
                       choose_file(wm(), "demo");
                       press(SYSKEY_ENTER);
                   },
                   [&] {
                       asked = dialog_text(wm());
                       answer('n');
                   }},
                  [&] { return save_song_as(wm()); }),
              1);
    EXPECT_EQ(asked, "Overwrite demo.kvarel?");
    EXPECT_EQ(test_read_file(demo), demo_bytes);
    EXPECT_STREQ(app->song_file_name, mine.c_str());
}

} // namespace

// An XM song opens as a new Kvarel song: the dialog lists what had no counterpart, the
// song counts as unsaved, and "Save song" asks where instead of writing over the XM file.
TEST_F(SongDialogsTest, ImportedXmListsWhatWasDroppedAndIsNeverSavedOverTheXm)
{
    save_as("first");
    const std::string xm = test_read_file(std::string(KVAREL_SOURCE_DIR) + "/fuzz/corpus/tracker_xm/song.xm");
    ASSERT_FALSE(xm.empty());
    ASSERT_TRUE(test_write_file(dir + "song.xm", xm));
    std::string message;
    EXPECT_EQ(run({[&] { choose_file(wm(), "song.xm"); },
                   [&] { confirm_file(wm()); },
                   [&] {
                       message = dialog_text(wm());
                       display_headless_screenshot("import_dialog.png");
                       press(SYSKEY_ENTER);
                   }},
                  [&] { return load_song(wm()); }),
              0);
    EXPECT_NE(message.find("Imported as a new Kvarel song"), std::string::npos) << message;
    // The screen font is Latin-1: the multiplication sign is the byte 0xD7 there.
    EXPECT_NE(message.find("2 \xD7 arpeggio (0xy) dropped"), std::string::npos) << message;
    EXPECT_NE(message.find("1 \xD7 vibrato (4xy) dropped"), std::string::npos) << message;
    EXPECT_EQ(engine()->bpm.load(), 150);
    ASSERT_NE(engine()->patterns[5], nullptr);
    EXPECT_EQ(app->song_file_name[0], 0);
    EXPECT_EQ(song_changed(), 1);
    EXPECT_EQ(run({[&] { tap_on(file_dialog(wm())->cancel_button); }}, [&] { return save_song(wm()); }), 1);
    EXPECT_EQ(test_read_file(dir + "song.xm"), xm);
}
