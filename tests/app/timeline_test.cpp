// The timeline editor in the whole studio: selection by tap and rubber band, dragging
// on the 4-line grid (Shift for exact lines, refused while playing), the ruler, clone,
// delete, copy and paste positions, zoom limits, and screenshots of the timeline and
// of the song dialogs.
#include "studio_rig.h"

namespace {

using namespace studio_test;

class TimelineTest : public studio_rig {
protected:
    void SetUp() override
    {
        studio_rig::SetUp();
        if (HasFatalFailure())
            return;
        // The sound net editor lies over the timeline: uncover it as "Go to patterns" does.
        win_hide(app->sound_net_editor, wm());
        wm_update_regions(wm());
        win_redraw(wm()->root, wm());
        t = timeline_get();
        ASSERT_NE(t, nullptr);
        // One pixel per unit, the origin at the view's centre.
        t->scale_x = t->scale_y = 128;
        t->view_x = t->view_y = 0;
    }
    window *view() { return t->self; }
    int sx(int tx) { return view()->screen_x + view()->xsize / 2 + (tx - t->view_x) * t->scale_x / 128; }
    int sy(int ty) { return view()->screen_y + view()->ysize / 2 + (ty - t->view_y) * t->scale_y / 128; }
    kvarel_pattern_info &info(int slot) { return engine()->infos[slot]; }
    void place(int slot, int x, int y)
    {
        info(slot).x = x;
        info(slot).y = y;
    }
    void pen(int type, int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(type, x, y, button);
        drain();
    }
    // Makes slots 0.. of the given line counts at the given x, y 0, nothing selected.
    void make_slots(std::initializer_list<std::pair<int, int>> x_lines)
    {
        int slot = 0;
        for (auto [x, lines] : x_lines) {
            if (slot > 0)
                ASSERT_EQ(kvarel_new_pattern(lines, 4, x, 0, engine()), slot);
            else
                kvarel_pattern_set_number_of_lines(0, lines, engine());
            place(slot, x, 0);
            info(slot).flags = 0;
            slot++;
        }
        redraw();
    }
    void redraw() { win_redraw(wm()->root, wm()); }
    std::vector<int> selected()
    {
        std::vector<int> out;
        for (int i = 0; i < engine()->slot_count; i++)
            if (engine()->patterns[i] && (info(i).flags & KVAREL_INFO_SELECTED))
                out.push_back(i);
        return out;
    }
    timeline_data *t = nullptr;
};

TEST_F(TimelineTest, DragSnapsToFourLinesUnlessShiftIsHeld)
{
    make_slots({{5, 32}});
    struct drag_case {
        int dx, dy;
        bool shift;
        int want_x, want_y;
    } cases[] = {
        {3, 0, false, 8, 0},   {-6, 0, false, -4, 0}, {2, 0, false, 4, 0},
        {2, 0, true, 7, 0},    {0, 5, false, 4, 4},   {0, -1, false, 4, -4},
    };
    for (const drag_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << (c.shift ? " shift" : ""));
        place(0, 5, 0);
        redraw();
        const int x = sx(7), y = sy(10);
        pen(DISPLAY_MSG_BUTTON_DOWN, x, y);
        EXPECT_EQ(selected(), std::vector<int>{0});
        EXPECT_EQ(app->current_pattern, 0);
        if (c.shift)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
        pen(DISPLAY_MSG_MOVE, x + c.dx, y + c.dy);
        pen(DISPLAY_MSG_BUTTON_UP, x + c.dx, y + c.dy);
        if (c.shift)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
        drain();
        EXPECT_EQ(info(0).x, c.want_x);
        EXPECT_EQ(info(0).y, c.want_y);
    }
    // Far beyond any sane song: held at the timeline's limit, nothing wraps.
    place(0, 0, 0);
    t->scale_x = t->scale_y = 16;
    redraw();
    t->view_x = 2000000000;
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(2000000000) + 0, sy(10));
    t->view_x = 0;
    redraw();
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(2), sy(10));
    for (int i = 0; i < 3; i++)
        pen(DISPLAY_MSG_MOVE, sx(2) - 30000, sy(10));
    pen(DISPLAY_MSG_BUTTON_UP, sx(2) - 30000, sy(10));
    EXPECT_GE(info(0).x, -(1 << 24));
    EXPECT_LE(info(0).x, 0);
}

