// The envelope graphs of the "Sample editor": adding and deleting points by the rows
// beside each graph (empty envelopes, full ones, stale selections), dragging points
// within their neighbours and the graph's range, the envelope menu's sustain and loop
// points and switches, the tables following every point change, and a screenshot of
// the Envelopes page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sample_list_rig.h"

namespace studio_test {
namespace {

constexpr int VOL = 0, PAN = 1;

struct pt {
    int x, y;
    bool operator==(const pt &o) const { return x == o.x && y == o.y; }
};
std::ostream &operator<<(std::ostream &os, const pt &p) { return os << "(" << p.x << "," << p.y << ")"; }

class EnvelopeEditorTest : public sample_list_rig {
protected:
    void SetUp() override
    {
        sample_list_rig::SetUp();
        if (HasFatalFailure())
            return;
        env = make_envelopes(100, 20, 400, 300);
        show();
    }
    envelope_data *ed() { return static_cast<envelope_data *>(env->data); }
    envelope_geometry geo() { return envelope_geometry_of(env, wm()); }
    sampler_env_point *points(int e) { return e == VOL ? ins()->vol_points : ins()->pan_points; }
    uint8_t &count(int e) { return e == VOL ? ins()->vol_points_num : ins()->pan_points_num; }
    int32_t &selection(int e) { return e == VOL ? ed()->vol_point : ed()->pan_point; }
    void set_points(int e, const std::vector<pt> &p)
    {
        std::memset(points(e), 0, sizeof(sampler_env_point) * SAMPLER_ENV_POINTS);
        for (size_t i = 0; i < p.size(); i++)
            points(e)[i] = sampler_env_point{static_cast<uint16_t>(p[i].x), static_cast<uint16_t>(p[i].y)};
        count(e) = static_cast<uint8_t>(p.size());
        sampler_compute_envelopes(ins());
    }
    std::vector<pt> get_points(int e)
    {
        std::vector<pt> p;
        for (int i = 0; i < count(e); i++)
            p.push_back({points(e)[i].x, points(e)[i].y});
        return p;
    }
    // Screen position of point i of envelope e as the graph draws it.
    void point_at(int e, int i, int *x, int *y)
    {
        const envelope_geometry g = geo();
        const sampler_env_point &p = points(e)[i];
        *x = env->screen_x + g.x0 + g.d * p.x / 512;
        *y = env->screen_y + (e == VOL ? 0 : g.half) + g.half - (g.half - g.label) * p.y / 64;
    }
    void tap_row(int e, int row)
    {
        const int S = wm()->control_size;
        tap(env->screen_x + 4, env->screen_y + (e == VOL ? 0 : geo().half) + row * S + S / 2);
    }
    // The tables as the points give them now.
    bool tables_follow_points()
    {
        sampler_instrument copy = *ins();
        sampler_compute_envelopes(&copy);
        return std::memcmp(copy.vol_table, ins()->vol_table, sizeof copy.vol_table) == 0 &&
               std::memcmp(copy.pan_table, ins()->pan_table, sizeof copy.pan_table) == 0;
    }
    // Opens envelope e's menu with the right pen on its graph and runs `steps`.
    void menu(int e, std::vector<std::function<void()>> steps)
    {
        const envelope_geometry g = geo();
        const int x = env->screen_x + g.x0 + 20, y = env->screen_y + (e == VOL ? 0 : g.half) + g.half / 2;
        run(std::move(steps), [&] { pen_down(x, y, PEN_RIGHT); });
        pen_up(x, y, PEN_RIGHT);
    }
    window *env = nullptr;
};

TEST_F(EnvelopeEditorTest, RowsAddAndDeletePoints)
{
    const std::vector<pt> three = {{0, 0}, {32, 64}, {128, 32}};
    std::vector<pt> twelve;
    for (int i = 0; i < 12; i++)
        twelve.push_back({i * 40, i * 5});
    struct row_case {
        const char *what;
        int envelope;
        std::vector<pt> before;
        int selected;
        int row; // 1 "-", 2 "+"
        std::vector<pt> after;
        int selected_after;
    };
    const row_case cases[] = {
        {"delete point 0: the next one moves to x = 0", VOL, three, 0, 1, {{0, 64}, {128, 32}}, 0},
        {"delete the middle point", PAN, three, 1, 1, {{0, 0}, {128, 32}}, 1},
        {"delete the last point: the new last stays selected", VOL, three, 2, 1, {{0, 0}, {32, 64}}, 1},
        {"delete the only point", VOL, {{0, 10}}, 0, 1, {}, -1},
        {"delete with nothing selected", VOL, three, -1, 1, three, -1},
        {"delete from an empty envelope", PAN, {}, -1, 1, {}, -1},
        {"delete with a stale selection beyond the points", VOL, three, 7, 1, three, 7},
        {"add to an empty envelope: (0, 32), nothing selected", VOL, {}, -1, 2, {{0, 32}}, -1},
        {"add between two points: their means", PAN, three, 0, 2, {{0, 0}, {16, 32}, {32, 64}, {128, 32}}, 1},
        {"add with nothing selected: after the last", VOL, three, -1, 2,
         {{0, 0}, {32, 64}, {128, 32}, {192, 32}}, 3},
        {"add with a stale selection: after the last", VOL, three, 9, 2,
         {{0, 0}, {32, 64}, {128, 32}, {192, 32}}, 3},
        {"add after a point near the end stops at 511", VOL, {{0, 0}, {480, 20}}, 1, 2,
         {{0, 0}, {480, 20}, {511, 20}}, 2},
        {"add to twelve points does nothing", PAN, twelve, 11, 2, twelve, 11},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.what);
        set_points(c.envelope, c.before);
        set_points(1 - c.envelope, three);
        selection(c.envelope) = c.selected;
        selection(1 - c.envelope) = -1;
        tap_row(c.envelope, c.row);
        EXPECT_EQ(get_points(c.envelope), c.after);
        EXPECT_EQ(selection(c.envelope), c.selected_after);
        EXPECT_EQ(get_points(1 - c.envelope), three) << "the other envelope stays";
        EXPECT_TRUE(tables_follow_points());
    }
}

TEST_F(EnvelopeEditorTest, OnRowSwitchesTheEnvelopeAndTheLabelSays)
{
    ins()->vol_type = 0;
    ins()->pan_type = SAMPLER_ENV_SUSTAIN;
    tap_row(VOL, 0);
    EXPECT_EQ(ins()->vol_type, SAMPLER_ENV_ON);
    tap_row(PAN, 0);
    EXPECT_EQ(ins()->pan_type, SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN);
    tap_row(VOL, 0);
    EXPECT_EQ(ins()->vol_type, 0);
}

TEST_F(EnvelopeEditorTest, DraggedPointsStayWithinNeighboursAndRange)
{
    set_points(VOL, {{0, 0}, {100, 40}, {200, 20}, {300, 0}});
    set_points(PAN, {{0, 32}, {64, 0}, {128, 64}, {180, 32}});
    struct drag_case {
        const char *what;
        int envelope, point, dx, dy; // pen movement in pixels
        pt after;
    };
    // The far ends lie outside the window (still on the screen): the pen-down gave the
    // window the focus, which keeps the pen's moves until it is lifted.
    const drag_case cases[] = {
        {"past the right neighbour stops at it", VOL, 1, 350, 0, {200, 40}},
        {"past the left neighbour stops at it", VOL, 1, -200, 0, {0, 40}},
        {"above the graph stops at 64", VOL, 2, 0, -120, {200, 64}},
        {"below the graph stops at 0", PAN, 2, 0, 290, {128, 0}},
        {"the last point stops at 511", VOL, 3, 250, 0, {511, 0}},
        {"point 0 keeps x = 0", PAN, 0, 80, -10, {0, 32 + (10 * 64) / (geo().half - geo().label)}},
    };
    for (const drag_case &c : cases) {
        SCOPED_TRACE(c.what);
        int x, y;
        point_at(c.envelope, c.point, &x, &y);
        pen_down(x, y);
        EXPECT_EQ(ed()->drag_env, c.envelope == VOL ? 1 : 2);
        EXPECT_EQ(selection(c.envelope), c.point);
        pen_move(x + c.dx / 2, y + c.dy / 2);
        pen_move(x + c.dx, y + c.dy);
        pen_up(x + c.dx, y + c.dy);
        if (c.point > 0) {
            EXPECT_NE(wm_window_at(x + c.dx, y + c.dy, wm()), env) << "the pen left the window";
        }
        EXPECT_EQ(ed()->drag_env, 0);
        EXPECT_EQ(get_points(c.envelope)[static_cast<size_t>(c.point)], c.after);
        EXPECT_TRUE(tables_follow_points());
    }
    // A small drag moves by the graph's scale: 512 positions over the graph's width.
    set_points(VOL, {{0, 0}, {100, 40}, {200, 20}});
    int x, y;
    point_at(VOL, 1, &x, &y);
    pen_down(x, y);
    pen_move(x + 10, y);
    pen_up(x + 10, y);
    EXPECT_EQ(points(VOL)[1].x, 100 + (10 * 512) / geo().d);
}

TEST_F(EnvelopeEditorTest, MenuSetsSustainAndLoopPointsInOrder)
{
    set_points(VOL, {{0, 0}, {40, 64}, {100, 30}, {200, 50}, {300, 0}});
    ins()->vol_loop_start = ins()->vol_loop_end = 0;
    ins()->vol_type = SAMPLER_ENV_ON;
    std::string items;
    ed()->vol_point = -1;
    menu(VOL, {[&] {
              items = popup_items(wm());
              choose_item(wm(), 0);
          }});
    EXPECT_EQ(items, "Enable loop\nEnable sustain\n") << "without a selected point only the switches";
    EXPECT_EQ(ins()->vol_type, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP);

    ed()->vol_point = 1;
    menu(VOL, {[&] {
              items = popup_items(wm());
              choose_item(wm(), 2);
          }});
    EXPECT_EQ(items, "Set sustain point\nSet loop start point\nSet loop end point\nDisable loop\nEnable sustain\n");
    EXPECT_EQ(ins()->vol_loop_end, 1);
    ed()->vol_point = 3;
    menu(VOL, {[&] { choose_item(wm(), 1); }});
    EXPECT_EQ(ins()->vol_loop_start, 1) << "a start after the end is exchanged with it";
    EXPECT_EQ(ins()->vol_loop_end, 3);
    ed()->vol_point = 2;
    menu(VOL, {[&] { choose_item(wm(), 0); }});
    EXPECT_EQ(ins()->vol_sustain, 2);
    menu(VOL, {[&] { choose_item(wm(), 4); }});
    EXPECT_EQ(ins()->vol_type, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP | SAMPLER_ENV_SUSTAIN);

    // The ".." row opens the same menu, here for panning; Escape closes it unchanged.
    ins()->pan_type = 0;
    ed()->pan_point = -1;
    run({[&] {
            items = popup_items(wm());
            choose_item(wm(), 1);
        }},
        [&] { tap_row(PAN, 3); });
    EXPECT_EQ(items, "Enable loop\nEnable sustain\n");
    EXPECT_EQ(ins()->pan_type, SAMPLER_ENV_SUSTAIN);
    EXPECT_EQ(ins()->vol_loop_start, 1);
}

TEST_F(EnvelopeEditorTest, StaleIndicesFromAFileDrawAndEditSafely)
{
    // A loaded instrument may hold counts and indices beyond the twelve points.
    set_points(VOL, {{0, 0}, {50, 64}});
    ins()->vol_points_num = 200;
    ins()->vol_sustain = 40;
    ins()->vol_loop_start = 30;
    ins()->vol_loop_end = 250;
    ins()->vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN | SAMPLER_ENV_LOOP;
    ed()->vol_point = 100;
    win_redraw(env, wm());
    tap_row(VOL, 2); // full (counts as twelve): nothing added
    EXPECT_EQ(ins()->vol_points_num, 200);
    tap_row(VOL, 1); // the stale selection is no selection
    EXPECT_EQ(ins()->vol_points_num, 200);
    EXPECT_EQ(points(VOL)[1].x, 50);
}

// Point rows, drags, the envelope switches and slot clearing while the audio thread
// plays the sampler (also run under ThreadSanitizer): every change is made under the
// sampler's lock, which each render holds, so the player never follows points without
// their table or a slot half removed.
TEST_F(EnvelopeEditorTest, ThreadEditsWhileTheAudioThreadPlays)
{
    put_sample(0, 4000, 7);
    put_sample(1, 3000, 11);
    for (int k = 0; k < SAMPLER_NOTES; k++)
        ins()->sample_map[k] = static_cast<uint8_t>(k & 1);
    ins()->vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN;
    set_points(VOL, {{0, 0}, {20, 64}, {80, 32}, {160, 10}});
    sound_stream_stop();
    modnet_make_link(0, slot, net());
    sound_stream_play();
    window *list = make_list(sample_list_handler, 0, 0, 96, 300);
    show();
    auto *ld = static_cast<sample_list_data *>(list->data);

    clock_under_pause = true;
    ASSERT_EQ(sound_stream_headless_start_thread(256, 1, nullptr, nullptr), 0);
    for (int round = 0; round < 8; round++) {
        for (int note = 40; note < 44; note++) {
            kvarel_note cell{};
            cell.note = static_cast<uint8_t>(note + round);
            cell.synth = static_cast<uint8_t>(slot + 1);
            kvarel_send_event(&cell, 1, engine());
        }
        ed()->vol_point = 1;
        tap_row(VOL, 2); // add
        int x, y;
        point_at(VOL, 2, &x, &y);
        pen_down(x, y);
        pen_move(x + 7 * (round - 4), y + 5 * (round - 4));
        pen_up(x + 7 * (round - 4), y + 5 * (round - 4));
        tap_row(VOL, 1); // delete the dragged point
        tap_row(PAN, 0); // the panning envelope on and off
        advance(5);
    }
    ld->selected_sample = 1;
    EXPECT_EQ(sample_list_slot_command(ld, SAMPLE_SLOT_CLEAR, wm()), 0);
    advance(20);
    kvarel_stop(engine());
    sound_stream_headless_end_thread();
    clock_under_pause = false;
    EXPECT_EQ(header(1), nullptr);
    EXPECT_EQ(get_points(VOL).size(), 4u) << "each round added one point and deleted one";
    EXPECT_TRUE(tables_follow_points());
}

TEST_F(EnvelopeEditorTest, ScreenshotOfTheEnvelopesPage)
{
    // The real dialog, opened with "Edit" in the Sampler's window in the controllers panel.
    win_hide(host, wm());
    host->flags |= WF_HIDDEN;
    wm_update_regions(wm());
    tap_slot(slot);
    window *gui = net()->synths[slot].gui_window;
    ASSERT_NE(gui, nullptr);
    auto *g = static_cast<sampler_gui_data *>(gui->data);
    ASSERT_NE(g->edit_button, nullptr);
    ASSERT_TRUE(g->edit_button->visible);
    tap_window(g->edit_button);
    ASSERT_NE(g->dialog, nullptr);
    ASSERT_TRUE(g->dialog->visible);
    window *content = find_window(g->dialog, "Sample editor");
    ASSERT_NE(content, nullptr);
    auto *e = static_cast<sample_editor_data *>(content->data);
    ASSERT_EQ(e->page, 1) << "the Envelopes page comes first";
    env = e->envelopes_right;
    ASSERT_TRUE(env->visible && e->envelopes_left->visible);

    set_points(VOL, {{0, 0}, {16, 64}, {60, 48}, {120, 40}, {200, 52}, {320, 0}});
    set_points(PAN, {{0, 32}, {48, 10}, {96, 54}, {160, 32}});
    ins()->vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN | SAMPLER_ENV_LOOP;
    ins()->vol_sustain = 2;
    ins()->vol_loop_start = 2;
    ins()->vol_loop_end = 4;
    ins()->pan_type = SAMPLER_ENV_ON | SAMPLER_ENV_LOOP;
    ins()->pan_loop_start = 1;
    ins()->pan_loop_end = 3;
    ins()->vib_depth = 12;
    ins()->vol_fadeout = 1200;
    ed()->vol_point = 3;
    win_redraw(wm()->root, wm());
    // The selected point is framed; the sustain line runs from the centre line up to it.
    int x, y;
    point_at(VOL, 3, &x, &y);
    EXPECT_EQ(headless_wm::pixel(x - 3, y - 3), 0x0000);
    EXPECT_EQ(headless_wm::pixel(x, y), 0xF800);
    int sx, sy;
    point_at(VOL, 2, &sx, &sy);
    EXPECT_EQ(headless_wm::pixel(sx, sy + 3), 0xFFFF);
    EXPECT_EQ(display_headless_screenshot("envelopes_page.png"), 0);
}

} // namespace
} // namespace studio_test
