// The module protocol: pitch rule, frequency table and phase steps, controller
// mappings and controller events, the shared tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "tests/modnet/modnet_test_util.h"

TEST(ModnetPitch, NotePitchRule)
{
    struct pitch_case {
        int note, finetune, relative;
        int pitch;
    };
    const pitch_case cases[] = {
        {48, 0, 0, 4 * 4608},       // C4
        {60, 0, 0, 4 * 3840},       // an octave up: 768 fewer units
        {48, 0, 12, 4 * 3840},      // relative note +12 on C4 equals C5
        {0, 0, 0, 4 * 7679},        // the clamp, not 4 * 7680
        {0, -256, 0, 4 * 7679},     // also clamped
        {1, -3, 0, 4 * 7616},       // -3/4 truncates to 0
        {1, -4, 0, 4 * 7617},       // one unit lower
        {48, 256, 0, 4 * 4544},     // finetune 256 = a full semitone up
        {127, 256, 128, 4 * -8704}, // the highest pitch a note can ask for
        {1, 0, -128, 4 * 7679},     // far below: clamped
    };
    for (const pitch_case &c : cases)
        EXPECT_EQ(modnet_note_pitch(c.note, c.finetune, c.relative), c.pitch)
            << c.note << " " << c.finetune << " " << c.relative;
}

TEST(ModnetPitch, FrequencyFromPitch)
{
    EXPECT_EQ(linear_freq_table[0], 535232u);
    EXPECT_EQ(linear_freq_table[767], 267857u);
    for (int i = 1; i < MODNET_FREQ_TABLE_SIZE; i++)
        EXPECT_EQ(linear_freq_table[i], (uint32_t)std::floor(535232.0 * std::exp2(-i / 768.0))) << i;

    struct freq_case {
        int pitch;
        uint32_t freq;
    };
    const freq_case cases[] = {
        {4 * 4608, 8363},              // note 48
        {4 * 3840, 16726},             // note 60
        {4 * 4608 + 3, 8363},          // pitch / 4 truncates
        {0, 535232},                   // top of the table, octave 0
        {4 * 7679, 523},               // note 0: 267857 >> 9
        {4 * 768 * 31, 0},             // 535232 >> 31
        {4 * 768 * 32, 0},             // octave 32: 0 by rule
        {-4, 267857u << 1},            // P = -1: index 30719 % 768 = 767, shift 40 - 39 = 1
        {4 * -768, 1070464},           // one octave above the table: shift 1
        {4 * -8704, 1381068800},       // the highest note pitch: table[512] << 12
        {4 * -23809, 0},               // shift reaches 32
        {4 * -40000, 0},               // below the table's reach: 0, no read outside it
    };
    for (const freq_case &c : cases)
        EXPECT_EQ(modnet_pitch_to_freq(c.pitch), c.freq) << c.pitch;
}

TEST(ModnetPitch, PhaseStepIsSixteenDotSixteen)
{
    struct step_case {
        uint32_t freq;
        int rate;
        int32_t step, frac;
    };
    const step_case cases[] = {
        {8363, 44100, 0, 12428},      // ((8363 << 14) / 44100) << 2 = 3107 << 2
        {133808, 44100, 3, 2240},     // remainder 1508: (1508 << 14) / 44100 = 560
        {44100, 44100, 1, 0},
        {1381068800, 44100, 31316, 49336},
        {0, 44100, 0, 0},
        {1000, 0, 0, 0},              // no rate: no movement
    };
    for (const step_case &c : cases) {
        int32_t step = -1, frac = -1;
        modnet_freq_to_step(c.freq, c.rate, &step, &frac);
        EXPECT_EQ(step, c.step) << c.freq;
        EXPECT_EQ(frac, c.frac) << c.freq;
    }
}

