// What the studio tells the musician, and the keys that drive playback from any window:
// the status area in the divider with its timed messages and the icon buttons' hover
// texts, the window title naming the song, the transport commands and follow mode.
//
// Times come from time_ticks (milliseconds), so tests drive them with the test clock.
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/pattern_private.h"
#include "platform/platform.h"
#include "song/song.h"
#include "wm/wm.h"

static constexpr uint32_t MESSAGE_MS = 4000; // a message stays this long
static constexpr uint32_t HOVER_MS = 400;    // the pen rests this long before a hover text shows
static constexpr uint32_t TITLE_CHECK_MS = 250; // the title is compared at most this often after input
static constexpr uint16_t STATUS_COLOR = 0xC618; // the divider's colour

int app_follow = 1;

// ---------------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------------

void app_transport(int command, wmanager *wm)
{
    int slot = -1;
    switch (command) {
    case APP_PLAY_SONG:
        if (kvarel_engine *e = pattern_stop_recording(wm))
            kvarel_play_from_beginning(e);
        break;
    case APP_PLAY_PATTERN: {
        kvarel_engine *e = pattern_stop_recording(wm);
        if (!e || !pattern_current(&slot))
            break;
        kvarel_set_position(e->infos[slot].x, e);
        kvarel_play(e);
        e->loop_pattern.store(slot);
        break;
    }
    case APP_PLAY_LINE: {
        kvarel_engine *e = pattern_stop_recording(wm);
        const kvarel_pattern *p = e ? pattern_current(&slot) : nullptr;
        if (!p)
            break;
        const int line = pattern_cursor_line() < p->lines ? pattern_cursor_line() : p->lines - 1;
        kvarel_set_position(e->infos[slot].x + (line > 0 ? line : 0), e);
        kvarel_play(e);
        break;
    }
    case APP_STOP:
        if (kvarel_engine *e = kvarel_current_engine; e && e->initialized)
            kvarel_stop(e);
        break;
    case APP_FOLLOW_TOGGLE:
        app_follow = !app_follow;
        app_status(app_follow ? "Follow on: the grid follows the song" : "Follow off: the grid stays put", wm);
        pattern_redraw_editor(wm);
        break;
    default:
        break;
    }
}

bool app_transport_key(int32_t key, wmanager *wm)
{
    const int code = key & KEY_CODE_MASK;
    const bool shift = key & KEY_SHIFT, ctrl = key & KEY_CTRL;
    int command = -1;
    if (!shift && !ctrl && code >= KEY_F9 && code <= KEY_F12)
        command = APP_PLAY_SONG + (code - KEY_F9);
    else if (ctrl && !shift && (code == 'f' || code == 'F'))
        command = APP_FOLLOW_TOGGLE;
    if (command < 0)
        return false;
    app_transport(command, wm);
    return true;
}

// ---------------------------------------------------------------------------------
// Follow mode
// ---------------------------------------------------------------------------------

// The slot to follow: the current pattern while it plays, else the playing slot that
// started last (the one the song has just reached); -1 when none plays.
static int followed_slot(const kvarel_engine *e)
{
    const int current = app->current_pattern;
    if (current >= 0 && current < e->slot_count && e->patterns[current] && kvarel_info_line(&e->infos[current]) >= 0)
        return current;
    int best = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && kvarel_info_line(&e->infos[i]) >= 0 && (best < 0 || e->infos[i].x > e->infos[best].x))
            best = i;
    return best;
}

void app_follow_step(wmanager *wm)
{
    kvarel_engine *e = app ? app->engine : nullptr;
    const bool playing = e && e->initialized && e->playing.load(std::memory_order_acquire);
    // Once playback ends the grid is drawn again, so no band or tick stays behind.
    static bool was_playing = false;
    if (was_playing && !playing)
        pattern_redraw_grid(0, wm);
    was_playing = playing;
    if (!app_follow || !playing)
        return;
    const int slot = followed_slot(e);
    if (slot < 0)
        return;
    const bool switched = slot != app->current_pattern;
    app->current_pattern = slot;
    const int line = kvarel_info_line(&e->infos[slot]);
    if (!switched && line == pattern_cursor_line())
        return;
    pattern_set_cursor_line(line, wm);
    if (switched)
        pattern_redraw_editor(wm);
    else
        pattern_redraw_grid(0, wm);
}

