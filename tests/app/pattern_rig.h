// A pattern editor on the headless display without the application shell: a desktop,
// a divider and a "Notes editor" window with notes_editor_handler, an application
// record of the test's own with an engine holding the default patch and one pattern of
// 32 lines and 4 channels. Keys and pen events are injected as system messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/pattern_private.h"
#include "modnet/modnet.h"
#include "platform/headless_wm.h"
#include "platform/platform.h"
#include "song/song.h"

namespace pattern_test {

// Builds a bare pattern editor and its engine in the constructor and tears both down in the
// destructor, which also fails the test if any memory block is left. The constructor points the
// globals `app`, `current_synth` and the test clock at this rig, so a second live rig would
// repoint them.
class pattern_rig {
public:
    // `fail_allocations` > 0: that many allocations fail while the editor is created.
    explicit pattern_rig(int xsize = 640, int ysize = 480, int fail_allocations = 0) : hw_(xsize, ysize)
    {
        // Without a started display nothing else is built: `engine_ok_` stays false and the window
        // pointers stay null, so `ok()` reports failure and the destructor skips both window
        // removal and engine close.
        if (!hw_.started())
            return;
        wmanager *w = hw_.wm();
        clock_ = 100000;
        // The platform reads the time through a pointer to `clock_`, so the destructor clears that
        // pointer before the member goes away.
        time_set_test_clock(&clock_);
        engine_ = std::make_unique<kvarel_engine>();
        // Only a successful init is closed again in the destructor.
        engine_ok_ = kvarel_engine_init(3, engine_.get()) == 0;
        record_ = std::make_unique<kvarel_app>();
        record_->octave = 4;
        record_->current_pattern = 0;
        record_->engine = engine_.get();
        app = record_.get();
        current_synth = 1;

        desktop_ = win_create("Desktop", 0, 0, static_cast<int16_t>(w->screen_xsize),
                              static_cast<int16_t>(w->screen_ysize), 0xA514, nullptr, nullptr, w);
        // The divider sits at half the screen height and the notes editor fills the area above it;
        // on 640x480 the divider starts at y 240 and the editor is 640x240.
        const int divider_y = w->screen_ysize / 2;
        divider_ = win_create("Divider", 0, static_cast<int16_t>(divider_y), static_cast<int16_t>(w->screen_xsize),
                              20, 0xC618, desktop_, nullptr, w);
        record_->divider = divider_;
        // Forced allocation failures cover only the notes editor's creation, so the desktop and
        // divider are always built and later code runs with normal allocation again.
        mem_debug_fail_allocations(fail_allocations);
        notes_ = win_create("Notes editor", 0, 0, static_cast<int16_t>(w->screen_xsize),
                            static_cast<int16_t>(divider_y), 0xD69A, desktop_, notes_editor_handler, w);
        mem_debug_fail_allocations(0);
        record_->notes_editor = notes_;
        w->fallback_win = notes_;
        win_show(desktop_, w);
        wm_update_regions(w);
        win_redraw(desktop_, w);
    }
    ~pattern_rig()
    {
        // Only the desktop is removed; the divider and the notes editor were created as its
        // children.
        if (hw_.started() && desktop_)
            win_remove(desktop_, hw_.wm());
        if (engine_ok_)
            kvarel_engine_close(engine_.get());
        app = nullptr;
        time_set_test_clock(nullptr);
        hw_.end();
        // Counted after `hw_.end()`, so the window tree, the engine and the display have all been
        // released first.
        EXPECT_EQ(hw_.leaked_blocks(), 0) << "blocks left behind by the editor or the engine";
    }
    pattern_rig(const pattern_rig &) = delete;
    pattern_rig &operator=(const pattern_rig &) = delete;

    // `editor_win` and `pattern_grid_win` are globals the rig never sets itself; `ok()` stays
    // false while either is null, as after a forced allocation failure.
    bool ok() const { return started() && engine_ok_ && editor_win && pattern_grid_win; }
    bool started() const { return hw_.started(); }
    wmanager *wm() { return hw_.wm(); }
    kvarel_engine *engine() { return engine_.get(); }
    kvarel_app *rec() { return record_.get(); }
    window *notes() { return notes_; }
    window *divider() { return divider_; }
    // Both casts read the globals' window data and are only meaningful once `ok()` is true.
    editor_data *ed() { return static_cast<editor_data *>(editor_win->data); }
    grid_data *gd() { return static_cast<grid_data *>(pattern_grid_win->data); }
    kvarel_pattern *pattern(int slot = 0) { return engine_->patterns[slot]; }
    kvarel_note &cell(int line, int channel, int slot = 0)
    {
        kvarel_pattern *p = pattern(slot);
        return p->data[line * p->data_xsize + channel];
    }

    // Advances the test clock; later events are not double taps of earlier ones.
    void advance(uint32_t ms) { clock_ += ms; }
    void drain()
    {
        // Each delivered batch moves the clock 300 ms on, so two presses from consecutive calls
        // never count as a double tap.
        advance(300);
        hw_.drain();
    }

