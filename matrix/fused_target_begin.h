// The processor that a file of fused kernels compiles its lanes for, from here to
// fused_target_end.h: AVX-512 where the file asks for those lanes (MATPOW_LANES_AVX512), AVX2
// and FMA where a build with the x87 compiles the portable lanes (MATPOW_LANES_AVX2_TARGET),
// the build's own processor otherwise. Everything the file included before, fused_lanes.h
// among it, stays compiled for the baseline processor, so that no inline function of a
// header can come out of the file in a form that an older processor cannot run. No include
// guard: it opens a region that fused_target_end.h closes, once in each such file.

#if defined(MATPOW_LANES_AVX512)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,fma")
#endif
#elif defined(MATPOW_LANES_AVX2_TARGET)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#endif
