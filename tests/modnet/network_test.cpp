// The synth network: slots, names, links, chunks, the render order with silence
// tracking, cycles, mute and solo, global volume.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/modnet/modnet_test_util.h"

namespace {

int add_probe(modnet_test_net &t, modnet_handler h, const char *name = nullptr)
{
    return modnet_add_synth(h, name, 0, 0, 0, t.net);
}

std::vector<int> links_of(modnet_test_net &t, int slot)
{
    std::vector<int> v;
    for (int j = 0; j < t[slot].links_num; j++)
        v.push_back(t[slot].links[j]);
    return v;
}

} // namespace

TEST(ModnetNetwork, FreshNetworkHoldsOnlyTheOutputSynth)
{
    modnet_test_net t;
    ASSERT_EQ(t.net->synths_num, 4);
    EXPECT_EQ(t.net->global_volume, 32);
    EXPECT_EQ(t.net->sampling_freq, 44100);
    modnet_synth &out = t[0];
    EXPECT_EQ(out.flags, MODNET_FLAG_EXISTS | MODNET_FLAG_OUTPUT | MODNET_FLAG_INITIALIZED);
    EXPECT_STREQ(out.name, "OUT");
    EXPECT_EQ(out.handler, nullptr);
    EXPECT_EQ(out.x, 896);
    EXPECT_EQ(out.y, 512);
    EXPECT_EQ(out.input_channels, 2);
    EXPECT_NE(out.channels_in[0], nullptr);
    EXPECT_NE(out.channels_in[1], nullptr);
    EXPECT_EQ(out.channels_in[2], nullptr);
    for (int k = 0; k < MODNET_MAX_CHANNELS; k++)
        EXPECT_EQ(out.channels_out[k], nullptr);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(t[i].flags, 0u);
}

TEST(ModnetNetwork, DefaultPatchIsGeneratorIntoEchoIntoOut)
{
    modnet_test_net t(1);
    EXPECT_STREQ(t[1].name, "Generator");
    EXPECT_STREQ(t[2].name, "Echo");
    EXPECT_EQ(t[1].handler, modnet_handlers[MODNET_TYPE_GENERATOR]);
    EXPECT_EQ(t[2].handler, modnet_handlers[MODNET_TYPE_ECHO]);
    EXPECT_EQ(t[1].flags & MODNET_FLAG_GENERATOR, MODNET_FLAG_GENERATOR);
    EXPECT_EQ(t[2].flags & MODNET_FLAG_EFFECT, MODNET_FLAG_EFFECT);
    EXPECT_EQ(t[1].x, 128);
    EXPECT_EQ(t[2].x, 512);
    EXPECT_EQ(links_of(t, 0), (std::vector<int>{2, -1, -1, -1}));
    EXPECT_EQ(links_of(t, 2), (std::vector<int>{1, -1, -1, -1}));
    EXPECT_EQ(t.ctl(1, GENERATOR_CTL_RELEASE), 512);
    EXPECT_EQ(t.ctl(1, GENERATOR_CTL_SUSTAIN), 0);
    EXPECT_EQ(t[1].instance, 0); // explicit names carry no instance number
}

// The default patch plays: note 48 (8363 Hz phase rate, step 0.12428 units/frame) of a
// triangle at Volume 128 (A = 128), Attack 0 and Release 512 with Sustain off (full
// level for two frames, then release by 2^20/86 per frame), through Echo (Dry 256, no
// echo within the first second) into OUT scaled by global volume 32/256.
// Generator frames: 0, 24, 47, 71 ... ; OUT = that * 32 / 256 truncated.
TEST(ModnetNetwork, DefaultPatchPlaysExactSamples)
{
    modnet_test_net t(1);
    EXPECT_EQ(t.note_on(1, 48), 0);
    std::vector<int> expect = {0,  3,  5,  8,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57,
                               60, 63, 61, 58, 55, 52, 48, 45, 42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9};
    t.render(40);
    for (int ch = 0; ch < 2; ch++)
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(t[0].channels_in[ch][i], expect[i]) << "ch " << ch << " frame " << i;
}

