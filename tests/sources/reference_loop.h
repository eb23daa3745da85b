// What the randomized reference tests of the sound sources share: running every case
// under each vector kernel level the machine has, and the loop that renders a case
// piece by piece against a frame-by-frame reference of the rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "modnet/simd.h"
#include "tests/modnet/modnet_test_util.h"

// Runs body() with the AVX2 kernels (when the processor has them), then with the SSE2
// ones, so that each kernel is held to the same rules; the level is restored after.
template <class Body>
void for_each_simd_level(Body body)
{
    const int saved = modnet_simd_cap.load();
    for (int level : {MODNET_SIMD_AVX2, MODNET_SIMD_SSE2}) {
        modnet_simd_cap = level;
        if (level == MODNET_SIMD_AVX2 && !modnet_use_avx2())
            continue;
        SCOPED_TRACE(level == MODNET_SIMD_AVX2 ? "AVX2 kernels" : "SSE2 kernels");
        body();
        if (::testing::Test::HasFatalFailure())
            break;
    }
    modnet_simd_cap = saved;
}

// The synth under test alone in a network, and its commands.
struct reference_rig {
    modnet_test_net t;
    int s;
    reference_rig(modnet_handler handler, const char *name, int freq = 44100)
        : t(0, freq), s(modnet_add_synth(handler, name, 0, 0, 0, t.net))
    {
    }
    modnet_result command(int cmd)
    {
        modnet_synth &sy = t[s];
        return sy.handler(sy.data, s, sy.channels_in, sy.channels_out, 0, cmd, t.net);
    }
};

// The random draws of a case, seeded per case.
struct reference_random {
    std::mt19937 rng;
    explicit reference_random(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }
    // A controller value at the edges one time in six or so: 3 % a stored value up to
    // `beyond` outside lo..hi, else 15 % lo or hi. Returns false (nothing set) otherwise.
    bool edge_ctl(int lo, int hi, int beyond, int &value)
    {
        if (chance(3)) {
            value = chance(50) ? lo - range(1, beyond) : hi + range(1, beyond);
            return true;
        }
        if (chance(15)) {
            value = chance(50) ? lo : hi;
            return true;
        }
        return false;
    }
};

// One random case of `total` frames against the reference, piece by piece. Before each
// piece, two times in five, 1..max_events events: event(what) applies one to the module
// and to the reference (`what` drawn in 0..99). A piece is 1..9 frames one time in
// five, else 1..1500. reference(want, frames) renders into two buffers holding the
// sentinel 0x5A5A and returns the render's result; render(frames, mono) renders the
// module into its own buffers (sentinels too) and returns its result, setting mono when
// it gave buffer 0 alone (buffer 1 must then keep its sentinels). The results and every
// sample must be equal. Rng: range(lo, hi) and chance(percent).
template <class Rng, class Event, class Reference, class Render>
void run_reference_case(Rng &rs, modnet_synth &synth, int total, int max_events, const std::string &name, Event event,
                        Reference reference, Render render)
{
    constexpr int16_t SENTINEL = 0x5A5A;
    std::vector<int16_t> want0, want1;
    for (int done = 0; done < total;) {
        const int events = rs.chance(40) ? rs.range(1, max_events) : 0;
        for (int e = 0; e < events; e++) {
            event(rs.range(0, 99));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        int piece = rs.chance(20) ? rs.range(1, 9) : rs.range(1, 1500);
        piece = piece > total - done ? total - done : piece;
        want0.assign(piece, SENTINEL);
        want1.assign(piece, SENTINEL);
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < piece; i++)
                synth.channels_out[k][i] = SENTINEL;
        int16_t *want[2] = {want0.data(), want1.data()};
        const modnet_result want_result = reference(want, piece);
        const std::string where = name + " frame " + std::to_string(done);
        bool mono = false;
        ASSERT_EQ(render(piece, mono), want_result) << where;
        for (int i = 0; i < piece; i++) {
            ASSERT_EQ(synth.channels_out[0][i], want0[i]) << where << " + " << i;
            ASSERT_EQ(synth.channels_out[1][i], mono ? SENTINEL : want1[i]) << where << " + " << i;
        }
        done += piece;
    }
}
