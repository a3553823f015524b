/*
 * Recomputes the stored powers of ten from exact integers, then checks TenPower against products
 * and quotients built from those recomputed powers, so a wrong table entry cannot hide in the
 * expected values. Results are compared through Bits, and the last test covers the edge of the
 * extended range.
 */
#include "console/ten_power.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "console/console_test_support.h"
#include "console/exact_extended_test_support.h"
#include "console/ten_power_tables.h"
#include "errors/error_kinds.h"

namespace matpow {
namespace {

using exact::Bits;

// Ten to the power k rounded to a 64-bit significand, ties to even, from exact integers.
const auto ExactTenPower = exact::NearestTenPower;

using TenPowerTest = testing::ConsoleTest;

TEST_F(TenPowerTest, EveryTableEntryIsTheRoundedPower) {
  for (unsigned k = 0; k < 32; ++k)
    EXPECT_EQ(Bits(kTenPowerLow[k]), Bits(ExactTenPower(k))) << "10^" << k;
  // The middle and high tables hold no 10^0, so entry j - 1 belongs to factor j; TenPower skips a
  // factor whose index is 0.
  for (unsigned j = 1; j <= 15; ++j)
    EXPECT_EQ(Bits(kTenPowerMiddle[j - 1]), Bits(ExactTenPower(32 * j))) << "10^" << 32 * j;
  for (unsigned j = 1; j <= 9; ++j)
    EXPECT_EQ(Bits(kTenPowerHigh[j - 1]), Bits(ExactTenPower(512 * j))) << "10^" << 512 * j;
}

TEST_F(TenPowerTest, FactorsAreAppliedLowMiddleHighEachRounded) {
  struct Case {
    const char* name;
    Extended v;
    std::int32_t e;
    Extended expected;
  };
  // Each expected value repeats TenPower's split and order, since every step rounds: 4000 = 13 *
  // 32 + 7 * 512, and 4950 = 22 + 10 * 32 + 9 * 512.
  const Case cases[] = {
      {"zero exponent keeps the value", 1.25, 0, 1.25},
      {"low factor alone", 3.0, 5, 300000.0},
      {"one division for a small negative", 1.0, -3, Extended(1.0) / Extended(1000.0)},
      {"middle then high, rounded apart", 1.0, 4000, ExactTenPower(416) * ExactTenPower(3584)},
      {"all three factors", 7.0, 545,
       7.0 * ExactTenPower(1) * ExactTenPower(32) * ExactTenPower(512)},
      {"division by all three", 7.0, -545,
       7.0 / ExactTenPower(1) / ExactTenPower(32) / ExactTenPower(512)},
      {"5120 and beyond is infinity", 0.0, 5120, Extended::Infinity()},
      {"-5120 and below is zero", 5.0, -5120, 0.0},
      {"gradual loss below the range", 1.0, -4950,
       1.0 / ExactTenPower(22) / ExactTenPower(320) / ExactTenPower(4608)},
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(TenPower(c.v, c.e)), Bits(c.expected)) << c.name;
}

TEST_F(TenPowerTest, LeavingTheExtendedRangeRaisesOverflow) {
  EXPECT_THROW(TenPower(2.0, 4932), EOverflow);
  // 5000 is below the 5120 cutoff, so the factors are multiplied and 10^392 * 10^4608 overflows
  // instead of infinity being returned directly.
  EXPECT_THROW(TenPower(1.0, 5000), EOverflow);
  EXPECT_NO_THROW(TenPower(1.0, 4932));
}

}  // namespace
}  // namespace matpow
