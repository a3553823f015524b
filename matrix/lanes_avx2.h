// Four doubles of AVX2 with FMA, the masks as the four bits of movemask; the last columns of
// a row single doubles (lanes_scalar.h). Compiled for AVX2 and FMA whatever the build's own
// processor, and run where this one has them.
#pragma once

#include <immintrin.h>

#include "matrix/lanes.h"

// The set's region opened after every header it uses, then the single doubles of a row's last
// columns compiled in it, and the kernel at the end of this header.
// clang-format off
#define MATPOW_LANES_TARGET "avx2,fma"
#include "matrix/lanes_target.h"
#include "matrix/lanes_scalar.h"
// clang-format on

namespace matpow::fused {
namespace {

struct Avx2 {
  static constexpr bool kFusedMultiplyAdd = true;
  using Vector = __m256d;
  static constexpr int kLanes = 4;
  static constexpr unsigned kAll = 0xf;
  static bool Available() noexcept {
    static const bool available =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return available;
  }
  static Vector Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  static void Store(double* p, Vector v) noexcept { _mm256_storeu_pd(p, v); }
  static Vector Broadcast(double a) noexcept { return _mm256_set1_pd(a); }
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return _mm256_fmadd_pd(a, x, c); }
  static Vector Add(Vector a, Vector b) noexcept { return _mm256_add_pd(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return _mm256_sub_pd(a, b); }
  static Vector Abs(Vector a) noexcept {
    return _mm256_castsi256_pd(
        _mm256_and_si256(_mm256_castpd_si256(a), _mm256_set1_epi64x(0x7fffffffffffffff)));
  }
  static Vector HalfGap(Vector abs_f) noexcept {
    const __m256i below = _mm256_sub_epi64(_mm256_castpd_si256(abs_f), _mm256_set1_epi64x(1));
    return _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_and_si256(below, _mm256_set1_epi64x(std::int64_t(kExponentBits))),
                         _mm256_set1_epi64x(std::int64_t(kHalfGapOffset))));
  }
  static unsigned Less(Vector a, Vector b) noexcept {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
  }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d zero_product = _mm256_and_pd(
        _mm256_cmp_pd(f, f, _CMP_ORD_Q),
        _mm256_or_pd(_mm256_cmp_pd(x, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a, zero, _CMP_EQ_OQ)));
    const __m256d cancelled =
        _mm256_and_pd(_mm256_cmp_pd(f, zero, _CMP_EQ_OQ),
                      _mm256_cmp_pd(Abs(c), _mm256_set1_pd(kSmallestCancelled), _CMP_GE_OQ));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(zero_product, cancelled)));
  }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