// ---------------------------------------------------------------------------------
// Status area
// ---------------------------------------------------------------------------------

static window *status_area = nullptr;
static char last_title[512]; // the title last set on the window
static bool title_due = false; // an update of the title waits for title_due_at
static uint32_t title_due_at = 0;
static char message[160];
static uint32_t message_until = 0;   // tick when the message goes
static bool message_on = false;
static const char *hover_text = nullptr; // text of the button under the pen
static const window *hover_win = nullptr;
static uint32_t hover_since = 0;
static bool hover_on = false;        // the hover text is the one shown

const char *app_status_text()
{
    if (hover_on && hover_text)
        return hover_text;
    return message_on ? message : nullptr;
}

static int32_t status_area_handler(win_event *ev, wmanager *wm)
{
    window *w = ev->win;
    switch (ev->type) {
    case EV_DRAW: {
        win_fill_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
        if (const char *t = app_status_text())
            win_text(w, t, 2, (w->ysize - char_height(wm)) / 2, wm->black, w->color, wm);
        return 1;
    }
    case EV_PEN_DOWN:
    case EV_PEN_MOVE:
    case EV_PEN_UP:
    case EV_PEN_DOUBLE: {
        // The area lies on the divider: the pen drags the divider through it.
        window *divider = w->parent;
        if (!divider || !divider->handler)
            return 1;
        ev->win = divider;
        divider->handler(ev, wm);
        ev->win = w;
        return 1;
    }
    case EV_CLOSE:
        if (status_area == w)
            status_area = nullptr;
        return 1;
    default:
        return 0;
    }
}

void app_status_create(window *divider, wmanager *wm)
{
    // Over the level meter (which ends 3 pixels left of the volume bar at 60 %).
    status_area = win_create("Status area", 0, 0, 10, 10, STATUS_COLOR, divider, status_area_handler, wm);
    if (!status_area)
        return;
    win_set_layout(status_area, CTL_X1, wm, 2, CTL_END);
    win_set_layout(status_area, CTL_Y1, wm, 1, CTL_END);
    win_set_layout(status_area, CTL_X2, wm, CTL_PERCENT, 60, CTL_SUB, 2, CTL_END);
    win_set_layout(status_area, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, 1, CTL_END);
    // Hidden until it has something to say, also when the whole tree is shown.
    status_area->flags |= WF_HIDDEN;
    win_hide(status_area, wm);
    message_on = hover_on = false;
    hover_win = nullptr;
}

void app_status_close()
{
    status_area = nullptr;
    last_title[0] = 0; // the next display starts with its own title
    title_due = false;
    message_on = hover_on = false;
    hover_win = nullptr;
    hover_text = nullptr;
}

// Shows the area with the present text, or hides it when there is none (the divider
// under it, with the meter, is drawn again).
static void status_refresh(wmanager *wm)
{
    if (!status_area)
        return;
    const bool shown = app_status_text() != nullptr;
    if (shown && !status_area->visible) {
        status_area->flags &= ~WF_HIDDEN;
        win_show(status_area, wm);
        wm_update_regions(wm);
    } else if (!shown && status_area->visible) {
        status_area->flags |= WF_HIDDEN;
        win_hide(status_area, wm);
        wm_update_regions(wm);
        if (status_area->parent)
            win_redraw(status_area->parent, wm);
        return;
    }
    if (shown)
        win_redraw(status_area, wm);
}

void app_status(const char *text, wmanager *wm)
{
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    message_on = text && text[0];
    message_until = time_ticks() + MESSAGE_MS;
    hover_on = false; // the news is seen at once, even with the pen on a button
    hover_since = time_ticks();
    status_refresh(wm);
}

