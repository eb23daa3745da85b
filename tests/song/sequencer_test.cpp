// The sequencer, driven on the test's own thread: pieces and tick timing, lines and
// jumps, cell processing (notes, velocities, controllers, effects), the event ring,
// output conversion, the playback history and the song length. The song probe records
// every command with the frame at which it arrived.
#include <gtest/gtest.h>

#include "song_probe.h"

using namespace song_test;

namespace {

constexpr int TICK = 882;  // frames per tick at 44100 Hz, bpm 125
constexpr int LINE = 5292; // frames per line at speed 6
constexpr int PROBE = PROBE_SYNTH;

// A song with one pattern of `lines` x `channels` at x 0 whose play cell is queued.
struct playing_song : test_engine {
    int slot;
    explicit playing_song(int lines = 32, int channels = 1, int probes = 1) : test_engine(0, probes)
    {
        slot = kvarel_new_pattern(lines, channels, 0, 0, e);
    }
    void play() { ASSERT_EQ(kvarel_queue_play(e), 1); }
};

std::vector<int> notes_of(const std::vector<probe_event> &events)
{
    std::vector<int> out;
    for (const probe_event &ev : events)
        out.push_back(ev.note);
    return out;
}

} // namespace

TEST(SongSequencer, PlayStartsAfterTheTickInProgressAndLinesFollowEvery5292Frames)
{
    playing_song s;
    for (int line = 0; line < 4; line++)
        s.cell(s.slot, line, 0) = note_cell(49 + line, PROBE);
    s.play();
    s.render(LINE * 4, 1000); // calls that end mid-tick

    auto on = probe_events(MODNET_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 4u);
    for (int line = 0; line < 4; line++) {
        EXPECT_EQ(on[line].frame, TICK + line * LINE) << line;
        EXPECT_EQ(on[line].note, 48 + line);
        EXPECT_EQ(on[line].channel_id, 0); // channel 0 of slot 0
    }
    // Each new note first releases the one before it on the channel.
    auto off = probe_events(MODNET_CMD_NOTE_OFF);
    ASSERT_EQ(off.size(), 3u);
    EXPECT_EQ(off[0].frame, TICK + LINE);
    EXPECT_EQ(off[0].synth_channel, 1);
    EXPECT_EQ(s->infos[s.slot].voice[0], 4);
    EXPECT_EQ(s->infos[s.slot].synth[0], 1);
    EXPECT_EQ(s->playing, 1);
    EXPECT_EQ(s->line, 3);
    EXPECT_EQ(s->net->tick_size, 225792);
    EXPECT_EQ(s->net->ticks_per_line, 6);
}

TEST(SongSequencer, PiecesEndAtTickBoundariesAndNeverExceed4096Frames)
{
    struct piece_case {
        int freq, bpm, frames;
        std::vector<int> pieces;
    };
    const piece_case cases[] = {
        {44100, 125, 2000, {882, 882, 236}},
        {44100, 140, 3000, {788, 787, 788, 637}}, // a tick of 787.5 frames
        {96000, 32, 16000, {4096, 3404, 4096, 3404, 1000}}, // a tick of 7500 frames
    };
    for (const piece_case &c : cases) {
        test_engine t(0, 1);
        t->bpm = c.bpm;
        std::vector<int16_t> buffer(static_cast<size_t>(c.frames) * 2);
        kvarel_render(buffer.data(), KVAREL_FORMAT_INT16, 2, c.freq, c.frames, t.e);
        ASSERT_EQ(probe.piece_count, static_cast<int>(c.pieces.size())) << c.bpm;
        for (size_t i = 0; i < c.pieces.size(); i++)
            EXPECT_EQ(probe.pieces[i], c.pieces[i]) << c.bpm << " piece " << i;
    }
}

