// Which vector kernels the sound sources run. Every x86-64 build has SSE2; the AVX2
// kernels (eight 32-bit lanes and gathers, compiled per function with the target
// attribute) run only where the processor has AVX2. All kernels give the same samples
// as the frame-by-frame rules, so the choice never changes a render; tests lower the
// level to compare each kernel with the rules.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define MODNET_AVX2 1
#define MODNET_TARGET_AVX2 __attribute__((target("avx2")))
// For the helpers of an AVX2 kernel: the compiler does not always inline them otherwise.
#define MODNET_INLINE_AVX2 __attribute__((target("avx2"), always_inline)) inline
#else
#define MODNET_AVX2 0
#define MODNET_TARGET_AVX2
#define MODNET_INLINE_AVX2 inline
#endif

enum modnet_simd_level : int { MODNET_SIMD_SSE2 = 0, MODNET_SIMD_AVX2 = 1 };

// The highest level the kernels may use (tests only lower it; relaxed: a render sees
// the old or the new value, either of which gives the same samples).
inline std::atomic<int> modnet_simd_cap{MODNET_SIMD_AVX2};

// True when the AVX2 kernels may run: the processor has AVX2 and the cap allows it.
inline bool modnet_use_avx2()
{
#if MODNET_AVX2
    return modnet_simd_cap.load(std::memory_order_relaxed) >= MODNET_SIMD_AVX2 && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#if MODNET_AVX2
#include <immintrin.h>

// Frames f, f + 1 | f + 8, f + 9 of 16-bit stereo data whose frame j (L0, R0, L1, R1: a
// frame and its neighbour) lies at at + 2 x idx[j], one 64-bit read each, as the words
// (L0, L1, R0, R1) of each 64-bit lane: ready for a multiply-add with (w0, w1, w0, w1).
MODNET_INLINE_AVX2 __m256i modnet_stereo_four(const int16_t *at, const uint32_t *idx, int f)
{
    const auto two = [&](int g) {
        const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 2 * (size_t)idx[g]));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(q), reinterpret_cast<const double *>(at + 2 * (size_t)idx[g + 1])));
    };
    const __m128i pairs = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(two(f)), two(f + 8), 1),
                               _mm256_setr_m128i(pairs, pairs));
}

// Words (L R L R L R L R) of each 128-bit half to (L L L L R R R R).
MODNET_INLINE_AVX2 __m256i modnet_part_sides(__m256i v)
{
    const __m128i sides = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    return _mm256_shuffle_epi8(v, _mm256_setr_m128i(sides, sides));
}
#endif
