// The song history in the whole studio: every editor's gesture undone and redone back
// to the same song bytes, Ctrl+Z / Ctrl+Y / Ctrl+Shift+Z and the Edit menu's labels, an
// edit no editor recorded, the step and memory limits, Load and New song clearing the
// history, a playing song that keeps playing, and the Sampler's window kept across an
// undo of a sample edit.
#include "studio_rig.h"

#include <algorithm>
#include <cstring>

#include "app/pattern_private.h"

namespace {

using namespace studio_test;
using namespace std::string_literals;

// The timeline's selection lives in the slot flags of the file but is not part of the
// history (a restore leaves it as it is): song bytes are compared without it.
std::string without_selection(std::string b)
{
    // Walks the file as a chain of chunks. Each chunk is an 8-byte header (a four-byte tag, then a
    // 32-bit size read in host byte order) followed by `size` bytes. The loop stops once fewer
    // than 8 bytes remain for a header. For example, a chunk of size 4 at pos 0 moves pos to 12.
    size_t pos = 0;
    while (pos + 8 <= b.size()) {
        uint32_t id, size;
        std::memcpy(&id, b.data() + pos, 4);
        std::memcpy(&size, b.data() + pos + 4, 4);
        // Only a "PFFF" chunk of exactly 4 bytes has its first payload byte changed, and only its
        // selected bit is cleared. The tag is matched on the raw bytes, and every other chunk
        // passes through unchanged.
        if (std::memcmp(b.data() + pos, "PFFF", 4) == 0 && size == 4)
            b[pos + 8] = static_cast<char>(b[pos + 8] & ~KVAREL_INFO_SELECTED);
        pos += 8 + size;
    }
    return b;
}

// Test fixture on top of studio_rig. Its helpers turn the current song into comparable bytes, send
// keyboard shortcuts, read the open popup, drag the pen, build a Sampler with a known sample, and
// open property windows.
class UndoTest : public studio_rig {
protected:
    std::string song()
    {
        // Writes the song into a 4 MiB in-memory buffer (1 << 22 bytes) and keeps only the bytes
        // v3_tell reports as written, with the selection bit masked out. Comparing these strings
        // is how every test here judges "the same song".
        std::vector<char> buffer(1 << 22);
        int handle = v3_open_in_memory(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(kvarel_write_song(handle, engine()), 0);
        const int size = v3_tell(handle);
        v3_close(handle);
        return without_selection(std::string(buffer.data(), static_cast<size_t>(size)));
    }
    void ctrl_key(int letter, bool shift = false)
    {
        // Shift goes down before control and comes up after it, so the letter arrives with both
        // modifiers held. The final drain() lets the handlers run before the test checks the song.
        if (shift)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
        // The letter maps to a key code by its offset from SYSKEY_A, so 'z' gives SYSKEY_A + 25
        // and 'y' gives SYSKEY_A + 24.
        press(SYSKEY_A + (letter - 'a'));
        headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
        if (shift)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
        drain();
    }
    // Taps item `i` of the open popup menu.
    void choose_item(int i) { studio_test::choose_item(wm(), i); }
    // Returns the items of the first visible root child driven by popup_handler, or an empty
    // vector when no popup is open. Each label is read as a NUL-terminated string from the shared
    // text buffer at that item's start offset.
    std::vector<std::string> popup_items()
    {
        for (int k = 0; wm()->root && k < wm()->root->childs_num; k++) {
            window *w = wm()->root->childs[k];
            if (w->visible && w->handler == popup_handler) {
                auto *d = static_cast<popup_data *>(w->data);
                std::vector<std::string> out;
                for (int i = 0; i < d->item_count; i++)
                    out.push_back(d->item_text + d->item_start[i]);
                return out;
            }
        }
        return {};
    }
    void drag(int x0, int y0, int x1, int y1)
    {
        // The pen passes through the midpoint before reaching the end point, so the editor sees
        // movement between the press and the release.
        pen_down(x0, y0);
        pen_move((x0 + x1) / 2, (y0 + y1) / 2);
        pen_move(x1, y1);
        pen_up(x1, y1);
    }
    // Adds a Sampler with one 16-bit sample of `frames` frames 0, 1, 2, ...; its slot.
    int sampler_with_sample(int frames)
    {
        const int slot = add_synth_of_type(MODNET_TYPE_SAMPLER, wm());
        EXPECT_GE(slot, 0);
        // Returns -1 when the Sampler could not be added, after recording a failed expectation;
        // callers assert on the result.
        if (slot < 0)
            return -1;
        auto *sd = static_cast<sampler_data *>(net()->synths[slot].data);
        // The header and data chunks are created and filled under the Sampler's lock. The single
        // undo_record after unlocking makes the whole load one "load sample" step.
        mutex_lock(&sd->lock);
        auto *head = static_cast<sampler_sample *>(
            modnet_new_chunk(slot, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net()));
        auto *data = static_cast<int16_t *>(
            modnet_new_chunk(slot, sampler_data_chunk(0), frames * 2, SAMPLER_DATA_16BIT, net()));
        head->length = frames;
        head->volume = 64;
        head->type = SAMPLER_TYPE_16BIT;
        // Frame i holds i * 7, so a 3000-frame sample ends at 2999 * 7 = 20993. The first and last
        // frames therefore differ, and reversing the sample changes the song bytes.
        for (int i = 0; i < frames; i++)
            data[i] = static_cast<int16_t>(i * 7);
        // The instrument is marked as holding one sample only when its chunk exists.
        if (auto *ins = static_cast<sampler_instrument *>(modnet_get_chunk(slot, SAMPLER_INSTRUMENT_CHUNK, net())))
            ins->samples_num = 1;
        mutex_unlock(&sd->lock);
        undo_record("load sample");
        return slot;
    }
    // What a sample editor command does: the data changed under the lock, one step.
    void reverse_sample(int slot)
    {
        auto *sd = static_cast<sampler_data *>(net()->synths[slot].data);
        mutex_lock(&sd->lock);
        int size = 0;
        // The chunk size is in bytes; with 16-bit frames, size / 2 is the frame count. For
        // example, 6000 bytes reverse 3000 frames.
        modnet_get_chunk_info(slot, sampler_data_chunk(0), net(), &size, nullptr);
        auto *data = static_cast<int16_t *>(modnet_get_chunk(slot, sampler_data_chunk(0), net()));
        std::reverse(data, data + size / 2);
        mutex_unlock(&sd->lock);
        // Recording after the unlock makes the step's label "reverse", which the gesture test
        // expects the history to report.
        undo_record("reverse");
    }
    grid_data *gd() { return pattern_grid_data(); }
    // Synth properties of `slot`, opened by a double tap on its box.
    void open_synth_props(int slot)
    {
        int x, y;
        box_centre(slot, &x, &y);
        // The test clock advances 300 ms before the two down/up pairs at the box centre, which
        // form the double tap.
        clock_ms += 300;
        for (int i = 0; i < 2; i++) {
            headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, x, y, PEN_LEFT);
            headless_wm::send(DISPLAY_MSG_BUTTON_UP, x, y, PEN_LEFT);
        }
        h.drain();
        ASSERT_NE(open_frame(wm(), synth_props_handler), nullptr);
    }
    int sampler = -1; // slot of the Sampler a test added
    song_props *props()
    {
        // Opens song properties through the main menu and returns the data of the window's first
        // child. Returns null when the pattern editor or its properties window is missing.
        main_menu_run(MAIN_MENU_PROPERTIES, wm());
        editor_data *ed = pattern_editor_data();
        return ed && ed->song_props_win ? static_cast<song_props *>(ed->song_props_win->childs[0]->data) : nullptr;
    }
};

// One gesture under test. `setup` runs first and is recorded as a step of its own; `act` must then
// add exactly one step, named `label`.
struct action_case {
    const char *label; // what the Edit menu names the step
    std::function<void()> setup, act;
};

TEST_F(UndoTest, EveryEditorsGestureIsOneStepUndoneAndRedoneToTheSameBytes)
{
    auto none = [] {};
    const std::vector<action_case> cases = {
        {"typing", [this] { app->record_mode = 1; },
         [this] {
             // A key down then a key up of 'q' in record mode enter one note, which the history
             // names "typing".
             pattern_key_input(-1, 'q', 1, 1, wm());
             pattern_key_input(-1, 'q', 0, 1, wm());
         }},
        {"paste",
         [this] {
             // Puts notes 40..43 in the first cell of rows 0..3, so the copied block is not empty.
             // Adding l * data_xsize steps one row at a time.
             for (int l = 0; l < 4; l++)
                 engine()->patterns[0]->data[l * engine()->patterns[0]->data_xsize].note = static_cast<uint8_t>(40 + l);
             // Selects column 0, rows 0 to 4, and copies it. The cursor then moves to row 8, so
             // the paste writes over different rows.
             gd()->sel_x1 = gd()->sel_x2 = 0;
             gd()->sel_y1 = 0;
             gd()->sel_y2 = 4;
             operation_with_selection(PATTERN_OP_COPY);
             pattern_set_cursor_line(8, wm());
         },
         [this] { operation_with_selection(PATTERN_OP_PASTE); }},
        {"transpose up",
         [this] {
             // Note 30 in the first cell gives the transpose something to raise inside columns
             // 0..3, rows 0..16.
             engine()->patterns[0]->data[0].note = 30;
             gd()->sel_x1 = 0;
             gd()->sel_x2 = 3;
             gd()->sel_y1 = 0;
             gd()->sel_y2 = 16;
         },
         [this] { operation_with_selection(PATTERN_OP_TRANSPOSE_UP); }},
        {"number of lines", none,
         [this] {
             // run is given one tap per menu as they open: item 2 of the Pattern menu, then item 3
             // of the menu that follows.
             run({[&] { choose_item(2); }, [&] { choose_item(3); }}, [&] { main_menu_run(MAIN_MENU_PATTERN, wm()); });
         }},
        {"new pattern", none, [this] { timeline_menu_action(0, wm()); }},
        {"clone patterns", [this] { engine()->infos[0].flags |= KVAREL_INFO_SELECTED; },
         [this] { timeline_menu_action(2, wm()); }},
        {"delete patterns",
         [this] {
             // Creates a spare pattern and makes it the only selected slot, so the delete removes
             // that pattern and leaves pattern 0 for the later cases.
             const int slot = kvarel_new_pattern(16, 2, 64, 0, engine());
             ASSERT_GE(slot, 0);
             for (int i = 0; i < engine()->slot_count; i++)
                 engine()->infos[i].flags &= ~KVAREL_INFO_SELECTED;
             engine()->infos[slot].flags |= KVAREL_INFO_SELECTED;
         },
         [this] { run({[] { answer('y'); }}, [&] { timeline_menu_action(1, wm()); }); }},
        {"paste patterns",
         [this] {
             engine()->infos[0].flags |= KVAREL_INFO_SELECTED;
             kvarel_copy_selected_patterns(engine());
             timeline_set_view(200, 40, wm());
         },
         [this] { timeline_menu_action(4, wm()); }},
        {"move patterns",
         [this] {
             // Hides the sound net editor and redraws, so the timeline takes that area. A scale of
             // 128 and a view at 0,0 give the drag a known starting layout.
             win_hide(app->sound_net_editor, wm());
             wm_update_regions(wm());
             win_redraw(wm()->root, wm());
             timeline_data *tl = timeline_get();
             tl->scale_x = tl->scale_y = 128;
             tl->view_x = tl->view_y = 0;
         },
         [this] {
             window *v = timeline_get()->self;
             // The drag starts 2 pixels right of and below the timeline's centre and moves 40
             // right and 8 down. The net editor is shown again afterwards for the synth cases that
             // follow.
             const int x = v->screen_x + v->xsize / 2 + 2, y = v->screen_y + v->ysize / 2 + 2;
             drag(x, y, x + 40, y + 8);
             sound_net_show(wm());
         }},
        {"add synth", none, [this] { add_synth_of_type(MODNET_TYPE_ECHO, wm()); }},
        {"delete synth", [this] { tap_slot(2); },
         [this] { run({[] { answer('y'); }}, [&] { sound_net_delete_selected(wm()); }); }},
        {"move synth", none,
         [this] {
             int x, y;
             // Drags synth 1's box 30 pixels right and 20 down from its centre.
             box_centre(1, &x, &y);
             drag(x, y, x + 30, y + 20);
         }},
        {"link synths", [this] { tap_slot(1); },
         [this] {
             // With synth 1 selected, the link button followed by a tap on slot 0 links the two
             // synths.
             tap_window(nd()->link_button);
             tap_slot(0);
         }},
        {"rename synth", [this] { open_synth_props(1); },
         [this] {
             // The field's action handler is called directly, as the field does on each change.
             // Closing the window afterwards ends the typing step.
             auto *sp = static_cast<synth_props *>(open_frame(wm(), synth_props_handler)->data);
             text_set(sp->name_field, "Lead", wm());
             sp->name_field->action_handler(sp->name_field->action_data, sp->name_field, wm());
             tap_window(sp->close_button);
         }},
        {"synth tuning", [this] { open_synth_props(1); },
         [this] {
             auto *sp = static_cast<synth_props *>(open_frame(wm(), synth_props_handler)->data);
             scrollbar_set_pos(sp->finetune_bar, 300, wm());
             sp->finetune_bar->action_handler(sp->finetune_bar->action_data, sp->finetune_bar, wm());
             tap_window(sp->close_button);
         }},
        {"controller", [this] { tap_slot(1); },
         [this] {
             window *bar = cd()->bars[GENERATOR_CTL_VOLUME];
             // The drag starts control_size + 2 pixels inside the volume bar's left edge, at its
             // vertical middle, and moves 20 pixels right.
             const int y = bar->screen_y + bar->ysize / 2, x0 = bar->screen_x + wm()->control_size + 2;
             drag(x0, y, x0 + 20, y);
         }},
        {"mute", [this] { tap_slot(1); },
         [this] { tap(ctrls_win->screen_x + ctrls_win->xsize - 26, ctrls_win->screen_y + 4); }},
        {"master volume", none,
         [this] { tap(app->volume_win->screen_x + app->volume_win->xsize / 4, app->volume_win->screen_y + 2); }},
        {"tempo", none,
         [this] {
             song_props *sp = props();
             ASSERT_NE(sp, nullptr);
             // Moves the tempo bar to 90 and reports the change through the bar's own action
             // handler.
             scrollbar_set_pos(sp->bpm_bar, 90, wm());
             sp->bpm_bar->action_handler(sp->bpm_bar->action_data, sp->bpm_bar, wm());
         }},
        {"song name", none,
         [this] {
             song_props *sp = props();
             ASSERT_NE(sp, nullptr);
             text_set(sp->name_field, "Night tune", wm());
             sp->name_field->action_handler(sp->name_field->action_data, sp->name_field, wm());
         }},
        {"reverse", [this] { sampler = sampler_with_sample(3000); },
         [this] { reverse_sample(sampler); }},
    };
    // All cases share one song and run in order. Each case ends in its "after" state, and the next
    // case's setup builds on that song.
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.label);
        c.setup();
        // Recording right after setup gives setup's changes their own step, so the act's step is
        // counted and named on its own.
        undo_record("setup");
        const std::string before = song();
        const int steps = undo_steps_available();
        c.act();
        const std::string after = song();
        ASSERT_TRUE(before != after) << "the gesture changed the song";
        EXPECT_EQ(undo_steps_available(), steps + 1) << "one gesture, one step";
        ASSERT_NE(undo_label(), nullptr);
        EXPECT_STREQ(undo_label(), c.label);