TEST(ModnetNetwork, LinkingAnExistingPairEitherWayRemovesIt)
{
    modnet_test_net t;
    int a = add_probe(t, modnet_probe_effect), b = add_probe(t, modnet_probe_effect);
    modnet_make_link(a, b, t.net);
    EXPECT_EQ(links_of(t, a), (std::vector<int>{b, -1, -1, -1}));
    modnet_make_link(a, b, t.net); // same link again: gone
    EXPECT_EQ(links_of(t, a), (std::vector<int>{-1, -1, -1, -1}));
    modnet_make_link(a, b, t.net);
    modnet_make_link(b, a, t.net); // the reverse: also gone, nothing added to b
    EXPECT_EQ(links_of(t, a), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(t[b].links, nullptr);
    modnet_make_link(a, b, t.net);
    EXPECT_EQ(modnet_remove_link(b, a, t.net), 1);
    EXPECT_EQ(modnet_remove_link(b, a, t.net), 0);
    modnet_make_link(a, 99, t.net); // out of range: nothing
    EXPECT_EQ(links_of(t, a), (std::vector<int>{-1, -1, -1, -1}));
}

TEST(ModnetNetwork, TablesGrowByFour)
{
    modnet_test_net t;
    int s[4];
    for (int &x : s)
        x = add_probe(t, modnet_probe_source);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[3], 4);
    EXPECT_EQ(t.net->synths_num, 8);
    for (int i = 5; i < 8; i++)
        EXPECT_EQ(t[i].flags, 0u);
    // A fifth input link grows the destination's link array by 4 entries.
    int fx = add_probe(t, modnet_probe_effect);
    for (int x : s)
        modnet_make_link(fx, x, t.net);
    modnet_make_link(fx, 0, t.net);
    EXPECT_EQ(links_of(t, fx), (std::vector<int>{1, 2, 3, 4, 0, -1, -1, -1}));
}

TEST(ModnetNetwork, DefaultNamesCountInstancesPerHandler)
{
    modnet_test_net t;
    const modnet_handler gen = modnet_handlers[MODNET_TYPE_GENERATOR];
    int g1 = modnet_add_synth(gen, nullptr, 0, 0, 0, t.net);
    int g2 = modnet_add_synth(gen, nullptr, 0, 0, 0, t.net);
    int g3 = modnet_add_synth(gen, nullptr, 0, 0, 0, t.net);
    int e1 = modnet_add_synth(modnet_handlers[MODNET_TYPE_ECHO], nullptr, 0, 0, 0, t.net);
    EXPECT_STREQ(t[g1].name, "Generator");
    EXPECT_STREQ(t[g2].name, "Generator2");
    EXPECT_STREQ(t[g3].name, "Generator3");
    EXPECT_STREQ(t[e1].name, "Echo");
    modnet_remove_synth(g2, t.net);
    int g4 = modnet_add_synth(gen, nullptr, 0, 0, 0, t.net);
    EXPECT_EQ(g4, g2); // the freed slot is the first candidate
    EXPECT_STREQ(t[g4].name, "Generator4");
    EXPECT_EQ(modnet_find_synth("Generator3", t.net), g3);
    EXPECT_EQ(modnet_find_synth("Generator2", t.net), -1);

    int n = modnet_add_synth(gen, "A name that is far longer than thirty-one characters", 0, 0, 0, t.net);
    EXPECT_EQ(std::strlen(t[n].name), 31u);
    EXPECT_EQ(t[n].instance, 0);
}

