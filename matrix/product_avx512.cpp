// The AVX-512 product kernel: the fused kernel of fused_kernel.h over eight lanes of AVX-512,
// every lane it cannot prove formed on the x87. Only in a build with the x87 (the kernel list
// has it there alone).
//
// Only the functions between fused_target_begin.h and fused_target_end.h use AVX-512; everything
// included before them is compiled for the baseline processor, so no inline function of a header
// can come out of this file in a form that an older processor cannot run.

#define MATPOW_LANES_AVX512 1
#include "matrix/fused_lanes.h"

namespace matpow {

bool Avx512Available() noexcept {
  // The compiler's check also asks the system whether it saves the 512-bit registers.
  static const bool available =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
      __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("fma") != 0;
  return available;
}

}  // namespace matpow

// From here on the lanes' own processor, and the template compiled for it (two blocks, so
// that their order stays).
#include "matrix/fused_target_begin.h"

// The template.
#include "matrix/fused_kernel.h"

namespace matpow::kernels {

std::int32_t Avx512UnitRows(std::int32_t n) noexcept {
  return fused::UnitRows<fused::Avx512>(n);
}

ProductFault Avx512(const double* const* left, const double* const* right, double* const* out,
                    std::int32_t n, std::int32_t r0, std::int32_t r1,
                    HandOver& hand_over) noexcept {
  return fused::Rows<fused::Avx512, fused::Scalar>(left, right, out, n, r0, r1, hand_over);
}

ProductFault SkippingAvx512(const double* const* left, const double* const* right,
                            double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                            HandOver& hand_over) noexcept {
  return fused::SkippingRows<fused::Avx512, fused::Scalar>(left, right, out, n, r0, r1, hand_over);
}

}  // namespace matpow::kernels

#include "matrix/fused_target_end.h"