        // Undo, redo by Ctrl+Y, undo again, and redo by Ctrl+Shift+Z must each land on the exact
        // bytes, so both redo shortcuts are checked against the same step.
        ctrl_key('z');
        EXPECT_TRUE(song() == before) << "undone to the bytes before";
        ASSERT_NE(redo_label(), nullptr);
        EXPECT_STREQ(redo_label(), c.label);
        ctrl_key('y');
        EXPECT_TRUE(song() == after) << "redone to the bytes after";
        ctrl_key('z');
        EXPECT_TRUE(song() == before) << "undone to the bytes before";
        ctrl_key('z', true); // Ctrl+Shift+Z redoes too
        EXPECT_TRUE(song() == after) << "redone to the bytes after";
        // A restore must leave the fixture's engine as the current engine, not some other engine
        // object.
        EXPECT_EQ(kvarel_current_engine, engine());
    }
}

} // namespace

TEST_F(UndoTest, EditMenuNamesTheStepsAndRunsThem)
{
    app->record_mode = 1;
    pattern_key_input(-1, 'q', 1, 1, wm());
    pattern_key_input(-1, 'q', 0, 1, wm());
    // The typed note is kept, so the redo can be checked to bring back that exact value.
    const uint8_t typed = engine()->patterns[0]->data[0].note;
    ASSERT_NE(typed, 0);

    std::vector<std::string> items;
    // Inside the menu callback the popup's items are read and a screenshot is taken before Undo is
    // chosen. The Edit menu must hold 12 items.
    run({[&] {
            items = popup_items();
            EXPECT_EQ(display_headless_screenshot("undo_edit_menu.png"), 0);
            choose_item(EDIT_MENU_UNDO);
        }},
        [&] { main_menu_run(MAIN_MENU_EDIT, wm()); });
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[EDIT_MENU_UNDO], "Undo typing");
    EXPECT_EQ(items[EDIT_MENU_REDO], "Redo");
    // Undoing the typing clears the cell back to 0.
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);

    run({[&] {
            items = popup_items();
            choose_item(EDIT_MENU_REDO);
        }},
        [&] { main_menu_run(MAIN_MENU_EDIT, wm()); });
    ASSERT_EQ(items.size(), 12u);
    // After the undo and then the redo, the labels have swapped: Undo names no step and Redo names
    // "typing".
    EXPECT_EQ(items[EDIT_MENU_UNDO], "Undo");
    EXPECT_EQ(items[EDIT_MENU_REDO], "Redo typing");
    EXPECT_EQ(engine()->patterns[0]->data[0].note, typed);
}

