// The committed song fixtures in tests/fixtures/songs/ are made here, so that they can
// be made again after a deliberate change to the song file format:
//
//   kvarel_tests --gtest_also_run_disabled_tests --gtest_filter='SongFixtures.DISABLED_*'
//
// writes small.kvarel, demo.kvarel and all_modules.kvarel into the source tree (see the
// folder's README for the render checksums that go with them). The enabled tests check
// that the committed files still load as the songs they were made as, and that
// all_modules.kvarel, which plays every module type, renders to its committed checksums.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modnet/sampler.h"
#include "platform/platform.h"
#include "song_probe.h"
#include "test_support.h"

using song_test::note_cell;
using song_test::test_engine;

namespace {

const std::string fixture_dir = std::string(KVAREL_FIXTURES) + "/songs/";

// Cell synth bytes of the default patch's Generator (slot 1) and the demo's bass (slot 3).
constexpr int LEAD = 2;
constexpr int BASS = 4;

// Pattern icons are drawn from the clock; fixtures get fixed ones so that making them
// again gives the same bytes.
void fix_icons(kvarel_engine *e)
{
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && !(e->infos[i].flags & KVAREL_INFO_CLONE))
            kvarel_make_icon(1000u + static_cast<uint32_t>(i), e->patterns[i]->icon);
}

// small.kvarel: the default patch (Generator -> Echo -> OUT) and one pattern of 16 lines
// and 2 channels at 150 bpm: a melody, a bass line, a switch to the saw wave.
void make_small(test_engine &t)
{
    kvarel_engine *e = t.e;
    e->bpm = 150;
    e->name = mem_strdup("small");
    int p = kvarel_new_pattern(16, 2, 0, 0, e);
    const int melody[8] = {61, 65, 68, 73, 72, 68, 65, 63};
    for (int i = 0; i < 8; i++)
        t.cell(p, 2 * i, 0) = note_cell(melody[i], LEAD, 100 - 8 * i);
    for (int i = 0; i < 4; i++)
        t.cell(p, 4 * i, 1) = note_cell(37 + 5 * (i % 2), LEAD, 129);
    t.cell(p, 8, 1).ctl = 0x0200; // Generator controller 1 (Type) ...
    t.cell(p, 8, 1).ctl_val = 1;  // ... saw
    t.cell(p, 15, 0) = note_cell(KVAREL_NOTE_OFF, 0);
    fix_icons(e);
}

// One 32-line pattern of 8 channels around the note `root`: a chord held on channels
// 0-3, the bass on 4, an arpeggio on 5, a sliding lead on 6, a fading echo line on 7.
int make_demo_pattern(test_engine &t, int root, int x, int y)
{
    kvarel_engine *e = t.e;
    int p = kvarel_new_pattern(32, 8, x, y, e);
    const int chord[4] = {0, 4, 7, 11};
    for (int bar = 0; bar < 4; bar++) {
        int shift = (bar == 2) ? 5 : (bar == 3 ? 7 : 0);
        for (int k = 0; k < 4; k++)
            t.cell(p, 8 * bar, k) = note_cell(root + shift + chord[k], LEAD, 60);
        t.cell(p, 8 * bar + 6, 0) = note_cell(KVAREL_NOTE_OFF, 0);
    }
    for (int line = 0; line < 32; line += 4)
        t.cell(p, line, 4) = note_cell(root - 24 + ((line / 4) % 2) * 7, BASS, 129);
    const int arp[4] = {0, 7, 12, 16};
    for (int line = 0; line < 32; line++)
        t.cell(p, line, 5) = note_cell(root + 12 + arp[line % 4], LEAD, 40 + 2 * (line % 8));
    t.cell(p, 0, 6) = note_cell(root + 24, LEAD, 90);
    t.cell(p, 8, 6) = note_cell(root + 19, LEAD, 0, KVAREL_FX_SLIDE_TO_NOTE, 24);
    t.cell(p, 16, 6) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 6);
    t.cell(p, 24, 6) = note_cell(KVAREL_NOTE_OFF, 0);
    t.cell(p, 0, 7) = note_cell(root + 12, LEAD, 129);
    t.cell(p, 1, 7) = note_cell(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 0x0003);
    return p;
}

