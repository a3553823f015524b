// What every set of lane operations of the fused kernel (fused_kernel.h) shares, and every
// header the kernel and its lanes use. A kernel file includes its lane header first, which
// includes this one before it opens its target region (lanes_target.h), so that no inline
// function of a header can come out of the file compiled for a processor the program's need
// not have.
//
// A lane set is a struct of static operations on `Vector`, kLanes doubles side by side:
// Load, Store, Broadcast, Add, Sub, Abs, HalfGap and Less (a mask of kLanes bits, ordered:
// false where either is a NaN), ExactAnyway (the lanes right for another reason than the
// bound), and the term's own operations: Fma where kFusedMultiplyAdd, else the paired
// check's Mul, LessMask and Select, its Operand with Prepare and Value, and Kept (the value a
// lane right anyway keeps). Only a lane set's own header names its intrinsics.
#pragma once

// Closes the region a lane set opened (lanes_target.h); nothing where it opened none.
#define MATPOW_LANES_END

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "extended/term.h"
#include "matrix/blocked_passes.h"
#include "matrix/kernel.h"

namespace matpow::fused {
namespace {

// A running sum at least this large that a term cancels to zero cancels exactly
// (fused_term_bound.md, step 8).
constexpr double kSmallestCancelled = 0x1p-900;

// Half the gap below |f| from the predecessor's exponent bits (step 3): subtracting 53 from
// the exponent halves the gap of that binade, the further 64 units of the last place are the
// margin for the check's roundings. The sign bit is kept in the mask so that f = 0, whose
// predecessor bits are all ones, gives a negative D, as do all f too small for the bound.
constexpr std::uint64_t kExponentBits = 0xfff0000000000000;
constexpr std::uint64_t kHalfGapOffset = (std::uint64_t{53} << 52) + 64;

// D of one double (step 3).
inline double HalfGap(double abs_f) noexcept {
  const std::uint64_t below = std::bit_cast<std::uint64_t>(abs_f) - 1;
  return std::bit_cast<double>((below & kExponentBits) - kHalfGapOffset);
}

// The operations on single doubles that every lane set of single doubles shares.
struct PlainDoubles {
  using Vector = double;
  static constexpr int kLanes = 1;
  static constexpr unsigned kAll = 1;
  static Vector Load(const double* p) noexcept { return *p; }
  static void Store(double* p, Vector v) noexcept { *p = v; }
  static Vector Broadcast(double a) noexcept { return a; }
  static Vector Add(Vector a, Vector b) noexcept { return a + b; }
  static Vector Sub(Vector a, Vector b) noexcept { return a - b; }
  static Vector Abs(Vector a) noexcept { return std::fabs(a); }
  static Vector HalfGap(Vector abs_f) noexcept { return fused::HalfGap(abs_f); }
  static unsigned Less(Vector a, Vector b) noexcept { return a < b ? 1 : 0; }
};

}  // namespace
}  // namespace matpow::fused
