#include "matrix/kernel_test_support.h"

#include "matrix/product_blocks.h"
#include "matrix/product_rows.h"

namespace matpow::testing {

// The lane sets' terms, each beside the kernel's lanes in a file of its own target.
std::uint32_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept;
std::uint32_t PortableTerms(double a, const double* x, const double* c, double* out) noexcept;
std::uint32_t PortableScalarTerms(double a, const double* x, const double* c, double* out) noexcept;
std::uint32_t PortablePairedScalarTerms(double a, const double* x, const double* c,
                                        double* out) noexcept;

namespace {

const LaneSet kLaneSets[] = {
#if !defined(MATPOW_SOFT_EXTENDED)
    {"Avx512", Avx512Terms, Avx512Available},
#endif
    {"Portable", PortableTerms, PortableAvailable},
    {"PortableScalar", PortableScalarTerms, PortableAvailable},
    {"PortablePairedScalar", PortablePairedScalarTerms, PortableAvailable},
};

}  // namespace

std::span<const LaneSet> AllLaneSets() noexcept {
  return kLaneSets;
}

const kernels::Kernel& DenseOf(const kernels::Kernel& kernel) noexcept {
  if (kernel.terms == kernels::Terms::kDense) return kernel;
  for (const kernels::Kernel& listed : kernels::AllKernels()) {
    if (listed.role == kernel.role && listed.terms == kernels::Terms::kDense) return listed;
  }
  return kernel;
}

ProductFault MultiplyBy(const kernels::Kernel& kernel, const double* const* left,
                        const double* const* right, double* const* out, std::int32_t n) noexcept {
  thread_local kernels::HandOver hand_over;
  if (kernel.terms == kernels::Terms::kSkipping) {
    kernels::Shape shape;
    kernels::AddToShape(left, right, n, 0, n, shape);
    if (!kernels::ZeroTermsSkippable(shape)) {
      return DenseOf(kernel).rows(left, right, out, n, 0, n, hand_over);
    }
  }
  return kernel.rows(left, right, out, n, 0, n, hand_over);
}

PortableTermCount PortableCount() noexcept {
  return {blocks::term_count.terms, blocks::term_count.soft};
}

}  // namespace matpow::testing
