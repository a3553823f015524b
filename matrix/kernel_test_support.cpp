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

PortableTermCount PortableCount() noexcept {
  return {blocks::term_count.terms, blocks::term_count.soft};
}

}  // namespace matpow::testing
