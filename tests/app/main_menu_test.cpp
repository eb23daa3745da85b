// The main menu in the whole studio: the button's popup, New song with its questions,
// the Pattern and Edit submenus, the song properties dialog's live tempo events and
// name, the Levels and Keyboard toggles, About, and Exit with the discard question.
#include "studio_rig.h"

namespace {

using namespace studio_test;

// Drives the studio's main menu through main_menu_run and checks what each item leaves behind in
// the song, the engine, the editor's windows and the live event ring. Any dialog an item opens is
// answered by the fixture's script: each step of menu's list runs, in order, while the item waits
// on a question. change_song puts note 50 in the first cell of pattern 0, so the song counts as
// changed and a later 0 or 50 in that cell shows whether a clear, cut or discard took effect.
// take_live_events consumes the engine's event ring, so each call returns only the events sent
// since the previous one.
class MainMenuTest : public studio_rig {
protected:
    void change_song() { engine()->patterns[0]->data[0].note = 50; }
    // Walks from event_read up to event_write, wrapping at KVAREL_EVENTS; with a ring of 8, read 6
    // and write 1 would return slots 6, 7 and 0.
    std::vector<kvarel_note> take_live_events()
    {
        std::vector<kvarel_note> out;
        kvarel_engine *e = engine();
        int read = e->event_read.load();
        const int write = e->event_write.load();
        for (; read != write; read = (read + 1) % KVAREL_EVENTS)
            out.push_back(e->events[read]);
        // Storing the new read index consumes the events; the tempo test calls this once first to
        // drop anything queued before its own cases.
        e->event_read.store(read);
        return out;
    }
    // Runs a menu item with the script answering.
    void menu(int item, std::vector<std::function<void()>> steps)
    {
        run(std::move(steps), [&] {
            main_menu_run(item, wm());
            return 0;
        });
    }
};

TEST_F(MainMenuTest, ButtonOpensEveryItemAndAboutShowsTheVersion)
{
    editor_data *ed = static_cast<editor_data *>(editor_win->data);
    ASSERT_NE(ed->main_menu, nullptr);
    std::string about;
    int items = 0;
    run({[&] {
             // Keeps the item count of the visible popup before About is chosen, so the test can
             // compare it with MAIN_MENU_ITEMS afterwards.
             for (int k = 0; k < wm()->root->childs_num; k++)
                 if (wm()->root->childs[k]->visible && wm()->root->childs[k]->handler == popup_handler)
                     items = static_cast<popup_data *>(wm()->root->childs[k]->data)->item_count;
             choose_item(wm(), MAIN_MENU_ABOUT);
         },
         [&] {
             about = dialog_text(wm());
             EXPECT_EQ(display_headless_screenshot("about_dialog.png"), 0);
             // Enter closes the About dialog so the tap's handling, and with it run, can finish.
             press(SYSKEY_ENTER);
         }},
        [&] {
            tap_on(ed->main_menu);
            drain();
            return 0;
        });
    EXPECT_EQ(items, MAIN_MENU_ITEMS);
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // these lines.
    EXPECT_EQ(about.rfind("Kvarel v1.2\nModular Music Creation Studio\n\n", 0), 0u) << about;
    EXPECT_NE(about.find("Sound quality:\nInt16 (fixed point. 1.0 = 1024)"), std::string::npos);
}

TEST_F(MainMenuTest, NewSongAsksAndDiscardsOnlyWhenTold)
{
    change_song();
    // A file name is set so the test can see Keep leave it alone and Discard clear it.
    std::snprintf(app->song_file_name, sizeof app->song_file_name, "%s", "/tmp/x.kvarel");
    const std::string before = song_bytes();
    // A changed song: one question, whether to discard the changes ("Clear all?" is not
    // asked as well; a second question would stay open after the script).
    std::string asked;
    menu(MAIN_MENU_NEW, {[&] {
             asked = dialog_text(wm());
             EXPECT_EQ(display_headless_screenshot("discard_dialog.png"), 0);
             answer('n'); // Keep
         }});
    EXPECT_NE(asked.find("Discard the changes"), std::string::npos) << asked;
    EXPECT_EQ(song_bytes(), before);
    EXPECT_STREQ(app->song_file_name, "/tmp/x.kvarel");

    // Selections and both views are moved off their defaults so the discard can be seen resetting
    // them to 1 and 0.
    selected_synth = current_synth = 3;
    timeline_set_view(50, 60, wm());
    sound_net_set_view(70, 80, wm());
    menu(MAIN_MENU_NEW, {[&] { answer('y'); }}); // Discard
    EXPECT_EQ(app->song_file_name[0], 0);
    EXPECT_EQ(selected_synth, 1);
    EXPECT_EQ(current_synth, 1);
    ASSERT_NE(engine()->patterns[0], nullptr);
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    EXPECT_EQ(timeline_get()->view_x, 0);
    EXPECT_EQ(timeline_get()->view_y, 0);
    EXPECT_EQ(song_changed(), 0);
    EXPECT_EQ(kvarel_current_engine, engine());
    int vx = -1, vy = -1;
    sound_net_get_view(&vx, &vy);
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
}

TEST_F(MainMenuTest, PatternSubmenuSetsChannelsLinesAndClears)
{
    struct size_case {
        int submenu_item, choice, want_channels, want_lines;
    } cases[] = {{1, 8, 16, 32}, {1, 0, 1, 32}, {2, 8, 1, 256}, {2, 3, 1, 64}};
    for (const size_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.submenu_item << "/" << c.choice);
        menu(MAIN_MENU_PATTERN, {[&] { choose_item(wm(), c.submenu_item); }, [&] { choose_item(wm(), c.choice); }});
        EXPECT_EQ(engine()->patterns[0]->channels, c.want_channels);
        EXPECT_EQ(engine()->patterns[0]->lines, c.want_lines);
    }
    change_song();
    // Item 0 clears the pattern only after a question; answering 'n' must leave note 50 in place.
    menu(MAIN_MENU_PATTERN, {[&] { choose_item(wm(), 0); }, [&] { answer('n'); }});
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 50);
    menu(MAIN_MENU_PATTERN, {[&] { choose_item(wm(), 0); }, [&] { answer('y'); }});
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);

    // Without a current pattern neither submenu opens.
    app->current_pattern = -1;
    // With an empty script, neither item may open anything that waits for an answer.
    menu(MAIN_MENU_PATTERN, {});
    menu(MAIN_MENU_EDIT, {});
}