TEST(ModnetNetwork, RemovingASynthFreesItAndCutsLinksToIt)
{
    modnet_test_net t;
    mem_stats before = mem_get_stats();
    int src = add_probe(t, modnet_probe_source), fx = add_probe(t, modnet_probe_effect);
    modnet_make_link(fx, src, t.net);
    modnet_make_link(0, src, t.net);
    modnet_new_chunk(src, 3, 100, 7, t.net);
    modnet_remove_synth(src, t.net);
    EXPECT_EQ(t[src].flags, 0u);
    EXPECT_EQ(t[src].handler, nullptr);
    EXPECT_EQ(links_of(t, fx), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(links_of(t, 0), (std::vector<int>{-1, -1, -1, -1}));
    modnet_remove_synth(fx, t.net);
    mem_stats after = mem_get_stats();
    // Only OUT's link array remains of what this test made.
    EXPECT_EQ(after.blocks, before.blocks + 1);
}

TEST(ModnetNetwork, ChunksGrowToTheHighestNumber)
{
    modnet_test_net t;
    int s = add_probe(t, modnet_probe_source);
    int size = -1, flags = -1;
    EXPECT_EQ(modnet_get_chunk_info(s, 0, t.net, &size, &flags), 1); // no table yet
    auto *c = static_cast<uint8_t *>(modnet_new_chunk(s, 20, 8, 0x55, t.net));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(modnet_get_chunks_num(s, t.net), 21);
    EXPECT_EQ(c[0] | c[7], 0);
    EXPECT_EQ(modnet_get_chunk_info(s, 20, t.net, &size, &flags), 0);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(flags, 0x55);
    EXPECT_EQ(modnet_get_chunk_info(s, 4, t.net, &size, &flags), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(modnet_get_chunk_info(s, 21, t.net, &size, &flags), 1);

    c[0] = 9;
    auto *r = static_cast<uint8_t *>(modnet_resize_chunk(s, 20, 4000, t.net));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 9);
    EXPECT_EQ(r[3999], 0);
    EXPECT_EQ(modnet_get_chunk(s, 20, t.net), r);
    EXPECT_EQ(modnet_resize_chunk(s, 5, 10, t.net), nullptr);

    modnet_new_chunk(s, 30, 1, 0, t.net); // beyond the table: grows to exactly 31
    EXPECT_EQ(modnet_get_chunks_num(s, t.net), 31);
    void *block = mem_new(MEM_DYNAMIC, 12, "test_chunk");
    EXPECT_EQ(modnet_take_chunk(s, 2, block, 3, t.net), 0);
    EXPECT_EQ(modnet_get_chunk(s, 2, t.net), block);
    modnet_remove_chunk(s, 20, t.net);
    EXPECT_EQ(modnet_get_chunk(s, 20, t.net), nullptr);

    mem_stats before = mem_get_stats();
    modnet_remove_chunks(s, t.net);
    EXPECT_EQ(mem_get_stats().blocks, before.blocks - 4); // two chunks, two tables
    EXPECT_EQ(modnet_get_chunks_num(s, t.net), 0);
    EXPECT_EQ(modnet_new_chunk(99, 0, 1, 0, t.net), nullptr);
}

TEST(ModnetNetwork, MonoSourceFeedsBothChannelsOfAStereoEffect)
{
    modnet_test_net t;
    int src = add_probe(t, modnet_probe_source), fx = add_probe(t, modnet_probe_effect);
    modnet_probe(t, src).outputs = 1;
    modnet_probe(t, src).value[0] = 300;
    modnet_probe(t, src).ramp = 1;
    modnet_make_link(fx, src, t.net);
    modnet_make_link(0, fx, t.net);
    t.net->global_volume = 256;
    t.render(100);
    EXPECT_EQ(t[src].output_channels, 1);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(t[fx].channels_in[0][i], 300 + i);
        EXPECT_EQ(t[fx].channels_in[1][i], 300 + i);
        EXPECT_EQ(t[0].channels_in[1][i], 300 + i);
    }
}

