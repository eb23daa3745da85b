// Sound net editor in the studio: box sizes, selection and current synth by pen, moving
// synths and panning, linking and unlinking by the Link button and by Shift-drag,
// deleting with its question, adding through "Add synth", cycles, removing a synth that
// sounds, the Synth menu's load and save through the file dialog (also a damaged file),
// the CPU monitor, drawing kept inside the view, and a screenshot of a realistic patch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "studio_rig.h"

namespace studio_test {
namespace {

TEST(SoundNetLayout, BoxSizesFollowTheViewWidth)
{
    struct size_case {
        int width, w, h, light;
    };
    // The rows fit w = width / 8 held between 28 and 50, and h = w * 5 / 8 rounded down: 240 gives
    // 30 and 18, 271 gives 33 and 20, 0 and 223 stop at 28 and 17, and 2000 stops at 50 and 31.
    // The light is 2 up to 271 and 4 from 272 on, so that pair of rows pins the step.
    for (size_case c : {size_case{0, 28, 17, 2}, {223, 28, 17, 2}, {224, 28, 17, 2}, {240, 30, 18, 2},
                        {272, 34, 21, 4}, {271, 33, 20, 2}, {392, 49, 30, 4}, {400, 50, 31, 4}, {2000, 50, 31, 4}}) {
        int w = 0, h = 0, light = 0;
        // The outputs start at zero, so a value the call never writes shows as a mismatch rather
        // than as leftover stack contents.
        net_box_size(c.width, &w, &h, &light);
        // Each failure streams the width, which names the row, since the loop gives no other
        // trace.
        EXPECT_EQ(w, c.w) << c.width;
        EXPECT_EQ(h, c.h) << c.width;
        EXPECT_EQ(light, c.light) << c.width;
    }
}

using SoundNetTest = studio_rig;

TEST_F(SoundNetTest, TapsSelectAndMakeGeneratorsCurrent)
{
    // Default patch: 0 OUT, 1 Generator, 2 Echo.
    tap_slot(2);
    // Selection and current synth are separate: selecting the Echo leaves the Generator, slot 1,
    // as the current synth.
    EXPECT_EQ(selected_synth, 2);
    EXPECT_EQ(current_synth, 1) << "an effect is selected only";
    EXPECT_TRUE(cd()->bars[0]->visible) << "the panel shows the Echo's controllers";

    // Cleared first, so the next check shows the tap itself made the Generator current; otherwise
    // it would pass with nothing done.
    current_synth = -1;
    tap_slot(1);
    EXPECT_EQ(selected_synth, 1);
    EXPECT_EQ(current_synth, 1) << "a generator becomes current";

    int x, y;
    // The point from empty_point is tapped, and the checks below expect it to hit no box.
    empty_point(&x, &y);
    tap(x, y);
    EXPECT_EQ(selected_synth, -1);
    EXPECT_EQ(current_synth, 1) << "tapping empty space keeps the current synth";
    // With no selection every controller bar is hidden, not just the first.
    for (window *bar : cd()->bars)
        EXPECT_FALSE(bar->visible) << "no bars without a selection";
}

TEST_F(SoundNetTest, DragMovesTheSynthOrPansTheView)
{
    // Synth positions are in units of 1024 per view width and height, so a pen travel of d pixels
    // changes a coordinate by d * 1024 / W, rounded down; on a 512-wide view the 40-pixel move
    // below would be 80 units.
    const int W = net_view_win->xsize, H = net_view_win->ysize;
    const int x0 = net()->synths[2].x, y0 = net()->synths[2].y;
    int x, y;
    box_centre(2, &x, &y);
    // The move comes in two steps, but only the total travel from the down point counts, as the
    // checks use 40 and 13 alone.
    pen_down(x, y);
    pen_move(x + 20, y + 7);
    pen_move(x + 40, y + 13);
    pen_up(x + 40, y + 13);
    EXPECT_EQ(net()->synths[2].x, 40 * 1024 / W + x0);
    EXPECT_EQ(net()->synths[2].y, 13 * 1024 / H + y0);
    int nx, ny;
    box_centre(2, &nx, &ny);
    // The box is drawn back within a pixel of the pen, the rounding of 40 * 1024 / W being the
    // only loss.
    EXPECT_NEAR(nx, x + 40, 1);
    // A point 4 pixels under the new centre is read, so the check looks at the box's fill where it
    // was moved to.
    EXPECT_EQ(headless_wm::pixel(nx, ny + 4), 0x6FCD) << "the selected box is drawn where it went";

    // From empty space the pen pans the view; positions stay as they were.
    empty_point(&x, &y);
    // Pressing on empty space and dragging moves the view origin, on the same 1024-per-view scale,
    // instead of any synth.
    pen_down(x, y);
    pen_move(x + 50, y - 30);
    pen_up(x + 50, y - 30);
    int vx, vy;
    sound_net_get_view(&vx, &vy);
    // The view follows the pen: 50 pixels right gives a positive x offset, and 30 up gives a
    // negative y.
    EXPECT_EQ(vx, 50 * 1024 / W);
    EXPECT_EQ(vy, -30 * 1024 / H);
    EXPECT_EQ(net()->synths[2].x, 40 * 1024 / W + x0);
    box_centre(2, &x, &y);
    // Panning shifts every box on screen by the pen's travel, while the stored positions stay put.
    EXPECT_NEAR(x, nx + 50, 1);

    // Reset puts the origin back at 0, 0.
    sound_net_reset_view(wm());
    sound_net_get_view(&vx, &vy);
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
}

TEST_F(SoundNetTest, LinkButtonLinksUnlinksAndEndsAfterOneTap)
{
    // In the default patch the Generator feeds the Echo (linked takes the destination first, the
    // source second), and nothing goes from the Generator to OUT.
    ASSERT_TRUE(linked(2, 1));
    ASSERT_FALSE(linked(0, 1));
    tap_slot(1);
    // The order matters: the source is selected first, then LINK is armed, then a tap on the
    // destination makes the link.
    tap_window(nd()->link_button);
    EXPECT_EQ(nd()->link_mode, 1);
    tap_slot(0);
    EXPECT_TRUE(linked(0, 1)) << "Generator now feeds OUT directly";
    EXPECT_EQ(nd()->link_mode, 0);
    // The tapped destination becomes the selection; the cycle test below relies on this to chain
    // links.
    EXPECT_EQ(selected_synth, 0);
    // The message expects the stream to have been stopped around the change; a depth of 0 shows
    // each stop was matched by a resume.
    EXPECT_EQ(sound_stream_stop_depth(), 0) << "the stream plays again";

    // Linking the same pair again removes the link.
    tap_slot(1);
    // The same source and destination a second time toggle the link off.
    tap_window(nd()->link_button);
    tap_slot(0);
    EXPECT_FALSE(linked(0, 1));

    // Linking Echo into Generator while Generator feeds Echo removes that link instead.
    tap_slot(2);
    // Echo selected, LINK, then Generator: since the Generator already feeds the Echo, the reverse
    // link is not made and the existing one goes, so neither direction is left.
    tap_window(nd()->link_button);
    tap_slot(1);
    EXPECT_FALSE(linked(2, 1));
    EXPECT_FALSE(linked(1, 2));

    // Link mode, then the synth already selected: nothing linked, the mode ends.
    tap_window(nd()->link_button);
    // Slot 1 is still the selection from the last tap, so this tap targets the source itself.
    tap_slot(1);
    EXPECT_EQ(nd()->link_mode, 0);
    EXPECT_FALSE(linked(1, 1));
    // A tap on empty space also ends it.
    tap_window(nd()->link_button);
    int x, y;
    empty_point(&x, &y);
    // Empty space as the destination cancels link mode too.
    tap(x, y);
    EXPECT_EQ(nd()->link_mode, 0);
}

TEST_F(SoundNetTest, ShiftDragDrawsALinkWithoutMovingTheSynth)
{
    // The Generator's stored position is kept to prove that the Shift-drag draws a link rather
    // than moving it.
    const int gx = net()->synths[1].x, gy = net()->synths[1].y;
    int x1, y1, x0, y0;
    box_centre(1, &x1, &y1);
    box_centre(0, &x0, &y0);
    // Shift goes down as a raw key event before the pen and comes up after it, so it is held for
    // the whole gesture.
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
    pen_down(x1, y1);
    // The halfway point, nudged 9 pixels, is enough for the editor to switch to link drawing
    // before the pen reaches OUT.
    pen_move((x1 + x0) / 2, (y1 + y0) / 2 + 9);
    EXPECT_EQ(nd()->link_drag, 1);
    pen_move(x0, y0);
    pen_up(x0, y0);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
    // Drained so that the Shift release is handled before the checks.
    drain();
    EXPECT_TRUE(linked(0, 1));
    EXPECT_EQ(net()->synths[1].x, gx);
    EXPECT_EQ(net()->synths[1].y, gy);
    // Pen up clears both drag states.
    EXPECT_EQ(nd()->link_drag, 0);
    EXPECT_EQ(nd()->dragging, 0);

    // Dropped on empty space: nothing is linked.
    int ex, ey;
    // The Echo is dragged onto empty space; its link to OUT and the new Generator link must both
    // survive.
    empty_point(&ex, &ey);
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
    box_centre(2, &x1, &y1);
    pen_down(x1, y1);
    pen_move(ex, ey);
    pen_up(ex, ey);
    headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
    drain();
    EXPECT_TRUE(linked(0, 2)) << "Echo still feeds OUT";
    EXPECT_TRUE(linked(0, 1));
}

TEST_F(SoundNetTest, DeleteAsksAndNeverRemovesTheOutput)
{
    // The Echo is selected so that Delete has a synth to ask about.
    tap_slot(2);
    std::string asked;
    // The script step reads the question and answers No; the command, a press of Delete, raises
    // the dialog.
    run({[&] {
             asked = dialog_text(wm());
             answer('n');
         }},
        [&] { press(SYSKEY_DELETE); });
    EXPECT_EQ(asked, "Delete selected synth?");
    // flags is atomic, hence load(); the EXISTS bit marks a slot in use.
    EXPECT_TRUE(net()->synths[2].flags.load() & MODNET_FLAG_EXISTS) << "No keeps it";

    // The same again with Yes: the slot is freed, the selection cleared and the Echo's link to OUT
    // gone.
    run({[&] { answer('y'); }}, [&] { press(SYSKEY_DELETE); });
    EXPECT_FALSE(net()->synths[2].flags.load() & MODNET_FLAG_EXISTS);
    EXPECT_EQ(selected_synth, -1);
    EXPECT_FALSE(linked(0, 2));
    EXPECT_EQ(sound_stream_stop_depth(), 0);

    // The output synth: no question, nothing removed.
    tap_slot(0);
    // An empty script: deleting the output raises no dialog for a step to answer, and the
    // selection stays on it.
    run({}, [&] { press(SYSKEY_DELETE); });
    EXPECT_TRUE(net()->synths[0].flags.load() & MODNET_FLAG_EXISTS);
    EXPECT_EQ(selected_synth, 0);
}

TEST_F(SoundNetTest, RemovingASoundingSynthKeepsTheStreamSafe)
{
    // The Generator is selected, so Delete removes it while the note sent below is playing.
    tap_slot(1);
    kvarel_note cell{};
    cell.note = 49;
    cell.synth = 2;
    // The engine must accept the note cell before the stream is pumped.
    ASSERT_EQ(kvarel_send_event(&cell, 0, engine()), 1);
    bool heard = false;
    // Within four pumped buffers some sample must be non-zero.
    for (int i = 0; i < 4; i++)
        for (int16_t v : pump())
            heard = heard || v != 0;
    ASSERT_TRUE(heard);
    run({[&] { answer('y'); }}, [&] { press(SYSKEY_DELETE); });
    EXPECT_FALSE(net()->synths[1].flags.load() & MODNET_FLAG_EXISTS);
    EXPECT_EQ(current_synth, -1) << "typed notes no longer go to the emptied slot";
    // The echo rings out, then silence; the stream keeps running.
    std::vector<int16_t> last;
    // 400 buffers let the Echo's tail fade; only the last one is checked, and every sample in it
    // must be exactly zero.
    for (int i = 0; i < 400; i++)
        last = pump();
    for (int16_t v : last)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(sound_stream_stop_depth(), 0);
}

TEST_F(SoundNetTest, AddSynthPlacesTheTypeWhereThePenWas)
{
    // px and py are a quarter of the way across and ten pixels below the middle of the view, as
    // screen coordinates.
    const int W = net_view_win->xsize, H = net_view_win->ysize;
    const int px = net_view_win->screen_x + W / 4, py = net_view_win->screen_y + H / 2 + 10;
    // Slots 0 to 2 hold the default patch, so a new synth takes slot 3 or later.
    const int slot = add_through_dialog(MODNET_TYPE_FILTER, px, py);
    ASSERT_GE(slot, 3);
    EXPECT_EQ(net()->synths[slot].handler, modnet_handlers[MODNET_TYPE_FILTER]);
    // The view's screen offset is removed and the rest scaled by 1024 / W: on a 400-wide view, W /
    // 4 is 100 pixels and 100 * 1024 / 400 = 256 units.
    EXPECT_EQ(net()->synths[slot].x, (W / 4) * 1024 / W);
    EXPECT_EQ(net()->synths[slot].y, (H / 2 + 10) * 1024 / H);
    EXPECT_TRUE(net()->synths[slot].flags.load() & MODNET_FLAG_INITIALIZED) << "setup finished";
    EXPECT_NE(selected_synth, slot) << "the new synth is not selected";
    EXPECT_EQ(sound_stream_stop_depth(), 0);

    // OK with nothing chosen adds nothing; Cancel and Escape add nothing either.
    const int before = net()->synths_num;
    // Slots up to synths_num can be empty, so the lambda counts only those with EXISTS set.
    auto count = [&] {
        int n = 0;
        for (int i = 0; i < net()->synths_num; i++)
            n += (net()->synths[i].flags.load() & MODNET_FLAG_EXISTS) != 0;
        return n;
    };
    const int existing = count();
    // Menu item 0 is New synth, which opens the add dialog; the drain lets it appear.
    synth_menu_run(0, wm()); // New synth
    drain();
    window *dlg = open_frame(wm(), add_synth_handler);
    ASSERT_NE(dlg, nullptr);
    auto *ad = static_cast<add_synth_data *>(dlg->data);
    EXPECT_EQ(display_headless_screenshot("add_synth.png"), 0);
    // The list holds one row per synth type in type order, so the REVERB row reads the Reverb
    // name.
    EXPECT_EQ(list_get_items(ad->list)->count, MODNET_TYPES_NUM);
    EXPECT_STREQ(list_get_item(MODNET_TYPE_REVERB, list_get_items(ad->list)), modnet_type_name(MODNET_TYPE_REVERB));
    // Clearing the list's selection makes OK find nothing chosen.
    list_get_items(ad->list)->selected = -1;
    tap_window(ad->ok_button);
    EXPECT_EQ(count(), existing);
    EXPECT_NE(open_frame(wm(), add_synth_handler), nullptr) << "the dialog waits for a choice";
    tap_window(ad->cancel_button);
    EXPECT_EQ(open_frame(wm(), add_synth_handler), nullptr);
    // Cancel closes the dialog with -1 as its result.
    EXPECT_EQ(dlg->action_result, -1);
    EXPECT_EQ(count(), existing);
    EXPECT_EQ(net()->synths_num, before);
    // After the cancelled add, new_synth_x and y are back at 512, the middle of the 0 to 1024
    // range.
    EXPECT_EQ(new_synth_x, 512);
    EXPECT_EQ(new_synth_y, 512);
}

// A new synth asked for on top of another (a right-button tap on Echo, or "New synth"
// with a synth at the view's centre) lands on the nearest free place in the view.
TEST_F(SoundNetTest, NewSynthsLandBesideTheOthersInView)
{
    // Both Filters are asked for at the Echo's centre, so each must be placed clear of the boxes
    // already there.
    int ex, ey;
    box_centre(2, &ex, &ey); // Echo
    std::vector<int> added;
    added.push_back(add_through_dialog(MODNET_TYPE_FILTER, ex, ey));
    added.push_back(add_through_dialog(MODNET_TYPE_FILTER, ex, ey));
    // New synth from the menu: at the view's centre, or beside what lies there.
    std::vector<bool> existed;
    // A snapshot of the used slots before the menu add, so the new slot is found by difference.
    for (int i = 0; i < net()->synths_num; i++)
        existed.push_back((net()->synths[i].flags.load() & MODNET_FLAG_EXISTS) != 0);
    synth_menu_run(0, wm());
    drain();
    window *dlg = open_frame(wm(), add_synth_handler);
    ASSERT_NE(dlg, nullptr);
    auto *ad = static_cast<add_synth_data *>(dlg->data);
    // The ECHO row is picked directly rather than by tapping the list.
    list_get_items(ad->list)->selected = MODNET_TYPE_ECHO;
    tap_window(ad->ok_button);
    // A slot counts as new when it exists now and either lies past the old synths_num or was empty
    // before.
    for (int i = 0; i < net()->synths_num; i++)
        if ((net()->synths[i].flags.load() & MODNET_FLAG_EXISTS) &&
            (i >= static_cast<int>(existed.size()) || !existed[static_cast<size_t>(i)]))
            added.push_back(i);
    // Two dialog adds and one menu add.
    ASSERT_EQ(added.size(), 3u);
    win_redraw(net_view_win, wm());
    EXPECT_EQ(display_headless_screenshot("net_new_synths.png"), 0);

    const int W = net_view_win->xsize, H = net_view_win->ysize;
    for (int s : added) {
        ASSERT_GE(s, 3);
        ASSERT_TRUE(net()->synths[s].flags.load() & MODNET_FLAG_EXISTS);
        int x, y;
        box_centre(s, &x, &y);
        x -= net_view_win->screen_x;
        y -= net_view_win->screen_y;
        // Each new box lies wholly in the view: its centre is at least half a box from every edge.
        EXPECT_TRUE(x >= nd()->box_w / 2 && x <= W - nd()->box_w / 2 && y >= nd()->box_h / 2 &&
                    y <= H - nd()->box_h / 2)
            << "synth " << s << " lies in the view at " << x << ", " << y;
        for (int o = 0; o < net()->synths_num; o++) {
            if (o == s || !(net()->synths[o].flags.load() & MODNET_FLAG_EXISTS))
                continue;
            int ox, oy;
            box_centre(o, &ox, &oy);
            ox -= net_view_win->screen_x;
            oy -= net_view_win->screen_y;
            // Boxes must be a full box width apart across, or 1.5 box heights minus one apart
            // down, leaving room for the number drawn above a box; with box_h 18 that is 26
            // pixels.
            EXPECT_TRUE(std::abs(ox - x) >= nd()->box_w || std::abs(oy - y) >= nd()->box_h * 3 / 2 - 1)
                << "synth " << s << "'s box (or its number above) touches synth " << o << "'s";
        }
    }
}

// LINK shows it is armed (yellow, and the status area says what to do) until a tap makes
// the link or cancels it, or a second press of the button disarms it.
TEST_F(SoundNetTest, LinkButtonShowsItIsArmed)
{
    window *b = nd()->link_button;
    // face is the button's normal colour; it is compared after each way out of link mode.
    const uint16_t face = b->color;
    // Reads the button near its top-left corner.
    auto shown = [&] { return headless_wm::pixel(b->screen_x + 2, b->screen_y + 2); };
    tap_slot(1);
    tap_window(b);
    ASSERT_EQ(nd()->link_mode, 1);
    EXPECT_EQ(shown(), 0xFFE0) << "armed: yellow";
    ASSERT_NE(app_status_text(), nullptr);
    // While LINK waits for a destination, the status line names the armed state.
    EXPECT_NE(std::string(app_status_text()).find("LINK armed"), std::string::npos);
    EXPECT_EQ(display_headless_screenshot("link_armed.png"), 0);
    tap_window(b);
    EXPECT_EQ(nd()->link_mode, 0) << "a second press disarms";
    EXPECT_EQ(shown(), face);
    EXPECT_EQ(app_status_text(), nullptr);

    // Armed again with the Generator still selected, then OUT tapped: the link is made and the
    // button returns to its face.
    tap_window(b);
    tap_slot(0);
    EXPECT_TRUE(linked(0, 1));
    EXPECT_EQ(nd()->link_mode, 0);
    EXPECT_EQ(shown(), face) << "the link is made: no longer armed";
    EXPECT_EQ(app_status_text(), nullptr);

    tap_window(b);
    int x, y;
    empty_point(&x, &y);
    tap(x, y);
    EXPECT_EQ(nd()->link_mode, 0);
    EXPECT_EQ(shown(), face) << "cancelled by a tap beside the synths";
}

TEST_F(SoundNetTest, ACycleMadeInTheEditorRendersAndEnds)
{
    // A Filter is added 40 and 60 pixels into the view, to close a loop with the default pair.
    const int filter = add_through_dialog(MODNET_TYPE_FILTER, net_view_win->screen_x + 40, net_view_win->screen_y + 60);
    ASSERT_GE(filter, 0);
    // Generator -> Echo -> Filter -> Generator.
    tap_slot(2);
    // Echo, then LINK, then Filter: the Echo feeds the Filter, and the Filter becomes the
    // selection.
    tap_window(nd()->link_button);
    tap_slot(filter);
    // LINK again with the Filter selected, then Generator: the Filter feeds the Generator, which
    // already feeds the Echo, closing the loop.
    tap_window(nd()->link_button);
    tap_slot(1);
    ASSERT_TRUE(linked(filter, 2));
    ASSERT_TRUE(linked(1, filter));
    ASSERT_TRUE(linked(2, 1));
    kvarel_note cell{};
    cell.note = 49;
    cell.synth = 2;
    ASSERT_EQ(kvarel_send_event(&cell, 0, engine()), 1);
    bool heard = false;
    // Eight buffers are pumped; any non-zero sample shows the net still renders sound with the
    // loop present.
    for (int i = 0; i < 8; i++)
        for (int16_t v : pump())
            heard = heard || v != 0;
    EXPECT_TRUE(heard) << "the Generator still sounds through Echo into OUT";
}

TEST_F(SoundNetTest, SavedSynthLoadsIntoAnotherSongWithItsControllers)
{
    // The synth file dialog is pointed at a fresh scratch folder, so the saved file is read back
    // from dir.
    const std::string dir = test_scratch_dir("synths");
    remember("kvarel_synth_s", dir);
    // The Echo with a changed controller and name.
    modnet_synth &echo = net()->synths[2];
    *echo.ctls[ECHO_CTL_FEEDBACK].ctl_value = echo.ctls[ECHO_CTL_FEEDBACK].ctl_min + 3;
    // The name is written with snprintf, so it is cut to the field and ended; it identifies the
    // loaded slot later.
    std::snprintf(echo.name, sizeof echo.name, "%s", "roomy");
    tap_slot(2);
    // Menu item 3 saves the selected synth: one step types the name, the next taps OK.
    run({[&] { choose_file(wm(), "echo.kvarmod"); }, [&] { confirm_file(wm()); }}, [&] { synth_menu_run(3, wm()); });
    ASSERT_FALSE(test_read_file(dir + "echo.kvarmod").empty());

    // Saving over it asks first; No leaves the file as it was.
    const std::string saved = test_read_file(dir + "echo.kvarmod");
    *echo.ctls[ECHO_CTL_FEEDBACK].ctl_value = echo.ctls[ECHO_CTL_FEEDBACK].ctl_min + 9;
    std::string asked;
    // A third step is needed because overwriting asks first; it reads the question and answers No.
    run({[&] { choose_file(wm(), "echo.kvarmod"); }, [&] { confirm_file(wm()); },
         [&] {
             asked = dialog_text(wm());
             answer('n');
         }},
        [&] { synth_menu_run(3, wm()); });
    EXPECT_EQ(asked, "Overwrite echo.kvarmod?") << "the question names the file";
    EXPECT_EQ(test_read_file(dir + "echo.kvarmod"), saved);

    // Another song: the engine closed and started anew, as New song does.
    sound_stream_stop();
    kvarel_engine_close(engine());
    ASSERT_EQ(kvarel_engine_init(3, engine()), 0);
    sound_stream_play();
    // The selection is cleared and the controllers rebuilt to match the fresh engine.
    selected_synth = -1;
    ctrls_rebuild(wm());
    const int before = net()->synths_num;
    // Menu item 2 loads a synth file into the current net.
    run({[&] { choose_file(wm(), "echo.kvarmod"); }, [&] { confirm_file(wm()); }}, [&] { synth_menu_run(2, wm()); });
    int loaded = -1;
    // The loaded synth is found by its saved name rather than by slot.
    for (int i = 0; i < net()->synths_num; i++)
        if (std::string(net()->synths[i].name) == "roomy")
            loaded = i;
    ASSERT_GE(loaded, 0) << "synths before: " << before;
    const modnet_synth &s = net()->synths[loaded];
    EXPECT_EQ(s.handler, modnet_handlers[MODNET_TYPE_ECHO]);
    // The feedback controller comes back at min + 3, the value saved the first time, not the + 9
    // of the refused overwrite.
    EXPECT_EQ(*s.ctls[ECHO_CTL_FEEDBACK].ctl_value, s.ctls[ECHO_CTL_FEEDBACK].ctl_min + 3);
    // A loaded synth lands at 512, 512, the centre of the view's range.
    EXPECT_EQ(s.x, 512);
    EXPECT_EQ(s.y, 512);
    EXPECT_EQ(sound_stream_stop_depth(), 0);
}

TEST_F(SoundNetTest, DamagedSynthFilesAreRefusedWithAMessage)
{
    const std::string dir = test_scratch_dir("damaged");
    remember("kvarel_synth_s", dir);
    auto count = [&] {
        int n = 0;
        for (int i = 0; i < net()->synths_num; i++)
            n += (net()->synths[i].flags.load() & MODNET_FLAG_EXISTS) != 0;
        return n;
    };
    const int existing = count();
    // Each case pairs a file name with the bytes written to it before the load is tried.
    struct bad_case {
        const char *file;
        std::string bytes;
    };
    // An empty file, plain text, and an eight-byte file; each must be refused.
    for (const bad_case &c : {bad_case{"empty.kvarmod", ""}, bad_case{"text.kvarmod", "not a synth at all"},
                              bad_case{"huge.kvarmod", std::string("KVMD\xff\xff\xff\x7f", 8)}}) {
        // SCOPED_TRACE adds the file name to any failure in this pass.
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(test_write_file(dir + c.file, c.bytes));
        std::string told;
        // After OK a message is expected; its text is kept, and Enter dismisses it.
        run({[&] { choose_file(wm(), c.file); }, [&] { confirm_file(wm()); },
             [&] {
                 told = dialog_text(wm());
                 press(SYSKEY_ENTER);
             }},
            [&] { synth_menu_run(2, wm()); });
        EXPECT_FALSE(told.empty()) << "the user is told";
        EXPECT_EQ(count(), existing) << "nothing added";
    }
}

TEST_F(SoundNetTest, CpuMonitorMeasuresOnlyWhileOpen)
{
    // Measurement is off until the monitor opens.
    ASSERT_EQ(net()->cpu_usage_enable.load(), 0);
    // Menu item 6 opens the CPU monitor inside the view, as wide as the view.
    synth_menu_run(6, wm());
    drain();
    window *mon = find_window(net_view_win, "CPU usage");
    ASSERT_NE(mon, nullptr);
    EXPECT_TRUE(mon->visible);
    EXPECT_EQ(net()->cpu_usage_enable.load(), 1);
    EXPECT_EQ(mon->xsize, net_view_win->xsize);
    // One buffer is rendered, then the test clock moves 600 ms so the monitor's timer fires on the
    // next drain.
    pump();
    clock_ms += 600; // the timer refreshes the figures
    drain();
    // A tap inside the monitor closes it and switches measurement off.
    tap_window(mon, 30, 30);
    EXPECT_EQ(find_window(net_view_win, "CPU usage"), nullptr);
    EXPECT_EQ(net()->cpu_usage_enable.load(), 0) << "closing stops the measurement";
}

// A render slower than its buffer shows in the monitor's under-run line at the next
// refresh; refreshes without one leave the line as it was.
TEST_F(SoundNetTest, CpuMonitorShowsTheUnderrunCount)
{
    synth_menu_run(6, wm());
    drain();
    window *mon = find_window(net_view_win, "CPU usage");
    ASSERT_NE(mon, nullptr);
    const int fh = char_height(wm());
    auto underrun_line = [&] {
        std::vector<uint16_t> px;
        // The under-run count is the third text line: rows 2 * fh + 2 up to 3 * fh + 2 from the
        // monitor's top, each read across the full width.
        for (int y = mon->screen_y + 2 * fh + 2; y < mon->screen_y + 3 * fh + 2; y++)
            for (int x = mon->screen_x; x < mon->screen_x + mon->xsize; x++)
                px.push_back(headless_wm::pixel(x, y));
        return px;
    };
    // Two refreshes with normal renders give a base picture of the line and show that it stays
    // unchanged.
    pump();
    clock_ms += 600;
    drain();
    const std::vector<uint16_t> shown = underrun_line();
    pump();
    clock_ms += 600;
    drain();
    EXPECT_EQ(underrun_line(), shown) << "nothing new: the line stays";

    const int before = sound_stream_underruns();
    // The song's render made slow on purpose: twice the 5.8 ms that 256 frames last.
    sound_stream_set_callback([](int16_t *buffer, int frames, int freq, void *user_data) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(12);
        while (std::chrono::steady_clock::now() < until) {
        }
        return sound_callback(buffer, frames, freq, user_data);
    });
    // One 256-frame buffer with the slow callback must add exactly one under-run.
    pump(256);
    // The normal callback is put back before the check, so later rendering runs at full speed.
    sound_stream_set_callback(sound_callback);
    EXPECT_EQ(sound_stream_underruns(), before + 1);
    // The next timer refresh draws the new count.
    clock_ms += 600;
    drain();
    EXPECT_NE(underrun_line(), shown) << "the new count is shown";
    EXPECT_EQ(display_headless_screenshot("cpu_monitor_underrun.png"), 0);
}

TEST_F(SoundNetTest, SoloAndMuteDimOtherBoxes)
{
    // Reads a pixel 5 below a box's centre, inside its fill.
    auto box_fill = [&](int slot) {
        int x, y;
        box_centre(slot, &x, &y);
        return headless_wm::pixel(x, y + 5);
    };
    // No selection, so no box carries the selected colour and each shows its plain or dimmed fill.
    selected_synth = -1;
    ctrls_rebuild(wm());
    win_redraw(wm()->root, wm());
    EXPECT_EQ(box_fill(1), 0xF79E);
    // Mute is set on the Generator only; the Echo keeps the plain fill.
    net()->synths[1].flags.fetch_or(MODNET_FLAG_MUTE);
    EXPECT_EQ(box_fill(1), 0xD69A) << "a muted synth is dimmed";
    EXPECT_EQ(box_fill(2), 0xF79E);
    // Mute is cleared first, so the dimming that follows comes from the Echo's solo alone.
    net()->synths[1].flags.fetch_and(~MODNET_FLAG_MUTE);
    net()->synths[2].flags.fetch_or(MODNET_FLAG_SOLO);
    EXPECT_EQ(box_fill(1), 0xD69A) << "a solo elsewhere dims the others";
    EXPECT_EQ(box_fill(2), 0xF79E);
    EXPECT_EQ(box_fill(0), 0xF79E) << "never the output";
}

TEST_F(SoundNetTest, LongNamesShowTheirStartAndLastCharacter)
{
    // 31 characters fill the name field, far wider than a box.
    std::snprintf(net()->synths[2].name, MODNET_NAME_SIZE, "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    // Removing the link to OUT keeps any line from crossing the pixels tested near the box's right
    // edge.
    modnet_remove_link(0, 2, net()); // no line through the box's right edge
    win_redraw(net_view_win, wm());
    int x, y;
    box_centre(2, &x, &y);
    // Box edges from its centre: left is the centre minus half the width, and right is the last
    // column inside the box.
    const int left = x - nd()->box_w / 2, right = left + nd()->box_w - 1, top = y - nd()->box_h / 2;
    // Black pixels of the last character reach the column just before the right edge
    // only when a character is drawn flush there ('4' has ink in its right columns).
    bool ink_near_edge = false;
    // The band of rows where the name is drawn, starting 2 below the top, in the three columns
    // left of the right edge.
    for (int yy = top + 2; yy < top + 2 + char_height(wm()); yy++)
        for (int xx = right - 3; xx < right; xx++)
            ink_near_edge = ink_near_edge || headless_wm::pixel(xx, yy) == 0x0000;
    EXPECT_TRUE(ink_near_edge);
    // Nothing of the name is drawn right of the box.
    for (int yy = top; yy < top + nd()->box_h; yy++)
        EXPECT_NE(headless_wm::pixel(right + 1, yy), 0x0000);
}

TEST_F(SoundNetTest, FarSynthsAndLinksNeverDrawOutsideTheView)
{
    // Synths far off on every side, linked across the view.
    for (int i = 0; i < 4; i++) {
        // Positions about 900000 units out, far beyond the 0 to 1024 span of the view, one on each
        // side.
        const int xs[] = {-900000, 900000, 512, 512}, ys[] = {512, 512, -900000, 900000};
        new_synth_x = xs[i];
        new_synth_y = ys[i];
        // Each Delay is added after new_synth_x and y are set, then linked into OUT and fed by the
        // Generator, so its lines run across the view.
        const int slot = add_synth_of_type(MODNET_TYPE_DELAY, wm());
        ASSERT_GE(slot, 0);
        modnet_make_link(0, slot, net());
        modnet_make_link(slot, 1, net());
    }
    win_redraw(wm()->root, wm());
    // The whole 640 by 480 screen is copied after a full redraw.
    const std::vector<uint16_t> before = [&] {
        std::vector<uint16_t> v;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                v.push_back(headless_wm::pixel(x, y));
        return v;
    }();
    // Drawing the view again changes no pixel outside it.
    win_redraw(net_view_win, wm());
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const bool inside = x >= net_view_win->screen_x && x < net_view_win->screen_x + net_view_win->xsize &&
                                y >= net_view_win->screen_y && y < net_view_win->screen_y + net_view_win->ysize;
            if (!inside) {
                // ASSERT stops at the first changed pixel rather than reporting thousands.
                ASSERT_EQ(headless_wm::pixel(x, y), before[static_cast<size_t>(y * 640 + x)]) << x << "," << y;
            }
        }
    // The links toward the far synths cross the view: some black pixels in the frame.
    int black = 0;
    // A column 20 pixels into the view, 30 away from its top and bottom, must be crossed by the
    // far links.
    for (int y = net_view_win->screen_y + 30; y < net_view_win->screen_y + net_view_win->ysize - 30; y++)
        black += headless_wm::pixel(net_view_win->screen_x + 20, y) == 0x0000;
    EXPECT_GT(black, 0);
}

TEST_F(SoundNetTest, ActivityLightDarkensWhileTheSynthSounds)
{
    tap_slot(2); // Echo selected: the Generator box keeps its plain colour
    int x, y;
    box_centre(1, &x, &y);
    const int bw = nd()->box_w, bh = nd()->box_h, light = nd()->light;
    // The light is a square in the box's lower-right corner: box left plus width minus light minus
    // 1, and box top plus height minus light minus 2.
    const int lx = x + bw - light - bw / 2 - 1, ly = y + bh - light - bh / 2 - 2;
    // The light is updated once with nothing sounding, to give the base colour.
    update_activity(wm());
    EXPECT_EQ(headless_wm::pixel(lx, ly), 0xF79E) << "silent: the box colour";
    kvarel_note cell{};
    cell.note = 49;
    cell.synth = 2;
    ASSERT_EQ(kvarel_send_event(&cell, 0, engine()), 1);
    bool darker = false;
    // Up to 40 buffers of 256 frames, stopping at the first one that changes the light.
    for (int i = 0; i < 40 && !darker; i++) {
        pump(256);
        update_activity(wm());
        darker = headless_wm::pixel(lx, ly) != 0xF79E;
    }
    EXPECT_TRUE(darker) << "a sounding Generator darkens its light";
    EXPECT_EQ(headless_wm::pixel(lx - 2, ly), 0xF79E) << "only the light square changes";
}

TEST_F(SoundNetTest, GoToPatternsAndBack)
{
    // The patterns button hides the net editor and uncovers the timeline behind it.
    tap_window(nd()->patterns_button);
    EXPECT_FALSE(app->sound_net_editor->visible);
    EXPECT_TRUE(app->timeline_editor->visible) << "the timeline is uncovered";
    // Back to the net: the first controller bar shows again, while bars past the controller count
    // stay hidden.
    sound_net_show(wm());
    EXPECT_TRUE(app->sound_net_editor->visible);
    EXPECT_TRUE(cd()->bars[0]->visible);
    EXPECT_FALSE(cd()->bars[MODNET_MAX_CTLS - 1]->visible) << "bars beyond the controllers stay hidden";
    EXPECT_FALSE(open_frame(wm(), add_synth_handler)) << "hidden dialogs stay hidden";
}

TEST_F(SoundNetTest, Screenshot)
{
    // A realistic patch: Generator -> Filter -> Reverb -> OUT beside the default chain.
    const int W = net_view_win->xsize, H = net_view_win->ysize;
    // The boxes are placed by fractions of the view size, as screen points.
    const int filter = add_through_dialog(MODNET_TYPE_FILTER, net_view_win->screen_x + W * 35 / 100,
                                          net_view_win->screen_y + H * 72 / 100);
    const int reverb = add_through_dialog(MODNET_TYPE_REVERB, net_view_win->screen_x + W * 62 / 100,
                                          net_view_win->screen_y + H * 72 / 100);
    const int kick = add_through_dialog(MODNET_TYPE_KICKER, net_view_win->screen_x + W * 15 / 100,
                                        net_view_win->screen_y + H * 30 / 100);
    ASSERT_GE(kick, 0);
    // Each pair is destination then source: the source is selected, LINK armed, and the
    // destination tapped.
    for (auto [dest, src] : {std::pair{filter, 1}, std::pair{reverb, filter}, std::pair{0, reverb},
                             std::pair{0, kick}}) {
        tap_slot(src);
        tap_window(nd()->link_button);
        tap_slot(dest);
    }
    // The Kicker is muted, so the picture shows a dimmed box.
    net()->synths[kick].flags.fetch_or(MODNET_FLAG_MUTE);
    // The Filter is selected, so the picture shows the selected box and its bars.
    tap_slot(filter);
    win_redraw(wm()->root, wm());
    EXPECT_EQ(display_headless_screenshot("sound_net_editor.png"), 0);
}

} // namespace
} // namespace studio_test

