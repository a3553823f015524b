// Eight doubles of AVX-512 (F, DQ and VL) with FMA, the masks as __mmask8; the last columns of
// a row single doubles (lanes_scalar.h). Compiled for AVX-512 whatever the build's own
// processor, and run where this one and its system have it.
#pragma once

#include <immintrin.h>

#include "matrix/lanes.h"

// The set's region opened after every header it uses, then the single doubles of a row's last
// columns compiled in it, and the kernel at the end of this header.
// clang-format off
#define MATPOW_LANES_TARGET "avx512f,avx512dq,avx512vl,fma"
#include "matrix/lanes_target.h"
#include "matrix/lanes_scalar.h"
// clang-format on

namespace matpow::fused {
namespace {

struct Avx512 {
  static constexpr bool kFusedMultiplyAdd = true;
  using Vector = __m512d;
  static constexpr int kLanes = 8;
  static constexpr unsigned kAll = 0xff;
  static bool Available() noexcept {
    // The compiler's check also asks the system whether it saves the 512-bit registers.
    static const bool available =
        __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
        __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("fma") != 0;
    return available;
  }
  static Vector Load(const double* p) noexcept { return _mm512_loadu_pd(p); }
  static void Store(double* p, Vector v) noexcept { _mm512_storeu_pd(p, v); }
  static Vector Broadcast(double a) noexcept { return _mm512_set1_pd(a); }
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return _mm512_fmadd_pd(a, x, c); }
  static Vector Add(Vector a, Vector b) noexcept { return _mm512_add_pd(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return _mm512_sub_pd(a, b); }
  static Vector Abs(Vector a) noexcept { return _mm512_abs_pd(a); }
  static Vector HalfGap(Vector abs_f) noexcept {
    const __m512i below = _mm512_sub_epi64(_mm512_castpd_si512(abs_f), _mm512_set1_epi64(1));
    return _mm512_castsi512_pd(
        _mm512_sub_epi64(_mm512_and_si512(below, _mm512_set1_epi64(std::int64_t(kExponentBits))),
                         _mm512_set1_epi64(std::int64_t(kHalfGapOffset))));
  }
  static unsigned Less(Vector a, Vector b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 zero_product =
        _mm512_cmp_pd_mask(f, f, _CMP_ORD_Q) &
        (_mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(a, zero, _CMP_EQ_OQ));
    const __mmask8 cancelled =
        _mm512_cmp_pd_mask(f, zero, _CMP_EQ_OQ) &
        _mm512_cmp_pd_mask(_mm512_abs_pd(c), _mm512_set1_pd(kSmallestCancelled), _CMP_GE_OQ);
    return zero_product | cancelled;
  }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
