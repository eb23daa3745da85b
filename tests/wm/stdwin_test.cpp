// Standard windows on the headless desktop: the desktop's resize, framed windows
// (placement, raising, moving, resizing, maximising, edges of the screen), the message
// dialog and its modal loop (keys, buttons, exit requests, nesting), the label and the
// dividers with a partner.
#include "toolkit_fixture.h"

#include <random>

namespace {

using namespace toolkit;

class StdwinTest : public ToolkitTest {
protected:
    // Border and title heights are read from the manager on each call; the cases below assume B =
    // 5 and T = 15.
    int b() { return wm()->border_size; }
    int t() { return wm()->title_size; }
    // Reads a frame's data as decorator_data. The tests use it only on windows returned by
    // win_create_framed, for their drag_mode and maximised fields.
    static decorator_data *decor(window *w) { return static_cast<decorator_data *>(w->data); }
    // A framed window of the given content size at (x, y); shown and drawn.
    window *framed(const char *name, int x, int y, int xs, int ys, int flags = 0)
    {
        // The content gets colour 0xFFFF and no handler of its own; the window returned is the
        // frame around it.
        window *f = win_create_framed(name, x, y, xs, ys, 0xFFFF, root, nullptr, flags, wm());
        // Everything is drawn here so that pixel reads and hit tests work straight away.
        show_all();
        return f;
    }
    static void expect_geometry(const window *w, int x, int y, int xs, int ys)
    {
        EXPECT_EQ(w->x, x);
        EXPECT_EQ(w->y, y);
        EXPECT_EQ(w->xsize, xs);
        EXPECT_EQ(w->ysize, ys);
    }
    // The content follows its frame.
    void expect_content_fits(const window *f)
    {
        ASSERT_EQ(f->childs_num, 1);
        // Content starts at (B, B + T) and is 2B narrower and 2B + T shorter than the frame, cut
        // at 0. A 210 × 125 frame holds 200 × 100 at (5, 20), and a frame 16 high gives max(16 -
        // 25, 0) = 0.
        expect_geometry(f->childs[0], b(), b() + t(), std::max(f->xsize - 2 * b(), 0),
                        std::max(f->ysize - 2 * b() - t(), 0));
    }
    window *dialog_frame()
    {
        // The search starts at the last child, the frontmost. With nested dialogs it returns the
        // newest frame whose content has dialog_handler, or nullptr when no dialog is open.
        for (int i = root->childs_num - 1; i >= 0; i--) {
            window *w = root->childs[i];
            if (w->handler == decorator_handler && w->childs_num && w->childs[0]->handler == dialog_handler)
                return w;
        }
        return nullptr;
    }
};

TEST_F(StdwinTest, DesktopFollowsTheScreenAndConsumesThePen)
{
    show_all();
    // The desktop is moved off the origin first, to show that the size message also puts it back
    // at (0, 0).
    root->x = 5;
    headless_wm::send(DISPLAY_MSG_SIZE, 480, 640);
    run();
    expect_geometry(root, 0, 0, 480, 640);
    win_event ev{};
    ev.win = root;
    for (int type : {EV_PEN_DOWN, EV_PEN_UP, EV_PEN_MOVE, EV_PEN_DOUBLE})
        EXPECT_EQ(desktop_handler((ev.type = type, &ev), wm()), 1);
    for (int type : {EV_KEY_DOWN, EV_DRAW, EV_FOCUS_IN})
        EXPECT_EQ(desktop_handler((ev.type = type, &ev), wm()), 0);
}

TEST_F(StdwinTest, FramedWindowPlacementCentreAndFit)
{
    struct place_case {
        int x, y, xs, ys, flags;
        int fx, fy, fxs, fys; // the frame's geometry; content is derived
    };
    // B = 5, T = 15 on 640 × 480.
    const place_case cases[] = {
        {100, 100, 200, 100, 0, 95, 80, 210, 125},
        {0, 0, 200, 100, WIN_FRAMED_CENTER, 215, 177, 210, 125},
        {0, 0, 700, 500, WIN_FRAMED_CENTER | WIN_FRAMED_FIT, 0, 0, 640, 480},
        {600, 400, 200, 100, WIN_FRAMED_FIT, 595, 380, 45, 100},
        {-50, -30, 200, 100, WIN_FRAMED_FIT, 0, 0, 155, 75},
        {-50, -30, 200, 100, 0, -55, -50, 210, 125},
    };
    // Frames come from the content as x - B, y - B - T, xs + 2B, ys + 2B + T, so (100, 100, 200 ×
    // 100) gives 95, 80, 210 × 125. Centring gives (640 - 210) / 2 = 215 and (480 - 125) / 2 =
    // 177. Fitting clips to the screen: from x 595 only 45 pixels remain, and a frame at (-55,
    // -50) becomes 155 × 75 at the origin. Without fitting, it stays partly off screen.
    for (const place_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.xs << "x" << c.ys << " flags " << c.flags);
        // The name given belongs to the content; the frame itself is named decorator.
        window *f = win_create_framed("Song properties", c.x, c.y, c.xs, c.ys, 0xFFFF, root, nullptr, c.flags, wm());
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, "decorator");
        EXPECT_EQ(f->color, wm()->decor_color);
        expect_geometry(f, c.fx, c.fy, c.fxs, c.fys);
        expect_content_fits(f);
        EXPECT_STREQ(f->childs[0]->name, "Song properties");
        // Removed in each case so that every frame starts among the same siblings.
        win_remove(f, wm());
    }
}

