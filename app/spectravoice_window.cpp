// "Spectravoice GUI": the SpectraVoice synth's own window, shown by the controllers panel
// below the controller bars. Its one button, "Render", rebuilds the synth's wavetable
// from the harmonic controllers, so that the next note sounds the new timbre.
//
// The rebuild runs on the GUI thread; spectravoice_recalc_samples replaces and writes
// the table only with the audio stream paused, so the audio thread never reads a table
// that is being freed or half written.
#include "app/app.h"

#include "modnet/sampler.h"
#include "wm/wm.h"

namespace {

constexpr uint16_t WINDOW_COLOR = 0x528A;
constexpr uint16_t BUTTON_COLOR = 0xB596;

struct spectravoice_gui_data {
    void *module;    // the module's private data block
    int32_t slot;    // its synth slot
    modnet_net *net; // its network
    window *render;  // "Render"
};

int32_t render_action(void *user, window *, wmanager *)
{
    auto *d = static_cast<spectravoice_gui_data *>(user);
    if (d && d->module && d->net)
        spectravoice_recalc_samples(d->module, d->slot, d->net);
    return 0;
}

} // namespace

window *spectravoice_gui_create(void *module_data, int slot, modnet_net *net, wmanager *wm)
{
    if (!wm)
        return nullptr;
    window *win = win_create("Spectravoice GUI", 0, 0, 10, 10, WINDOW_COLOR, nullptr, spectravoice_gui_handler, wm);
    auto *d = win ? static_cast<spectravoice_gui_data *>(win->data) : nullptr;
    if (!d)
        return win;
    d->module = module_data;
    d->slot = slot;
    d->net = net;
    return win;
}

int32_t spectravoice_gui_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(spectravoice_gui_data));
    auto *d = static_cast<spectravoice_gui_data *>(wm_event_data(ev));
    if (!d)
        return 0;
    switch (ev->type) {
    case EV_CREATE: {
        *d = spectravoice_gui_data{};
        next_button = button_options{};
        d->render = win_create("Render", 0, 0, static_cast<int16_t>(wm->button_xsize),
                               static_cast<int16_t>(char_height(wm) + 12), BUTTON_COLOR, ev->win, button_handler, wm);
        if (d->render) {
            win_set_layout(d->render, CTL_X1, wm, 0, CTL_END);
            win_set_layout(d->render, CTL_Y1, wm, 0, CTL_END);
            win_set_layout(d->render, CTL_X2, wm, static_cast<int32_t>(wm->button_xsize), CTL_END);
            win_set_layout(d->render, CTL_Y2, wm, static_cast<int32_t>(char_height(wm) + 12), CTL_END);
            win_set_action(d->render, render_action, d, wm);
        }
        return 1;
    }
    case EV_PEN_DOWN:
    case EV_PEN_UP:
    case EV_PEN_DOUBLE:
    case EV_PEN_MOVE:
        return 1;
    default:
        return 0; // drawing: the manager fills the window with its colour
    }
}
