// Window manager core on the headless display: the tree and its trash, regions and
// hit testing against a pixel model, event routing, focus, pen grab, double taps, the
// queue, timers, the screen lock and screen resizing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../platform/headless_wm.h"

namespace {

// What reached a handler or the hook, in order.
struct seen {
    // Name of the window whose handler wrote the entry, or "hook". Entries are matched by this
    // string, so windows that share a name, such as every "w", look the same in a journal.
    std::string where; // window name, or "hook"
    // Copied from the win_event as it arrived, except in draw_handled, which puts fb_ready in
    // buttons and lock_count in key.
    int type;
    int buttons;
    int key;
    int all;
    // All five fields must match, so EXPECT_EQ can compare whole journals entry by entry.
    bool operator==(const seen &o) const
    {
        return where == o.where && type == o.type && buttons == o.buttons && key == o.key && all == o.all;
    }
};
// gtest uses this printer to show each seen in failure messages, as {name type T buttons B key K
// all A}.
std::ostream &operator<<(std::ostream &out, const seen &s)
{
    return out << "{" << s.where << " type " << s.type << " buttons " << s.buttons << " key " << s.key << " all "
               << s.all << "}";
}

// The hook and every recording handler append here in delivery order. SetUp empties it, and many
// tests empty it again after setup so that creation and focus events don't count.
std::vector<seen> journal;
int hook_result = 0;  // what the test hook answers
int handled_types = 0; // bit mask of event types the recording handler reports handled

// The hook records everything except EV_IDLE, which would fill journals with idle steps, and
// answers hook_result. In the routing test a nonzero answer ends delivery unless ev->all is set.
int32_t record_hook(win_event *ev, wmanager *)
{
    if (ev->type == EV_IDLE)
        return 0;
    journal.push_back({"hook", ev->type, ev->buttons, ev->key, ev->all});
    return hook_result;
}

// Default handler for test windows. It skips EV_DATA_SIZE, records the rest under the window's
// name, and answers the bit of handled_types for the event's type.
int32_t record_handler(win_event *ev, wmanager *)
{
    if (ev->type == EV_DATA_SIZE)
        return 0;
    journal.push_back({ev->win->name, ev->type, ev->buttons, ev->key, ev->all});
    // With ALL_INPUT, for example, a pen down answers 1 and stops routing at this window. A draw
    // answers 0, so the manager fills the region itself.
    return (handled_types >> ev->type) & 1;
}

// Only the input and focus events (creation, closing and drawing left out).
std::vector<seen> input_journal()
{
    std::vector<seen> out;
    // Hook entries stay in the list, so expected lists alternate between hook and window for each
    // event.
    for (const seen &s : journal)
        if (s.type != EV_DRAW && s.type != EV_CREATE && s.type != EV_CLOSE)
            out.push_back(s);
    return out;
}

// Default for handled_types. Every pen, key and focus event counts as handled, so routing stops at
// the first window that receives it.
constexpr int ALL_INPUT = (1 << EV_PEN_DOWN) | (1 << EV_PEN_UP) | (1 << EV_PEN_MOVE) | (1 << EV_PEN_DOUBLE) |
                          (1 << EV_KEY_DOWN) | (1 << EV_KEY_UP) | (1 << EV_FOCUS_IN) | (1 << EV_FOCUS_OUT);

class WmTest : public ::testing::Test {
protected:
    // journal, hook_result and handled_types are globals, so each test resets them. The hook goes
    // in only after the start check, so that every later event is recorded.
    void SetUp() override
    {
        journal.clear();
        hook_result = 0;
        handled_types = ALL_INPUT;
        ASSERT_TRUE(h.started());
        h.wm()->event_hook = record_hook;
    }
    wmanager *wm() { return h.wm(); }
    // The new window starts invisible. Its default colour 0x1234 is the one the resize test later
    // expects in a redrawn pixel.
    window *make(const char *name, int x, int y, int xs, int ys, window *parent, win_handler handler = record_handler,
                 uint16_t color = 0x1234)
    {
        return win_create(name, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(xs),
                          static_cast<int16_t>(ys), color, parent, handler, wm());
    }
    // Shows the whole tree and computes its regions.
    void show_all()
    {
        // Hit tests and drawing use regions, and these are computed only by wm_update_regions.
        // Showing alone leaves them stale.
        win_show(wm()->root, wm());
        wm_update_regions(wm());
    }
    // Pretends the last queued event was posted at `time`.
    void set_last_event_time(uint32_t time)
    {
        // The queue is a ring, so the newest event sits at events_read + events_count - 1,
        // wrapped. With 32 slots, read 30 and count 3 give slot 0.
        wm()->events[(wm()->events_read + wm()->events_count - 1) % WM_MAX_EVENTS].time = time;
    }
    // Each test gets its own 320x240 headless manager. Tests that need the whole screen make
    // 320x240 roots.
    headless_wm h{320, 240};
};

// --- tree and trash ---------------------------------------------------------------

TEST_F(WmTest, RemovedRecordIsReusedWithNextIdAndFocusNoticesTheChange)
{
    // The first window made without a parent becomes wm()->root.
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 10, 10, 50, 50, root);
    ASSERT_EQ(wm()->root, root);
    EXPECT_EQ(a->visible, 0) << "a new window stays invisible";
    // Focus is set first so the removal below can be checked to clear it.
    win_set_focus(a, wm());
    // Kept to show that the reused record gets the next id, not the same one.
    int16_t old_id = a->id;

    win_remove(a, wm());
    EXPECT_TRUE(a->flags & WF_REMOVED) << "a removed record stays readable";
    EXPECT_EQ(wm()->focus, nullptr) << "removing the focus window leaves no focus";
    EXPECT_EQ(root->childs_num, 0);