const char *app_hover_text(const window *w)
{
    if (!w || !app || !w->name)
        return nullptr;
    struct entry {
        const char *name, *text;
    };
    static constexpr entry EDITOR[] = {
        {"Play", "Play the song from the beginning (F9)"},
        {"Play2", "Play on from the song position"},
        {"Play3", "Play this pattern in a loop (F10)"},
        {"Stop", "Stop playing (F12)"},
        {"Record", "Record: typed notes are written (Space)"},
        {"Note off button", "Write a note off (Caps Lock)"},
        {"Delete note", "Clear the field at the cursor (Delete)"},
        {"Main menu", "Main menu: song, pattern, edit, play"},
        {"Insert", "Insert an empty line (Insert)"},
        {"Backspace", "Remove the line above (Backspace)"},
        {"Change font", "Change the size of the grid's text"},
        {"Icon", "The pattern's icon: tap to draw it"},
    };
    static constexpr entry NET[] = {
        {"Link", "Link: then tap the synth that feeds the selected one"},
        {"Go to patterns", "Show the timeline of patterns"},
        {"Synth menu", "Synth menu: add, load, save, delete"},
    };
    static constexpr entry TIMELINE[] = {
        {"Go to synths", "Show the sound net of synths"},
        {"Timeline menu", "Timeline menu: new, clone, copy patterns"},
        {"+", "Zoom in"},
        {"-", "Zoom out"},
    };
    auto find = [w](const entry *table, int n) -> const char * {
        for (int i = 0; i < n; i++)
            if (std::strcmp(w->name, table[i].name) == 0)
                return table[i].text;
        return nullptr;
    };
    if (w == app->volume_win)
        return "Master volume: drag, or turn the wheel";
    if (w->parent && w->parent == editor_win)
        return find(EDITOR, sizeof EDITOR / sizeof EDITOR[0]);
    if (w->parent && w->parent == net_view_win)
        return find(NET, sizeof NET / sizeof NET[0]);
    if (w->parent && app->timeline_editor && w->parent == app->timeline_editor)
        return find(TIMELINE, sizeof TIMELINE / sizeof TIMELINE[0]);
    return nullptr;
}

void app_status_hover(window *under, wmanager *wm)
{
    if (under == hover_win)
        return; // still resting on the same window
    hover_win = under;
    hover_text = app_hover_text(under);
    hover_since = time_ticks();
    if (hover_on) {
        hover_on = false;
        status_refresh(wm);
    }
}

void app_status_pressed(wmanager *wm)
{
    // As the pen presses, the button's text goes and stays away until the pen moves on
    // to another window (it would cover the level meter while the song plays).
    hover_text = nullptr;
    if (hover_on) {
        hover_on = false;
        status_refresh(wm);
    }
}

bool app_status_idle(wmanager *wm)
{
    const uint32_t now = time_ticks();
    bool changed = false;
    if (message_on && static_cast<int32_t>(now - message_until) >= 0) {
        message_on = false;
        changed = true;
    }
    if (hover_text && !hover_on && now - hover_since >= HOVER_MS) {
        hover_on = true;
        changed = true;
    }
    if (changed)
        status_refresh(wm);
    return message_on || (hover_text && !hover_on);
}

// ---------------------------------------------------------------------------------
// Window title
// ---------------------------------------------------------------------------------

static char base_title[256];
static bool base_known = false;

void app_title_text(char *out, int size)
{
    if (!base_known) {
        // The title the program was started with (the configured one or the default).
        std::snprintf(base_title, sizeof base_title, "%s", display_title());
        base_known = true;
    }
    const kvarel_engine *e = app ? app->engine : nullptr;
    char name[160] = "";
    if (e && e->name && e->name[0])
        std::snprintf(name, sizeof name, "%s", e->name);
    else if (app && app->song_file_name[0])
        std::snprintf(name, sizeof name, "%s", song_file_part(app->song_file_name));
    // While the song plays the audio thread writes some synths' data (the SpectraVoice's
    // harmonic controllers), so the song is not read for its hash then: the mark keeps its
    // last state and is brought up to date at the next input after playback.
    static bool changed = false;
    if (!e || !e->playing.load(std::memory_order_acquire))
        changed = song_changed() != 0;
    if (!name[0] && !changed)
        std::snprintf(out, static_cast<size_t>(size), "%s", base_title);
    else
        std::snprintf(out, static_cast<size_t>(size), "%s - %s%s", base_title, name[0] ? name : "untitled",
                      changed ? " *" : "");
}

void app_title_update()
{
    char title[512];
    app_title_text(title, sizeof title);
    title_due = false;
    if (std::strcmp(title, last_title) == 0)
        return;
    std::snprintf(last_title, sizeof last_title, "%s", title);
    display_set_title(title);
}

void app_title_soon()
{
    if (!title_due)
        title_due_at = time_ticks() + TITLE_CHECK_MS;
    title_due = true;
}

bool app_title_idle()
{
    if (title_due && static_cast<int32_t>(time_ticks() - title_due_at) >= 0)
        app_title_update();
    return title_due;
}
