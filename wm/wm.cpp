// Window manager. Until the display exists, starting succeeds without a screen and the
// first step asks the main loop to end.
#include "wm/wm.h"

int wm_device_start(const char *, int xsize, int ysize, int flags, wmanager *wm)
{
    wm->device_flags = flags;
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
    wm->exit_request = 0;
    wm->started = 1;
    return 0;
}

void wm_device_end(wmanager *wm) { wm->started = 0; }

void wm_step(wmanager *wm) { wm_request_exit(0, wm); }

int wm_exit_requested(wmanager *wm) { return wm->exit_request; }

void wm_request_exit(int code, wmanager *wm)
{
    wm->exit_code = code;
    wm->exit_request = 1;
}
