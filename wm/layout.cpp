// Layout programs: four short programs per window, one per edge, that tie its position
// and size to its parent and to other windows. They are stored by win_set_layout and
// evaluated once per region update (parents before children), a referenced window
// being evaluated on demand first.
//
// A program reads: numbers (pixels, or a percentage of the parent's size along the
// edge's axis after CTL_PERCENT), operators that say how the next operand combines with
// the edge (set, add, sub, min, max), and CTL_WIN <window> to name the window whose
// CTL_LEFT / CTL_RIGHT / CTL_TOP / CTL_BOTTOM later operands read.
#include "wm/wm.h"

#include <cstdarg>

// ctl_done while a window's programs run: a reference back to it (a cycle, which is a
// caller error) then reads its current geometry instead of recursing without end.
static constexpr int16_t CTL_IN_PROGRESS = -1;

namespace {
enum layout_mode { MODE_SET, MODE_SUB, MODE_ADD, MODE_MIN, MODE_MAX };
}

static int32_t apply(layout_mode mode, int32_t edge, int32_t value)
{
    switch (mode) {
    case MODE_SET:
        return value;
    case MODE_SUB:
        return edge - value;
    case MODE_ADD:
        return edge + value;
    case MODE_MIN:
        return value < edge ? value : edge;
    case MODE_MAX:
        return value > edge ? value : edge;
    }
    return edge;
}

// Operand read from the reference window (whose geometry lives in its parent's space).
static int32_t reference_operand(const window *ref, intptr_t code)
{
    switch (code) {
    case CTL_LEFT:
        return ref->x;
    case CTL_RIGHT:
        return ref->x + ref->xsize;
    case CTL_TOP:
        return ref->y;
    case CTL_BOTTOM:
        return ref->y + ref->ysize;
    }
    return 0;
}

// Runs one program on edge value `edge` with percentage base `base` (pixels).
static int32_t run_program(const intptr_t *program, int32_t edge, int32_t base, wmanager *wm)
{
    layout_mode mode = MODE_SET;
    bool percent = false;
    window *ref = nullptr;
    for (int i = 0; i < CTL_CODES;) {
        intptr_t code = program[i];
        switch (code) {
        case CTL_END:
            return edge;
        case CTL_WIN:
            if (i + 1 >= CTL_CODES)
                return edge; // the pointer would lie beyond the program
            ref = reinterpret_cast<window *>(program[i + 1]);
            if (ref && !ref->ctl_done)
                layout_eval(ref, wm);
            i += 2;
            break;
        case CTL_SUB:
            mode = MODE_SUB;
            i++;
            break;
        case CTL_ADD:
            mode = MODE_ADD;
            i++;
            break;
        case CTL_MIN:
            mode = MODE_MIN;
            i++;
            break;
        case CTL_MAX:
            mode = MODE_MAX;
            i++;
            break;
        case CTL_PERCENT:
            percent = true;
            i++;
            break;
        case CTL_LEFT:
        case CTL_RIGHT:
        case CTL_TOP:
        case CTL_BOTTOM:
            // Without a named window there is nothing to read: the operand is skipped.
            if (ref)
                edge = apply(mode, edge, reference_operand(ref, code));
            i++;
            break;
        default: {
            int64_t value = percent ? int64_t{base} * code / 100 : code;
            edge = apply(mode, edge, static_cast<int32_t>(value));
            mode = MODE_SET;
            percent = false;
            i++;
            break;
        }
        }
    }
    return edge;
}

void layout_eval(window *win, wmanager *wm)
{
    if (!win || win->ctl_done)
        return;
    if (!win->ctl_defined) {
        win->ctl_done = 1;
        return;
    }
    win->ctl_done = CTL_IN_PROGRESS;
    // The root (no parent) lays out against the screen.
    int32_t base_x = win->parent ? win->parent->xsize : wm->screen_xsize;
    int32_t base_y = win->parent ? win->parent->ysize : wm->screen_ysize;
    int32_t left = win->x, right = win->x + win->xsize;
    int32_t top = win->y, bottom = win->y + win->ysize;
    left = run_program(win->ctl[CTL_X1], left, base_x, wm);
    right = run_program(win->ctl[CTL_X2], right, base_x, wm);
    top = run_program(win->ctl[CTL_Y1], top, base_y, wm);
    bottom = run_program(win->ctl[CTL_Y2], bottom, base_y, wm);
    if (right < left) {
        int32_t t = left;
        left = right;
        right = t;
    }
    if (bottom < top) {
        int32_t t = top;
        top = bottom;
        bottom = t;
    }
    win->x = static_cast<int16_t>(left);
    win->xsize = static_cast<int16_t>(right - left);
    win->y = static_cast<int16_t>(top);
    win->ysize = static_cast<int16_t>(bottom - top);
    win->ctl_done = 1;
}

void win_set_layout(window *win, int slot, wmanager *wm, ...)
{
    if (!win || slot < CTL_X1 || slot > CTL_Y2)
        return;
    intptr_t *program = win->ctl[slot];
    va_list args;
    va_start(args, wm);
    // Every code is an int except the window pointer that follows CTL_WIN.
    for (int i = 0; i < CTL_CODES; i++) {
        int code = va_arg(args, int);
        program[i] = code;
        if (code == CTL_END)
            break;
        if (code == CTL_WIN && i + 1 < CTL_CODES)
            program[++i] = reinterpret_cast<intptr_t>(va_arg(args, window *));
    }
    va_end(args);
    win->ctl_defined = 1;
}
