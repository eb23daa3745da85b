// SDL2 display: a resizable system window that shows the program's RGB565 frame buffer
// magnified by a whole factor (profile key "scale"; by default the largest factor whose
// window fits the desktop). The frame buffer is ordinary memory. Ending a draw finds the
// rectangles that changed since the last present (by comparing with a copy of what was
// shown) and hands only those, magnified, to the system; when nothing changed nothing
// is presented. Two present paths:
// - the window surface (the default): SDL's own system framebuffer (shared memory on
//   X11), written by magnifying each changed rectangle and shown with
//   SDL_UpdateWindowSurfaceRects. No GL is loaded, so a machine without a GPU does not
//   run a software rasteriser for every frame;
// - a streaming texture through an accelerated renderer (profile key "accelerated" 1,
//   or when the window surface cannot be had): only the changed rectangles are uploaded,
//   then the texture is drawn magnified and presented.
// Resizing the window changes the screen size (window size / scale), so a larger window
// shows more of the interface rather than bigger pixels. Input is translated into system
// messages for the display's reader, positions divided by the scale.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "engine/engine.h"
#include "platform/platform.h"

static const char *const DEFAULT_TITLE = "DovrinEngine_winCE";
static constexpr int MIN_SCREEN_XSIZE = 160; // screen pixels; smaller windows are refused by the window system
static constexpr int MIN_SCREEN_YSIZE = 120;
static constexpr int MAX_SCALE = 8;
// More changed rectangles than this in one present are shown as their bounding box.
static constexpr int MAX_RECTS = 64;
// Rows whose changed spans lie this close (screen pixels) join one rectangle.
static constexpr int JOIN_GAP = 8;

namespace {
struct sdl_display {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr; // texture path only
    SDL_Texture *texture = nullptr;   // texture path only
    SDL_Surface *surface = nullptr;   // window surface path; owned by the window, fetched again after a resize
    uint16_t *pixels = nullptr;       // block "display_fb", xsize * ysize
    uint16_t *shown = nullptr;        // block "display_shown": the frame last presented
    int shown_valid = 0;              // 0: the next present shows the whole screen
    int xsize = 0, ysize = 0;         // screen pixels
    int scale = 1;
    int suspended = 0;
    SDL_Rect rects[MAX_RECTS]; // changed rectangles of one present, screen pixels
};
sdl_display display;
} // namespace

static int choose_scale(int xsize, int ysize)
{
    int scale = profile_get_int_value("scale", nullptr);
    if (scale >= 1)
        return scale > MAX_SCALE ? MAX_SCALE : scale;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0)
        return 1;
    int sx = usable.w / xsize, sy = usable.h / ysize;
    scale = sx < sy ? sx : sy;
    return scale < 1 ? 1 : scale > MAX_SCALE ? MAX_SCALE : scale;
}

// Fetches the window surface (again after a resize) and clears it, so that the strip
// right and below the magnified screen is black. 0 on success.
static int acquire_surface()
{
    display.surface = SDL_GetWindowSurface(display.window);
    if (!display.surface) {
        dprint("ERROR: Can't get the window surface: %s\n", SDL_GetError());
        return -1;
    }
    SDL_FillRect(display.surface, nullptr, SDL_MapRGB(display.surface->format, 0, 0, 0));
    display.shown_valid = 0;
    return 0;
}