namespace studio_test {
namespace {

TEST_F(SoundNetTest, BigNetworkScreenshot)
{
    // 63 synths and the output on an 8 x 8 grid, with the dividers dragged so that the
    // view is large, and 200 links among them.
    app->divider->y = 60;
    // The divider moves up and the vertical divider left to make the view large; wm_update_regions
    // applies the new sizes.
    vdiv_win->x = 80;
    wm_update_regions(wm());
    // Slots 3 to 63 take the types in turn, by i modulo the type count, giving 64 synths with OUT
    // and the default pair.
    for (int i = 3; i <= 63; i++)
        ASSERT_GE(modnet_add_synth_type(i % MODNET_TYPES_NUM, nullptr, 0, 0, 0, net()), 0);
    // An 8 by 8 grid in view units: column i % 8 at 64 plus 128 per step, row i / 8 at 110 plus
    // 118 per step; synth 9 sits at 192, 228.
    for (int i = 0; i <= 63; i++) {
        net()->synths[i].x = 64 + (i % 8) * 128;
        net()->synths[i].y = 110 + (i / 8) * 118;
    }
    int links = 0;
    // dest steps by 7 and src by 13, with a shift every 64 rounds, and src is never 0; OUT takes
    // only sources divisible by 5, and pairs already linked either way are skipped. k = 0 gives 0
    // and 1 and is skipped; k = 1 gives 7 and 14 and is linked. 2000 rounds bound the search.
    for (int k = 0; links < 200 && k < 2000; k++) {
        const int dest = (k * 7) % 64, src = 1 + (k * 13 + k / 64) % 63;
        if (dest == src || (dest == 0 && src % 5 != 0) || linked(dest, src) || linked(src, dest))
            continue;
        modnet_make_link(dest, src, net());
        links++;
    }
    ASSERT_EQ(links, 200);
    selected_synth = 9;
    ctrls_rebuild(wm());
    win_redraw(wm()->root, wm());
    // Every synth gets a box, the output included.
    EXPECT_EQ(nd()->boxes_num, 64);
    EXPECT_EQ(display_headless_screenshot("sound_net_big.png"), 0);
}

} // namespace
} // namespace studio_test