TEST_F(StdwinTest, FrameDrawsItsTitleAndOutline)
{
    window *f = framed("Title", 100, 100, 200, 100);
    EXPECT_EQ(pixel_in(f, 0, 0), wm()->decor_border_color);
    EXPECT_EQ(pixel_in(f, f->xsize - 1, f->ysize - 1), wm()->decor_border_color);
    EXPECT_EQ(pixel_in(f, 2, 2), wm()->decor_color);
    int black = 0;
    // Counts black pixels in the band above the content, across the width of the title text. More
    // than 20 shows that the title was drawn there.
    for (int y = 0; y < b() + t(); y++)
        for (int x = b(); x < b() + text_width("Title", wm()); x++)
            black += pixel_in(f, x, y) == 0;
    EXPECT_GT(black, 20);
    // Frame-relative (50, 50) lies in the content, which starts at (5, 20).
    EXPECT_EQ(pixel_in(f, 50, 50), 0xFFFF); // the content
}

TEST_F(StdwinTest, PenDownBringsAFrameInFrontOfItsSiblings)
{
    window *a = framed("A", 50, 50, 200, 150);
    window *c = framed("B", 150, 100, 200, 150);
    // B was created last, so it is frontmost before the tap.
    ASSERT_EQ(root->childs[root->childs_num - 1], c);
    // A's title where it is not covered by B.
    tap(60, 40);
    // The tap lands at (15, 10) in A's frame at (45, 30), inside its title band. B's frame starts
    // at (145, 80), so B is not in the way.
    run();
    // After the raise, A is the last child, and (200, 150), which lies in both contents, now hits
    // A's content.
    EXPECT_EQ(root->childs[root->childs_num - 1], a);
    EXPECT_EQ(wm_window_at(200, 150, wm()), a->childs[0]);
}

TEST_F(StdwinTest, DraggingTitleAndEdgesMovesAndResizesWithinLimits)
{
    struct drag_case {
        const char *what;
        int from_x, from_y; // relative to the frame
        int dx, dy;
        int fx, fy, fxs, fys;
    };
    // Frame at (95, 80), 210 × 125.
    const drag_case cases[] = {
        {"title", 50, 5, 30, 40, 125, 120, 210, 125},
        {"right edge", 208, 60, 40, 0, 95, 80, 250, 125},
        {"right edge to the left", 208, 60, -300, 0, 95, 80, 16, 125},
        {"left edge", 1, 60, -20, 0, 75, 80, 230, 125},
        {"left edge past the right", 1, 60, 400, 0, 289, 80, 16, 125},
        {"bottom edge", 100, 123, 0, 25, 95, 80, 210, 150},
        {"bottom edge upwards", 100, 123, 0, -200, 95, 80, 210, 16},
        {"bottom right corner", 208, 123, 10, 10, 95, 80, 220, 135},
        {"title off the top", 50, 5, 0, -85, 95, 0, 210, 125},
        {"title off the right", 5, 5, 600, 0, 624, 80, 210, 125},
        {"title off the left", 200, 5, -400, 0, -194, 80, 210, 125},
        {"middle of the left border", 2, 60, 0, 30, 95, 80, 210, 125}, // no vertical change
    };
    // Each case grabs a frame-relative point: the title band to move, x 208 or x 1 for the side
    // borders, y 123 for the bottom. Size stops at 16 and the opposite edge stays put, so pushing
    // the left edge past the right gives x = 95 + 210 - 16 = 289. A moved frame keeps y ≥ 0, x ≤
    // 640 - 16 = 624 and x + width ≥ 16, so dragging 400 to the left ends at 16 - 210 = -194.
    for (const drag_case &c : cases) {
        SCOPED_TRACE(c.what);
        window *f = framed("Drag", 100, 100, 200, 100);
        const int px = f->screen_x + c.from_x, py = f->screen_y + c.from_y;
        down(px, py);
        // Pen positions stay on the 640 × 480 screen, so a large delta can shrink: in the
        // off-the-right case, 100 + 600 becomes 639.
        move(std::clamp(px + c.dx, 0, 639), std::clamp(py + c.dy, 0, 479));
        up(std::clamp(px + c.dx, 0, 639), std::clamp(py + c.dy, 0, 479));
        run();
        expect_geometry(f, c.fx, c.fy, c.fxs, c.fys);
        expect_content_fits(f);
        // After the pen-up, no drag is left pending.
        EXPECT_EQ(decor(f)->drag_mode, 0);
        win_remove(f, wm());
    }
}

