// Closes the region that fused_target_begin.h opened. No include guard, as there.

#if defined(MATPOW_LANES_AVX512) || defined(MATPOW_LANES_AVX2_TARGET)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
