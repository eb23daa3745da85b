// Application shell. Until the studio's windows exist, start-up shows nothing and the
// sound callback leaves the stream silent.
#include "app/app.h"
#include "wm/wm.h"

int app_init(wmanager *) { return 0; }
void app_deinit(wmanager *) {}
int app_event_hook(win_event *, wmanager *) { return 0; }
int sound_callback(int16_t *, int, int, void *) { return 0; }
