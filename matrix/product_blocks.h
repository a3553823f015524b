// The x87 pieces of the product that both kernels share: the blocked passes over a range of
// rows, terms and columns, and the exact recomputation that finds the first fault.
#pragma once

#include <cmath>
#include <cstdint>

#include "extended/extended.h"
#include "matrix/product_fault.h"
#if !defined(MATPOW_SOFT_EXTENDED)
#include "platform/fpu.h"
#endif

namespace matpow::blocks {

#if !defined(MATPOW_SOFT_EXTENDED)

// Rows that share each loaded element of the right factor. Four row sums, their four left
// factors and the loaded element fit the eight x87 registers together.
inline constexpr std::int32_t kRowBlock = 4;

// x87 results that mean a fault: NaN from an infinity times zero or from infinities of
// opposite sign, and a finite sum rounded to an infinite double at its store.
inline constexpr std::uint16_t kFaultFlags = platform::kX87Invalid | platform::kX87Overflow;

// Terms k0..k1-1 of rows i0..i0+3, columns j0..j1-1, in the order k, then j, each term
// rounded as the plain loops round it and summed into `out`. Every element still receives
// its terms in ascending k, so the bits are those of the plain loops. Kept out of line so
// that the reading of the x87 flags around it stays in place.
void AccumulateFourRows(const double* const* left, const double* const* right, double* const* out,
                        std::int32_t i0, std::int32_t k0, std::int32_t k1, std::int32_t j0,
                        std::int32_t j1) noexcept;

// The same for the single row i.
void AccumulateOneRow(const double* const* left, const double* const* right, double* const* out,
                      std::int32_t i, std::int32_t k0, std::int32_t k1, std::int32_t j0,
                      std::int32_t j1) noexcept;

#endif

// The fault of a term a·x + c formed by the software term, told by its value `term`: the
// operands are never NaN (no NaN reaches the matrices, and a product stops at its first
// fault), so a NaN is an invalid operation, and an infinity from finite operands a finite
// sum that overflowed at its store.
inline ProductFault::Kind SoftTermFault(double a, double x, double c, double term) noexcept {
  if (std::isnan(term)) return ProductFault::Kind::kInvalidOp;
  if (std::isinf(term) && !std::isinf(a) && !std::isinf(x) && !std::isinf(c)) {
    return ProductFault::Kind::kOverflow;
  }
  return ProductFault::Kind::kNone;
}

// Rows i0..i1-1 again, each element from +0.0 and without looking at what the blocked pass
// left there, in the plain order i, j, k, testing every term, so that the first fault is
// found exactly where the plain loops would meet it.
ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept;

// Nonzero left elements gathered at a time by the skipping kernels.
inline constexpr std::int32_t kSkippingChunk = 256;

// The columns k >= k0 of `row` whose element is nonzero, up to kSkippingChunk of them, into
// `columns`; returns how many, and in *next the column to go on from.
inline std::int32_t NonzeroColumns(const double* row, std::int32_t k0, std::int32_t n,
                                   std::int32_t* columns, std::int32_t* next) noexcept {
  std::int32_t count = 0;
  std::int32_t k = k0;
  for (; k < n && count < kSkippingChunk; ++k) {
    columns[count] = k;
    count += row[k] != 0.0 ? 1 : 0;
  }
  *next = k;
  return count;
}

}  // namespace matpow::blocks