TEST_F(StdwinTest, DoubleTapOnTheTitleMaximisesAndADragRestoresTheSize)
{
    // Each gesture starts half a second after the last, so that only the pairs meant as
    // double taps are.
    auto gesture = [&](auto post) {
        // The 500 ms gap keeps a gesture's first tap from pairing with the tap before it.
        clock_ms += 500;
        post();
        run();
    };
    auto double_tap = [&](int x, int y) {
        gesture([&] { tap(x, y); });
        // Coming 150 ms later, the second tap pairs with the first as a double tap.
        clock_ms += 150;
        tap(x, y);
        run();
    };
    window *f = framed("Max", 100, 100, 200, 100);
    double_tap(f->screen_x + 40, f->screen_y + 4);
    EXPECT_EQ(decor(f)->maximised, 1);
    expect_geometry(f, 0, 0, 640, 480);
    expect_content_fits(f);
    // The maximised frame is at (0, 0), so (40, 4) is still on its title.
    gesture([] { tap(40, 4); }); // a single tap toggles nothing
    EXPECT_EQ(decor(f)->maximised, 1);
    // Dragging the maximised frame gives it back its size.
    gesture([] { down(40, 4), move(60, 24), up(60, 24); });
    EXPECT_EQ(decor(f)->maximised, 0);
    expect_geometry(f, 20, 20, 210, 125);
    expect_content_fits(f);
    // Maximise and restore by two double taps.
    double_tap(70, 25);
    EXPECT_EQ(decor(f)->maximised, 1);
    double_tap(70, 5);
    EXPECT_EQ(decor(f)->maximised, 0);
    // Restoring brings back the geometry from before this maximise.
    expect_geometry(f, 20, 20, 210, 125);
    expect_content_fits(f);
}

TEST_F(StdwinTest, FrameWhoseContentIsRemovedGoesAtTheNextDraw)
{
    window *f = framed("Gone", 100, 100, 200, 100);
    // Removing only the content leaves the frame unmarked until the next redraw.
    win_remove(f->childs[0], wm());
    EXPECT_EQ(f->flags & WF_REMOVED, 0);
    win_redraw(root, wm());
    EXPECT_NE(f->flags & WF_REMOVED, 0);
    EXPECT_EQ(root->childs_num, 1);
    // The spot the frame covered shows the desktop grey again.
    EXPECT_EQ(pixel(200, 150), wm()->grey[10]);
}

// --- dialog -----------------------------------------------------------------------

