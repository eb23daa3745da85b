// The rectangles of a frame that changed since the one last shown (see platform.h).
// Rows are compared whole first (memcmp is fast), then the first and last differing
// column of a changed row is found; consecutive changed rows whose spans lie within
// `join_gap` pixels of the rectangle the row above joined extend it.
#include <cstring>

#include "platform/platform.h"

static screen_rect bounding_box(const screen_rect *rects, int count)
{
    int left = rects[0].x, top = rects[0].y, right = 0, bottom = 0;
    for (int i = 0; i < count; i++) {
        const screen_rect &r = rects[i];
        left = r.x < left ? r.x : left;
        top = r.y < top ? r.y : top;
        right = r.x + r.w > right ? r.x + r.w : right;
        bottom = r.y + r.h > bottom ? r.y + r.h : bottom;
    }
    return screen_rect{left, top, right - left, bottom - top};
}

int screen_changed_rects(const uint16_t *now, uint16_t *shown, int xsize, int ysize, int join_gap,
                         screen_rect *rects, int max_rects)
{
    const size_t row_bytes = static_cast<size_t>(xsize) * 2;
    int count = 0;
    screen_rect *open = nullptr; // the rectangle the previous row joined, if that row changed
    for (int y = 0; y < ysize; y++) {
        const uint16_t *row = now + static_cast<size_t>(y) * xsize;
        uint16_t *was = shown + static_cast<size_t>(y) * xsize;
        if (std::memcmp(row, was, row_bytes) == 0) {
            open = nullptr;
            continue;
        }
        int x0 = 0, x1 = xsize - 1;
        while (row[x0] == was[x0])
            x0++;
        while (row[x1] == was[x1])
            x1--;
        std::memcpy(was + x0, row + x0, static_cast<size_t>(x1 - x0 + 1) * 2);
        if (open && x0 <= open->x + open->w + join_gap && x1 + 1 + join_gap >= open->x) {
            const int left = x0 < open->x ? x0 : open->x;
            const int right = x1 + 1 > open->x + open->w ? x1 + 1 : open->x + open->w;
            open->x = left;
            open->w = right - left;
            open->h = y + 1 - open->y;
            continue;
        }
        if (count < max_rects) {
            rects[count] = screen_rect{x0, y, x1 + 1 - x0, 1};
            open = &rects[count++];
            continue;
        }
        // Too scattered: one box from the first change down, as wide as the screen once
        // more rows change (their shown copies are still brought up to date).
        rects[0] = bounding_box(rects, count);
        count = 1;
        screen_rect &box = rects[0];
        const int right = x1 + 1 > box.x + box.w ? x1 + 1 : box.x + box.w;
        box.x = x0 < box.x ? x0 : box.x;
        box.w = right - box.x;
        box.h = y + 1 - box.y;
        for (y++; y < ysize; y++) {
            row = now + static_cast<size_t>(y) * xsize;
            was = shown + static_cast<size_t>(y) * xsize;
            if (std::memcmp(row, was, row_bytes) == 0)
                continue;
            std::memcpy(was, row, row_bytes);
            box.x = 0;
            box.w = xsize;
            box.h = y + 1 - box.y;
        }
        return count;
    }
    return count;
}
