// What the tests of the product kernels share, without GoogleTest so that the kernels' fuzz
// target shares it too: the AVX-512 kernel's term on its own.
#pragma once

#include <cstdint>

namespace matpow {

// One term of eight adjacent columns as the AVX-512 kernel forms it: out[l] := the term
// a × x[l] + c[l] rounded as the plain loops round it. Returns the lanes (bit l for lane l)
// that were formed on the x87 because the fused result could not be proved equal. Only where
// Avx512Available(). Defined beside the kernel, whose inline functions it runs; the program
// itself never calls it.
std::uint8_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept;

}  // namespace matpow
