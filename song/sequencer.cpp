// The sequencer: kvarel_render cuts each output buffer into pieces that end at tick
// boundaries, renders the synth network for each piece and converts its output, and at
// every tick advances the song (lines, slots starting and stopping on the timeline, cells
// turned into network commands, per-tick slides). The GUI thread controls it through the
// event ring and waits on `playing`, which only the audio thread writes.
//
// Ownership of the playback state (line, tick, active list, tracks, effect states):
// while `playing` is 1 only the audio thread touches it; while it is 0 only the GUI
// thread does. The hand-overs are the play cell (published by the ring's release store,
// answered by playing = 1) and the stop cell (answered by playing = 0, stored last).
#include "song/song.h"

#include "engine/engine.h"
#include "modnet/modnet.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int SONG_FRAC = 256;         // tick_pos and tick lengths are in 1/256 frames
constexpr int SONG_LIVE_SLOT = 0xFFFF; // slot number of live events in channel ids
constexpr int SONG_PITCH_TOP = 7680;   // pitch of note 1 (C of octave 0) before tuning
constexpr int SONG_SLIDE_LIMIT = 7680; // slide up / down targets are -7680 / +7680
static_assert(KVAREL_PIECE_FRAMES == MODNET_BUFFER_FRAMES, "a piece fits the network's buffers");

// Tick length in 1/256 frames: ((freq * 15360) / bpm) / 24, both divisions truncating.
// A tempo of 0 (only from a damaged file) counts as 1, and the result is at least 1 so
// that every tick moves time on.
int32_t song_tick_length(int freq, int bpm)
{
    if (bpm < 1)
        bpm = 1;
    int64_t m = (static_cast<int64_t>(freq) * 15360 / bpm) / 24;
    if (m < 1)
        m = 1;
    return m > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(m);
}

// Ticks per line while playing.
int song_speed(const kvarel_engine *e)
{
    int speed = e->play_speed.load(std::memory_order_relaxed);
    return speed < 1 ? 1 : speed;
}

// The tempo ticks keep now: the playing tempo while playing, the song's own when stopped.
// Audio thread (it alone writes `playing`).
void song_ticking_tempo(const kvarel_engine *e, int *bpm, int *speed)
{
    const bool playing = e->playing.load(std::memory_order_relaxed) != 0;
    *bpm = (playing ? e->play_bpm : e->bpm).load(std::memory_order_relaxed);
    const int s = (playing ? e->play_speed : e->speed).load(std::memory_order_relaxed);
    *speed = s < 1 ? 1 : s;
}

// The tempo in force when `line` starts: the song's own, changed by the tempo cells of the
// lines before it in the order playback meets them (song line, then the sorted slots,
// then channels). Needs the sorted list. Reads cells only: the audio thread may call it.
void song_tempo_at(const kvarel_engine *e, int line, int *bpm_out, int *speed_out)
{
    int bpm = e->bpm.load(std::memory_order_relaxed);
    int speed = e->speed.load(std::memory_order_relaxed);
    int64_t bpm_line = INT64_MIN, speed_line = INT64_MIN; // song line of the cell that set them
    for (int k = 0; e->sorted && k < e->sorted_count; k++) {
        const int slot = e->sorted[k];
        if (slot < 0 || slot >= e->slot_count || !e->patterns[slot])
            continue;
        const kvarel_pattern *p = e->patterns[slot];
        if (!p->data)
            continue;
        const int channels = std::min({p->channels, p->data_xsize, KVAREL_CHANNELS});
        const int64_t held = mem_get_size(p->data) / static_cast<int>(sizeof(kvarel_note));
        const int64_t x = e->infos[slot].x;
        for (int i = 0; i < p->lines && i < p->data_ysize && x + i < line; i++) {
            for (int ch = 0; ch < channels; ch++) {
                const int64_t at = static_cast<int64_t>(i) * p->data_xsize + ch;
                if (at >= held)
                    break;
                const kvarel_note &cell = p->data[at];
                if ((cell.ctl & 0xFF) != KVAREL_FX_TEMPO)
                    continue;
                // The same rule as the effect: below 32 a speed, else a tempo.
                if (cell.ctl_val < 32 && x + i >= speed_line) {
                    speed = cell.ctl_val < 1 ? 1 : cell.ctl_val;
                    speed_line = x + i;
                } else if (cell.ctl_val >= 32 && x + i >= bpm_line) {
                    bpm = cell.ctl_val;
                    bpm_line = x + i;
                }
            }
        }
    }
    *bpm_out = bpm;
    *speed_out = speed;
}

void song_set_play_tempo(kvarel_engine *e, int line)
{
    int bpm = 0, speed = 0;
    song_tempo_at(e, line, &bpm, &speed);
    e->play_bpm.store(bpm, std::memory_order_relaxed);
    e->play_speed.store(speed, std::memory_order_relaxed);
}

// Velocity of a cell's velocity byte v (1..129): (v - 1) * 2, i.e. 0..256. Larger bytes
// can come from a file; they are held to 256, the largest velocity a module expects.
int song_velocity(int v)
{
    int vel = (v - 1) * 2;
    return vel > 256 ? 256 : vel;
}

