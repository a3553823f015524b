// The floating-point environment every real computation relies on.
#pragma once

#include <cstdint>

// Whether the program's extended arithmetic runs on the x87: on x86 unless the build asks
// for the extended format in software (the portable build), as extended/extended.h decides.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(MATPOW_SOFT_EXTENDED)
#define MATPOW_X87_ARITHMETIC 1
#endif

namespace matpow::platform {

// x87: all exceptions masked, 64-bit precision, round to nearest. SSE: round to nearest,
// all exceptions masked. With the hardware exceptions masked, invalid operation, division
// by zero and overflow are detected by the code that can produce them. A build without the
// x87 sets only the vector unit's part: its extended format is integer arithmetic.
inline constexpr std::uint16_t kX87ControlWord = 0x037F;
inline constexpr std::uint32_t kMxcsr = 0x1F80;

void SetFloatingPointEnvironment() noexcept;

#if defined(__x86_64__) || defined(__i386__)
std::uint32_t Mxcsr() noexcept;
#endif

#if defined(MATPOW_X87_ARITHMETIC)
std::uint16_t X87ControlWord() noexcept;

// The x87 status word's sticky exception flags.
inline constexpr std::uint16_t kX87Invalid = 0x0001;
inline constexpr std::uint16_t kX87ZeroDivide = 0x0004;
inline constexpr std::uint16_t kX87Overflow = 0x0008;

inline void ClearX87Flags() noexcept {
  asm volatile("fnclex" : : : "memory");
}
inline std::uint16_t X87Flags() noexcept {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=am"(status) : : "memory");
  return status;
}
#endif

}  // namespace matpow::platform
