// Two doubles of ARM64's NEON with its fused multiply-add, the masks as two bits gathered
// from the lanes' all-ones; the last column of a row of odd length a single double
// (lanes_scalar.h). Every ARM64 processor has them, so the file is compiled for the build's
// own.
#pragma once

#include <arm_neon.h>

#include "matrix/lanes.h"
#include "matrix/lanes_scalar.h"

namespace matpow::fused {
namespace {

struct Neon {
  static constexpr bool kFusedMultiplyAdd = true;
  using Vector = float64x2_t;
  static constexpr int kLanes = 2;
  static constexpr unsigned kAll = 0x3;
  static bool Available() noexcept { return true; }
  static Vector Load(const double* p) noexcept { return vld1q_f64(p); }
  static void Store(double* p, Vector v) noexcept { vst1q_f64(p, v); }
  static Vector Broadcast(double a) noexcept { return vdupq_n_f64(a); }
  // vfmaq_f64(c, a, x) is c + a·x, rounded once.
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return vfmaq_f64(c, a, x); }
  static Vector Add(Vector a, Vector b) noexcept { return vaddq_f64(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return vsubq_f64(a, b); }
  static Vector Abs(Vector a) noexcept { return vabsq_f64(a); }
  static Vector HalfGap(Vector abs_f) noexcept {
    const uint64x2_t below = vsubq_u64(vreinterpretq_u64_f64(abs_f), vdupq_n_u64(1));
    return vreinterpretq_f64_u64(
        vsubq_u64(vandq_u64(below, vdupq_n_u64(kExponentBits)), vdupq_n_u64(kHalfGapOffset)));
  }
  // Lane 0's all-ones as bit 0, lane 1's as bit 1.
  static unsigned Bits(uint64x2_t mask) noexcept {
    const uint64x2_t weights = vcombine_u64(vcreate_u64(1), vcreate_u64(2));
    return static_cast<unsigned>(vaddvq_u64(vandq_u64(mask, weights)));
  }
  static unsigned Less(Vector a, Vector b) noexcept { return Bits(vcltq_f64(a, b)); }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const Vector zero = vdupq_n_f64(0.0);
    const uint64x2_t zero_product =
        vandq_u64(vceqq_f64(f, f), vorrq_u64(vceqq_f64(x, zero), vceqq_f64(a, zero)));
    const uint64x2_t cancelled =
        vandq_u64(vceqq_f64(f, zero), vcgeq_f64(vabsq_f64(c), vdupq_n_f64(kSmallestCancelled)));
    return Bits(vorrq_u64(zero_product, cancelled));
  }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
