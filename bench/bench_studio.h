// The studio on the headless display and sound stream, its logo dismissed, for the
// benchmarks of its editors. A benchmark's own set-up holds one and builds its song on
// the engine it made; the studio ends with it.
#pragma once

#include <memory>

#include "app/app.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "wm/wm.h"

struct bench_studio {
    std::unique_ptr<wmanager> wm = std::make_unique<wmanager>();
    bool started = false; // the main window exists

    bench_studio()
    {
        dprint_set_log_file("/dev/null");
        if (wm_device_start("bench", 640, 480, 1, wm.get()) != 0)
            return;
        wm->event_hook = app_event_hook;
        sound_stream_init(44100, 2);
        sound_stream_play();
        app_init(wm.get());
        display_message key{};
        key.type = DISPLAY_MSG_KEY_DOWN;
        key.key = SYSKEY_SPACE; // the logo goes with the first key
        display_headless_send(&key);
        for (int i = 0; i < 8; i++)
            wm_step(wm.get());
        started = app && app->engine;
    }
    ~bench_studio()
    {
        if (app)
            app_deinit(wm.get());
        sound_stream_close();
        wm_device_end(wm.get());
    }
    bench_studio(const bench_studio &) = delete;
    bench_studio &operator=(const bench_studio &) = delete;
};