int16_t song_sat16(int64_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

kvarel_pattern *song_slot_pattern(const kvarel_engine *e, int slot)
{
    if (!e->patterns || slot < 0 || slot >= e->slot_count)
        return nullptr;
    return e->patterns[slot];
}

// Slot of an active-list entry (a position in `sorted`), or -1.
int song_sorted_slot(const kvarel_engine *e, int pos)
{
    if (!e->sorted || pos < 0 || pos >= e->sorted_count)
        return -1;
    return e->sorted[pos];
}

bool song_synth_valid(const modnet_net *net, int s) { return s >= 0 && s < net->synths_num; }

bool song_has_handler(const modnet_net *net, int s) { return net->synths[s].handler != nullptr; }

// Pitch of cell note n (1..127) on synth s, before the 7679 limit; 64 units per
// semitone, larger is lower.
int song_raw_pitch(const modnet_net *net, int s, int n)
{
    const modnet_synth &syn = net->synths[s];
    int finetune = syn.finetune.load(std::memory_order_relaxed);
    int relative = syn.relative_note.load(std::memory_order_relaxed);
    int64_t pitch = SONG_PITCH_TOP - static_cast<int64_t>(n - 1) * 64 - finetune / 4 - static_cast<int64_t>(relative) * 64;
    return song_sat16(pitch);
}

int song_limit_pitch(int pitch) { return pitch > KVAREL_PITCH_MAX ? KVAREL_PITCH_MAX : pitch; }

void song_set_channel_id(modnet_net *net, int ch, int slot)
{
    net->channel_id = static_cast<int32_t>(static_cast<uint32_t>(ch) | (static_cast<uint32_t>(slot) << 16));
}

void song_set_voice(modnet_net *net, const kvarel_pattern_info *info, int ch)
{
    net->synth_channel = info->voice[ch] & 0x7F;
}

// Note off for the note a channel holds, if any; marks the channel free.
void song_channel_off(kvarel_engine *e, int slot, kvarel_pattern_info *info, int ch)
{
    modnet_net *net = e->net;
    int syn = info->synth[ch];
    if ((info->voice[ch] & 0x80) || !song_synth_valid(net, syn))
        return;
    if (song_has_handler(net, syn)) {
        song_set_channel_id(net, ch, slot);
        song_set_voice(net, info, ch);
        modnet_send(syn, MODNET_CMD_NOTE_OFF, net);
    }
    info->voice[ch] |= 0x80;
}

void song_send_all(kvarel_engine *e, int command)
{
    modnet_net *net = e->net;
    for (int s = 0; s < net->synths_num; s++)
        if (song_has_handler(net, s))
            modnet_send(s, command, net);
}

// One cell on one channel. `slot` goes into the channel id (SONG_LIVE_SLOT for live
// events); `fx` is the channel's effect state, null for live events.
void song_process_cell(kvarel_engine *e, const kvarel_note &cell, int slot, kvarel_pattern_info *info, int ch,
                       kvarel_fx_state *fx)
{
    modnet_net *net = e->net;
    const int n = cell.note;
    const int ctl = cell.ctl;
    int cur = static_cast<int>(cell.synth) - 1;

    // Note start.
    if (n >= 1 && n <= 127 && song_synth_valid(net, cur) && ctl != KVAREL_FX_SLIDE_TO_NOTE) {
        int vel = cell.vel ? song_velocity(cell.vel) : 256;
        int pitch = song_limit_pitch(song_raw_pitch(net, cur, n));
        net->note = n - 1;
        net->velocity = vel;
        net->pitch = pitch * 4;
        if (fx) {
            fx->velocity = static_cast<int16_t>(vel);
            fx->pitch = static_cast<int16_t>(pitch);
        }
        song_set_channel_id(net, ch, slot);
        if (song_has_handler(net, cur)) {
            int old = info->synth[ch];
            if (!(info->voice[ch] & 0x80) && song_synth_valid(net, old) && song_has_handler(net, old)) {
                song_set_voice(net, info, ch);
                modnet_send(old, MODNET_CMD_NOTE_OFF, net);
            }
            modnet_result voice = modnet_send(cur, MODNET_CMD_NOTE_ON, net);
            info->voice[ch] = static_cast<uint8_t>(voice & 0xFF);
            info->synth[ch] = static_cast<uint8_t>(cur);
        }
    }

    switch (n) {
    case KVAREL_NOTE_OFF:
        cur = info->synth[ch];
        if (song_synth_valid(net, cur) && song_has_handler(net, cur) && !(info->voice[ch] & 0x80)) {
            song_set_channel_id(net, ch, slot);
            song_set_voice(net, info, ch);
            modnet_send(cur, MODNET_CMD_NOTE_OFF, net);
            info->voice[ch] |= 0x80;
        }
        break;
    case KVAREL_NOTE_ALL_OFF:
        song_send_all(e, MODNET_CMD_ALL_NOTES_OFF);
        break;
    case KVAREL_NOTE_CLEAN:
        song_send_all(e, MODNET_CMD_CLEAN);
        break;
    default:
        break;
    }

    // Velocity change of the note already on the channel.
    if (cell.vel != 0 && (n == 0 || n >= 128 || ctl == KVAREL_FX_SLIDE_TO_NOTE)) {
        cur = info->synth[ch];
        if (song_synth_valid(net, cur) && song_has_handler(net, cur)) {
            int vel = song_velocity(cell.vel);
            song_set_channel_id(net, ch, slot);
            song_set_voice(net, info, ch);
            net->velocity = vel;
            if (fx)
                fx->velocity = static_cast<int16_t>(vel);
            modnet_send(cur, MODNET_CMD_SET_VELOCITY, net);
        }
    }

    // Controller: global when the cell names a synth and plays no note.
    if (ctl >> 8) {
        int command = (cur >= 0 && n == 0) ? MODNET_CMD_SET_GLOBAL_CTL : MODNET_CMD_SET_LOCAL_CTL;
        if (cur < 0)
            cur = info->synth[ch];
        if (song_synth_valid(net, cur)) {
            if (command == MODNET_CMD_SET_LOCAL_CTL) {
                song_set_channel_id(net, ch, slot);
                song_set_voice(net, info, ch);
            }
            net->ctl_num = (ctl >> 8) - 1;
            net->ctl_val = cell.ctl_val;
            modnet_send_ctl(cur, command, net);
        }
    }

    if (fx) {
        fx->slide_active = 0;
        fx->volume_slide = 0;
    }

    const int value = cell.ctl_val;
    switch (ctl & 0xFF) {
    case KVAREL_FX_SLIDE_UP:
    case KVAREL_FX_SLIDE_DOWN:
        if (fx) {
            fx->slide_active = 1;
            fx->target = static_cast<int16_t>((ctl & 0xFF) == KVAREL_FX_SLIDE_UP ? -SONG_SLIDE_LIMIT : SONG_SLIDE_LIMIT);
            if (value)
                fx->slide_speed = static_cast<int16_t>(value);
        }
        break;
    case KVAREL_FX_SLIDE_TO_NOTE:
        if (fx) {
            fx->slide_active = 1;
            if (song_synth_valid(net, cur) && n >= 1 && n <= 127)
                fx->target = static_cast<int16_t>(song_raw_pitch(net, cur, n));
            if (value)
                fx->slide_speed = static_cast<int16_t>(value);
        }
        break;
    case KVAREL_FX_VOLUME_SLIDE:
        if (fx) {
            // Up by the high byte or down by the low byte; the low byte wins.
            if (value >> 8)
                fx->volume_slide = static_cast<int16_t>(value >> 8);
            if (value & 0xFF)
                fx->volume_slide = static_cast<int16_t>(-(value & 0xFF));
        }
        break;
    case KVAREL_FX_LIVE_PITCH:
        // A pitch wheel retunes the live channel's note as a slide does; in a pattern
        // the code does nothing, as any unknown one.
        if (slot == SONG_LIVE_SLOT) {
            cur = info->synth[ch];
            if (song_synth_valid(net, cur) && song_has_handler(net, cur) && !(info->voice[ch] & 0x80)) {
                net->pitch = song_limit_pitch(static_cast<int16_t>(value)) * 4;
                song_set_voice(net, info, ch);
                song_set_channel_id(net, ch, slot);
                modnet_send(cur, MODNET_CMD_SET_PITCH, net);
            }
        }
        break;
    case KVAREL_FX_TEMPO:
        // The playing tempo only: the song's own stays as the user set it.
        if (value < 32)
            e->play_speed.store(value < 1 ? 1 : value, std::memory_order_relaxed);
        else
            e->play_bpm.store(value, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void song_clear_slides(kvarel_engine *e)
{
    for (auto &track : e->fx)
        for (kvarel_fx_state &fx : track) {
            fx.slide_active = 0;
            fx.volume_slide = 0;
        }
}

int song_free_track(const kvarel_engine *e)
{
    for (int t = 0; t < KVAREL_TRACKS; t++)
        if (!e->track_used[t])
            return t;
    return -1;
}

void song_start_slot(kvarel_engine *e, int slot, int pos, int track, int *count)
{
    e->track_used[track] = 1;
    e->infos[slot].track = track;
    e->active[(*count)++] = pos;
}

bool song_contains(const kvarel_pattern_info &info, const kvarel_pattern *p, int line)
{
    return line >= info.x && static_cast<int64_t>(line) < static_cast<int64_t>(info.x) + p->lines;
}

// The active list for `line`, built from scratch: every slot whose range holds the line,
// each on a fresh track. Entries that no longer hold a pattern are passed over.
void song_build_active(kvarel_engine *e, int line)
{
    std::memset(e->track_used, 0, sizeof e->track_used);
    e->scan_pos = -1;
    int count = 0;
    for (int pos = 0; pos < e->sorted_count && count < KVAREL_MAX_ACTIVE; pos++) {
        int slot = song_sorted_slot(e, pos);
        kvarel_pattern *p = song_slot_pattern(e, slot);
        if (!p) {
            e->scan_pos = pos;
            continue;
        }
        if (e->infos[slot].x > line)
            break;
        if (!song_contains(e->infos[slot], p, line)) {
            e->scan_pos = pos;
            continue;
        }
        int track = song_free_track(e);
        if (track < 0)
            break;
        song_start_slot(e, slot, pos, track, &count);
    }
    e->active[count] = -1;
    if (e->patterns)
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i])
                kvarel_set_info_line(&e->infos[i], -1);
    for (int k = 0; k < count; k++) {
        int slot = e->sorted[e->active[k]];
        kvarel_set_info_line(&e->infos[slot], line - e->infos[slot].x);
    }
}

// Starts the slots due at `line` after scan_pos. A slot is due at its first line, or
// later while its range still holds the line when it could not start for want of room
// (more than 63 slots at once). The walk stops at such a slot without passing it, so it
// starts as soon as a place is free.
void song_start_due(kvarel_engine *e, int line, int *count)
{
    for (int pos = e->scan_pos + 1; pos < e->sorted_count; pos++) {
        int slot = song_sorted_slot(e, pos);
        kvarel_pattern *p = song_slot_pattern(e, slot);
        if (!p) {
            e->scan_pos = pos; // emptied while playing
            continue;
        }
        const kvarel_pattern_info &info = e->infos[slot];
        if (info.x > line)
            break;
        if (info.x != line && !song_contains(info, p, line)) {
            e->scan_pos = pos; // already over
            continue;
        }
        if (*count >= KVAREL_MAX_ACTIVE)
            break;
        int track = song_free_track(e);
        if (track < 0)
            break;
        song_start_slot(e, slot, pos, track, count);
    }
}

// The cells of the slot's current line, channel by channel.
void song_play_line(kvarel_engine *e, int slot, const kvarel_pattern *p, kvarel_pattern_info *info)
{
    int row = info->line;
    if (!p->data || row < 0 || row >= p->lines || row >= p->data_ysize)
        return;
    int channels = p->channels;
    if (channels > p->data_xsize)
        channels = p->data_xsize;
    if (channels > KVAREL_CHANNELS)
        channels = KVAREL_CHANNELS;
    // A loaded pattern's block may hold fewer cells than its sizes claim.
    int64_t held = mem_get_size(p->data) / static_cast<int>(sizeof(kvarel_note));
    int64_t first = static_cast<int64_t>(row) * p->data_xsize;
    kvarel_fx_state *fx = (info->track >= 0 && info->track < KVAREL_TRACKS) ? e->fx[info->track] : nullptr;
    for (int ch = 0; ch < channels && first + ch < held; ch++) {
        kvarel_note cell = p->data[first + ch];
        song_process_cell(e, cell, slot, info, ch, fx ? &fx[ch] : nullptr);
    }
}

// One song line: jumps (end of song, end of the looped slot), slots stopping and
// starting, and the cells of every playing slot.
void song_line_step(kvarel_engine *e)
{
    int line = e->line.load(std::memory_order_relaxed) + 1;
    e->line.store(line, std::memory_order_relaxed);

    int target = line >= e->length_lines ? 0 : -1;
    int loop = e->loop_pattern.load(std::memory_order_relaxed);
    if (kvarel_pattern *lp = song_slot_pattern(e, loop))
        if (static_cast<int64_t>(line) >= static_cast<int64_t>(e->infos[loop].x) + lp->lines)
            target = e->infos[loop].x;
    if (target >= 0) {
        for (int k = 0; k < KVAREL_MAX_ACTIVE && e->active[k] >= 0; k++) {
            int slot = song_sorted_slot(e, e->active[k]);
            if (song_slot_pattern(e, slot))
                kvarel_release_slot(slot, e);
        }
        line = target;
        e->line.store(line, std::memory_order_relaxed);
        song_build_active(e, line);
        song_clear_slides(e);
        // Played again from there, at the tempo it started with the first time.
        song_set_play_tempo(e, line);
    }

    // Stop the slots that are over; drop entries whose slot was emptied meanwhile.
    int kept = 0;
    for (int k = 0; k < KVAREL_MAX_ACTIVE && e->active[k] >= 0; k++) {
        int pos = e->active[k];
        e->scan_pos = pos;
        int slot = song_sorted_slot(e, pos);
        kvarel_pattern *p = song_slot_pattern(e, slot);
        if (!p)
            continue;
        if (!song_contains(e->infos[slot], p, line)) {
            kvarel_release_slot(slot, e);
            kvarel_set_info_line(&e->infos[slot], -1);
            continue;
        }
        e->active[kept++] = pos;
    }
    // Track flags follow the kept list, so a dropped entry gives its track back too.
    std::memset(e->track_used, 0, sizeof e->track_used);
    for (int k = 0; k < kept; k++) {
        int track = e->infos[e->sorted[e->active[k]]].track;
        if (track >= 0 && track < KVAREL_TRACKS)
            e->track_used[track] = 1;
    }
    song_start_due(e, line, &kept);
    e->active[kept] = -1;

    for (int k = 0; k < kept; k++) {
        int slot = e->sorted[e->active[k]];
        kvarel_pattern_info *info = &e->infos[slot];
        kvarel_set_info_line(info, line - info->x);
        song_play_line(e, slot, e->patterns[slot], info);
    }
}

// Slides and volume slides, once per tick while playing.
void song_tick_effects(kvarel_engine *e)
{
    modnet_net *net = e->net;
    for (int k = 0; k < KVAREL_MAX_ACTIVE && e->active[k] >= 0; k++) {
        int slot = song_sorted_slot(e, e->active[k]);
        kvarel_pattern *p = song_slot_pattern(e, slot);
        if (!p)
            continue;
        kvarel_pattern_info *info = &e->infos[slot];
        if (info->track < 0 || info->track >= KVAREL_TRACKS)
            continue;
        int channels = p->channels < KVAREL_CHANNELS ? p->channels : KVAREL_CHANNELS;
        for (int ch = 0; ch < channels; ch++) {
            int syn = info->synth[ch];
            if (!song_synth_valid(net, syn))
                continue;
            kvarel_fx_state &fx = e->fx[info->track][ch];
            if (fx.slide_active) {
                // Toward the target without passing it.
                int pitch = fx.pitch, target = fx.target;
                if (pitch < target) {
                    pitch += fx.slide_speed;
                    if (pitch > target)
                        pitch = target;
                } else if (pitch > target) {
                    pitch -= fx.slide_speed;
                    if (pitch < target)
                        pitch = target;
                }
                fx.pitch = song_sat16(pitch);
                net->pitch = song_limit_pitch(fx.pitch) * 4;
                if (song_has_handler(net, syn)) {
                    song_set_voice(net, info, ch);
                    song_set_channel_id(net, ch, slot);
                    modnet_send(syn, MODNET_CMD_SET_PITCH, net);
                }
            }
            if (fx.volume_slide) {
                int vel = fx.velocity + fx.volume_slide;
                fx.velocity = static_cast<int16_t>(vel < 0 ? 0 : (vel > 256 ? 256 : vel));
                if (song_has_handler(net, syn)) {
                    song_set_voice(net, info, ch);
                    song_set_channel_id(net, ch, slot);
                    net->velocity = fx.velocity;
                    modnet_send(syn, MODNET_CMD_SET_VELOCITY, net);
                }
            }
        }
    }
}

// A network sample (1.0 = 1024) as a 16-bit device sample: +-1024 and beyond clip, the
// rest is s * 32.
inline int16_t song_device_sample(int s)
{
    return static_cast<int16_t>(s >= 1024 ? 32767 : (s <= -1024 ? -32768 : s * 32));
}

// Two network channels as interleaved 16-bit stereo frames, the common case of every
// render. With SSE2, 8 frames at a time: clamped to +-1024, then s * 16 added to itself
// with saturation, which gives s * 32 inside the range and 32767 / -32768 at its ends.
void song_write_stereo16(int16_t *dst, const int16_t *left, const int16_t *right, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i hi = _mm_set1_epi16(1024), lo = _mm_set1_epi16(-1024);
    for (; i + 8 <= n; i += 8) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + i));
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + i));
        l = _mm_slli_epi16(_mm_max_epi16(_mm_min_epi16(l, hi), lo), 4);
        r = _mm_slli_epi16(_mm_max_epi16(_mm_min_epi16(r, hi), lo), 4);
        l = _mm_adds_epi16(l, l);
        r = _mm_adds_epi16(r, r);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    for (; i < n; i++) {
        dst[2 * i] = song_device_sample(left[i]);
        dst[2 * i + 1] = song_device_sample(right[i]);
    }
}

