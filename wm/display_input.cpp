// The window manager's reader of the display's system messages: turns them (keys,
// buttons, wheel, focus, size, paint) into events in the window manager's queue, and
// keeps the Shift and Control modifier bits. Runs on the GUI thread, inside
// display_poll.
#include "platform/platform.h"
#include "wm/wm.h"

static_assert(PEN_LEFT == DISPLAY_BUTTON_LEFT && PEN_MIDDLE == DISPLAY_BUTTON_MIDDLE &&
                  PEN_RIGHT == DISPLAY_BUTTON_RIGHT,
              "display buttons pass through as pen bits");

// Held modifier bits (KEY_SHIFT, KEY_CTRL). GUI thread only.
static int32_t modifiers = 0;

int32_t display_modifiers() { return modifiers; }

// 1 while text input is on. GUI thread only.
static int text_input = 0;

void display_text_input(int on, wmanager *wm)
{
    text_input = on ? 1 : 0;
    display_text_input_device(text_input, wm);
}

int display_text_input_on() { return text_input; }

// The next character of UTF-8 text and its length in `used`; a byte that starts no
// valid sequence gives 0 (skipped by the caller).
static uint32_t next_utf8(const unsigned char *s, int *used)
{
    *used = 1;
    if (s[0] < 0x80)
        return s[0];
    int n = s[0] >= 0xF8 ? 0 : s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 0;
    if (n == 0)
        return 0;
    uint32_t c = s[0] & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    *used = n;
    return c;
}

static void text_message(const display_message *msg, wmanager *wm)
{
    const auto *s = reinterpret_cast<const unsigned char *>(msg->text);
    for (int i = 0; i < static_cast<int>(sizeof msg->text) && s[i];) {
        int used = 1;
        uint32_t c = next_utf8(s + i, &used);
        i += used;
        if (c >= 32 && c != 127)
            win_post_event(nullptr, EV_TEXT, 0, 0, 0, 0, static_cast<int32_t>(c), WM_PRESSURE, wm);
    }
}

void wm_fill_key_table(wmanager *wm)
{
    modifiers = 0; // input starts with no modifier held and without text input
    text_input = 0;
    uint16_t *table = wm->key_table;
    // Character keys give the character of their place on a US keyboard; other keys
    // give nothing unless named below.
    for (int i = 0; i < WM_KEY_TABLE_SIZE; i++)
        table[i] = static_cast<uint16_t>(display_us_key_char(i));
    for (int i = 0; i < 8; i++)
        table[SYSKEY_F1 + i] = static_cast<uint16_t>(KEY_F1 + i);
    for (int i = 0; i < 4; i++)
        table[SYSKEY_F1 + 8 + i] = static_cast<uint16_t>(KEY_F9 + i);
    table[SYSKEY_BACKSPACE] = KEY_BACKSPACE;
    table[SYSKEY_TAB] = KEY_TAB;
    table[SYSKEY_ENTER] = KEY_ENTER;
    table[SYSKEY_ESCAPE] = KEY_ESCAPE;
    table[SYSKEY_UP] = KEY_UP;
    table[SYSKEY_DOWN] = KEY_DOWN;
    table[SYSKEY_LEFT] = KEY_LEFT;
    table[SYSKEY_RIGHT] = KEY_RIGHT;
    table[SYSKEY_INSERT] = KEY_INSERT;
    table[SYSKEY_DELETE] = KEY_DELETE;
    table[SYSKEY_HOME] = KEY_HOME;
    table[SYSKEY_END] = KEY_END;
    table[SYSKEY_PAGEUP] = KEY_PAGEUP;
    table[SYSKEY_PAGEDOWN] = KEY_PAGEDOWN;
    table[SYSKEY_CAPS] = KEY_CAPS;
    // Shift, Control and the application buttons stay 0: they post nothing.
}

// Screen events go to the root with `all` set; without a root there is nobody to tell.
static void post_to_root(int type, wmanager *wm)
{
    if (wm->root)
        win_post_event(wm->root, type, 1, 0, 0, 0, 0, WM_PRESSURE, wm);
}

static void post_input(int type, int x, int y, int buttons, int key, wmanager *wm)
{
    win_post_event(nullptr, type, 0, x, y, buttons, key, WM_PRESSURE, wm);
}