    // make takes the record back out of the trash, so b and a are the same pointer.
    window *b = make("b", 20, 20, 30, 30, root);
    EXPECT_EQ(b, a) << "the trash gives the record back";
    EXPECT_EQ(b->id, old_id + 1);
    EXPECT_FALSE(b->flags & WF_REMOVED);

    journal.clear();
    // prev_focus is null because the old focus was removed. focus_id tells b apart from the old a
    // even though the pointer is the same, so FOCUS_IN is sent.
    win_set_focus(b, wm());
    EXPECT_EQ(wm()->prev_focus, nullptr);
    EXPECT_EQ(wm()->focus_id, b->id);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), (seen{"b", EV_FOCUS_IN, 0, 0, 0}));
}

TEST_F(WmTest, FocusChangeSendsInToNewThenOutToOld)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 10, 10, root);
    window *b = make("b", 20, 0, 10, 10, root);
    // Expected order below: the new window's FOCUS_IN comes before the old window's FOCUS_OUT, and
    // the hook sees each event just before its window.
    win_set_focus(a, wm());
    journal.clear();
    win_set_focus(b, wm());
    std::vector<seen> want = {{"hook", EV_FOCUS_IN, 0, 0, 0},
                              {"b", EV_FOCUS_IN, 0, 0, 0},
                              {"hook", EV_FOCUS_OUT, 0, 0, 0},
                              {"a", EV_FOCUS_OUT, 0, 0, 0}};
    EXPECT_EQ(journal, want);
    EXPECT_EQ(wm()->prev_focus, a);
    journal.clear();
    // The same window with the same id counts as no change, so nothing is sent.
    win_set_focus(b, wm());
    EXPECT_TRUE(journal.empty()) << "the same window and id again is no change";
}

TEST_F(WmTest, RemoveClosesParentFirstThenChildrenAndRefusesASecondRemoval)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *p = make("p", 0, 0, 100, 100, root);
    make("c1", 0, 0, 10, 10, p);
    window *c2 = make("c2", 0, 0, 10, 10, p);
    make("g", 0, 0, 5, 5, c2);
    journal.clear();
    // Closing goes depth first, the parent before its children and the children in array order, as
    // the expected list p, c1, c2, g shows.
    win_remove(p, wm());
    std::vector<std::string> closed;
    for (const seen &s : journal)
        if (s.type == EV_CLOSE)
            closed.push_back(s.where);
    EXPECT_EQ(closed, (std::vector<std::string>{"p", "c1", "c2", "g"}));
    // After removal the parent's child array is gone and the grandchild's parent has no children
    // left.
    EXPECT_EQ(p->childs, nullptr);
    EXPECT_EQ(c2->childs_num, 0);

    // The second removal only prints an error. stdout is captured to find that text.
    testing::internal::CaptureStdout();
    win_remove(p, wm());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: can't remove already removed window (p)"), std::string::npos) << out;

    win_remove(root, wm());
    EXPECT_EQ(wm()->root, nullptr) << "removing the root empties the tree";
}

TEST_F(WmTest, ChildsArrayGrowsAndDetachKeepsOrder)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    // Nine children make the child array grow beyond one allocation step.
    window *w[9];
    for (int i = 0; i < 9; i++)
        w[i] = make("w", i, 0, 1, 1, root);
    ASSERT_EQ(root->childs_num, 9);
    // Detaching index 3 shifts the later children down one place in order. Slot i then holds w[i]
    // below 3 and w[i+1] from 3 on.
    win_detach(root, w[3], wm());
    EXPECT_EQ(w[3]->parent, nullptr);
    ASSERT_EQ(root->childs_num, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(root->childs[i], w[i < 3 ? i : i + 1]);
    // A leaf that gets a child through attach holds it at index 0, and the child's parent pointer
    // is updated.
    win_attach(w[0], w[3], wm());
    EXPECT_EQ(w[3]->parent, w[0]);
    EXPECT_EQ(w[0]->childs[0], w[3]);
}

TEST_F(WmTest, EverythingIsFreedAtTheEnd)
{
    // Builds 80 windows, sends 20 subtrees to the trash and leaves a timer pending. end() must
    // then free the live tree, the trash and the timer.
    window *root = make("root", 0, 0, 320, 240, nullptr);
    for (int i = 0; i < 40; i++) {
        window *w = make("w", i, i, 10, 10, root);
        make("c", 0, 0, 5, 5, w);
    }
    show_all();
    win_redraw(root, wm());
    for (int i = 0; i < 20; i++)
        win_remove(root->childs[0], wm());
    // The timer never fires before end(). It only has to be released there.
    wm_add_timer([](void *, wm_timer *, wmanager *) -> int32_t { return 0; }, nullptr, 10, wm());
    // The manager is ended here so the leak count is read after shutdown rather than before.
    h.end();
    EXPECT_EQ(h.leaked_blocks(), 0);
}

TEST_F(WmTest, ShowSkipsHiddenFlagAndHideClearsWholeSubtree)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    window *b = make("b", 0, 0, 50, 50, a);
    window *c = make("c", 0, 0, 10, 10, b);
    // A window flagged hidden stays invisible under win_show. So does its subtree, though c itself
    // has no flag.
    b->flags |= WF_HIDDEN;
    win_show(root, wm());
    EXPECT_EQ(a->visible, 1);
    EXPECT_EQ(b->visible, 0);
    EXPECT_EQ(c->visible, 0);
    b->flags &= ~WF_HIDDEN;
    // Once the flag is cleared, showing a again makes both b and c visible.
    win_show(a, wm());
    EXPECT_EQ(b->visible, 1);
    EXPECT_EQ(c->visible, 1);
    // win_hide clears visible on the whole subtree whatever the flags say, so the sum is 0.
    c->flags |= WF_HIDDEN;
    win_hide(a, wm());
    EXPECT_EQ(a->visible + b->visible + c->visible, 0);
}

