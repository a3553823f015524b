// The product kernels of this build as one list: what each is called, whether it leaves out
// the terms of zero left elements, what the program uses it for, the rows it forms, its unit
// of a shared product and whether this machine runs it. The choice of a kernel, the tests and
// the benchmarks all read the kernels from here.
#pragma once

#include <cstdint>
#include <span>

#include "matrix/product_fault.h"

namespace matpow::kernels {

// One thread's memory of how the fused terms went: after a row block that handed its terms
// over to the extended term, the next `blocks_left` blocks go there directly, `run` doubling
// after each further hand-over up to a limit. Owned by the caller, one per thread; it decides
// only the speed, never the bits.
struct HandOver {
  std::int32_t blocks_left = 0;
  std::int32_t run = 0;
};

// Rows r0..r1-1 of the product into `out` (+0.0 there beforehand), every element taking its
// terms in ascending k; the first fault of these rows in the plain order. r0 a multiple of
// kSmallestUnitRows.
using RowRange = ProductFault (*)(const double* const* left, const double* const* right,
                                  double* const* out, std::int32_t n, std::int32_t r0,
                                  std::int32_t r1, HandOver& hand_over) noexcept;

enum class Terms : std::uint8_t { kDense, kSkipping };  // skipping: leaves out zero left elements
enum class Role : std::uint8_t {
  kBaseline,    // the program's kernel on every processor of this build
  kPreferred,   // the program's first choice where available, raced against the baseline
  kComparison,  // run only by the tests and the benchmarks
};
struct Kernel {
  const char* name;  // letters and digits only: it names test cases and bench rows
  Terms terms;
  Role role;
  RowRange rows;
  std::int32_t (*unit_rows)(std::int32_t n) noexcept;  // rows per unit of a shared product
  bool (*available)() noexcept;                        // this processor and system run it
};
// Every kernel of this build (the one place that lists which kernels a build has).
std::span<const Kernel> AllKernels() noexcept;
// The kernel of this role and terms that this machine runs, or nullptr.
const Kernel* FindKernel(Role role, Terms terms) noexcept;

}  // namespace matpow::kernels