TEST(ModnetNetwork, SilenceIsTrackedAndNotCopied)
{
    modnet_test_net t;
    int a = add_probe(t, modnet_probe_source), b = add_probe(t, modnet_probe_source), fx = add_probe(t, modnet_probe_effect);
    modnet_make_link(fx, a, t.net);
    modnet_make_link(fx, b, t.net);
    modnet_probe(t, a).value[0] = modnet_probe(t, a).value[1] = 10;
    modnet_probe(t, b).value[0] = modnet_probe(t, b).value[1] = 5;
    t[fx].channels_in[0][3000] = 1234; // beyond the period: left alone
    modnet_render_begin(64, t.net);
    modnet_render(fx, 64, t.net);
    EXPECT_EQ(t[fx].channels_in[0][0], 15);
    EXPECT_EQ(t[fx].in_empty[0], 0);
    EXPECT_EQ(t[fx].out_empty[0], 0);

    // Source a silent: its buffer is cleared once and marked; b is still added.
    modnet_probe(t, a).answer = 0;
    modnet_render_begin(64, t.net);
    modnet_render(fx, 64, t.net);
    EXPECT_EQ(t[a].out_empty[0], 64);
    EXPECT_EQ(t[a].channels_out[0][63], 0);
    EXPECT_EQ(t[fx].channels_in[0][10], 5);

    // Both silent: the first input is copied only from where it stops being zero.
    modnet_probe(t, b).answer = 0;
    modnet_render_begin(64, t.net);
    modnet_render(fx, 64, t.net);
    EXPECT_EQ(t[fx].in_empty[0], 64);
    EXPECT_EQ(t[fx].channels_in[0][10], 0);
    EXPECT_EQ(t[fx].channels_in[0][3000], 1234);
}

TEST(ModnetNetwork, EffectWithoutInputsHearsSilence)
{
    modnet_test_net t;
    int fx = add_probe(t, modnet_probe_effect);
    modnet_make_link(0, fx, t.net);
    t[fx].channels_in[0][5] = 777;
    t[fx].in_empty[0] = 0; // claims sound; the render must clear it
    t.render(32);
    EXPECT_EQ(t[fx].channels_in[0][5], 0);
    EXPECT_EQ(t[fx].in_empty[0], 32);
    EXPECT_EQ(t[fx].in_empty[1], 32);
    EXPECT_EQ(modnet_probe(t, fx).calls, 1);
}

TEST(ModnetNetwork, GlobalVolumeScalesTowardZero)
{
    struct volume_case {
        int volume;
        int16_t in;
        int16_t out;
    };
    const volume_case cases[] = {
        {256, -3, -3},         {128, -3, -1},          {128, 3, 1},           {32, 1023, 127},
        {32, -1024, -128},     {0, 1000, 0},           {512, 1000, 2000},     {512, 20000, -25536},
        {128, -32768, -16384}, {256, 32767, 32767},
    };
    for (const volume_case &c : cases) {
        modnet_test_net t;
        int src = add_probe(t, modnet_probe_source);
        modnet_probe(t, src).value[0] = modnet_probe(t, src).value[1] = c.in;
        modnet_make_link(0, src, t.net);
        t.net->global_volume = c.volume;
        t.render(8);
        EXPECT_EQ(t[0].channels_in[0][7], c.out) << "volume " << c.volume << " in " << c.in;
    }
}

TEST(ModnetNetwork, OutputSumsEveryLinkWithWrapAround)
{
    modnet_test_net t;
    int a = add_probe(t, modnet_probe_source), b = add_probe(t, modnet_probe_source), c = add_probe(t, modnet_probe_source);
    modnet_probe(t, a).value[0] = 30000;
    modnet_probe(t, b).value[0] = 30000;
    modnet_probe(t, c).answer = 0;
    modnet_make_link(0, a, t.net);
    modnet_make_link(0, c, t.net);
    modnet_make_link(0, b, t.net);
    t.net->global_volume = 256;
    t.render(16);
    EXPECT_EQ(t[0].channels_in[0][15], (int16_t)-5536);
    EXPECT_EQ(t[0].in_empty[0], 0);
    // The render marks: every source once, OUT never.
    EXPECT_TRUE(t[a].flags & MODNET_FLAG_RENDERED);
    EXPECT_TRUE(t[c].flags & MODNET_FLAG_RENDERED);
    EXPECT_FALSE(t[0].flags & MODNET_FLAG_RENDERED);
    EXPECT_EQ(modnet_probe(t, a).calls, 1);
}