// demo.kvarel: the default patch plus a saw bass Generator straight into OUT; patterns A
// and B, their clones, and a shorter pattern C playing over the last repeat with a tempo
// change; 160 lines, about 19 s.
void make_demo(test_engine &t)
{
    kvarel_engine *e = t.e;
    e->name = mem_strdup("demo");
    modnet_net *net = e->net;
    net->global_volume = 48;
    int bass = modnet_add_synth_type(MODNET_TYPE_GENERATOR, "Bass", 0, 300, 700, net);
    ASSERT_EQ(bass, BASS - 1);
    *net->synths[bass].ctls[GENERATOR_CTL_TYPE].ctl_value = 1;
    *net->synths[bass].ctls[GENERATOR_CTL_RELEASE].ctl_value = 128;
    *net->synths[bass].ctls[GENERATOR_CTL_SUSTAIN].ctl_value = 0;
    modnet_setup_finished(bass, net);
    modnet_make_link(0, bass, net);
    *net->synths[2].ctls[ECHO_CTL_FEEDBACK].ctl_value = 96;

    int a = make_demo_pattern(t, 60, 0, 0);
    int b = make_demo_pattern(t, 57, 32, 0);
    ASSERT_GE(kvarel_clone_pattern(a, 64, 0, e), 0);
    ASSERT_GE(kvarel_clone_pattern(b, 96, 0, e), 0);
    ASSERT_GE(kvarel_clone_pattern(a, 128, 0, e), 0);
    int c = kvarel_new_pattern(16, 8, 128, 40, e);
    for (int line = 0; line < 16; line += 2)
        t.cell(c, line, line % 8) = note_cell(84 - line, LEAD, 70);
    t.cell(c, 8, 0).ctl = KVAREL_FX_TEMPO;
    t.cell(c, 8, 0).ctl_val = 140;
    fix_icons(e);
}

// ---------------------------------------------------------------------------------
// all_modules.kvarel: every module type, each with controllers away from their defaults,
// in five chains that all reach OUT:
//   Generator -> Echo -> Reverb (the default patch, its Echo rerouted into the Reverb)
//   FM "Bell" -> Flanger -> Reverb -> OUT
//   Sampler "Keys" (16-bit stereo and 8-bit mono samples) -> Filter -> Delay -> OUT
//   SpectraVoice "Pad" -> Vocal filter -> LFO -> OUT
//   Kicker "Kick" -> Distortion -> Loop -> OUT
// Two 16-line patterns of 7 channels and a clone of the first, at 150 bpm: 48 lines,
// about 4.6 s. The sixth channel moves effect controllers while the song plays, the
// seventh switches modes. The render of this song is the checksum that catches a change
// in any module's arithmetic. The Generator's noise is left out: its table is drawn from
// the process-wide random generator when the first Generator starts, so it depends on
// what the process did before (other tests), not on the song alone.
// ---------------------------------------------------------------------------------

// Sets a controller by its panel name (the modules keep their numbers private).
void set_ctl(modnet_net *net, int slot, const char *name, int value)
{
    for (int i = 0; i < net->synths[slot].ctls_num; i++)
        if (std::string(net->synths[slot].ctls[i].ctl_name) == name) {
            *net->synths[slot].ctls[i].ctl_value = value;
            return;
        }
    ADD_FAILURE() << "no controller '" << name << "' on slot " << slot;
}

// Controller number (0-based) by panel name, for cells that move it; -1 when absent.
int ctl_num(modnet_net *net, int slot, const char *name)
{
    for (int i = 0; i < net->synths[slot].ctls_num; i++)
        if (std::string(net->synths[slot].ctls[i].ctl_name) == name)
            return i;
    ADD_FAILURE() << "no controller '" << name << "' on slot " << slot;
    return -1;
}

// A cell that sends controller `ctl` of `slot` the event value `value` (0..0x8000).
kvarel_note ctl_cell(int slot, int ctl, int value)
{
    return note_cell(0, slot + 1, 0, (ctl + 1) << 8, value);
}

