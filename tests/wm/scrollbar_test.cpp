// Scroll bar on the headless desktop: slider geometry, page steps on the track, drags,
// the arrow buttons (plain, reversed, horizontal, autorepeating), the value-display
// form, focus hand-back, and values or sizes out of range.
#include "toolkit_fixture.h"

namespace {

using namespace toolkit;

class ScrollbarTest : public ToolkitTest {
protected:
    // A bar at (200, 50) whose track is `track` pixels long.
    window *make_bar(int track, int vertical = 1, int reverse = 0, int value_display = 0, int flat = 0)
    {
        const int cs = wm()->control_size;
        next_scrollbar.vertical = vertical;
        next_scrollbar.reverse = reverse;
        next_scrollbar.value_display = value_display;
        next_scrollbar.flat = flat;
        const int len = track + 2 * cs;
        window *w = vertical ? win_create("bar", 200, 50, static_cast<int16_t>(cs), static_cast<int16_t>(len),
                                          wm()->scroll_color, root, scrollbar_handler, wm())
                             : win_create("bar", 200, 50, static_cast<int16_t>(len), 20, wm()->scroll_color, root,
                                          scrollbar_handler, wm());
        win_set_action(w, record_action, nullptr, wm());
        show_all();
        focus_editor();
        return w;
    }
    static scrollbar_data *data(window *w) { return static_cast<scrollbar_data *>(w->data); }
    int cs() { return wm()->control_size; }
    // Screen point at `u` pixels along a vertical bar, in its middle.
    int vx(window *w) { return w->screen_x + w->xsize / 2; }
    int vy(window *w, int u) { return w->screen_y + u; }
    void set(window *w, int32_t pos, int32_t max, int32_t page, int32_t step = 1)
    {
        scrollbar_set(w, pos, max, page, step);
        win_redraw(w, wm());
    }
};

TEST_F(ScrollbarTest, SliderGeometryFollowsValueRangeAndPage)
{
    struct geometry_case {
        int track;
        int32_t pos, max, page;
        int reverse;
        int32_t slider_pos, slider_len, travel;
    };
    const geometry_case cases[] = {
        {100, 0, 99, 10, 0, 0, 10, 90},
        {100, 99, 99, 10, 0, 90, 10, 90},
        {100, 0, 99, 10, 1, 90, 10, 90},   // reversed: value 0 at the bottom
        {100, 99, 99, 10, 1, 0, 10, 90},
        {100, 200, 99, 10, 0, 90, 10, 90}, // a value beyond max is drawn at the end
        {100, -7, 99, 10, 0, 0, 10, 90},
        {100, 0, 0, 10, 0, 0, 100, 100},   // max 0: the slider fills the track
        {100, 20, 50, 0, 0, 0, 100, 100},  // page 0 too
        {100, 500, 1000, 1, 0, 49, 2, 99}, // never shorter than 2
        {100, INT32_MAX, INT32_MAX, INT32_MAX, 0, 50, 50, 50},
    };
    for (const geometry_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " max " << c.max << " page " << c.page << " rev "
                                        << c.reverse);
        window *w = make_bar(c.track, 1, c.reverse);
        set(w, c.pos, c.max, c.page);
        EXPECT_EQ(data(w)->slider_pos, c.slider_pos);
        EXPECT_EQ(data(w)->slider_len, c.slider_len);
        EXPECT_EQ(data(w)->travel, c.travel);
        // Track colour just outside the slider, the slider's face inside it.
        const int s = cs() + c.slider_pos;
        if (c.slider_len > 2) {
            EXPECT_EQ(pixel_in(w, w->xsize / 2, s + c.slider_len / 2), wm()->scroll_color);
        }
        if (c.slider_pos > 0) {
            EXPECT_EQ(pixel_in(w, w->xsize / 2, s - 1), wm()->scroll_track_color);
        }
        if (c.slider_pos + c.slider_len < c.track) {
            EXPECT_EQ(pixel_in(w, w->xsize / 2, s + c.slider_len), wm()->scroll_track_color);
        }
        win_remove(w, wm());
    }
}

TEST_F(ScrollbarTest, TrackTapsStepAPageAndStayInRange)
{
    window *w = make_bar(100);
    set(w, 50, 99, 10);
    struct tap_case {
        int u; // along the bar
        int32_t pos;
    };
    // The slider of pos 50 lies at 45..54 of the track.
    const tap_case taps[] = {
        {cs() + 10, 40}, {cs() + 95, 50}, {cs() + 95, 60}, {cs() + 95, 70}, {cs() + 95, 80},
        {cs() + 99, 90}, {cs() + 99, 99}, {cs() + 99, 99}, {cs() + 0, 89},
    };
    for (const tap_case &t : taps) {
        calls.clear();
        tap(vx(w), vy(w, t.u));
        run();
        EXPECT_EQ(scrollbar_get_pos(w), t.pos) << "tap at " << t.u;
        EXPECT_EQ(calls.size(), 2u); // pen-down and pen-up both act
        EXPECT_EQ(wm()->focus, editor);
    }
    set(w, 5, 99, 10);
    tap(vx(w), vy(w, cs()));
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 0);
}

