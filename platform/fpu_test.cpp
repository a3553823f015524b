#include "platform/fpu.h"

#include <gtest/gtest.h>

namespace matpow::platform {
namespace {

#if defined(MATPOW_X87_ARITHMETIC)
TEST(FloatingPointEnvironment, ExtendedPrecisionNearestAndMasked) {
  SetFloatingPointEnvironment();
  EXPECT_EQ(X87ControlWord() & 0x0F3F, 0x033F);
  EXPECT_EQ(Mxcsr() & 0xFFC0, 0x1F80u);
  // 1 + 2^-63 survives only with a 64-bit significand.
  volatile long double tiny = 0x1p-63L;
  EXPECT_NE(1.0L + tiny, 1.0L);
  // Masked: an overflow gives infinity instead of a trap, and the flag is set.
  ClearX87Flags();
  volatile long double big = 0x1p16000L;
  volatile long double product = big * big;
  EXPECT_TRUE(product > 0x1p16383L);
  EXPECT_NE(X87Flags() & kX87Overflow, 0);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Without the x87 the doubles' own arithmetic still runs to nearest with nothing trapping.
TEST(FloatingPointEnvironment, VectorUnitNearestAndMasked) {
  SetFloatingPointEnvironment();
  EXPECT_EQ(Mxcsr() & 0xFFC0, 0x1F80u);
}
#endif

}  // namespace
}  // namespace matpow::platform