// The network's output for frames [at, at + n) of `buffer`: every interleaved channel
// that the output synth has is converted, any further channel is silent.
void song_write_output(void *buffer, int format, int channels, int at, int n, const modnet_net *net)
{
    const modnet_synth *out = (net->synths && net->synths_num > 0) ? &net->synths[0] : nullptr;
    int out_channels = out ? out->input_channels : 0;
    if (format == KVAREL_FORMAT_INT16 && channels == 2 && out_channels >= 2 && out->channels_in[0] &&
        out->channels_in[1]) {
        song_write_stereo16(static_cast<int16_t *>(buffer) + static_cast<int64_t>(at) * 2, out->channels_in[0],
                            out->channels_in[1], n);
        return;
    }
    for (int k = 0; k < channels; k++) {
        const int16_t *src = (k < out_channels && k < MODNET_MAX_CHANNELS) ? out->channels_in[k] : nullptr;
        if (format == KVAREL_FORMAT_INT16) {
            int16_t *dst = static_cast<int16_t *>(buffer) + static_cast<int64_t>(at) * channels + k;
            for (int i = 0; i < n; i++) {
                int s = src ? src[i] : 0;
                // 1024 is full scale: +-1024 and beyond clip, the rest is s * 32.
                dst[static_cast<int64_t>(i) * channels] = song_device_sample(s);
            }
        } else {
            float *dst = static_cast<float *>(buffer) + static_cast<int64_t>(at) * channels + k;
            for (int i = 0; i < n; i++)
                dst[static_cast<int64_t>(i) * channels] = src ? static_cast<float>(src[i]) * (1.0f / 1024.0f) : 0.0f;
        }
    }
}