TEST_F(MainMenuTest, EditSubmenuSelectsAndCopies)
{
    grid_data *gd = static_cast<grid_data *>(pattern_grid_win->data);
    menu(MAIN_MENU_EDIT, {[&] { choose_item(wm(), 0); }});
    EXPECT_EQ(gd->sel_x1, 0);
    // Select all spans every channel, from 0 to channels - 1, while sel_y2 equals the line count
    // itself.
    EXPECT_EQ(gd->sel_x2, engine()->patterns[0]->channels - 1);
    EXPECT_EQ(gd->sel_y2, engine()->patterns[0]->lines);
    change_song();
    // Cut empties the cell and keeps its note in the grid's clip.
    menu(MAIN_MENU_EDIT, {[&] { choose_item(wm(), 2); }}); // Cut
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    ASSERT_NE(gd->clip, nullptr);
    EXPECT_EQ(gd->clip[0].note, 50);
}

TEST_F(MainMenuTest, SongPropertiesSendTempoAndKeepTheName)
{
    menu(MAIN_MENU_PROPERTIES, {});
    editor_data *ed = static_cast<editor_data *>(editor_win->data);
    ASSERT_NE(ed->song_props_win, nullptr);
    EXPECT_TRUE(ed->song_props_win->visible);
    auto *sp = static_cast<song_props *>(ed->song_props_win->childs[0]->data);
    take_live_events();
    struct tempo_case {
        int bpm, speed, sent_bpm, sent_speed;
    } cases[] = {{10, 0, 32, 1}, {200, 31, 200, 31}, {32, 1, 32, 1}};
    for (const tempo_case &c : cases) {
        scrollbar_set_pos(sp->bpm_bar, c.bpm, wm());
        scrollbar_set_pos(sp->speed_bar, c.speed, wm());
        // Only the bpm bar's action runs, yet both values are expected, so it sends the speed as
        // well.
        sp->bpm_bar->action_handler(sp->bpm_bar->action_data, sp->bpm_bar, wm());
        std::vector<kvarel_note> events = take_live_events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].ctl, KVAREL_FX_TEMPO);
        EXPECT_EQ(events[0].ctl_val, c.sent_bpm);
        EXPECT_EQ(events[1].ctl, KVAREL_FX_TEMPO);
        EXPECT_EQ(events[1].ctl_val, c.sent_speed);
        // OR-ing the three fields checks that note, velocity and synth are all zero.
        EXPECT_EQ(events[0].note | events[0].vel | events[0].synth, 0);
        EXPECT_EQ(engine()->bpm, c.sent_bpm) << "the song's own tempo, which the file stores";
        EXPECT_EQ(engine()->speed, c.sent_speed);
    }
    // The longer name checks that the engine's name keeps the whole text, not just what fit
    // before.
    for (const char *name : {"Short", "A much longer song name than the block held"}) {
        text_set(sp->name_field, name, wm());
        sp->name_field->action_handler(sp->name_field->action_data, sp->name_field, wm());
        ASSERT_NE(engine()->name, nullptr);
        EXPECT_STREQ(engine()->name, name);
    }
    EXPECT_EQ(song_changed(), 1) << "a new name is a change";
    // Closed by its button, reopened by the menu: the same window.
    window *frame = ed->song_props_win;
    tap_on(sp->close_button);
    drain();
    EXPECT_FALSE(frame->visible);
    menu(MAIN_MENU_PROPERTIES, {});
    EXPECT_EQ(ed->song_props_win, frame);
    EXPECT_TRUE(frame->visible);
}

