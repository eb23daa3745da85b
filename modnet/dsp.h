// Integer DSP helpers of the synth network: saturation, multiply-and-shift and the
// arithmetic shift of negative values, spelled out once so that sample loops state
// their formats instead of relying on implementation-defined behaviour.
#pragma once

#include <cstdint>

// Clamps to the signed 16-bit range.
constexpr inline int32_t dsp_sat16(int32_t v) {
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

// Clamps v to [lo, hi] (lo <= hi).
constexpr inline int32_t dsp_clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Floor shift (arithmetic shift right) for any sign: -1 >> n stays -1. C++20 defines
// >> of a negative value this way; the name says that the floor is meant.
constexpr inline int32_t dsp_asr(int32_t v, int n) {
    return v >> n;
}

// Stores a 32-bit value as a 16-bit sample with wrap-around (modulo 2^16), the way the
// network's buffers keep sums.
constexpr inline int16_t dsp_wrap16(int32_t v) {
    return (int16_t)(uint16_t)(uint32_t)v;
}

// (a * b) / d truncated toward zero, in 64-bit so the product cannot overflow.
constexpr inline int32_t dsp_mul_div(int32_t a, int32_t b, int32_t d) {
    return (int32_t)(((int64_t)a * b) / d);
}

// (a * b) >> n as a floor shift, in 64-bit.
constexpr inline int32_t dsp_mul_asr(int32_t a, int32_t b, int n) {
    return (int32_t)(((int64_t)a * b) >> n);
}

static_assert(dsp_asr(-1, 5) == -1 && dsp_asr(-32, 5) == -1 && dsp_asr(-33, 5) == -2);
static_assert(dsp_asr(31, 5) == 0 && dsp_asr(32, 5) == 1);
static_assert(dsp_mul_asr(-32767, 2048, 16) == -1024 && dsp_mul_asr(32768, 2048, 16) == 1024);
static_assert(dsp_mul_div(-3, 128, 256) == -1 && dsp_mul_div(3, 128, 256) == 1);
static_assert(dsp_wrap16(32768) == -32768 && dsp_wrap16(-32769) == 32767);
static_assert(dsp_sat16(40000) == 32767 && dsp_sat16(-40000) == -32768);
