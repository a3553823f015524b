#include "platform/fpu.h"

namespace matpow::platform {

#if defined(__x86_64__) || defined(__i386__)

void SetFloatingPointEnvironment() noexcept {
#if defined(MATPOW_X87_ARITHMETIC)
  std::uint16_t cw = kX87ControlWord;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
#endif
  std::uint32_t mxcsr = kMxcsr;
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::uint32_t Mxcsr() noexcept {
  std::uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

#if defined(MATPOW_X87_ARITHMETIC)
std::uint16_t X87ControlWord() noexcept {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
#endif

#elif defined(__aarch64__)

void SetFloatingPointEnvironment() noexcept {
  // The cumulative flags (FPSR) are cleared too: nothing reads them, but a run starts clean.
  asm volatile("msr fpcr, %0\n\tmsr fpsr, xzr" : : "r"(kFpcr) : "memory");
}

std::uint64_t Fpcr() noexcept {
  std::uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}

#elif defined(__wasm__)

void SetFloatingPointEnvironment() noexcept {
  // WebAssembly's arithmetic has one environment, the one the program wants: round to
  // nearest, ties to even, subnormals kept, no trap. There is nothing to set.
}

#else
#error "no floating-point environment for this processor: add it here"
#endif

}  // namespace matpow::platform
