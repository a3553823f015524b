// The form of a real as typed: an optional sign, digits with an optional point anywhere among
// them (or no digits at all), and an optional exponent "E" or "e" with its own optional sign.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace matpow {

// The value of the whole token (at most 64 bytes, as the reader collects it) in the extended
// format, or false when the token is malformed.
// Every digit counts: the value grows as v * 10 + d, each step rounded to the extended
// format, and is then scaled by ten to the total exponent with TenPower, which raises
// EOverflow when a finite value leaves the extended range. The sign is applied last, so a
// negative zero exists. A zero mantissa stays zero whatever the exponent.
bool ParseReal(const unsigned char* token, std::int32_t length, Extended* value);

}  // namespace matpow