// Sampler "Keys": sample 0 is 16-bit stereo (a triangle on the left, a decaying saw a
// fifth above on the right) with a forward loop; sample 1 is 8-bit mono (a pulse with
// a little noise) with a ping-pong loop and its own tuning. Notes below 48 play sample 1.
// Values are integer arithmetic, so making the song again gives the same bytes.
void make_keys_samples(int s, modnet_net *net)
{
    constexpr int LEN0 = 2400, LEN1 = 1500;
    auto *h0 = static_cast<sampler_sample *>(modnet_new_chunk(s, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, net));
    auto *d0 = static_cast<int16_t *>(
        modnet_new_chunk(s, sampler_data_chunk(0), LEN0 * 4, SAMPLER_DATA_16BIT | SAMPLER_DATA_STEREO, net));
    auto *h1 = static_cast<sampler_sample *>(modnet_new_chunk(s, sampler_header_chunk(1), SAMPLER_HEADER_SIZE, 0, net));
    auto *d1 = static_cast<int8_t *>(modnet_new_chunk(s, sampler_data_chunk(1), LEN1, SAMPLER_DATA_8BIT, net));
    ASSERT_TRUE(h0 && d0 && h1 && d1);
    for (int i = 0; i < LEN0; i++) {
        int t = i % 100; // 441 Hz at 44100
        int tri = t < 50 ? -24000 + 960 * t : 24000 - 960 * (t - 50);
        int saw = ((i % 67) * 900 - 30000) * (LEN0 - i / 2) / LEN0;
        d0[2 * i] = static_cast<int16_t>(tri);
        d0[2 * i + 1] = static_cast<int16_t>(saw);
    }
    uint32_t seed = 12345;
    for (int i = 0; i < LEN1; i++) {
        seed = seed * 1103515245u + 12345u;
        int noise = static_cast<int>((seed >> 16) & 31) - 16;
        d1[i] = static_cast<int8_t>(((i % 50) < 18 ? 90 : -90) + noise);
    }
    *h0 = sampler_sample{};
    h0->length = LEN0;
    h0->loop_start = 400;
    h0->loop_length = LEN0 - 400;
    h0->volume = 56;
    h0->finetune = 12;
    h0->type = SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO;
    h0->panning = 128;
    std::snprintf(h0->name, sizeof h0->name, "stereo tri-saw");
    *h1 = sampler_sample{};
    h1->length = LEN1;
    h1->loop_start = 300;
    h1->loop_length = LEN1 - 300;
    h1->volume = 48;
    h1->finetune = -20;
    h1->type = SAMPLER_LOOP_PINGPONG;
    h1->panning = 160;
    h1->relative_note = 12;
    std::snprintf(h1->name, sizeof h1->name, "8-bit pulse");

    auto *ins = static_cast<sampler_instrument *>(modnet_get_chunk(s, SAMPLER_INSTRUMENT_CHUNK, net));
    ASSERT_NE(ins, nullptr);
    ins->samples_num = 2;
    for (int n = 0; n < SAMPLER_NOTES; n++)
        ins->sample_map[n] = n < 48 ? 1 : 0;
    // Volume envelope with sustain and fade-out, panning envelope, auto-vibrato.
    const sampler_env_point vol[5] = {{0, 0}, {8, 64}, {40, 44}, {120, 30}, {300, 0}};
    const sampler_env_point pan[3] = {{0, 20}, {100, 44}, {200, 32}};
    for (int i = 0; i < 5; i++)
        ins->vol_points[i] = vol[i];
    for (int i = 0; i < 3; i++)
        ins->pan_points[i] = pan[i];
    ins->vol_points_num = 5;
    ins->pan_points_num = 3;
    ins->vol_sustain = 2;
    ins->vol_type = SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN;
    ins->pan_type = SAMPLER_ENV_ON;
    ins->vib_type = 0;
    ins->vib_sweep = 20;
    ins->vib_depth = 6;
    ins->vib_rate = 10;
    ins->vol_fadeout = 900;
    ins->volume = 60;
    ins->finetune = 5;
    ins->relative_note = -12;
    std::snprintf(ins->name, sizeof ins->name, "keys");
    sampler_compute_envelopes(ins);
}

// Slots of the all-modules network, in the order they are added (slot 0 is OUT, 1 and 2
// the default patch's Generator and Echo).
enum : int {
    AM_GEN = 1,
    AM_ECHO = 2,
    AM_FM = 3,
    AM_FLANGER,
    AM_REVERB,
    AM_SAMPLER,
    AM_FILTER,
    AM_DELAY,
    AM_SV,
    AM_VOCAL,
    AM_LFO,
    AM_KICK,
    AM_DIST,
    AM_LOOP,
    AM_SLOTS
};

