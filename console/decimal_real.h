// The second stage of a typed real's reading (parse_real.h): the decimal shortcut, every
// decimal real whose digits and total exponent make its value one rounded product or quotient.
#pragma once

#include <cstdint>

#include "console/eight_digits.h"
#include "console/ten_power_tables.h"
#include "extended/extended.h"

namespace matpow {

// A decimal real of any other length: digits with an optional point, at most 19 of them, and
// an optional exponent, whose total exponent (the exponent less the fraction digits) lies
// within +-31. Its mantissa is then exact in 64 bits, and TenPower's scaling is one product
// or quotient by the first table's factor: ParseReal's value, with the digits taken as whole
// numbers (the first eight of a long fraction in one word). False for every other token, which the
// general reading takes. Always in place: it takes nearly every token that is not the usual real,
// and as a call of its own its caller would keep the token for the general reading across it.
[[gnu::always_inline]] inline bool ParseDecimalReal(const unsigned char* token, std::int32_t length,
                                                    Extended* value) {
  constexpr std::int32_t kExactDigits = 19;     // below 10^19 < 2^64
  constexpr std::int32_t kOneFactor = 32;       // the first table's powers
  constexpr std::int32_t kExponentHeld = 1000;  // beyond any total within +-31
  const unsigned char* p = token;
  const unsigned char* const end = token + length;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  std::uint64_t mantissa = 0;
  const unsigned char* const first = p;
  for (unsigned digit = 0; p < end && (digit = *p - 48U) <= 9; ++p)
    mantissa = mantissa * 10 + digit;
  std::int32_t digits = static_cast<std::int32_t>(p - first);
  std::int32_t exponent = 0;
  if (p < end && *p == '.') {
    const unsigned char* const fraction = ++p;
    // A fraction of eight bytes or more, as long decimals have, starts with one word of them.
    if (end - p >= 8) {
      static constexpr std::uint32_t kScales[9] = {1,      10,      100,      1000,     10000,
                                                   100000, 1000000, 10000000, 100000000};
      const LeadingDigits run = ReadLeadingDigits(p);
      mantissa = mantissa * kScales[run.count] + run.value;
      p += run.count;
    }
    for (unsigned digit = 0; p < end && (digit = *p - 48U) <= 9; ++p) {
      mantissa = mantissa * 10 + digit;
    }
    exponent = -static_cast<std::int32_t>(p - fraction);
    digits -= exponent;
  }
  // More digits may have wrapped the mantissa round; the general reading takes them.
  if (digits == 0 || digits > kExactDigits) return false;
  if (p < end) {
    if ((*p | 0x20) != 'e') return false;
    const bool exponent_negative = ++p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p == end) return false;
    std::int32_t typed = 0;
    for (; p < end; ++p) {
      const unsigned digit = *p - 48U;
      if (digit > 9) return false;
      if (typed < kExponentHeld) typed = typed * 10 + static_cast<std::int32_t>(digit);
    }
    exponent += exponent_negative ? -typed : typed;
  }
  if (exponent <= -kOneFactor || exponent >= kOneFactor) return false;
  // Without TenPower's overflow check, which cannot fire here: a whole number below 10^19
  // times at most 10^31 is below 10^50, far inside the extended range, whose largest finite
  // value is about 1.19 * 10^4932.
  constexpr std::int32_t kExtendedTenExponent = 4932;
  static_assert(kExactDigits + (kOneFactor - 1) < kExtendedTenExponent);
  const Extended whole = Extended::FromUint64(mantissa);
  const Extended v =
      exponent < 0 ? whole / kTenPowerLow[-exponent] : whole * kTenPowerLow[exponent];
  *value = negative ? -v : v;
  return true;
}

}  // namespace matpow
