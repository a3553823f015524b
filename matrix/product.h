// The product step C := L · R of two n × n matrices, with the rounding fixed term by term:
// every element receives its terms in ascending k, each term being the product L[i][k] ×
// R[k][j] in extended precision plus the current element in extended precision, rounded to
// a double and stored. The first term adds to +0.0, so `out` must hold +0.0 everywhere.
#pragma once

#include <cstdint>

namespace matpow {

// Where a product first went wrong, in the plain order i, then j, then k.
struct ProductFault {
  enum class Kind : std::uint8_t { kNone, kOverflow, kInvalidOp };
  Kind kind = Kind::kNone;
  std::int32_t i = -1;
  std::int32_t j = -1;
  std::int32_t k = -1;

  bool operator==(const ProductFault&) const = default;
};

// Forms the product into `out` and reports the first fault, if any. On a fault the rows
// after the faulting one are left untouched and the faulting row is cut short at the
// faulting term; the rows before it hold their final values. `out` must be distinct from
// both factors; the two factors may be the same matrix.
ProductFault MultiplyInto(const double* const* left, const double* const* right,
                          double* const* out, std::int32_t n) noexcept;

// The same, raising EOverflow or EInvalidOp for the first fault.
void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n);

}  // namespace matpow
