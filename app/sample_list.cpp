// Placeholder: the sample list ("Samples editor L") is being built here.
#include "app/app.h"

int32_t sample_list_handler(win_event *, wmanager *) { return 0; }
