#include "platform/fpu.h"

namespace matpow::platform {

void SetFloatingPointEnvironment() noexcept {
  std::uint16_t cw = kX87ControlWord;
  std::uint32_t mxcsr = kMxcsr;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::uint16_t X87ControlWord() noexcept {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

std::uint32_t Mxcsr() noexcept {
  std::uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

}  // namespace matpow::platform