TEST_F(ScrollbarTest, DraggingTheSliderByItsTravelCoversTheRange)
{
    window *w = make_bar(100);
    set(w, 0, 99, 10);
    down(vx(w), vy(w, cs() + 5));
    run();
    EXPECT_EQ(data(w)->dragging, 1);
    EXPECT_EQ(pixel_in(w, w->xsize / 2, cs() + 5), wm_pressed_color(wm()->scroll_color, wm()));
    move(vx(w), vy(w, cs() + 5 + 45));
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 49);
    move(vx(w), vy(w, cs() + 5 + 90));
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 99);
    move(vx(w), vy(w, 470)); // far beyond: clamped
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 99);
    move(vx(w), 0);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 0);
    up(vx(w), 0);
    run();
    EXPECT_EQ(data(w)->dragging, 0);
    EXPECT_EQ(calls.back().win, w);
    EXPECT_EQ(wm()->focus, editor);
}

TEST_F(ScrollbarTest, ReversedDragMovesTheOtherWay)
{
    window *w = make_bar(100, 1, 1);
    set(w, 0, 99, 10);
    // pos 0 is at the bottom: the slider spans 90..99 of the track.
    down(vx(w), vy(w, cs() + 95));
    move(vx(w), vy(w, cs() + 95 - 45));
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 49);
}

TEST_F(ScrollbarTest, PenMoveWithoutDragActsWithTheSameValue)
{
    window *w = make_bar(100);
    set(w, 50, 99, 10);
    down(vx(w), vy(w, cs() + 10)); // a page step up to 40
    run();
    calls.clear();
    move(vx(w), vy(w, cs() + 12));
    run();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(scrollbar_get_pos(w), 40);
    up(vx(w), vy(w, cs() + 12));
    run();
}

TEST_F(ScrollbarTest, ArrowsStepTheWayTheyPointAndReverseExchangesThem)
{
    struct arrow_case {
        int vertical, reverse;
        int button;  // 1 or 2
        int32_t pos; // after one tap from 5
    };
    const arrow_case cases[] = {
        {1, 0, 1, 4}, // up
        {1, 0, 2, 6}, // down
        {1, 1, 1, 6}, // reversed: up increases
        {1, 1, 2, 4},
        {0, 0, 1, 6}, // right arrow (at the right end) increases
        {0, 0, 2, 4}, // left arrow decreases
        {0, 1, 1, 4},
    };
    for (const arrow_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "vertical " << c.vertical << " reverse " << c.reverse << " button "
                                        << c.button);
        window *w = make_bar(100, c.vertical, c.reverse);
        set(w, 5, 10, 2);
        window *b = c.button == 1 ? data(w)->button1 : data(w)->button2;
        calls.clear();
        tap(b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
        run();
        EXPECT_EQ(scrollbar_get_pos(w), c.pos);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].win, w);
        win_remove(w, wm());
    }
}

TEST_F(ScrollbarTest, ArrowButtonsSitAtTheEndsAndHeldArrowRepeatsUpToMax)
{
    window *w = make_bar(100);
    set(w, 0, 5, 1);
    window *b1 = data(w)->button1, *b2 = data(w)->button2;
    EXPECT_EQ(b1->y, 0);
    EXPECT_EQ(b1->ysize, cs());
    EXPECT_EQ(b2->y, 100 + cs());
    EXPECT_EQ(b2->ysize, cs());
    EXPECT_EQ(b2->xsize, w->xsize);
    down(b2->screen_x + 5, b2->screen_y + 5);
    run();
    hold(1000); // nine repeats, but the value stops at max
    up(b2->screen_x + 5, b2->screen_y + 5);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 5);
    EXPECT_EQ(calls.size(), 10u);
}

TEST_F(ScrollbarTest, ValueDisplayTapSetsTheValueAndShowsItWithItsOffset)
{
    window *w = make_bar(200, 0, 0, 1);
    scrollbar_set(w, 0, 100, 25, 1);
    scrollbar_set_shown_offset(w, -50, wm());
    scrollbar_set_name(w, "Tempo", wm());
    const int track = 200, left = w->screen_x + cs();
    tap(left + track - 1, w->screen_y + 10); // the right end of the track
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 100);
    tap(left + (track - 1) / 4, w->screen_y + 10);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 24);
    EXPECT_EQ(wm()->focus, editor);

    // The number (24 - 50 = "-26") is drawn in white exactly where its glyphs' bits are.
    const char *shown = "-26";
    int bits = 0;
    for (const char *p = shown; *p; p++)
        for (uint8_t row : wm_font8x8.glyph[static_cast<uint8_t>(*p)])
            bits += __builtin_popcount(row);
    int white = 0;
    const int nx = cs() + track - 8 * 3;
    for (int y = 0; y < w->ysize; y++)
        for (int x = nx - 1; x < cs() + track; x++)
            white += pixel_in(w, x, y) == 0xFFFF;
    EXPECT_EQ(white, bits);
    // The bar: B = (24 × 1024 / 100) × 198 / 1024 = 47 pixels of grey 11, then a line of grey 14.
    EXPECT_EQ(pixel_in(w, cs() + 1, 1), wm()->grey[11]);
    EXPECT_EQ(pixel_in(w, cs() + 47, 1), wm()->grey[11]);
    EXPECT_EQ(pixel_in(w, cs() + 48, 1), wm()->grey[14]);
    EXPECT_EQ(pixel_in(w, cs() + 49, 1), wm()->grey[9]);
    EXPECT_EQ(pixel_in(w, cs() + 100, 0), wm()->grey[9]);
}

