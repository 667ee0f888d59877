// Pixel loops built twice, for the x86-64 baseline and for AVX2 processors,
// with the choice made once at run time:
//
//   VX_PIXEL_LOOP void body(args...) { ... }              // the loop, inlined
//   VX_AVX2 void bodyAvx2(args...) { body(args...); }     // AVX2 build of it
//   void run(args...) { vxHasAvx2() ? bodyAvx2(args...) : body(args...); }
//
// Loops that gain from sixteen 32-bit lanes add a third build, VX_AVX512
// (AVX-512 F, BW, DQ and VL with 512-bit vectors), chosen by vxHasAvx512().
//
// (No ifunc-based target_clones: their resolvers run before the sanitizers'
// runtimes start and crash those builds.)
//
// vxLimitCpuLevel caps the builds chosen from then on, so that tests run
// every build of a loop on a processor that has the widest one.
#pragma once

#include <atomic>

enum VxCpuLevel : int {
    kVxBaseline = 0,
    kVxAvx2 = 1,
    kVxAvx512 = 2,
};

inline std::atomic<int>& vxCpuLevelCap() {
    static std::atomic<int> cap{kVxAvx512};
    return cap;
}
inline void vxLimitCpuLevel(int level) { vxCpuLevelCap().store(level, std::memory_order_relaxed); }
inline bool vxCpuLevelAllows(int level) { return vxCpuLevelCap().load(std::memory_order_relaxed) >= level; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_AVX2 __attribute__((target("avx2")))
#define VX_PIXEL_LOOP __attribute__((always_inline)) inline
inline bool vxHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && vxCpuLevelAllows(kVxAvx2);
}
#if defined(__clang__)
// clang takes the vector width as an attribute of its own.
#define VX_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), min_vector_width(512)))
#else
#define VX_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512")))
#endif
inline bool vxHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has && vxCpuLevelAllows(kVxAvx512);
}
#else
#define VX_AVX2
#define VX_AVX512
#define VX_PIXEL_LOOP inline
inline bool vxHasAvx2() { return false; }
inline bool vxHasAvx512() { return false; }
#endif