struct am_synth {
    int slot;
    int type;
    const char *name;
    int x, y;
};
const am_synth AM_SYNTHS[] = {
    {AM_FM, MODNET_TYPE_FM, "Bell", 200, 300},         {AM_FLANGER, MODNET_TYPE_FLANGER, nullptr, 400, 300},
    {AM_REVERB, MODNET_TYPE_REVERB, nullptr, 600, 400}, {AM_SAMPLER, MODNET_TYPE_SAMPLER, "Keys", 200, 500},
    {AM_FILTER, MODNET_TYPE_FILTER, nullptr, 400, 500}, {AM_DELAY, MODNET_TYPE_DELAY, nullptr, 600, 550},
    {AM_SV, MODNET_TYPE_SPECTRAVOICE, "Pad", 200, 650}, {AM_VOCAL, MODNET_TYPE_VOCAL_FILTER, nullptr, 400, 650},
    {AM_LFO, MODNET_TYPE_LFO, nullptr, 600, 650},       {AM_KICK, MODNET_TYPE_KICKER, "Kick", 200, 800},
    {AM_DIST, MODNET_TYPE_DISTORTION, nullptr, 400, 800}, {AM_LOOP, MODNET_TYPE_LOOP, nullptr, 600, 800},
};

// The network: synths, links and controller values.
void make_all_modules_net(modnet_net *net)
{
    net->global_volume = 40;
    for (const am_synth &s : AM_SYNTHS)
        ASSERT_EQ(modnet_add_synth_type(s.type, s.name, 0, s.x, s.y, net), s.slot) << s.type;

    // dest <- src
    const int links[][2] = {
        {AM_REVERB, AM_ECHO}, {AM_FLANGER, AM_FM}, {AM_REVERB, AM_FLANGER}, {0, AM_REVERB},
        {AM_FILTER, AM_SAMPLER}, {AM_DELAY, AM_FILTER}, {0, AM_DELAY},
        {AM_VOCAL, AM_SV}, {AM_LFO, AM_VOCAL}, {0, AM_LFO},
        {AM_DIST, AM_KICK}, {AM_LOOP, AM_DIST}, {0, AM_LOOP},
    };
    modnet_make_link(0, AM_ECHO, net); // the default patch's Echo -> OUT is replaced by Echo -> Reverb
    for (const auto &l : links)
        modnet_make_link(l[0], l[1], net);

    set_ctl(net, AM_GEN, "Type", 2); // rect
    set_ctl(net, AM_GEN, "Attack", 20);
    set_ctl(net, AM_GEN, "Release", 90);
    set_ctl(net, AM_GEN, "Panning", 100);
    set_ctl(net, AM_GEN, "Polyphony", 4);
    set_ctl(net, AM_ECHO, "Feedback", 150);
    set_ctl(net, AM_ECHO, "Delay", 180);
    set_ctl(net, AM_ECHO, "Wet", 100);

    set_ctl(net, AM_FM, "M.Freq mul", 3);
    set_ctl(net, AM_FM, "M.Feedback", 40);
    set_ctl(net, AM_FM, "M.Volume", 180);
    set_ctl(net, AM_FM, "C.Decay", 200);
    set_ctl(net, AM_FM, "C.Sustain", 60);
    set_ctl(net, AM_FM, "M.Scaling", 2);
    set_ctl(net, AM_FM, "Panning", 170);
    set_ctl(net, AM_FLANGER, "Feedback", 170);
    set_ctl(net, AM_FLANGER, "Delay", 120);
    set_ctl(net, AM_FLANGER, "Vibrato speed", 40);
    set_ctl(net, AM_FLANGER, "Vibrato type", 1);
    set_ctl(net, AM_REVERB, "Wet", 90);
    set_ctl(net, AM_REVERB, "Feedback", 200);
    set_ctl(net, AM_REVERB, "Damp", 60);
    set_ctl(net, AM_REVERB, "Width", 200);

    set_ctl(net, AM_SAMPLER, "Volume", 300);
    set_ctl(net, AM_SAMPLER, "Panning", 110);
    set_ctl(net, AM_SAMPLER, "Polyphony", 6);
    make_keys_samples(AM_SAMPLER, net);
    net->synths[AM_SAMPLER].finetune = 20;
    net->synths[AM_SAMPLER].relative_note = 2;
    set_ctl(net, AM_FILTER, "Freq", 3000);
    set_ctl(net, AM_FILTER, "Resonance", 900);
    set_ctl(net, AM_FILTER, "Type", 2); // band-pass
    set_ctl(net, AM_FILTER, "Response", 200);
    set_ctl(net, AM_FILTER, "Impulse", 1500);
    set_ctl(net, AM_FILTER, "Mix", 200);
    set_ctl(net, AM_DELAY, "Delay L", 70);
    set_ctl(net, AM_DELAY, "Delay R", 110);
    set_ctl(net, AM_DELAY, "Wet", 180);
    set_ctl(net, AM_DELAY, "Inverse amplitude", 1);

    set_ctl(net, AM_SV, "Sample size", 2); // 16384-entry table
    set_ctl(net, AM_SV, "Attack", 120);
    set_ctl(net, AM_SV, "Release", 200);
    set_ctl(net, AM_SV, "Mode", 4); // cubic
    set_ctl(net, AM_SV, "Volume", 200);
    // Harmonics 0..3: frequency (Hz), volume, bandwidth, band type.
    auto *freq = static_cast<uint8_t *>(modnet_get_chunk(AM_SV, 0, net));
    auto *vol = static_cast<uint8_t *>(modnet_get_chunk(AM_SV, 1, net));
    auto *bw = static_cast<uint8_t *>(modnet_get_chunk(AM_SV, 2, net));
    auto *band = static_cast<uint8_t *>(modnet_get_chunk(AM_SV, 3, net));
    ASSERT_TRUE(freq && vol && bw && band);
    const int harmonics[4][4] = {{440, 255, 6, 0}, {880, 140, 20, 6}, {1320, 90, 40, 1}, {2200, 120, 10, 3}};
    for (int k = 0; k < 4; k++) {
        freq[2 * k] = static_cast<uint8_t>(harmonics[k][0]);
        freq[2 * k + 1] = static_cast<uint8_t>(harmonics[k][0] >> 8);
        vol[k] = static_cast<uint8_t>(harmonics[k][1]);
        bw[k] = static_cast<uint8_t>(harmonics[k][2]);
        band[k] = static_cast<uint8_t>(harmonics[k][3]);
    }
    set_ctl(net, AM_VOCAL, "Vowel (a,e,i,o,u)", 90);
    set_ctl(net, AM_VOCAL, "Character", 2);
    set_ctl(net, AM_VOCAL, "Bandwidth", 170);
    set_ctl(net, AM_VOCAL, "Volume", 380);
    set_ctl(net, AM_LFO, "Type", 1); // pan
    set_ctl(net, AM_LFO, "Frequency", 300);
    set_ctl(net, AM_LFO, "Power", 180);

    set_ctl(net, AM_KICK, "Type", 1); // rect
    set_ctl(net, AM_KICK, "Release", 60);
    set_ctl(net, AM_KICK, "Vol. Add", 300);
    set_ctl(net, AM_KICK, "Polyphony", 2);
    set_ctl(net, AM_KICK, "Anticlick", 1);
    set_ctl(net, AM_DIST, "Type", 1); // sat
    set_ctl(net, AM_DIST, "Power", 120);
    set_ctl(net, AM_DIST, "Bitrate", 10);
    set_ctl(net, AM_DIST, "Freq", 22000);
    set_ctl(net, AM_LOOP, "Delay", 64); // half a line
    set_ctl(net, AM_LOOP, "Repeats", 3);

    for (int slot = 1; slot < AM_SLOTS; slot++)
        modnet_setup_finished(slot, net);
}

