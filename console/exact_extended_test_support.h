// Exact integers (GMP) for the tests of the number code: the extended values a computation
// must give, built without the floating-point unit, and a readable form of their bits.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extended/extended.h"

namespace matpow::exact {

// The 10 bytes that carry an extended value, written sign, exponent and significand, so that
// a mismatch shows which part differs.
inline std::string Bits(Extended x) {
  const ExtendedFields fields = x.Fields();
  const unsigned top = fields.sign_exponent;
  char text[40];
  std::snprintf(text, sizeof text, "%c%04X:%016llX", (top & 0x8000) != 0 ? '-' : '+', top & 0x7FFF,
                static_cast<unsigned long long>(fields.significand));
  return text;
}

// The neighbours of a positive normal value, one unit in the last place above and below.
inline Extended NextUp(Extended x) {
  ExtendedFields f = x.Fields();
  if (++f.significand == 0) {
    f.significand = std::uint64_t{1} << 63;
    ++f.sign_exponent;
  }
  return Extended::FromFields(f);
}
inline Extended NextDown(Extended x) {
  ExtendedFields f = x.Fields();
  if (f.significand-- == std::uint64_t{1} << 63) {
    f.significand = ~std::uint64_t{0};
    --f.sign_exponent;
  }
  return Extended::FromFields(f);
}

// Rounds a non-negative integer to 64 significant bits, ties to even; gives the power of two
// by which the significand left in `n` is to be scaled.
inline long RoundTo64Bits(mpz_t n) {
  long shift = static_cast<long>(mpz_sizeinbase(n, 2)) - 64;
  if (shift <= 0) return 0;
  mpz_t rest, half;
  mpz_inits(rest, half, nullptr);
  mpz_fdiv_r_2exp(rest, n, static_cast<mp_bitcnt_t>(shift));
  mpz_fdiv_q_2exp(n, n, static_cast<mp_bitcnt_t>(shift));
  mpz_setbit(half, static_cast<mp_bitcnt_t>(shift - 1));
  const int against_half = mpz_cmp(rest, half);
  if (against_half > 0 || (against_half == 0 && mpz_odd_p(n))) mpz_add_ui(n, n, 1);
  if (mpz_sizeinbase(n, 2) > 64) {
    mpz_fdiv_q_2exp(n, n, 1);
    ++shift;
  }
  mpz_clears(rest, half, nullptr);
  return shift;
}

// significand * 2^shift for a significand below 2^64 and a normal result, assembled
// exactly from its fields.
inline Extended ToExtended(const mpz_t significand, long shift) {
  mpz_t high;
  mpz_init(high);
  mpz_fdiv_q_2exp(high, significand, 32);
  const unsigned long low = mpz_fdiv_ui(significand, 1UL << 32);
  const std::uint64_t bits = static_cast<std::uint64_t>(mpz_get_ui(high)) << 32 | low;
  mpz_clear(high);
  return Extended::FromParts(bits, static_cast<std::int32_t>(shift));
}

// Ten to the power k, rounded once: the extended value nearest to it.
inline Extended NearestTenPower(unsigned k) {
  mpz_t n;
  mpz_init(n);
  mpz_ui_pow_ui(n, 10, k);
  const long shift = RoundTo64Bits(n);
  const Extended value = ToExtended(n, shift);
  mpz_clear(n);
  return value;
}

}  // namespace matpow::exact
