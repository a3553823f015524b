#include "platform/fpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace matpow::platform {
namespace {

#if defined(MATPOW_X87_ARITHMETIC)
TEST(FloatingPointEnvironment, ExtendedPrecisionNearestAndMasked) {
  SetFloatingPointEnvironment();
  EXPECT_EQ(X87ControlWord() & 0x0F3F, 0x033F);
  // 1 + 2^-63 survives only with a 64-bit significand.
  volatile long double tiny = 0x1p-63L;
  EXPECT_NE(1.0L + tiny, 1.0L);
  // Masked: an overflow gives infinity instead of a trap (its event: extended/term_test.cpp).
  volatile long double big = 0x1p16000L;
  volatile long double product = big * big;
  EXPECT_TRUE(product > 0x1p16383L);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
TEST(FloatingPointEnvironment, SseNearestMaskedAndNoFlushToZero) {
  SetFloatingPointEnvironment();
  // Rounding, flush-to-zero, denormals-are-zero and the six masks; the flags may be set.
  EXPECT_EQ(Mxcsr() & 0xFFC0, 0x1F80u);
}
#endif

#if defined(__aarch64__)
TEST(FloatingPointEnvironment, Arm64NearestUntrappedAndNoFlushToZero) {
  SetFloatingPointEnvironment();
  EXPECT_EQ(Fpcr(), kFpcr);
}
#endif

// What the setting means for doubles on every machine: a subnormal result is kept, not
// flushed to zero; a tie rounds to even; an overflow gives infinity rather than a trap.
TEST(FloatingPointEnvironment, DoublesRoundToNearestEvenKeepSubnormalsAndDoNotTrap) {
  SetFloatingPointEnvironment();
  volatile double smallest_normal = 0x1p-1022;
  volatile double half = 0.5;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(smallest_normal * half), 0x0008000000000000u);
  volatile double one = 1.0;
  volatile double tie = 0x1p-53;  // half a unit: the tie stays at the even 1
  EXPECT_EQ(std::bit_cast<std::uint64_t>(one + tie), 0x3FF0000000000000u);
  volatile double above = 0x1.8p-52;  // a unit and a half: the tie goes up, to the even 2
  EXPECT_EQ(std::bit_cast<std::uint64_t>(one + above), 0x3FF0000000000002u);
  volatile double big = 0x1p1000;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(big * big), 0x7FF0000000000000u);
}

}  // namespace
}  // namespace matpow::platform