// --- regions ----------------------------------------------------------------------

// The window a person sees at a point: the topmost visible window whose rectangle,
// clipped by all its ancestors, holds the point.
window *model_hit(window *w, int x, int y, int cx1, int cy1, int cx2, int cy2, int px, int py)
{
    // An invisible window and its whole subtree are never hit.
    if (!w->visible)
        return nullptr;
    // px, py is the parent's screen origin, so sx, sy is this window's screen origin.
    int sx = px + w->x, sy = py + w->y;
    // The window's rectangle is clipped by the box that all its ancestors leave. For example, a
    // window at x 50 with width 20 under a clip ending at 60 keeps 50..59.
    int x1 = std::max(sx, cx1), y1 = std::max(sy, cy1);
    int x2 = std::min(sx + w->xsize, cx2), y2 = std::min(sy + w->ysize, cy2);
    if (x < x1 || x >= x2 || y < y1 || y >= y2)
        return nullptr;
    // Later children lie above earlier ones, so the search starts from the last.
    for (int i = w->childs_num - 1; i >= 0; i--)
        if (window *hit = model_hit(w->childs[i], x, y, x1, y1, x2, y2, sx, sy))
            return hit;
    // No child holds the point, so this window is what shows there.
    return w;
}

// Pre-order list of a whole tree, so every window's region can be tested at each point.
void collect(window *w, std::vector<window *> &all)
{
    all.push_back(w);
    for (int i = 0; i < w->childs_num; i++)
        collect(w->childs[i], all);
}

TEST_F(WmTest, RegionsMatchThePixelModelOfRandomTrees)
{
    // A fixed seed gives the same twelve trees on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 12; round++) {
        // Each round starts from a fresh tree. The old root and all its windows go to the trash.
        if (wm()->root)
            win_remove(wm()->root, wm());
        window *root = make("root", 0, 0, 64, 48, nullptr);
        std::vector<window *> all{root};
        for (int i = 0; i < 14; i++) {
            // The parent is drawn from all windows made so far, so trees get deep. Positions from
            // -20..49 and -20..39 put many windows partly or fully outside their parents.
            window *parent = all[rng() % all.size()];
            int x = static_cast<int>(rng() % 70) - 20, y = static_cast<int>(rng() % 60) - 20;
            window *w = make("w", x, y, 1 + rng() % 40, 1 + rng() % 30, parent);
            all.push_back(w);
        }
        win_show(root, wm());
        // About one window in six is hidden, sometimes with a whole subtree under it.
        for (window *w : all)
            if (rng() % 6 == 0)
                win_hide(w, wm());
        // The screen is smaller than the root here, so the screen clips too.
        wm()->screen_xsize = 60;
        // Because the screen is smaller than the 64x48 root, the model clips to 60x40 as well.
        wm()->screen_ysize = 40;
        wm_update_regions(wm());

        std::vector<window *> tree;
        collect(root, tree);
        // The scan runs two pixels past every edge, so points off the screen must have no owner,
        // and there wm_window_at must agree with the model's null.
        for (int y = -2; y < 50; y++) {
            for (int x = -2; x < 66; x++) {
                window *want = model_hit(root, x, y, 0, 0, 60, 40, 0, 0);
                int owners = 0;
                // Regions must split the visible screen: exactly one owner where the model sees a
                // window, and none elsewhere.
                for (window *w : tree)
                    owners += w->reg && region_contains(w->reg, x, y);
                ASSERT_EQ(owners, want ? 1 : 0) << "round " << round << " at " << x << "," << y;
                ASSERT_EQ(wm_window_at(x, y, wm()), want) << "round " << round << " at " << x << "," << y;
            }
        }
        // Hidden windows hold no region at all, not even an empty one.
        for (window *w : tree) {
            if (!w->visible) {
                EXPECT_EQ(w->reg, nullptr);
            }
        }
    }
    // Restores the screen size that the loop shrank, for anything that runs after.
    wm()->screen_xsize = 320;
    wm()->screen_ysize = 240;
}

TEST_F(WmTest, ChildOutsideItsParentIsNeverHitAndItsChildrenAreNotVisited)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *p = make("p", 10, 10, 50, 50, root);
    // x 60 equals p's width, so out starts one pixel past p's right edge and its region has no
    // rectangles.
    window *out = make("out", 60, 0, 20, 20, p); // starts at the parent's right edge
    window *inner = make("inner", 0, 0, 5, 5, out);
    show_all();
    ASSERT_NE(out->reg, nullptr);
    EXPECT_EQ(out->reg->num_rects, 0);
    // The children of a fully clipped window are not visited, so inner gets no region.
    EXPECT_EQ(inner->reg, nullptr);
    // 75,15 lies inside out's rectangle but outside p, so the root shows there.
    EXPECT_EQ(wm_window_at(75, 15, wm()), root);
}

TEST_F(WmTest, OnTopWindowsStayLastAmongRootChildren)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    window *b = make("b", 0, 0, 100, 100, root);
    window *c = make("c", 0, 0, 100, 100, root);
    window *d = make("d", 0, 0, 100, 100, root);
    // a and b are flagged on top. Updating the regions moves them after c and d among the root's
    // children, and they keep their own order.
    a->flags |= WF_ON_TOP;
    b->flags |= WF_ON_TOP;
    show_all();
    EXPECT_EQ(root->childs[0], c);
    EXPECT_EQ(root->childs[1], d);
    EXPECT_EQ(root->childs[2], a);
    EXPECT_EQ(root->childs[3], b);
    // b is the last on-top window, so it is topmost where all four overlap.
    EXPECT_EQ(wm_window_at(5, 5, wm()), b);
    wm_update_regions(wm());
    EXPECT_EQ(root->childs[3], b) << "a second update keeps the order";
}

// --- drawing ----------------------------------------------------------------------