TEST_F(TimelineTest, DraggingIsRefusedWhilePlayingButTappingSelects)
{
    make_slots({{0, 32}, {64, 32}});
    engine()->playing.store(1); // as the audio thread reports it; nothing renders here
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(70), sy(10));
    pen(DISPLAY_MSG_MOVE, sx(90), sy(30));
    pen(DISPLAY_MSG_BUTTON_UP, sx(90), sy(30));
    EXPECT_EQ(selected(), std::vector<int>{1});
    EXPECT_EQ(app->current_pattern, 1);
    EXPECT_EQ(info(1).x, 64);
    EXPECT_EQ(info(1).y, 0);
    // The menu does nothing while playing, the Delete key included.
    timeline_menu_action(2, wm());
    headless_wm::key(SYSKEY_DELETE); // the tap above gave the view the keyboard

    drain();
    EXPECT_FALSE(modal_open(wm()));
    int slots = 0;
    for (int i = 0; i < engine()->slot_count; i++)
        slots += engine()->patterns[i] != nullptr;
    EXPECT_EQ(slots, 2);
    engine()->playing.store(0);
}

// A tap gives the view the keyboard (it grabs the pen, so the window manager does not):
// Delete then asks and removes the tapped clone, and never reaches the pattern grid,
// which in record mode would clear the note under its cursor, in the cells the clone
// shares with the pattern that stays.
TEST_F(TimelineTest, TapTakesTheKeyboardAndDeleteRemovesTheSelectedSlot)
{
    make_slots({{0, 32}});
    kvarel_note &cell = engine()->patterns[0]->data[0];
    cell.note = 49;
    cell.synth = 2;
    ASSERT_EQ(kvarel_clone_pattern(0, 64, 0, engine()), 1);
    redraw();
    app->record_mode = 1;
    win_set_focus(editor_win, wm()); // where the keyboard is before the tap
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(70), sy(10));
    pen(DISPLAY_MSG_BUTTON_UP, sx(70), sy(10));
    EXPECT_EQ(selected(), std::vector<int>{1});
    EXPECT_EQ(wm()->focus, view());
    run({[&] {
            EXPECT_EQ(dialog_text(wm()), "Remove selected patterns?");
            answer('y');
        }},
        [&] {
            headless_wm::key(SYSKEY_DELETE);
            drain();
            return 0;
        });
    EXPECT_EQ(engine()->patterns[1], nullptr) << "the clone is gone";
    ASSERT_NE(engine()->patterns[0], nullptr);
    EXPECT_EQ(engine()->patterns[0]->data[0].note, 49) << "the pattern's cells are untouched";
    EXPECT_EQ(engine()->patterns[0]->data[0].synth, 2);
    EXPECT_EQ(app->current_pattern, 0) << "the grid shows the pattern that stays";
    EXPECT_EQ(wm()->focus, view()) << "the keyboard stays with the timeline after the question";
}

TEST_F(TimelineTest, RulerTapSetsThePlayPositionAndNeverDrags)
{
    make_slots({{0, 32}});
    const int ruler_y = view()->screen_y + wm()->control_size / 2;
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(40), ruler_y);
    EXPECT_EQ(engine()->line.load(), 40);
    pen(DISPLAY_MSG_MOVE, sx(10), sy(10));
    pen(DISPLAY_MSG_BUTTON_UP, sx(10), sy(10));
    EXPECT_EQ(info(0).x, 0);
    EXPECT_EQ(t->rubber_w, 0);
    // Left of the beginning: the position stays at line 0.
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(-50), ruler_y);
    pen(DISPLAY_MSG_BUTTON_UP, sx(-50), ruler_y);
    EXPECT_EQ(engine()->line.load(), 0);
}

TEST_F(TimelineTest, RubberBandSelectsOnlyBoxesWhollyInside)
{
    make_slots({{0, 32}, {40, 16}});
    const int h = engine()->patterns[0]->ysize;
    struct band_case {
        int x1, y1, x2, y2;
        std::vector<int> want;
    } cases[] = {
        {-5, -5, 33, h + 1, {0}},     // right and bottom edges strictly inside
        {-5, -5, 32, h + 1, {}},      // right edge on the band's edge
        {-5, -5, 60, h, {}},          // bottom edge on the band's edge
        {-5, -5, 60, h + 1, {0, 1}},
        {60, h + 1, -5, -5, {0, 1}},  // drawn from the other corner
    };
    for (const band_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        pen(DISPLAY_MSG_BUTTON_DOWN, sx(c.x1), sy(c.y1));
        pen(DISPLAY_MSG_MOVE, sx(c.x2), sy(c.y2));
        EXPECT_NE(t->rubber_w, 0);
        EXPECT_EQ(selected(), c.want);
        pen(DISPLAY_MSG_BUTTON_UP, sx(c.x2), sy(c.y2));
        EXPECT_EQ(t->rubber_w, 0);
        EXPECT_EQ(selected(), c.want);
    }
    // A tap beside every box clears the selection.
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(-60), sy(-40));
    pen(DISPLAY_MSG_BUTTON_UP, sx(-60), sy(-40));
    EXPECT_TRUE(selected().empty());
}