// Replaces frame buffer, shown copy and texture by ones of the new size. 0 on success;
// on failure the old ones stay.
static int allocate_frame(int xsize, int ysize)
{
    int bytes = xsize * ysize * 2;
    uint16_t *pixels = static_cast<uint16_t *>(mem_new(MEM_DYNAMIC, bytes, "display_fb"));
    uint16_t *shown = static_cast<uint16_t *>(mem_new(MEM_DYNAMIC, bytes, "display_shown"));
    if (!pixels || !shown) {
        mem_free(pixels);
        mem_free(shown);
        return -1;
    }
    mem_set(pixels, bytes, 0);
    SDL_Texture *texture = nullptr;
    if (display.renderer) {
        texture =
            SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, xsize, ysize);
        if (!texture) {
            dprint("ERROR: Can't create display texture: %s\n", SDL_GetError());
            mem_free(pixels);
            mem_free(shown);
            return -1;
        }
    }
    if (display.texture)
        SDL_DestroyTexture(display.texture);
    mem_free(display.pixels);
    mem_free(display.shown);
    display.texture = texture;
    display.pixels = pixels;
    display.shown = shown;
    display.shown_valid = 0;
    display.xsize = xsize;
    display.ysize = ysize;
    return 0;
}

// The rectangles (screen pixels) where the frame buffer differs from what was shown,
// all of the screen when nothing was shown yet; the shown copy is brought up to date.
// Returns the count.
static int changed_rects()
{
    const int xs = display.xsize, ys = display.ysize;
    if (!display.shown_valid) {
        std::memcpy(display.shown, display.pixels, static_cast<size_t>(xs) * ys * 2);
        display.shown_valid = 1;
        display.rects[0] = SDL_Rect{0, 0, xs, ys};
        return 1;
    }
    screen_rect found[MAX_RECTS];
    const int count = screen_changed_rects(display.pixels, display.shown, xs, ys, JOIN_GAP, found, MAX_RECTS);
    for (int i = 0; i < count; i++)
        display.rects[i] = SDL_Rect{found[i].x, found[i].y, found[i].w, found[i].h};
    return count;
}

static inline uint8_t expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
static inline uint8_t expand6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Magnifies one rectangle of the frame buffer into the window surface. Colours widen as
// the PNG writer widens them (the top bits repeated), so the window and a screenshot of
// the headless display agree pixel for pixel.
static void magnify_into_surface(const SDL_Rect &r)
{
    SDL_Surface *s = display.surface;
    const SDL_PixelFormat *f = s->format;
    const int scale = display.scale;
    const bool direct32 = f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
    for (int y = r.y; y < r.y + r.h; y++) {
        const uint16_t *src = display.pixels + static_cast<size_t>(y) * display.xsize;
        uint8_t *row = static_cast<uint8_t *>(s->pixels) + static_cast<size_t>(y) * scale * s->pitch;
        if (direct32) {
            uint32_t *dst = reinterpret_cast<uint32_t *>(row) + static_cast<size_t>(r.x) * scale;
            for (int x = r.x; x < r.x + r.w; x++) {
                unsigned c = src[x];
                uint32_t v = (static_cast<uint32_t>(expand5(c >> 11)) << f->Rshift) |
                             (static_cast<uint32_t>(expand6((c >> 5) & 63)) << f->Gshift) |
                             (static_cast<uint32_t>(expand5(c & 31)) << f->Bshift) | f->Amask;
                for (int i = 0; i < scale; i++)
                    *dst++ = v;
            }
        } else {
            // Any other window format: slower, but right.
            for (int x = r.x; x < r.x + r.w; x++) {
                unsigned c = src[x];
                Uint32 v = SDL_MapRGB(f, expand5(c >> 11), expand6((c >> 5) & 63), expand5(c & 31));
                SDL_Rect px{x * scale, y * scale, scale, 1};
                SDL_FillRect(s, &px, v);
            }
        }
        // The other rows of the magnified pixel row are copies of the first.
        size_t offset = static_cast<size_t>(r.x) * scale * f->BytesPerPixel;
        size_t bytes = static_cast<size_t>(r.w) * scale * f->BytesPerPixel;
        for (int i = 1; i < scale; i++)
            std::memcpy(row + static_cast<size_t>(i) * s->pitch + offset, row + offset, bytes);
    }
}

