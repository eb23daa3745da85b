// Regions: sets of screen pixels kept as lists of disjoint rectangles in y-x banded
// form. Rectangles are sorted by top edge, then by left edge; the rectangles of one band
// share their top and bottom; two vertically adjacent bands never have identical
// horizontal spans (they are coalesced into one); spans in a band never touch.
//
// Used for the visible region of every window (drawing clips to it, the pen is
// hit-tested against it) and by editors for their own clipping.
#pragma once

#include <cstdint>

// One rectangle; right and bottom are exclusive.
struct region_rect {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(region_rect) == 16);

enum {
    REGION_EMPTY = 1,   // no rectangles, extents all 0
    REGION_SIMPLE = 2,  // one rectangle set by region_new_rect / region_set_rect
    REGION_COMPLEX = 3, // made by an operation: any number of rectangles
};

struct region {
    int32_t size;      // rectangles the array can hold
    int32_t num_rects; // rectangles in use
    int32_t kind;      // REGION_EMPTY, REGION_SIMPLE or REGION_COMPLEX
    region_rect *rects;
    region_rect extents; // bounding rectangle; all 0 when empty
};

// An empty region with room for one rectangle, or null when memory runs out.
region *GdAllocRegion();
// A region of the rectangle; empty when it has no area (left >= right or top >= bottom).
region *region_new_rect(int left, int top, int right, int bottom);
// Makes an existing region that rectangle (or empty, as above), reusing its array.
void region_set_rect(region *reg, int left, int top, int right, int bottom);
// Frees the array and the record; null is ignored.
void region_free(region *reg);

// result = a ∪ b, a − b, a ∩ b. `result` may be the same region as `a` or `b`.
// When an array cannot be grown the operation stops early and `result` keeps the
// rectangles produced so far (still disjoint).
void region_union(region *result, const region *a, const region *b);
void region_subtract(region *result, const region *a, const region *b);
void region_intersect(region *result, const region *a, const region *b);

// 1 when a rectangle of the region holds (x, y), else 0 (null region: 0).
int region_contains(const region *reg, int x, int y);
