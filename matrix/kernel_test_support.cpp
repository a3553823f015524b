/*
 * Gathers the lane sets of the list's dense kernels, plus one of its own, into a table built once,
 * and passes on the fused kernels' term count.
 */
#include "matrix/kernel_test_support.h"

#include <vector>

#include "matrix/kernel_list.h"

namespace matpow::testing {

// The paired check on single doubles, compiled for the build's own processor
// (lane_terms_paired_scalar.cpp).
std::uint32_t PairedScalarTerms(double a, const double* x, const double* c, double* out) noexcept;

namespace {

bool OnEveryProcessor() noexcept {
  return true;
}

std::vector<LaneSet> ListedLaneSets() {
  std::vector<LaneSet> sets;
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    if (kernel.terms != kernels::Terms::kDense) continue;
    for (const LaneSet& lanes : kernel.lane_sets()) sets.push_back(lanes);
  }
  // Added by hand since it belongs to no listed kernel's entry here; its availability check always
  // answers yes.
  sets.push_back({"PairedScalar", PairedScalarTerms, OnEveryProcessor});
  return sets;
}

}  // namespace

std::span<const LaneSet> AllLaneSets() noexcept {
  // Built on the first call and never changed after, so the returned spans stay valid; a failed
  // allocation here ends the program, as the function is noexcept.
  static const std::vector<LaneSet> sets = ListedLaneSets();
  return sets;
}

blocks::TermCount FusedTermCount() noexcept {
  return blocks::term_count;
}

}  // namespace matpow::testing