TEST_F(TimelineTest, CloneDeleteCopyAndPastePositions)
{
    make_slots({{0, 32}, {32, 16}});
    info(0).flags = info(1).flags = KVAREL_INFO_SELECTED;
    timeline_menu_action(2, wm()); // clone
    ASSERT_EQ(selected().size(), 2u);
    std::vector<int> xs;
    for (int s : selected()) {
        xs.push_back(info(s).x);
        EXPECT_TRUE(info(s).flags & KVAREL_INFO_CLONE);
        EXPECT_FALSE(info(s).flags & TIMELINE_INFO_MARK);
    }
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<int>{48, 80}));

    // Copy the clones, paste at the view's centre: the group's corner lands there.
    timeline_menu_action(3, wm());
    t->view_x = 200;
    t->view_y = 8;
    timeline_menu_action(4, wm());
    ASSERT_EQ(selected().size(), 2u);
    xs.clear();
    for (int s : selected()) {
        xs.push_back(info(s).x);
        EXPECT_EQ(info(s).y, 8);
    }
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<int>{200, 232}));

    // Delete: "No" keeps them, "Yes" removes them and the slots are compacted.
    EXPECT_EQ(run({[&] {
                       EXPECT_EQ(dialog_text(wm()), "Remove selected patterns?");
                       answer('n');
                   }},
                  [&] {
                      timeline_menu_action(1, wm());
                      return 0;
                  }),
              0);
    EXPECT_EQ(selected().size(), 2u);
    app->current_pattern = 1;
    run({[&] { answer('y'); }},
        [&] {
            timeline_menu_action(1, wm());
            return 0;
        });
    EXPECT_TRUE(selected().empty());
    int used = 0;
    for (int i = 0; i < engine()->slot_count; i++)
        used += engine()->patterns[i] != nullptr;
    EXPECT_EQ(used, 4);
    for (int i = 0; i < used; i++)
        EXPECT_NE(engine()->patterns[i], nullptr) << "compacted";
    EXPECT_EQ(app->current_pattern, 1);
}

TEST_F(TimelineTest, ZoomStopsAtSixteenAndWheelZooms)
{
    t->scale_x = t->scale_y = 106;
    window *minus = find_window(app->timeline_editor, "-");
    ASSERT_NE(minus, nullptr);
    for (int i = 0; i < 10; i++)
        tap_on(minus), drain();
    EXPECT_EQ(t->scale_x, 16);
    EXPECT_EQ(t->scale_y, 16);
    headless_wm::send(DISPLAY_MSG_WHEEL, sx(0), sy(10), 0, 0, 1);
    drain();
    EXPECT_GT(t->scale_x, 16);
}

TEST_F(TimelineTest, MiddleButtonPansAndGoToSynthsShowsTheNet)
{
    pen(DISPLAY_MSG_BUTTON_DOWN, sx(0), sy(10), PEN_MIDDLE);
    pen(DISPLAY_MSG_MOVE, sx(0) + 40, sy(10) - 20, PEN_MIDDLE);
    pen(DISPLAY_MSG_BUTTON_UP, sx(0) + 40, sy(10) - 20, PEN_MIDDLE);
    EXPECT_EQ(t->view_x, -40);
    EXPECT_EQ(t->view_y, 20);
    EXPECT_EQ(t->panning, 0);
    window *go = find_window(app->timeline_editor, "Go to synths");
    ASSERT_NE(go, nullptr);
    tap_on(go);
    drain();
    EXPECT_TRUE(app->sound_net_editor->visible);
}

TEST_F(TimelineTest, RightButtonMenuMakesANewPatternOnTheFirstFreeLines)
{
    t->view_x = 64;
    t->view_y = 16;
    info(0).flags = 0;
    run({[&] { choose_item(wm(), 0); }},
        [&] {
            // Pressed and released as a hand does: the menu opens at the press and the
            // release reaches the view, which holds the pen, while the menu is open.
            headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, sx(100), sy(50), PEN_RIGHT);
            headless_wm::send(DISPLAY_MSG_BUTTON_UP, sx(100), sy(50), PEN_RIGHT);
            drain();
            return 0;
        });
    ASSERT_GT(engine()->slot_count, 1);
    ASSERT_NE(engine()->patterns[1], nullptr);
    // From the play position (0) at the view's height, past pattern 0 in the way.
    EXPECT_EQ(info(1).x, engine()->patterns[0]->lines);
    EXPECT_EQ(info(1).y, 16);
}