TEST(SongSequencer, NotePitchAndVelocity)
{
    struct pitch_case {
        int note, finetune, relative, pitch;
    };
    const pitch_case cases[] = {
        {60, 0, 0, (7680 - 59 * 64) * 4},
        {49, 0, 0, 18432},  // C of octave 4
        {49, 0, 12, 15360}, // a relative octave equals note 61
        {61, 0, 0, 15360},
        {1, 0, 0, 7679 * 4}, // 7680 is limited to 7679
        {1, 4, 0, 7679 * 4},
        {1, 8, 0, 7678 * 4},
        {49, 255, 0, (4608 - 63) * 4},
        {49, -255, 0, (4608 + 63) * 4},
        {49, -3, 0, 4608 * 4}, // finetune / 4 truncates toward zero
        {127, 0, 128, (7680 - 126 * 64 - 128 * 64) * 4},
        {49, 0, -128, 7679 * 4},
    };
    test_engine t(0, 1);
    for (const pitch_case &c : cases) {
        t->net->synths[1].finetune = c.finetune;
        t->net->synths[1].relative_note = c.relative;
        t.send(c.note, PROBE);
        t.render(1);
        auto on = probe_events(MODNET_CMD_NOTE_ON);
        ASSERT_FALSE(on.empty());
        EXPECT_EQ(on.back().note, c.note - 1);
        EXPECT_EQ(on.back().pitch, c.pitch) << c.note << " " << c.finetune << " " << c.relative;
        EXPECT_EQ(on.back().velocity, 256);
        EXPECT_EQ(on.back().channel_id, live_id(0));
    }

    const int velocities[][2] = {{0, 256}, {1, 0}, {2, 2}, {65, 128}, {129, 256}, {255, 256}};
    for (auto [byte, velocity] : velocities) {
        t.send(49, PROBE, byte);
        t.render(1);
        EXPECT_EQ(probe_events(MODNET_CMD_NOTE_ON).back().velocity, velocity) << byte;
    }
}

TEST(SongSequencer, LiveChannelsKeepTheirVoices)
{
    test_engine t(0, 1);
    t.send(49, PROBE, 0, 0, 0, 3);
    t.render(1);
    EXPECT_EQ(t->live_info.voice[3], 1);
    EXPECT_EQ(t->live_info.synth[3], 1);

    t.send(0, 0, 11, 0, 0, 3); // velocity change of the note on channel 3
    t.send(KVAREL_NOTE_OFF, 0, 0, 0, 0, 3);
    t.send(KVAREL_NOTE_OFF, 0, 0, 0, 0, 3); // nothing left to release
    t.render(1);
    auto vel = probe_events(MODNET_CMD_SET_VELOCITY);
    ASSERT_EQ(vel.size(), 1u);
    EXPECT_EQ(vel[0].velocity, 20);
    EXPECT_EQ(vel[0].synth_channel, 1);
    EXPECT_EQ(vel[0].channel_id, live_id(3));
    auto off = probe_events(MODNET_CMD_NOTE_OFF);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].synth_channel, 1);
    EXPECT_EQ(off[0].channel_id, live_id(3));
    EXPECT_EQ(t->live_info.voice[3], 0x81);
}

