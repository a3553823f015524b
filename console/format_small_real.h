// The fixed form of a double below ten in magnitude, the usual result line, inline where it
// is written. It is FormatReal's own arithmetic (one scaled multiplication, one rounding to
// a whole number, the window's digits rounded once), with the sign and the magnitude read
// from the double's bits: the value need not pass through the extended format's image in
// memory to be looked at, and the digit counts are known when it is compiled.
// FormatWideReal below does the same for the doubles of ten and above whose text fits in 16
// bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "console/integer_text.h"
#include "console/ten_power_tables.h"
#include "extended/extended.h"

namespace matpow {

// The window's scale, 10^17, exact in a double and so in the extended format.
inline constexpr Extended kWindowScale = Extended::FromParts(100000000000000000, 0);
inline constexpr std::uint64_t kWindowLimit = 1000000000000000000ULL;  // 10^18

// The window of v >= 0 below 16: v times 10^17 rounded to a whole number in the current mode
// (to nearest, ties to even) and converted in one step, below 1.6 * 10^18 and so within a
// signed 64-bit integer; from 10^18 on, the slot's one is taken off and given apart.
struct WindowWhole {
  std::uint64_t whole;
  std::int32_t slot;
};
[[gnu::always_inline]] inline WindowWhole ScaledWindow(Extended v) {
  auto whole = static_cast<std::uint64_t>(RoundToInt64(v * kWindowScale));
  if (whole < kWindowLimit) return {whole, 0};
  return {whole - kWindowLimit, 1};
}

inline constexpr std::uint64_t TenTo(std::int32_t k) {
  std::uint64_t power = 1;
  for (; k > 0; --k) power *= 10;
  return power;
}
// 10^0 to 10^18.
inline constexpr std::uint64_t kTenPowers[19] = {
    TenTo(0),  TenTo(1),  TenTo(2),  TenTo(3),  TenTo(4),  TenTo(5),  TenTo(6),
    TenTo(7),  TenTo(8),  TenTo(9),  TenTo(10), TenTo(11), TenTo(12), TenTo(13),
    TenTo(14), TenTo(15), TenTo(16), TenTo(17), TenTo(18)};

// The text of a real held in one word: its bytes in order from the lowest, and its length.
static_assert(std::endian::native == std::endian::little);
struct SmallRealText {
  std::uint64_t bytes;
  std::int32_t length;
};

// `text` with the slot's one (slot 0 or 1) and then the sign (negative 0 or 1) put before it,
// in one word or two: both go in with one shift, as "-1", "-", "1" or nothing.
template <typename Word>
[[gnu::always_inline]] inline Word WithSlotAndSign(Word text, std::uint64_t slot,
                                                   std::uint64_t negative) {
  const std::uint64_t prefix = negative != 0 ? '-' | ('1' * slot) << 8 : '1' * slot;
  return text << (8 * (slot + negative)) | prefix;
}

// The text of x with kDecimals decimals where |x| < 10 and x is a number; a length of 0 for
// any other x, which FormatReal writes. The text is put together in a register, not byte by
// byte in memory, so that it is copied on at once without waiting for the bytes to land.
template <std::int32_t kDecimals>
[[gnu::always_inline]] inline SmallRealText FormatSmallReal(double x) {
  // A sign, a slot digit, the integer digit, the point and the decimals fit one word.
  static_assert(kDecimals >= 1 && kDecimals <= 4);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & ~(std::uint64_t{1} << 63);
  // Below the bits of 10.0 are the numbers below ten; infinities and NaNs are above them.
  if (magnitude_bits >= std::bit_cast<std::uint64_t>(10.0)) return {0, 0};
  const double magnitude = std::bit_cast<double>(magnitude_bits);

  // As FormatReal: the magnitude times 10^17, rounded to a whole number in the current mode,
  // is below 10^18, or 10^18 itself when the magnitude is just below ten; then the window's
  // leading digits, the integer digit, the decimals and the one after them that rounds.
  const WindowWhole window = ScaledWindow(Extended(magnitude));
  auto slot = static_cast<std::uint64_t>(window.slot);
  constexpr std::int32_t kCount = 1 + kDecimals;
  // Below 10^(kCount + 1) < 2^32 after the division by a constant.
  auto kept = static_cast<std::uint32_t>(window.whole / TenTo(18 - (kCount + 1)));
  const std::uint32_t next = kept % 10;
  kept /= 10;
  // A carry out of the window's digits, all nines, leaves zeros and puts the slot's one
  // before them, as the carry of the digit text does.
  if (next >= 5 && ++kept == TenTo(kCount)) {
    kept = 0;
    slot = 1;
  }

  // The integer digit and the point, then the decimals, two at a time from the last.
  constexpr auto kScale = static_cast<std::uint32_t>(TenTo(kDecimals));
  std::uint64_t text = ('0' + kept / kScale) | std::uint64_t{'.'} << 8;
  std::uint32_t decimals = kept % kScale;
  for (std::int32_t i = kDecimals; i >= 2; i -= 2) {
    std::uint16_t pair;
    std::memcpy(&pair, kDigitPairs + 2 * std::size_t{decimals % 100}, 2);
    text |= std::uint64_t{pair} << (8 * i);
    decimals /= 100;
  }
  if constexpr (kDecimals % 2 == 1) text |= std::uint64_t{'0' + decimals} << 16;
  const std::uint64_t negative = bits >> 63;
  return {WithSlotAndSign(text, slot, negative),
          static_cast<std::int32_t>(2 + kDecimals + slot + negative)};
}

// Whether x * m >> s is x / d rounded down for every x below `limit`, the product within 64
// bits. With m * d = 2^s + e, e >= 0, and x = q * d + r, r <= d - 1: x * m / 2^s is
// q + (r + x * e / 2^s) / d, which lies below q + 1 whenever x * e < 2^s.
constexpr bool DividesExactlyBelow(std::uint64_t m, int s, std::uint64_t d, std::uint64_t limit) {
  const std::uint64_t power = std::uint64_t{1} << s;
  return m * d >= power && (limit - 1) * (m * d - power) < power &&
         (limit - 1) <= ~std::uint64_t{0} / m;
}

// The eight decimal digits of `value` < 10^8, leading zeros included, as text: the leading
// digit in byte 0. Halves, then pairs, then single digits are split in parallel, each by a
// product and a shift that divide exactly in their range (below 10^8 by 10^4, below 10^4
// by 100, below 100 by 10) and stay inside their own field: a field's product stays below
// the next field, whose low bits, shifted down, land above the quotient's mask, and the
// masks hold the quotients (below 100 in 7 bits, below 10 in 4). The test of EightDigitText
// checks every value.
inline constexpr std::uint64_t kByTenThousand = 109951163;  // 2^40 / 10^4 rounded up: e = 2224
inline constexpr std::uint64_t kByHundred = 10486;          // 2^20 / 100 rounded up: e = 24
inline constexpr std::uint64_t kByTen = 103;                // 2^10 / 10 rounded up: e = 6
static_assert(DividesExactlyBelow(kByTenThousand, 40, 10000, 100000000));  // to 4.9 * 10^8
static_assert(DividesExactlyBelow(kByHundred, 20, 100, 10000));            // to 43690
static_assert(DividesExactlyBelow(kByTen, 10, 10, 100));                   // to 170
static_assert(9999 * kByHundred < (std::uint64_t{1} << 32) && 32 - 20 >= 7);
static_assert(99 * kByTen < (1 << 16) && 16 - 10 >= 4);
constexpr std::uint64_t EightDigitText(std::uint32_t value) {
  const std::uint64_t wide = value;
  const std::uint64_t high = (wide * kByTenThousand) >> 40;
  const std::uint64_t halves = high | ((wide - high * 10000) << 32);
  const std::uint64_t tens = ((halves * kByHundred) >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = tens | ((halves - tens * 100) << 16);
  const std::uint64_t leads = ((pairs * kByTen) >> 10) & 0x000F000F000F000FULL;
  const std::uint64_t digits = leads | ((pairs - leads * 10) << 8);
  return digits | 0x3030303030303030ULL;
}

// `digits`, one digit a byte from the lowest, with the point after the first `integer` of
// them, and the slot's one and the sign before them all: a real's text in one word or two.
template <typename Word>
[[gnu::always_inline]] inline Word WithPointSlotAndSign(Word digits, std::int32_t integer,
                                                        std::uint64_t slot,
                                                        std::uint64_t negative) {
  const Word below = (Word{1} << (8 * integer)) - 1;
  Word text = (digits & below) | Word{'.'} << (8 * integer) | (digits & ~below) << 8;
  return WithSlotAndSign(text, slot, negative);
}

// The text of a real in two words, its bytes in order from the lowest, and its length.
struct WideRealText {
  unsigned __int128 bytes;
  std::int32_t length;
};

// DecimalScale stops below this: a binary exponent of 3 at most.
inline constexpr Extended kScaledLimit = Extended::FromParts(16, 0);

// The text of x with kDecimals decimals where 10 <= |x| and the text takes at most 16 bytes
// (every |x| below 10^(13 - kDecimals), and some above); a length of 0 for any other x.
// FormatReal's arithmetic in registers: the binary exponent is the double's own, the scaling
// by a power of ten is one quotient by the first table's factor and, for a quotient of 16 or
// more, one more by ten, as DecimalScale's steps are for these values; then the window as
// above.
template <std::int32_t kDecimals>
[[gnu::always_inline]] inline WideRealText FormatWideReal(double x) {
  static_assert(kDecimals >= 1 && kDecimals <= 4);
  // The digits written and the point: count + 1 bytes, with a slot digit and a sign at most 16.
  constexpr std::int32_t kMostDigits = 13;
  constexpr std::int32_t kMostScale = kMostDigits - 1 - kDecimals;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude_bits = bits & ~(std::uint64_t{1} << 63);
  // Numbers of ten or more in magnitude whose powers of ten taken out are far below the
  // first table's 32: 2^63 and more, infinities and NaNs go to FormatReal.
  const auto binary_exponent =
      static_cast<std::int32_t>(magnitude_bits >> soft::kDoubleFractionBits) - soft::kDoubleBias;
  if (binary_exponent >= 63 || magnitude_bits < std::bit_cast<std::uint64_t>(10.0)) {
    return {0, 0};
  }
  // 19728 / 65536 stands for log10 2, as in DecimalScale.
  std::int32_t k = (binary_exponent * 19728) >> 16;
  Extended v(std::bit_cast<double>(magnitude_bits));
  if (k != 0) {
    // The quotient lies in [1, 21): below 16 DecimalScale stops, from 16 on its binary
    // exponent is 4 and it takes out one more ten.
    v = v / kTenPowerLow[k];
    if (!(v < kScaledLimit)) {
      v = v / kTenPowerLow[1];
      ++k;
    }
  }
  if (k > kMostScale) return {0, 0};

  const WindowWhole window = ScaledWindow(v);
  auto slot = static_cast<std::uint64_t>(window.slot);
  const std::int32_t count = k + 1 + kDecimals;
  // The count digits and the one after them that rounds, below 10^(count + 1).
  std::uint64_t kept = window.whole / kTenPowers[17 - count];
  const std::uint64_t next = kept % 10;
  kept /= 10;
  if (next >= 5 && ++kept == kTenPowers[count]) {
    kept = 0;
    slot = 1;
  }

  // The digits of kept, count of them; a text of eight bytes or fewer, the usual one, is
  // put together in one word: then kept < 10^7.
  const std::uint64_t negative = bits >> 63;
  const std::int32_t integer = k + 1;
  const std::int32_t length = count + 1 + static_cast<std::int32_t>(slot + negative);
  if (length <= 8) {
    const std::uint64_t digits =
        EightDigitText(static_cast<std::uint32_t>(kept)) >> (8 * (8 - count));
    return {WithPointSlotAndSign(digits, integer, slot, negative), length};
  }
  constexpr std::uint32_t kHalf = 100000000;
  using Text = unsigned __int128;
  Text digits = Text{EightDigitText(static_cast<std::uint32_t>(kept % kHalf))} << 64 |
                EightDigitText(static_cast<std::uint32_t>(kept / kHalf));
  digits >>= 8 * (16 - count);
  return {WithPointSlotAndSign(digits, integer, slot, negative), length};
}

}  // namespace matpow
