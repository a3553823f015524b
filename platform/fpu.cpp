#include "platform/fpu.h"

namespace matpow::platform {

void SetFloatingPointEnvironment() noexcept {
#if defined(MATPOW_X87_ARITHMETIC)
  std::uint16_t cw = kX87ControlWord;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
#endif
#if defined(__x86_64__) || defined(__i386__)
  std::uint32_t mxcsr = kMxcsr;
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

#if defined(__x86_64__) || defined(__i386__)
std::uint32_t Mxcsr() noexcept {
  std::uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}
#endif

#if defined(MATPOW_X87_ARITHMETIC)
std::uint16_t X87ControlWord() noexcept {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
#endif

}  // namespace matpow::platform
