#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "wm/wm.h"

namespace {

constexpr int W = 640, H = 480;
constexpr uint16_t BACK = 0x1234; // what the frame buffer holds before drawing

using point = std::pair<int, int>; // x, y

// A 640×480 RGB565 screen of the test's own, either stored row by row or rotated (the
// columns stored as rows, as on a portrait display), with hand-made windows.
struct test_screen {
    std::vector<uint16_t> fb = std::vector<uint16_t>(W * H, BACK);
    std::unique_ptr<wmanager> wm = std::make_unique<wmanager>();
    std::vector<std::unique_ptr<window>> windows;

    explicit test_screen(bool rotated = false)
    {
        wm->fb = fb.data();
        wm->screen_xsize = W;
        wm->screen_ysize = H;
        if (rotated) {
            wm->x_pitch = H;
            wm->y_pitch = -1;
            wm->fb_origin = H - 1;
        } else {
            wm->x_pitch = 1;
            wm->y_pitch = W;
            wm->fb_origin = 0;
        }
        wm->lock_count = 1;
        wm->fb_ready = 1;
        wm->white = 0xFFFF;
        wm->black = 0x0000;
        wm->button_color = 0xC618;
        wm->wbd_color = 0xFFFF;
        wm->wbd_bg_color = 0x0000;
        wm->wbd_text_scale = 256;
        wm->wbd_opacity = 255;
    }
    ~test_screen()
    {
        for (auto &w : windows) {
            region_free(w->reg);
            mem_free(w->wbd_buf);
        }
    }

    // A visible window at a screen position, its region clipped to the screen.
    window *add(int x, int y, int xsize, int ysize)
    {
        auto w = std::make_unique<window>();
        w->visible = 1;
        w->screen_x = static_cast<int16_t>(x);
        w->screen_y = static_cast<int16_t>(y);
        w->xsize = static_cast<int16_t>(xsize);
        w->ysize = static_cast<int16_t>(ysize);
        w->reg = region_new_rect(std::max(x, 0), std::max(y, 0), std::min(x + xsize, W), std::min(y + ysize, H));
        windows.push_back(std::move(w));
        return windows.back().get();
    }
    // `top` lies above `below`: its area leaves below's region.
    void cover(window *below, const window *top) { region_subtract(below->reg, below->reg, top->reg); }

