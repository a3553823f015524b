// The 80-bit extended format in integer arithmetic: the same values, roundings and events as
// the x87 with 64-bit precision and rounding to nearest, ties to even, for machines without
// one. Every operation is a pure function of its operands; the only state is the thread's
// sticky events, as the x87 keeps them in its status word.
#pragma once

#include <cstdint>

namespace matpow::soft {

// Sign (bit 15) and biased exponent (bits 0-14) in `sign_exponent`; the significand with its
// explicit integer bit. The layout is that of the x87's memory format.
struct Value {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};
// In sign_exponent: the sign bit, and the exponent field, all ones for an infinity or a NaN,
// biased by 16383 (the smallest normal's field is 1, a denormal's 0).
inline constexpr std::uint16_t kSignBit = 0x8000;
inline constexpr std::uint16_t kMaxField = 0x7FFF;
inline constexpr std::int32_t kBias = 16383;

// The double format: its exponent field (all ones for an infinity or a NaN, 2046 for the
// largest normal), its bias, its fraction bits; the exponent field of a double's value in
// the extended format is its own plus kDoubleToExtendedBias.
inline constexpr std::uint32_t kDoubleMaxField = 0x7FF;
inline constexpr std::uint32_t kDoubleLargestNormalField = kDoubleMaxField - 1;
inline constexpr std::int32_t kDoubleBias = 1023;
inline constexpr std::int32_t kDoubleFractionBits = 52;
inline constexpr std::int32_t kDoubleToExtendedBias = kBias - kDoubleBias;
inline constexpr std::uint64_t kDoubleInfinity = std::uint64_t{kDoubleMaxField}
                                                 << kDoubleFractionBits;

// The thread's sticky events, with the bits of the x87 status word.
inline constexpr unsigned kInvalid = 0x01;
inline constexpr unsigned kZeroDivide = 0x04;
inline constexpr unsigned kOverflow = 0x08;
void ClearEvents() noexcept;
unsigned Events() noexcept;

// Exact conversions.
Value FromDouble(double x) noexcept;
Value FromInt32(std::int32_t x) noexcept;
Value FromInt64(std::int64_t x) noexcept;
Value FromUint64(std::uint64_t x) noexcept;

// Each rounded once to the 64-bit significand. An invalid operation gives the x87's default
// NaN (negative, significand C000000000000000) and raises kInvalid; a division of a finite
// nonzero value by zero gives an infinity and raises kZeroDivide; a result beyond the
// largest finite value gives an infinity and raises kOverflow.
Value Add(Value a, Value b) noexcept;
Value Subtract(Value a, Value b) noexcept;
Value Multiply(Value a, Value b) noexcept;
Value Divide(Value a, Value b) noexcept;
Value Negate(Value a) noexcept;  // flips the sign, of a NaN too; no event

// a·x + c, each of the two steps rounded to the 64-bit significand and the sum then stored
// into a double, with the events of the three roundings: the product kernel's term.
double Term(double a, double x, double c) noexcept;

// The store into a double: one rounding to 53 bits or to the subnormal grid. Overflow gives
// an infinity and raises kOverflow; a NaN stays a NaN, quieted, raising kInvalid only when it
// was a signalling one (as fstp does).
double ToDouble(Value a) noexcept;

// Rounded to a whole number, ties to even, as fistp does; a NaN, an infinity or a value
// outside the int64 range gives INT64_MIN and raises kInvalid.
std::int64_t RoundToInt64(Value a) noexcept;

// Comparisons: false when either is a NaN; -0 equals +0. Less and LessEqual raise kInvalid for
// any NaN (as fcomi does, which the compiler uses for < and <=), Equal only for a signalling
// one (fucomi, the compiler's ==).
bool Less(Value a, Value b) noexcept;
bool LessEqual(Value a, Value b) noexcept;
bool Equal(Value a, Value b) noexcept;

}  // namespace matpow::soft