// Milliseconds since the process was started (exec, dynamic loading included), or -1
// where the system does not say. Linux: the start time in /proc/self/stat (clock ticks
// since boot) against the boot-time clock.
static long process_age_ms()
{
    FILE *f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return -1;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char *p = std::strrchr(text, ')'); // the command name may hold spaces
    unsigned long long start_ticks = 0;
    // Fields after the name: state is 3rd, start time the 22nd.
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                          &start_ticks) != 1)
        return -1;
    timespec now{};
    const long ticks_per_s = sysconf(_SC_CLK_TCK);
    if (ticks_per_s <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<long>(now_ms - static_cast<long long>(start_ticks) * 1000 / ticks_per_s);
}

// Shows what changed since the last present; nothing when nothing changed. `all` shows
// the whole screen (the window was uncovered).
static void present(bool all = false)
{
    if (!display.pixels || (!display.surface && !display.texture))
        return;
    if (all)
        display.shown_valid = 0;
    int count = changed_rects();
    if (count == 0)
        return;
    static bool first_shown = false;
    if (!first_shown) {
        first_shown = true;
        // How long a musician waits for the window (clock ticks: 10 ms steps).
        dprint("DISPLAY: first frame shown %d ms after the program started\n", static_cast<int>(process_age_ms()));
    }
    const int scale = display.scale;
    if (display.surface) {
        for (int i = 0; i < count; i++) {
            magnify_into_surface(display.rects[i]);
            SDL_Rect &r = display.rects[i];
            r = SDL_Rect{r.x * scale, r.y * scale, r.w * scale, r.h * scale};
        }
        if (all)
            SDL_UpdateWindowSurface(display.window);
        else
            SDL_UpdateWindowSurfaceRects(display.window, display.rects, count);
        return;
    }
    for (int i = 0; i < count; i++) {
        const SDL_Rect &r = display.rects[i];
        SDL_UpdateTexture(display.texture, &r, display.pixels + static_cast<size_t>(r.y) * display.xsize + r.x,
                          display.xsize * 2);
    }
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_Rect target{0, 0, display.xsize * scale, display.ysize * scale};
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &target);
    SDL_RenderPresent(display.renderer);
}