// New pattern lands on the first free lines after the selection, or from the play
// position at the view's height; Clone moves the copies right past a slot in the way.
TEST_F(TimelineTest, NewAndClonedPatternsLandOnFreeLines)
{
    struct placement {
        const char *what;
        int selected; // slot selected, -1 = none
        int play, view_y;
        int x, y;     // where the new pattern lands
    } cases[] = {
        {"after the selection, past the slot behind it", 0, 200, 0, 48, 0},
        {"after the selection at its height", 1, 0, 0, 48, 0},
        {"at the play position, past the slots there", -1, 8, 0, 48, 0},
        {"at the play position on a free height", -1, 8, 40, 8, 40},
        {"at a free play position", -1, 60, 0, 60, 0},
    };
    for (const placement &c : cases) {
        SCOPED_TRACE(c.what);
        make_slots({{0, 32}, {32, 16}});
        if (c.selected >= 0)
            info(c.selected).flags = KVAREL_INFO_SELECTED;
        engine()->line.store(c.play);
        t->view_x = 0;
        t->view_y = c.view_y;
        timeline_menu_action(0, wm());
        ASSERT_NE(engine()->patterns[2], nullptr);
        EXPECT_EQ(info(2).x, c.x);
        EXPECT_EQ(info(2).y, c.y);
        for (int i = engine()->slot_count - 1; i > 0; i--)
            kvarel_remove_pattern(i, engine());
        kvarel_compact_slots(engine(), &app->current_pattern);
    }

    // Clone of slot 0 alone: its place (32) holds slot 1, so the copy goes on to 48.
    make_slots({{0, 32}, {32, 16}});
    info(0).flags = KVAREL_INFO_SELECTED;
    timeline_menu_action(2, wm());
    ASSERT_EQ(selected().size(), 1u);
    EXPECT_EQ(info(selected()[0]).x, 48);
    EXPECT_EQ(info(selected()[0]).y, 0);
    EXPECT_EQ(info(1).x, 32) << "the slot in the way stays";
}

TEST_F(TimelineTest, NewPatternScrollBarsFollowTheExtent)
{
    make_slots({{0, 32}});
    engine()->line.store(96);
    t->view_x = 96;
    t->view_y = 40;
    timeline_menu_action(0, wm());
    ASSERT_EQ(engine()->slot_count > 1 && engine()->patterns[1] != nullptr, true);
    EXPECT_EQ(info(1).x, 96);
    EXPECT_EQ(info(1).y, 40);
    EXPECT_EQ(engine()->patterns[1]->lines, 32);
    EXPECT_EQ(engine()->patterns[1]->channels, 4);
    redraw();
    EXPECT_EQ(t->max_x, 128);
    EXPECT_EQ(t->min_x, 0);
    // The horizontal bar moves the view.
    auto *bar = static_cast<scrollbar_data *>(t->h_scroll->data);
    EXPECT_EQ(bar->max, 128);
    scrollbar_set_pos(t->h_scroll, 10, wm());
    t->h_scroll->action_handler(nullptr, t->h_scroll, wm());
    EXPECT_EQ(t->view_x, 10);
}

TEST_F(TimelineTest, Screenshots)
{
    make_slots({{0, 32}, {32, 16}, {64, 32}});
    place(1, 32, 40);
    info(0).flags = KVAREL_INFO_SELECTED;
    timeline_menu_action(2, wm());
    t->scale_x = t->scale_y = 106;
    t->view_x = 80;
    t->view_y = 30;
    engine()->line.store(20);
    redraw();
    EXPECT_TRUE(display_headless_screenshot("timeline_slots.png") == 0);
    // Near their bottom, right of the icon, the selected clone's box is green and the
    // unselected one white (red part of RGB565 low and high).
    int clone = -1;
    for (int i = 0; i < engine()->slot_count; i++)
        if (engine()->patterns[i] && (info(i).flags & KVAREL_INFO_CLONE))
            clone = i;
    ASSERT_GE(clone, 0);
    const int bottom = sy(engine()->patterns[2]->ysize) - 3;
    EXPECT_LT(headless_wm::pixel(sx(info(clone).x + 30), bottom) >> 11, 20);
    EXPECT_GT(headless_wm::pixel(sx(info(2).x + 30), bottom) >> 11, 25);

    main_menu_run(MAIN_MENU_PROPERTIES, wm());
    drain();
    window *props = find_window(wm()->root, "Song properties");
    ASSERT_NE(props, nullptr);
    EXPECT_TRUE(props->visible);
    EXPECT_TRUE(display_headless_screenshot("song_properties.png") == 0);
    auto *sp = static_cast<song_props *>(props->data);
    tap_on(sp->close_button);
    drain();
    EXPECT_FALSE(props->parent->visible);

    // The export dialog photographed from inside the export.
    kvarel_pattern_set_number_of_lines(0, 256, engine());
    run({[&] { choose_file(wm(), "shot"); },
         [&] { confirm_file(wm()); },
         [&] { press(SYSKEY_ENTER); }, // the export dialog's defaults
         [&] { EXPECT_TRUE(display_headless_screenshot("export_progress.png") == 0); },
         [&] { press(SYSKEY_ESCAPE); }},
        [&] { return export_song(wm()); });
}

} // namespace