TEST_F(UndoTest, TypingANameIsOneStepUntilSomethingElseHappens)
{
    // Recording first closes any earlier step, so `start` counts from a settled history.
    undo_record("setup");
    const int start = undo_steps_available();
    open_synth_props(1);
    auto *sp = static_cast<synth_props *>(open_frame(wm(), synth_props_handler)->data);
    // The field reports every change as it is typed.
    auto type = [&](const char *text) {
        text_set(sp->name_field, text, wm());
        sp->name_field->action_handler(sp->name_field->action_data, sp->name_field, wm());
    };
    // Four reports from the field, one per letter, still add only one step.
    for (const char *t : {"L", "Le", "Lea", "Lead"})
        type(t);
    EXPECT_EQ(undo_steps_available(), start + 1) << "one name typed, one step";
    EXPECT_STREQ(net()->synths[1].name, "Lead");

    ctrl_key('z');
    EXPECT_STRNE(net()->synths[1].name, "Lead");
    EXPECT_STRNE(net()->synths[1].name, "Lea") << "the whole name is undone, not its last letter";
    // After an undo, typing again is a new step (the one undone stays redoable until then).
    type("Pad");
    EXPECT_EQ(undo_steps_available(), start + 1);
    undo_record("setup 2"); // anything else in between ends the typing step
    type("Pads");
    // "Pads" is therefore a step of its own, and undoing it returns the name to "Pad".
    EXPECT_EQ(undo_steps_available(), start + 2);
    ctrl_key('z');
    EXPECT_STREQ(net()->synths[1].name, "Pad");
    tap_window(sp->close_button);
}

