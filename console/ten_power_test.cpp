#include "console/ten_power.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "console/ten_power_tables.h"
#include "failure/error_kinds.h"
#include "platform/fpu.h"

namespace matpow {
namespace {

// The 10 bytes that carry an extended value (the rest is padding).
std::string Bits(long double x) {
  char bytes[10];
  std::memcpy(bytes, &x, sizeof bytes);
  return std::string(bytes, sizeof bytes);
}

// Ten to the power k rounded to a 64-bit significand, ties to even, from exact integers.
long double ExactTenPower(unsigned k) {
  mpz_t n, q, r, half;
  mpz_inits(n, q, r, half, nullptr);
  mpz_ui_pow_ui(n, 10, k);
  const long bits = static_cast<long>(mpz_sizeinbase(n, 2));
  long shift = bits > 64 ? bits - 64 : 0;
  mpz_fdiv_q_2exp(q, n, static_cast<mp_bitcnt_t>(shift));
  if (shift > 0) {
    mpz_fdiv_r_2exp(r, n, static_cast<mp_bitcnt_t>(shift));
    mpz_setbit(half, static_cast<mp_bitcnt_t>(shift - 1));
    const int against_half = mpz_cmp(r, half);
    if (against_half > 0 || (against_half == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
    if (mpz_sizeinbase(q, 2) > 64) {
      mpz_fdiv_q_2exp(q, q, 1);
      ++shift;
    }
  }
  // q fits in 64 bits: assemble it from two halves, exactly.
  mpz_t high;
  mpz_init(high);
  mpz_fdiv_q_2exp(high, q, 32);
  const unsigned long low = mpz_fdiv_ui(q, 1UL << 32);
  const long double significand =
      static_cast<long double>(mpz_get_ui(high)) * 4294967296.0L + static_cast<long double>(low);
  mpz_clears(n, q, r, half, high, nullptr);
  return std::ldexp(significand, static_cast<int>(shift));
}

class TenPowerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::SetFloatingPointEnvironment();
    InstallErrorKinds();
  }
};

TEST_F(TenPowerTest, EveryTableEntryIsTheRoundedPower) {
  for (unsigned k = 0; k < 32; ++k)
    EXPECT_EQ(Bits(kTenPowerLow[k]), Bits(ExactTenPower(k))) << "10^" << k;
  for (unsigned j = 1; j <= 15; ++j)
    EXPECT_EQ(Bits(kTenPowerMiddle[j - 1]), Bits(ExactTenPower(32 * j))) << "10^" << 32 * j;
  for (unsigned j = 1; j <= 9; ++j)
    EXPECT_EQ(Bits(kTenPowerHigh[j - 1]), Bits(ExactTenPower(512 * j))) << "10^" << 512 * j;
}

TEST_F(TenPowerTest, FactorsAreAppliedLowMiddleHighEachRounded) {
  struct Case {
    const char* name;
    long double v;
    std::int32_t e;
    long double expected;
  };
  const Case cases[] = {
      {"zero exponent keeps the value", 1.25L, 0, 1.25L},
      {"low factor alone", 3.0L, 5, 300000.0L},
      {"one division for a small negative", 1.0L, -3, 1.0L / 1000.0L},
      {"middle then high, rounded apart", 1.0L, 4000, ExactTenPower(416) * ExactTenPower(3584)},
      {"all three factors", 7.0L, 545,
       7.0L * ExactTenPower(1) * ExactTenPower(32) * ExactTenPower(512)},
      {"division by all three", 7.0L, -545,
       7.0L / ExactTenPower(1) / ExactTenPower(32) / ExactTenPower(512)},
      {"5120 and beyond is infinity", 0.0L, 5120, std::numeric_limits<long double>::infinity()},
      {"-5120 and below is zero", 5.0L, -5120, 0.0L},
      {"gradual loss below the range", 1.0L, -4950,
       1.0L / ExactTenPower(22) / ExactTenPower(320) / ExactTenPower(4608)},
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(TenPower(c.v, c.e)), Bits(c.expected)) << c.name;
}

TEST_F(TenPowerTest, LeavingTheExtendedRangeRaisesOverflow) {
  EXPECT_THROW(TenPower(2.0L, 4932), EOverflow);
  EXPECT_THROW(TenPower(1.0L, 5000), EOverflow);
  EXPECT_NO_THROW(TenPower(1.0L, 4932));
}

}  // namespace
}  // namespace matpow
