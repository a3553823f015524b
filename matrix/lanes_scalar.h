// Single doubles with a fused multiply-add: the last columns of a row after the vectors of a
// lane set that has one.
#pragma once

#include "matrix/lanes.h"

namespace matpow::fused {
namespace {

struct Scalar : PlainDoubles {
  static constexpr bool kFusedMultiplyAdd = true;
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return std::fma(a, x, c); }
  // A product exactly zero (f not NaN, so no infinity times zero), or a sum that cancels
  // exactly (step 8).
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const bool zero_product = !std::isnan(f) && (a == 0.0 || x == 0.0);
    const bool cancelled = f == 0.0 && std::fabs(c) >= kSmallestCancelled;
    return zero_product || cancelled ? 1 : 0;
  }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
