// The first stage of a typed real's reading (parse_real.h): the usual real, a sign, then at
// most eight digits and a point, as most typed numbers are, read a word at a time.
#pragma once

#include <cstdint>

#include "console/eight_digits.h"
#include "console/ten_power_tables.h"
#include "extended/extended.h"

namespace matpow {

// The usual real, a token of eight bytes or more whose digits and point take at most the
// last eight, inline where it is read: ParseReal's value, or false for a token of another
// form, which the readings below take.
inline bool ParseUsualReal(const unsigned char* token, std::int32_t length, Extended* value) {
  if (length < 8) return false;
  const unsigned char* p = token;
  const unsigned char* const end = token + length;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  if (end - p > 8) return false;
  const EightDigits eight = ReadEightDigits(p, end);
  if (!eight.read) return false;
  // TenPower for fewer than 32 fraction digits, in place: one division by the first table's
  // factor, which is 1 for none, and no overflow check, as a quotient of a whole number below
  // 10^8 cannot overflow; a zero mantissa stays zero. The sign comes last.
  const Extended v = Extended::FromUint64(eight.mantissa) / kTenPowerLow[eight.fraction_digits];
  *value = negative ? -v : v;
  return true;
}

}  // namespace matpow
