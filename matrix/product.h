// The product step C := L · R of two n × n matrices, with the rounding fixed term by term:
// every element receives its terms in ascending k, each term being the product L[i][k] ×
// R[k][j] in extended precision plus the current element in extended precision, rounded to
// a double and stored. The first term adds to +0.0, so `out` must hold +0.0 everywhere.
#pragma once

#include <cstdint>

#include "extended/extended.h"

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

// Each kernel by itself: matrix/kernel.h lists them, and the tests and the benchmarks take
// them from there.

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

// ---- The products of one power ----

// The products of one power. While it lives the workers watch for the next product between
// products; at its end they end (the results or the report are written next, in a process of
// one thread).
class PowerProducts {
 public:
  PowerProducts() noexcept;
  ~PowerProducts();
  PowerProducts(const PowerProducts&) = delete;
  PowerProducts& operator=(const PowerProducts&) = delete;
  // out := left · right, `out` holding anything beforehand (its rows cleared as the product
  // comes to them); raises EOverflow or EInvalidOp for the first fault.
  void MultiplyCleared(const double* const* left, const double* const* right, double* const* out,
                       std::int32_t n);
  // job(context, r0, r1) over rows 0..n-1, shared among the workers from `shared_from`
  // elements (n·n) on, on the calling thread alone below.
  using SliceJob = void (*)(void* context, std::int32_t r0, std::int32_t r1);
  void ShareRows(SliceJob job, void* context, std::int32_t n, std::int64_t shared_from) noexcept;
};

// out := left · right in the plain order i, j, k, every element from +0.0 and every term
// tested as it is formed (for matrices of a few elements); raises the first fault.
void MultiplyPlain(const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n);

// ---- end of the products of one power ----

}  // namespace matpow
