#include "matrix/kernel.h"

#include "extended/extended.h"
#include "matrix/product_rows.h"

namespace matpow::kernels {

namespace {

[[maybe_unused]] bool OnEveryProcessor() noexcept {
  return true;
}

// The x87 kernels' unit, and the skipping kernels' whatever their lanes: they go through the
// right factor a row at a time, never in the dense fused kernels' panels, whose larger unit
// would leave eight workers a dozen units of a product at n = 800.
std::int32_t SharedUnitRows(std::int32_t /*n*/) noexcept {
  return kSharedRows;
}

// The kernels of a build with the x87: the x87 ones for every processor, the AVX-512 ones
// where the processor has it, and the portable ones, which the program never runs there, for
// the tests and the benchmarks to hold to the x87. Without the x87, the portable ones alone.
constexpr Kernel kKernels[] = {
#if !defined(MATPOW_SOFT_EXTENDED)
    {"X87", Terms::kDense, Role::kBaseline, X87, SharedUnitRows, OnEveryProcessor},
    {"SkippingX87", Terms::kSkipping, Role::kBaseline, SkippingX87, SharedUnitRows,
     OnEveryProcessor},
    {"Avx512", Terms::kDense, Role::kPreferred, Avx512, Avx512UnitRows, Avx512Available},
    {"SkippingAvx512", Terms::kSkipping, Role::kPreferred, SkippingAvx512, SharedUnitRows,
     Avx512Available},
    {"Portable", Terms::kDense, Role::kComparison, Portable, PortableUnitRows, PortableAvailable},
    {"SkippingPortable", Terms::kSkipping, Role::kComparison, SkippingPortable, SharedUnitRows,
     PortableAvailable},
#else
    {"Portable", Terms::kDense, Role::kBaseline, Portable, PortableUnitRows, PortableAvailable},
    {"SkippingPortable", Terms::kSkipping, Role::kBaseline, SkippingPortable, SharedUnitRows,
     PortableAvailable},
#endif
};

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