static void close_window()
{
    if (display.texture)
        SDL_DestroyTexture(display.texture);
    if (display.renderer)
        SDL_DestroyRenderer(display.renderer);
    if (display.window)
        SDL_DestroyWindow(display.window);
    display.texture = nullptr;
    display.renderer = nullptr;
    display.window = nullptr;
    display.surface = nullptr;
    mem_free(display.pixels);
    display.pixels = nullptr;
    mem_free(display.shown);
    display.shown = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static char title_text[256] = "";

void display_set_title(const char *title)
{
    std::snprintf(title_text, sizeof title_text, "%s", title && title[0] ? title : DEFAULT_TITLE);
    if (display.window)
        SDL_SetWindowTitle(display.window, title_text);
}

const char *display_title() { return title_text; }

int display_open(const char *title, display_device *wm)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        dprint("ERROR: Can't open display: %s\n", SDL_GetError());
        return 1;
    }
    int xsize = wm->screen_xsize > 0 ? wm->screen_xsize : 640;
    int ysize = wm->screen_ysize > 0 ? wm->screen_ysize : 480;
    display.scale = choose_scale(xsize, ysize);
    display.suspended = 0;

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (wm->device_flags & 2)
        flags |= SDL_WINDOW_BORDERLESS;
    display.window = SDL_CreateWindow(title && title[0] ? title : DEFAULT_TITLE, SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, xsize * display.scale, ysize * display.scale, flags);
    display_set_title(title);
    if (!display.window) {
        dprint("ERROR: Can't open display window: %s\n", SDL_GetError());
        close_window();
        return 1;
    }
    SDL_SetWindowMinimumSize(display.window, MIN_SCREEN_XSIZE * display.scale, MIN_SCREEN_YSIZE * display.scale);
    // SDL starts text input with the video; Kvarel starts it only while a text field is
    // edited (display_text_input), so that other keys give no text events.
    SDL_StopTextInput();
    // The window surface unless an accelerated renderer is asked for; SDL is told to
    // keep the surface in system memory rather than put it behind a GL texture of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    display.renderer = nullptr;
    display.surface = nullptr;
    if (profile_get_int_value("accelerated", nullptr) == 1) {
        display.renderer = SDL_CreateRenderer(display.window, -1, SDL_RENDERER_ACCELERATED);
        if (!display.renderer)
            dprint("DISPLAY: no accelerated renderer (%s); using the window surface\n", SDL_GetError());
    }
    if (!display.renderer && acquire_surface() != 0) {
        display.renderer = SDL_CreateRenderer(display.window, -1, SDL_RENDERER_ACCELERATED);
        if (!display.renderer)
            display.renderer = SDL_CreateRenderer(display.window, -1, SDL_RENDERER_SOFTWARE);
        if (!display.renderer) {
            dprint("ERROR: Can't open display renderer: %s\n", SDL_GetError());
            close_window();
            return 1;
        }
    }
    // The window system may not grant the size asked for.
    int window_x, window_y;
    SDL_GetWindowSize(display.window, &window_x, &window_y);
    if (window_x / display.scale > 0 && window_y / display.scale > 0) {
        xsize = window_x / display.scale;
        ysize = window_y / display.scale;
    }
    if (allocate_frame(xsize, ysize) != 0) {
        close_window();
        return 1;
    }
    wm->display_window = display.window;
    wm->display_context = display.renderer ? static_cast<void *>(display.renderer) : display.surface;
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
    wm->x_pitch = 1;
    wm->y_pitch = xsize;
    wm->fb_origin = 0;
    // A desktop has no idle timer to reset; keeping the screen saver away serves.
    SDL_DisableScreenSaver();

    dprint("Width: %d\n", xsize);
    dprint("Height: %d\n", ysize);
    dprint("cbxPitch: %d\n", 2);
    dprint("cbyPitch: %d\n", xsize * 2);
    dprint("cBPP: %d\n", 16);
    dprint("kfDirect565\n");
    dprint("DISPLAY: scale %d, %s\n", display.scale,
           display.renderer ? "streaming texture" : "window surface, changed rectangles");
    return 0;
}

uint16_t *display_begin_draw(display_device *)
{
    if (!display.window || display.suspended)
        return nullptr;
    return display.pixels;
}

void display_end_draw(display_device *) { present(); }

void display_suspend(display_device *) { display.suspended = 1; }
void display_resume(display_device *) { display.suspended = 0; }

void display_close(display_device *wm)
{
    close_window();
    wm->fb = nullptr;
    wm->display_window = nullptr;
    wm->display_context = nullptr;
}

// --- input --------------------------------------------------------------------------

