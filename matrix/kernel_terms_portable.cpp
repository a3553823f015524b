// The portable kernel's lane sets term by term, for the tests (kernel_test_support.h),
// compiled as the kernel is.

#include "matrix/fused_lanes.h"

// From here on the lanes' own processor, and the template compiled for it (two blocks, so
// that their order stays).
#include "matrix/fused_target_begin.h"

// The template.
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

#include "matrix/fused_target_end.h"
