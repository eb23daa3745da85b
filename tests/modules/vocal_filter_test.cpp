// Vocal filter: controllers, the formant tables and the vowel interpolation seen in the
// band-pass coefficients, the per-formant gains, the biquad's impulse response, and the
// Formants, Volume and Mono controllers.
#include "tests/modules/effect_rig.h"

namespace {

enum { VOLUME, BANDWIDTH, AMP_ADD, FORMANTS, VOWEL, CHARACTER, MONO };

struct formant_mirror {
    int32_t mode, gain;
    int32_t x1, x2, y1, y2;
    int32_t b0, b2, a1, a2;
};
struct vocal_mirror {
    int32_t ctl[7];
    formant_mirror formant[10];
    const void *sets[4];
    const float *sine;
    const float *cosine;
};

struct vocal_rig : effect_rig {
    vocal_rig() : effect_rig(modnet_vocal_filter_handler)
    {
        EXPECT_EQ(synth().handler(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_DATA_SIZE, nullptr),
                  (modnet_result)sizeof(vocal_mirror));
    }
    vocal_mirror &d() { return data<vocal_mirror>(); }
};

} // namespace

TEST(VocalFilter, AnswersStaticQueriesAndRegistersItsControllers)
{
    vocal_rig r;
    modnet_handler h = modnet_vocal_filter_handler;
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr)),
                 "Vocal filter");
    EXPECT_STREQ(reinterpret_cast<const char *>(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_INFO, nullptr)),
                 "Vocal filter.\n(Five formants)");
    EXPECT_EQ(h(nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr), MODNET_FLAG_EFFECT);
    EXPECT_EQ(r.synth().input_channels, 2);
    EXPECT_EQ(r.synth().output_channels, 2);
    r.expect_ctls({
        {"Volume", "", 0, 512, 256, MODNET_CTL_SCALED},
        {"Bandwidth", "Hz", 0, 256, 128, MODNET_CTL_SCALED},
        {"Amp. add", "", 0, 256, 128, MODNET_CTL_SCALED},
        {"Formants", "", 1, 5, 5, MODNET_CTL_DIRECT},
        {"Vowel (a,e,i,o,u)", "", 0, 256, 0, MODNET_CTL_SCALED},
        {"Character", "", 0, 3, 0, MODNET_CTL_DIRECT},
        {"Mono", "off/on", 0, 1, 0, MODNET_CTL_DIRECT},
    });
    // sin and cos of i * 0.005625 in single precision.
    EXPECT_FLOAT_EQ(r.d().sine[20], 0.112262845f);
    EXPECT_FLOAT_EQ(r.d().cosine[20], 0.99367857f);
    EXPECT_FLOAT_EQ(r.d().sine[127], 0.65514535f); // the last entry: 0.714 radian
    EXPECT_EQ(r.d().sine[0], 0.0f);
    EXPECT_EQ(r.d().cosine[0], 1.0f);
}

// Band-pass coefficients * 2048 for a formant at freq with bandwidth bw (Hz), 44100:
// idx = trunc(freq / 44100 * 6.283184 / 0.005625); alpha = sin / (2 freq / bw);
// b0 = alpha / (1 + alpha), b2 = -b0, a1 = -2 cos / (1 + alpha), a2 = (1 - alpha) / (1 + alpha).
// For 800 Hz, 80 Hz: idx 20, alpha 0.0056132, so b0 = trunc(11.43) = 11, a1 = -4047,
// a2 = 2025.
TEST(VocalFilter, VowelAndCharacterSelectTheFormantCoefficients)
{
    struct {
        const char *what;
        int vowel, bandwidth, character, formant;
        int b0, b2, a1, a2;
    } cases[] = {
        {"soprano a, first formant: 800 Hz, 80 Hz", 0, 128, 0, 0, 11, -11, -4047, 2025},
        {"Vowel 32, half-way to e: 575 Hz, 70 Hz", 32, 128, 0, 0, 9, -9, -4063, 2028},
        {"Bandwidth 256 doubles: 800 Hz, 160 Hz", 0, 256, 0, 0, 22, -22, -4024, 2002},
        {"bass, Vowel 256 ~ u: 350 Hz, 40 Hz", 256, 128, 3, 0, 5, -5, -4081, 2037},
        {"soprano a, fifth formant: 4950 Hz, 140 Hz", 0, 128, 0, 4, 18, -18, -3096, 2010},
        {"soprano i (Vowel 128): 270 Hz, 60 Hz", 128, 128, 0, 0, 7, -7, -4078, 2032},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        vocal_rig r;
        r.set_ctl(VOWEL, c.vowel);
        r.set_ctl(BANDWIDTH, c.bandwidth);
        r.set_ctl(CHARACTER, c.character);
        r.set_ctl(AMP_ADD, 256); // every formant runs
        EXPECT_EQ(r.run(constant(4, 0)), 1);
        for (int ch : {0, 1}) {
            const formant_mirror &f = r.d().formant[ch * 5 + c.formant];
            EXPECT_EQ(f.mode, 0);
            EXPECT_EQ(f.b0, c.b0);
            EXPECT_EQ(f.b2, c.b2);
            EXPECT_EQ(f.a1, c.a1);
            EXPECT_EQ(f.a2, c.a2);
        }
    }
}

