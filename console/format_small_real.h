// The fixed form of a double below ten in magnitude, the usual result line, inline where it
// is written. It is FormatReal's own arithmetic (one scaled multiplication, one rounding to
// a whole number, the window's digits rounded once), with the sign and the magnitude read
// from the double's bits: the value need not pass through the extended format's image in
// memory to be looked at, and the digit counts are known when it is compiled.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "console/integer_text.h"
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

// The text of a real held in one word: its bytes in order from the lowest, and its length.
static_assert(std::endian::native == std::endian::little);
struct SmallRealText {
  std::uint64_t bytes;
  std::int32_t length;
};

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
  // The slot's one and the sign go before it.
  text = text << (8 * slot) | ('1' * slot);
  const std::uint64_t negative = bits >> 63;
  text = text << (8 * negative) | ('-' * negative);
  return {text, static_cast<std::int32_t>(2 + kDecimals + slot + negative)};
}

}  // namespace matpow
