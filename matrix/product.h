// The product step C := L · R of two n × n matrices, with the rounding fixed term by term:
// every element receives its terms in ascending k, each term being the product L[i][k] ×
// R[k][j] in extended precision plus the current element in extended precision, rounded to
// a double and stored. The first term adds to +0.0.
#pragma once

#include <cstdint>

#include "matrix/product_fault.h"

namespace matpow {

// The products of one power. The kernel choice and everything it learns on the way (the
// look at the left factor's zeros, the race of kernels, each worker's hand-overs) live as
// long as this object, so a power's speed does not depend on the powers before it. While it
// lives the workers watch for the next product between products; at its end they end (the
// results or the report are written next, in a process of one thread).
class PowerProducts {
 public:
  PowerProducts() noexcept;
  ~PowerProducts();
  PowerProducts(const PowerProducts&) = delete;
  PowerProducts& operator=(const PowerProducts&) = delete;

  // out := left · right, `out` holding anything beforehand (its rows cleared as the product
  // comes to them); raises EOverflow or EInvalidOp for the first fault. After a fault the
  // rows before the faulting one hold their final values. `out` must be distinct from both
  // factors; the two factors may be the same matrix. A left factor with few nonzero elements
  // has their terms alone formed where that is exact, and a product with work enough is
  // shared among the processors by rows; none of this changes the bits or the fault.
  void MultiplyCleared(const double* const* left, const double* const* right, double* const* out,
                       std::int32_t n);

  // job(context, r0, r1) over rows 0..n-1, shared among the workers from `shared_from`
  // elements (n·n) on, on the calling thread alone below.
  using SliceJob = void (*)(void* context, std::int32_t r0, std::int32_t r1);
  void ShareRows(SliceJob job, void* context, std::int32_t n, std::int64_t shared_from) noexcept;

 private:
  // The planner (product_plan.h), held here without its header: the program sees only what
  // it calls.
  alignas(16) unsigned char planner_[5120];
};

// out := left · right in the plain order i, j, k, every element from +0.0 and every term
// tested as it is formed (for matrices of a few elements); raises the first fault.
void MultiplyPlain(const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n);

}  // namespace matpow