// A cycle A -> B -> C -> A of pass-through effects fed by a source S into A, with C
// into OUT: the link that closes the cycle is silent, so OUT hears S exactly once,
// whichever order A's links have.
TEST(ModnetNetwork, CycleRendersAsSilenceWhereItCloses)
{
    for (int source_first = 0; source_first < 2; source_first++) {
        modnet_test_net t;
        int s = add_probe(t, modnet_probe_source);
        int a = add_probe(t, modnet_probe_effect), b = add_probe(t, modnet_probe_effect), c = add_probe(t, modnet_probe_effect);
        modnet_probe(t, s).value[0] = 100;
        modnet_probe(t, s).value[1] = -7;
        if (source_first)
            modnet_make_link(a, s, t.net);
        modnet_make_link(a, c, t.net);
        if (!source_first)
            modnet_make_link(a, s, t.net);
        modnet_make_link(b, a, t.net);
        modnet_make_link(c, b, t.net);
        modnet_make_link(0, c, t.net);
        t.net->global_volume = 256;
        for (int period = 0; period < 3; period++) {
            t.render(50);
            EXPECT_EQ(t[0].channels_in[0][49], 100) << "source first " << source_first;
            EXPECT_EQ(t[0].channels_in[1][0], -7);
        }
        EXPECT_EQ(modnet_probe(t, a).calls, 3);
        EXPECT_EQ(modnet_probe(t, c).calls, 3);
    }
}

TEST(ModnetNetwork, SelfLinkAndTwoWayLoopFromAFileTerminate)
{
    modnet_test_net t;
    int s = add_probe(t, modnet_probe_source), a = add_probe(t, modnet_probe_effect), b = add_probe(t, modnet_probe_effect);
    modnet_probe(t, s).value[0] = 9;
    modnet_make_link(a, a, t.net); // the network itself does not refuse a self-link
    modnet_make_link(a, s, t.net);
    modnet_make_link(b, a, t.net);
    t[a].links[2] = b; // a loader may bring back a loop the editor cannot make
    modnet_make_link(0, b, t.net);
    t.net->global_volume = 256;
    t.render(10);
    EXPECT_EQ(t[0].channels_in[0][9], 9);
}

// The output synth as a source (an editor link from OUT): it contributes nothing, and
// the song's mix is not summed a second time.
TEST(ModnetNetwork, OutputSynthAsSourceDoesNotMixTwice)
{
    modnet_test_net t;
    int s = add_probe(t, modnet_probe_source), fx = add_probe(t, modnet_probe_effect);
    modnet_probe(t, s).value[0] = 40;
    modnet_make_link(0, s, t.net);
    modnet_make_link(fx, 0, t.net);
    t.net->global_volume = 256;
    modnet_render_begin(20, t.net);
    modnet_render(0, 20, t.net);
    modnet_render(fx, 20, t.net); // fx hears OUT: silence, and OUT's mix stays as it was
    EXPECT_EQ(t[0].channels_in[0][19], 40);
    EXPECT_EQ(t[fx].channels_in[0][19], 0);
    EXPECT_EQ(t[fx].in_empty[0], 20);

    // OUT <- fx <- OUT (only a file can make it; the editor would remove the link).
    t[0].links[1] = fx;
    t.render(20);
    EXPECT_EQ(t[0].channels_in[0][19], 40);
    EXPECT_EQ(modnet_probe(t, fx).calls, 2);
}

