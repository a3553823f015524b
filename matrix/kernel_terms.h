// The terms of the AVX-512 and the portable kernels one call at a time, and the portable
// kernel's count of software terms: defined beside the kernels, whose inline functions they
// run, for the tests and the benchmarks; the program itself never calls them.
#pragma once

#include <cstdint>

namespace matpow {

// One term of eight adjacent columns as the AVX-512 kernel forms it: out[l] := the term
// a × x[l] + c[l] rounded as the plain loops round it. Returns the lanes (bit l for lane l)
// that were formed on the x87 because the fused result could not be proved equal. Only where
// Avx512Available(). Defined beside the kernel, whose inline functions it runs; the program
// itself never calls it.
std::uint8_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept;

// The same for the portable kernel, over kPortableLanes adjacent columns in the vectors the
// kernel uses: returns the lanes that took the software term. Only where PortableAvailable().
inline constexpr int kPortableLanes = 8;
std::uint32_t PortableTerms(double a, const double* x, const double* c, double* out) noexcept;
// The same on single doubles, as the kernel forms the columns after its last vector, and
// every column on a target whose vectors it does not use.
std::uint32_t PortableScalarTerms(double a, const double* x, const double* c, double* out) noexcept;
// The same by the check without a fused multiply-add on single doubles, in every build: the
// tail columns of the WebAssembly kernel, held here to the x87 too.
std::uint32_t PortablePairedScalarTerms(double a, const double* x, const double* c,
                                        double* out) noexcept;

// The terms that the calling thread's portable products formed so far, and how many of
// them took the software term.
struct PortableTermCount {
  std::int64_t terms = 0;
  std::int64_t soft = 0;
};
PortableTermCount PortableCount() noexcept;

}  // namespace matpow
