// The look at both factors that tells whether the terms of zero left elements may be left
// out, exactly as zero_terms.md beside this file proves, and whether the left factor is sparse
// enough for that to gain.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace matpow::kernels {

// What the skip needs to know of the two factors.
struct Shape {
  std::int64_t left_nonzeros = 0;
  double smallest_left = 0.0;   // the smallest nonzero |left|, 0 if none
  double smallest_right = 0.0;  // the smallest nonzero finite |right|, 0 if none
  bool right_finite = true;     // no infinity (nor NaN) in the right factor
};

// Rows r0..r1-1 of both factors folded into `shape`.
void AddToShape(const double* const* left, const double* const* right, std::int32_t n,
                std::int32_t r0, std::int32_t r1, Shape& shape) noexcept;

// Whether skipping the zero terms gives the bits and the first fault of every term formed:
// the right factor is finite and every product of nonzero elements is at least 2^-1011.
bool ZeroTermsSkippable(const Shape& shape) noexcept;

// The smallest rounded product of two nonzero elements for which the skip is exact.
inline constexpr Extended kSmallestSkippableProduct = Extended::FromParts(1, -1011);

// The skipping kernels are used where at most one element of the left factor in
// DensestSkipped(n) is nonzero, and from dimension 16 on. Measured on both kernels: at half
// the elements nonzero they take 0.6 to 0.7 of the dense kernels' time from n = 32 on, but
// at n = 16 only below about a third; below 16 the look at the two factors costs more than
// the terms it saves.
inline constexpr std::int32_t kSmallestSkippingProduct = 16;
inline constexpr std::int64_t DensestSkipped(std::int32_t n) {
  return n < 32 ? 4 : 2;
}
// Rows of the left factor looked at before the whole of both factors is.
inline constexpr std::int32_t kSampledRows = 32;

// Whether the left factor is sparse enough for the skipping kernels to gain.
bool SparseEnough(const Shape& shape, std::int32_t n) noexcept;

// From a few rows of the left factor: whether it may be sparse enough, so that dense factors
// are not looked at in full.
bool MaySkip(const double* const* left, std::int32_t n) noexcept;

}  // namespace matpow::kernels