int song_level(int sample)
{
    int a = sample < 0 ? -sample : sample;
    return (a > 32767 ? 32767 : a) >> 7;
}

// History entries for the frames rendered so far: one per 1/64 second, the line and,
// for 16-bit output, the level of the first two interleaved channels.
void song_write_history(kvarel_engine *e, kvarel_history_half &half, const void *buffer, int format, int channels,
                        int freq, int done, int n)
{
    int64_t end = (static_cast<int64_t>(done) + n) * KVAREL_HISTORY_SIZE / freq;
    if (end > KVAREL_HISTORY_SIZE)
        end = KVAREL_HISTORY_SIZE;
    int line = e->line.load(std::memory_order_relaxed);
    int64_t p = static_cast<int64_t>(done) * SONG_FRAC;
    for (int i = half.count.load(std::memory_order_relaxed); i < end; i++, p += static_cast<int64_t>(freq) * 4) {
        half.line[i].store(line, std::memory_order_relaxed);
        int left = 0, right = 0;
        int64_t frame = p / SONG_FRAC;
        if (format == KVAREL_FORMAT_INT16 && n > 0 && frame < done + n) {
            const int16_t *f = static_cast<const int16_t *>(buffer) + frame * channels;
            left = song_level(f[0]);
            right = song_level(channels > 1 ? f[1] : f[0]);
        }
        half.level[i][0].store(static_cast<uint8_t>(left), std::memory_order_relaxed);
        half.level[i][1].store(static_cast<uint8_t>(right), std::memory_order_relaxed);
    }
    if (end > half.count.load(std::memory_order_relaxed))
        half.count.store(static_cast<int32_t>(end), std::memory_order_relaxed);
}

