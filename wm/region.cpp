// Region algebra on y-x banded rectangle lists.
//
// Every set operation walks both operands band by band from top to bottom. A vertical
// span covered by only one operand goes to that operand's "non-overlapping" handler, a
// span covered by both to the "overlapping" handler; each handler call appends at most
// one band to the output, and each new band is coalesced with the band before it when
// the two touch vertically and have identical horizontal spans. The result is built in a
// fresh array and replaces the result's array only at the end, so the result may alias
// either operand.
#include "wm/region.h"

#include <algorithm>

#include "engine/engine.h"

namespace {

constexpr region_rect EMPTY_EXTENTS{0, 0, 0, 0};

void make_empty(region *reg)
{
    reg->num_rects = 0;
    reg->kind = REGION_EMPTY;
    reg->extents = EMPTY_EXTENTS;
}

bool extents_overlap(const region_rect &a, const region_rect &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool rect_holds(const region_rect &outer, const region_rect &inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

// Makes sure the region's array holds at least `count` rectangles; false when it
// cannot grow (the region is then unchanged).
bool reserve(region *reg, int count)
{
    if (reg->rects && reg->size >= count)
        return true;
    int bytes = count * static_cast<int>(sizeof(region_rect));
    void *grown = reg->rects ? mem_resize(reg->rects, bytes) : mem_new(MEM_DYNAMIC, bytes, "GdAllocRegion");
    if (!grown)
        return false;
    reg->rects = static_cast<region_rect *>(grown);
    reg->size = count;
    return true;
}

// dst = src (rectangles, extents, kind). On allocation failure dst keeps what fits.
void copy_region(region *dst, const region *src)
{
    if (dst == src)
        return;
    int n = src->num_rects;
    if (!reserve(dst, std::max(n, 1)))
        n = std::min(n, dst->rects ? dst->size : 0);
    if (n > 0)
        mem_copy(dst->rects, src->rects, n * static_cast<int>(sizeof(region_rect)));
    dst->num_rects = n;
    dst->kind = n > 0 ? src->kind : REGION_EMPTY;
    dst->extents = n > 0 ? src->extents : EMPTY_EXTENTS;
}

void set_extents_from_rects(region *reg)
{
    if (reg->num_rects == 0) {
        reg->extents = EMPTY_EXTENTS;
        return;
    }
    // Banded order: the first rectangle has the smallest top, the last the largest bottom.
    region_rect e{reg->rects[0].left, reg->rects[0].top, reg->rects[0].right,
                  reg->rects[reg->num_rects - 1].bottom};
    for (int i = 1; i < reg->num_rects; i++) {
        e.left = std::min(e.left, reg->rects[i].left);
        e.right = std::max(e.right, reg->rects[i].right);
    }
    reg->extents = e;
}

// The output of one operation under construction.
struct region_builder {
    region_rect *rects;
    int size;
    int count;
    bool failed; // an array could not be grown; the operation stops
};

// Room for one more rectangle. The array doubles whenever only one free slot is left.
bool builder_room(region_builder *out)
{
    if (out->failed)
        return false;
    if (out->size - out->count > 1)
        return true;
    int grown_size = out->size * 2;
    void *grown = mem_resize(out->rects, grown_size * static_cast<int>(sizeof(region_rect)));
    if (!grown) {
        out->failed = true;
        return false;
    }
    out->rects = static_cast<region_rect *>(grown);
    out->size = grown_size;
    return true;
}

void builder_add(region_builder *out, int left, int top, int right, int bottom)
{
    if (builder_room(out))
        out->rects[out->count++] = region_rect{left, top, right, bottom};
}

// Start of the band after the one beginning at `r` (rectangles of a band share a top).
const region_rect *band_end(const region_rect *r, const region_rect *end)
{
    int32_t top = r->top;
    while (r != end && r->top == top)
        r++;
    return r;
}

// Merges the band starting at `cur` (the last one written) into the band starting at
// `prev` when they touch and have the same spans. Returns the start of the band that
// the next band should be compared with.
int coalesce(region_builder *out, int prev, int cur)
{
    int cur_count = out->count - cur;
    if (cur_count == 0)
        return prev;
    if (prev == cur || cur - prev != cur_count)
        return cur;
    region_rect *p = out->rects + prev;
    region_rect *c = out->rects + cur;
    if (p->bottom != c->top)
        return cur;
    for (int i = 0; i < cur_count; i++) {
        if (p[i].left != c[i].left || p[i].right != c[i].right)
            return cur;
    }
    for (int i = 0; i < cur_count; i++)
        p[i].bottom = c[i].bottom;
    out->count = cur;
    return prev;
}

// Handler for a band of one operand alone: spans [r, end) over rows [top, bottom).
typedef void (*nonoverlap_fn)(region_builder *out, const region_rect *r, const region_rect *end, int top,
                              int bottom);
// Handler for rows [top, bottom) covered by a band of each operand.
typedef void (*overlap_fn)(region_builder *out, const region_rect *r1, const region_rect *end1,
                           const region_rect *r2, const region_rect *end2, int top, int bottom);

void copy_band(region_builder *out, const region_rect *r, const region_rect *end, int top, int bottom)
{
    for (; r != end; r++)
        builder_add(out, r->left, top, r->right, bottom);
}

// Appends a span to the band that began at index `band_start`, merging it with the
// band's last span when they overlap or touch (spans arrive sorted by left edge).
void union_add_span(region_builder *out, int band_start, int left, int right, int top, int bottom)
{
    if (out->count > band_start) {
        region_rect *last = &out->rects[out->count - 1];
        if (last->right >= left) {
            last->right = std::max(last->right, right);
            return;
        }
    }
    builder_add(out, left, top, right, bottom);
}

void union_overlap(region_builder *out, const region_rect *r1, const region_rect *end1, const region_rect *r2,
                   const region_rect *end2, int top, int bottom)
{
    int band_start = out->count;
    while (r1 != end1 || r2 != end2) {
        const region_rect *next;
        if (r2 == end2 || (r1 != end1 && r1->left <= r2->left))
            next = r1++;
        else
            next = r2++;
        union_add_span(out, band_start, next->left, next->right, top, bottom);
    }
}

// Spans of band 1 minus the spans of band 2.
void subtract_overlap(region_builder *out, const region_rect *r1, const region_rect *end1, const region_rect *r2,
                      const region_rect *end2, int top, int bottom)
{
    for (; r1 != end1; r1++) {
        int left = r1->left;
        // Spans of band 2 ending before this span cannot touch any later span of band 1.
        while (r2 != end2 && r2->right <= left)
            r2++;
        for (const region_rect *cut = r2; cut != end2 && cut->left < r1->right; cut++) {
            if (cut->left > left)
                builder_add(out, left, top, cut->left, bottom);
            left = std::max(left, cut->right);
            if (left >= r1->right)
                break;
        }
        if (left < r1->right)
            builder_add(out, left, top, r1->right, bottom);
    }
}

void intersect_overlap(region_builder *out, const region_rect *r1, const region_rect *end1,
                       const region_rect *r2, const region_rect *end2, int top, int bottom)
{
    while (r1 != end1 && r2 != end2) {
        int left = std::max(r1->left, r2->left);
        int right = std::min(r1->right, r2->right);
        if (left < right)
            builder_add(out, left, top, right, bottom);
        // The span that ends first cannot meet anything further right.
        if (r1->right < r2->right)
            r1++;
        else if (r2->right < r1->right)
            r2++;
        else {
            r1++;
            r2++;
        }
    }
}

// The general band-merging operation. `nonoverlap1` / `nonoverlap2` may be null (the
// rows covered by that operand alone contribute nothing). The result gets the new
// rectangles; its extents are left to the caller. Returns false when the operation
// stopped early for want of memory (the result then holds what was produced).
bool REGION_RegionOp(region *result, const region *a, const region *b, overlap_fn overlap,
                     nonoverlap_fn nonoverlap1, nonoverlap_fn nonoverlap2)
{
    region_builder out{};
    out.size = std::max(2, 2 * std::max(a->num_rects, b->num_rects));
    out.rects = static_cast<region_rect *>(
        mem_new(MEM_DYNAMIC, out.size * static_cast<int>(sizeof(region_rect)), "REGION_RegionOp"));
    if (!out.rects) {
        make_empty(result);
        return false;
    }

    const region_rect *r1 = a->rects, *end1 = a->rects + a->num_rects;
    const region_rect *r2 = b->rects, *end2 = b->rects + b->num_rects;
    int prev_band = 0;
    // Bottom of the rows already handled: the part of a band above it is done.
    int ybot = std::min(a->extents.top, b->extents.top);

    while (r1 != end1 && r2 != end2 && !out.failed) {
        const region_rect *band1_end = band_end(r1, end1);
        const region_rect *band2_end = band_end(r2, end2);
        int ytop;
        if (r1->top < r2->top) {
            int top = std::max(r1->top, ybot);
            int bottom = std::min(r1->bottom, r2->top);
            if (top < bottom && nonoverlap1) {
                int cur = out.count;
                nonoverlap1(&out, r1, band1_end, top, bottom);
                prev_band = coalesce(&out, prev_band, cur);
            }
            ytop = r2->top;
        } else if (r2->top < r1->top) {
            int top = std::max(r2->top, ybot);
            int bottom = std::min(r2->bottom, r1->top);
            if (top < bottom && nonoverlap2) {
                int cur = out.count;
                nonoverlap2(&out, r2, band2_end, top, bottom);
                prev_band = coalesce(&out, prev_band, cur);
            }
            ytop = r1->top;
        } else {
            ytop = r1->top;
        }

        ybot = std::min(r1->bottom, r2->bottom);
        if (ybot > ytop) {
            int cur = out.count;
            overlap(&out, r1, band1_end, r2, band2_end, ytop, ybot);
            prev_band = coalesce(&out, prev_band, cur);
        }
        if (r1->bottom == ybot)
            r1 = band1_end;
        if (r2->bottom == ybot)
            r2 = band2_end;
    }

    // Bands below the end of the other operand.
    const region_rect *rest = r1 != end1 ? r1 : r2;
    const region_rect *rest_end = r1 != end1 ? end1 : end2;
    nonoverlap_fn rest_fn = r1 != end1 ? nonoverlap1 : nonoverlap2;
    while (rest_fn && rest != rest_end && !out.failed) {
        const region_rect *rest_band_end = band_end(rest, rest_end);
        int top = std::max(rest->top, ybot);
        if (top < rest->bottom) {
            int cur = out.count;
            rest_fn(&out, rest, rest_band_end, top, rest->bottom);
            prev_band = coalesce(&out, prev_band, cur);
        }
        rest = rest_band_end;
    }

    if (out.failed)
        dprint("ERROR: region operation stopped at %d rectangles\n", out.count);
    // Give back the unused half of a sparsely filled array.
    if (out.count < out.size / 2) {
        int keep = std::max(out.count, 1);
        if (void *shrunk = mem_resize(out.rects, keep * static_cast<int>(sizeof(region_rect)))) {
            out.rects = static_cast<region_rect *>(shrunk);
            out.size = keep;
        }
    }
    mem_free(result->rects);
    result->rects = out.rects;
    result->size = out.size;
    result->num_rects = out.count;
    return !out.failed;
}

void finish_kind(region *result)
{
    if (result->num_rects == 0)
        make_empty(result);
    else
        result->kind = REGION_COMPLEX;
}

} // namespace

region *GdAllocRegion()
{
    auto *reg = static_cast<region *>(mem_new(MEM_DYNAMIC, sizeof(region), "GdAllocRegion"));
    if (!reg)
        return nullptr;
    reg->rects = static_cast<region_rect *>(mem_new(MEM_DYNAMIC, sizeof(region_rect), "GdAllocRegion"));
    reg->size = reg->rects ? 1 : 0;
    make_empty(reg);
    return reg;
}

region *region_new_rect(int left, int top, int right, int bottom)
{
    region *reg = GdAllocRegion();
    if (reg)
        region_set_rect(reg, left, top, right, bottom);
    return reg;
}

void region_set_rect(region *reg, int left, int top, int right, int bottom)
{
    if (!reg)
        return;
    // An inverted rectangle is treated as empty too: a rectangle with right < left
    // would break the ordering every operation relies on.
    if (left >= right || top >= bottom || !reserve(reg, 1)) {
        make_empty(reg);
        return;
    }
    reg->rects[0] = region_rect{left, top, right, bottom};
    reg->num_rects = 1;
    reg->kind = REGION_SIMPLE;
    reg->extents = reg->rects[0];
}

void region_free(region *reg)
{
    if (!reg)
        return;
    mem_free(reg->rects);
    mem_free(reg);
}

void region_union(region *result, const region *a, const region *b)
{
    if (!result || !a || !b)
        return;
    if (a == b || b->num_rects == 0) {
        copy_region(result, a);
        return;
    }
    if (a->num_rects == 0) {
        copy_region(result, b);
        return;
    }
    if (a->num_rects == 1 && rect_holds(a->rects[0], b->extents)) {
        copy_region(result, a);
        return;
    }
    if (b->num_rects == 1 && rect_holds(b->rects[0], a->extents)) {
        copy_region(result, b);
        return;
    }
    // Taken before the operation, which may replace the array of an aliased operand.
    region_rect e{std::min(a->extents.left, b->extents.left), std::min(a->extents.top, b->extents.top),
                  std::max(a->extents.right, b->extents.right), std::max(a->extents.bottom, b->extents.bottom)};
    bool complete = REGION_RegionOp(result, a, b, union_overlap, copy_band, copy_band);
    finish_kind(result);
    if (complete)
        result->extents = e;
    else
        set_extents_from_rects(result); // only part of the union was produced
}

void region_subtract(region *result, const region *a, const region *b)
{
    if (!result || !a || !b)
        return;
    if (a->num_rects == 0 || b->num_rects == 0 || !extents_overlap(a->extents, b->extents)) {
        copy_region(result, a);
        return;
    }
    REGION_RegionOp(result, a, b, subtract_overlap, copy_band, nullptr);
    finish_kind(result);
    set_extents_from_rects(result);
}

void region_intersect(region *result, const region *a, const region *b)
{
    if (!result || !a || !b)
        return;
    if (a->num_rects == 0 || b->num_rects == 0 || !extents_overlap(a->extents, b->extents)) {
        make_empty(result);
        return;
    }
    REGION_RegionOp(result, a, b, intersect_overlap, nullptr, nullptr);
    finish_kind(result);
    set_extents_from_rects(result);
}

int region_contains(const region *reg, int x, int y)
{
    if (!reg || reg->num_rects == 0)
        return 0;
    const region_rect &e = reg->extents;
    if (x < e.left || x >= e.right || y < e.top || y >= e.bottom)
        return 0;
    for (int i = 0; i < reg->num_rects; i++) {
        const region_rect &r = reg->rects[i];
        if (r.top > y)
            break; // bands are sorted by top edge
        if (x >= r.left && x < r.right && y < r.bottom)
            return 1;
    }
    return 0;
}
