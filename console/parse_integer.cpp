#include "console/parse_integer.h"

namespace matpow {
namespace {

// The digit's value, or -1 when the byte is none.
inline int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseInteger(const unsigned char* token, std::int32_t length, std::int32_t* value) {
  const unsigned char* p = token;
  const unsigned char* const end = token + length;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == end) return false;

  bool hexadecimal = false;
  if (*p == '$' || *p == 'x' || *p == 'X') {
    hexadecimal = true;
    ++p;
  } else if (*p == '0' && end - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
    hexadecimal = true;
    p += 2;
  }
  if (p == end) return false;

  if (hexadecimal) {
    std::uint32_t bits = 0;
    int significant = 0;
    for (; p < end; ++p) {
      const int digit = HexDigit(*p);
      if (digit < 0) return false;
      if (bits == 0 && digit == 0) continue;  // leading zeros do not count
      if (++significant > 8) return false;
      bits = bits << 4 | static_cast<std::uint32_t>(digit);
    }
    if (negative) bits = 0u - bits;
    *value = static_cast<std::int32_t>(bits);
    return true;
  }

  // Without a sign or with "+" the magnitude reaches 2^31 - 1, with "-" it reaches 2^31.
  const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
  std::uint32_t magnitude = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    const std::uint32_t digit = *p - '0';
    // magnitude * 10 + digit > limit, asked without leaving 32 bits.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

}  // namespace matpow
