// The AVX-512 kernel's lanes term by term, for the tests (kernel_test_support.h), compiled as
// the kernel is: only the functions between fused_target_begin.h and fused_target_end.h use
// AVX-512.

#define MATPOW_LANES_AVX512 1
#include "matrix/fused_lanes.h"

// From here on the lanes' own processor, and the template compiled for it (two blocks, so
// that their order stays).
#include "matrix/fused_target_begin.h"

// The template.
#include "matrix/fused_kernel.h"

namespace matpow::testing {

std::uint32_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept {
  return fused::TermsBy<fused::Avx512>(a, x, c, out);
}

}  // namespace matpow::testing

#include "matrix/fused_target_end.h"