TEST(SongSequencer, ControllerCommandsAndDefaultMappings)
{
    struct ctl_case {
        kvarel_note cell;
        int handled; // the probe's answer
        int command, ctl_num, ctl_val;
        int scaled, direct; // controller values afterwards
    };
    const int G = MODNET_CMD_SET_GLOBAL_CTL, L = MODNET_CMD_SET_LOCAL_CTL;
    const ctl_case cases[] = {
        {note_cell(0, PROBE, 0, 0x0100, 0x4000), 0, G, 0, 0x4000, 128, 3},
        {note_cell(0, PROBE, 0, 0x0100, 0x8000), 0, G, 0, 0x8000, 256, 3},
        {note_cell(0, PROBE, 0, 0x0100, 0xFFFF), 0, G, 0, 0xFFFF, 256, 3}, // limited to 0x8000
        {note_cell(0, PROBE, 0, 0x0100, 0), 0, G, 0, 0, 0, 3},
        {note_cell(0, PROBE, 0, 0x0200, 0), 0, G, 1, 0, 10, 1},   // direct: raised to the minimum
        {note_cell(0, PROBE, 0, 0x0200, 40), 0, G, 1, 40, 10, 16}, // lowered to the maximum
        {note_cell(0, PROBE, 0, 0x0200, 7), 0, G, 1, 7, 10, 7},
        {note_cell(0, 0, 0, 0x0100, 0x2000), 0, L, 0, 0x2000, 64, 3},  // no synth: the channel's
        {note_cell(49, PROBE, 0, 0x0100, 0x1000), 0, L, 0, 0x1000, 32, 3}, // with a note: local
        {note_cell(0, PROBE, 0, 0x0100, 0x4000), 1, G, 0, 0x4000, 10, 3},  // handled by the module
        {note_cell(0, PROBE, 0, 0x0500, 0x4000), 0, G, 4, 0x4000, 10, 3},  // not registered
    };
    for (const ctl_case &c : cases) {
        test_engine t(0, 1);
        t.send(49, PROBE); // channel 0 now holds voice 1 of the probe
        t.render(1);
        probe.ctl_result = c.handled;
        kvarel_send_event(&c.cell, 0, t.e);
        t.render(1);
        auto events = probe_events(c.command);
        ASSERT_EQ(events.size(), 1u) << c.cell.ctl << " " << c.cell.ctl_val;
        EXPECT_EQ(events[0].ctl_num, c.ctl_num);
        EXPECT_EQ(events[0].ctl_val, c.ctl_val);
        if (c.command == L) {
            EXPECT_EQ(events[0].channel_id, live_id(0));
            // With a note the event goes to the voice just started (2), else to voice 1.
            EXPECT_EQ(events[0].synth_channel, c.cell.note ? 2 : 1);
        }
        auto *d = static_cast<probe_synth *>(t->net->synths[1].data);
        EXPECT_EQ(d->scaled, c.scaled) << c.cell.ctl << " " << c.cell.ctl_val;
        EXPECT_EQ(d->direct, c.direct) << c.cell.ctl << " " << c.cell.ctl_val;
    }
}

