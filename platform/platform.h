// Platform layer: the audio output stream. The studio links the SDL2 back end
// (kvarel_sdl); tests and kvarel-render link the headless one (kvarel_headless), whose
// stream is pumped by the caller or by a thread of its own; kvarel-render --play links
// the SDL2 stream alone (kvarel_sdl_audio). All keep the same contract:
//  - the fill callback gets interleaved signed 16-bit stereo frames to fill;
//  - after sound_stream_stop returns, no callback runs until the matching
//    sound_stream_play (stops nest);
//  - the caller gives the fill callback and its user data; with no callback set the
//    stream plays silence.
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

// The callback the stream calls and the user data it is handed (none by default: the
// stream plays silence). The studio sets its own when it builds its song engine.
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
// Buffers not filled in time since the stream opened: the fill took longer than the
// buffer lasts, or (device and silent clock) it began more than two buffers' durations
// after the previous fill. A click for the listener each. The count grows on the audio
// thread; any thread may read it. The log gets the count when it changes (device) or at
// close (headless).
int sound_stream_underruns();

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
// caller). Both hand their system messages to display_window_proc, which passes them
// to the device's reader (the window manager turns them into its events).

struct display_message;
struct display_device;
// Reads one system message on the GUI thread, inside display_poll.
typedef void (*display_reader)(const display_message *msg, display_device *device);
// How many events the reader can take now (its queue's free places).
typedef int (*display_room)(display_device *device);

// What the display shares with whoever draws on it (the window manager's record starts
// with it). The caller sets device_flags, the requested size, the reader and
// program_display before display_open; the back end fills the rest.
struct display_device {
    int32_t device_flags;             // 2 = no border
    int32_t screen_xsize, screen_ysize;
    int32_t x_pitch, y_pitch;         // pixels between horizontal neighbours / between rows
    int32_t fb_origin;                // element of pixel (0, 0)
    uint16_t *fb;                     // frame buffer from the last successful begin-draw, or none
    void *display_window;             // the system window, kept while the display is open
    void *display_context;            // its drawing context
    display_reader reader;            // null: messages are dropped
    // Null: the reader takes any number. Else display_poll hands over a message only when
    // the events it can become fit (display_text_events); the others wait in the
    // system's queue for the next poll instead of being dropped.
    display_room room;
    // 1 for the program's own main display: the headless back end closes it once the
    // messages sent to it are done, so a scripted run of the program ends.
    int32_t program_display;
};

// Opens the display: fills screen_xsize, screen_ysize (the caller's request is a hint),
// x_pitch and y_pitch, and starts input.
// 0 on success, else an error code (logged).
int display_open(const char *title, display_device *device);
// The frame buffer while drawing (RGB565, addressed through fb_origin, x_pitch and
// y_pitch), or null when the display cannot be drawn now. Used only by the screen lock.
uint16_t *display_begin_draw(display_device *device);
// Ends drawing; the back end presents the frame buffer.
void display_end_draw(display_device *device);
// Processes every pending system message without blocking, handing each to the
// device's reader.
void display_poll(display_device *device);
// Blocks the GUI thread until a system message is pending or `timeout_ms` milliseconds
// have passed (0: returns at once). The main loop calls it when it has nothing to do, so
// an idle studio sleeps instead of polling. The headless display never blocks: tests
// drive its time themselves; it only remembers the timeout asked for.
void display_wait(int timeout_ms, display_device *device);
void display_close(display_device *device);
// Give up and take back the display when the program loses and regains it (called by
// the reader).
void display_suspend(display_device *device);
void display_resume(display_device *device);
// The window's title: display_open sets it to the title it was given (a default when
// none); the studio changes it to name the song. The text is copied (cut at 255 bytes).
void display_set_title(const char *title);
const char *display_title();

// A rectangle of screen pixels.
struct screen_rect {
    int x, y, w, h;
};
// Where frame `now` differs from `shown` (both xsize * ysize RGB565 pixels, rows packed),
// as at most `max_rects` rectangles into `rects` (more are shown as one box holding
// them all); `shown` is brought up to `now`. A changed row whose span lies within
// `join_gap` pixels of the rectangle the row above joined widens that rectangle, so a
// moving cursor or meter is one rectangle. Returns the count (0: nothing changed).
int screen_changed_rects(const uint16_t *now, uint16_t *shown, int xsize, int ysize, int join_gap,
                         screen_rect *rects, int max_rects);