int32_t draw_nothing(win_event *, wmanager *) { return 0; }

TEST_F(WmTest, UnhandledDrawFillsTheVisibleRegionWithTheColour)
{
    // draw_nothing leaves draws unhandled, so the manager fills each visible region with its
    // window's colour.
    window *root = make("root", 0, 0, 320, 240, nullptr, draw_nothing, 0x0101);
    window *a = make("a", 10, 10, 40, 30, root, draw_nothing, 0xF800);
    make("b", 20, 20, 40, 30, root, nullptr, 0x07E0); // no handler: filled as well
    // child's screen rectangle is 5..14. Clipped to a, which starts at 10, only 10..14 is drawn,
    // so 12,12 is blue and 9,9 stays root.
    window *child = make("child", -5, -5, 10, 10, a, draw_nothing, 0x001F);
    show_all();
    win_redraw(root, wm());
    EXPECT_EQ(headless_wm::pixel(0, 0), 0x0101);
    EXPECT_EQ(headless_wm::pixel(12, 12), 0x001F) << "child clipped to its parent";
    EXPECT_EQ(headless_wm::pixel(9, 9), 0x0101) << "child's part outside its parent is not drawn";
    EXPECT_EQ(headless_wm::pixel(16, 16), 0xF800);
    EXPECT_EQ(headless_wm::pixel(25, 25), 0x07E0) << "the later sibling lies above";
    // b spans 20..59 by 20..49, so 59,49 is its last pixel and 60,50 falls back to root.
    EXPECT_EQ(headless_wm::pixel(59, 49), 0x07E0);
    EXPECT_EQ(headless_wm::pixel(60, 50), 0x0101);

    // Redrawing one window alone does not paint over the window above it.
    a->color = 0xFFFF;
    // Redraws a alone in new colours. 16,16 turns white, but 25,25 keeps b's green because a's
    // region excludes the part that b covers.
    child->color = 0xFFFF;
    win_redraw(a, wm());
    EXPECT_EQ(headless_wm::pixel(16, 16), 0xFFFF);
    EXPECT_EQ(headless_wm::pixel(25, 25), 0x07E0);
}

// Stores fb_ready and lock_count in the buttons and key fields, then answers 1, so the manager
// must not fill the window.
int32_t draw_handled(win_event *ev, wmanager *wm)
{
    if (ev->type != EV_DRAW)
        return 0;
    journal.push_back({ev->win->name, EV_DRAW, wm->fb_ready, wm->lock_count, 0});
    return 1;
}

TEST_F(WmTest, DrawEventRunsUnderTheLockAndHandledDrawIsNotFilled)
{
    window *root = make("root", 0, 0, 320, 240, nullptr, draw_handled, 0x0101);
    show_all();
    int presented = display_headless_presented();
    // A posted draw runs during the drain. The handler must see the screen locked once with
    // fb_ready 1, and the frame must be presented once at the end.
    win_post_event(root, EV_DRAW, 1, 0, 0, 0, 0, WM_PRESSURE, wm());
    h.drain();
    std::vector<seen> drawn;
    for (const seen &s : journal)
        if (s.where == "root")
            drawn.push_back(s);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], (seen{"root", EV_DRAW, 1, 1, 0})) << "fb_ready 1 and lock depth 1 during the draw";
    EXPECT_EQ(display_headless_presented(), presented + 1) << "the end of drawing presents the frame";
    // The handled draw was not filled over, so the root's colour never reached this pixel.
    EXPECT_NE(headless_wm::pixel(5, 5), 0x0101);
    EXPECT_EQ(wm()->lock_count, 0);
    EXPECT_EQ(wm()->fb_ready, 0);
}

// --- routing ----------------------------------------------------------------------

TEST_F(WmTest, EventRoutingThroughHookWindowChildrenAndFallback)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 10, 10, root);
    make("a1", 0, 0, 10, 10, a);
    make("a2", 0, 0, 10, 10, a, nullptr); // no handler: does not handle nor pass on
    window *a3 = make("a3", 0, 0, 10, 10, a);
    make("a3x", 0, 0, 10, 10, a3);
    // fallback is a sibling of a, outside a's subtree. A walk from a visits a, a1, a2, a3 and a3x,
    // but a2 has no handler and records nothing.
    window *fb = make("fallback", 0, 0, 10, 10, root);
    wm()->fallback_win = fb;
    // With no window handling anything, routing goes on through the subtree to the fallback.
    handled_types = 0;

    struct route_case {
        const char *what;
        int hook_answer;
        int all;
        std::vector<std::string> reached;
        int result;
    };
    // Each case sends a key down to a. A hook answering 1 ends delivery with result 1, while all=1
    // goes past that answer through every window and returns 0 because nobody handles.
    const route_case cases[] = {
        {"hook consumes", 1, 0, {"hook"}, 1},
        {"nobody handles: subtree then fallback", 0, 0, {"hook", "a", "a1", "a3", "a3x", "fallback"}, 0},
        {"all goes past a consuming hook", 1, 1, {"hook", "a", "a1", "a3", "a3x", "fallback"}, 0},
    };
    for (const route_case &c : cases) {
        journal.clear();
        hook_result = c.hook_answer;
        win_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.win = a;
        ev.all = c.all;
        EXPECT_EQ(win_send_event(&ev, wm()), c.result) << c.what;
        std::vector<std::string> reached;
        for (const seen &s : journal)
            reached.push_back(s.where);
        EXPECT_EQ(reached, c.reached) << c.what;
    }

    // A child that handles ends the walk; later children and the fallback see nothing.
    hook_result = 0;
    // Now a3 handles the key up at once, so only the hook and a3 record. a3x, later windows and
    // the fallback see nothing: two entries.
    handled_types = 1 << EV_KEY_UP;
    journal.clear();
    win_event ev{};
    ev.type = EV_KEY_UP;
    ev.win = a3; // a3 handles at once
    EXPECT_EQ(win_send_event(&ev, wm()), 1);
    EXPECT_EQ(journal.size(), 2u);
}

