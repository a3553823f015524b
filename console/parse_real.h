// The form of a real as typed: an optional sign, digits with an optional point anywhere among
// them (or no digits at all), and an optional exponent "E" or "e" with its own optional sign.
#pragma once

#include <cstdint>

#include "console/eight_digits.h"
#include "console/ten_power_tables.h"
#include "extended/extended.h"

namespace matpow {

// The value of the whole token (at most 64 bytes, as the reader collects it) in the extended
// format, or false when the token is malformed.
// Every digit counts: the value grows as v * 10 + d, each step rounded to the extended
// format, and is then scaled by ten to the total exponent with TenPower, which raises
// EOverflow when a finite value leaves the extended range. The sign is applied last, so a
// negative zero exists. A zero mantissa stays zero whatever the exponent.
inline bool ParseReal(const unsigned char* token, std::int32_t length, Extended* value);

// The usual real, a token of eight bytes or more whose digits and point take at most the
// last eight, inline where it is read: ParseReal's value, or false for a token of another
// form, which ParseOtherReal reads.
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
  // factor, which is 1 for none; a zero mantissa stays zero. The sign comes last.
  const Extended v = Extended::FromUint64(eight.mantissa) / kTenPowerLow[eight.fraction_digits];
  *value = negative ? -v : v;
  return true;
}
bool ParseOtherReal(const unsigned char* token, std::int32_t length, Extended* value);

inline bool ParseReal(const unsigned char* token, std::int32_t length, Extended* value) {
  return ParseUsualReal(token, length, value) || ParseOtherReal(token, length, value);
}

}  // namespace matpow
