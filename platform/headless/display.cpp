// Headless display: an in-memory RGB565 frame buffer of the requested size, and system
// messages injected by the caller (display_headless_send) that display_poll hands to
// the device's reader exactly as a system window would. For tests, benchmarks and
// tools that drive the interface without a screen; a screenshot writes the frame buffer
// as a PNG picture.
//
// The program itself (its own main display, marked program_display) may also run on
// it: messages injected before the display opens are kept as its script, and once the
// script is used up nobody is left to close the window, so the display closes it.
#include <cstdio>

#include "engine/engine.h"
#include "platform/platform.h"

static constexpr int DEFAULT_XSIZE = 640;
static constexpr int DEFAULT_YSIZE = 480;
static constexpr int MESSAGE_QUEUE_SIZE = 256;

namespace {
struct headless_display {
    int open = 0;
    uint16_t *pixels = nullptr; // block "display_fb", xsize * ysize
    int xsize = 0, ysize = 0;
    int suspended = 0;
    int presented = 0;
    int last_wait = 0; // timeout of the last display_wait, milliseconds
    int waits = 0;     // display_wait calls since the display opened
    int fail_begin_draw = 0;
    int fail_open = 0;
    int closed_by_script = 0; // the engine's window was closed after its script ran out
    int key_text = 1;         // key-downs give their US-layout text while text input is on
    int text_input = 0;       // text input is on (display_text_input_device)
    int shift = 0, control = 0; // Shift and Control held, for the US-layout text
    // Injected messages waiting for display_poll (GUI thread only).
    display_message messages[MESSAGE_QUEUE_SIZE];
    int message_read = 0, message_count = 0;
};
headless_display display;
char title_text[256] = "";
} // namespace

void display_set_title(const char *title)
{
    std::snprintf(title_text, sizeof title_text, "%s", title ? title : "");
}

const char *display_title() { return title_text; }

// Replaces the frame buffer by one of the new size (cleared to black). 0 on success.
static int allocate_frame(int xsize, int ysize)
{
    if (xsize <= 0 || ysize <= 0 || xsize > 32767 || ysize > 32767)
        return -1;
    int64_t bytes = int64_t{xsize} * ysize * 2;
    if (bytes > INT32_MAX)
        return -1;
    uint16_t *pixels = static_cast<uint16_t *>(mem_new(MEM_DYNAMIC, static_cast<int>(bytes), "display_fb"));
    if (!pixels)
        return -1;
    mem_set(pixels, static_cast<int>(bytes), 0);
    mem_free(display.pixels);
    display.pixels = pixels;
    display.xsize = xsize;
    display.ysize = ysize;
    return 0;
}

int display_open(const char *title, display_device *wm)
{
    if (display.fail_open) {
        int code = display.fail_open;
        display.fail_open = 0;
        dprint("ERROR: Can't open display (%d)\n", code);
        return code;
    }
    int xsize = wm->screen_xsize > 0 ? wm->screen_xsize : DEFAULT_XSIZE;
    int ysize = wm->screen_ysize > 0 ? wm->screen_ysize : DEFAULT_YSIZE;
    if (allocate_frame(xsize, ysize) != 0) {
        dprint("ERROR: Can't open display (%d)\n", 1);
        return 1;
    }
    display.open = 1;
    display.suspended = 0;
    display.presented = 0;
    display.last_wait = 0;
    display.waits = 0;
    display.closed_by_script = 0;
    display.key_text = 1;
    display.text_input = 0;
    display.shift = 0;
    display.control = 0;
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
    wm->x_pitch = 1;
    wm->y_pitch = xsize;
    wm->fb_origin = 0;
    display_set_title(title);
    dprint("DISPLAY: headless %s\n", title ? title : "");
    dprint("Width: %d\n", xsize);
    dprint("Height: %d\n", ysize);
    return 0;
}

uint16_t *display_begin_draw(display_device *)
{
    if (!display.open || display.suspended || display.fail_begin_draw)
        return nullptr;
    return display.pixels;
}

void display_end_draw(display_device *)
{
    if (display.open)
        display.presented++;
}

// Text input has no device here: while it is on, a key-down is followed by the text a
// US keyboard gives for it (as a system's text input would), unless a test sends the
// text messages of another layout itself (display_headless_key_text(0)).
void display_text_input_device(int on, display_device *) { display.text_input = on ? 1 : 0; }