TEST_F(ScrollbarTest, ValueDisplayActsOnlyOnChangesWhileDraggingAndOnOtherButtons)
{
    window *w = make_bar(101, 0, 0, 1);
    scrollbar_set(w, 0, 100, 25, 1);
    const int left = w->screen_x + cs(), y = w->screen_y + 10;
    down(left + 50, y);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 50);
    EXPECT_EQ(calls.size(), 1u);
    move(left + 50, y); // same value: no action
    run();
    EXPECT_EQ(calls.size(), 1u);
    move(left + 60, y); // 100 × (60 × 2048 / 100) / 2048 = 59.96, truncated
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 59);
    EXPECT_EQ(calls.size(), 2u);
    up(left + 60, y);
    run();
    EXPECT_EQ(calls.size(), 3u); // the pen-up always acts
    wheel(left + 10, y, -1);     // another button: acts with the same value
    run();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(scrollbar_get_pos(w), 59);
}

TEST_F(ScrollbarTest, SliderDrawingKeepsTheEditorsOffscreenTarget)
{
    window *w = make_bar(100, 0, 0, 1);
    scrollbar_set(w, 3, 10, 1, 1);
    wbd_init(editor, 16, 16, wm());
    wbd_begin(editor, wm());
    wm()->wbd_color = 0x1234;
    wm()->wbd_opacity = 77;
    win_redraw(w, wm());
    EXPECT_EQ(wm()->wbd_target_win, editor);
    EXPECT_EQ(wm()->wbd_target, editor->wbd_buf);
    EXPECT_EQ(wm()->wbd_color, 0x1234);
    EXPECT_EQ(wm()->wbd_opacity, 77);
}

TEST_F(ScrollbarTest, OutOfRangeValuesAndTinyBarsStaySafe)
{
    window *w = make_bar(100);
    scrollbar_set(w, -40, -5, -3, 1); // negative max and page count as 0
    EXPECT_EQ(data(w)->max, 0);
    EXPECT_EQ(data(w)->page, 0);
    EXPECT_EQ(scrollbar_get_pos(w), -40); // stored as given ...
    tap(vx(w), vy(w, cs() + 50));
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 0); // ... and clamped by the first change
    scrollbar_set_pos(w, 7, wm());
    EXPECT_EQ(scrollbar_get_pos(w), 0);

    scrollbar_set(w, INT32_MAX, INT32_MAX, 1, INT32_MAX);
    tap(data(w)->button2->screen_x + 3, data(w)->button2->screen_y + 3);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), INT32_MAX);
    tap(data(w)->button1->screen_x + 3, data(w)->button1->screen_y + 3);
    run();
    EXPECT_EQ(scrollbar_get_pos(w), 0);

    // A bar shorter than its two arrows: nothing is drawn outside it.
    for (int value_display : {0, 1}) {
        window *tiny = make_bar(-20, 0, 0, value_display);
        scrollbar_set(tiny, 3, 10, 2, 1);
        const uint16_t right_of = pixel(tiny->screen_x + tiny->xsize, tiny->screen_y + 5);
        win_redraw(tiny, wm());
        tap(tiny->screen_x + tiny->xsize / 2, tiny->screen_y + 5);
        run();
        EXPECT_EQ(pixel(tiny->screen_x + tiny->xsize, tiny->screen_y + 5), right_of);
        win_remove(tiny, wm());
    }
}

TEST_F(ScrollbarTest, CaptionGrowsToFitAndWindowWithoutDataIsRefused)
{
    window *w = make_bar(100, 0, 0, 1);
    scrollbar_set_name(w, "Cutoff", wm());
    EXPECT_STREQ(data(w)->name, "Cutoff");
    scrollbar_set_name(w, "Resonance (dB)", wm());
    EXPECT_STREQ(data(w)->name, "Resonance (dB)");
    scrollbar_set_name(w, "Q", wm());
    EXPECT_STREQ(data(w)->name, "Q");

    window *bare = win_create("bare", 0, 0, 10, 10, 0, root, nullptr, wm());
    bare->handler = scrollbar_handler;
    EXPECT_EQ(scrollbar_get_pos(bare), 0);
    scrollbar_set(bare, 1, 2, 3, 4); // ignored
    win_event ev{};
    ev.win = bare;
    ev.type = EV_PEN_DOWN;
    ev.buttons = PEN_LEFT;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scrollbar_handler(&ev, wm()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Event to window (bare) without data\n"),
              std::string::npos);
    bare->handler = nullptr;
}

} // namespace
