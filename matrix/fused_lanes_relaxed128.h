// Two doubles of WebAssembly's relaxed SIMD: the vectors of Wasm128, the term of the lane
// sets with a fused multiply-add. f64x2.relaxed_madd may round once or twice, as the engine
// and the processor choose, and the check of fused_term_bound.md holds only where it rounds
// once: a module with these lanes is run only where the host found it so at start
// (platform/wasm/host/relaxed_madd.mjs); elsewhere the module without them, whose term needs no
// fused multiply-add.
//
// Included by fused_kernel.h within its namespace, after the lanes it builds on.
#pragma once

struct Relaxed128 : Wasm128 {
  // An operand is its vector as loaded, and a lane right for another reason (ExactAnyway)
  // keeps f.
  static constexpr bool kFusedMultiplyAdd = true;
  using Operand = Vector;
  static Operand Prepare(Vector v) noexcept { return v; }
  static Vector Value(Operand v) noexcept { return v; }
  static Vector Kept(Vector /*a*/, Vector /*x*/, Vector /*c*/, Vector f) noexcept { return f; }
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