void display_headless_key_text(int on) { display.key_text = on ? 1 : 0; }

// The character a US keyboard types with the system key (Shift applied), or 0.
static int us_key_text(int number)
{
    const int code = display_us_key_char(number & 0xFF);
    if (code == 0 || display.control)
        return 0;
    return display.shift ? display_us_shifted(code) : code;
}

void display_suspend(display_device *) { display.suspended = 1; }
void display_resume(display_device *) { display.suspended = 0; }

void display_poll(display_device *wm)
{
    // Messages injected while these are handled wait for the next poll.
    int count = display.message_count;
    if (count == 0 && wm->program_display && !display.closed_by_script) {
        display.closed_by_script = 1;
        display_message close{};
        close.type = DISPLAY_MSG_DESTROY;
        display_window_proc(&close, wm);
        return;
    }
    for (int i = 0; i < count; i++) {
        // As the SDL back end: a message whose events do not fit the reader's queue
        // waits for the next poll (a key-down also types its text while text input is on).
        const display_message &next = display.messages[display.message_read];
        int events = 1;
        if (next.type == DISPLAY_MSG_TEXT)
            events = display_text_events(next.text, static_cast<int>(sizeof next.text));
        else if (next.type == DISPLAY_MSG_KEY_DOWN && display.key_text && display.text_input)
            events = 2;
        if (!display_has_room(wm, events))
            break;
        display_message msg = next;
        display.message_read = (display.message_read + 1) % MESSAGE_QUEUE_SIZE;
        display.message_count--;
        if (msg.type == DISPLAY_MSG_SIZE) {
            // The frame buffer follows the new size; a locked screen keeps drawing into
            // the new one (its pitch changes with it).
            if (allocate_frame(msg.x, msg.y) != 0)
                continue;
            wm->y_pitch = display.xsize;
            if (wm->fb)
                wm->fb = display.pixels;
        }
        if (msg.type == DISPLAY_MSG_KEY_DOWN || msg.type == DISPLAY_MSG_KEY_UP) {
            const int down = msg.type == DISPLAY_MSG_KEY_DOWN;
            if ((msg.key & 0xFF) == SYSKEY_SHIFT)
                display.shift = down;
            if ((msg.key & 0xFF) == SYSKEY_CONTROL)
                display.control = down;
        }
        display_window_proc(&msg, wm);
        if (msg.type == DISPLAY_MSG_KEY_DOWN && display.key_text && display.text_input) {
            display_message text{};
            text.type = DISPLAY_MSG_TEXT;
            text.text[0] = static_cast<char>(us_key_text(msg.key));
            if (text.text[0])
                display_window_proc(&text, wm);
        }
    }
}

void display_close(display_device *wm)
{
    mem_free(display.pixels);
    display.pixels = nullptr;
    display.xsize = 0;
    display.ysize = 0;
    display.open = 0;
    display.message_read = 0;
    display.message_count = 0; // what is sent from now on is the next session's script
    wm->fb = nullptr;
}

int display_headless_send(const display_message *msg)
{
    if (display.message_count >= MESSAGE_QUEUE_SIZE)
        return 1;
    display.messages[(display.message_read + display.message_count) % MESSAGE_QUEUE_SIZE] = *msg;
    display.message_count++;
    return 0;
}

uint16_t *display_headless_frame(int *xsize, int *ysize)
{
    if (xsize)
        *xsize = display.xsize;
    if (ysize)
        *ysize = display.ysize;
    return display.pixels;
}

int display_headless_presented() { return display.presented; }
int display_headless_last_wait() { return display.last_wait; }
int display_headless_waits() { return display.waits; }

// Never blocks: the caller owns the clock, and a script runs as fast as it can.
void display_wait(int timeout_ms, display_device *)
{
    display.last_wait = timeout_ms;
    display.waits++;
}
void display_headless_fail_begin_draw(int fail) { display.fail_begin_draw = fail; }
void display_headless_fail_open(int code) { display.fail_open = code; }

int display_headless_screenshot(const char *path)
{
    if (!display.pixels) {
        dprint("ERROR: no display to take a screenshot of (%s)\n", path);
        return -1;
    }
    return platform_write_png(path, display.pixels, display.xsize, display.ysize, display.xsize);
}

// Tests step the window manager themselves: nothing sleeps, so nothing needs waking.
void display_wake() {}