TEST(SongSequencer, OutputConversion)
{
    struct sample_case {
        int16_t net;
        int16_t pcm;
        float real;
    };
    const sample_case cases[] = {
        {0, 0, 0.0f},
        {1, 32, 0.0009765625f},
        {-1, -32, -0.0009765625f},
        {500, 16000, 0.48828125f},
        {1023, 32736, 0.9990234375f},
        {-1023, -32736, -0.9990234375f},
        {1024, 32767, 1.0f},
        {-1024, -32768, -1.0f},
        {1025, 32767, 1.0009765625f},
        {32767, 32767, 31.9990234375f},
        {-32768, -32768, -32.0f},
    };
    test_engine t(0, 1);
    for (const sample_case &c : cases) {
        probe.out[0] = c.net;
        probe.out[1] = static_cast<int16_t>(-c.net / 2);
        int16_t pcm[4] = {7, 7, 7, 7};
        kvarel_render(pcm, KVAREL_FORMAT_INT16, 2, 44100, 2, t.e);
        EXPECT_EQ(pcm[0], c.pcm) << c.net;
        EXPECT_EQ(pcm[2], c.pcm) << c.net;
        float real[6] = {7, 7, 7, 7, 7, 7};
        kvarel_render(real, KVAREL_FORMAT_FLOAT, 2, 44100, 3, t.e);
        EXPECT_EQ(real[0], c.real) << c.net;
        EXPECT_EQ(real[4], c.real) << c.net;
        EXPECT_EQ(real[1], static_cast<float>(-c.net / 2) / 1024.0f) << c.net;
    }

    // Channels beyond the output synth's two are silent; a mono buffer takes channel 0.
    probe.out[0] = 100;
    probe.out[1] = 200;
    int16_t quad[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    kvarel_render(quad, KVAREL_FORMAT_INT16, 4, 44100, 2, t.e);
    const int16_t quad_expected[8] = {3200, 6400, 0, 0, 3200, 6400, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(quad[i], quad_expected[i]) << i;
    int16_t mono[3] = {7, 7, 7};
    kvarel_render(mono, KVAREL_FORMAT_INT16, 1, 44100, 3, t.e);
    for (int16_t v : mono)
        EXPECT_EQ(v, 3200);

    // Nothing is written for a bad format, a null or an unusable engine.
    int16_t untouched[2] = {7, 7};
    kvarel_render(untouched, 2, 2, 44100, 1, t.e);
    kvarel_render(untouched, KVAREL_FORMAT_INT16, 2, 44100, 1, nullptr);
    kvarel_engine closed{};
    kvarel_render(untouched, KVAREL_FORMAT_INT16, 2, 44100, 1, &closed);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 7);
}

TEST(SongSequencer, SongLoopsAndHeldNotesAreReleasedOnTheJump)
{
    playing_song s;
    s.cell(s.slot, 0, 0) = note_cell(49, PROBE);
    s.cell(s.slot, 31, 0) = note_cell(61, PROBE);
    s.play();
    const int jump = TICK + 32 * LINE;
    s.render(jump + LINE);

    auto events = probe_events();
    std::vector<probe_event> at_jump;
    for (const probe_event &ev : events)
        if (ev.frame == jump)
            at_jump.push_back(ev);
    ASSERT_EQ(at_jump.size(), 2u);
    EXPECT_EQ(at_jump[0].command, MODNET_CMD_NOTE_OFF);
    EXPECT_EQ(at_jump[0].synth_channel, 2); // the note of line 31
    EXPECT_EQ(at_jump[1].command, MODNET_CMD_NOTE_ON);
    EXPECT_EQ(at_jump[1].note, 48); // line 0 again
    EXPECT_EQ(s->line, 1);
}

TEST(SongSequencer, LoopedSlotReturnsToItsStart)
{
    test_engine t(0, 1);
    int whole = kvarel_new_pattern(64, 1, 0, 0, t.e);
    int looped = kvarel_new_pattern(16, 1, 16, 0, t.e);
    for (int line = 0; line < 64; line++)
        t.cell(whole, line, 0) = note_cell(line + 1, PROBE);
    kvarel_set_position(16, t.e);
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    t->loop_pattern = looped;
    t.render(TICK + 40 * LINE - 1); // 40 lines: a line due at the very end would be a 41st

    std::vector<int> expected;
    for (int i = 0; i < 40; i++)
        expected.push_back(16 + i % 16);
    EXPECT_EQ(notes_of(probe_events(MODNET_CMD_NOTE_ON)), expected);
}

TEST(SongSequencer, TempoEffect)
{
    struct tempo_case {
        int value, bpm, speed;
    };
    const tempo_case cases[] = {{7, 125, 7}, {140, 140, 6}, {0, 125, 1}, {1, 125, 1},
                                {31, 125, 31}, {32, 32, 6}, {300, 300, 6}};
    for (const tempo_case &c : cases) {
        test_engine t(0, 1);
        t.send(0, 0, 0, KVAREL_FX_TEMPO, c.value); // live cells apply it too
        t.render(1);
        EXPECT_EQ(t->play_bpm, c.bpm) << c.value;
        EXPECT_EQ(t->play_speed, c.speed) << c.value;
        EXPECT_EQ(t->bpm, 125) << "the song's own tempo stays";
        EXPECT_EQ(t->speed, 6);
    }

    // In a pattern the new tempo times the line it is on: bpm 150 makes 735-frame ticks,
    // speed 3 makes 3-tick lines.
    const int line_one[][2] = {{150, TICK + 6 * 735}, {3, TICK + 3 * TICK}};
    for (auto [value, frame] : line_one) {
        playing_song s;
        s.cell(s.slot, 0, 0) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, value);
        s.cell(s.slot, 1, 0) = note_cell(49, PROBE);
        s.play();
        s.render(2 * LINE);
        auto on = probe_events(MODNET_CMD_NOTE_ON);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].frame, frame) << value;
    }
}

