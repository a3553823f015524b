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
// both factors; the two factors may be the same matrix. Runs the AVX-512 kernel where the
// processor has it and the matrix is large enough to gain from it, the x87 kernel otherwise;
// both give the same bits and the same fault.
ProductFault MultiplyInto(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n) noexcept;

// The smallest dimension that MultiplyInto hands to the AVX-512 kernel.
inline constexpr std::int32_t kSmallestVectorProduct = 8;

// The x87 kernel: rows in blocks of four sharing each loaded element of the right factor.
ProductFault MultiplyIntoX87(const double* const* left, const double* const* right,
                             double* const* out, std::int32_t n) noexcept;

// Whether this processor and system run the AVX-512 kernel (AVX-512 F, DQ and VL, and FMA).
bool Avx512Available() noexcept;

// The AVX-512 kernel: eight columns at a time by fused multiply-adds, each lane proved equal
// to the x87 term or formed on the x87. Only where Avx512Available().
ProductFault MultiplyIntoAvx512(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t n) noexcept;

// The same, raising EOverflow or EInvalidOp for the first fault.
void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n);

// Raises EOverflow or EInvalidOp for a fault; returns when there is none.
void RaiseFault(const ProductFault& fault);

}  // namespace matpow
