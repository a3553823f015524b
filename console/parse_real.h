// A typed real's reading, its three stages tried in this order, here alone: the usual form
// (usual_real.h), inline where a number is read; then, out of line, the decimal shortcut
// (decimal_real.h) and the general reading (general_real.h). Each stage gives the value of
// ParseReal or declines the token, and only the last can call it malformed.
//
// The form of a real as typed: an optional sign, digits with an optional point anywhere among
// them (or no digits at all), and an optional exponent "E" or "e" with its own optional sign.
#pragma once

#include <cstdint>

#include "console/usual_real.h"
#include "extended/extended.h"

namespace matpow {

// The value of the whole token (at most 64 bytes, as the reader collects it) in the extended
// format, or false when the token is malformed.
// Every digit counts: the value grows as v * 10 + d, each step rounded to the extended
// format, and is then scaled by ten to the total exponent with TenPower, which raises
// EOverflow when a finite value leaves the extended range. The sign is applied last, so a
// negative zero exists. A zero mantissa stays zero whatever the exponent.
inline bool ParseReal(const unsigned char* token, std::int32_t length, Extended* value);

// Every token that is not the usual real: the decimal shortcut, then the general reading.
bool ParseOtherReal(const unsigned char* token, std::int32_t length, Extended* value);

inline bool ParseReal(const unsigned char* token, std::int32_t length, Extended* value) {
  return ParseUsualReal(token, length, value) || ParseOtherReal(token, length, value);
}

}  // namespace matpow