// One 16-line pattern of 7 channels around the note `root`: kick, bass Generator with
// slides, Sampler line crossing both samples, FM bell with a volume slide, SpectraVoice
// pad chord notes, a controller lane moving the effects, and a mode lane that switches
// the modules to their other waveforms, qualities and interpolations in the second
// pattern (variant 1) and back in the first, so both sides of each switch are heard.
int make_all_modules_pattern(test_engine &t, int root, int x, int y, int variant)
{
    kvarel_engine *e = t.e;
    modnet_net *net = e->net;
    int p = kvarel_new_pattern(16, 7, x, y, e);
    for (int line = 0; line < 16; line += 4)
        t.cell(p, line, 0) = note_cell(36 - variant, AM_KICK + 1, line == 0 ? 129 : 100);
    if (variant)
        t.cell(p, 14, 0) = note_cell(41, AM_KICK + 1, 70);

    const int bass[8] = {0, 0, 7, 5, 0, 12, 10, 7};
    for (int i = 0; i < 8; i++)
        t.cell(p, 2 * i, 1) = note_cell(root - 24 + bass[i], AM_GEN + 1, 110);
    t.cell(p, 5, 1) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_UP, 8);
    t.cell(p, 9, 1) = note_cell(root - 12, AM_GEN + 1, 0, KVAREL_FX_SLIDE_TO_NOTE, 30);
    t.cell(p, 15, 1) = note_cell(KVAREL_NOTE_OFF, 0);

    const int keys[8] = {-12, -5, 0, 4, 7, 3, -7, 12}; // both sides of note 48
    for (int i = 0; i < 8; i++)
        t.cell(p, 2 * i + 1, 2) = note_cell(root + keys[(i + variant) % 8], AM_SAMPLER + 1, 80 + 6 * i);
    t.cell(p, 12, 2) = note_cell(KVAREL_NOTE_OFF, 0); // fade-out from the sustain

    t.cell(p, 0, 3) = note_cell(root + 12, AM_FM + 1, 120);
    t.cell(p, 1, 3) = note_cell(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 0x0004);
    t.cell(p, 6, 3) = note_cell(root + 19 - variant * 2, AM_FM + 1, 129);
    t.cell(p, 10, 3) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_DOWN, 4);
    t.cell(p, 12, 3) = note_cell(root + 24, AM_FM + 1, 90);

    t.cell(p, 0, 4) = note_cell(root, AM_SV + 1, 100);
    t.cell(p, 8, 4) = note_cell(root + (variant ? 3 : 4), AM_SV + 1, 100);
    t.cell(p, 14, 4) = note_cell(KVAREL_NOTE_OFF, 0);

    // Controller lane: global events to effects (a cell naming a synth, with no note).
    t.cell(p, 2, 5) = ctl_cell(AM_FILTER, ctl_num(net, AM_FILTER, "Freq"), 0x1000 + 0x800 * variant);
    t.cell(p, 4, 5) = ctl_cell(AM_VOCAL, ctl_num(net, AM_VOCAL, "Vowel (a,e,i,o,u)"), 0x6000);
    t.cell(p, 6, 5) = ctl_cell(AM_DIST, ctl_num(net, AM_DIST, "Power"), 0x5000);
    t.cell(p, 8, 5) = ctl_cell(AM_FILTER, ctl_num(net, AM_FILTER, "Freq"), 0x3000);
    t.cell(p, 10, 5) = ctl_cell(AM_LFO, ctl_num(net, AM_LFO, "Frequency"), 0x0400 + 0x400 * variant);
    t.cell(p, 12, 5) = ctl_cell(AM_FLANGER, ctl_num(net, AM_FLANGER, "Set vib. phase"), 0x4000);
    t.cell(p, 13, 5) = ctl_cell(AM_REVERB, ctl_num(net, AM_REVERB, "Mode"), variant ? 2 : 0);
    t.cell(p, 14, 5) = ctl_cell(AM_LOOP, ctl_num(net, AM_LOOP, "Repeats"), 1 + variant);
    // A local controller: the Sampler's voice on channel 2 moves (panning of that note).
    t.cell(p, 7, 2) = note_cell(0, 0, 0, (SAMPLER_CTL_PANNING + 1) << 8, 0x6000);

    // Mode lane (direct controllers take the event value as it is).
    struct mode_switch {
        int line, slot;
        const char *ctl;
        int first, second; // value in the first pattern, in the second
    };
    const mode_switch modes[] = {
        {0, AM_GEN, "Type", 2, 1},                    // rect / saw
        {1, AM_SAMPLER, "Sample interpolation", 1, 0}, // linear / off
        {2, AM_FILTER, "Mode", 0, 2},                 // HQ / LQ
        {3, AM_SV, "Mode", 4, 0},                     // cubic / HQ
        {4, AM_FM, "Mode", 0, 2},                     // HQ / LQ
        {5, AM_DIST, "Type", 1, 0},                   // sat / lim
        {6, AM_SAMPLER, "Volume interpolation", 1, 0}, // linear / off
        {7, AM_GEN, "Mode", 0, 1},                    // HQ / HQmono
        {8, AM_LFO, "Shape", 0, 1},                   // sin / square
        {9, AM_DELAY, "Mono", 0, 1},
        {10, AM_FILTER, "Type", 2, 0},                // band-pass / low-pass
        {12, AM_GEN, "Type", 2, 4},                   // rect / dirty
    };
    for (const mode_switch &m : modes)
        t.cell(p, m.line, 6) = ctl_cell(m.slot, ctl_num(net, m.slot, m.ctl), variant ? m.second : m.first);
    return p;
}

