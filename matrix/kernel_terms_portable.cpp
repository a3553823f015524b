// The portable kernel's lane sets term by term, for the tests (kernel_test_support.h),
// compiled as the kernel is.

#include "matrix/fused_lanes.h"

#if defined(MATPOW_LANES_AVX2_TARGET)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#endif

#include "matrix/fused_kernel.h"

namespace matpow::testing {

static_assert(fused::kLanesTested == 8);

std::uint32_t PortableTerms(double a, const double* x, const double* c, double* out) noexcept {
  return fused::TermsBy<fused::PortableLanes>(a, x, c, out);
}

std::uint32_t PortableScalarTerms(double a, const double* x, const double* c,
                                  double* out) noexcept {
  return fused::TermsBy<fused::PortableTail>(a, x, c, out);
}

std::uint32_t PortablePairedScalarTerms(double a, const double* x, const double* c,
                                        double* out) noexcept {
  return fused::TermsBy<fused::PairedScalar>(a, x, c, out);
}

}  // namespace matpow::testing

#if defined(MATPOW_LANES_AVX2_TARGET)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