// After a stop cell: the same cell again as all notes off, live channels free, every
// slide ended.
void song_stopped(kvarel_engine *e, kvarel_note cell, int ch)
{
    cell.note = KVAREL_NOTE_ALL_OFF;
    song_process_cell(e, cell, SONG_LIVE_SLOT, &e->live_info, ch, nullptr);
    std::memset(e->live_info.voice, KVAREL_NO_VOICE, sizeof e->live_info.voice);
    song_clear_slides(e);
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    // Last: the GUI thread owns the playback state again once it sees this.
    e->playing.store(0, std::memory_order_release);
}

// Drains the event ring. Returns 1 when a play cell was taken (the rest of the ring
// waits for the next piece).
int song_drain_events(kvarel_engine *e)
{
    int r = e->event_read.load(std::memory_order_relaxed);
    while (r != e->event_write.load(std::memory_order_acquire)) {
        kvarel_note cell = e->events[r];
        int ch = e->event_channels[r];
        int next = (r + 1) % KVAREL_EVENTS;
        if (cell.note == KVAREL_NOTE_PLAY) {
            e->event_read.store(next, std::memory_order_release);
            return 1;
        }
        if (ch < 0 || ch >= KVAREL_CHANNELS)
            ch = 0; // kvarel_send_event refuses these; the ring is read defensively
        song_process_cell(e, cell, SONG_LIVE_SLOT, &e->live_info, ch, nullptr);
        if (cell.note == KVAREL_NOTE_STOP)
            song_stopped(e, cell, ch);
        e->event_read.store(next, std::memory_order_release);
        r = next;
    }
    return 0;
}