static int system_key_number(SDL_Scancode code)
{
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
        return SYSKEY_A + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
        return SYSKEY_0 + 1 + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
        return SYSKEY_F1 + (code - SDL_SCANCODE_F1);
    switch (code) {
    case SDL_SCANCODE_0: return SYSKEY_0;
    case SDL_SCANCODE_BACKSPACE: return SYSKEY_BACKSPACE;
    case SDL_SCANCODE_TAB: return SYSKEY_TAB;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return SYSKEY_ENTER;
    case SDL_SCANCODE_ESCAPE: return SYSKEY_ESCAPE;
    case SDL_SCANCODE_SPACE: return SYSKEY_SPACE;
    case SDL_SCANCODE_UP: return SYSKEY_UP;
    case SDL_SCANCODE_DOWN: return SYSKEY_DOWN;
    case SDL_SCANCODE_LEFT: return SYSKEY_LEFT;
    case SDL_SCANCODE_RIGHT: return SYSKEY_RIGHT;
    case SDL_SCANCODE_INSERT: return SYSKEY_INSERT;
    case SDL_SCANCODE_DELETE: return SYSKEY_DELETE;
    case SDL_SCANCODE_HOME: return SYSKEY_HOME;
    case SDL_SCANCODE_END: return SYSKEY_END;
    case SDL_SCANCODE_PAGEUP: return SYSKEY_PAGEUP;
    case SDL_SCANCODE_PAGEDOWN: return SYSKEY_PAGEDOWN;
    case SDL_SCANCODE_CAPSLOCK: return SYSKEY_CAPS;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return SYSKEY_SHIFT;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return SYSKEY_CONTROL;
    case SDL_SCANCODE_SEMICOLON: return SYSKEY_SEMICOLON;
    case SDL_SCANCODE_EQUALS: return SYSKEY_EQUALS;
    case SDL_SCANCODE_COMMA: return SYSKEY_COMMA;
    case SDL_SCANCODE_MINUS: return SYSKEY_MINUS;
    case SDL_SCANCODE_PERIOD: return SYSKEY_PERIOD;
    case SDL_SCANCODE_SLASH: return SYSKEY_SLASH;
    case SDL_SCANCODE_GRAVE: return SYSKEY_BACKQUOTE;
    case SDL_SCANCODE_LEFTBRACKET: return SYSKEY_LEFTBRACKET;
    case SDL_SCANCODE_BACKSLASH: return SYSKEY_BACKSLASH;
    case SDL_SCANCODE_RIGHTBRACKET: return SYSKEY_RIGHTBRACKET;
    case SDL_SCANCODE_APOSTROPHE: return SYSKEY_QUOTE;
    case SDL_SCANCODE_KP_5: return SYSKEY_CLEAR;
    default: return 0;
    }
}

static int pen_button(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return DISPLAY_BUTTON_LEFT;
    case SDL_BUTTON_MIDDLE: return DISPLAY_BUTTON_MIDDLE;
    case SDL_BUTTON_RIGHT: return DISPLAY_BUTTON_RIGHT;
    default: return 0;
    }
}

static int held_buttons(Uint32 state)
{
    return ((state & SDL_BUTTON_LMASK) ? DISPLAY_BUTTON_LEFT : 0) |
           ((state & SDL_BUTTON_MMASK) ? DISPLAY_BUTTON_MIDDLE : 0) |
           ((state & SDL_BUTTON_RMASK) ? DISPLAY_BUTTON_RIGHT : 0);
}

// Window coordinates to screen pixels. While a button is held the system keeps reporting
// the mouse outside the window; those positions are pinned to the screen's edge so that
// the release still reaches the program.
static void to_screen(int wx, int wy, display_message *msg)
{
    int x = wx / display.scale, y = wy / display.scale;
    msg->x = x < 0 ? 0 : x >= display.xsize ? display.xsize - 1 : x;
    msg->y = y < 0 ? 0 : y >= display.ysize ? display.ysize - 1 : y;
}

static void resize(int window_x, int window_y, display_device *wm)
{
    int xsize = window_x / display.scale, ysize = window_y / display.scale;
    if (xsize < 1 || ysize < 1)
        return;
    // The window surface is a new one after any size change.
    if (display.surface && acquire_surface() != 0)
        display.surface = nullptr;
    if (xsize == display.xsize && ysize == display.ysize) {
        present(true);
        return;
    }
    if (allocate_frame(xsize, ysize) != 0)
        return;
    // A locked screen goes on drawing into the new buffer with its new pitch.
    wm->y_pitch = xsize;
    if (wm->fb)
        wm->fb = display.pixels;
    display_message msg{};
    msg.type = DISPLAY_MSG_SIZE;
    msg.x = xsize;
    msg.y = ysize;
    display_window_proc(&msg, wm);
}