// Tempo cells change the playing tempo, never the song's own: playback from line 0 (a
// new start, or the song coming round again) starts at the song's tempo, playback from
// a later line at the tempo the cells before it set. Line 1 sets bpm 150 (735-frame
// ticks), line 2 speed 3; every line plays a note, so the gaps between notes are the
// line lengths.
TEST(SongSequencer, TempoCellsChangeThePlayingTempoOnly)
{
    playing_song s(5);
    for (int line = 0; line < 5; line++)
        s.cell(s.slot, line, 0) = note_cell(49 + line, PROBE);
    s.cell(s.slot, 1, 0).ctl = KVAREL_FX_TEMPO;
    s.cell(s.slot, 1, 0).ctl_val = 150;
    s.cell(s.slot, 2, 0).ctl = KVAREL_FX_TEMPO;
    s.cell(s.slot, 2, 0).ctl_val = 3;
    const int at150 = 6 * 735, at150_speed3 = 3 * 735;
    auto gaps_from = [&](int line, int notes) {
        probe_reset();
        kvarel_set_position(line, s.e);
        s.play();
        s.render(TICK + 8 * LINE);
        kvarel_note stop{};
        stop.note = KVAREL_NOTE_STOP;
        kvarel_send_event(&stop, 0, s.e);
        s.render(1);
        std::vector<int> gaps;
        auto on = probe_events(MODNET_CMD_NOTE_ON);
        for (size_t i = 1; i < on.size() && static_cast<int>(i) < notes; i++)
            gaps.push_back(static_cast<int>(on[i].frame - on[i - 1].frame));
        return gaps;
    };
    // Through the end and round again: line 0 returns to the song's tempo.
    const std::vector<int> from_start = {LINE, at150, at150_speed3, at150_speed3, at150_speed3, LINE, at150};
    EXPECT_EQ(gaps_from(0, 8), from_start);
    EXPECT_EQ(s->bpm, 125);
    EXPECT_EQ(s->speed, 6);
    // Stopped, ticks keep time at the song's tempo again.
    s.render(1);
    EXPECT_EQ(s->net->tick_size, 225792);
    EXPECT_EQ(s->net->ticks_per_line, 6);
    // A second start from line 0 plays as the first did; one from line 3 at 150, speed 3.
    EXPECT_EQ(gaps_from(0, 8), from_start);
    EXPECT_EQ(gaps_from(3, 3), (std::vector<int>{at150_speed3, at150_speed3}));
    EXPECT_EQ(s->bpm, 125);
    EXPECT_EQ(s->speed, 6);
}

TEST(SongSequencer, VolumeSlidePerTick)
{
    struct slide_case {
        int vel_byte, value;
        std::vector<int> velocities; // the six ticks of the line
    };
    const slide_case cases[] = {
        {121, 0x0400, {244, 248, 252, 256, 256, 256}},
        {121, 0x0403, {237, 234, 231, 228, 225, 222}}, // the low byte wins
        {5, 0x0003, {5, 2, 0, 0, 0, 0}},
    };
    for (const slide_case &c : cases) {
        playing_song s;
        s.cell(s.slot, 0, 0) = note_cell(49, PROBE, c.vel_byte, KVAREL_FX_VOLUME_SLIDE, c.value);
        s.play();
        s.render(TICK + 2 * LINE);
        auto vel = probe_events(MODNET_CMD_SET_VELOCITY);
        ASSERT_EQ(vel.size(), 6u) << c.value; // none on line 1: its cell ends the slide
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(vel[i].velocity, c.velocities[i]) << c.value << " tick " << i;
            EXPECT_EQ(vel[i].frame, TICK + i * TICK);
            EXPECT_EQ(vel[i].synth_channel, 1);
            EXPECT_EQ(vel[i].channel_id, 0);
        }
    }
}

