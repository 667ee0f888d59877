// Pixel loops built twice, for the x86-64 baseline and for AVX2 processors,
// with the choice made once at run time:
//
//   VX_PIXEL_LOOP void body(args...) { ... }              // the loop, inlined
//   VX_AVX2 void bodyAvx2(args...) { body(args...); }     // AVX2 build of it
//   void run(args...) { vxHasAvx2() ? bodyAvx2(args...) : body(args...); }
//
// (No ifunc-based target_clones: their resolvers run before the sanitizers'
// runtimes start and crash those builds.)
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_AVX2 __attribute__((target("avx2")))
#define VX_PIXEL_LOOP __attribute__((always_inline)) inline
inline bool vxHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
#define VX_AVX2
#define VX_PIXEL_LOOP inline
inline bool vxHasAvx2() { return false; }
#endif
