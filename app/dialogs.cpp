// The dialog pieces shared by the song, synth and sample dialogs (see app/dialogs.h).
#include "app/app.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "wm/wm.h"

void dialog_redraw_screen(wmanager *wm)
{
    // The regions are laid out again before the redraw, so windows shown or hidden since the last
    // layout are drawn in their new places; with no root, nothing is redrawn.
    wm_update_regions(wm);
    if (wm->root)
        win_redraw(wm->root, wm);
}

window *dialog_bottom_button(const char *caption, window *parent, int x1, int x2, uint16_t color, win_action action,
                             void *data, wmanager *wm)
{
    // The shared next_button options are reset to their defaults before win_create, so this button
    // is built from defaults.
    next_button = button_options{};
    // The 10 by 10 box is only a placeholder until the layout rules below size the button.
    window *b = win_create(caption, 0, 0, 10, 10, color, parent, button_handler, wm);
    if (!b)
        return nullptr;
    const int fh = char_height(wm);
    win_set_action(b, action, data, wm);
    win_set_layout(b, CTL_X1, wm, x1, CTL_END);
    // The button's top edge is fh + 14 above the parent's bottom and its bottom edge 2 above it:
    // with fh 8 and height 200, it spans rows 178 to 198.
    win_set_layout(b, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, fh + 14, CTL_END);
    win_set_layout(b, CTL_X2, wm, x2, CTL_END);
    win_set_layout(b, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
    return b;
}

void dialog_hide(window *content, bool keep_hidden, wmanager *wm)
{
    // With null content or no parent frame, nothing is hidden, but the focus and the redraw still
    // happen.
    if (window *frame = content ? content->parent : nullptr) {
        if (keep_hidden)
            frame->flags |= WF_HIDDEN;
        win_hide(frame, wm);
    }
    if (keep_hidden && wm->root)
        win_set_focus(wm->root, wm);
    dialog_redraw_screen(wm);
}

bool dialog_file_exists(const char *path)
{
    int h = v3_open(path, "rb");
    if (!h)
        return false;
    v3_close(h);
    return true;
}

bool confirm_overwrite(const char *path, wmanager *wm)
{
    if (!path || !dialog_file_exists(path))
        return true;
    static char question[320];
    std::snprintf(question, sizeof question, "Overwrite %s?", song_file_part(path));
    // Only answer 1 (Yes) allows the overwrite.
    return wm_dialog(question, "Yes", "No", wm) == 1;
}

void dialog_tell_failure(const char *what, const char *path, int error, wmanager *wm)
{
    static char message[512];
    // With error 0, the text ends at "name."; otherwise a newline and the strerror text follow.
    int length = std::snprintf(message, sizeof message, "%s\n%s.%s%s", what, song_file_part(path), error ? "\n" : "",
                               error ? std::strerror(error) : "");
    // snprintf returns the full length, so a value at or above the buffer size means the message
    // was cut; it is still shown.
    if (length >= static_cast<int>(sizeof message))
        dprint("ERROR: message cut to fit the dialog: %s\n", message);
    wm_dialog(message, "Close", nullptr, wm);
}