// ---------------------------------------------------------------------------------
// Render checksums of all_modules.kvarel (all_modules_checksums.txt)
// ---------------------------------------------------------------------------------

const char *const AM_SUMS = "all_modules_checksums.txt";

uint64_t fnv1a64(const std::string &bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex64(uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// "all_modules.kvarel int16" -> checksum text (lines "<song> <format> <hex>").
std::map<std::string, std::string> read_sums(const std::string &path)
{
    std::map<std::string, std::string> out;
    std::istringstream in(test_read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string song, format, sum;
        if (line.empty() || line[0] == '#' || !(fields >> song >> format >> sum))
            continue;
        out[song + " " + format] = sum;
    }
    return out;
}

// What the checksum file holds for the song: 16-bit and float WAV files at 44100 Hz, and
// the 16-bit file at 22050 Hz (kvarel-render --freq 22050), where everything that depends
// on the rate takes other values (tick lengths, filter and reverb coefficients, the
// Vocal filter's angles beyond its table).
struct am_format {
    const char *name; // second field of a checksum line
    int use_float;
    int freq;
};
const am_format AM_FORMATS[] = {{"int16", 0, 44100}, {"float", 1, 44100}, {"int16@22050", 0, 22050}};

// Exports the song as kvarel-render does (an offline stream carries the frequency);
// the WAV file's bytes, empty on failure.
std::string export_bytes(const std::string &song, const am_format &format, const std::string &out)
{
    if (sound_stream_open_offline(format.freq) != 0)
        return {};
    sound_stream_play();
    std::string bytes;
    {
        test_engine t(0, 0);
        if (kvarel_load_song(song.c_str(), t.e) == 0 &&
            kvarel_export_to_wav(out.c_str(), format.use_float, nullptr, nullptr, t.e) == 0)
            bytes = test_read_file(out);
    }
    sound_stream_close();
    return bytes;
}

void make_all_modules(test_engine &t)
{
    kvarel_engine *e = t.e;
    e->bpm = 150;
    e->name = mem_strdup("all modules");
    make_all_modules_net(e->net);
    int a = make_all_modules_pattern(t, 60, 0, 0, 0);
    int b = make_all_modules_pattern(t, 55, 16, 0, 1);
    t.cell(b, 9, 0) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 165); // faster from the middle of B
    ASSERT_GE(kvarel_clone_pattern(a, 32, 0, e), 0);
    fix_icons(e);
}

} // namespace

