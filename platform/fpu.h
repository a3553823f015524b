// The floating-point environment every real computation relies on.
#pragma once

#include <cstdint>
#include <limits>

namespace matpow::platform {

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format with a 64-bit significand");

// x87: all exceptions masked, 64-bit precision, round to nearest. SSE: round to nearest,
// all exceptions masked. With the hardware exceptions masked, invalid operation, division
// by zero and overflow are detected by the code that can produce them.
inline constexpr std::uint16_t kX87ControlWord = 0x037F;
inline constexpr std::uint32_t kMxcsr = 0x1F80;

void SetFloatingPointEnvironment() noexcept;

std::uint16_t X87ControlWord() noexcept;
std::uint32_t Mxcsr() noexcept;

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

}  // namespace matpow::platform
