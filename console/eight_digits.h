// The usual real, such as "-0.798472": at most eight bytes of digits with one point among
// them (or none), read in one 64-bit word rather than byte by byte. A token read this way has
// at most eight digits, so its mantissa is exact in 64 bits and in the extended format, and
// its value is the one the digit-by-digit rule gives.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace matpow {

struct EightDigits {
  bool read;                     // false: the bytes are of another form, read them one by one
  std::uint32_t mantissa;        // the digits as one whole number, the point left out
  std::int32_t fraction_digits;  // the digits after the point
};

// Byte k of the word is the k-th byte in memory, on every machine the program is built for.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// The high bit of every byte of `bytes` that is not a digit '0' to '9', and no other bit.
// Each byte is tested on its own: after the exclusive or, a digit is 0 to 9; 0x76 added to a
// byte's low seven bits reaches its high bit exactly from 10 on and never carries into the
// next byte (0x7F + 0x76 < 0x100), and a byte from 0x80 on has the high bit already.
constexpr std::uint64_t NonDigits(std::uint64_t bytes) {
  const std::uint64_t values = bytes ^ (0x30 * kEveryByte);
  return (values | ((values & (0x7F * kEveryByte)) + 0x76 * kEveryByte)) & (0x80 * kEveryByte);
}

// The eight digit values of `values` (byte 0 the leading digit, each 0 to 9) as one number.
// Neighbouring digits are joined into pairs, pairs into fours and fours into eight, and no
// partial sum leaves its field: a pair is below 100 in its 16 bits, and the last step's two
// products are taken in the top 32 bits, below 10^8.
constexpr std::uint32_t JoinEightDigits(std::uint64_t values) {
  values = values * 10 + (values >> 8);  // pairs in bytes 0, 2, 4, 6
  const std::uint64_t pairs = 0x000000FF000000FFULL;
  values = ((values & pairs) * (100 + (1000000ULL << 32)) +
            ((values >> 16) & pairs) * (1 + (10000ULL << 32))) >>
           32;
  return static_cast<std::uint32_t>(values);
}

// The digits that lead the eight bytes from `p`, all of them the token's: how many (0 to 8),
// and their value as one number.
struct LeadingDigits {
  std::uint32_t value;
  std::int32_t count;
};
inline LeadingDigits ReadLeadingDigits(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t others = NonDigits(word);
  const std::int32_t count = others == 0 ? 8 : __builtin_ctzll(others) / 8;
  if (count == 0) return {0, 0};
  // The run's digits move up to the last bytes, and zeros, leading ones, come in before them.
  const std::uint64_t values = (word ^ (0x30 * kEveryByte)) << (8 * (8 - count));
  return {JoinEightDigits(values), count};
}

// The bytes [first, end) of a token whose word of eight bytes ends at `end`: `first` lies
// at most eight bytes before `end`, and all eight bytes before `end` are the token's. Read
// when they are one to eight digits with at most one point among them.
inline EightDigits ReadEightDigits(const unsigned char* first, const unsigned char* end) {
  std::uint64_t word;
  std::memcpy(&word, end - 8, 8);
  // The bytes before `first` are the sign's or not the token's to look at.
  const auto skipped = static_cast<std::uint32_t>(8 - (end - first));
  const std::uint64_t own = ~std::uint64_t{0} << (8 * skipped);
  const std::uint64_t others = NonDigits(word) & own;
  const std::uint64_t values = (word ^ (0x30 * kEveryByte)) & own;
  if (others == 0) return {true, JoinEightDigits(values), 0};
  if ((others & (others - 1)) != 0) return {false, 0, 0};
  const auto point = static_cast<std::uint32_t>(__builtin_ctzll(others) / 8);
  if (((word >> (8 * point)) & 0xFF) != '.') return {false, 0, 0};
  // The digits before the point move up one byte into its place; a zero byte, a leading
  // zero, comes in at byte 0. The word then holds eight digits.
  const std::uint64_t below = (std::uint64_t{1} << (8 * point)) - 1;
  const std::uint64_t above = (~std::uint64_t{0} << (8 * point)) << 8;
  const std::uint64_t joined = (values & above) | ((values & below) << 8);
  return {true, JoinEightDigits(joined), static_cast<std::int32_t>(7 - point)};
}

}  // namespace matpow
