// Placeholder: the "Sampler GUI" window and the "Sample editor" dialog frame are being
// built here; until then the studio installs no module window makers.
#include "app/app.h"

void app_module_windows_install(wmanager *) {}
window *sampler_gui_create(sampler_data *, int, modnet_net *, wmanager *) { return nullptr; }
int32_t sampler_gui_handler(win_event *, wmanager *) { return 0; }
int32_t sample_editor_handler(win_event *, wmanager *) { return 0; }
int32_t sampler_load_handler(void *, window *, wmanager *) { return 0; }
