#include "matrix/product.h"

#include <cmath>

#include "failure/error_kinds.h"
#include "platform/fpu.h"

namespace matpow {

namespace {

// Rows that share each loaded element of the right factor. Four row sums, their four left
// factors and the loaded element fit the eight x87 registers together.
constexpr std::int32_t kRowBlock = 4;

// x87 results that mean a fault: NaN from an infinity times zero or from infinities of
// opposite sign, and a finite sum rounded to an infinite double at its store.
constexpr std::uint16_t kFaultFlags = platform::kX87Invalid | platform::kX87Overflow;

// Terms k0..k1-1 of rows i0..i0+3, columns j0..j1-1, in the order k, then j. Each element
// still receives its terms in ascending k, so the bits are those of the plain loops.
// Kept out of line so that the reading of the x87 flags around it stays in place.
[[gnu::noinline]] void AccumulateFourRows(const double* const* left,
                                          const double* const* right, double* const* out,
                                          std::int32_t i0, std::int32_t k0, std::int32_t k1,
                                          std::int32_t j0, std::int32_t j1) noexcept {
  double* __restrict c0 = out[i0];
  double* __restrict c1 = out[i0 + 1];
  double* __restrict c2 = out[i0 + 2];
  double* __restrict c3 = out[i0 + 3];
  const double* l0 = left[i0];
  const double* l1 = left[i0 + 1];
  const double* l2 = left[i0 + 2];
  const double* l3 = left[i0 + 3];
  for (std::int32_t k = k0; k < k1; ++k) {
    const long double a0 = l0[k];
    const long double a1 = l1[k];
    const long double a2 = l2[k];
    const long double a3 = l3[k];
    const double* __restrict x = right[k];
    for (std::int32_t j = j0; j < j1; ++j) {
      const long double xj = x[j];
      c0[j] = static_cast<double>(a0 * xj + c0[j]);
      c1[j] = static_cast<double>(a1 * xj + c1[j]);
      c2[j] = static_cast<double>(a2 * xj + c2[j]);
      c3[j] = static_cast<double>(a3 * xj + c3[j]);
    }
  }
}

[[gnu::noinline]] void AccumulateOneRow(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t i, std::int32_t n) noexcept {
  double* __restrict c = out[i];
  const double* l = left[i];
  for (std::int32_t k = 0; k < n; ++k) {
    const long double a = l[k];
    const double* __restrict x = right[k];
    for (std::int32_t j = 0; j < n; ++j) c[j] = static_cast<double>(a * x[j] + c[j]);
  }
}

// Rows i0..i1-1 again, each element from +0.0 and without looking at what the blocked pass
// left there, in the plain order i, j, k, testing every term, so that the first fault is
// found exactly where the plain loops would meet it.
ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept {
  for (std::int32_t i = i0; i < i1; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
        const long double term = static_cast<long double>(left[i][k]) * right[k][j];
        const long double extended = term + sum;
        if (std::isnan(extended)) return {ProductFault::Kind::kInvalidOp, i, j, k};
        const double rounded = static_cast<double>(extended);
        if (std::isinf(rounded) && !std::isinf(extended)) {
          return {ProductFault::Kind::kOverflow, i, j, k};
        }
        sum = rounded;
      }
      out[i][j] = sum;
    }
  }
  return {};
}

}  // namespace

ProductFault MultiplyInto(const double* const* left, const double* const* right,
                          double* const* out, std::int32_t n) noexcept {
  // The flags are sticky, so one look per row block tells whether anything went wrong in
  // it; only then is the block redone term by term to find the first fault.
  std::int32_t i0 = 0;
  for (; i0 + kRowBlock <= n; i0 += kRowBlock) {
    platform::ClearX87Flags();
    AccumulateFourRows(left, right, out, i0, 0, n, 0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + kRowBlock, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  for (; i0 < n; ++i0) {
    platform::ClearX87Flags();
    AccumulateOneRow(left, right, out, i0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n) {
  const ProductFault fault = MultiplyInto(left, right, out, n);
  switch (fault.kind) {
    case ProductFault::Kind::kNone: return;
    case ProductFault::Kind::kOverflow: RaiseOverflow();
    case ProductFault::Kind::kInvalidOp: RaiseInvalidOp();
  }
}

}  // namespace matpow
