// The tests' and the benchmarks' ways into the product, which the program never takes (no
// source of the program includes this header): any kernel of the list over a whole product,
// on the calling thread or shared among the workers, the choice with its options and its
// memory across products, and the count of workers.
#pragma once

#include <cstdint>

#include "matrix/kernel_list.h"
#include "matrix/product_fault.h"
#include "matrix/product_plan.h"
#include "matrix/product_threads.h"
#include "matrix/zero_terms.h"

namespace matpow {

// The workers of the pool from its next start on (0: as many as the processors this process
// may run on), ending the pool now.
inline void SetProductWorkers(std::int32_t count) noexcept {
  workers::SetCount(count);
}

// The product by `kernel` over all its rows, into an `out` of +0.0, among up to `threads`
// threads (1: the calling thread alone), each from a HandOver of its own that remembers
// nothing.
inline ProductFault MultiplyBy(const kernels::Kernel& kernel, const double* const* left,
                               const double* const* right, double* const* out, std::int32_t n,
                               std::int32_t threads = 1) noexcept {
  kernels::HandOvers hand_overs{};
  return kernels::FormRows(kernel, {left, right, out, n}, kernels::OutRows::kZeroed, 0, n,
                           {threads, 0}, hand_overs);
}

// The dense kernel of the same role as `kernel` (itself if it is dense).
inline const kernels::Kernel& DenseKernelOf(const kernels::Kernel& kernel) noexcept {
  if (kernel.terms == kernels::Terms::kDense) return kernel;
  for (const kernels::Kernel& listed : kernels::AllKernels()) {
    if (listed.role == kernel.role && listed.terms == kernels::Terms::kDense) return listed;
  }
  return *kernels::FindKernel(kernels::Role::kBaseline, kernels::Terms::kDense);
}

// A skipping kernel where the two factors make the skip exact (zero_terms.md), whether or not
// the left factor is sparse; its dense kernel otherwise. A dense kernel as it is.
inline ProductFault MultiplyGuardedBy(const kernels::Kernel& kernel, const double* const* left,
                                      const double* const* right, double* const* out,
                                      std::int32_t n, std::int32_t threads = 1) noexcept {
  if (kernel.terms == kernels::Terms::kDense) {
    return MultiplyBy(kernel, left, right, out, n, threads);
  }
  kernels::Shape shape;
  kernels::AddToShape(left, right, n, 0, n, shape);
  return MultiplyBy(kernels::ZeroTermsSkippable(shape) ? kernel : DenseKernelOf(kernel), left,
                    right, out, n, threads);
}

// One planner with the program's options, and one that shares every product whatever its
// size, each living as long as the test or benchmark program: a sequence of products meets
// every stage of the race of kernels, as the products of a power do.
inline plan::Planner& LastingPlanner() noexcept {
  static plan::Planner planner;
  return planner;
}
inline plan::Planner& LastingSharingPlanner() noexcept {
  static plan::Planner planner({plan::Sharing::kAlways, plan::ZeroTerms::kSkippedWhereExact});
  return planner;
}

// Whether the lasting planner (MultiplyInto) skips zero terms at all; a new planner, which
// has learned nothing yet, takes the setting.
inline void SetZeroTermsSkipped(bool skipped) noexcept {
  LastingPlanner() =
      plan::Planner({plan::Sharing::kBySize,
                     skipped ? plan::ZeroTerms::kSkippedWhereExact : plan::ZeroTerms::kFormed});
}

// The product as the program chooses and shares it, into an `out` of +0.0 or (Cleared) one
// that holds anything, by the lasting planner; Shared: among every worker whatever the size.
inline ProductFault MultiplyInto(const double* const* left, const double* const* right,
                                 double* const* out, std::int32_t n) noexcept {
  return LastingPlanner().Multiply(left, right, out, n, kernels::OutRows::kZeroed);
}
inline ProductFault MultiplyIntoCleared(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t n) noexcept {
  return LastingPlanner().Multiply(left, right, out, n, kernels::OutRows::kCleared);
}
inline ProductFault MultiplyIntoShared(const double* const* left, const double* const* right,
                                       double* const* out, std::int32_t n) noexcept {
  return LastingSharingPlanner().Multiply(left, right, out, n, kernels::OutRows::kZeroed);
}

}  // namespace matpow