TEST(SongSequencer, PitchSlides)
{
    playing_song s(8, 2);
    // Channel 0: up by 16, down again (speed kept), then to note 51 at 40 per tick.
    s.cell(s.slot, 0, 0) = note_cell(49, PROBE);
    s.cell(s.slot, 1, 0) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_UP, 16);
    s.cell(s.slot, 2, 0) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 0);
    s.cell(s.slot, 3, 0) = note_cell(51, PROBE, 0, KVAREL_FX_SLIDE_TO_NOTE, 40);
    // Channel 1: a slide down stops at 7680, which is sent as 7679.
    s.cell(s.slot, 0, 1) = note_cell(2, PROBE, 0, KVAREL_FX_SLIDE_DOWN, 30);
    s.play();
    s.render(TICK + 4 * LINE);

    std::vector<int> ch0, ch1;
    for (const probe_event &ev : probe_events(MODNET_CMD_SET_PITCH))
        (ev.channel_id == 0 ? ch0 : ch1).push_back(ev.pitch / 4);
    const std::vector<int> expected0 = {4592, 4576, 4560, 4544, 4528, 4512,  // up
                                        4528, 4544, 4560, 4576, 4592, 4608,  // down
                                        4568, 4528, 4488, 4480, 4480, 4480}; // to 7680 - 50 * 64
    EXPECT_EQ(ch0, expected0);
    const std::vector<int> expected1 = {7646, 7676, 7679, 7679, 7679, 7679};
    EXPECT_EQ(ch1, expected1);
    EXPECT_EQ(probe_events(MODNET_CMD_NOTE_ON).size(), 2u); // a slide to a note starts none
}

TEST(SongSequencer, SlideTargetUsesTheSynthTheStepsLeaveCurrent)
{
    // Probe 2 (synth byte 3) is tuned a semitone up; the channel plays probe 1.
    playing_song s(8, 1, 2);
    s->net->synths[2].finetune = 256;
    s.cell(s.slot, 0, 0) = note_cell(49, PROBE);
    s.cell(s.slot, 1, 0) = note_cell(51, PROBE + 1, 100, KVAREL_FX_SLIDE_TO_NOTE, 1000); // with velocity
    s.cell(s.slot, 2, 0) = note_cell(49, PROBE);
    s.cell(s.slot, 3, 0) = note_cell(51, PROBE + 1, 0, KVAREL_FX_SLIDE_TO_NOTE, 1000); // without
    s.play();
    s.render(TICK + 4 * LINE);
    auto pitch = probe_events(MODNET_CMD_SET_PITCH);
    ASSERT_EQ(pitch.size(), 12u);
    EXPECT_EQ(pitch[0].synth, 1); // the slide drives the channel's synth
    EXPECT_EQ(pitch[0].pitch, 4480 * 4);
    EXPECT_EQ(pitch[6].synth, 1);
    EXPECT_EQ(pitch[6].pitch, (4480 - 64) * 4);
}

TEST(SongSequencer, EventRingHoldsSixtyThreeEvents)
{
    test_engine t(0, 1);
    kvarel_note cell = note_cell(1, PROBE);
    for (int i = 0; i < 63; i++) {
        cell.note = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(kvarel_send_event(&cell, i % 16, t.e), 1) << i;
    }
    EXPECT_EQ(kvarel_send_event(&cell, 0, t.e), 0); // the 64th is dropped
    EXPECT_EQ(kvarel_send_event(&cell, 16, t.e), 0);
    EXPECT_EQ(kvarel_send_event(&cell, -1, t.e), 0);
    t.render(1);
    auto on = probe_events(MODNET_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 63u);
    for (int i = 0; i < 63; i++) {
        EXPECT_EQ(on[i].note, i);
        EXPECT_EQ(on[i].channel_id, live_id(i % 16));
    }
    EXPECT_EQ(kvarel_send_event(&cell, 0, t.e), 1); // room again
}

