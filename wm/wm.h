// Window manager: the single wmanager record, its start and end on the display, and
// the main-loop step.
#pragma once

#include <cstdint>

#include "engine/engine.h"

struct window;
struct win_event;

struct wmanager {
    int32_t device_flags; // flags given to wm_device_start (2 = no border)
    int32_t started;
    int32_t exit_request;
    int32_t exit_code;
    int32_t screen_xsize, screen_ysize;
    // The argument list built by the engine entry (first entry "prog").
    int32_t argc;
    char *argv[ENGINE_MAX_ARGS];
    char arg_storage[ENGINE_CMDLINE_MAX + ENGINE_MAX_ARGS];
};

// 0 on success.
int wm_device_start(const char *window_name, int xsize, int ysize, int flags, wmanager *wm);
void wm_device_end(wmanager *wm);
void wm_step(wmanager *wm);
int wm_exit_requested(wmanager *wm);
void wm_request_exit(int code, wmanager *wm);