TEST_F(StdwinTest, DialogAnswersByKeysAndButtons)
{
    show_all();
    struct answer_case {
        const char *what;
        const char *button2;
        std::function<void(window *dialog)> answer;
        int32_t result;
    };
    // Taps 5 pixels inside the dialog's i-th child; the buttons are its first children, with Yes
    // at 0.
    auto tap_button = [](int i) {
        return [i](window *dialog) {
            window *b = dialog->childs[i];
            tap(b->screen_x + 5, b->screen_y + 5);
        };
    };
    const answer_case cases[] = {
        {"Enter", "No", [](window *) { key(SYSKEY_ENTER); }, 1},
        {"Escape", "No", [](window *) { key(SYSKEY_ESCAPE); }, 0},
        {"y", "No", [](window *) { key(SYSKEY_A + 'y' - 'a'); }, 1},
        {"Y", "No", [](window *) { headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT), key(SYSKEY_A + 'y' - 'a'), headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT); }, 1},
        {"n", "No", [](window *) { key(SYSKEY_A + 'n' - 'a'); }, 0},
        {"tap Yes", "No", tap_button(0), 1},
        {"tap No", "No", tap_button(1), 0},
        {"one button: N", nullptr, [](window *) { key(SYSKEY_A + 'n' - 'a'); }, 0},
        {"one button: Escape", nullptr, [](window *) { key(SYSKEY_ESCAPE); }, 0},
        {"one button: tap it", nullptr, tap_button(0), 1},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.what);
        focus_editor();
        int buttons = -1;
        // The hook runs while wm_dialog's loop waits. The check buttons < 0 sends the answer only
        // once, on the first step that finds the dialog.
        on_step = [&](int) {
            window *f = dialog_frame();
            if (f && buttons < 0) {
                buttons = f->childs[0]->childs_num;
                // Other keys are not the dialog's: a key the dialog does not know first.
                key(SYSKEY_A + 'q' - 'a');
                c.answer(f->childs[0]);
            }
        };
        EXPECT_EQ(wm_dialog("Exit to OS?", "Yes", c.button2, wm()), c.result);
        // With no second label, the dialog has a single button.
        EXPECT_EQ(buttons, c.button2 ? 2 : 1);
        EXPECT_EQ(dialog_frame(), nullptr);
        EXPECT_EQ(root->childs_num, 1);
        // The focus taken by the dialog returns to the editor, which was focused before it.
        EXPECT_EQ(wm()->focus, editor);
        on_step = nullptr;
        run(); // what is left of the input (key-ups, pen-ups)
    }
}

TEST_F(StdwinTest, DialogMovedByItsTitleStillAnswersTheKeyboard)
{
    show_all();
    window *frame = nullptr;
    on_step = [&](int step) {
        // At step 0 the dialog's title is dragged 40 to the left and 30 up. Enter at step 5 must
        // still reach the dialog.
        if (step == 0) {
            frame = dialog_frame();
            const int x = frame->screen_x + 50, y = frame->screen_y + 5;
            down(x, y), move(x - 40, y - 30), up(x - 40, y - 30);
        } else if (step == 5) {
            key(SYSKEY_ENTER);
        }
    };
    EXPECT_EQ(wm_dialog("Overwrite?", "Yes", "No", wm()), 1);
    ASSERT_NE(frame, nullptr);
    // The 330 × 215 frame starts centred at ((640 - 330) / 2, (480 - 215) / 2) = (155, 132).
    EXPECT_EQ(frame->x, 155 - 40);
    EXPECT_EQ(frame->y, 132 - 30);
}

TEST_F(StdwinTest, DialogLayoutAndDrawing)
{
    show_all();
    bool checked = false;
    on_step = [&](int) {
        window *f = dialog_frame();
        if (!f || checked)
            return;
        checked = true;
        window *d = f->childs[0];
        const int bx = wm()->button_xsize, ch = char_height(wm());
        // Centred 320 × 190 content in dialog white.
        expect_geometry(f, (640 - 330) / 2, (480 - 215) / 2, 330, 215);
        EXPECT_EQ(d->color, wm()->dialog_color);
        window *yes = d->childs[0], *no = d->childs[1];
        // Buttons start 2 pixels from the left, and their bottom is at 190 - ch - 14 + ch + 12 =
        // 188. No follows Yes after a 1-pixel gap.
        expect_geometry(yes, 2, 190 - ch - 14, bx, ch + 12);
        expect_geometry(no, bx + 3, 190 - ch - 14, bx, ch + 12);
        EXPECT_EQ(yes->color, wm()->button_color);
        // The message's first line at (2, 2), its second one line below.
        int first = 0, second = 0;
        // Scans five 8-pixel-wide columns of each line; the newline puts "pattern?" on the second
        // line.
        for (int x = 2; x < 2 + 8 * 5; x++)
            for (int y = 2; y < 2 + ch; y++) {
                first += pixel_in(d, x, y) == 0;
                second += pixel_in(d, x, y + ch) == 0;
            }
        EXPECT_GT(first, 10);
        EXPECT_GT(second, 10);
        // To the right of the short text and above the buttons, the dialog is blank.
        EXPECT_EQ(pixel_in(d, 300, 100), 0xFFFF);
        key(SYSKEY_ESCAPE);
    };
    EXPECT_EQ(wm_dialog("Clear\npattern?", "Yes", "No", wm()), 0);
    EXPECT_TRUE(checked);
}

