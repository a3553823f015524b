#include "console/format_real.h"

#include <cstring>

#include "console/ten_power.h"

namespace matpow {
namespace {

// The binary exponent e of a positive finite v, 2^e <= v < 2^(e+1).
std::int32_t BinaryExponent(Extended v) {
  const ExtendedFields bits = v.Fields();
  const std::int32_t field = bits.sign_exponent & 0x7FFF;
  const std::int32_t top = 63 - __builtin_clzll(bits.significand);
  // A denormal has the field 0 and the exponent of the smallest normal, less its leading
  // zero bits; an unnormal of the same field is read the same way.
  return (field == 0 ? -16382 : field - 16383) - (63 - top);
}

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kWindowLimit = 1000000000000000000ULL;  // 10^18

char* CopyDigits(char* out, const char* digits, std::int32_t count) {
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

}  // namespace

DecimalScaled DecimalScale(Extended v) {
  std::int32_t k = 0;
  if (v == Extended(0.0)) return {0, v};
  for (;;) {
    const std::int32_t e = BinaryExponent(v);
    // 19728 / 65536 stands for log10 2; the shift floors negative products too.
    const std::int32_t j = (e * 19728) >> 16;
    if (j == 0) break;
    k += j;
    v = TenPower(v, -j);
  }
  return {k, v};
}

std::int32_t DigitWindow(std::int32_t count, Extended v, char* digits) {
  // Rounded to a whole number in the current mode (to nearest, ties to even) and converted in
  // one step; t < 1.6 * 10^18 fits a signed 64-bit integer.
  const Extended t = v * Extended(1e17);
  auto whole = static_cast<std::uint64_t>(RoundToInt64(t));
  std::int32_t slot = 0;
  if (whole >= kWindowLimit) {
    whole -= kWindowLimit;
    slot = 1;
  }
  // The 18 digits, two at a time.
  char window[18];
  for (int i = 16; i >= 0; i -= 2) {
    std::memcpy(window + i, kDigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (count >= 18) {
    std::memcpy(digits, window, 18);
    std::memset(digits + 18, '0', static_cast<std::size_t>(count - 18));
    return slot;
  }
  std::memcpy(digits, window, static_cast<std::size_t>(count));
  if (window[count] >= '5') {
    std::int32_t i = count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      slot = 1;
    }
  }
  return slot;
}

std::int32_t FormatReal(Extended x, std::int32_t decimals, std::int32_t width,
                        char (&area)[kFormatAreaSize]) {
  const ExtendedFields bits = x.Fields();
  const bool negative = (bits.sign_exponent & 0x8000) != 0;
  char* out = area;
  if ((bits.sign_exponent & 0x7FFF) == 0x7FFF) {
    const bool infinity = (bits.significand << 1) == 0;
    const char* text = infinity ? (negative ? "-Inf" : "+Inf") : "Nan";
    const auto length = static_cast<std::int32_t>(std::strlen(text));
    std::memcpy(area, text, static_cast<std::size_t>(length));
    return length;
  }
  const Extended v = negative ? -x : x;
  DecimalScaled scaled{0, v};
  bool exponent_form = decimals < 0;
  if (exponent_form) {
    scaled = DecimalScale(v);
  } else {
    if (decimals > kMaxDecimals) decimals = kMaxDecimals;
    if (v >= Extended(10.0)) {
      scaled = DecimalScale(v);
      exponent_form = scaled.k > 35;
    }
  }

  // Room for the largest digit count: 37 integer digits and 216 decimals.
  char digits[kFormatAreaSize];
  if (!exponent_form) {
    const std::int32_t k = scaled.k;
    const std::int32_t slot = DigitWindow(k + 1 + decimals, scaled.v, digits);
    if (negative) *out++ = '-';
    if (slot != 0) *out++ = '1';
    out = CopyDigits(out, digits, k + 1);
    if (decimals > 0) {
      *out++ = '.';
      out = CopyDigits(out, digits + k + 1, decimals);
    }
    return static_cast<std::int32_t>(out - area);
  }

  std::int32_t g = width - 8;
  if (g < 2) g = 2;
  if (g > 18) g = 18;
  const std::int32_t slot = DigitWindow(g, scaled.v, digits + 1);
  std::int32_t exponent = scaled.k;
  const char* mantissa = digits + 1;
  if (slot != 0) {
    digits[0] = '1';
    mantissa = digits;
    ++exponent;
  }
  *out++ = negative ? '-' : ' ';
  *out++ = mantissa[0];
  *out++ = '.';
  out = CopyDigits(out, mantissa + 1, g - 1);
  *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  std::int32_t magnitude = exponent < 0 ? -exponent : exponent;
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  out += 4;
  return static_cast<std::int32_t>(out - area);
}

}  // namespace matpow
