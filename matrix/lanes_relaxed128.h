// Two doubles of WebAssembly's relaxed SIMD: the vectors of Wasm128, the term of the lane
// sets with a fused multiply-add. f64x2.relaxed_madd may round once or twice, as the engine
// and the processor choose, and the check of fused_term_bound.md holds only where it rounds
// once: a module with these lanes is run only where the host found it so at start
// (platform/wasm/host/relaxed_madd.mjs); elsewhere the module without them, whose term needs no
// fused multiply-add.
// The build compiles the file for relaxed SIMD (-mrelaxed-simd), and its kernel file defines
// the WebAssembly kernel's parts by these lanes in the modules that take them.
#pragma once

#include "matrix/lanes_wasm128.h"

namespace matpow::fused {
namespace {

// Its operands those of Wasm128's vectors as loaded (kFusedMultiplyAdd), not the split pairs.
struct Relaxed128 : Wasm128 {
  // It takes Wasm128's vectors and replaces its term, so its flag is meant to hide the base's.
  // cppcheck-suppress duplInheritedMember
  static constexpr bool kFusedMultiplyAdd = true;
  using Operand = Vector;
  static Vector Fma(Vector a, Vector x, Vector c) noexcept {
    return __builtin_wasm_relaxed_madd_f64x2(a, x, c);
  }
  // A product exactly zero (f not NaN, so no infinity times zero), or a sum that cancels
  // exactly (step 8).
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const Vector zero = wasm_f64x2_splat(0.0);
    const Vector zero_product = wasm_v128_and(
        wasm_f64x2_eq(f, f), wasm_v128_or(wasm_f64x2_eq(a, zero), wasm_f64x2_eq(x, zero)));
    const Vector cancelled = wasm_v128_and(
        wasm_f64x2_eq(f, zero), wasm_f64x2_ge(Abs(c), wasm_f64x2_splat(kSmallestCancelled)));
    return wasm_i64x2_bitmask(wasm_v128_or(zero_product, cancelled));
  }
};

}  // namespace
}  // namespace matpow::fused