TEST(ModnetNetwork, MuteAndSoloSilenceOutputsButRunHandlers)
{
    modnet_test_net t;
    int a = add_probe(t, modnet_probe_source), b = add_probe(t, modnet_probe_source);
    modnet_probe(t, a).value[0] = 100;
    modnet_probe(t, b).value[0] = 1;
    modnet_make_link(0, a, t.net);
    modnet_make_link(0, b, t.net);
    t.net->global_volume = 256;

    t[a].flags |= MODNET_FLAG_MUTE;
    t.render(8);
    EXPECT_EQ(t[0].channels_in[0][0], 1);
    EXPECT_EQ(t[a].channels_out[0][0], 0);
    EXPECT_EQ(modnet_probe(t, a).calls, 1); // its state advances

    t[b].flags |= MODNET_FLAG_SOLO; // solo wins over the mute of others: only b sounds
    t.render(8);
    EXPECT_EQ(t.net->solo_mode, 1);
    EXPECT_EQ(t[0].channels_in[0][0], 1);

    t[a].flags |= MODNET_FLAG_SOLO; // a is solo too: solo mode ignores its mute flag
    t.render(8);
    EXPECT_EQ(t[0].channels_in[0][0], 101);

    t[a].flags &= ~(MODNET_FLAG_SOLO | MODNET_FLAG_MUTE);
    t[b].flags &= ~MODNET_FLAG_SOLO;
    t.render(8);
    EXPECT_EQ(t.net->solo_mode, 0);
    EXPECT_EQ(t[0].channels_in[0][0], 101);
    EXPECT_EQ(modnet_probe(t, a).calls, 4);
    EXPECT_EQ(modnet_probe(t, b).calls, 4);
}

TEST(ModnetNetwork, CpuMeterCountsFramesPerCallback)
{
    modnet_test_net t(1);
    t.net->cpu_usage_enable = 1;
    modnet_reset_cpu_usage(t.net);
    t.render(882);
    t.render(100);
    EXPECT_EQ(t[1].cpu_frames, 982);
    EXPECT_EQ(t[2].cpu_frames, 982);
    modnet_compute_cpu_usage(t.net);
    EXPECT_GE(t.net->cpu_usage, 0);
    modnet_reset_cpu_usage(t.net);
    EXPECT_EQ(t[1].cpu_frames, 0);
    EXPECT_EQ(t[1].cpu_time, 0);
}

TEST(ModnetNetwork, ModuleTypesKeepTheirPlaces)
{
    const char *names[MODNET_TYPES_NUM] = {"FM",     "Generator",  "Sampler", "SpectraVoice", "Kicker",
                                           "Delay",  "Distortion", "Echo",    "Filter",       "Vocal filter",
                                           "Flanger", "LFO",       "Loop",    "Reverb"};
    for (int i = 0; i < MODNET_TYPES_NUM; i++) {
        EXPECT_STREQ(modnet_type_name(i), names[i]);
        EXPECT_EQ(modnet_find_type(names[i]), i);
        uint32_t f = (uint32_t)modnet_handlers[i](nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_FLAGS, nullptr);
        EXPECT_EQ(f, i < 5 ? MODNET_FLAG_GENERATOR : MODNET_FLAG_EFFECT) << names[i];
    }
    EXPECT_EQ(modnet_find_type("Generator2"), -1);
    EXPECT_EQ(modnet_type_name(14), nullptr);

    modnet_test_net t;
    for (int i = 0; i < MODNET_TYPES_NUM; i++) {
        int slot = modnet_add_synth_type(i, nullptr, 0, 0, 0, t.net);
        EXPECT_GE(slot, 0) << names[i];
        if (slot >= 0)
            modnet_remove_synth(slot, t.net);
    }
    EXPECT_EQ(modnet_add_synth_type(-1, nullptr, 0, 0, 0, t.net), -1);
    EXPECT_EQ(modnet_add_synth(nullptr, nullptr, 0, 0, 0, nullptr), -1);
}

