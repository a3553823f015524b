// The form of a whole number as typed: an optional sign, then decimal digits or one of the
// hexadecimal prefixes "$", "x", "X", "0x", "0X" with hexadecimal digits.
#pragma once

#include <cstdint>

namespace matpow {

// The value of the whole token, or false when the token is malformed or out of range. A
// decimal magnitude must fit the signed 32-bit range; a hexadecimal body may have up to eight
// significant digits, read as a 32-bit two's-complement pattern (so $FFFFFFFF is -1), which
// a "-" negates modulo 2^32.
bool ParseInteger(const unsigned char* token, std::int32_t length, std::int32_t* value);

}  // namespace matpow