TEST_F(WmTest, EventToRemovedWindowIsRefusedAndCountsAsHandled)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("gone", 0, 0, 10, 10, root);
    // Sending to a removed record: the hook still sees the event, no handler does, an error is
    // printed and the result is 1.
    win_remove(a, wm());
    journal.clear();
    testing::internal::CaptureStdout();
    win_event ev{};
    ev.type = EV_KEY_DOWN;
    ev.win = a;
    EXPECT_EQ(win_send_event(&ev, wm()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: can't handle event by removed window (gone)"), std::string::npos) << out;
    EXPECT_EQ(journal.size(), 1u) << "only the hook saw it";
}

// --- input ------------------------------------------------------------------------

TEST_F(WmTest, PenDownFocusesAndMovesAndUpFollowTheFocusWindow)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    make("a", 0, 0, 100, 100, root);
    make("b", 100, 0, 100, 100, root);
    show_all();
    // The down at 10,10 hits a and focuses it. The moves and the up that follow go to the focus
    // window a, even while the pen is over b.
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, 10, 10, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_MOVE, 150, 50, PEN_LEFT);   // over b now
    // x 400 is past the 320-wide screen, so this move never reaches the journal.
    headless_wm::send(DISPLAY_MSG_MOVE, 400, 50, PEN_LEFT);   // outside the screen: dropped
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, 150, 50, PEN_LEFT);
    h.drain();
    std::vector<seen> want = {
        {"hook", EV_FOCUS_IN, 0, 0, 0}, {"a", EV_FOCUS_IN, 0, 0, 0},
        {"hook", EV_PEN_DOWN, 1, 0, 0}, {"a", EV_PEN_DOWN, 1, 0, 0},
        {"hook", EV_PEN_MOVE, 1, 0, 0}, {"a", EV_PEN_MOVE, 1, 0, 0},
        {"hook", EV_PEN_UP, 1, 0, 0},   {"a", EV_PEN_UP, 1, 0, 0},
    };
    EXPECT_EQ(input_journal(), want);
    // pen_x and pen_y hold the last accepted position, 150,50, not the dropped 400,50.
    EXPECT_EQ(wm()->pen_x, 150);
    EXPECT_EQ(wm()->pen_y, 50);
}

TEST_F(WmTest, KeysGoToFocusOrThroughHookToFallback)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    window *fb = make("fallback", 200, 0, 10, 10, root);
    wm()->fallback_win = fb;
    show_all();
    // With no focus and no handler claiming it, key down and key up each pass through the hook to
    // the fallback. Their key field holds the translated 'a'.
    handled_types = 0;
    headless_wm::key(SYSKEY_A);
    h.drain();
    std::vector<seen> want = {{"hook", EV_KEY_DOWN, 0, 'a', 0}, {"fallback", EV_KEY_DOWN, 0, 'a', 0},
                              {"hook", EV_KEY_UP, 0, 'a', 0}, {"fallback", EV_KEY_UP, 0, 'a', 0}};
    EXPECT_EQ(input_journal(), want) << "no focus: hook, then fallback";

    win_set_focus(a, wm());
    handled_types = ALL_INPUT;
    journal.clear();
    // Escape sent as a raw system key arrives as KEY_ESCAPE. The focused a handles it, so the
    // fallback sees nothing.
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_ESCAPE);
    h.drain();
    want = {{"hook", EV_KEY_DOWN, 0, KEY_ESCAPE, 0}, {"a", EV_KEY_DOWN, 0, KEY_ESCAPE, 0}};
    EXPECT_EQ(input_journal(), want);
}

TEST_F(WmTest, GrabWindowTakesThePenButNotTheFocusOrTheKeys)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    window *g = make("grab", 100, 0, 100, 100, root);
    // A down on a WF_GRAB_PEN window makes it the pen grab. Moves and the up then go to g even at
    // a's coordinates, while keys still go to the focused a.
    g->flags |= WF_GRAB_PEN;
    show_all();
    win_set_focus(a, wm());
    journal.clear();
    headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, 150, 10, PEN_LEFT);
    // SYSKEY_A + 1 is delivered as 'b', as the expected list shows.
    headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_A + 1);
    headless_wm::send(DISPLAY_MSG_MOVE, 10, 10, PEN_LEFT);
    headless_wm::send(DISPLAY_MSG_BUTTON_UP, 10, 10, PEN_LEFT);
    // After the up the grab is released, so this move goes to the focus window a.
    headless_wm::send(DISPLAY_MSG_MOVE, 20, 20, PEN_LEFT);
    h.drain();
    std::vector<seen> want = {
        {"hook", EV_PEN_DOWN, 1, 0, 0}, {"grab", EV_PEN_DOWN, 1, 0, 0}, {"hook", EV_KEY_DOWN, 0, 'b', 0},
        {"a", EV_KEY_DOWN, 0, 'b', 0},  {"hook", EV_PEN_MOVE, 1, 0, 0}, {"grab", EV_PEN_MOVE, 1, 0, 0},
        {"hook", EV_PEN_UP, 1, 0, 0},   {"grab", EV_PEN_UP, 1, 0, 0},   {"hook", EV_PEN_MOVE, 1, 0, 0},
        {"a", EV_PEN_MOVE, 1, 0, 0},
    };
    EXPECT_EQ(input_journal(), want);
    EXPECT_EQ(wm()->focus, a);
    EXPECT_EQ(wm()->pen_grab, nullptr);
}