TEST(SongFixtures, DISABLED_WriteFixtureSongs)
{
    {
        test_engine t(2, 0);
        make_small(t);
        ASSERT_EQ(kvarel_save_song((fixture_dir + "small.kvarel").c_str(), t.e), 0);
    }
    {
        test_engine t(2, 0);
        make_demo(t);
        ASSERT_EQ(kvarel_save_song((fixture_dir + "demo.kvarel").c_str(), t.e), 0);
    }
    {
        test_engine t(2, 0);
        make_all_modules(t);
        ASSERT_EQ(kvarel_save_song((fixture_dir + "all_modules.kvarel").c_str(), t.e), 0);
    }
}

// Makes all_modules_checksums.txt again after a deliberate change to the sound (listen,
// review the diff):
//   kvarel_tests --gtest_also_run_disabled_tests --gtest_filter='RenderChecksums.DISABLED_*'
TEST(RenderChecksums, DISABLED_WriteAllModulesChecksums)
{
    std::string dir = test_scratch_dir("write_all_modules_sums");
    std::ofstream out(fixture_dir + AM_SUMS);
    out << "# FNV-1a 64 of the WAV files that kvarel-render writes for all_modules.kvarel\n";
    out << "# (<format>@<Hz> for another rate than 44100; made by\n";
    out << "# RenderChecksums.DISABLED_WriteAllModulesChecksums; see README.md)\n";
    for (const am_format &format : AM_FORMATS) {
        std::string bytes = export_bytes(fixture_dir + "all_modules.kvarel", format, dir + "am.wav");
        ASSERT_FALSE(bytes.empty()) << format.name;
        out << "all_modules.kvarel " << format.name << " " << hex64(fnv1a64(bytes)) << "\n";
    }
}

// The song that plays every module type renders to the committed bytes, 16-bit and
// float, at two rates: any change in a module's arithmetic (or in the flags it is
// compiled with) shows here.
TEST(RenderChecksums, AllModulesSongRendersToTheCommittedBytes)
{
    std::map<std::string, std::string> sums = read_sums(fixture_dir + AM_SUMS);
    std::string dir = test_scratch_dir("all_modules_sums");
    for (const am_format &format : AM_FORMATS) {
        std::string key = std::string("all_modules.kvarel ") + format.name;
        SCOPED_TRACE(key);
        ASSERT_EQ(sums.count(key), 1u) << AM_SUMS << " is missing or incomplete";
        std::string bytes = export_bytes(fixture_dir + "all_modules.kvarel", format, dir + "am.wav");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(hex64(fnv1a64(bytes)), sums[key]);
    }
}