TEST_F(UndoTest, AnEditNoEditorRecordedIsUndoneAsAStepOfItsOwn)
{
    app->record_mode = 1;
    pattern_key_input(-1, 'q', 1, 1, wm());
    pattern_key_input(-1, 'q', 0, 1, wm());
    const std::string typed = song();
    engine()->patterns[0]->data[5 * engine()->patterns[0]->data_xsize].note = 77; // behind the history's back
    const std::string changed = song();
    // The first undo takes back only the unrecorded change, leaving "typing" as the next step to
    // undo.
    ctrl_key('z');
    EXPECT_TRUE(song() == typed) << "the unrecorded edit alone is taken back";
    EXPECT_STREQ(undo_label(), "typing");
    ctrl_key('y');
    EXPECT_TRUE(song() == changed);
    // The first undo again takes back the unrecorded edit and the second takes back the typing,
    // leaving nothing to undo.
    ctrl_key('z');
    ctrl_key('z');
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    EXPECT_EQ(undo_label(), nullptr);
    ctrl_key('z'); // nothing left: nothing happens
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
}

TEST_F(UndoTest, HistoryKeepsToItsStepAndMemoryLimits)
{
    // Step i writes 20 + i into the first cell of row i and records it, so n calls make n steps,
    // each with a different song.
    auto type_steps = [&](int n) {
        for (int i = 0; i < n; i++) {
            engine()->patterns[0]->data[i * engine()->patterns[0]->data_xsize].note = static_cast<uint8_t>(20 + i);
            undo_record("typing");
        }
    };
    // From the profile at every new history: "undo_steps", "undo_memory" (MB); a value
    // out of range falls back to the default.
    struct profile_case {
        const char *steps, *memory;
        int typed, kept;
    } profile_cases[] = {{"2", "64", 4, 2}, {"0", "64", 4, 4}, {"100000000", "8", 3, 3}, {"3", "-5", 5, 3}};
    for (const profile_case &c : profile_cases) {
        SCOPED_TRACE(c.steps);
        // The profile is replaced before undo_reset, so the new history reads these two values.
        profile_close(nullptr);
        profile_new(nullptr);
        profile_add_value("undo_steps", c.steps, nullptr);
        profile_add_value("undo_memory", c.memory, nullptr);
        kvarel_pattern *p = engine()->patterns[0];
        // Clears pattern 0, so each case's steps change the song from the same empty start.
        std::memset(p->data, 0, sizeof(kvarel_note) * static_cast<size_t>(p->data_xsize) * p->data_ysize);
        undo_reset();
        type_steps(c.typed);
        EXPECT_EQ(undo_steps_available(), c.kept);
    }
    profile_close(nullptr); // empty again, as the other tests expect it

    // Sets the limits directly: 3 steps and 64 MiB (64 << 20 bytes).
    undo_set_limits(3, int64_t{64} << 20);
    type_steps(6);
    EXPECT_EQ(undo_steps_available(), 3);
    // Five undos against three stored steps: the last two find nothing and change nothing.
    for (int i = 0; i < 5; i++)
        ctrl_key('z');
    // Three steps back: cells 3..5 gone, 0..2 still there.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(engine()->patterns[0]->data[i * engine()->patterns[0]->data_xsize].note, i < 3 ? 20 + i : 0) << i;

    // A large pattern makes every step cost its cells: the memory limit drops old steps.
    kvarel_pattern_set_number_of_lines(0, 256, engine());
    kvarel_pattern_set_number_of_channels(0, 16, engine());
    undo_record("number of lines");
    const int64_t one_pattern = int64_t{256} * 16 * 8;
    undo_set_limits(100, 5 * one_pattern);
    type_steps(40);
    // After 40 steps the memory cap leaves at least one step but fewer than five.
    EXPECT_LE(undo_memory_used(), 5 * one_pattern);
    EXPECT_GE(undo_steps_available(), 1);
    EXPECT_LT(undo_steps_available(), 5);
    // Puts the default limits back for the tests that follow.
    undo_set_limits(UNDO_DEFAULT_STEPS, int64_t{UNDO_DEFAULT_MEMORY_MB} << 20);
}