static void key_message(const display_message *msg, int down, wmanager *wm)
{
    int number = msg->key & 0xFF;
    int32_t bit = number == SYSKEY_SHIFT ? KEY_SHIFT : number == SYSKEY_CONTROL ? KEY_CTRL : 0;
    if (bit)
        modifiers = down ? (modifiers | bit) : (modifiers & ~bit);
    int code = wm->key_table[number];
    // While text input is on, a character key's character comes as text instead.
    if (down && text_input && code >= 32 && code < 127 && !(modifiers & KEY_CTRL))
        return;
    if (code)
        post_input(down ? EV_KEY_DOWN : EV_KEY_UP, 0, 0, 0, code | modifiers, wm);
}

static void refresh_fb_ready(wmanager *wm)
{
    wm->fb_ready = (!wm->suspended && wm->lock_count > 0 && wm->fb) ? 1 : 0;
}

static void focus_gained(wmanager *wm)
{
    if (wm->suspended) {
        display_resume(wm);
        wm->suspended = 0;
        // Drawing was interrupted by the loss: a locked screen needs a fresh buffer.
        if (wm->lock_count > 0)
            wm->fb = display_begin_draw(wm);
        refresh_fb_ready(wm);
    }
    post_to_root(EV_RESUME, wm);
    post_to_root(EV_DRAW, wm);
}

static void focus_lost(wmanager *wm)
{
    if (!wm->suspended) {
        if (wm->lock_count > 0 && wm->fb) {
            display_end_draw(wm);
            wm->fb = nullptr;
        }
        display_suspend(wm);
        wm->suspended = 1;
        refresh_fb_ready(wm);
    }
    post_to_root(EV_SUSPEND, wm);
}

// Exactly one of the three buttons held, or 0.
static int single_button(int held)
{
    held &= PEN_LEFT | PEN_MIDDLE | PEN_RIGHT;
    return (held == PEN_LEFT || held == PEN_MIDDLE || held == PEN_RIGHT) ? held : 0;
}

void wm_read_display_message(const display_message *msg, display_device *device)
{
    wmanager *wm = static_cast<wmanager *>(device);
    switch (msg->type) {
    case DISPLAY_MSG_CREATE:
        break;
    case DISPLAY_MSG_DESTROY:
        wm->exit_request = 1;
        break;
    case DISPLAY_MSG_SIZE:
        wm->screen_xsize = msg->x;
        wm->screen_ysize = msg->y;
        post_to_root(EV_SCREEN_RESIZE, wm);
        break;
    case DISPLAY_MSG_FOCUS_GAINED:
        focus_gained(wm);
        break;
    case DISPLAY_MSG_FOCUS_LOST:
        focus_lost(wm);
        break;
    case DISPLAY_MSG_PAINT:
        post_to_root(EV_DRAW, wm);
        break;
    case DISPLAY_MSG_DEVICE_CHANGE:
        if (msg->code == DISPLAY_DEVICE_ARRIVED)
            post_to_root(EV_DRAW, wm);
        break;
    case DISPLAY_MSG_KEY_DOWN:
        key_message(msg, 1, wm);
        break;
    case DISPLAY_MSG_KEY_UP:
        key_message(msg, 0, wm);
        break;
    case DISPLAY_MSG_BUTTON_DOWN:
        post_input(EV_PEN_DOWN, static_cast<int16_t>(msg->x), static_cast<int16_t>(msg->y), msg->button, modifiers, wm);
        break;
    case DISPLAY_MSG_BUTTON_UP:
        post_input(EV_PEN_UP, static_cast<int16_t>(msg->x), static_cast<int16_t>(msg->y), msg->button, modifiers, wm);
        break;
    case DISPLAY_MSG_MOVE:
        // A move with no button held is a hover: the window manager shows it to the
        // application hook only (no window handles a pen that is not pressed).
        if (int button = single_button(msg->button); button || !(msg->button & (PEN_LEFT | PEN_MIDDLE | PEN_RIGHT)))
            post_input(EV_PEN_MOVE, static_cast<int16_t>(msg->x), static_cast<int16_t>(msg->y), button, modifiers, wm);
        break;
    case DISPLAY_MSG_TEXT:
        text_message(msg, wm);
        break;
    case DISPLAY_MSG_WHEEL: {
        int buttons = msg->delta > 0 ? PEN_WHEEL_UP : msg->delta < 0 ? PEN_WHEEL_DOWN : 0;
        post_input(EV_PEN_DOWN, static_cast<int16_t>(msg->x), static_cast<int16_t>(msg->y), buttons, 0, wm);
        break;
    }
    default:
        break;
    }
}