// The checksum can only guard a module that is heard: silencing any one synth of the
// song changes its first pattern's render (16 lines at 150 bpm, 1.6 s).
TEST(SongFixtures, EverySynthOfTheAllModulesSongIsHeard)
{
    const std::string song = fixture_dir + "all_modules.kvarel";
    constexpr int FRAMES = 16 * 6 * ((44100 * 15360 / 150) / 24) / 256;
    auto render = [&](int muted_slot) {
        test_engine t(0, 0);
        EXPECT_EQ(kvarel_load_song(song.c_str(), t.e), 0);
        if (muted_slot > 0)
            t->net->synths[muted_slot].flags |= MODNET_FLAG_MUTE;
        EXPECT_EQ(kvarel_queue_play(t.e), 1);
        return t.render(FRAMES);
    };
    const std::vector<int16_t> whole = render(0);
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(whole, std::vector<int16_t>(whole.size(), 0));
    for (int slot = 1; slot < AM_SLOTS; slot++)
        EXPECT_NE(render(slot), whole) << "slot " << slot << " is not heard";
}

TEST(SongFixtures, AllModulesSongHoldsWhatItWasMadeFor)
{
    test_engine t(0, 0);
    ASSERT_EQ(kvarel_load_song((fixture_dir + "all_modules.kvarel").c_str(), t.e), 0);
    modnet_net *net = t->net;
    // Every module type, in the slots it was made in.
    bool seen[MODNET_TYPES_NUM] = {};
    ASSERT_GE(net->synths_num, AM_SLOTS);
    for (int slot = 1; slot < AM_SLOTS; slot++)
        for (int type = 0; type < MODNET_TYPES_NUM; type++)
            if (net->synths[slot].handler == modnet_handlers[type])
                seen[type] = true;
    for (int type = 0; type < MODNET_TYPES_NUM; type++)
        EXPECT_TRUE(seen[type]) << modnet_type_name(type);
    // Each synth runs with at least one controller away from its default.
    for (int slot = 1; slot < AM_SLOTS; slot++) {
        const modnet_synth &s = net->synths[slot];
        int changed = 0;
        for (int i = 0; i < s.ctls_num; i++)
            changed += *s.ctls[i].ctl_value != s.ctls[i].ctl_def;
        EXPECT_GT(changed, 0) << "slot " << slot << " plays with default controllers";
    }
    // The Sampler holds a 16-bit stereo and an 8-bit sample.
    int flags0 = 0, flags1 = 0;
    ASSERT_EQ(modnet_get_chunk_info(AM_SAMPLER, sampler_data_chunk(0), net, nullptr, &flags0), 0);
    ASSERT_EQ(modnet_get_chunk_info(AM_SAMPLER, sampler_data_chunk(1), net, nullptr, &flags1), 0);
    EXPECT_EQ(flags0, SAMPLER_DATA_16BIT | SAMPLER_DATA_STEREO);
    EXPECT_EQ(flags1, SAMPLER_DATA_8BIT);
    // Two patterns and a clone: 48 lines.
    int patterns = 0, clones = 0;
    for (int i = 0; i < t->slot_count; i++)
        if (t->patterns[i])
            (t->infos[i].flags & KVAREL_INFO_CLONE ? clones : patterns)++;
    EXPECT_EQ(patterns, 2);
    EXPECT_EQ(clones, 1);
    EXPECT_EQ(t->length_lines, 48);
}

TEST(SongFixtures, CommittedSongsLoadAsMade)
{
    test_engine t(0, 0);
    ASSERT_EQ(kvarel_load_song((fixture_dir + "demo.kvarel").c_str(), t.e), 0);
    int patterns = 0, clones = 0;
    for (int i = 0; i < t->slot_count; i++) {
        if (!t->patterns[i])
            continue;
        (t->infos[i].flags & KVAREL_INFO_CLONE ? clones : patterns)++;
        EXPECT_EQ(t->patterns[i]->channels, 8);
    }
    EXPECT_EQ(patterns, 3);
    EXPECT_EQ(clones, 3);
    EXPECT_EQ(t->length_lines, 160);
    EXPECT_EQ(t->net->synths[1].handler, modnet_handlers[MODNET_TYPE_GENERATOR]);
    EXPECT_EQ(t->net->synths[2].handler, modnet_handlers[MODNET_TYPE_ECHO]);
    EXPECT_STREQ(t->net->synths[3].name, "Bass");

    ASSERT_EQ(kvarel_load_song((fixture_dir + "small.kvarel").c_str(), t.e), 0);
    EXPECT_STREQ(t->name, "small");
    EXPECT_EQ(t->bpm, 150);
    EXPECT_EQ(t->length_lines, 16);
}