// Rendering a playing network allocates nothing: the memory manager's counters stay
// the same across many periods of the default patch with eight voices.
TEST(ModnetNetwork, RenderingAllocatesNothing)
{
    modnet_test_net t(1);
    t.set_ctl(1, GENERATOR_CTL_SUSTAIN, 1);
    for (int v = 0; v < 8; v++)
        t.note_on(1, 40 + v * 3, 200, v);
    t.net->cpu_usage_enable = 1;
    mem_stats before = mem_get_stats();
    for (int period = 0; period < 50; period++) {
        modnet_reset_cpu_usage(t.net);
        t.render(period % 2 ? 4096 : 882);
        modnet_compute_cpu_usage(t.net);
    }
    mem_stats after = mem_get_stats();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.dynamic_current, before.dynamic_current);
    EXPECT_EQ(after.dynamic_max, before.dynamic_max);
    EXPECT_EQ(after.storage_current, before.storage_current);
    EXPECT_EQ(t[0].in_empty[0], 0); // it did sound
}

// The capture hook (stems): in each period OUT hands over every source it sums, in link
// order, with what each adds per channel (a mono source on both, a silent one on none),
// then its own mix after the volume; nothing changes in the mix.
namespace {
struct captured_call {
    int slot;
    int channels;
    int16_t first[2]; // frame 0 of channels 0 and 1, or -1 where the pointer was null
};
std::vector<captured_call> captured;
void record_capture(void *data, int slot, const int16_t *const *channels, int channels_num, int frames,
                    const modnet_net *)
{
    EXPECT_EQ(data, &captured);
    EXPECT_EQ(frames, 16);
    captured_call c{slot, channels_num, {-1, -1}};
    for (int k = 0; k < 2 && k < channels_num; k++)
        if (channels[k])
            c.first[k] = channels[k][0];
    captured.push_back(c);
}
} // namespace

TEST(ModnetNetwork, CaptureHandsOverEachSourceBeforeTheSum)
{
    modnet_test_net t;
    int stereo = add_probe(t, modnet_probe_source), mono = add_probe(t, modnet_probe_source),
        quiet = add_probe(t, modnet_probe_source);
    modnet_probe(t, stereo).value[0] = 100;
    modnet_probe(t, stereo).value[1] = -200;
    modnet_probe(t, mono).value[0] = 7;
    modnet_probe(t, mono).outputs = 1;
    modnet_probe(t, quiet).answer = 0;
    modnet_make_link(0, mono, t.net);
    modnet_make_link(0, quiet, t.net);
    modnet_make_link(0, stereo, t.net);
    t.net->global_volume = 128;
    t.render(16);
    const int16_t plain[2] = {t[0].channels_in[0][0], t[0].channels_in[1][0]};

    captured.clear();
    t.net->capture_data = &captured;
    t.net->capture = record_capture;
    t.render(16);
    t.net->capture = nullptr;
    ASSERT_EQ(captured.size(), 4u);
    EXPECT_EQ(captured[0].slot, mono);
    EXPECT_EQ(captured[0].first[0], 7);
    EXPECT_EQ(captured[0].first[1], 7) << "a mono source feeds both channels";
    EXPECT_EQ(captured[1].slot, quiet);
    EXPECT_EQ(captured[1].first[0], -1) << "a silent source adds nothing";
    EXPECT_EQ(captured[2].slot, stereo);
    EXPECT_EQ(captured[2].first[0], 100);
    EXPECT_EQ(captured[2].first[1], -200);
    EXPECT_EQ(captured[3].slot, -1);
    EXPECT_EQ(captured[3].channels, 2);
    EXPECT_EQ(captured[3].first[0], (7 + 100) * 128 / 256);
    EXPECT_EQ(captured[3].first[1], (7 - 200) * 128 / 256);
    EXPECT_EQ(captured[3].first[0], plain[0]);
    EXPECT_EQ(captured[3].first[1], plain[1]);
}
