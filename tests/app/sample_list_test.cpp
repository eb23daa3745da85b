// The sample list of the "Sample editor": property bars written into the selected
// sample (and refused for an empty slot), the slot grid and its Clear / Load / Save
// menu through the file dialog, damaged files told to the user with the sampler left as
// it was, saving over a file only on "Yes", the note map painted by a pen stroke to its
// edges, and the vibrato and fade bars.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sample_list_rig.h"

namespace studio_test {
namespace {

class SampleListTest : public sample_list_rig {
protected:
    void SetUp() override
    {
        sample_list_rig::SetUp();
        if (HasFatalFailure())
            return;
        list = make_list(sample_list_handler, 0, 0, 240, 400);
        show();
    }
    sample_list_data *ld() { return static_cast<sample_list_data *>(list->data); }
    // Presses the bar at its left end (0) or right end (its maximum) and lets go.
    void bar_to_end(window *bar, bool right)
    {
        const int cs = wm()->control_size, y = bar->screen_y + bar->ysize / 2;
        const int x = right ? bar->screen_x + bar->xsize - cs - 1 : bar->screen_x + cs;
        pen_down(x, y);
        pen_up(x, y);
    }
    sample_list_geometry geo() { return sample_list_geometry_of(list, wm()); }
    int grid_x(int s) { return list->screen_x + (s % 8) * geo().cell + geo().cell / 2; }
    int grid_y(int s) { return list->screen_y + geo().grid_y + (s / 8) * geo().cell + geo().cell / 2; }
    // Runs the slot menu's item `item` on the selected slot, with the script's answers.
    void slot_menu(int item, std::vector<std::function<void()>> then)
    {
        std::vector<std::function<void()>> steps = {[&, item] { choose_item(wm(), item); }};
        steps.insert(steps.end(), then.begin(), then.end());
        const int x = list->screen_x + 8 * geo().cell + 2 + geo().cell / 2;
        const int y = list->screen_y + geo().grid_y + geo().cell / 2;
        run(steps, [&] { pen_down(x, y); });
        pen_up(x, y);
    }
    window *list = nullptr;
};

TEST_F(SampleListTest, PropertyBarsWriteTheSelectedSampleAtTheirEnds)
{
    put_sample(0, 100);
    put_sample(3, 50);
    const sampler_sample before3 = *header(3);
    struct bar_case {
        int bar;
        bool right;
        int volume, panning, finetune, relative_note, loop;
    };
    // Each row moves one bar; the others keep what the sample had (40, 100, -5, 12, 1).
    const bar_case cases[] = {
        {0, false, 0, 100, -5, 12, 1},    {0, true, 64, 100, -5, 12, 1},   {1, false, 64, 0, -5, 12, 1},
        {1, true, 64, 255, -5, 12, 1},    {2, false, 64, 255, -128, 12, 1}, {2, true, 64, 255, 127, 12, 1},
        {3, false, 64, 255, 127, -84, 1}, {3, true, 64, 255, 127, 84, 1},  {4, true, 64, 255, 127, 84, 2},
        {4, false, 64, 255, 127, 84, 0},
    };
    for (const bar_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bar " << c.bar << (c.right ? " right" : " left"));
        bar_to_end(ld()->bars[c.bar], c.right);
        const sampler_sample *h = header(0);
        EXPECT_EQ(h->volume, c.volume);
        EXPECT_EQ(h->panning, c.panning);
        EXPECT_EQ(h->finetune, c.finetune);
        EXPECT_EQ(h->relative_note, c.relative_note);
        EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, c.loop);
        EXPECT_EQ(h->type & SAMPLER_TYPE_16BIT, SAMPLER_TYPE_16BIT) << "the loop bar keeps the data bits";
    }
    EXPECT_EQ(std::memcmp(header(3), &before3, sizeof before3), 0) << "only the selected sample changes";

    // Selecting sample 3 loads the bars from its header.
    pen_down(grid_x(3), grid_y(3));
    pen_up(grid_x(3), grid_y(3));
    ASSERT_EQ(ld()->selected_sample, 3);
    EXPECT_EQ(scrollbar_get_pos(ld()->bars[0]), 40);
    EXPECT_EQ(scrollbar_get_pos(ld()->bars[2]), -5 + 128);
    EXPECT_EQ(scrollbar_get_pos(ld()->bars[3]), 12 + 84);
    EXPECT_EQ(scrollbar_get_pos(ld()->bars[4]), 1);