TEST_F(UndoTest, NewSongAndLoadStartANewHistory)
{
    const std::string dir = test_scratch_dir("undo");
    engine()->patterns[0]->data[0].note = 50;
    undo_record("typing");
    // Saves the song with note 50 so that Load can bring it back later in this test.
    ASSERT_EQ(kvarel_save_song((dir + "a.kvarel").c_str(), engine()), 0);
    run({[] { answer('y'); }}, [&] { main_menu_run(MAIN_MENU_NEW, wm()); }); // one question: Discard
    EXPECT_EQ(undo_label(), nullptr);
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    ctrl_key('z');
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0) << "New song cannot be undone into the old song";

    engine()->patterns[0]->data[0].note = 60;
    undo_record("typing");
    // Writes the scratch folder's path into the kvarel_song_l file before Load runs, so the file
    // dialog can pick "a" from that folder.
    std::string bytes = "/\0/\0"s + dir.substr(1) + '\0' + "\xff\xff\xff\xff"s + "0:/\0\0\xff\xff\xff\xff"s;
    ASSERT_TRUE(test_write_file("kvarel_song_l", bytes));
    // The first answer discards the current song; the file "a" is then chosen and confirmed.
    run({[] { answer('y'); }, [&] { choose_file(wm(), "a"); }, [&] { confirm_file(wm()); }},
        [&] { main_menu_run(MAIN_MENU_LOAD, wm()); });
    // The loaded song has note 50 back and an empty history, so Ctrl+Z leaves it unchanged.
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 50);
    EXPECT_EQ(undo_label(), nullptr);
    EXPECT_EQ(redo_label(), nullptr);
    ctrl_key('z');
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 50);
}