// A hover (a move with no button) goes to the hook alone, naming the window under the
// pen; no window's handler sees it, and neither focus nor grab changes.
TEST_F(WmTest, HoverReachesOnlyTheHookWithTheWindowUnderThePen)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    window *b = make("b", 100, 0, 100, 100, root);
    show_all();
    win_set_focus(a, wm());
    journal.clear();
    // Statics, because the hook is a captureless lambda turned into a function pointer and cannot
    // capture locals.
    static window *hovered[2];
    static int hovers = 0;
    hovers = 0;
    wm()->event_hook = [](win_event *ev, wmanager *wm) -> int32_t {
        if (ev->type == EV_PEN_MOVE && ev->buttons == 0 && hovers < 2)
            hovered[hovers++] = ev->win;
        return record_hook(ev, wm);
    };
    // A move with buttons 0 at x 150 is over b. The next one, at x 10, is over a.
    headless_wm::send(DISPLAY_MSG_MOVE, 150, 10, 0);
    h.drain();
    headless_wm::send(DISPLAY_MSG_MOVE, 10, 10, 0);
    h.drain();
    std::vector<seen> want = {{"hook", EV_PEN_MOVE, 0, 0, 0}, {"hook", EV_PEN_MOVE, 0, 0, 0}};
    EXPECT_EQ(input_journal(), want);
    ASSERT_EQ(hovers, 2);
    EXPECT_EQ(hovered[0], b);
    EXPECT_EQ(hovered[1], a);
    EXPECT_EQ(wm()->focus, a);
    EXPECT_EQ(wm()->pen_grab, nullptr);
    EXPECT_EQ(wm()->pen_x, 10);
}

TEST_F(WmTest, WheelGoesToTheWindowUnderThePenWithoutFocusChange)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    window *a = make("a", 0, 0, 100, 100, root);
    make("b", 100, 0, 100, 100, root);
    show_all();
    win_set_focus(a, wm());
    journal.clear();
    // A wheel step of -1 arrives as a pen down with PEN_WHEEL_DOWN and +1 as PEN_WHEEL_UP. Both go
    // to b, the window under the pen, and focus stays on a.
    headless_wm::send(DISPLAY_MSG_WHEEL, 150, 10, 0, 0, -1);
    headless_wm::send(DISPLAY_MSG_WHEEL, 150, 10, 0, 0, 1);
    h.drain();
    std::vector<seen> want = {{"hook", EV_PEN_DOWN, PEN_WHEEL_DOWN, 0, 0}, {"b", EV_PEN_DOWN, PEN_WHEEL_DOWN, 0, 0},
                              {"hook", EV_PEN_DOWN, PEN_WHEEL_UP, 0, 0}, {"b", EV_PEN_DOWN, PEN_WHEEL_UP, 0, 0}};
    EXPECT_EQ(input_journal(), want);
    EXPECT_EQ(wm()->focus, a);
}

TEST_F(WmTest, DoubleTapNeedsTwoDownsWithin200Ms)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    make("a", 0, 0, 100, 100, root);
    show_all();
    // Base time for the down dates set below.
    const uint32_t t0 = time_ticks();
    // Each tap's down is posted at the given time (ms after t0).
    const uint32_t times[] = {0, 150, 300, 600, 799};
    // Each down is dated t0 plus the listed offset, so the double-tap window is tested without
    // waiting.
    for (uint32_t t : times) {
        headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, 10, 10, PEN_LEFT);
        // display_poll moves the message into the queue now, so its time can be rewritten before
        // the drain delivers it.
        display_poll(wm()); // queue the down now, then date it
        set_last_event_time(t0 + t);
        h.drain();
    }
    std::vector<int> downs;
    for (const seen &s : journal)
        if (s.where == "a" && (s.type == EV_PEN_DOWN || s.type == EV_PEN_DOUBLE))
            downs.push_back(s.type);
    std::vector<int> want = {EV_PEN_DOWN,                // 0
                             EV_PEN_DOWN, EV_PEN_DOUBLE, // 150: double
                             EV_PEN_DOWN,                // 300: a third tap starts anew
                             EV_PEN_DOWN,                // 600: too late
                             EV_PEN_DOWN};               // 799: 199 ms after 600 ...
    // At 150, 150 ms after the first down, a double follows. 300 starts a new pair, because the
    // 150 down already made a double. 600 is 300 ms late. 799 is 199 ms after 600, under 200, so a
    // double follows again.
    want.push_back(EV_PEN_DOUBLE);                       // ... is a double
    EXPECT_EQ(downs, want);
}

TEST_F(WmTest, PenDownOnNothingAndInputBeforeStartAreDropped)
{
    window *root = make("root", 0, 0, 100, 100, nullptr);
    show_all();
    journal.clear();
    // The root is only 100x100, so 200,200 is on the screen but inside no window.
    headless_wm::tap(200, 200); // on the screen but outside every window
    h.drain();
    // The down is dropped; the up has no focus window, so only the hook sees it.
    std::vector<seen> want = {{"hook", EV_PEN_UP, PEN_LEFT, 0, 0}};
    // No down was delivered, so nothing took the focus.
    EXPECT_EQ(input_journal(), want);
    EXPECT_EQ(wm()->focus, nullptr);

    journal.clear();
    // While started is 0, input reaches no one, not even the hook.
    wm()->started = 0;
    headless_wm::key(SYSKEY_A);
    h.drain();
    EXPECT_TRUE(input_journal().empty());
    wm()->started = 1;
    (void)root;
}

