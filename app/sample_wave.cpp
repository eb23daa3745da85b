// Placeholder: the waveform view and the sample editing commands are being built here.
#include "app/app.h"

int32_t wave_handler(win_event *, wmanager *) { return 0; }
void sample_editor_do_menu_command(int, wave_data *, wmanager *) {}
void sample_editor_free_clipboard() {}