    // System key number of a key code (letters, digits, punctuation, KEY_...).
    static int syskey(int code)
    {
        // Letters and digits map by offset from `SYSKEY_A` and `SYSKEY_0`, for example 'c' gives
        // `SYSKEY_A` + 2.
        if (code >= 'a' && code <= 'z')
            return SYSKEY_A + code - 'a';
        if (code >= '0' && code <= '9')
            return SYSKEY_0 + code - '0';
        switch (code) {
        case ';': return SYSKEY_SEMICOLON;
        case '=': return SYSKEY_EQUALS;
        case ',': return SYSKEY_COMMA;
        case '-': return SYSKEY_MINUS;
        case '.': return SYSKEY_PERIOD;
        case '/': return SYSKEY_SLASH;
        case '[': return SYSKEY_LEFTBRACKET;
        case ']': return SYSKEY_RIGHTBRACKET;
        case '\\': return SYSKEY_BACKSLASH;
        case KEY_ENTER: return SYSKEY_ENTER;
        case KEY_TAB: return SYSKEY_TAB;
        case KEY_SPACE: return SYSKEY_SPACE;
        case KEY_BACKSPACE: return SYSKEY_BACKSPACE;
        case KEY_UP: return SYSKEY_UP;
        case KEY_DOWN: return SYSKEY_DOWN;
        case KEY_LEFT: return SYSKEY_LEFT;
        case KEY_RIGHT: return SYSKEY_RIGHT;
        case KEY_INSERT: return SYSKEY_INSERT;
        case KEY_DELETE: return SYSKEY_DELETE;
        case KEY_HOME: return SYSKEY_HOME;
        case KEY_END: return SYSKEY_END;
        case KEY_PAGEUP: return SYSKEY_PAGEUP;
        case KEY_PAGEDOWN: return SYSKEY_PAGEDOWN;
        case KEY_CAPS: return SYSKEY_CAPS;
        default:
            if (code >= KEY_F1 && code <= KEY_F8)
                return SYSKEY_F1 + code - KEY_F1;
            // An unmapped code yields 0, which is still sent as a key number.
            return 0;
        }
    }
    // Presses and releases a key (with Shift and/or Ctrl held when the bits are given),
    // then lets the manager deliver everything.
    void key(int code_with_modifiers)
    {
        // Modifier bits lie outside `KEY_CODE_MASK`; modifiers go down before the key and come up
        // after it in reverse order, so the key arrives while they are held.
        const int code = code_with_modifiers & KEY_CODE_MASK;
        if (code_with_modifiers & KEY_SHIFT)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_SHIFT);
        if (code_with_modifiers & KEY_CTRL)
            headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, SYSKEY_CONTROL);
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, syskey(code));
        headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, syskey(code));
        if (code_with_modifiers & KEY_CTRL)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_CONTROL);
        if (code_with_modifiers & KEY_SHIFT)
            headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, SYSKEY_SHIFT);
        // A single drain follows all the messages, so the whole press is delivered as one batch
        // with one clock step.
        drain();
    }
    void key_down(int code)
    {
        headless_wm::send(DISPLAY_MSG_KEY_DOWN, 0, 0, 0, syskey(code));
        drain();
    }
    void key_up(int code)
    {
        headless_wm::send(DISPLAY_MSG_KEY_UP, 0, 0, 0, syskey(code));
        drain();
    }
    void type(const std::string &keys)
    {
        // The cast keeps bytes above 127 from becoming negative key codes.
        for (char c : keys)
            key(static_cast<unsigned char>(c));
    }
    void pen_down(int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(DISPLAY_MSG_BUTTON_DOWN, x, y, button);
        drain();
    }
    void pen_move(int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(DISPLAY_MSG_MOVE, x, y, button);
        drain();
    }
    void pen_up(int x, int y, int button = PEN_LEFT)
    {
        headless_wm::send(DISPLAY_MSG_BUTTON_UP, x, y, button);
        drain();
    }
    void tap(int x, int y)
    {
        pen_down(x, y);
        pen_up(x, y);
    }
    void wheel(int x, int y, int delta)
    {
        headless_wm::send(DISPLAY_MSG_WHEEL, x, y, 0, 0, delta);
        drain();
    }

    // Screen position of a character column of a channel's cell on a line that the
    // grid shows now (its centre).
    int cell_x(int channel, int column)
    {
        grid_data *g = gd();
        // Grid left edge, plus the line-number column, plus whole tracks from the first visible
        // channel, plus whole characters, plus half a character; with number_w 24, track_w 80,
        // char_w 8, channel 1 shown after channel 0 and column 2, that is 24+80+16+4 = 124 pixels
        // in.
        return pattern_grid_win->screen_x + g->number_w + (channel - first_channel()) * g->track_w +
               column * g->char_w + g->char_w / 2;
    }
    int line_y(int line)
    {
        grid_data *g = gd();
        const int rows = pattern_grid_win->ysize / g->line_h;
        return pattern_grid_win->screen_y + (line - cursor_line() + rows / 2) * g->line_h + g->line_h / 2;
    }
    int cursor_line() { return pattern_cursor_line(); }
    int first_channel() { return pattern_first_channel(); }

    // Events the engine's live ring holds, oldest first (taken out of the ring).
    std::vector<std::pair<kvarel_note, int>> take_live_events()
    {
        std::vector<std::pair<kvarel_note, int>> out;
        kvarel_engine *e = engine_.get();
        // Both indices are read once, so events written after this point stay in the ring for the
        // next call; read equal to write means the ring is empty.
        int read = e->event_read.load();
        const int write = e->event_write.load();
        while (read != write) {
            out.emplace_back(e->events[read], e->event_channels[read]);
            read = (read + 1) % KVAREL_EVENTS;
        }
        // Storing the advanced read index is what removes the taken events from the ring.
        e->event_read.store(read);
        return out;
    }

    // Writes the screen as a PNG picture into the build's test folder.
    static bool screenshot(const std::string &name) { return display_headless_screenshot(name.c_str()) == 0; }

private:
    headless_wm hw_;
    std::atomic<uint32_t> clock_{0};
    std::unique_ptr<kvarel_engine> engine_;
    std::unique_ptr<kvarel_app> record_;
    bool engine_ok_ = false;
    window *desktop_ = nullptr, *divider_ = nullptr, *notes_ = nullptr;
};

} // namespace pattern_test