    // An empty slot: the bars change nothing and make no header.
    pen_down(grid_x(15), grid_y(15));
    pen_up(grid_x(15), grid_y(15));
    ASSERT_EQ(ld()->selected_sample, 15);
    for (int j = 0; j < 5; j++)
        bar_to_end(ld()->bars[j], true);
    EXPECT_EQ(header(15), nullptr);
    EXPECT_EQ(data(15), "");
}

TEST_F(SampleListTest, ClearRemovesOnlyTheSelectedSlotAndStopsTheVoices)
{
    put_sample(0, 100);
    put_sample(9, 60);
    const std::string kept = data(0);
    pen_down(grid_x(9), grid_y(9));
    pen_up(grid_x(9), grid_y(9));
    ASSERT_EQ(ld()->selected_sample, 9) << "second row, second column";
    sampler->voices[2].playing = 1;
    sampler->voices[15].playing = 1;
    slot_menu(SAMPLE_SLOT_CLEAR, {});
    EXPECT_EQ(header(9), nullptr);
    EXPECT_EQ(data(9), "");
    EXPECT_EQ(data(0), kept);
    for (const sampler_voice &v : sampler->voices)
        EXPECT_EQ(v.playing, 0);

    // Clearing it again, or a slot of an instrument-less sampler, does nothing.
    slot_menu(SAMPLE_SLOT_CLEAR, {});
    EXPECT_EQ(data(0), kept);
    sound_stream_stop();
    modnet_remove_chunks(slot, net());
    sound_stream_play();
    EXPECT_EQ(sample_list_slot_command(ld(), SAMPLE_SLOT_CLEAR, wm()), -1);
    EXPECT_EQ(sample_list_slot_command(ld(), SAMPLE_SLOT_SAVE, wm()), -1);
    EXPECT_EQ(sample_list_slot_command(ld(), SAMPLE_SLOT_LOAD, wm()), -1) << "no instrument: nothing to load into";
    win_redraw(list, wm()); // draws without an instrument
}

TEST_F(SampleListTest, LoadIntoSlotNineReplacesOnlyThatSlot)
{
    const std::string dir = test_scratch_dir("samples");
    remember("kvarel_opensample", dir);
    put_sample(0, 100);
    put_sample(9, 60);
    const std::string kept = data(0);
    // 8-bit stereo: unsigned bytes in the file, signed in the sampler.
    std::string bytes;
    for (int i = 0; i < 40; i++)
        bytes += static_cast<char>(128 + i - 20);
    ASSERT_TRUE(test_write_file(dir + "loop.wav", wav_file(2, 8, bytes)));
    pen_down(grid_x(9), grid_y(9));
    pen_up(grid_x(9), grid_y(9));
    sampler->voices[0].playing = 1;
    sampler->voices[7].playing = 1;
    slot_menu(SAMPLE_SLOT_LOAD, {[&] { choose_file(wm(), "loop.wav"); }, [&] { confirm_file(wm()); }});
    ASSERT_NE(header(9), nullptr);
    EXPECT_EQ(header(9)->length, 20);
    EXPECT_EQ(header(9)->type, SAMPLER_TYPE_STEREO);
    std::string expected;
    for (int i = 0; i < 40; i++)
        expected += static_cast<char>(i - 20);
    EXPECT_EQ(data(9), expected);
    EXPECT_EQ(data(0), kept);
    EXPECT_EQ(header(0)->length, 100);
    EXPECT_EQ(ins()->samples_num, 10);
    for (const sampler_voice &v : sampler->voices)
        EXPECT_EQ(v.playing, 0);
    EXPECT_EQ(sampler->dialog_busy, 0);

    // Cancelling the dialog changes nothing.
    const std::string loaded = data(9);
    slot_menu(SAMPLE_SLOT_LOAD, {[&] {
                  window *w = open_frame(wm(), files_handler);
                  ASSERT_NE(w, nullptr);
                  tap_window(static_cast<files_data *>(w->data)->cancel_button);
              }});
    EXPECT_EQ(data(9), loaded);
    EXPECT_EQ(sampler->dialog_busy, 0);
}

TEST_F(SampleListTest, DamagedFilesAreToldAndLeaveTheSlotAsItWas)
{
    const std::string dir = test_scratch_dir("samples");
    remember("kvarel_opensample", dir);
    put_sample(0, 100);
    const std::string kept = data(0);
    const sampler_sample kept_header = *header(0);
    std::string xi = "Extended Instrument: ";
    xi.resize(400, '\0');
    struct bad_file {
        const char *name;
        std::string bytes;
    };
    const bad_file files[] = {
        {"empty.wav", ""},
        {"text.wav", "this is not a sound"},
        {"cut.wav", wav_file(1, 16, std::string(400, '\x11')).substr(0, 30)}, // ends inside "fmt "
        {"nodata.wav", "RIFF" + le32(4 + 24) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
                           le32(16000) + le16(2) + le16(16)},
        {"instr.wav", xi}, // an instrument file would replace every slot
    };
    for (const bad_file &f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(test_write_file(dir + f.name, f.bytes));
        std::string told;
        slot_menu(SAMPLE_SLOT_LOAD, {[&] { choose_file(wm(), f.name); },
                                     [&] { confirm_file(wm()); },
                                     [&] {
                                         told = dialog_text(wm());
                                         press(SYSKEY_ENTER);
                                     }});
        EXPECT_NE(told.find("could not be loaded"), std::string::npos) << told;
        EXPECT_EQ(data(0), kept);
        ASSERT_NE(header(0), nullptr);
        EXPECT_EQ(std::memcmp(header(0), &kept_header, sizeof kept_header), 0);
        EXPECT_EQ(sampler->dialog_busy, 0);
    }
}

TEST_F(SampleListTest, SavedSlotLoadsBackIdenticalAndOverwritingAsksFirst)
{
    const std::string dir = test_scratch_dir("samples");
    remember("kvarel_savesample", dir);
    remember("kvarel_opensample", dir);
    put_sample(5, 333, 97);
    pen_down(grid_x(5), grid_y(5));
    pen_up(grid_x(5), grid_y(5));
    slot_menu(SAMPLE_SLOT_SAVE, {[&] { choose_file(wm(), "kept.wav"); }, [&] { confirm_file(wm()); }});
    const std::string saved = test_read_file(dir + "kept.wav");
    ASSERT_EQ(saved.size(), 44u + 666u);
    EXPECT_TRUE(test_temporary_names(dir).empty()) << "nothing left beside it";

    // Saving another sample onto it: "No" leaves the file untouched, "Yes" replaces it.
    put_sample(6, 10, 5);
    pen_down(grid_x(6), grid_y(6));
    pen_up(grid_x(6), grid_y(6));
    for (char reply : {'n', 'y'}) {
        std::string asked;
        slot_menu(SAMPLE_SLOT_SAVE, {[&] { choose_file(wm(), "kept.wav"); },
                                     [&] { confirm_file(wm()); },
                                     [&] {
                                         asked = dialog_text(wm());
                                         answer(reply);
                                     }});
        EXPECT_EQ(asked, "Overwrite kept.wav?");
        const std::string now = test_read_file(dir + "kept.wav");
        if (reply == 'n')
            EXPECT_EQ(now, saved);
        else
            EXPECT_EQ(now.size(), 44u + 20u);
    }

    // Slot 5 saved, loaded back into slot 7: the same frames and format.
    ASSERT_TRUE(test_write_file(dir + "kept.wav", saved));
    pen_down(grid_x(7), grid_y(7));
    pen_up(grid_x(7), grid_y(7));
    slot_menu(SAMPLE_SLOT_LOAD, {[&] { choose_file(wm(), "kept.wav"); }, [&] { confirm_file(wm()); }});
    ASSERT_NE(header(7), nullptr);
    EXPECT_EQ(data(7), data(5));
    EXPECT_EQ(header(7)->length, 333);
    EXPECT_EQ(header(7)->type & ~SAMPLER_LOOP_MASK, SAMPLER_TYPE_16BIT);

    // An empty slot has nothing to save: no dialog opens.
    pen_down(grid_x(12), grid_y(12));
    pen_up(grid_x(12), grid_y(12));
    slot_menu(SAMPLE_SLOT_SAVE, {});
}

TEST_F(SampleListTest, MapStrokePaintsEveryNoteToTheEdgesAndNoFurther)
{
    put_sample(0, 10);
    put_sample(2, 10);
    pen_down(grid_x(2), grid_y(2));
    pen_up(grid_x(2), grid_y(2));
    for (int k = 0; k < SAMPLER_NOTES; k++)
        ins()->sample_map[k] = 0;
    const int y = list->screen_y + geo().map_y + geo().cell / 2;
    const int x0 = list->screen_x;
    // A tap on the first pixel paints note 0 only.
    pen_down(x0, y);
    pen_up(x0, y);
    EXPECT_EQ(ins()->sample_map[0], 2);
    EXPECT_EQ(ins()->sample_map[1], 0);
    // A stroke from the middle past the right edge paints up to note 95.
    pen_down(x0 + list->xsize / 2, y);
    for (int x = x0 + list->xsize / 2; x < x0 + list->xsize + 30; x++)
        pen_move(x, y);
    pen_up(x0 + list->xsize + 30, y);
    for (int k = 0; k < SAMPLER_NOTES; k++)
        EXPECT_EQ(ins()->sample_map[k], k == 0 || k >= 48 ? 2 : 0) << "note " << k;
    // A stroke from note 0 on to the left of the window paints nothing more.
    for (int k = 0; k < SAMPLER_NOTES; k++)
        ins()->sample_map[k] = 0;
    pen_down(x0, y);
    pen_move(x0 - 20, y);
    pen_up(x0 - 20, y);
    for (int k = 1; k < SAMPLER_NOTES; k++)
        EXPECT_EQ(ins()->sample_map[k], 0) << "note " << k;
}

// In the real dialog the list is a third of 480 pixels wide: the cells shrink so that
// the ".." cell stays inside it, and its menu works there.
TEST_F(SampleListTest, SlotMenuIsReachableInTheDialog)
{
    win_hide(host, wm());
    host->flags |= WF_HIDDEN;
    wm_update_regions(wm());
    tap_slot(slot);
    window *gui = net()->synths[slot].gui_window;
    ASSERT_NE(gui, nullptr);
    tap_window(static_cast<sampler_gui_data *>(gui->data)->edit_button);
    window *content = find_window(wm()->root, "Sample editor");
    ASSERT_NE(content, nullptr);
    auto *e = static_cast<sample_editor_data *>(content->data);
    tap(content->screen_x + wm()->button_xsize + 10, content->screen_y + content->ysize - char_height(wm()) / 2 - 6);
    ASSERT_EQ(e->page, 0) << "the Samples page";
    list = e->samples_left;
    ASSERT_TRUE(list->visible);
    EXPECT_LE(9 * geo().cell + 2, list->xsize);
    EXPECT_GE(geo().cell, 8);
    EXPECT_LE(geo().map_y + geo().cell, list->ysize) << "the map row is inside the window";
    put_sample(15, 30);
    pen_down(grid_x(15), grid_y(15));
    pen_up(grid_x(15), grid_y(15));
    ASSERT_EQ(ld()->selected_sample, 15);
    slot_menu(SAMPLE_SLOT_CLEAR, {});
    EXPECT_EQ(header(15), nullptr);
}

TEST_F(SampleListTest, VibratoAndFadeBarsWriteTheInstrument)
{
    window *bars_win = make_list(envelope_bars_handler, 250, 0, 300, 200);
    show();
    auto *bd = static_cast<sample_list_data *>(bars_win->data);
    ins()->vib_type = 1;
    ins()->vol_fadeout = 300;
    win_redraw(bars_win, wm());
    EXPECT_EQ(scrollbar_get_pos(bd->bars[0]), 1) << "loaded from the instrument on every draw";
    EXPECT_EQ(scrollbar_get_pos(bd->bars[4]), 300);
    for (int j = 0; j < 5; j++)
        bar_to_end(bd->bars[j], true);
    EXPECT_EQ(ins()->vib_type, 2);
    EXPECT_EQ(ins()->vib_sweep, 255);
    EXPECT_EQ(ins()->vib_depth, 255);
    EXPECT_EQ(ins()->vib_rate, 63);
    EXPECT_EQ(ins()->vol_fadeout, 8192);
    bar_to_end(bd->bars[4], false);
    EXPECT_EQ(ins()->vol_fadeout, 0);
}

} // namespace
} // namespace studio_test