TEST(SongSequencer, StopCellAndCleanCell)
{
    playing_song s;
    s.cell(s.slot, 0, 0) = note_cell(49, PROBE);
    s.play();
    s.render(LINE);
    s.send(60, PROBE, 0, 0, 0, 5);
    s->loop_pattern = s.slot;
    s->fx[0][0].slide_active = 1;
    s->fx[0][0].volume_slide = 4;
    s.send(KVAREL_NOTE_STOP, 0);
    s.render(1);
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(s->loop_pattern, -1);
    EXPECT_EQ(s->live_info.voice[5], 255);
    EXPECT_EQ(s->fx[0][0].slide_active, 0);
    EXPECT_EQ(s->fx[0][0].volume_slide, 0);
    EXPECT_EQ(probe_events(MODNET_CMD_ALL_NOTES_OFF).size(), 1u);

    // Stopped, lines no longer move; kvarel_stop cleans every synth.
    int line = s->line;
    s.render(3 * LINE);
    EXPECT_EQ(s->line, line);
    kvarel_stop(s.e);
    s.render(1);
    EXPECT_EQ(probe_events(MODNET_CMD_CLEAN).size(), 1u);
}

TEST(SongSequencer, SixteenChannelsPlay)
{
    playing_song s(1, 16);
    kvarel_new_pattern(8, 1, 0, 0, s.e); // the song goes on after the one-line pattern
    for (int ch = 0; ch < 16; ch++)
        s.cell(s.slot, 0, ch) = note_cell(30 + ch, PROBE);
    s.cell(s.slot, 0, 15).ctl = KVAREL_FX_VOLUME_SLIDE;
    s.cell(s.slot, 0, 15).ctl_val = 0x0001;
    s.play();
    s.render(TICK + LINE + 10);

    auto on = probe_events(MODNET_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 16u);
    for (int ch = 0; ch < 16; ch++) {
        EXPECT_EQ(on[ch].channel_id, ch);
        EXPECT_EQ(on[ch].note, 29 + ch);
    }
    auto vel = probe_events(MODNET_CMD_SET_VELOCITY);
    ASSERT_EQ(vel.size(), 6u);
    EXPECT_EQ(vel[5].channel_id, 15);
    EXPECT_EQ(vel[5].velocity, 250);
    // The one-line pattern is over at line 1: all sixteen notes are released.
    auto off = probe_events(MODNET_CMD_NOTE_OFF);
    ASSERT_EQ(off.size(), 16u);
    EXPECT_EQ(off[15].channel_id, 15);
    EXPECT_EQ(off[15].synth_channel, 16);
    EXPECT_EQ(s->infos[s.slot].line, -1);
}

TEST(SongSequencer, SlotsBeyondSixtyThreeStartWhenAPlaceIsFree)
{
    test_engine t(0, 1);
    for (int i = 0; i < 63; i++) {
        int slot = kvarel_new_pattern(1, 1, 0, 0, t.e);
        t.cell(slot, 0, 0) = note_cell(10, PROBE);
    }
    for (int i = 0; i < 7; i++) {
        int slot = kvarel_new_pattern(4, 1, 0, 0, t.e);
        t.cell(slot, 1, 0) = note_cell(100, PROBE);
        t.cell(slot, 0, 0) = note_cell(90, PROBE);
    }
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    t.render(TICK + LINE / 2);
    EXPECT_EQ(probe_events(MODNET_CMD_NOTE_ON).size(), 63u);
    EXPECT_EQ(t->active[63], -1);

    t.render(LINE);
    auto on = probe_events(MODNET_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 70u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(on[63 + i].note, 99) << i; // joined at their line 1
        EXPECT_EQ(on[63 + i].channel_id, (63 + i) << 16);
    }
    EXPECT_EQ(probe_events(MODNET_CMD_NOTE_OFF).size(), 63u);
}

