// Which rectangles of a frame changed since the one shown: every changed pixel is in a
// rectangle, rectangles stay small where the change is small, and the shown copy always
// ends equal to the frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/platform.h"

// Beside screen_rect (global), where the comparisons of the test library find them.
static bool operator==(const screen_rect &a, const screen_rect &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
static std::ostream &operator<<(std::ostream &out, const screen_rect &r)
{
    return out << "{" << r.x << "," << r.y << " " << r.w << "x" << r.h << "}";
}

namespace {

constexpr int XS = 48, YS = 24, GAP = 8;

struct changed_case {
    const char *name;
    std::vector<screen_rect> painted; // filled with a new colour in the frame
    std::vector<screen_rect> expected;
    int max_rects = 16;
};

TEST(ChangedRects, FindsWhatChangedAndBringsTheShownCopyUpToDate)
{
    const changed_case cases[] = {
        {"nothing changed", {}, {}},
        {"one pixel", {{5, 7, 1, 1}}, {{5, 7, 1, 1}}},
        {"a block", {{10, 3, 6, 4}}, {{10, 3, 6, 4}}},
        // A meter and a cursor: one rectangle each, apart on the screen.
        {"two blocks apart", {{0, 0, 4, 2}, {40, 20, 3, 3}}, {{0, 0, 4, 2}, {40, 20, 3, 3}}},
        // Rows whose spans lie within the gap join; a row with no change in between parts them.
        {"staircase joins", {{2, 0, 3, 1}, {8, 1, 3, 1}, {14, 2, 3, 1}}, {{2, 0, 15, 3}}},
        {"spans beyond the gap", {{0, 0, 2, 1}, {20, 1, 2, 1}}, {{0, 0, 2, 1}, {20, 1, 2, 1}}},
        {"an unchanged row between", {{3, 0, 2, 1}, {3, 2, 2, 1}}, {{3, 0, 2, 1}, {3, 2, 2, 1}}},
        {"two spans in one row are one", {{1, 4, 1, 1}, {30, 4, 1, 1}}, {{1, 4, 30, 1}}},
        // More rectangles than asked for: one box, from the first change down, as wide
        // as the screen once rows past the overflow change.
        {"too scattered", {{1, 0, 1, 1}, {20, 2, 1, 1}, {40, 4, 1, 1}, {10, 10, 1, 1}},
         {{0, 0, XS, 11}}, 2},
        {"scattered up to the limit", {{1, 0, 1, 1}, {20, 2, 1, 1}}, {{1, 0, 1, 1}, {20, 2, 1, 1}}, 2},
    };
    for (const changed_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> shown(XS * YS), now(XS * YS);
        for (int i = 0; i < XS * YS; i++)
            shown[i] = now[i] = static_cast<uint16_t>(i * 7); // a pattern, not one colour
        for (const screen_rect &p : c.painted)
            for (int y = p.y; y < p.y + p.h; y++)
                for (int x = p.x; x < p.x + p.w; x++)
                    now[y * XS + x] = static_cast<uint16_t>(~shown[y * XS + x]);
        const std::vector<uint16_t> was = shown;
        std::vector<screen_rect> found(c.max_rects);
        const int count = screen_changed_rects(now.data(), shown.data(), XS, YS, GAP, found.data(), c.max_rects);
        found.resize(static_cast<size_t>(count));
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(shown, now) << "the shown copy is the frame afterwards";
        // Every changed pixel lies in a rectangle found (the property the screen relies on).
        for (int y = 0; y < YS; y++)
            for (int x = 0; x < XS; x++) {
                if (was[y * XS + x] == now[y * XS + x])
                    continue;
                bool inside = false;
                for (const screen_rect &r : found)
                    inside |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                EXPECT_TRUE(inside) << "changed pixel " << x << "," << y << " is in no rectangle";
            }
        // A second look finds nothing.
        EXPECT_EQ(screen_changed_rects(now.data(), shown.data(), XS, YS, GAP, found.data(), c.max_rects), 0);
    }
}

} // namespace