TEST_F(UndoTest, PlayingSongKeepsPlayingAndTheSamplersWindowStays)
{
    const int sampler = sampler_with_sample(2000);
    ASSERT_GE(sampler, 0);
    // The GUI window and the module data pointers are kept, to check that the in-place undo keeps
    // the same objects.
    window *gui = net()->synths[sampler].gui_window;
    void *data = net()->synths[sampler].data;
    ASSERT_EQ(kvarel_queue_play(engine()), 1);
    // Forty pumps advance playback, so a line above 0 shows the song is really moving.
    for (int i = 0; i < 40; i++)
        pump();
    ASSERT_EQ(engine()->playing.load(), 1);
    const int line = engine()->line.load();
    ASSERT_GT(line, 0);

    // In place: a sample edit undone while playing; the module and its window stay.
    const std::string before = song();
    reverse_sample(sampler);
    ctrl_key('z');
    EXPECT_TRUE(song() == before);
    EXPECT_EQ(net()->synths[sampler].gui_window, gui);
    EXPECT_EQ(net()->synths[sampler].data, data);
    pump();
    EXPECT_EQ(engine()->playing.load(), 1);

    // Patterns swapped: playback starts again at its line.
    engine()->patterns[0]->data[0].note = 61;
    // Undoing a pattern cell swaps the patterns in. Playback must go on at or past the line it had
    // reached.
    undo_record("typing");
    ctrl_key('z');
    pump();
    EXPECT_EQ(engine()->playing.load(), 1);
    EXPECT_GE(engine()->line.load(), line);

    // The song's own tempo cells change the tempo as it plays: that is no edit, and
    // Ctrl+Z takes back the last gesture at once.
    engine()->patterns[0]->data[0].note = 62;
    undo_record("typing");
    // Sets the tempo directly, as the song's tempo cells do while it plays. The undo must not stop
    // at that change; it takes back the typing, which then shows as the redo step.
    engine()->bpm.store(99);
    ctrl_key('z');
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 0);
    EXPECT_STREQ(redo_label(), "typing");

    // The network rebuilt (a synth added, then undone): still playing.
    add_synth_of_type(MODNET_TYPE_REVERB, wm());
    // Adding a synth and undoing it rebuilds the network. The song must then match the bytes taken
    // before the sample edit, since every later step has been undone.
    ctrl_key('z');
    pump();
    EXPECT_EQ(engine()->playing.load(), 1);
    EXPECT_TRUE(song() == before);
    kvarel_stop_paused(engine());
}