TEST_F(MainMenuTest, LevelsAndKeyboardToggle)
{
    grid_data *gd = static_cast<grid_data *>(pattern_grid_win->data);
    editor_data *ed = static_cast<editor_data *>(editor_win->data);
    menu(MAIN_MENU_LEVELS, {});
    EXPECT_EQ(gd->levels, 1);
    menu(MAIN_MENU_LEVELS, {});
    EXPECT_EQ(gd->levels, 0);
    menu(MAIN_MENU_KEYBOARD, {});
    ASSERT_NE(ed->keyboard_win, nullptr);
    EXPECT_TRUE(ed->keyboard_win->visible);
    EXPECT_TRUE(ed->keyboard_win->flags & WF_ON_TOP);
    // The keyboard's bottom edge sits on the screen's bottom edge, at x 0.
    EXPECT_EQ(ed->keyboard_win->y + ed->keyboard_win->ysize, wm()->root->ysize) << "along the screen's bottom";
    EXPECT_EQ(ed->keyboard_win->x, 0);
    EXPECT_EQ(ed->keyboard_win->childs[0]->ysize, 64);
    window *k = ed->keyboard_win;
    menu(MAIN_MENU_KEYBOARD, {});
    EXPECT_FALSE(k->visible);
    menu(MAIN_MENU_KEYBOARD, {});
    EXPECT_TRUE(k->visible);
    EXPECT_EQ(ed->keyboard_win, k);
}

TEST_F(MainMenuTest, ExitAsksBeforeDiscardingChanges)
{
    menu(MAIN_MENU_EXIT, {[&] { answer('n'); }});
    EXPECT_EQ(wm()->exit_request, 0);
    // The song is unchanged here, so exit is the only question asked.
    menu(MAIN_MENU_EXIT, {[&] {
                              EXPECT_EQ(dialog_text(wm()), "Exit to OS?");
                              answer('y');
                          }});
    // run() clears the request it checks; look at it inside instead.
    int asked = 0, requested = 0;
    change_song();
    // With a changed song two questions follow: exit first, then discard; 'n' to the discard keeps
    // the studio running.
    script = {[&] { answer('y'); },
              [&] {
                  asked = dialog_text(wm()).find("Discard") != std::string::npos;
                  answer('n');
              }};
    script_at = 0;
    main_menu_run(MAIN_MENU_EXIT, wm());
    requested = wm()->exit_request;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(requested, 0) << "Keep: the studio stays";
    script = {[&] { answer('y'); }, [&] { answer('y'); }};
    script_at = 0;
    main_menu_run(MAIN_MENU_EXIT, wm());
    EXPECT_EQ(wm()->exit_request, 1);
    // Clears the exit request and the script so nothing is left pending once this test ends.
    wm()->exit_request = 0;
    script.clear();
}

} // namespace
