#include "matrix/kernel_list.h"

namespace matpow::kernels {

namespace {

// The skipping kernels' unit whatever their lanes: they go through the right factor a row at
// a time, never in the dense fused kernels' panels, whose larger unit would leave eight
// workers a dozen units of a product at n = 800.
std::int32_t SkippingUnitRows(std::int32_t /*n*/) noexcept {
  return kSharedRows;
}

}  // namespace

// The kernels of each build, by the name of their parts (kernel.h), each with its role: with
// the x87, the x87 kernels for every processor, the AVX-512 ones raced against them where
// the processor has it, and the AVX2 ones, which the program never runs there, for the tests
// and the benchmarks to hold to the x87; without it, the fused kernel of the target's lanes
// alone. The one place that looks at the build's processor and arithmetic.
#if !defined(MATPOW_SOFT_EXTENDED)
#define MATPOW_KERNELS(KERNEL) \
  KERNEL(X87, kBaseline) KERNEL(Avx512, kContender) KERNEL(Avx2, kComparison)
#elif defined(__aarch64__)
#define MATPOW_KERNELS(KERNEL) KERNEL(Neon, kBaseline)
#elif defined(__wasm__)
#define MATPOW_KERNELS(KERNEL) KERNEL(Wasm128, kBaseline)
#else
#define MATPOW_KERNELS(KERNEL) KERNEL(Avx2, kBaseline)
#endif

#define MATPOW_DECLARE(Name, role) MATPOW_KERNEL_PARTS(Name)
MATPOW_KERNELS(MATPOW_DECLARE)

namespace {

#define MATPOW_ROWS(Name, role)                                                                    \
  {#Name, Terms::kDense, Role::role, Name##Rows, Name##UnitRows, Name##Available, Name##LaneSets}, \
      {"Skipping" #Name, Terms::kSkipping, Role::role,    Name##SkippingRows,                      \
       SkippingUnitRows, Name##Available,  Name##LaneSets},
constexpr Kernel kKernels[] = {MATPOW_KERNELS(MATPOW_ROWS)};

}  // namespace

std::span<const Kernel> AllKernels() noexcept {
  return kKernels;
}

const Kernel* FindKernel(Role role, Terms terms) noexcept {
  for (const Kernel& kernel : kKernels) {
    if (kernel.role == role && kernel.terms == terms && kernel.available()) return &kernel;
  }
  return nullptr;
}

}  // namespace matpow::kernels