TEST_F(UndoTest, SongOfSeveralMegabytesComesBackByteForByte)
{
    // Larger than the history's first working buffer: the song is written in more than
    // one try, and every step must still hold the whole song.
    const int sampler = sampler_with_sample(900000);
    ASSERT_GE(sampler, 0);
    const std::string before = song();
    ASSERT_GT(before.size(), 1800000u);
    reverse_sample(sampler);
    const std::string after = song();
    ctrl_key('z');
    EXPECT_TRUE(song() == before);
    ctrl_key('y');
    EXPECT_TRUE(song() == after);
    // Four steps (start, Sampler added, sample loaded, reversed) hold two sample data
    // pieces and one copy of the rest; whole copies would be well over three songs.
    EXPECT_LT(undo_memory_used(), static_cast<int64_t>(2 * before.size() + 200000));
}

TEST_F(UndoTest, SampleEditorStaysOpenAcrossTheUndoOfItsCommand)
{
    const int sampler = sampler_with_sample(3000);
    ASSERT_GE(sampler, 0);
    // Selecting the Sampler and rebuilding the controls gives it a GUI window, with the edit
    // button tapped next.
    selected_synth = sampler;
    ctrls_rebuild(wm());
    wm_update_regions(wm());
    win_redraw(wm()->root, wm());
    drain();
    window *gui = net()->synths[sampler].gui_window;
    ASSERT_NE(gui, nullptr);
    auto *g = static_cast<sampler_gui_data *>(gui->data);
    tap_window(g->edit_button);
    ASSERT_NE(g->dialog, nullptr);
    ASSERT_TRUE(g->dialog->visible) << "the Sample editor is open";
    window *dialog = g->dialog;
    // The right-hand wave view of the editor is the target the menu commands act on.
    auto *ed = static_cast<sample_editor_data *>(dialog->childs[0]->data);
    auto *view = static_cast<wave_data *>(ed->samples_right->data);

    const std::string before = song();
    // Select all, then reverse, just as the editor's menu runs them.
    sample_editor_do_menu_command(SAMPLE_CMD_SELECT_ALL, view, wm());
    sample_editor_do_menu_command(SAMPLE_CMD_REVERSE, view, wm());
    const std::string after = song();
    ASSERT_TRUE(after != before) << "the command changed the sample";
    ASSERT_NE(undo_label(), nullptr);

    ctrl_key('z');
    EXPECT_TRUE(song() == before);
    // After the undo the same dialog object must still be present and visible, and the Sampler
    // keeps its GUI window.
    EXPECT_EQ(g->dialog, dialog);
    EXPECT_TRUE(dialog->visible) << "the Sample editor stays open";
    EXPECT_EQ(display_headless_screenshot("undo_sample_editor.png"), 0);
    EXPECT_EQ(net()->synths[sampler].gui_window, gui);
    ctrl_key('y');
    EXPECT_TRUE(song() == after);
    EXPECT_TRUE(dialog->visible);
}