TEST(SongSequencer, PatternRemovedWhilePlaying)
{
    test_engine t(0, 1);
    int first = kvarel_new_pattern(8, 1, 0, 0, t.e);
    int later = kvarel_new_pattern(4, 1, 2, 0, t.e);
    t.cell(first, 0, 0) = note_cell(49, PROBE);
    t.cell(later, 0, 0) = note_cell(52, PROBE);
    t.cell(later, 1, 0) = note_cell(53, PROBE);
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    t.render(TICK + LINE / 2);
    ASSERT_EQ(probe_events(MODNET_CMD_NOTE_ON).size(), 1u);

    // Its note is released at once, and the slots after it still start.
    kvarel_remove_pattern(first, t.e);
    auto off = probe_events(MODNET_CMD_NOTE_OFF);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].synth_channel, 1);
    t.render(2 * LINE);
    kvarel_compact_slots(t.e);
    t.render(LINE);
    EXPECT_EQ(notes_of(probe_events(MODNET_CMD_NOTE_ON)), (std::vector<int>{48, 51, 52}));
    EXPECT_EQ(probe_events(MODNET_CMD_NOTE_ON).back().channel_id, 0); // slot 1 is now slot 0
}

TEST(SongSequencer, HistoryLinesAndLevels)
{
    playing_song s;
    s.play();
    probe.out[0] = 512;   // 16384: level 128
    probe.out[1] = -1024; // -32768: level 255
    s.render(44100, 44100);
    s.render(1, 1);
    // Readers use the previous call: 64 entries, one per 1/64 s.
    const kvarel_history_half &half = s->history.half[s->history.toggle & 1];
    ASSERT_EQ(half.count, 64);
    // An entry is written by the piece that completes its 1/64 s: entry 0 by the tick
    // before the song starts, entry 7 (5512.5 frames) by [5292, 6174) of line 0, entry 8
    // by [6174, 7056) of line 1.
    EXPECT_EQ(half.line[0], -1);
    EXPECT_EQ(half.line[1], 0);
    EXPECT_EQ(half.line[7], 0);
    EXPECT_EQ(half.line[8], 1);
    EXPECT_EQ(half.level[10][0], 128);
    EXPECT_EQ(half.level[10][1], 255);
    // Channel 0 reads the second interleaved sample, channel 1 the first.
    EXPECT_EQ(kvarel_get_level(0, s.e), 255);
    EXPECT_EQ(kvarel_get_level(1, s.e), 128);
    EXPECT_EQ(kvarel_get_level(2, s.e), 0);

    // Stopped, the line is constant and the display reads it back.
    s.send(KVAREL_NOTE_STOP, 0);
    s.render(2000);
    s.render(2000);
    EXPECT_EQ(kvarel_get_current_line(s.e), s->line);
}

TEST(SongSequencer, SongLength)
{
    {
        test_engine t(3, 0);
        EXPECT_EQ(kvarel_get_song_length(t.e), 32 * LINE);
        t.cell(0, 16, 2) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 3);
        EXPECT_EQ(kvarel_get_song_length(t.e), 16 * LINE + 16 * LINE / 2);
        // A tempo above 255 counts in 8 bits: 300 counts as 44.
        t.cell(0, 16, 2) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 300);
        EXPECT_EQ(kvarel_get_song_length(t.e), 16 * LINE + 16 * 6 * 641454 / 256);
        // Speed 0 or 1 counts as 1.
        t.cell(0, 16, 2) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 0);
        EXPECT_EQ(kvarel_get_song_length(t.e), (16 * 6 * 225792 + 16 * 225792) / 256);
    }
    {
        test_engine t(0, 0);
        int a = kvarel_new_pattern(32, 4, 0, 0, t.e);
        kvarel_new_pattern(8, 1, 40, 0, t.e); // the song ends at line 48
        int early = kvarel_new_pattern(16, 1, -8, 0, t.e);
        t.cell(a, 8, 1) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 150);
        t.cell(a, 24, 3) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 2);
        t.cell(early, 2, 0) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 40); // line -6: ignored
        EXPECT_EQ(kvarel_get_song_length(t.e), 148176);
    }
}
