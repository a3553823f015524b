// Decimal digits two at a time: the text of a whole number, and the pair table that the text
// of reals shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace matpow {

// "00", "01", ..., "99": the two digits of every number below 100, at twice the number.
inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The longest text: "-2147483648".
inline constexpr std::int32_t kIntegerTextSize = 11;

// The number of decimal digits of m, 1 for 0.
inline std::int32_t DecimalDigits(std::uint32_t m) noexcept {
  static constexpr std::uint32_t kPowers[10] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
  // 1233 / 4096 stands for log10 2: from the bit length it gives the count or one less. 0 is
  // counted as 1, which has the same count.
  const std::uint32_t counted = m | 1;
  const std::int32_t estimate = ((32 - __builtin_clz(counted)) * 1233) >> 12;
  return estimate + (counted >= kPowers[estimate] ? 1 : 0);
}

// Writes the decimal text of `value` to `out`: "-" before a negative one, no plus sign, no
// leading zeros, no grouping. Gives its length, at most kIntegerTextSize.
inline std::int32_t IntegerText(std::int32_t value, char* out) noexcept {
  std::uint32_t m =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const std::int32_t sign = value < 0 ? 1 : 0;
  out[0] = '-';  // overwritten by the first digit when there is no sign
  const std::int32_t length = sign + DecimalDigits(m);
  char* p = out + length;
  while (m >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + std::size_t{2} * (m % 100), 2);
    m /= 100;
  }
  if (m >= 10) {
    std::memcpy(p - 2, kDigitPairs + std::size_t{2} * m, 2);
  } else {
    p[-1] = static_cast<char>('0' + m);
  }
  return length;
}

}  // namespace matpow