namespace {

// Undo and redo of every kind of restore (patterns swapped, a synth in place, the
// network rebuilt) while the audio thread plays the song; under ThreadSanitizer this
// shows the history never touches what the audio thread uses without the stream paused.
TEST_F(UndoTest, ThreadUndoAndRedoWhileTheAudioThreadPlays)
{
    const int sampler = sampler_with_sample(4000);
    ASSERT_GE(sampler, 0);
    clock_under_pause = true;
    // Starts the headless audio thread, so the engine renders while the test edits, undoes and
    // redoes.
    ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
    kvarel_play(engine());
    ASSERT_EQ(engine()->playing.load(), 1);
    const std::string start = song();
    for (int round = 0; round < 6; round++) {
        sound_stream_stop(); // the cell as an editor writes it, away from a render
        engine()->patterns[0]->data[round * engine()->patterns[0]->data_xsize].note = static_cast<uint8_t>(30 + round);
        sound_stream_play();
        undo_record("typing");
        // Each round stacks three steps of three restore kinds: a pattern cell, an in-place sample
        // edit and a network rebuild. Three undos must return to `start`.
        reverse_sample(sampler);
        add_synth_of_type(MODNET_TYPE_FILTER, wm());
        for (int i = 0; i < 3; i++)
            ctrl_key('z');
        drain();
        EXPECT_TRUE(song() == start) << round;
        // Three redos and then three undos leave the song at `start` for the next round. Each
        // round writes its note, 30 + round, into a different row.
        for (int i = 0; i < 3; i++)
            ctrl_key('y');
        drain();
        for (int i = 0; i < 3; i++)
            ctrl_key('z');
    }
    EXPECT_EQ(engine()->playing.load(), 1) << "the song plays on";
    kvarel_stop(engine());
    // The audio thread is ended before the clock flag is cleared and the final comparison runs.
    sound_stream_headless_end_thread();
    clock_under_pause = false;
    EXPECT_TRUE(song() == start);
}

} // namespace