// gain = min(256, Amp. add + amplitude) * Volume / 256 with soprano "a" amplitudes
// 256, 128, 6, 25, 0; a formant with gain 0 is skipped.
TEST(VocalFilter, FormantGainsFromAmplitudeAmpAddAndVolume)
{
    struct {
        int amp_add, volume;
        int gain[5];
    } cases[] = {
        {128, 256, {256, 256, 134, 153, 128}},
        {128, 512, {512, 512, 268, 306, 256}},
        {0, 256, {256, 128, 6, 25, 0}},
        {0, 128, {128, 64, 3, 12, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "amp add " << c.amp_add << " volume " << c.volume);
        vocal_rig r;
        r.set_ctl(AMP_ADD, c.amp_add);
        r.set_ctl(VOLUME, c.volume);
        r.run(impulse(1));
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(r.d().formant[k].gain, c.gain[k]) << "formant " << k;
        EXPECT_EQ(r.d().formant[3].x1, 1024 * 8);
        EXPECT_EQ(r.d().formant[4].x1, c.gain[4] == 0 ? 0 : 1024 * 8); // skipped at gain 0
    }
}

// One formant (800 Hz, 80 Hz: b0 11, b2 -11, a1 -4047, a2 2025) on an impulse of 1000
// (x = 8000): w0 = 11 * 8000 = 88000, out 88000 >> 14 = 5, y 42; w1 = 4047 * 42 = 169974,
// out 10; ... At gain 128 every output is halved toward zero.
TEST(VocalFilter, SingleFormantImpulseResponse)
{
    struct {
        int amp_add;
        samples want;
    } cases[] = {
        {128, {5, 10, 9, 8, 8, 7, 5, 4, 3, 1}}, // gain 256
        {0, {5, 10, 9, 8, 8, 7, 5, 4, 3, 1}},   // amplitude 256 alone
    };
    for (auto &c : cases) {
        vocal_rig r;
        r.set_ctl(FORMANTS, 1);
        r.set_ctl(AMP_ADD, c.amp_add);
        r.run(impulse(10, 1000));
        EXPECT_EQ(r.out(0, 10), c.want);
        EXPECT_EQ(r.out(1, 10), c.want);
        for (int k = 1; k < 5; k++) { // formants 2..5 never touched
            EXPECT_EQ(r.d().formant[k].gain, 0);
            EXPECT_EQ(r.d().formant[k].b0, 0);
        }
    }
    vocal_rig half;
    half.set_ctl(FORMANTS, 1);
    half.set_ctl(VOLUME, 128);
    half.run(impulse(10, 1000));
    EXPECT_EQ(half.out(0, 10), (samples{2, 5, 4, 4, 4, 3, 2, 2, 1, 0}));
}

// Formants 2: the second formant (1150 Hz, 90 Hz: b0 12, a1 -4016, a2 2022, response
// 5, 11, 10, 9, 8, 6, 4, 2, 0, -2) adds to the first (5, 10, 9, 8, 8, 7, 5, 4, 3, 1).
TEST(VocalFilter, FormantsAddToTheFirst)
{
    vocal_rig r;
    r.set_ctl(FORMANTS, 2);
    r.run(impulse(10, 1000));
    EXPECT_EQ(r.d().formant[1].b0, 12);
    EXPECT_EQ(r.d().formant[1].a1, -4016);
    EXPECT_EQ(r.d().formant[1].a2, 2022);
    EXPECT_EQ(r.out(0, 10), (samples{10, 21, 19, 17, 16, 13, 9, 6, 3, -1}));
}

TEST(VocalFilter, VolumeZeroIsSilenceAndMonoUsesChannelZero)
{
    vocal_rig r;
    r.set_ctl(VOLUME, 0);
    for (int i = 0; i < 100; i++)
        r.synth().channels_out[0][i] = 3;
    EXPECT_EQ(r.run(noise(100, 51)), 0);
    EXPECT_EQ(r.out(0, 100), constant(100, 3)); // untouched

    vocal_rig m;
    m.set_ctl(MONO, 1);
    for (int i = 0; i < 10; i++)
        m.synth().channels_out[1][i] = 4;
    EXPECT_EQ(m.run(impulse(10, 1000)), 1);
    EXPECT_EQ(m.synth().output_channels, 1);
    EXPECT_EQ(m.out(1, 10), constant(10, 4));
    EXPECT_EQ(m.d().formant[5].x1, 0);
}
