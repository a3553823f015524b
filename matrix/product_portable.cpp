// The portable kernel, the kernel of every build without the x87: the fused kernel of
// fused_kernel.h over the lanes this target has (matrix/fused_lanes.h), every term it cannot
// prove formed by the extended term. In a build with the x87 it is compiled too, for the
// processors with AVX2 and FMA, so that the tests and the benchmarks hold its lanes to the x87
// there; the program itself then never runs it.

#include "matrix/fused_lanes.h"

namespace matpow {

bool PortableAvailable() noexcept {
#if defined(MATPOW_LANES_AVX2_TARGET)
  static const bool available =
      __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  return available;
#else
  return true;
#endif
}

}  // namespace matpow

// From here on the lanes' own processor, and the template compiled for it (two blocks, so
// that their order stays).
#include "matrix/fused_target_begin.h"

// The template.
#include "matrix/fused_kernel.h"

namespace matpow::kernels {

std::int32_t PortableUnitRows(std::int32_t n) noexcept {
  return fused::UnitRows<fused::PortableLanes>(n);
}

ProductFault Portable(const double* const* left, const double* const* right, double* const* out,
                      std::int32_t n, std::int32_t r0, std::int32_t r1,
                      HandOver& hand_over) noexcept {
  return fused::Rows<fused::PortableLanes, fused::PortableTail>(left, right, out, n, r0, r1,
                                                                hand_over);
}

ProductFault SkippingPortable(const double* const* left, const double* const* right,
                              double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                              HandOver& hand_over) noexcept {
  return fused::SkippingRows<fused::PortableLanes, fused::PortableTail>(left, right, out, n, r0, r1,
                                                                        hand_over);
}

}  // namespace matpow::kernels

#include "matrix/fused_target_end.h"