// Drains the live cells at the head of the ring before a render call's first piece, so
// that a note played on the keyboard sounds from the first frame of the next device
// buffer instead of waiting for the next tick boundary (up to a whole tick, longer than
// a short device buffer or than any buffer at a slow tempo). It stops at the first play
// or stop cell: those and everything behind them keep their place at the tick boundary.
void song_drain_live_events(kvarel_engine *e)
{
    int r = e->event_read.load(std::memory_order_relaxed);
    while (r != e->event_write.load(std::memory_order_acquire)) {
        kvarel_note cell = e->events[r];
        if (cell.note == KVAREL_NOTE_PLAY || cell.note == KVAREL_NOTE_STOP)
            return;
        int ch = e->event_channels[r];
        if (ch < 0 || ch >= KVAREL_CHANNELS)
            ch = 0;
        song_process_cell(e, cell, SONG_LIVE_SLOT, &e->live_info, ch, nullptr);
        r = (r + 1) % KVAREL_EVENTS;
        e->event_read.store(r, std::memory_order_release);
    }
}

// Posts a control cell; with `wait_for_room` it waits while the ring is full.
int song_post(kvarel_engine *e, int note, bool wait_for_room)
{
    kvarel_note cell{};
    cell.note = static_cast<uint8_t>(note);
    while (!kvarel_send_event(&cell, 0, e)) {
        if (!wait_for_room)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
}

void song_wait_playing(const kvarel_engine *e, int state)
{
    while (e->playing.load(std::memory_order_acquire) != state)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool song_usable(const kvarel_engine *e) { return e && e->initialized && e->net; }

// Stops a playing sequencer: queues the stop cell and waits for the answer.
void song_stop_playing(kvarel_engine *e)
{
    song_post(e, KVAREL_NOTE_STOP, true);
    song_wait_playing(e, 0);
    std::memset(e->track_used, 0, sizeof e->track_used);
}

// Stopped sequencer: sorted list, active list and slides for the current line.
void song_reposition(kvarel_engine *e)
{
    kvarel_sort_patterns(e);
    song_build_active(e, e->line.load(std::memory_order_relaxed));
    song_clear_slides(e);
}

// Everything the play cell needs, with the sequencer stopped: the line moves back by one
// so that the tick due at once starts the current line. Returns the line to restore
// when the cell cannot be queued.
int song_prepare_play(kvarel_engine *e)
{
    song_reposition(e);
    int line = e->line.load(std::memory_order_relaxed);
    song_set_play_tempo(e, line);
    e->line.store(line - 1, std::memory_order_relaxed);
    e->length_frames = kvarel_get_song_length(e);
    return line;
}

} // namespace

void kvarel_release_slot(int slot, kvarel_engine *engine)
{
    if (!song_usable(engine) || !engine->infos || slot < 0 || slot >= engine->slot_count)
        return;
    for (int ch = 0; ch < KVAREL_CHANNELS; ch++)
        song_channel_off(engine, slot, &engine->infos[slot], ch);
}

void kvarel_render(void *buffer, int format, int channels, int freq, int frames, kvarel_engine *engine)
{
    if (!song_usable(engine))
        return;
    if ((format != KVAREL_FORMAT_INT16 && format != KVAREL_FORMAT_FLOAT) || channels < 1 || freq < 1 || frames < 0 ||
        (!buffer && frames > 0))
        return;
    kvarel_engine *e = engine;
    modnet_net *net = e->net;
    modnet_reset_cpu_usage(net);

    // This call fills half t; readers move to the other half, whose entries describe
    // the previous call and whose start time is now.
    kvarel_history &history = e->history;
    int t = history.toggle.load(std::memory_order_relaxed) & 1;
    kvarel_history_half &half = history.half[t];
    half.count.store(0, std::memory_order_relaxed);
    history.half[t ^ 1].start_time.store(time_ticks(), std::memory_order_relaxed);
    history.toggle.store(t ^ 1, std::memory_order_release);

    int bpm = 0, speed = 0;
    song_ticking_tempo(e, &bpm, &speed);
    int32_t m = song_tick_length(freq, bpm);
    net->tick_size = m;
    net->ticks_per_line = speed;
    if (frames > 0)
        song_drain_live_events(e);
    int done = 0;
    for (;;) {
        // Piece: up to the next tick boundary (rounded up to whole frames), at most
        // 4096 frames. A tick overdue by less than a frame still gets a 1-frame piece.
        int32_t d = m - e->tick_pos;
        int n = d / SONG_FRAC;
        int left = frames - done;
        if (n > left)
            n = left;
        if (n > KVAREL_PIECE_FRAMES)
            n = KVAREL_PIECE_FRAMES;
        if (d & 0xFF)
            n += 1;
        if (n > left)
            n = left;
        if (n > KVAREL_PIECE_FRAMES)
            n = KVAREL_PIECE_FRAMES;
        if (n < 0)
            n = 0;

        if (n > 0) {
            modnet_render_begin(n, net);
            modnet_render(0, n, net);
            song_write_output(buffer, format, channels, done, n, net);
        }
        song_write_history(e, half, buffer, format, channels, freq, done, n);
        e->tick_pos += n * SONG_FRAC;

        if (song_drain_events(e)) {
            // Play: the tick due at once moves the song to its first line.
            e->tick = song_speed(e) - 1;
            e->tick_pos = m;
            e->playing.store(1, std::memory_order_release);
            done += n;
            continue;
        }

        if (e->tick_pos >= m) {
            e->tick_pos -= m;
            // Stopped, ticks only keep time: lines stay, live notes keep sounding.
            if (e->playing.load(std::memory_order_relaxed)) {
                if (++e->tick >= song_speed(e)) {
                    e->tick = 0;
                    song_line_step(e);
                    // The line's cells may have changed the tempo.
                    m = song_tick_length(freq, e->play_bpm.load(std::memory_order_relaxed));
                    net->tick_size = m;
                    net->ticks_per_line = song_speed(e);
                }
                song_tick_effects(e);
            }
        }
        done += n;
        if (done >= frames) {
            modnet_compute_cpu_usage(net);
            return;
        }
    }
}

int kvarel_send_event(const kvarel_note *cell, int channel, kvarel_engine *engine)
{
    if (!engine || !cell || channel < 0 || channel >= KVAREL_CHANNELS)
        return 0;
    int w = engine->event_write.load(std::memory_order_relaxed);
    int next = (w + 1) % KVAREL_EVENTS;
    if (next == engine->event_read.load(std::memory_order_acquire))
        return 0; // full: 63 events wait
    engine->events[w] = *cell;
    engine->event_channels[w] = channel;
    engine->event_write.store(next, std::memory_order_release);
    return 1;
}

void kvarel_stop(kvarel_engine *engine)
{
    if (!engine)
        return;
    if (song_usable(engine)) {
        if (engine->playing.load(std::memory_order_acquire))
            song_stop_playing(engine);
        else
            song_post(engine, KVAREL_NOTE_CLEAN, false);
    }
    std::memset(engine->track_used, 0, sizeof engine->track_used);
}

int kvarel_queue_play(kvarel_engine *engine)
{
    if (!song_usable(engine) || engine->playing.load(std::memory_order_acquire))
        return 0;
    kvarel_engine *e = engine;
    int line = song_prepare_play(e);
    if (!song_post(e, KVAREL_NOTE_PLAY, false)) {
        e->line.store(line, std::memory_order_relaxed);
        dprint("SOUND: event queue full, play not queued\n");
        return 0;
    }
    return 1;
}

void kvarel_play(kvarel_engine *engine)
{
    if (!song_usable(engine))
        return;
    kvarel_engine *e = engine;
    if (!e->playing.load(std::memory_order_acquire)) {
        song_prepare_play(e);
        song_post(e, KVAREL_NOTE_PLAY, true);
        song_wait_playing(e, 1);
    }
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    e->play_start_time = time_ticks();
}

void kvarel_set_position(int line, kvarel_engine *engine)
{
    if (!song_usable(engine))
        return;
    kvarel_engine *e = engine;
    bool was_playing = e->playing.load(std::memory_order_acquire) != 0;
    if (was_playing)
        song_stop_playing(e);
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    e->line.store(line, std::memory_order_relaxed);
    song_reposition(e);
    if (was_playing)
        kvarel_play(e);
}

void kvarel_play_from_beginning(kvarel_engine *engine)
{
    if (!song_usable(engine))
        return;
    kvarel_engine *e = engine;
    if (e->playing.load(std::memory_order_acquire))
        song_stop_playing(e);
    e->loop_pattern.store(-1, std::memory_order_relaxed);
    e->line.store(0, std::memory_order_relaxed);
    song_reposition(e);
    kvarel_play(e);
}

// History entry for the present moment: ((now - start) * 64) / 1000 into the half the
// readers use, limited to the last entry written (entry 0 when none is).
static int song_history_entry(const kvarel_engine *e, const kvarel_history_half **half)
{
    int t = e->history.toggle.load(std::memory_order_acquire) & 1;
    *half = &e->history.half[t];
    int count = (*half)->count.load(std::memory_order_relaxed);
    if (count <= 0)
        return 0;
    uint32_t elapsed = time_ticks() - (*half)->start_time.load(std::memory_order_relaxed);
    uint64_t entry = static_cast<uint64_t>(elapsed) * KVAREL_HISTORY_SIZE / 1000;
    return entry >= static_cast<uint64_t>(count) ? count - 1 : static_cast<int>(entry);
}

int kvarel_get_current_line(kvarel_engine *engine)
{
    if (!engine)
        return 0;
    const kvarel_history_half *half;
    int entry = song_history_entry(engine, &half);
    return half->line[entry].load(std::memory_order_relaxed);
}

int kvarel_get_level(int channel, kvarel_engine *engine)
{
    if (!engine || channel < 0 || channel > 1)
        return 0;
    const kvarel_history_half *half;
    int entry = song_history_entry(engine, &half);
    // Channel 0 reads the second interleaved sample, channel 1 the first.
    return half->level[entry][channel == 0 ? 1 : 0].load(std::memory_order_relaxed);
}

int kvarel_get_song_length(kvarel_engine *engine) { return kvarel_get_line_frame(INT_MAX, engine); }

int kvarel_get_song_lines(kvarel_engine *engine)
{
    if (!engine || !engine->patterns)
        return 0;
    int64_t length = 0;
    for (int i = 0; i < engine->slot_count; i++)
        if (engine->patterns[i]) {
            int64_t end = static_cast<int64_t>(engine->infos[i].x) + engine->patterns[i]->lines;
            if (end > length)
                length = end;
        }
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int kvarel_get_line_frame(int upto_line, kvarel_engine *engine)
{
    if (!engine || !engine->patterns)
        return 0;
    kvarel_engine *e = engine;
    int64_t length = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i]) {
            int64_t end = static_cast<int64_t>(e->infos[i].x) + e->patterns[i]->lines;
            if (end > length)
                length = end;
        }
    if (length <= 0)
        return 0;
    if (length > INT_MAX) {
        dprint("ERROR: song of %d lines and more is too long to measure\n", INT_MAX);
        return INT_MAX;
    }
    int lines = static_cast<int>(length);
    // Tempo changes per song line; 0 = none. Values are kept in 8 bits, so a tempo
    // above 255 enters the length modulo 256 while playback uses it whole.
    auto *bpm_at = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, lines, "kvarel_get_song_length"));
    auto *speed_at = static_cast<uint8_t *>(mem_new(MEM_DYNAMIC, lines, "kvarel_get_song_length"));
    if (!bpm_at || !speed_at) {
        mem_free(bpm_at);
        mem_free(speed_at);
        return 0;
    }
    std::memset(bpm_at, 0, static_cast<size_t>(lines));
    std::memset(speed_at, 0, static_cast<size_t>(lines));
    int bpm = e->bpm.load(std::memory_order_relaxed);
    int speed = e->speed.load(std::memory_order_relaxed);
    bpm_at[0] = static_cast<uint8_t>(bpm);
    speed_at[0] = static_cast<uint8_t>(speed);

    for (int i = 0; i < e->slot_count; i++) {
        const kvarel_pattern *p = e->patterns[i];
        if (!p || !p->data)
            continue;
        int channels = p->channels;
        if (channels > p->data_xsize)
            channels = p->data_xsize;
        if (channels > KVAREL_CHANNELS)
            channels = KVAREL_CHANNELS;
        int64_t held = mem_get_size(p->data) / static_cast<int>(sizeof(kvarel_note));
        for (int k = 0; k < p->lines && k < p->data_ysize; k++) {
            int64_t line = static_cast<int64_t>(e->infos[i].x) + k;
            if (line < 0)
                continue;
            for (int ch = 0; ch < channels; ch++) {
                int64_t at = static_cast<int64_t>(k) * p->data_xsize + ch;
                if (at >= held)
                    break;
                const kvarel_note &cell = p->data[at];
                if ((cell.ctl & 0xFF) != KVAREL_FX_TEMPO)
                    continue;
                int value = cell.ctl_val;
                if (value >= 32)
                    bpm_at[line] = static_cast<uint8_t>(value);
                else
                    speed_at[line] = static_cast<uint8_t>(value < 2 ? 1 : value);
            }
        }
    }

    int freq = e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : KVAREL_DEFAULT_FREQ;
    int64_t total = 0;
    for (int line = 0; line < lines && line < upto_line; line++) {
        if (bpm_at[line])
            bpm = bpm_at[line];
        if (speed_at[line])
            speed = speed_at[line];
        total += static_cast<int64_t>(speed < 1 ? 1 : speed) * song_tick_length(freq, bpm);
    }
    mem_free(bpm_at);
    mem_free(speed_at);
    total >>= 8;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}
