// Placeholder: the vibrato and fade bars and the envelope graphs are being built here.
#include "app/app.h"

int32_t envelope_bars_handler(win_event *, wmanager *) { return 0; }
int32_t envelope_handler(win_event *, wmanager *) { return 0; }
