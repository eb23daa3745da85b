// Placeholder: the "Spectravoice GUI" window is being built here.
#include "app/app.h"

window *spectravoice_gui_create(void *, int, modnet_net *, wmanager *) { return nullptr; }
int32_t spectravoice_gui_handler(win_event *, wmanager *) { return 0; }
