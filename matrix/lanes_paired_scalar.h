// Single doubles without a fused multiply-add (fused_term_bound.md, "Without a fused
// multiply-add"): each operand is split once into a high part of 26 significant bits and the
// exact rest, so that the four partial products of a term are exact; a nonzero operand below
// 2^-484 gets a NaN rest, which fails the check, so that every product the check accepts is
// exactly ph + pl. The last columns of a row after paired vectors, and, in every build, the
// tests' single-double form of the paired check (held there against the x87 where there is
// one).
#pragma once

#include "matrix/lanes.h"

namespace matpow::fused {
namespace {

constexpr std::uint64_t kHalfOfLowBits = std::uint64_t{1} << 26;
constexpr std::uint64_t kHighBits = ~((std::uint64_t{1} << 27) - 1);
constexpr double kSmallestSplit = 0x1p-484;

// The paired lane sets' operand: the value, and its high part and rest.
template <typename V>
struct Split {
  V value;
  V high;
  V low;
};

struct PairedScalar : PlainDoubles {
  static constexpr bool kFusedMultiplyAdd = false;
  using Operand = Split<double>;
  static Vector Mul(Vector a, Vector b) noexcept { return a * b; }
  static Operand Prepare(Vector y) noexcept {
    // Half a unit of the 27th bit added to the magnitude's bits, then the 27 low bits cleared:
    // the magnitude rounded to 26 bits (a carry into the exponent gives the power of two above).
    const double high =
        std::bit_cast<double>((std::bit_cast<std::uint64_t>(y) + kHalfOfLowBits) & kHighBits);
    const double magnitude = std::fabs(y);
    const bool too_small = magnitude < kSmallestSplit && magnitude != 0.0;
    return {y, high, too_small ? std::numeric_limits<double>::quiet_NaN() : y - high};
  }
  static Vector Value(const Operand& y) noexcept { return y.value; }
  using Mask = bool;
  static Mask LessMask(Vector a, Vector b) noexcept { return a < b; }
  static Vector Select(Mask m, Vector if_set, Vector if_clear) noexcept {
    return m ? if_set : if_clear;
  }
  // A product exactly zero whose plain sum is no NaN: that sum is the extended term.
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    return (a == 0.0 || x == 0.0) && !std::isnan(a * x + c) ? 1 : 0;
  }
  static Vector Kept(Vector a, Vector x, Vector c, Vector /*f*/) noexcept { return a * x + c; }
};

}  // namespace
}  // namespace matpow::fused

// The fused kernel over the lanes, compiled in their region.
#include "matrix/fused_kernel.h"
