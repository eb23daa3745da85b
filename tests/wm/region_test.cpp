/*
 * Checks the banded region code against a pixel model on a 24 by 24 grid. Random regions, built by
 * alternately adding and cutting rectangles, are combined by union, subtraction and intersection.
 * Each result must keep the banded layout and cover exactly the pixels the model predicts. Fixed
 * cases cover known shapes, a result that is also an operand, and flat or inverted rectangles.
 * region_ptr frees every region when its test scope ends.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wm/region.h"

namespace {

// Pixel model of a region on a small grid.
constexpr int GRID = 24;
using pixel_set = std::vector<bool>;

// Rasterises row-major as y * GRID + x; every coordinate here lies within 0..GRID, so no write
// falls outside the vector.
pixel_set pixels_of(const region *r)
{
    pixel_set p(GRID * GRID, false);
    for (int i = 0; i < r->num_rects; i++) {
        const region_rect &q = r->rects[i];
        for (int y = q.top; y < q.bottom; y++)
            for (int x = q.left; x < q.right; x++)
                p[y * GRID + x] = true;
    }
    return p;
}

// The banded form: non-empty rectangles, bands sorted and separated, spans sorted and
// never touching, touching bands never with identical spans, exact extents and kind.
::testing::AssertionResult well_formed(const region *r)
{
    // size is the allocated rectangle count, so more used rectangles than that cannot be valid.
    if (r->num_rects > r->size)
        return ::testing::AssertionFailure() << "num_rects above size";
    // An empty region must say so by its kind and carry all-zero extents, not stale ones.
    if (r->num_rects == 0) {
        const region_rect &e = r->extents;
        if (r->kind != REGION_EMPTY || e.left || e.top || e.right || e.bottom)
            return ::testing::AssertionFailure() << "empty region with kind " << r->kind << " or extents";
        return ::testing::AssertionSuccess();
    }
    if (r->kind == REGION_EMPTY)
        return ::testing::AssertionFailure() << "non-empty region of kind empty";
    // Bounding box grown from the first rectangle; it is compared with the stored extents at the
    // end.
    region_rect box{r->rects[0].left, r->rects[0].top, r->rects[0].right, r->rects[0].bottom};
    // Index of the first rectangle of the band being checked.
    int band = 0;
    for (int i = 0; i < r->num_rects; i++) {
        const region_rect &q = r->rects[i];
        if (q.left >= q.right || q.top >= q.bottom)
            return ::testing::AssertionFailure() << "rectangle " << i << " has no area";
        box = {std::min(box.left, q.left), std::min(box.top, q.top), std::max(box.right, q.right),
               std::max(box.bottom, q.bottom)};
        // The first rectangle of a band has nothing before it in the band to compare with.
        if (i == band)
            continue;
        const region_rect &first = r->rects[band];
        // Same top means same band. Spans must be strictly apart: right == left counts as touching
        // and should have been merged into one span.
        if (q.top == first.top) {
            if (q.bottom != first.bottom)
                return ::testing::AssertionFailure() << "band with two bottoms at " << i;
            if (r->rects[i - 1].right >= q.left)
                return ::testing::AssertionFailure() << "spans overlap or touch at " << i;
            continue;
        }
        // A new band starts at i.
        if (q.top < first.bottom)
            return ::testing::AssertionFailure() << "bands overlap at " << i;
        // n is the size of the band just finished; m counts the new band by scanning forward while
        // the top stays the same.
        int n = i - band, m = 0;
        while (i + m < r->num_rects && r->rects[i + m].top == q.top)
            m++;
        // Bands that meet exactly and have identical spans should have been one band; for example,
        // {0,0,10,5} and {0,5,10,10} must become {0,0,10,10}, as the stacked case expects.
        if (q.top == first.bottom && n == m) {
            bool same = true;
            for (int k = 0; k < n; k++)
                same = same && r->rects[band + k].left == r->rects[i + k].left &&
                       r->rects[band + k].right == r->rects[i + k].right;
            if (same)
                return ::testing::AssertionFailure() << "uncoalesced bands at " << band << " and " << i;
        }
        band = i;
    }
    // Extents must equal the bounding box exactly; being merely larger also fails.
    const region_rect &e = r->extents;
    if (e.left != box.left || e.top != box.top || e.right != box.right || e.bottom != box.bottom)
        return ::testing::AssertionFailure() << "extents differ from the bounding box";
    return ::testing::AssertionSuccess();
}

// Owns one region and frees it in its destructor; copying is deleted so no region is freed twice.
struct region_ptr {
    region *r;
    explicit region_ptr(region *reg) : r(reg) {}
    ~region_ptr() { region_free(r); }
    region_ptr(const region_ptr &) = delete;
    region_ptr &operator=(const region_ptr &) = delete;
    region *get() const { return r; }
};

// A region made of a few random rectangles (some of them empty).
region *random_region(std::mt19937 &rng)
{
    // Range 0..GRID inclusive, so rectangles can reach the grid's far edge, and equal coordinates
    // give empty rectangles.
    std::uniform_int_distribution<int> coord(0, GRID);
    std::uniform_int_distribution<int> count(0, 6);
    region *r = GdAllocRegion();
    region *piece = GdAllocRegion();
    // n counts down, so a count of 4 gives union, subtract, union, union; only n of 3 or 6
    // subtracts.
    for (int n = count(rng); n > 0; n--) {
        int x1 = coord(rng), x2 = coord(rng), y1 = coord(rng), y2 = coord(rng);
        region_set_rect(piece, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
        // Alternate union and subtraction so that holes and notches appear.
        if (n % 3 == 0)
            region_subtract(r, r, piece);
        else
            region_union(r, r, piece);
    }
    // piece was reset by region_set_rect on each pass and is no longer needed.
    region_free(piece);
    return r;
}

} // namespace

TEST(Region, OperationsMatchPixelModel)
{
    // Fixed seed, so a reported round number reproduces the same regions.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; round++) {
        region_ptr a(random_region(rng)), b(random_region(rng));
        ASSERT_TRUE(well_formed(a.get())) << "round " << round;
        ASSERT_TRUE(well_formed(b.get())) << "round " << round;
        pixel_set pa = pixels_of(a.get()), pb = pixels_of(b.get());
        pixel_set want_union(GRID * GRID), want_sub(GRID * GRID), want_and(GRID * GRID);
        for (int i = 0; i < GRID * GRID; i++) {
            want_union[i] = pa[i] || pb[i];
            want_sub[i] = pa[i] && !pb[i];
            want_and[i] = pa[i] && pb[i];
        }
        region_ptr u(GdAllocRegion()), s(GdAllocRegion()), n(GdAllocRegion());
        region_union(u.get(), a.get(), b.get());
        region_subtract(s.get(), a.get(), b.get());
        region_intersect(n.get(), a.get(), b.get());
        EXPECT_TRUE(well_formed(u.get())) << "union, round " << round;
        EXPECT_TRUE(well_formed(s.get())) << "subtract, round " << round;
        EXPECT_TRUE(well_formed(n.get())) << "intersect, round " << round;
        EXPECT_EQ(pixels_of(u.get()), want_union) << "union, round " << round;
        EXPECT_EQ(pixels_of(s.get()), want_sub) << "subtract, round " << round;
        EXPECT_EQ(pixels_of(n.get()), want_and) << "intersect, round " << round;

        // The point test agrees with the model, edges included.
        for (int y = -1; y <= GRID; y++)
            for (int x = -1; x <= GRID; x++) {
                // Points one beyond each side of the grid are tested too and must be outside.
                bool inside = x >= 0 && y >= 0 && x < GRID && y < GRID && want_union[y * GRID + x];
                ASSERT_EQ(region_contains(u.get(), x, y), inside ? 1 : 0) << x << "," << y;
            }
        // Stops at the first bad round rather than repeating thousands of failures.
        if (HasFailure())
            return;
    }
}

TEST(Region, ResultMayAliasAnOperand)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 500; round++) {
        region_ptr a(random_region(rng)), b(random_region(rng));
        region_ptr expect_u(GdAllocRegion()), expect_s(GdAllocRegion());
        region_union(expect_u.get(), a.get(), b.get());
        region_subtract(expect_s.get(), a.get(), b.get());

        region_ptr a1(GdAllocRegion()), b1(GdAllocRegion());
        // The union of a region with itself serves as a copy.
        region_union(a1.get(), a.get(), a.get()); // a copy of a
        region_union(b1.get(), b.get(), b.get());
        region_union(a1.get(), a1.get(), b.get()); // result is a
        EXPECT_EQ(pixels_of(a1.get()), pixels_of(expect_u.get()));
        EXPECT_TRUE(well_formed(a1.get()));
        // Here the result is the second operand, so the subtraction must not read b1 after
        // starting to overwrite it.
        region_subtract(b1.get(), a.get(), b1.get()); // result is b
        EXPECT_EQ(pixels_of(b1.get()), pixels_of(expect_s.get()));
        EXPECT_TRUE(well_formed(b1.get()));
        if (HasFailure())
            return;
    }
}

TEST(Region, KnownResults)
{
    struct op_case {
        const char *name;
        region_rect a, b;
        bool subtract;
        std::vector<region_rect> want;
    };
    // Each want list is in band order, top to bottom and then left to right. The notch leaves a
    // full-width band 0..5 and a left band 5..10. The cross leaves three bands because its middle
    // band spans the whole width.
    const op_case cases[] = {
        {"notch", {0, 0, 10, 10}, {5, 5, 15, 15}, true, {{0, 0, 10, 5}, {0, 5, 5, 10}}},
        {"side by side", {0, 0, 10, 10}, {10, 0, 20, 10}, false, {{0, 0, 20, 10}}},
        {"stacked", {0, 0, 10, 5}, {0, 5, 10, 10}, false, {{0, 0, 10, 10}}},
        {"hole", {0, 0, 9, 9}, {3, 3, 6, 6}, true, {{0, 0, 9, 3}, {0, 3, 3, 6}, {6, 3, 9, 6}, {0, 6, 9, 9}}},
        {"disjoint subtract", {0, 0, 4, 4}, {4, 4, 8, 8}, true, {{0, 0, 4, 4}}},
        {"everything", {2, 2, 4, 4}, {0, 0, 8, 8}, true, {}},
        {"cross", {0, 3, 9, 6}, {3, 0, 6, 9}, false, {{3, 0, 6, 3}, {0, 3, 9, 6}, {3, 6, 6, 9}}},
    };
    for (const op_case &c : cases) {
        region_ptr a(region_new_rect(c.a.left, c.a.top, c.a.right, c.a.bottom));
        region_ptr b(region_new_rect(c.b.left, c.b.top, c.b.right, c.b.bottom));
        region_ptr r(GdAllocRegion());
        if (c.subtract)
            region_subtract(r.get(), a.get(), b.get());
        else
            region_union(r.get(), a.get(), b.get());
        EXPECT_TRUE(well_formed(r.get())) << c.name;
        // ASSERT stops the case before the loop reads past num_rects.
        ASSERT_EQ(r.get()->num_rects, static_cast<int>(c.want.size())) << c.name;
        for (size_t i = 0; i < c.want.size(); i++) {
            const region_rect &g = r.get()->rects[i], &w = c.want[i];
            EXPECT_TRUE(g.left == w.left && g.top == w.top && g.right == w.right && g.bottom == w.bottom)
                << c.name << " rect " << i << ": " << g.left << "," << g.top << "," << g.right << "," << g.bottom;
        }
    }
}

TEST(Region, EmptyRectanglesAndEdges)
{
    // No area, or inverted: empty, kind 1, no point inside.
    const region_rect flat[] = {{5, 0, 5, 10}, {0, 5, 10, 5}, {8, 0, 2, 10}};
    // Zero width, zero height and left above right must all give an empty region.
    for (const region_rect &f : flat) {
        region_ptr r(region_new_rect(f.left, f.top, f.right, f.bottom));
        EXPECT_EQ(r.get()->kind, REGION_EMPTY);
        EXPECT_EQ(r.get()->num_rects, 0);
        EXPECT_EQ(region_contains(r.get(), f.left, f.top), 0);
    }
    region_ptr r(region_new_rect(0, 0, 10, 10));
    EXPECT_EQ(r.get()->kind, REGION_SIMPLE);
    EXPECT_EQ(region_contains(r.get(), 9, 9), 1);
    // Right and bottom edges are exclusive: (9,9) is inside, while (10,5) and (5,10) are not.
    EXPECT_EQ(region_contains(r.get(), 10, 5), 0);
    EXPECT_EQ(region_contains(r.get(), 5, 10), 0);

    // All three arguments are the same region; the result must still be a well-formed empty
    // region.
    region_subtract(r.get(), r.get(), r.get());
    EXPECT_TRUE(well_formed(r.get()));
    EXPECT_EQ(r.get()->kind, REGION_EMPTY);

    // set_rect reuses the array after an operation shrank it.
    region_set_rect(r.get(), 1, 2, 3, 4);
    // The region was emptied just before, so setting a rectangle must bring the count back to one
    // with fresh extents and kind.
    ASSERT_EQ(r.get()->num_rects, 1);
    EXPECT_EQ(r.get()->extents.bottom, 4);
    EXPECT_EQ(r.get()->kind, REGION_SIMPLE);
}
