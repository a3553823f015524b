// Two doubles of WebAssembly's 128-bit SIMD, which has no fused multiply-add, the masks as
// the two bits of bitmask; the paired check (lanes_paired_scalar.h) in each lane, and on the
// last column of a row of odd length. The build compiles the file for it (node 16.4 and the
// current browsers run it).
#pragma once

#include <wasm_simd128.h>

#include "matrix/lanes.h"
#include "matrix/lanes_paired_scalar.h"

namespace matpow::fused {
namespace {

struct Wasm128 {
  static constexpr bool kFusedMultiplyAdd = false;
  using Vector = v128_t;
  using Operand = Split<v128_t>;
  static constexpr int kLanes = 2;
  static constexpr unsigned kAll = 0x3;
  static bool Available() noexcept { return true; }
  static Vector Load(const double* p) noexcept { return wasm_v128_load(p); }
  static void Store(double* p, Vector v) noexcept { wasm_v128_store(p, v); }
  static Vector Broadcast(double a) noexcept { return wasm_f64x2_splat(a); }
  static Vector Mul(Vector a, Vector b) noexcept { return wasm_f64x2_mul(a, b); }
  static Vector Add(Vector a, Vector b) noexcept { return wasm_f64x2_add(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return wasm_f64x2_sub(a, b); }
  static Vector Abs(Vector a) noexcept { return wasm_f64x2_abs(a); }
  static Operand Prepare(Vector y) noexcept {
    const Vector high =
        wasm_v128_and(wasm_i64x2_add(y, wasm_i64x2_splat(std::int64_t(kHalfOfLowBits))),
                      wasm_i64x2_splat(std::int64_t(kHighBits)));
    const Vector magnitude = wasm_f64x2_abs(y);
    const Vector too_small =
        wasm_v128_and(wasm_f64x2_lt(magnitude, wasm_f64x2_splat(kSmallestSplit)),
                      wasm_f64x2_ne(magnitude, wasm_f64x2_splat(0.0)));
    // All ones is a NaN.
    return {y, high, wasm_v128_or(wasm_f64x2_sub(y, high), too_small)};
  }
  static Vector Value(const Operand& y) noexcept { return y.value; }
  using Mask = v128_t;
  static Mask LessMask(Vector a, Vector b) noexcept { return wasm_f64x2_lt(a, b); }
  static Vector Select(Mask m, Vector if_set, Vector if_clear) noexcept {
    return wasm_v128_bitselect(if_set, if_clear, m);
  }
  static Vector HalfGap(Vector abs_f) noexcept {
    const Vector below = wasm_i64x2_sub(abs_f, wasm_i64x2_splat(1));
    return wasm_i64x2_sub(wasm_v128_and(below, wasm_i64x2_splat(std::int64_t(kExponentBits))),
                          wasm_i64x2_splat(std::int64_t(kHalfGapOffset)));
  }
  static unsigned Less(Vector a, Vector b) noexcept {
    return wasm_i64x2_bitmask(wasm_f64x2_lt(a, b));
  }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    const Vector zero = wasm_f64x2_splat(0.0);
    const Vector sum = Kept(a, x, c, c);
    const Vector zero_product = wasm_v128_or(wasm_f64x2_eq(a, zero), wasm_f64x2_eq(x, zero));
    return wasm_i64x2_bitmask(wasm_v128_and(zero_product, wasm_f64x2_eq(sum, sum)));
  }
  static Vector Kept(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    return wasm_f64x2_add(wasm_f64x2_mul(a, x), c);
  }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