TEST_F(StdwinTest, DialogEndsOnExitRequestAndLeavesNothingBehind)
{
    show_all();
    // The exit is requested from inside the dialog's loop, once it has run a few steps.
    on_step = [&](int step) {
        if (step == 3)
            headless_wm::send(DISPLAY_MSG_DESTROY);
    };
    EXPECT_EQ(wm_dialog("Exit to OS?", "Yes", "No", wm()), 0);
    // The request stays set, so later modal calls see it.
    EXPECT_TRUE(wm_exit_requested(wm()));
    // The dialog's frame is removed even though no button was pressed.
    EXPECT_EQ(root->childs_num, 1);
    // Further modal calls return at once.
    EXPECT_EQ(wm_dialog("Again?", "Yes", "No", wm()), 0);
    EXPECT_EQ(wm_popup_menu("M", "a", 0, 0, 0, wm()->menu_color, wm()), -1);
    EXPECT_EQ(root->childs_num, 1);
}

TEST_F(StdwinTest, ClosingTheSystemWindowUnwindsNestedModalsInOrder)
{
    show_all();
    focus_editor();
    std::vector<std::string> order;
    // Each call blocks inside the loop already running: the menu opens from the dialog's loop, the
    // inner dialog while the menu is open, and the exit request comes from the innermost loop.
    // They return innermost first.
    on_step = [&](int step) {
        if (step == 2) {
            order.push_back("menu " + std::to_string(wm_popup_menu("Menu", "A\nB", 0, 50, 50, wm()->menu_color, wm())));
        } else if (step == 4) {
            order.push_back("inner " + std::to_string(wm_dialog("Overwrite?", "Yes", "No", wm())));
        } else if (step == 6) {
            headless_wm::send(DISPLAY_MSG_DESTROY);
        }
    };
    order.push_back("outer " + std::to_string(wm_dialog("Exit to OS?", "Yes", "No", wm())));
    // The exit ends each modal call with its cancel value: 0 for dialogs and -1 for the menu.
    std::vector<std::string> want = {"inner 0", "menu -1", "outer 0"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(root->childs_num, 1); // only the editor: no frame, dialog or menu is left
    // The focus is handed back through every level to the editor.
    EXPECT_EQ(wm()->focus, editor);
    // TearDown checks that every block is freed.
}

int32_t count_timer(void *data, wm_timer *, wmanager *)
{
    // Counts calls in the int that data points at.
    ++*static_cast<int *>(data);
    return 0;
}

TEST_F(StdwinTest, NestedDialogsUnwindInOrderWhileTimersRun)
{
    show_all();
    focus_editor();
    int fired = 0;
    // The timer fires every 5 clock units, and the hook adds 1 per step. So fired can reach 10
    // only if the dialogs' loops keep running the timers.
    const int timer = wm_add_timer(count_timer, &fired, 5, wm());
    std::vector<std::string> order;
    on_step = [&](int step) {
        clock_ms++;
        // Enter is posted before the inner dialog opens. Because the inner dialog takes the focus,
        // the key answers it (1) rather than the outer one, which Escape ends at step 60 (0).
        if (step == 20) {
            key(SYSKEY_ENTER); // answers the inner dialog, which has the focus
            order.push_back("inner " + std::to_string(wm_dialog("Overwrite?", "Yes", "No", wm())));
            EXPECT_NE(dialog_frame(), nullptr); // the outer one is still open
        } else if (step == 60) {
            key(SYSKEY_ESCAPE);
        }
    };
    order.push_back("outer " + std::to_string(wm_dialog("Clear all?", "Yes", "No", wm())));
    std::vector<std::string> want = {"inner 1", "outer 0"};
    EXPECT_EQ(order, want);
    // Dozens of steps at 1 unit each give at least 10 firings, which shows the timer ran through
    // both modal loops.
    EXPECT_GE(fired, 10);
    EXPECT_EQ(wm()->focus, editor);
    EXPECT_EQ(root->childs_num, 1);
    wm_remove_timer(timer, wm());
}

TEST_F(StdwinTest, DialogTextWiderThanTheScreenIsClippedToTheDialog)
{
    show_all();
    // 400 characters are far wider than the 640-pixel screen, and both button labels are just as
    // long.
    const std::string wide(400, 'M');
    // Every pixel outside the dialog's frame keeps the desktop's colour.
    const uint16_t desk = wm()->grey[10];
    bool outside_clean = true;
    on_step = [&](int step) {
        if (step != 0)
            return;
        window *f = dialog_frame();
        // Every third pixel of the top 400 rows is checked; anything outside the frame must still
        // be desktop grey.
        for (int y = 0; y < 400; y += 3)
            for (int x = 0; x < 640; x += 3) {
                bool in = x >= f->screen_x && x < f->screen_x + f->xsize && y >= f->screen_y &&
                          y < f->screen_y + f->ysize;
                if (!in && pixel(x, y) != desk)
                    outside_clean = false;
            }
        // Escape ends the dialog with 0 once the check is done.
        key(SYSKEY_ESCAPE);
    };
    EXPECT_EQ(wm_dialog((wide + "\n" + wide).c_str(), wide.c_str(), wide.c_str(), wm()), 0);
    EXPECT_TRUE(outside_clean);
}

TEST_F(StdwinTest, DialogWithoutDataOrDesktopIsRefused)
{
    // A plain window with no data, handed to each handler in turn.
    window *bare = win_create("bare", 0, 0, 10, 10, 0, root, nullptr, wm());
    for (win_handler handler : {dialog_handler, decorator_handler, hdivider_handler, label_handler}) {
        bare->handler = handler;
        win_event ev{};
        ev.win = bare;
        ev.type = EV_KEY_DOWN;
        ev.key = KEY_ESCAPE;
        testing::internal::CaptureStdout();
        // Each handler returns 0 and logs the missing data instead of using it.
        EXPECT_EQ(handler(&ev, wm()), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Event to window (bare) without data\n"),
                  std::string::npos);
    }
    // Cleared before removal, so none of the handlers above sees the window again.
    bare->handler = nullptr;
    // With root removed, the manager has no desktop. Modal calls then return their cancel values
    // without opening anything.
    win_remove(root, wm());
    EXPECT_EQ(wm_dialog("No desktop", "OK", nullptr, wm()), 0);
    EXPECT_EQ(wm_popup_menu("No desktop", "a", 0, 0, 0, 0, wm()), -1);
    EXPECT_EQ(wm()->root, nullptr);
}

// --- label ------------------------------------------------------------------------

TEST_F(StdwinTest, LabelDrawsOnItsParentsColourAndGivesTheFocusBack)
{
    // The label's own colour, 0x1234, is not painted; it draws on the panel's 0x8410.
    window *panel = win_create("Panel", 10, 10, 200, 60, 0x8410, root, nullptr, wm());
    window *label = win_create("Tempo", 4, 4, 100, 20, 0x1234, panel, label_handler, wm());
    show_all();
    focus_editor();
    EXPECT_EQ(pixel_in(label, 99, 0), 0x8410);
    int black = 0;
    // Rows 6 to 13 of the label's left 40 pixels hold the text.
    for (int y = 6; y < 14; y++)
        for (int x = 0; x < 40; x++)
            black += pixel_in(label, x, y) == 0;
    EXPECT_GT(black, 10);
    tap(label->screen_x + 5, label->screen_y + 5);
    run();
    // After the tap, the focus is still with the editor that had it before.
    EXPECT_EQ(wm()->focus, editor);
}

// --- dividers ---------------------------------------------------------------------

TEST_F(StdwinTest, HorizontalDividerMovesAndPanelsFollow)
{
    window *main = win_create("Main", 0, 0, 640, 400, 0x8410, root, nullptr, wm());
    // A 16-high bar across Main. The panels above and below take their inner edges from it, so
    // moving the bar resizes both.
    window *div = win_create("Divider", 0, 200, 640, 16, 0xC618, main, hdivider_handler, wm());
    win_set_layout(div, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(div, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    window *above = win_create("Notes", 0, 0, 1, 1, 0x1111, main, nullptr, wm());
    win_set_layout(above, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(above, CTL_Y1, wm(), 0, CTL_END);
    win_set_layout(above, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    win_set_layout(above, CTL_Y2, wm(), CTL_WIN, div, CTL_TOP, CTL_END);
    window *below = win_create("Timeline", 0, 0, 1, 1, 0x2222, main, nullptr, wm());
    win_set_layout(below, CTL_X1, wm(), 0, CTL_END);
    win_set_layout(below, CTL_Y1, wm(), CTL_WIN, div, CTL_BOTTOM, CTL_END);
    win_set_layout(below, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    win_set_layout(below, CTL_Y2, wm(), CTL_PERCENT, 100, CTL_END);
    show_all();

    // The grip: four dots of the bar's colour darkened 16/64.
    const uint16_t dot = wm_mix_color(0xC618, 0, 48 * 4);
    // Two of the grip's dots are at (318, 6) and (321, 9). (320, 8) between them keeps the bar
    // colour, and the bottom row is the bevel's dark line.
    EXPECT_EQ(pixel_in(div, 318, 6), dot);
    EXPECT_EQ(pixel_in(div, 321, 9), dot);
    EXPECT_EQ(pixel_in(div, 320, 8), 0xC618);
    EXPECT_EQ(pixel_in(div, 0, 15), wm_bevel_dark(0xC618, wm()));

    // The pen grips the bar 5 pixels below its top, and the bar takes its pressed colour while
    // held.
    down(100, 205);
    run();
    EXPECT_EQ(div->color, wm_pressed_color(0xC618, wm()));
    move(100, 235);
    run();
    // The grip offset is kept: the pen at 235 puts the top at 230. Notes ends there and Timeline
    // starts at 230 + 16 = 246.
    EXPECT_EQ(div->y, 230);
    EXPECT_EQ(above->ysize, 230);
    EXPECT_EQ(below->y, 246);
    EXPECT_EQ(below->ysize, 400 - 246);
    EXPECT_EQ(pixel(50, 225), 0x1111);
    EXPECT_EQ(pixel(50, 250), 0x2222);
    // Beyond the parent's edges it stops, so it can be grabbed again.
    move(100, 479);
    run();
    // The bar stays within its parent: at most 400 - 16 = 384, at least 0.
    EXPECT_EQ(div->y, 400 - 16);
    move(100, 0);
    run();
    EXPECT_EQ(div->y, 0);
    EXPECT_EQ(above->ysize, 0);
    up(100, 0);
    run();
    // The pen-up restores the colour and clears pressed.
    EXPECT_EQ(div->color, 0xC618);
    EXPECT_EQ(static_cast<divider_data *>(div->data)->pressed, 0);
}

TEST_F(StdwinTest, LinkedDividersMoveTogether)
{
    window *main = win_create("Main", 0, 0, 640, 400, 0x8410, root, nullptr, wm());
    window *h = win_create("Divider", 0, 200, 640, 16, 0xC618, main, hdivider_handler, wm());
    window *v = win_create("vdiv", 200, 216, 20, 184, 0xC618, main, vdivider_handler, wm());
    // Links the bars so that dragging either one moves the other.
    divider_link(h, v, wm());
    show_all();
    // Dragging the horizontal bar moves the vertical one sideways with the pen ...
    down(100, 205);
    // The pen moves 30 right and 20 up. h goes to y 180, and its partner v follows the horizontal
    // part, to x 230.
    move(130, 185);
    up(130, 185);
    run();
    EXPECT_EQ(h->y, 180);
    EXPECT_EQ(v->x, 230);
    EXPECT_EQ(h->x, 0);
    // ... and dragging the vertical one moves the horizontal one up and down.
    down(235, 300);
    // Moving v by -20, +10 puts v at x 210 and moves h down 10, to 190.
    move(215, 310);
    up(215, 310);
    run();
    EXPECT_EQ(v->x, 210);
    EXPECT_EQ(h->y, 190);
    EXPECT_EQ(v->y, 216); // its own y is left to its layout

    // Right button: not a drag.
    down(100, 195, PEN_RIGHT);
    move(100, 250, PEN_RIGHT);
    up(100, 250, PEN_RIGHT);
    run();
    EXPECT_EQ(h->y, 190);

    // A partner that was removed is no longer moved.
    win_remove(v, wm());
    wm_update_regions(wm());
    down(100, 195);
    move(150, 205);
    up(150, 205);
    run();
    // The 10-pixel drag down moves h from 190 to 200 and leaves no partner to move.
    EXPECT_EQ(h->y, 200);
    testing::internal::CaptureStdout();
    // Linking to the editor prints an error.
    divider_link(h, editor, wm());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR"), std::string::npos);
}

// --- everything at once ----------------------------------------------------------

TEST_F(StdwinTest, RandomPenInputKeepsFramesDividersAndBarsInRange)
{
    window *frame = framed("Frame", 100, 100, 300, 200);
    window *content = frame->childs[0];
    window *hd = win_create("h", 0, 100, 300, 12, 0xC618, content, hdivider_handler, wm());
    window *vd = win_create("v", 150, 112, 12, 88, 0xC618, content, vdivider_handler, wm());
    divider_link(hd, vd, wm());
    // These settings are read when the next scrollbar is created: the bar is vertical, and the
    // slider shows its value.
    next_scrollbar.vertical = 1;
    window *bar = win_create("bar", 10, 10, 22, 150, wm()->scroll_color, root, scrollbar_handler, wm());
    scrollbar_set(bar, 10, 50, 10, 3);
    next_scrollbar.value_display = 1;
    window *slider = win_create("slider", 450, 10, 180, 22, wm()->scroll_color, root, scrollbar_handler, wm());
    scrollbar_set(slider, 5, 1000, 100, 1);
    show_all();

    // A fixed seed repeats the same 2000 steps on every run, so the step number in a failure trace
    // can be replayed.
    std::mt19937 rng(1234);
    // any(n) gives a value from 0 to n - 1.
    auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The left button is picked three times in five.
    const int buttons[] = {PEN_LEFT, PEN_LEFT, PEN_LEFT, PEN_RIGHT, PEN_MIDDLE};
    for (int i = 0; i < 2000; i++) {
        SCOPED_TRACE(i);
        // Mostly near the controls, sometimes anywhere, edges included.
        window *near = std::vector<window *>{frame, hd, vd, bar, slider}[any(5)];
        // Three times in four, the point falls within 10 pixels around a control; otherwise it can
        // be anywhere on the screen.
        int x = any(4) ? near->screen_x + any(near->xsize + 20) - 10 : any(640);
        int y = any(4) ? near->screen_y + any(near->ysize + 20) - 10 : any(480);
        x = std::clamp(x, 0, 639), y = std::clamp(y, 0, 479);
        // Of six outcomes, a press takes 1, a move 3, a release 1 and a wheel step 1.
        switch (any(6)) {
        case 0: down(x, y, buttons[any(5)]); break;
        case 1: case 2: case 3: move(x, y); break;
        case 4: up(x, y); break;
        default: wheel(x, y, any(2) ? 1 : -1); break;
        }
        // Gaps of 0 to 299 ms mean some tap pairs may come close enough to count as double taps.
        clock_ms += static_cast<uint32_t>(any(300));
        run();

        const auto *fd = static_cast<decorator_data *>(frame->data);
        // Position limits apply only to a frame that is not maximised: its title stays on screen,
        // with at least DECORATOR_MIN_SIZE pixels of width visible.
        if (!fd->maximised) {
            EXPECT_GE(frame->y, 0);
            EXPECT_LE(frame->y, 480 - b() - t());
            EXPECT_LE(frame->x, 640 - DECORATOR_MIN_SIZE);
            EXPECT_GE(frame->x + frame->xsize, DECORATOR_MIN_SIZE);
        }
        EXPECT_GE(frame->xsize, DECORATOR_MIN_SIZE);
        EXPECT_GE(frame->ysize, DECORATOR_MIN_SIZE);
        expect_content_fits(frame);
        // (A frame made smaller may leave a divider beyond its edge until it is dragged.)
        for (window *d : {hd, vd}) {
            EXPECT_GE(d->x, 0);
            EXPECT_GE(d->y, 0);
        }
        for (window *w : {bar, slider}) {
            const auto *sd = static_cast<const scrollbar_data *>(w->data);
            EXPECT_GE(sd->pos, 0);
            EXPECT_LE(sd->pos, sd->max);
        }
        // Stops at the first failing step, so the rest of the run does not repeat the same
        // failure.
        if (HasFailure())
            break;
    }
}

} // namespace
