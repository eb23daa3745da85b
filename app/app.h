// Application shell: the hooks the engine entry and the audio stream call.
#pragma once

#include <cstdint>

struct wmanager;
struct win_event;

int app_init(wmanager *wm);
void app_deinit(wmanager *wm);
// Called by the window manager once per step with EV_IDLE and with every queued event
// before it reaches its window; non-zero = handled.
int app_event_hook(win_event *event, wmanager *wm);
// The audio stream's fill callback: renders the song engine held in user_data
// (interleaved 16-bit stereo); 0 when there is none.
int sound_callback(int16_t *buffer, int frames, int freq, void *user_data);

#include "app/pattern_editor.h"