static void window_event(const SDL_WindowEvent &e, display_device *wm)
{
    display_message msg{};
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        resize(e.data1, e.data2, wm);
        return;
    // The program "loses the screen" (drawing and playback stop) only when its window
    // can no longer be seen. Keyboard focus moving to another window of the desktop is
    // not such a loss: a musician clicking a terminal expects the song to go on.
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
        msg.type = DISPLAY_MSG_FOCUS_GAINED;
        break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
        msg.type = DISPLAY_MSG_FOCUS_LOST;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        // Show the last frame at once; the posted redraw brings it up to date.
        present(true);
        msg.type = DISPLAY_MSG_PAINT;
        break;
    case SDL_WINDOWEVENT_CLOSE:
        msg.type = DISPLAY_MSG_DESTROY;
        break;
    default:
        return;
    }
    display_window_proc(&msg, wm);
}

static void handle_event(const SDL_Event &e, display_device *wm)
{
    display_message msg{};
    switch (e.type) {
    case SDL_QUIT:
        msg.type = DISPLAY_MSG_DESTROY;
        break;
    case SDL_WINDOWEVENT:
        window_event(e.window, wm);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        msg.type = e.type == SDL_KEYDOWN ? DISPLAY_MSG_KEY_DOWN : DISPLAY_MSG_KEY_UP;
        msg.key = system_key_number(e.key.keysym.scancode);
        if (!msg.key)
            return;
        break;
    case SDL_TEXTINPUT:
        msg.type = DISPLAY_MSG_TEXT;
        static_assert(sizeof msg.text >= sizeof e.text.text);
        std::memcpy(msg.text, e.text.text, sizeof e.text.text);
        msg.text[sizeof msg.text - 1] = 0;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        msg.type = e.type == SDL_MOUSEBUTTONDOWN ? DISPLAY_MSG_BUTTON_DOWN : DISPLAY_MSG_BUTTON_UP;
        msg.button = pen_button(e.button.button);
        if (!msg.button)
            return;
        to_screen(e.button.x, e.button.y, &msg);
        break;
    case SDL_MOUSEMOTION:
        msg.type = DISPLAY_MSG_MOVE;
        msg.button = held_buttons(e.motion.state);
        to_screen(e.motion.x, e.motion.y, &msg);
        break;
    case SDL_MOUSEWHEEL: {
        msg.type = DISPLAY_MSG_WHEEL;
        msg.delta = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        int mx, my;
        SDL_GetMouseState(&mx, &my);
        to_screen(mx, my, &msg);
        break;
    }
    default:
        return;
    }
    display_window_proc(&msg, wm);
}

void display_text_input_device(int on, display_device *)
{
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

// 1 while a wake-up event is in SDL's queue: a burst of MIDI input wakes the loop once.
static std::atomic<int> wake_pending{0};

void display_wake()
{
    if (wake_pending.exchange(1, std::memory_order_acq_rel))
        return;
    SDL_Event e{};
    e.type = SDL_USEREVENT; // handle_event ignores it: it only ends display_wait
    if (SDL_PushEvent(&e) != 1)
        wake_pending.store(0, std::memory_order_release);
}

void display_poll(display_device *wm)
{
    wake_pending.store(0, std::memory_order_release);
    if (!display.window)
        return;
    SDL_PumpEvents();
    // Each event is looked at first and taken only when what it becomes fits the
    // reader's queue: a burst (a stalled frame's keys) waits in SDL's queue, not lost.
    SDL_Event e;
    while (display.window && SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        const int events = e.type == SDL_TEXTINPUT ? display_text_events(e.text.text, sizeof e.text.text) : 1;
        if (!display_has_room(wm, events))
            break;
        if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1)
            break;
        handle_event(e, wm);
    }
}

void display_wait(int timeout_ms, display_device *)
{
    if (!display.window || timeout_ms <= 0)
        return;
    // A null event leaves the message in the queue for display_poll.
    SDL_WaitEventTimeout(nullptr, timeout_ms);
}
