// The text of a real: the fixed form with a given number of decimals, the exponent form, and
// the texts of infinities and NaN. All digits of a number come from one scaled
// multiplication, one rounding to a whole number and one conversion of an integer below
// 10^18 to 18 digits; nothing divides the real value digit by digit.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace matpow {

// The longest text is 255 characters: a sign, 37 integer digits, a point and 216 decimals.
inline constexpr std::int32_t kFormatAreaSize = 256;
inline constexpr std::int32_t kMaxDecimals = 216;

// Writes the text of `x` (before any blank fill) to `area` and gives its length. A negative
// `decimals` asks for the exponent form, whose significant digits come from `width`.
std::int32_t FormatReal(Extended x, std::int32_t decimals, std::int32_t width,
                        char (&area)[kFormatAreaSize]);

struct DecimalScaled {
  std::int32_t k;  // the power of ten taken out
  Extended v;      // the scaled value, 1 <= v < 16 (0 stays 0)
};
// Scales v >= 0 by powers of ten estimated from its binary exponent.
DecimalScaled DecimalScale(Extended v);

// The digits of v >= 0 in a window of 18: writes `count` digits to `digits` (count >= 1) and
// gives the slot digit, 0 or 1, that a scaled value of 10 or more, or a carry, puts before
// them. Below 18 digits the one after them, which rounds them, is left behind them: `digits`
// has room for count + 1.
std::int32_t DigitWindow(std::int32_t count, Extended v, char* digits);

}  // namespace matpow
