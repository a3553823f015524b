// The pieces of the product that every kernel shares: the clearing of its rows, the blocked
// passes of the extended term over a range of rows, terms and columns, the exact
// recomputation that finds the first fault, and the gathering of a row's nonzero left
// elements for the skipping kernels.
#pragma once

#include <cmath>
#include <cstdint>

#include "extended/extended.h"
#include "extended/term.h"
#include "matrix/product_fault.h"

namespace matpow::blocks {

// Rows r0..r1-1 of `out` set to +0.0.
void ClearRows(double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1) noexcept;

// Rows that share each loaded element of the right factor. Four row sums, their four left
// factors and the loaded element fit the eight x87 registers together.
inline constexpr std::int32_t kRowBlock = 4;

// Terms k0..k1-1 of rows i0..i0+3, columns j0..j1-1, in the order k, then j, each term the
// extended term (extended/term.h) summed into `out`, its events left in the thread's sticky
// events. Every element still receives its terms in ascending k, so the bits are those of the
// plain loops. Kept out of line so that the look at the events around it stays in place.
void AccumulateFourRows(const double* const* left, const double* const* right, double* const* out,
                        std::int32_t i0, std::int32_t k0, std::int32_t k1, std::int32_t j0,
                        std::int32_t j1) noexcept;

// The same for the single row i.
void AccumulateOneRow(const double* const* left, const double* const* right, double* const* out,
                      std::int32_t i, std::int32_t k0, std::int32_t k1, std::int32_t j0,
                      std::int32_t j1) noexcept;

// The fault that a term's events (extended/term.h) make of it.
inline ProductFault::Kind FaultKind(unsigned events) noexcept {
  if ((events & kEventInvalid) != 0) return ProductFault::Kind::kInvalidOp;
  if ((events & kEventOverflow) != 0) return ProductFault::Kind::kOverflow;
  return ProductFault::Kind::kNone;
}

// Rows i0..i1-1 again, each element from +0.0 and without looking at what the blocked pass
// left there, in the plain order i, j, k, testing every term, so that the first fault is
// found exactly where the plain loops would meet it.
ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept;

// The terms that the calling thread's fused kernels formed, and how many of them took the
// extended term: for the benchmarks, which read it around a product.
struct TermCount {
  std::int64_t terms = 0;
  std::int64_t extended = 0;
};
extern thread_local TermCount term_count;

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