TEST_F(WmTest, QueueHoldsThirtyTwoEvents)
{
    window *root = make("root", 0, 0, 320, 240, nullptr);
    // All WM_MAX_EVENTS posts succeed with 0. The next post returns 1, and its key 99 never shows
    // up.
    for (int i = 0; i < WM_MAX_EVENTS; i++)
        EXPECT_EQ(win_post_event(root, EV_KEY_DOWN, 0, 0, 0, 0, i, WM_PRESSURE, wm()), 0);
    EXPECT_EQ(win_post_event(root, EV_KEY_DOWN, 0, 0, 0, 0, 99, WM_PRESSURE, wm()), 1);
    // drain reports how many events it delivered, here exactly the number queued.
    EXPECT_EQ(h.drain(), WM_MAX_EVENTS);
    std::vector<int> keys;
    for (const seen &s : input_journal())
        if (s.where == "root")
            keys.push_back(s.key);
    ASSERT_EQ(keys.size(), static_cast<size_t>(WM_MAX_EVENTS));
    for (int i = 0; i < WM_MAX_EVENTS; i++)
        EXPECT_EQ(keys[i], i) << "oldest first";
}

// A modal loop inside a handler: stepping from within a delivery must not disturb the
// outer event.
int32_t modal_handler(win_event *ev, wmanager *wm)
{
    // On 'm' the handler posts 'n' and steps until the queue is empty before it records 'm'. The
    // journal therefore shows 'n' first, and the outer event must still name root and 'm'
    // afterwards.
    if (ev->type == EV_KEY_DOWN && ev->key == 'm') {
        win_post_event(ev->win, EV_KEY_DOWN, 0, 0, 0, 0, 'n', WM_PRESSURE, wm);
        while (wm->events_count > 0)
            wm_step(wm);
        journal.push_back({ev->win->name, ev->type, ev->buttons, ev->key, ev->all});
        return 1;
    }
    if (ev->type == EV_KEY_DOWN)
        journal.push_back({ev->win->name, ev->type, ev->buttons, ev->key, ev->all});
    return ev->type == EV_KEY_DOWN;
}

TEST_F(WmTest, NestedStepsKeepTheOuterEvent)
{
    window *root = make("root", 0, 0, 320, 240, nullptr, modal_handler);
    win_post_event(root, EV_KEY_DOWN, 0, 0, 0, 0, 'm', WM_PRESSURE, wm());
    win_event ev{};
    // wm_step fills ev with the event it delivered and returns 1 here. The nested steps inside the
    // handler must not have overwritten that event.
    EXPECT_EQ(wm_step(&ev, wm()), 1);
    EXPECT_EQ(ev.key, 'm');
    EXPECT_EQ(ev.win, root);
    std::vector<int> keys;
    for (const seen &s : journal)
        if (s.where == "root")
            keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<int>{'n', 'm'}));
}

// --- screen resize ----------------------------------------------------------------

int32_t resizing_root(win_event *ev, wmanager *wm)
{
    // Refits the root to the new screen size before recording, so the layout that follows sees the
    // new root size.
    if (ev->type == EV_SCREEN_RESIZE) {
        ev->win->x = 0;
        ev->win->y = 0;
        ev->win->xsize = static_cast<int16_t>(wm->screen_xsize);
        ev->win->ysize = static_cast<int16_t>(wm->screen_ysize);
    }
    return record_handler(ev, wm);
}

TEST_F(WmTest, ScreenResizeReachesTheTreeThenLaysOutRedrawsAndReachesFallback)
{
    window *root = make("root", 0, 0, 320, 240, nullptr, resizing_root);
    window *a = make("a", 0, 0, 10, 10, root);
    make("bare", 0, 0, 10, 10, root, nullptr);
    window *fb = make("fallback", 0, 0, 5, 5, root);
    // a's right edge is set at 100 percent of its parent, so after the resize its width follows
    // the root to 400.
    win_set_layout(a, CTL_X2, wm(), CTL_PERCENT, 100, CTL_END);
    wm()->fallback_win = fb;
    show_all();
    handled_types = 0;
    journal.clear();
    // A size message of 400x300 makes the manager resize the screen and send EV_SCREEN_RESIZE
    // during the drain.
    headless_wm::send(DISPLAY_MSG_SIZE, 400, 300);
    h.drain();
    EXPECT_EQ(wm()->screen_xsize, 400);
    EXPECT_EQ(root->xsize, 400);
    EXPECT_EQ(a->xsize, 400) << "laid out anew";
    std::vector<std::string> resized;
    for (const seen &s : journal)
        if (s.type == EV_SCREEN_RESIZE)
            resized.push_back(s.where);
    // With handled_types 0 no one claims the event. The walk from root reaches a and fallback as
    // children (bare has no handler), and fallback then gets it once more as the fallback window.
    EXPECT_EQ(resized, (std::vector<std::string>{"hook", "root", "a", "fallback", "fallback"}));
    int xsize = 0, ysize = 0;
    ASSERT_NE(display_headless_frame(&xsize, &ysize), nullptr);
    EXPECT_EQ(xsize, 400);
    EXPECT_EQ(ysize, 300);
    // 0x1234 is make's default colour. The bottom-right pixel of the new 400x300 frame shows that
    // the root was refilled at full size.
    EXPECT_EQ(headless_wm::pixel(399, 299), 0x1234) << "the root was redrawn at its new size";
}

// --- timers -----------------------------------------------------------------------

int timer_calls[WM_MAX_TIMERS];

// data points into ids, so each timer counts calls in its own slot.
int32_t count_timer(void *data, wm_timer *, wmanager *)
{
    timer_calls[*static_cast<int *>(data)]++;
    return 0;
}

