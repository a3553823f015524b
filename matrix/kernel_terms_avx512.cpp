// The AVX-512 kernel's lanes term by term, for the tests (kernel_test_support.h), compiled as
// the kernel is: only the functions between the target pragmas use AVX-512.

#define MATPOW_LANES_AVX512 1
#include "matrix/fused_lanes.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,fma")
#endif

#include "matrix/fused_kernel.h"

namespace matpow::testing {

std::uint32_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept {
  return fused::TermsBy<fused::Avx512>(a, x, c, out);
}

}  // namespace matpow::testing

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
