// What the tests of the product kernels share, without GoogleTest so that the kernels' fuzz
// target shares it too: every way the program forms a product as one table, the one
// comparison of a product with the plain loops'.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "matrix/kernel_list.h"
#include "matrix/kernel_test_support.h"
#include "matrix/product_fault.h"
#include "matrix/product_hooks.h"
#include "matrix/reference_product.h"

namespace matpow::testing {

using KernelFunction = ProductFault (*)(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t n) noexcept;
using Multiply = std::function<ProductFault(const double* const* left, const double* const* right,
                                            double* const* out, std::int32_t n)>;

struct Kernel {
  const char* name;  // letters and digits only: it names test cases
  Multiply multiply;
  bool (*available)() noexcept;  // whether this processor and system can run it
};

// How a test names the kernel it ran.
inline void PrintTo(const Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

inline bool OnEveryProcessor() noexcept {
  return true;
}

// The choice that the power makes, by planners that live across the test's products, and
// every kernel of the list over the whole product (a skipping one where the factors make the
// skip exact, its dense kernel otherwise), so that a kernel the choice does not take on this
// machine or at this size is still held to the plain loops. A new kernel of the list is a
// new row here; the tests and the fuzz target take them from here.
inline std::vector<Kernel> ProductKernels() {
  std::vector<Kernel> table{
      {"Chosen", MultiplyInto, OnEveryProcessor},
      {"ChosenShared", MultiplyIntoShared, OnEveryProcessor},
  };
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    table.push_back(
        {kernel.name,
         [&kernel](const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) { return MultiplyGuardedBy(kernel, left, right, out, n); },
         kernel.available});
  }
  return table;
}
inline const std::vector<Kernel> kKernels = ProductKernels();

// A product or a power as formed, and its first fault.
using Formed = reference::PowerResult;

// left · right by `multiply` (a kernel or reference::Product) into a matrix of +0.0.
template <typename Multiply>
Formed FormProduct(Multiply multiply, const reference::Dense& left, const reference::Dense& right) {
  Formed formed{reference::Dense(left.n), {}};
  formed.fault = multiply(left.table(), right.table(), formed.c.table(), left.n);
  return formed;
}

inline std::string Describe(const ProductFault& fault) {
  if (fault.kind == ProductFault::Kind::kNone) return "none";
  char text[96];
  std::snprintf(text, sizeof text, "%s at term %d of [%d][%d]",
                fault.kind == ProductFault::Kind::kOverflow ? "overflow" : "invalid operation",
                static_cast<int>(fault.k), static_cast<int>(fault.i), static_cast<int>(fault.j));
  return text;
}

// How `got` departs from what the plain loops formed, or empty where it does not: the same
// first fault (or none in both), and the same bits in every row before the faulting row (in
// every row without a fault). The faulting row and the rows after it are whatever the fault
// left. Bits, not values: -0.0 and +0.0 are different states to the later sums.
inline std::string DifferenceFromPlainLoops(const Formed& got, const Formed& expected) {
  if (!(got.fault == expected.fault)) {
    return "first fault " + Describe(got.fault) + ", the plain loops' " + Describe(expected.fault);
  }
  const std::int32_t n = expected.c.n;
  const std::int32_t complete =
      expected.fault.kind == ProductFault::Kind::kNone ? n : expected.fault.i;
  for (std::int32_t i = 0; i < complete; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      const double value = got.c.at(i, j);
      const double want = expected.c.at(i, j);
      if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(want)) {
        char text[160];
        std::snprintf(text, sizeof text, "[%d][%d] is %a, the plain loops' %a", static_cast<int>(i),
                      static_cast<int>(j), value, want);
        return text;
      }
    }
  }
  return {};
}

}  // namespace matpow::testing

namespace matpow {

// How a failing test shows a fault.
inline void PrintTo(const ProductFault& fault, std::ostream* os) {
  *os << testing::Describe(fault);
}

}  // namespace matpow
