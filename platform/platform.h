// Platform layer: the audio output stream. The studio links the SDL2 back end
// (kvarel_sdl); tests and kvarel-render link the headless one (kvarel_headless), whose
// stream is pumped by the caller or by a thread of its own; kvarel-render --play links
// the SDL2 stream alone (kvarel_sdl_audio). All keep the same contract:
//  - the fill callback gets interleaved signed 16-bit stereo frames to fill;
//  - after sound_stream_stop returns, no callback runs until the matching
//    sound_stream_play (stops nest);
//  - with no user data set the stream plays silence.
#pragma once

#include <cstdint>

// Fill `frames` interleaved stereo frames; return 0 to have the stream output silence.
typedef int (*sound_fill_callback)(int16_t *buffer, int frames, int freq, void *user_data);

// 0 on success, 1 on failure (logged).
int sound_stream_init(int freq, int channels);
// Opens the stream without a device, for a program that renders offline on its own
// thread (kvarel-render's export): the stream only carries `freq`, the frequency the
// song engine takes when it builds its network; no callback ever runs, and stop and
// play wait for nothing. Closed with sound_stream_close. 0 on success, 1 when a stream
// is already open (logged).
int sound_stream_open_offline(int freq);
// Opens the stream on a silent clock of its own, for a machine without a usable sound
// device: a thread stands for the device, asking the callback for one device buffer
// (the profile's "buffer") every buffer's duration at `freq`, and drops the samples.
// Playback, the play line and the level history go on as with a device; stop, play and
// close keep their contract. 0 on success, 1 when a stream is already open or `freq` is
// not positive (logged). The headless stream runs its pump thread at that pace instead.
int sound_stream_open_silent(int freq);
void sound_stream_play();
void sound_stream_stop();
void sound_stream_close();

// Why the last sound_stream_init failed, in the back end's words, for a message to the
// user ("" after a success).
const char *sound_stream_last_error();

// The callback the stream calls; the application's sound_callback by default.
void sound_stream_set_callback(sound_fill_callback callback);
void sound_stream_set_user_data(void *user_data);
void *sound_stream_get_user_data();
// 1 while a stream is open.
int sound_stream_is_open();
// 1 while the stream runs on the silent clock (sound_stream_open_silent): nothing is heard.
int sound_stream_is_silent();
// The open stream's frequency, or 0 when none is open.
int sound_stream_get_freq();
// Nesting depth of stops (0 = playing).
int sound_stream_stop_depth();

// The device buffer comes from the profile key "buffer", in frames: a power of two from
// SOUND_BUFFER_MIN to SOUND_BUFFER_MAX. Short buffers keep the delay between a played
// note and its sound small (1024 frames: about 23 ms at 44100 Hz); long ones survive a
// busy machine. Whatever the device buffer, the callback is handed at most
// SOUND_PIECE_MAX frames per call.
constexpr int SOUND_BUFFER_MIN = 256;
constexpr int SOUND_BUFFER_MAX = 4096;
constexpr int SOUND_BUFFER_DEFAULT = 1024;
constexpr int SOUND_PIECE_MAX = 4096;
// SDL2 stream only: the device buffer length the profile asks for: SOUND_BUFFER_DEFAULT
// when the key is absent, or (with a log line) when its value is not an allowed length.
int sound_stream_buffer_setting();
// Frames per device buffer of the open stream; 0 when none is open (always 0 headless,
// where whoever pumps chooses the length).
int sound_stream_get_buffer_frames();

// Headless stream only: fills `frames` frames on the calling thread exactly as the
// device back end would (silence while stopped or without user data). Returns 1 when
// the callback produced the samples.
int sound_stream_headless_pump(int16_t *buffer, int frames);
// Headless stream only: a pump thread of the stream's own stands for the device. Every
// `period_ms` milliseconds (0: back to back) it fills `frames` frames (1..SOUND_PIECE_MAX)
// as sound_stream_headless_pump does and hands them to `sink` (null: dropped), on the
// pump thread. Needs an open stream; 0 on success, 1 when the stream is closed, a pump
// thread already runs or `frames` is out of range (logged). sound_stream_close ends the
// thread too.
typedef void (*sound_headless_sink)(const int16_t *buffer, int frames, void *sink_data);
int sound_stream_headless_start_thread(int frames, int period_ms, sound_headless_sink sink, void *sink_data);
// Ends the pump thread (waits for it); nothing when none runs.
void sound_stream_headless_end_thread();

// ---------------------------------------------------------------------------------
// Display device and input translation
// ---------------------------------------------------------------------------------
// The window manager reaches the screen only through the operations below. The studio
// links the SDL2 display (a window showing the RGB565 frame buffer scaled by a whole
// factor); tests link the headless one (an in-memory frame buffer, input injected by the
// caller). Both hand their system messages to display_window_proc, which turns them into
// events in the window manager's queue.

struct wmanager;

// Opens the display for the window manager: fills screen_xsize, screen_ysize (the
// caller's request is a hint), x_pitch, y_pitch and the key table, and starts input.
// 0 on success, else an error code (logged).
int display_open(const char *title, wmanager *wm);
// The frame buffer while drawing (RGB565, addressed through fb_origin, x_pitch and
// y_pitch), or null when the display cannot be drawn now. Used only by the screen lock.
uint16_t *display_begin_draw(wmanager *wm);
// Ends drawing; the back end presents the frame buffer.
void display_end_draw(wmanager *wm);
// Processes every pending system message without blocking (the window procedure posts
// the events).
void display_poll(wmanager *wm);
// Blocks the GUI thread until a system message is pending or `timeout_ms` milliseconds
// have passed (0: returns at once). The main loop calls it when it has nothing to do, so
// an idle studio sleeps instead of polling. The headless display never blocks: tests
// drive its time themselves; it only remembers the timeout asked for.
void display_wait(int timeout_ms, wmanager *wm);
void display_close(wmanager *wm);
// Give up and take back the display when the program loses and regains it (called by
// the window procedure).
void display_suspend(wmanager *wm);
void display_resume(wmanager *wm);
// The window's title: display_open sets it to the title it was given (a default when
// none); the studio changes it to name the song. The text is copied (cut at 255 bytes).
void display_set_title(const char *title);
const char *display_title();

