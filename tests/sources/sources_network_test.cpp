// The four sound sources as the network and the file loaders see them: their static
// answers (the type names song files store), and all four playing at once into the
// output synth, mono and stereo alike.
#include <gtest/gtest.h>

#include <string>

#include "modnet/sampler.h"
#include "tests/modnet/modnet_test_util.h"

TEST(Sources, StaticAnswers)
{
    struct static_case {
        modnet_handler handler;
        const char *name;
        int controllers;
    };
    const static_case cases[] = {
        {modnet_fm_handler, "FM", 17},
        {modnet_sampler_handler, "Sampler", 5},
        {modnet_spectravoice_handler, "SpectraVoice", 13},
        {modnet_kicker_handler, "Kicker", 9},
    };
    for (const static_case &c : cases) {
        EXPECT_STREQ(reinterpret_cast<const char *>(c.handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)),
                     c.name);
        EXPECT_EQ(c.handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_GENERATOR);
        EXPECT_NE(c.handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr), 0);
        // Commands that need data are refused without it rather than crashing.
        for (int command : {MODNET_CMD_INIT, MODNET_CMD_RENDER, MODNET_CMD_NOTE_ON, MODNET_CMD_CLEAN, MODNET_CMD_CLOSE})
            EXPECT_EQ(c.handler(nullptr, 0, nullptr, nullptr, 16, command, nullptr), 0) << c.name;

        modnet_test_net t;
        int s = modnet_add_synth(c.handler, nullptr, 0, 0, 0, t.net);
        ASSERT_GE(s, 0);
        EXPECT_EQ(std::string(t[s].name), c.name) << "the default name";
        EXPECT_EQ(t[s].ctls_num, c.controllers) << c.name;
        EXPECT_EQ(t[s].input_channels, 0) << c.name;
        EXPECT_EQ(t[s].output_channels, 2) << c.name;
    }
}

// Each of the four sources is linked into synth 0 and played together, and synth 0's input is then
// checked against the sum of the sources' own outputs.
TEST(Sources, AllFourPlayIntoTheOutput)
{
    modnet_test_net t(0, 44100);
    t.net->global_volume = 256;
    // 882 << 8 = 225792; at 44100 Hz, 882 frames is a fiftieth of a second.
    t.net->tick_size = 882 << 8;
    int fm = modnet_add_synth(modnet_fm_handler, nullptr, 0, 0, 0, t.net);
    int kick = modnet_add_synth(modnet_kicker_handler, nullptr, 0, 0, 0, t.net);
    int sv = modnet_add_synth(modnet_spectravoice_handler, nullptr, 0, 0, 0, t.net);
    int smp = modnet_add_synth(modnet_sampler_handler, nullptr, 0, 0, 0, t.net);
    // SpectraVoice builds its wavetable only once setup is finished, and renders nothing before
    // that.
    modnet_setup_finished(sv, t.net);
    t.set_ctl(fm, 16, 1); // FM in mono: its one channel feeds both of the output's
    // Sample 0 is 64 frames of 16-bit data, looped forward over its whole length, with panning 200
    // (right of centre).
    auto *h = static_cast<sampler_sample *>(modnet_new_chunk(smp, sampler_header_chunk(0), SAMPLER_HEADER_SIZE, 0, t.net));
    h->length = 64;
    h->loop_length = 64;
    h->volume = 64;
    h->panning = 200;
    h->type = SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT;
    // 128 bytes hold the 64 frames of 16 bits each.
    auto *d = static_cast<int16_t *>(modnet_new_chunk(smp, sampler_data_chunk(0), 128, SAMPLER_DATA_16BIT, t.net));
    // A ramp from -16000 at i = 0 to 15500 at i = 63, in steps of 500.
    for (int i = 0; i < 64; i++)
        d[i] = (int16_t)(i * 500 - 16000);
    // Chunk 0 is the instrument, and samples_num = 1 makes sample 0 playable.
    static_cast<sampler_instrument *>(modnet_get_chunk(smp, 0, t.net))->samples_num = 1;
    for (int s : {fm, kick, sv, smp}) {
        modnet_make_link(0, s, t.net);
        t.note_on(s, 50);
    }
    // Three renders in a row, so each source's state has to carry over from one period to the
    // next.
    for (int period = 0; period < 3; period++) {
        t.render(1000);
        for (int ch = 0; ch < 2; ch++) {
            for (int i = 0; i < 1000; i += 37) {
                int sum = 0;
                for (int s : {fm, kick, sv, smp})
                    sum += t[s].channels_out[ch < t[s].output_channels ? ch : 0][i];
                // The expected sum is cast to int16_t, so it wraps exactly as a 16-bit mix does.
                ASSERT_EQ(t[0].channels_in[ch][i], (int16_t)sum) << "period " << period << " channel " << ch << " frame " << i;
            }
        }
    }
    EXPECT_EQ(t[fm].output_channels, 1);
    // Frame 500 differs between the channels because the sampler is panned to 200 and the stereo
    // sources differ per channel.
    EXPECT_NE(t[0].channels_in[0][500], t[0].channels_in[1][500]) << "the sources' panning differs per channel";
}