TEST_F(WmTest, TimersFireWhenDueAndFreeSlotsAreReused)
{
    // Static, so the pointers given to the timers stay valid for as long as the timers do.
    static int ids[WM_MAX_TIMERS] = {0, 1, 2, 3};
    for (int &c : timer_calls)
        c = 0;
    // wm_add_timer returns the slot it used. A period of 0 makes the timer due at every step.
    EXPECT_EQ(wm_add_timer(count_timer, &ids[0], 0, wm()), 0); // due at every step
    EXPECT_EQ(wm_add_timer(count_timer, &ids[1], 1000000, wm()), 1);
    EXPECT_EQ(wm_add_timer(count_timer, &ids[2], 0, wm()), 2);
    EXPECT_EQ(wm_add_timer(count_timer, &ids[3], 0, wm()), 3);
    // ids has four entries and the four slots are full, so a fifth add returns -1.
    EXPECT_EQ(wm_add_timer(count_timer, &ids[3], 0, wm()), -1) << "all four run";
    for (int i = 0; i < 3; i++)
        wm_step(wm());
    EXPECT_EQ(timer_calls[0], 3);
    EXPECT_EQ(timer_calls[1], 0);
    // Removing slot 2 frees it. Removing it again, or passing -1 or 4, changes nothing, so
    // timers_active drops only once, to 3.
    wm_remove_timer(2, wm());
    wm_remove_timer(2, wm()); // a free slot: nothing
    wm_remove_timer(-1, wm());
    wm_remove_timer(4, wm());
    EXPECT_EQ(wm()->timers_active, 3);
    // Timer 2 already ran three times before its removal and does not fire on this step.
    wm_step(wm());
    EXPECT_EQ(timer_calls[2], 3);
    // The freed slot 2 is handed out again.
    EXPECT_EQ(wm_add_timer(count_timer, &ids[2], 0, wm()), 2);
    // A due timer far in the past fires once per step, not all its missed periods at once.
    wm()->timers[1].next_tick = time_ticks() - 10 * 1000000u;
    // Timer 1's next tick lies far in the past, yet this single step fires it only once.
    wm_step(wm());
    EXPECT_EQ(timer_calls[1], 1);
}

// --- screen lock ------------------------------------------------------------------

TEST_F(WmTest, LocksNestAndOnlyTheOuterPairTalksToTheDisplay)
{
    // Only the outer lock maps the frame buffer. Only the outer unlock presents, clears fb and
    // resets fb_ready; inner pairs just change lock_count.
    int presented = display_headless_presented();
    wm_lock_screen(wm());
    uint16_t *fb = wm()->fb;
    EXPECT_NE(fb, nullptr);
    wm_lock_screen(wm());
    EXPECT_EQ(wm()->fb, fb);
    EXPECT_EQ(wm()->fb_ready, 1);
    wm_unlock_screen(wm());
    EXPECT_EQ(display_headless_presented(), presented);
    EXPECT_EQ(wm()->fb_ready, 1);
    wm_unlock_screen(wm());
    EXPECT_EQ(display_headless_presented(), presented + 1);
    EXPECT_EQ(wm()->fb_ready, 0);
    EXPECT_EQ(wm()->fb, nullptr);
    // An unlock with no lock held is ignored.
    wm_unlock_screen(wm());
    EXPECT_EQ(wm()->lock_count, 0) << "never below 0";

    // A display that refuses access leaves drawing disabled until a later lock works.
    display_headless_fail_begin_draw(1);
    // When begin-draw fails, the lock still counts but fb_ready stays 0. The unlock must still be
    // paired.
    wm_lock_screen(wm());
    EXPECT_EQ(wm()->fb_ready, 0);
    wm_unlock_screen(wm());
    display_headless_fail_begin_draw(0);
    wm_lock_screen(wm());
    EXPECT_EQ(wm()->fb_ready, 1);
    wm_unlock_screen(wm());
}

TEST_F(WmTest, EndUnlocksAScreenLeftLocked)
{
    // Two locks are left open at end(). It prints the depth, 2, and still frees every block.
    wm_lock_screen(wm());
    wm_lock_screen(wm());
    testing::internal::CaptureStdout();
    h.end();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MAIN: WARNING. Screen is still locked (2)"), std::string::npos) << out;
    EXPECT_EQ(h.leaked_blocks(), 0);
}

TEST(WmStart, FailingDisplayFailsTheStart)
{
    // This manager is never started by a fixture. display_headless_fail_open(3) makes opening the
    // display fail with code 3, which the start prints and reports by returning 1.
    auto wm = std::make_unique<wmanager>();
    int blocks = mem_get_stats().blocks;
    display_headless_fail_open(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(wm_device_start("x", 640, 480, 1, wm.get()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in device_start() 3"), std::string::npos) << out;
    EXPECT_EQ(wm->started, 0);
    // A failed start leaves no allocation behind, so the block count is back where it was.
    EXPECT_EQ(mem_get_stats().blocks, blocks);
}

TEST(WmStart, MetricsFollowTheScreenSize)
{
    struct metrics_case {
        int xsize, ysize, hires, border, title, control, button;
    };
    // 640x480 is hires with larger metrics. 640x320 is not hires, so a width of 640 alone does not
    // make hires.
    const metrics_case cases[] = {{640, 480, 1, 5, 15, 22, 90}, {320, 240, 0, 4, 14, 18, 70}, {640, 320, 0, 4, 14, 18, 70}};
    for (const metrics_case &c : cases) {
        // Each case makes its own headless manager inside the loop body.
        headless_wm h(c.xsize, c.ysize);
        ASSERT_TRUE(h.started());
        wmanager *wm = h.wm();
        EXPECT_EQ(wm->screen_xsize, c.xsize);
        EXPECT_EQ(wm->hires, c.hires) << c.xsize << "x" << c.ysize;
        EXPECT_EQ(wm->border_size, c.border);
        EXPECT_EQ(wm->title_size, c.title);
        EXPECT_EQ(wm->control_size, c.control);
        EXPECT_EQ(wm->button_xsize, c.button);
        // These values do not depend on the size: grey[15], pen_x -1 before any pen input, opacity
        // 255 and text scale 256.
        EXPECT_EQ(wm->grey[15], 0xF79E);
        EXPECT_EQ(wm->pen_x, -1);
        EXPECT_EQ(wm->wbd_opacity, 255);
        EXPECT_EQ(wm->wbd_text_scale, 256);
    }
}

} // namespace