TEST(ModnetControllers, EventValueMapping)
{
    const modnet_ctl volume{"Volume", "", 0, 256, 128, nullptr, MODNET_CTL_SCALED};
    const modnet_ctl freq{"Freq", "Hz", 0, 14000, 14000, nullptr, MODNET_CTL_SCALED};
    const modnet_ctl offset{"Offset", "", -100, 100, 0, nullptr, MODNET_CTL_SCALED};
    const modnet_ctl poly{"Polyphony", "ch.", 1, 16, 8, nullptr, MODNET_CTL_DIRECT};
    struct map_case {
        const modnet_ctl *ctl;
        int event;
        int value;
    };
    const map_case cases[] = {
        {&volume, 0, 0},       {&volume, 0x4000, 128},   {&volume, 0x8000, 256},  {&volume, 0xFFFF, 256},
        {&volume, 0x7FFF, 255}, {&volume, -5, 0},         {&freq, 0x8000, 14000},  {&freq, 1, 0},
        {&freq, 0x4000, 7000}, {&offset, 0, -100},       {&offset, 0x8000, 100},  {&poly, 0, 1},
        {&poly, 40, 16},       {&poly, 5, 5},            {&poly, 0x8000, 16},
    };
    for (const map_case &c : cases)
        EXPECT_EQ(modnet_ctl_map(c.ctl, c.event), c.value) << c.ctl->ctl_name << " " << c.event;

    // The controllers panel's slider positions.
    EXPECT_EQ(modnet_ctl_event_value(&volume, 128), 0x4000);
    EXPECT_EQ(modnet_ctl_event_value(&volume, 256), 0x8000);
    EXPECT_EQ(modnet_ctl_event_value(&freq, 1), 2); // (1 << 15) / 14000
    EXPECT_EQ(modnet_ctl_event_value(&poly, 0), 1);
    EXPECT_EQ(modnet_ctl_event_value(&poly, 15), 16);
    // Round trip of every slider position of a scaled controller lands where it started
    // or one below (the two truncations).
    for (int s = 0; s <= 256; s++) {
        int back = modnet_ctl_map(&volume, modnet_ctl_event_value(&volume, s));
        EXPECT_TRUE(back == s || back == s - 1) << s;
    }
}