// System key numbers (0..255) as the back ends report them to the reader.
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

// The character a US keyboard types with the system key number and no modifier ('a'
// for SYSKEY_A, ';' for SYSKEY_SEMICOLON, ' ' for SYSKEY_SPACE), or 0 for a key that
// types none. The window manager's key table and the headless display's typed text both
// come from here.
inline int display_us_key_char(int number)
{
    if (number >= SYSKEY_0 && number < SYSKEY_0 + 10)
        return '0' + number - SYSKEY_0;
    if (number >= SYSKEY_A && number < SYSKEY_A + 26)
        return 'a' + number - SYSKEY_A;
    static constexpr struct {
        int number;
        char text;
    } others[] = {{SYSKEY_SPACE, ' '},      {SYSKEY_SEMICOLON, ';'},    {SYSKEY_EQUALS, '='},
                  {SYSKEY_COMMA, ','},      {SYSKEY_MINUS, '-'},        {SYSKEY_PERIOD, '.'},
                  {SYSKEY_SLASH, '/'},      {SYSKEY_BACKQUOTE, '`'},    {SYSKEY_LEFTBRACKET, '['},
                  {SYSKEY_BACKSLASH, '\\'}, {SYSKEY_RIGHTBRACKET, ']'}, {SYSKEY_QUOTE, '\''}};
    for (const auto &o : others)
        if (o.number == number)
            return o.text;
    return 0;
}

// The character a US keyboard gives for `c` with Shift held ('a' -> 'A', '1' -> '!');
// any other code comes back unchanged.
inline int display_us_shifted(int c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    static constexpr char from[] = "',-./0123456789;=[\\]`";
    static constexpr char to[] = "\"<_>?)!@#$%^&*(:+{|}~";
    for (int i = 0; from[i]; i++)
        if (c == from[i])
            return to[i];
    return c;
}

// The system messages the back ends report.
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
    DISPLAY_MSG_BUTTON_DOWN,   // button = one DISPLAY_BUTTON_; x, y
    DISPLAY_MSG_BUTTON_UP,
    DISPLAY_MSG_MOVE,          // button = the buttons held (DISPLAY_BUTTON_ bits); x, y
    DISPLAY_MSG_WHEEL,         // delta > 0 rotated away from the user; x, y
    DISPLAY_MSG_TEXT,          // text = characters typed (UTF-8), while text input is on
};
constexpr int32_t DISPLAY_DEVICE_ARRIVED = 0x8000;
// Mouse buttons in display_message.button (the window manager's pen bits have the same
// values).
constexpr int32_t DISPLAY_BUTTON_LEFT = 1, DISPLAY_BUTTON_MIDDLE = 2, DISPLAY_BUTTON_RIGHT = 4;

struct display_message {
    int32_t type;   // DISPLAY_MSG_...
    int32_t key;    // system key number
    int32_t x, y;   // client position in screen pixels (size: the new size)
    int32_t button; // DISPLAY_BUTTON_ bits
    int32_t delta;  // wheel rotation
    int32_t code;   // device change code
    char text[32];  // typed characters, UTF-8, zero-terminated
};

// Hands one system message to the device's reader; the back ends call it for every
// message they take from the system.
inline void display_window_proc(const display_message *msg, display_device *device)
{
    if (device->reader)
        device->reader(msg, device);
}

// The most events the reader may make of a text message holding `text`: one per
// character, so at most one per byte. Any other message becomes at most one event.
inline int display_text_events(const char *text, int text_size)
{
    int n = 0;
    while (n < text_size && text[n])
        n++;
    return n;
}

// True when the device's reader has room now for what a message may become.
inline bool display_has_room(display_device *device, int events)
{
    return !device->room || device->room(device) >= events;
}

// Text input: while it is on (the window manager turns it on while a text field is being
// edited), the back end reports typed characters as DISPLAY_MSG_TEXT. The back end's
// part: SDL starts or stops its text input; the headless display types a US keyboard's
// character after each key-down.
void display_text_input_device(int on, display_device *device);

// Headless display only.
// Queues a system message; the next display_poll hands it to the device's reader, as
// a system window would. Returns 0, or 1 when the message queue is full (dropped).
// Messages sent while the display is closed wait for the next display_open. When the
// program's own display (program_display) finds no message left, the display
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
// While text input is on, every key-down is followed by the text a US keyboard gives
// for it (1, the default at every open), as a system's text input would; 0 leaves the
// text to DISPLAY_MSG_TEXT messages the test sends, standing for another layout.
void display_headless_key_text(int on);
// Writes the frame buffer as a PNG picture; 0 on success, -1 on failure (logged).
int display_headless_screenshot(const char *path);