    // Puts BACK again at points given relative to (ox, oy).
    void erase(const std::set<point> &points, int ox, int oy)
    {
        for (auto [x, y] : points)
            fb[static_cast<size_t>(wm->fb_origin + (y + oy) * wm->y_pitch + (x + ox) * wm->x_pitch)] = BACK;
    }
    uint16_t get(int x, int y) const
    {
        return fb[static_cast<size_t>(wm->fb_origin + y * wm->y_pitch + x * wm->x_pitch)];
    }
    // Every pixel that no longer holds BACK, with its colour (within a part of the
    // screen, when given, to keep the loops short).
    std::map<point, uint16_t> changed(int x1 = 0, int y1 = 0, int x2 = W, int y2 = H) const
    {
        std::map<point, uint16_t> out;
        for (int y = y1; y < y2; y++)
            for (int x = x1; x < x2; x++)
                if (get(x, y) != BACK)
                    out[{x, y}] = get(x, y);
        return out;
    }
    std::set<point> changed_points(int x1 = 0, int y1 = 0, int x2 = W, int y2 = H) const
    {
        std::set<point> out;
        for (auto &[p, c] : changed(x1, y1, x2, y2))
            out.insert(p);
        return out;
    }
};

std::set<point> box_points(int x1, int y1, int x2, int y2) // inclusive corners
{
    std::set<point> s;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            s.insert({x, y});
    return s;
}

// A line's pixels must run one per step of the longer axis, join up 8-connected, include
// both end points, and never stray a whole pixel from the ideal line.
::testing::AssertionResult is_good_line(const std::set<point> &pixels, int x1, int y1, int x2, int y2)
{
    const int dx = x2 - x1, dy = y2 - y1;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int steps = std::max(std::abs(dx), std::abs(dy));
    if (!pixels.count({x1, y1}) || !pixels.count({x2, y2}))
        return ::testing::AssertionFailure() << "an end point is missing";
    std::map<int, std::vector<int>> by_major;
    for (auto [x, y] : pixels)
        by_major[x_major ? x : y].push_back(x_major ? y : x);
    if (static_cast<int>(by_major.size()) != steps + 1)
        return ::testing::AssertionFailure() << by_major.size() << " columns for " << steps + 1 << " steps";
    int prev = 0;
    bool first = true;
    for (auto &[major, minors] : by_major) {
        if (minors.size() > 2 || (minors.size() == 2 && std::abs(minors[0] - minors[1]) != 1))
            return ::testing::AssertionFailure() << "bad column at " << major;
        for (int minor : minors) {
            double t = steps ? static_cast<double>(major - (x_major ? x1 : y1)) / (x_major ? dx : dy) : 0;
            double ideal = (x_major ? y1 : x1) + t * (x_major ? dy : dx);
            if (std::fabs(minor - ideal) >= 1.0)
                return ::testing::AssertionFailure() << "pixel " << major << "/" << minor << " strays from " << ideal;
        }
        if (!first && std::abs(minors[0] - prev) > 1)
            return ::testing::AssertionFailure() << "gap at " << major;
        prev = minors.back();
        first = false;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Colors, MixesFromTheirFormulas)
{
    test_screen s;
    // Worked by hand from the channel formulas (6-bit red and green with the low bit
    // forced, 5-bit blue). 0xC618 is red 24, green 48, blue 24.
    EXPECT_EQ(wm_bevel_light(0xC618, s.wm.get()), 0xDEFB);   // 27, 55, 27
    EXPECT_EQ(wm_bevel_dark(0xC618, s.wm.get()), 0x6B6D);    // 13, 27, 13
    EXPECT_EQ(wm_pressed_color(0xC618, s.wm.get()), 0xA514); // 20, 40, 20
    struct mix_case {
        uint16_t src, dst;
        int opacity;
        uint16_t want;
    };
    const mix_case mixes[] = {
        {0xFFFF, 0x0000, 128, 0x8410}, // mid grey
        {0xFFFF, 0x0000, 256, 0xFFFF},
        {0xFFFF, 0x0000, 255, 0xFFDF}, // weights 63 + 0: green loses a step
        {0xFFFF, 0x0000, 0, 0x0020},   // the forced low bit lifts green
        {0xF800, 0x001F, 128, 0x8030},
    };
    for (const mix_case &m : mixes)
        EXPECT_EQ(wm_mix_color(m.src, m.dst, m.opacity), m.want) << m.src << " over " << m.dst << " at " << m.opacity;
    EXPECT_EQ(wm_grey_level(255), 0xFFFF);
    EXPECT_EQ(wm_grey_level(128), 0x8410);
    EXPECT_EQ(wm_grey_level(0), 0x0000);
    EXPECT_EQ(wm_grey_level(7), 0x0020); // green has one more bit than red and blue
}

TEST(Draw, FillBoxPaintsOnlyTheVisibleRegion)
{
    for (bool rotated : {false, true}) {
        test_screen s(rotated);
        window *win = s.add(100, 50, 40, 30);
        window *child = s.add(110, 60, 10, 10);
        s.cover(win, child);
        win_fill_box(win, -10, -10, 100, 100, 0xF800, s.wm.get());
        std::set<point> want = box_points(100, 50, 139, 79);
        for (const point &p : box_points(110, 60, 119, 69))
            want.erase(p);
        auto got = s.changed();
        EXPECT_EQ(s.changed_points(), want) << (rotated ? "rotated" : "rows");
        for (auto &[p, c] : got)
            ASSERT_EQ(c, 0xF800);

        // A window fully covered by its child paints nothing of its own.
        window *hidden = s.add(300, 300, 20, 20);
        s.cover(hidden, s.add(300, 300, 20, 20));
        win_fill_box(hidden, 0, 0, 20, 20, 0x07E0, s.wm.get());
        win_line(hidden, 0, 0, 19, 19, 0x07E0, s.wm.get());
        EXPECT_EQ(s.changed().size(), got.size());
    }
}

TEST(Draw, NothingWithoutAFrameBufferOrVisibleWindow)
{
    test_screen s;
    window *win = s.add(0, 0, 50, 50);
    s.wm->fb_ready = 0;
    win_fill_box(win, 0, 0, 50, 50, 0, s.wm.get());
    s.wm->fb_ready = 1;
    win->visible = 0;
    win_fill_box(win, 0, 0, 50, 50, 0, s.wm.get());
    win->visible = 1;
    win_fill_box(nullptr, 0, 0, 50, 50, 0, s.wm.get());
    win_fill_box(win, 0, 0, 0, 50, 0, s.wm.get());
    win_fill_box(win, 10, 10, -5, 5, 0, s.wm.get());
    EXPECT_TRUE(s.changed().empty());
}

TEST(Draw, LinesIncludeBothEnds)
{
    struct line_case {
        int x1, y1, x2, y2;
        size_t pixels;
    };
    const line_case cases[] = {
        {0, 0, 5, 0, 6}, {0, 0, 0, 0, 1}, {3, 9, 3, 2, 8}, {0, 0, 7, 7, 8}, {20, 4, 2, 10, 19}, {5, 5, 9, 30, 26},
    };
    for (const line_case &c : cases) {
        test_screen s;
        window *win = s.add(0, 0, 64, 64);
        win_line(win, c.x1, c.y1, c.x2, c.y2, 0xFFFF, s.wm.get());
        auto got = s.changed_points();
        EXPECT_EQ(got.size(), c.pixels) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
        EXPECT_TRUE(is_good_line(got, c.x1, c.y1, c.x2, c.y2)) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST(Draw, RandomLinesAreGoodAndClipped)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coord(-40, 140);
    test_screen s, t;
    window *win = s.add(200, 200, 100, 100);
    // The same window in t, with a region that holds every line whole.
    window *big = t.add(200, 200, 100, 100);
    region_set_rect(big->reg, 150, 150, 350, 350);
    for (int round = 0; round < 200; round++) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        win_line(win, x1, y1, x2, y2, 0xFFFF, s.wm.get());
        std::set<point> got;
        for (auto [x, y] : s.changed_points(150, 150, 350, 350)) {
            ASSERT_TRUE(x >= 200 && x < 300 && y >= 200 && y < 300) << "outside the window: " << x << "," << y;
            got.insert({x - 200, y - 200});
        }
        win_line(big, x1, y1, x2, y2, 0xFFFF, t.wm.get());
        std::set<point> whole, cut;
        for (auto [x, y] : t.changed_points(150, 150, 350, 350)) {
            whole.insert({x - 200, y - 200});
            if (x >= 200 && x < 300 && y >= 200 && y < 300)
                cut.insert({x - 200, y - 200});
        }
        ASSERT_TRUE(is_good_line(whole, x1, y1, x2, y2)) << x1 << "," << y1 << " to " << x2 << "," << y2;
        // Clipping keeps exactly the pixels of the whole line that lie inside.
        ASSERT_EQ(got, cut) << x1 << "," << y1 << " to " << x2 << "," << y2;
        s.erase(got, 200, 200);
        t.erase(whole, 200, 200);
    }
}

TEST(Draw, LineAcrossRegionRectanglesStaysContinuous)
{
    test_screen s;
    window *win = s.add(0, 0, 100, 100);
    // Children above split the window's region into several bands and rectangles.
    s.cover(win, s.add(60, 5, 20, 10));
    s.cover(win, s.add(5, 40, 10, 30));
    s.cover(win, s.add(70, 50, 20, 20));
    ASSERT_GT(win->reg->num_rects, 5);
    win_line(win, 0, 0, 99, 37, 0xFFFF, s.wm.get());
    EXPECT_TRUE(is_good_line(s.changed_points(), 0, 0, 99, 37));

    // A line through a child leaves the child's pixels alone.
    test_screen t;
    window *back = t.add(0, 0, 100, 100);
    t.cover(back, t.add(40, 0, 20, 100));
    win_line(back, 0, 50, 99, 50, 0xFFFF, t.wm.get());
    std::set<point> want;
    for (int x = 0; x < 100; x++)
        if (x < 40 || x >= 60)
            want.insert({x, 50});
    EXPECT_EQ(t.changed_points(), want);
}

TEST(Draw, FrameAndBevelOutlines)
{
    test_screen s;
    window *win = s.add(0, 0, 50, 50);
    win_frame(win, 0, 0, 10, 5, 0xFFFF, s.wm.get());
    std::set<point> want = box_points(0, 0, 9, 4);
    for (const point &p : box_points(1, 1, 8, 3))
        want.erase(p);
    EXPECT_EQ(s.changed_points(), want);

    test_screen b;
    window *button = b.add(0, 0, 50, 50);
    win_bevel(button, 10, 10, 20, 8, b.wm->button_color, 1, b.wm.get());
    const uint16_t light = wm_bevel_light(b.wm->button_color, b.wm.get());
    const uint16_t dark = wm_bevel_dark(b.wm->button_color, b.wm.get());
    EXPECT_EQ(b.get(15, 10), light); // top
    EXPECT_EQ(b.get(29, 14), light); // right
    EXPECT_EQ(b.get(15, 17), dark);  // bottom
    EXPECT_EQ(b.get(10, 14), dark);  // left
    EXPECT_EQ(b.get(29, 10), light); // top-right corner: both edges light
    EXPECT_EQ(b.get(10, 17), dark);  // bottom-left corner: both dark
    EXPECT_EQ(b.get(15, 14), BACK);  // the inside is left alone
    win_bevel(button, 10, 10, 20, 8, b.wm->button_color, 0, b.wm.get());
    EXPECT_EQ(b.get(15, 10), dark);
    EXPECT_EQ(b.get(15, 17), light);
}

TEST(Draw, BitmapCopiesTheVisiblePart)
{
    for (bool rotated : {false, true}) {
        test_screen s(rotated);
        std::vector<uint16_t> image(20 * 20);
        for (int i = 0; i < 400; i++)
            image[i] = static_cast<uint16_t>(i + 1);
        // A window hanging over the bottom-right corner of the screen, the image placed 5
        // pixels left of and above the window: only the overlap shows, from the right spot.
        window *win = s.add(625, 465, 30, 30);
        win_bitmap(win, -5, -5, 20, 20, image.data(), s.wm.get());
        auto got = s.changed();
        EXPECT_EQ(got.size(), 15u * 15u);
        for (auto &[p, c] : got) {
            const int ix = p.first - 620, iy = p.second - 460;
            ASSERT_EQ(c, image[iy * 20 + ix]) << p.first << "," << p.second;
        }
    }
}

// ---- Off-screen buffers ---------------------------------------------------------------

TEST(OffScreen, ResizeGrowsWithHeadroomAndTargetFollows)
{
    test_screen s;
    window *win = s.add(0, 0, 100, 100);
    wbd_init(win, 40, 30, s.wm.get());
    ASSERT_NE(win->wbd_buf, nullptr);
    EXPECT_EQ(mem_get_size(win->wbd_buf), 40 * 30 * 2);
    wbd_begin(win, s.wm.get());
    EXPECT_EQ(s.wm->wbd_target, win->wbd_buf);

    uint16_t *before = win->wbd_buf;
    wbd_resize(win, 20, 30, s.wm.get()); // smaller: same block
    EXPECT_EQ(win->wbd_buf, before);
    EXPECT_EQ(win->wbd_xsize, 20);
    EXPECT_EQ(s.wm->wbd_target_xsize, 20);

    wbd_resize(win, 50, 40, s.wm.get()); // larger: 25 % headroom
    EXPECT_EQ(mem_get_size(win->wbd_buf), 50 * 40 * 5 / 4 * 2);
    EXPECT_EQ(s.wm->wbd_target, win->wbd_buf);
    EXPECT_EQ(s.wm->wbd_target_xsize, 50);
    EXPECT_EQ(s.wm->wbd_target_ysize, 40);
    before = win->wbd_buf;
    wbd_resize(win, 55, 45, s.wm.get()); // still fits the headroom
    EXPECT_EQ(win->wbd_buf, before);

    wbd_free(win, s.wm.get());
    EXPECT_EQ(win->wbd_buf, nullptr);
    EXPECT_EQ(s.wm->wbd_target, nullptr);
    wbd_fill_box(0, 0, 10, 10, 0xFFFF, s.wm.get()); // no target: nothing happens
}

TEST(OffScreen, BoxesAndDotsHonourOpacity)
{
    test_screen s;
    window *win = s.add(0, 0, 100, 100);
    wbd_init(win, 16, 8, s.wm.get());
    wbd_begin(win, s.wm.get());
    wbd_clear(s.wm.get());
    const uint16_t *px = win->wbd_buf;

    s.wm->wbd_opacity = 128;
    wbd_fill_box(-4, -4, 8, 20, 0xFFFF, s.wm.get()); // clipped to x 0..3
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px[y * 16 + x], x < 4 ? 0x8410 : 0) << x << "," << y;

    s.wm->wbd_opacity = 0;
    wbd_fill_box(0, 0, 16, 8, 0xFFFF, s.wm.get());
    wbd_dot(10, 3, 0xFFFF, s.wm.get());
    EXPECT_EQ(px[3 * 16 + 10], 0);
    EXPECT_EQ(px[0], 0x8410);

    s.wm->wbd_opacity = 255; // boxes and dots: unmixed
    wbd_dot(10, 3, 0xF800, s.wm.get());
    wbd_dot(16, 3, 0xF800, s.wm.get()); // outside: ignored
    wbd_dot(-1, 3, 0xF800, s.wm.get());
    EXPECT_EQ(px[3 * 16 + 10], 0xF800);
    int touched = 0;
    for (int i = 0; i < 16 * 8; i++)
        touched += px[i] == 0xF800;
    EXPECT_EQ(touched, 1);
}

TEST(OffScreen, LinesFramesAndClipping)
{
    test_screen s;
    window *win = s.add(0, 0, 100, 100);
    wbd_init(win, 32, 16, s.wm.get());
    wbd_begin(win, s.wm.get());
    auto pixels = [&]() {
        std::map<point, uint16_t> m;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                if (win->wbd_buf[y * 32 + x])
                    m[{x, y}] = win->wbd_buf[y * 32 + x];
        return m;
    };
    auto points = [&]() {
        std::set<point> p;
        for (auto &[q, c] : pixels())
            p.insert(q);
        return p;
    };

    // A frame is one pixel larger than the box of the same size.
    wbd_clear(s.wm.get());
    s.wm->wbd_opacity = 256;
    wbd_frame(0, 0, 10, 5, 0xFFFF, s.wm.get());
    std::set<point> want = box_points(0, 0, 10, 5);
    for (const point &p : box_points(1, 1, 9, 4))
        want.erase(p);
    EXPECT_EQ(points(), want);

    // Lines at 255 already mix (63/64); only above 255 are they written as given.
    wbd_clear(s.wm.get());
    s.wm->wbd_opacity = 255;
    wbd_line(0, 2, 5, 2, 0xFFFF, s.wm.get());
    EXPECT_EQ(win->wbd_buf[2 * 32 + 3], 0xFFDF);

    // Straight and slanted lines crossing the edges are clipped, ends included.
    wbd_clear(s.wm.get());
    s.wm->wbd_opacity = 256;
    wbd_line(-5, 7, 40, 7, 0xFFFF, s.wm.get());
    wbd_line(31, -3, 31, 3, 0xFFFF, s.wm.get());
    std::set<point> straight = box_points(0, 7, 31, 7);
    for (int y = 0; y <= 3; y++)
        straight.insert({31, y});
    EXPECT_EQ(points(), straight);

    wbd_clear(s.wm.get());
    wbd_line(2, 1, 20, 13, 0xFFFF, s.wm.get());
    EXPECT_TRUE(is_good_line(points(), 2, 1, 20, 13));
    wbd_clear(s.wm.get());
    wbd_line(-10, -20, 50, 40, 0xFFFF, s.wm.get()); // both ends outside
    auto diag = points();
    EXPECT_FALSE(diag.empty());
    for (auto [x, y] : diag)
        EXPECT_LE(std::abs((x + 10) - (y + 20)), 1) << x << "," << y;
}

TEST(OffScreen, ShowCopiesTheBufferToTheWindow)
{
    test_screen s;
    window *win = s.add(300, 200, 10, 10);
    wbd_init(win, 12, 4, s.wm.get()); // wider than the window: cut at its edge
    wbd_begin(win, s.wm.get());
    for (int i = 0; i < 48; i++)
        win->wbd_buf[i] = static_cast<uint16_t>(0x100 + i);
    wbd_show_target(s.wm.get());
    auto got = s.changed();
    EXPECT_EQ(got.size(), 40u);
    for (auto &[p, c] : got)
        ASSERT_EQ(c, 0x100 + (p.second - 200) * 12 + (p.first - 300));
}
