// The paired check on single doubles term by term, for the tests (kernel_test_support.h): in
// a build with the x87, the one form of the WebAssembly kernel's check that is held to it.
#include "matrix/lanes_paired_scalar.h"

namespace matpow::testing {

std::uint32_t PairedScalarTerms(double a, const double* x, const double* c, double* out) noexcept {
  return fused::TermsBy<fused::PairedScalar>(a, x, c, out);
}

}  // namespace matpow::testing
