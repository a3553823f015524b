// What the tests and the benchmarks of the kernels reach that the program does not: the
// terms of the fused kernels' lane sets one term of eight columns at a time, and the count of
// extended terms. Linked from the library
// matpow_kernel_test_support, which the program does not link.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "matrix/kernel.h"
#include "matrix/product.h"

namespace matpow::testing {

// One term of each of kLanesTested adjacent columns as a fused kernel forms it by one set of
// lane operations: out[l] := the term a × x[l] + c[l] rounded as the plain loops round it.
// Returns the lanes (bit l for lane l) that took the extended term.
inline constexpr int kLanesTested = 8;
using LaneTerms = std::uint32_t (*)(double a, const double* x, const double* c,
                                    double* out) noexcept;
struct LaneSet {
  const char* name;  // letters and digits only: it names test cases
  LaneTerms terms;
  bool (*available)() noexcept;
};
// The lane sets of this build: the AVX-512 kernel's, the portable kernel's vectors and the
// single doubles of its last columns, and the check without a fused multiply-add on single
// doubles (every build's, held to the x87 where there is one).
std::span<const LaneSet> AllLaneSets() noexcept;

// How a test names the lane set it ran.
inline void PrintTo(const LaneSet& lanes, std::ostream* os) {
  *os << lanes.name;
}

// The terms that the calling thread's fused kernels formed so far, and how many of them took
// the extended term.
struct PortableTermCount {
  std::int64_t terms = 0;
  std::int64_t soft = 0;
};
PortableTermCount PortableCount() noexcept;

}  // namespace matpow::testing