// System key numbers (0..255) as the back ends report them to the window procedure.
// Digits and letters are their upper-case ASCII codes.
enum {
    SYSKEY_BACKSPACE = 8,
    SYSKEY_TAB = 9,
    SYSKEY_CLEAR = 12, // the centre key of a cursor pad: no key code
    SYSKEY_ENTER = 13,
    SYSKEY_SHIFT = 16,
    SYSKEY_CONTROL = 17,
    SYSKEY_CAPS = 20,
    SYSKEY_ESCAPE = 27,
    SYSKEY_SPACE = 32,
    SYSKEY_PAGEUP = 33,
    SYSKEY_PAGEDOWN = 34,
    SYSKEY_END = 35,
    SYSKEY_HOME = 36,
    SYSKEY_LEFT = 37,
    SYSKEY_UP = 38,
    SYSKEY_RIGHT = 39,
    SYSKEY_DOWN = 40,
    SYSKEY_INSERT = 45,
    SYSKEY_DELETE = 46,
    SYSKEY_0 = 48, // ... SYSKEY_0 + 9
    SYSKEY_A = 65, // ... SYSKEY_A + 25
    SYSKEY_F1 = 112, // ... SYSKEY_F1 + 11 (F1 .. F12)
    SYSKEY_SEMICOLON = 186,
    SYSKEY_EQUALS = 187,
    SYSKEY_COMMA = 188,
    SYSKEY_MINUS = 189,
    SYSKEY_PERIOD = 190,
    SYSKEY_SLASH = 191,
    SYSKEY_BACKQUOTE = 192,
    SYSKEY_APP1 = 193, // the device's application buttons (193..196): no key code
    SYSKEY_LEFTBRACKET = 219,
    SYSKEY_BACKSLASH = 220,
    SYSKEY_RIGHTBRACKET = 221,
    SYSKEY_QUOTE = 222,
};

// The system messages the window procedure understands.
enum {
    DISPLAY_MSG_CREATE = 1,
    DISPLAY_MSG_DESTROY,       // the system window is going away: the program ends
    DISPLAY_MSG_SIZE,          // x, y = new client width and height in screen pixels
    DISPLAY_MSG_FOCUS_GAINED,
    DISPLAY_MSG_FOCUS_LOST,
    DISPLAY_MSG_PAINT,
    DISPLAY_MSG_DEVICE_CHANGE, // code = the change (DISPLAY_DEVICE_ARRIVED redraws)
    DISPLAY_MSG_KEY_DOWN,      // key = system key number
    DISPLAY_MSG_KEY_UP,
    DISPLAY_MSG_BUTTON_DOWN,   // button = PEN_LEFT, PEN_MIDDLE or PEN_RIGHT; x, y
    DISPLAY_MSG_BUTTON_UP,
    DISPLAY_MSG_MOVE,          // button = the buttons held (PEN_ bits); x, y
    DISPLAY_MSG_WHEEL,         // delta > 0 rotated away from the user; x, y
};
constexpr int32_t DISPLAY_DEVICE_ARRIVED = 0x8000;

struct display_message {
    int32_t type;   // DISPLAY_MSG_...
    int32_t key;    // system key number
    int32_t x, y;   // client position in screen pixels (size: the new size)
    int32_t button; // PEN_ bits
    int32_t delta;  // wheel rotation
    int32_t code;   // device change code
};

// Fills wm->key_table with the key codes of the system key numbers (0 = no event) and
// clears the modifier bits; every back end calls it when it opens.
void display_fill_key_table(wmanager *wm);
// Handles one system message on the GUI thread: posts pen, key and screen events,
// tracks the Shift and Control modifiers, suspends and resumes the display.
void display_window_proc(const display_message *msg, wmanager *wm);
// The modifier bits (KEY_SHIFT, KEY_CTRL) held now.
int32_t display_modifiers();

// Headless display only.
// Queues a system message; the next display_poll hands it to the window procedure, as
// a system window would. Returns 0, or 1 when the message queue is full (dropped).
// Messages sent while the display is closed wait for the next display_open. When the
// program's own main loop (the engine's manager) finds no message left, the display
// closes its window, so a headless run of the program ends once its script is done.
int display_headless_send(const display_message *msg);
// The in-memory frame buffer (row pitch = *xsize pixels), valid while the display is
// open; null when closed.
uint16_t *display_headless_frame(int *xsize, int *ysize);
// Frames presented (ends of drawing) since the display opened.
int display_headless_presented();
// Timeout of the last display_wait (milliseconds), and how many waits were asked for
// since the display opened.
int display_headless_last_wait();
int display_headless_waits();
// Makes begin-draw fail (1) or work (0), to stand for a display that refuses access.
void display_headless_fail_begin_draw(int fail);
// Makes the next display_open fail with the code (0 = succeed).
void display_headless_fail_open(int code);
// Writes the frame buffer as a PNG picture; 0 on success, -1 on failure (logged).
int display_headless_screenshot(const char *path);

// Writes an RGB565 image (rows `pitch` pixels apart) as an 8-bit RGB PNG picture with
// stored (uncompressed) deflate blocks. 0 on success, -1 on failure (logged).
int platform_write_png(const char *path, const uint16_t *pixels, int xsize, int ysize, int pitch);
