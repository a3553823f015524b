// The product step C := L · R of two n × n matrices, with the rounding fixed term by term:
// every element receives its terms in ascending k, each term being the product L[i][k] ×
// R[k][j] in extended precision plus the current element in extended precision, rounded to
// a double and stored. The first term adds to +0.0, so `out` must hold +0.0 everywhere.
#pragma once

#include <cstdint>

#include "matrix/product_fault.h"

namespace matpow {

// Forms the product into `out` and reports the first fault, if any. On a fault the rows
// before the faulting one hold their final values, the faulting row is cut short at the
// faulting term, and the rows after it are partly formed or untouched. `out` must be
// distinct from both factors; the two factors may be the same matrix. Runs the AVX-512
// kernel where the processor has it and the matrix is large enough to gain from it, the x87
// kernel otherwise (the portable kernel in a build without the x87), or, for products of some size,
// whichever of the two the first products of that dimension found faster on this machine; both give
// the same bits and the same fault. A left factor with few nonzero elements has their terms alone
// formed where that is exact; a product with work enough is shared among the processors by rows.
// None of this changes the bits or the fault.
ProductFault MultiplyInto(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n) noexcept;

// The smallest dimension that MultiplyInto hands to the AVX-512 kernel.
inline constexpr std::int32_t kSmallestVectorProduct = 8;

// The x87 kernel: rows in blocks of four sharing each loaded element of the right factor.
// Only in a build with the x87.
#if !defined(MATPOW_SOFT_EXTENDED)
ProductFault MultiplyIntoX87(const double* const* left, const double* const* right,
                             double* const* out, std::int32_t n) noexcept;
#endif

// The portable kernel: each term one fused multiply-add where that is proved equal to the
// extended term, the software extended term otherwise (every term, on a target without a
// fused multiply-add). Only where PortableAvailable().
ProductFault MultiplyIntoPortable(const double* const* left, const double* const* right,
                                  double* const* out, std::int32_t n) noexcept;

// The AVX-512 kernel: eight columns at a time by fused multiply-adds, each lane proved equal
// to the x87 term or formed on the x87. Only where Avx512Available().
ProductFault MultiplyIntoAvx512(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t n) noexcept;

// The same kernels with the terms of a zero left element left out, over the whole product,
// sparse or not; where the two factors make the skip inexact (zero_terms.md), the dense
// kernel instead. For the tests and the benchmarks; MultiplyInto uses them where the left
// factor is sparse enough to gain. The AVX-512 one only where Avx512Available(), the
// portable one where PortableAvailable(), the x87 one in a build with the x87.
#if !defined(MATPOW_SOFT_EXTENDED)
ProductFault MultiplyIntoSkippingX87(const double* const* left, const double* const* right,
                                     double* const* out, std::int32_t n) noexcept;
#endif
ProductFault MultiplyIntoSkippingPortable(const double* const* left, const double* const* right,
                                          double* const* out, std::int32_t n) noexcept;
ProductFault MultiplyIntoSkippingAvx512(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t n) noexcept;

// The kernel MultiplyInto picks, its rows shared among all the workers whatever the size.
ProductFault MultiplyIntoShared(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t n) noexcept;

// For the tests and the benchmarks: the workers of the pool from its next start on (0: as
// many as the processors this process may run on), stopping the pool now; and whether
// MultiplyInto skips zero terms at all.
void SetProductWorkers(std::int32_t count) noexcept;
void SetZeroTermsSkipped(bool skipped) noexcept;

// Products of at least this many terms are shared among the workers. Measured with the
// workers spinning between products, as in a power (bench/kernels_bench, the sharing
// crossover, AVX-512 kernel, 8 processors): at n = 32, 32,768 terms, all of them took 1.07
// of one's time; from n = 40 on, 0.6 to 0.7 of it. The threshold keeps a factor of two above
// that, n = 51 on, since where other programs hold the processors a worker's wake costs
// more; below it the calling thread forms the product alone.
inline constexpr std::int64_t kSmallestSharedTerms = std::int64_t{1} << 17;

// The same, raising EOverflow or EInvalidOp for the first fault.
void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n);

// MultiplyInto and Multiply into an `out` that may hold anything: its rows are set to +0.0
// as the product comes to them, each by the worker that forms it. After a fault the rows
// after the faulting one may still hold what they held.
ProductFault MultiplyIntoCleared(const double* const* left, const double* const* right,
                                 double* const* out, std::int32_t n) noexcept;
void MultiplyCleared(const double* const* left, const double* const* right, double* const* out,
                     std::int32_t n);

// Raises EOverflow or EInvalidOp for a fault; returns when there is none.
void RaiseFault(const ProductFault& fault);

}  // namespace matpow
