// The product kernels of this build as one list: what each is called, whether it leaves out
// the terms of zero left elements, what the program uses it for, the rows it forms, its unit
// of a shared product, whether this machine runs it, and the lane sets the tests hold to the
// extended term. The choice of a kernel, the tests and the benchmarks all read the kernels
// from here.
#pragma once

#include <cstdint>
#include <span>

#include "matrix/kernel.h"

namespace matpow::kernels {

enum class Terms : std::uint8_t { kDense, kSkipping };  // skipping: leaves out zero left elements
enum class Role : std::uint8_t {
  kBaseline,    // the program's kernel on every processor of this build
  kContender,   // raced against the baseline where available, the faster one kept
  kComparison,  // run only by the tests and the benchmarks
};
struct Kernel {
  const char* name;  // letters and digits only: it names test cases and bench rows
  Terms terms;
  Role role;
  RowRange rows;
  std::int32_t (*unit_rows)(std::int32_t n) noexcept;  // rows per unit of a shared product
  bool (*available)() noexcept;                        // this processor and system run it
  // Its lane sets, none for a kernel whose every term is the extended term; a kernel of the
  // tests' own, outside the list, may have no such function.
  std::span<const LaneSet> (*lane_sets)() noexcept = nullptr;
};
// Every kernel of this build (the one place that lists which kernels a build has).
std::span<const Kernel> AllKernels() noexcept;
// The kernel of this role and terms that this machine runs, or nullptr.
const Kernel* FindKernel(Role role, Terms terms) noexcept;

}  // namespace matpow::kernels