TEST(ModnetControllers, EventsFallBackToTheDescriptor)
{
    modnet_test_net t;
    int g = modnet_add_synth_type(MODNET_TYPE_GENERATOR, nullptr, 0, 0, 0, t.net);
    ASSERT_GE(g, 0);
    EXPECT_EQ(t[g].ctls_num, 8);
    EXPECT_STREQ(t[g].ctls[GENERATOR_CTL_TYPE].ctl_label, "tri/saw/rect/noise/dirty");

    // A global Volume event: the Generator leaves it to the network.
    t.net->ctl_num = GENERATOR_CTL_VOLUME;
    t.net->ctl_val = 0x4000;
    EXPECT_EQ(modnet_send_ctl(g, MODNET_CMD_SET_GLOBAL_CTL, t.net), 0);
    EXPECT_EQ(t.ctl(g, GENERATOR_CTL_VOLUME), 128);

    // A local Type event is the Generator's own (per voice): the controller stays.
    t.net->ctl_num = GENERATOR_CTL_TYPE;
    t.net->ctl_val = 3;
    t.net->synth_channel = 0;
    t.net->channel_id = 5;
    EXPECT_EQ(modnet_send_ctl(g, MODNET_CMD_SET_LOCAL_CTL, t.net), 1);
    EXPECT_EQ(t.ctl(g, GENERATOR_CTL_TYPE), 0);
    // The same as a global event sets the synth-wide controller, direct and clamped.
    t.net->ctl_val = 40;
    EXPECT_EQ(modnet_send_ctl(g, MODNET_CMD_SET_GLOBAL_CTL, t.net), 0);
    EXPECT_EQ(t.ctl(g, GENERATOR_CTL_TYPE), 4);

    // An unregistered controller number changes nothing.
    t.net->ctl_num = 17;
    EXPECT_EQ(modnet_send_ctl(g, MODNET_CMD_SET_GLOBAL_CTL, t.net), 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(t.ctl(g, i), i == 0 ? 128 : i == 1 ? 4 : t[g].ctls[i].ctl_def);
}

TEST(ModnetControllers, SeventeenAtMost)
{
    modnet_test_net t;
    int s = modnet_add_synth(modnet_probe_source, nullptr, 0, 0, 0, t.net);
    int32_t values[18] = {};
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(modnet_register_ctl(s, "C", "", 0, 10, i % 10, MODNET_CTL_DIRECT, &values[i], t.net), i);
    EXPECT_EQ(modnet_register_ctl(s, "C", "", 0, 10, 3, MODNET_CTL_DIRECT, &values[17], t.net), -1);
    EXPECT_EQ(t[s].ctls_num, 17);
    EXPECT_EQ(values[16], 6);
    EXPECT_EQ(values[17], 0);
}

TEST(ModnetTables, HalfSineStaysNearTheSine)
{
    EXPECT_EQ(sine_table[0], 0);
    EXPECT_EQ(sine_table[128], 255);
    EXPECT_EQ(sine_table[255], 3);
    for (int i = 0; i < 256; i++) {
        int ideal = (int)std::fmin(255.0, std::floor(256.0 * std::sin(M_PI * i / 256.0)));
        EXPECT_LE(std::abs(sine_table[i] - ideal), 1) << i;
    }
}

// Every type of the module table answers the static queries without data or network,
// stands at its stable position, registers the controllers its record lists, and
// answers a command that needs data with 0 when it has none.
TEST(ModnetModules, TableAnswersStaticQueriesAndRegistersControllers)
{
    struct expected {
        int type;
        modnet_handler handler;
        const char *name;
        uint32_t flags;
        int inputs;
        int ctls;
        const char *first_ctl, *last_ctl;
    };
    const uint32_t GEN = MODNET_FLAG_GENERATOR, FX = MODNET_FLAG_EFFECT;
    const expected cases[] = {
        {MODNET_TYPE_FM, modnet_fm_handler, "FM", GEN, 0, 17, "C.Volume", "Mode"},
        {MODNET_TYPE_GENERATOR, modnet_generator_handler, "Generator", GEN, 0, 8, "Volume", "Sustain"},
        {MODNET_TYPE_SAMPLER, modnet_sampler_handler, "Sampler", GEN, 0, 5, "Volume", "Polyphony"},
        {MODNET_TYPE_SPECTRAVOICE, modnet_spectravoice_handler, "SpectraVoice", GEN, 0, 13, "Volume", "h.bandtype"},
        {MODNET_TYPE_KICKER, modnet_kicker_handler, "Kicker", GEN, 0, 9, "Volume", "Anticlick"},
        {MODNET_TYPE_DELAY, modnet_delay_handler, "Delay", FX, 2, 8, "Dry", "Inverse amplitude"},
        {MODNET_TYPE_DISTORTION, modnet_distortion_handler, "Distortion", FX, 2, 5, "Volume", "Freq"},
        {MODNET_TYPE_ECHO, modnet_echo_handler, "Echo", FX, 2, 5, "Dry", "Stereo"},
        {MODNET_TYPE_FILTER, modnet_filter_handler, "Filter", FX, 2, 8, "Volume", "Mix"},
        {MODNET_TYPE_VOCAL_FILTER, modnet_vocal_filter_handler, "Vocal filter", FX, 2, 7, "Volume", "Mono"},
        {MODNET_TYPE_FLANGER, modnet_flanger_handler, "Flanger", FX, 2, 9, "Dry", "Set vib. phase"},
        {MODNET_TYPE_LFO, modnet_lfo_handler, "LFO", FX, 2, 6, "Volume", "Set phase"},
        {MODNET_TYPE_LOOP, modnet_loop_handler, "Loop", FX, 2, 4, "Volume", "Repeats"},
        {MODNET_TYPE_REVERB, modnet_reverb_handler, "Reverb", FX, 2, 7, "Dry", "Mode"},
    };
    ASSERT_EQ(static_cast<int>(std::size(cases)), MODNET_TYPES_NUM);
    auto ask = [](modnet_handler h, int command) { return h(nullptr, 0, nullptr, nullptr, 0, command, nullptr); };
    modnet_test_net t;
    for (const expected &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modnet_handlers[c.type], c.handler);
        EXPECT_STREQ(modnet_type_name(c.type), c.name);
        EXPECT_EQ(modnet_find_type(c.name), c.type);
        EXPECT_EQ(ask(c.handler, MODNET_CMD_GET_FLAGS), static_cast<modnet_result>(c.flags));
        EXPECT_EQ(ask(c.handler, MODNET_CMD_GET_INPUTS_NUM), c.inputs);
        EXPECT_EQ(ask(c.handler, MODNET_CMD_GET_OUTPUTS_NUM), 2);
        EXPECT_GT(ask(c.handler, MODNET_CMD_GET_DATA_SIZE), 0);
        const char *info = reinterpret_cast<const char *>(ask(c.handler, MODNET_CMD_GET_INFO));
        ASSERT_NE(info, nullptr);
        EXPECT_GT(std::strlen(info), 0u);
        for (int command : {MODNET_CMD_NOTE_ON, MODNET_CMD_RENDER, MODNET_CMD_SET_GLOBAL_CTL, MODNET_CMD_CLOSE})
            EXPECT_EQ(ask(c.handler, command), 0) << "command " << command << " without data";

        const int slot = modnet_add_synth_type(c.type, nullptr, 0, 0, 0, t.net);
        ASSERT_GE(slot, 0);
        const modnet_synth &s = t[slot];
        ASSERT_EQ(s.ctls_num, c.ctls);
        EXPECT_STREQ(s.ctls[0].ctl_name, c.first_ctl);
        EXPECT_STREQ(s.ctls[c.ctls - 1].ctl_name, c.last_ctl);
        for (int k = 0; k < s.ctls_num; k++)
            EXPECT_EQ(*s.ctls[k].ctl_value, s.ctls[k].ctl_def) << "controller " << k << " starts at its default";
        modnet_remove_synth(slot, t.net);
    }
}
