// The floating-point environment every real computation relies on.
#pragma once

#include <cstdint>

// Whether the program's extended arithmetic runs on the x87: the build decides it
// (CMakeLists.txt defines MATPOW_SOFT_EXTENDED wherever it does not), for extended/ and this
// file alike.
#if !defined(MATPOW_SOFT_EXTENDED)
#define MATPOW_X87_ARITHMETIC 1
#endif

namespace matpow::platform {

// Round to nearest, ties to even, no flush of subnormals to zero, and every hardware
// exception masked: invalid operation, division by zero and overflow are detected by the
// code that can produce them. A build without the x87 sets only the vector unit's part (SSE,
// or ARM64's floating-point unit): its extended format is integer arithmetic.
void SetFloatingPointEnvironment() noexcept;

#if defined(__x86_64__) || defined(__i386__)
// SSE: round to nearest, all exceptions masked.
inline constexpr std::uint32_t kMxcsr = 0x1F80;
std::uint32_t Mxcsr() noexcept;
#endif

#if defined(__aarch64__)
// FPCR: round to nearest (RMode 0), no flush to zero (FZ, FZ16 clear), NaNs propagated
// rather than replaced by the default NaN (DN clear), IEEE half precision, no trap enabled.
inline constexpr std::uint64_t kFpcr = 0;
std::uint64_t Fpcr() noexcept;
#endif

#if defined(MATPOW_X87_ARITHMETIC)
// x87: all exceptions masked, 64-bit precision, round to nearest.
inline constexpr std::uint16_t kX87ControlWord = 0x037F;

std::uint16_t X87ControlWord() noexcept;
// The status word's sticky flags are the extended format's events (extended/extended.h).
#endif

}  // namespace matpow::platform
