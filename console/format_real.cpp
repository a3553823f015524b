#include "console/format_real.h"

#include <cstring>

#include "console/format_small_real.h"
#include "console/integer_text.h"
#include "console/ten_power.h"

namespace matpow {
namespace {

constexpr Extended kTen = Extended::FromParts(10, 0);

// The binary exponent e of a positive finite v, 2^e <= v < 2^(e+1).
std::int32_t BinaryExponent(Extended v) {
  const ExtendedFields bits = v.Fields();
  const std::int32_t field = bits.sign_exponent & soft::kMaxField;
  const std::int32_t top = 63 - __builtin_clzll(bits.significand);
  // A denormal has the field 0 and the exponent of the smallest normal, less its leading
  // zero bits; an unnormal of the same field is read the same way.
  return (field == 0 ? 1 - soft::kBias : field - soft::kBias) - (63 - top);
}

// The `count` decimal digits of `whole` < 10^count, with leading zeros, two at a time.
template <typename Whole>
[[gnu::always_inline]] inline void WritePairs(Whole whole, std::int32_t count, char* out) {
  if (count <= 4) {
    // Below 10^4, as a number with two decimals below 10 has it: one division at most.
    const auto small = static_cast<std::uint32_t>(whole);
    switch (count) {
      case 4:
        std::memcpy(out, kDigitPairs + 2 * std::size_t{small / 100}, 2);
        std::memcpy(out + 2, kDigitPairs + 2 * std::size_t{small % 100}, 2);
        return;
      case 3:
        out[0] = static_cast<char>('0' + small / 100);
        std::memcpy(out + 1, kDigitPairs + 2 * std::size_t{small % 100}, 2);
        return;
      case 2:
        std::memcpy(out, kDigitPairs + 2 * std::size_t{small}, 2);
        return;
      default:
        out[0] = static_cast<char>('0' + small);
        return;
    }
  }
  for (; count >= 2; count -= 2) {
    std::memcpy(out + count - 2, kDigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (count == 1) out[0] = static_cast<char>('0' + whole);
}

// Up to this many digits are copied as a piece of this fixed size: every copy starts within
// the first 40 bytes of both areas, so the piece stays inside them.
constexpr std::int32_t kShortCopy = 16;

char* CopyDigits(char* out, const char* digits, std::int32_t count) {
  if (count <= kShortCopy) {
    std::memcpy(out, digits, kShortCopy);
  } else {
    std::memcpy(out, digits, static_cast<std::size_t>(count));
  }
  return out + count;
}

}  // namespace

DecimalScaled DecimalScale(Extended v) {
  std::int32_t k = 0;
  if (v == kExtendedZero) return {0, v};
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

namespace {

// DigitWindow itself, inline in the text of a real, the one place that calls it.
[[gnu::always_inline]] inline std::int32_t Window(std::int32_t count, Extended v, char* digits) {
  auto [whole, slot] = ScaledWindow(v);
  // The leading digits of the 18 that are written, and the one after them that rounds, two
  // at a time; the others are never looked at.
  const std::int32_t used = count < 18 ? count + 1 : 18;
  if (used < 18) whole /= kTenPowers[18 - used];  // the window digits below the used ones
  if (used <= 9) {
    WritePairs(static_cast<std::uint32_t>(whole), used, digits);  // below 10^9
  } else {
    WritePairs(whole, used, digits);
  }
  if (count >= 18) {
    std::memset(digits + 18, '0', static_cast<std::size_t>(count - 18));
    return slot;
  }
  if (digits[count] >= '5') {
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

}  // namespace

std::int32_t DigitWindow(std::int32_t count, Extended v, char* digits) {
  return Window(count, v, digits);
}

std::int32_t FormatReal(Extended x, std::int32_t decimals, std::int32_t width,
                        char (&area)[kFormatAreaSize]) {
  const bool negative = SignBit(x);
  char* out = area;
  if (IsInfOrNan(x)) {
    const char* text = IsInf(x) ? (negative ? "-Inf" : "+Inf") : "Nan";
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
    if (v >= kTen) {
      scaled = DecimalScale(v);
      exponent_form = scaled.k > 35;
    }
  }

  // Room for the largest digit count: 37 integer digits and 216 decimals.
  char digits[kFormatAreaSize];
  if (!exponent_form) {
    const std::int32_t k = scaled.k;
    const std::int32_t slot = Window(k + 1 + decimals, scaled.v, digits);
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