// Writes an RGB565 image (rows `pitch` pixels apart) as an 8-bit RGB PNG picture with
// stored (uncompressed) deflate blocks. 0 on success, -1 on failure (logged).
int platform_write_png(const char *path, const uint16_t *pixels, int xsize, int ysize, int pitch);

// ---------------------------------------------------------------------------------
// MIDI input
// ---------------------------------------------------------------------------------
// Raw MIDI bytes from up to MIDI_SLOTS inputs are parsed here (platform/midi.cpp) into
// channel messages and queued, one single-producer ring per slot: the producer is the
// input's own thread (the MIDI back end's callback, or a test calling midi_in_feed),
// the consumer the GUI thread (midi_in_next). Neither side allocates, locks or waits;
// a message that finds its ring full is dropped and counted. The studio links the
// RtMidi back end (platform/rtmidi/midi.cpp: ALSA sequencer and JACK); tests and tools
// the headless one, whose device list the test sets. With no MIDI system at all the
// device list is empty and nothing is ever queued.

constexpr int MIDI_SLOTS = 8;          // inputs open at once
constexpr int MIDI_RING = 256;         // ring cells per slot; holds at most 255 messages
constexpr int MIDI_NAME_MAX = 128;     // longest device name kept, with its terminator

// A channel message: status 0x80..0xEF (kind in the high nibble, channel 0..15 in the
// low one) and its data bytes, each 0..127 (data2 is 0 for one-byte messages).
struct midi_message {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t slot; // the input it came from, 0..MIDI_SLOTS-1
};

// Byte-stream state of one input. Running status, real-time bytes (0xF8..0xFF) between
// a message's bytes, System Exclusive of any length (skipped up to the next status
// byte), system common messages and stray data bytes are all handled; only complete
// channel messages come out.
struct midi_parser {
    uint8_t status;   // running status (0x80..0xEF), or 0xF1..0xF3 while skipping one, 0 none
    uint8_t data[2];
    uint8_t count;    // data bytes held
    uint8_t in_sysex; // 1 between 0xF0 and the next status byte
};
// Feeds one byte; returns 1 and fills *out when it completes a channel message.
int midi_parse_byte(midi_parser *parser, uint8_t byte, midi_message *out);

// Producer side (one thread per slot at a time): parses `count` bytes of slot 0..
// MIDI_SLOTS-1 and queues the messages they complete. Returns the messages queued;
// messages that find the ring full are dropped and counted. Never allocates or blocks.
int midi_in_feed(int slot, const uint8_t *bytes, int count);
// Consumer side (GUI thread): takes the oldest queued message of any slot (slots in
// turn); 1 when *out was filled, 0 when every ring is empty.
int midi_in_next(midi_message *out);
// Messages dropped on full rings since the start (all slots).
uint32_t midi_in_dropped();
// Empties the slot's ring and parser. Only while no producer feeds the slot.
void midi_in_reset(int slot);
// Called on the producer's thread after a feed queued something (null: nothing); the
// studio sets display_wake, so the GUI thread takes a played note at once.
void midi_in_set_notify(void (*notify)());

// Device back end (GUI thread). Lists the inputs present now and returns how many
// (0 without a MIDI system, which is not an error); names stay valid until the next
// midi_device_list.
int midi_device_list();
const char *midi_device_name(int index); // "" out of range
// Opens the input named `name` on `slot` (as client "Kvarel", port "midi_in"), its
// messages fed to that slot. 0 on success, 1 when it is not present or cannot be
// opened (logged).
int midi_device_open(int slot, const char *name);
// Closes the slot's input (nothing when none is open); no feed runs after it returns.
void midi_device_close(int slot);
// Closes every input and the back end's own connections (the next list opens them
// again). At the studio's end.
void midi_devices_end();
// Headless back end only: the inputs midi_device_list reports ("\n"-separated names;
// null or "" for none). Opening one succeeds; tests feed its slot with midi_in_feed.
void midi_headless_set_devices(const char *names);

// Wakes the GUI thread from display_wait; any thread may call it (the headless display
// never blocks, so there it does nothing).
void display_wake();
