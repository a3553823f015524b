// What the tests and the benchmarks of the kernels reach that the program does not: the
// lane sets of the list's fused kernels with the tests' own, and the count of the fused
// kernels' terms. Linked from the library matpow_kernel_test_support, which the program does
// not link.
#pragma once

#include <ostream>
#include <span>

#include "matrix/blocked_passes.h"
#include "matrix/kernel.h"

namespace matpow::testing {

using kernels::LaneSet;

// The lane sets of this build: every dense fused kernel's of the list (kernel_list.h), its
// vectors and the single doubles of its last columns, and the check without a fused
// multiply-add on single doubles (every build's, held to the x87 where there is one).
std::span<const LaneSet> AllLaneSets() noexcept;

// The terms that the calling thread's fused kernels formed so far, and how many of them took
// the extended term.
blocks::TermCount FusedTermCount() noexcept;

}  // namespace matpow::testing

namespace matpow::kernels {

// How a test names the lane set it ran.
inline void PrintTo(const LaneSet& lanes, std::ostream* os) {
  *os << lanes.name;
}

}  // namespace matpow::kernels
