// Which vector kernels the sound sources run. Every x86-64 build has SSE2; the AVX2
// kernels (eight 32-bit lanes and gathers, compiled per function with the target
// attribute) run only where the processor has AVX2. All kernels give the same samples
// as the frame-by-frame rules, so the choice never changes a render; tests lower the
// level to compare each kernel with the rules.
#pragma once

#include <atomic>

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
