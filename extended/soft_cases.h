// The software format's decisions, case by case: the signs of exact zeros, the default NaN of
// invalid operations, the choice among NaN operands, the one rounding of the store and of a
// denormal result, the double rounding of the term. Each case names what it proves; the unit
// tests hold the software to these bits and events on every machine, and, where there is an
// x87, the x87 itself to the same table.
#pragma once

#include <cstdint>
#include <limits>

#include "extended/soft.h"

namespace matpow::soft_cases {

using soft::Value;

// The tests compare the whole set of events for equality, so kNone asserts that nothing was
// raised. Inexact and underflowing results count as kNone in these tables: 1 + 2^-64 rounds to 1
// without an event.
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kInvalid = soft::kInvalid;
inline constexpr unsigned kZeroDivide = soft::kZeroDivide;
inline constexpr unsigned kOverflow = soft::kOverflow;

// The significand's top bit is explicit in this format, and a normal number must carry it. A Value
// is worth significand * 2^(field - 16383 - 63), so kTop with field 0x3FFF is 2^63 * 2^-63 = 1.
// Bit 15 of the second member is the sign: with kTop, 0x3FFF + n makes 2^n and 0xBFFF + n makes
// -2^n.
inline constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
inline constexpr Value kPlusZero{0, 0x0000};
inline constexpr Value kMinusZero{0, 0x8000};
inline constexpr Value kOne{kTop, 0x3FFF};
inline constexpr Value kMinusOne{kTop, 0xBFFF};
inline constexpr Value kTwo{kTop, 0x4000};
// An infinity has the top bit alone in field 0x7FFF: one more bit makes it a NaN, and without the
// top bit the encoding is unsupported.
inline constexpr Value kPlusInf{kTop, 0x7FFF};
inline constexpr Value kMinusInf{kTop, 0xFFFF};
// All 64 bits set in the last finite field: (2^64 - 1) * 2^16320, one unit of the last place below
// 2^16384.
inline constexpr Value kLargest{~std::uint64_t{0}, 0x7FFE};
inline constexpr Value kSmallestNormal{kTop, 0x0001};
// Field 0 scales as field 1, not one step lower, so a significand of 1 is worth 2^(1 - 16446) =
// 2^-16445.
inline constexpr Value kSmallestDenormal{1, 0x0000};
// Spelled out here and not taken from kIndefinite in soft_core.h, so that a change of that
// constant shows as failing rows.
inline constexpr Value kDefaultNan{0xC000000000000000u, 0xFFFF};
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The operation as data, so that one table holds all four. The test's Apply turns it into a call;
// an enumerator added here without a case there would end in the division.
enum class Op { kAdd, kSubtract, kMultiply, kDivide };

// The rows are initialised by position, so reordering the members changes what each row means.
struct BinaryCase {
  const char* proves;
  Op op;
  // a is the left operand: the dividend, or the number subtracted from. The result is matched bit
  // for bit, so a zero's sign and a NaN's payload count.
  Value a, b, result;
  unsigned events;
};

// Two rows traced. (2^64 - 1) in field 1 times 1/2 reaches the rounding with exponent 0 and is
// shifted right once: 2^63 - 1 with exactly half left over, a tie with an odd significand, so it
// goes up to 2^63 and field 1. In kLargest plus the value 64 fields lower, the addend is again
// exactly half a unit; the odd all-ones significand wraps to 2^64 and the field reaches 0x7FFF, an
// infinity. With the last bit clear the same tie stays put.
inline constexpr BinaryCase kBinaryCases[] = {
    {"an exact cancellation is +0", Op::kAdd, kOne, kMinusOne, kPlusZero, kNone},
    {"x - x is +0 also for negative x", Op::kSubtract, kMinusOne, kMinusOne, kPlusZero, kNone},
    {"-0 + -0 is -0", Op::kAdd, kMinusZero, kMinusZero, kMinusZero, kNone},
    {"+0 + -0 is +0", Op::kAdd, kPlusZero, kMinusZero, kPlusZero, kNone},
    {"-0 - +0 is -0", Op::kSubtract, kMinusZero, kPlusZero, kMinusZero, kNone},
    {"a zero product has the sign of the factors' signs", Op::kMultiply, kMinusOne, kPlusZero,
     kMinusZero, kNone},
    {"a product below half the smallest denormal is a signed zero, no event", Op::kMultiply,
     Value{kTop, 0x8001}, kSmallestNormal, kMinusZero, kNone},
    {"2^-16382 / 2^63 is the smallest denormal", Op::kDivide, kSmallestNormal,
     Value{kTop, 0x3FFF + 63}, kSmallestDenormal, kNone},
    {"a denormal difference is exact", Op::kSubtract, Value{kTop | 1, 0x0001}, kSmallestNormal,
     kSmallestDenormal, kNone},
    {"a denormal product that rounds up into the normal range is the smallest normal",
     Op::kMultiply, Value{~std::uint64_t{0}, 0x0001}, Value{kTop, 0x3FFE}, kSmallestNormal, kNone},
    {"ties to even: 1 + 2^-64 is 1", Op::kAdd, kOne, Value{kTop, 0x3FFF - 64}, kOne, kNone},
    {"ties to even: (1 + 2^-63) + 2^-64 rounds up", Op::kAdd, Value{kTop | 1, 0x3FFF},
     Value{kTop, 0x3FFF - 64}, Value{kTop | 2, 0x3FFF}, kNone},
    {"the largest value doubled overflows to +inf", Op::kMultiply, kLargest, kTwo, kPlusInf,
     kOverflow},
    {"a sum rounding up past the largest value overflows", Op::kAdd, kLargest,
     Value{kTop, 0x7FFE - 64}, kPlusInf, kOverflow},
    {"half an ulp below that it stays finite by ties to even", Op::kAdd,
     Value{~std::uint64_t{0} - 1, 0x7FFE}, Value{kTop, 0x7FFE - 64},
     Value{~std::uint64_t{0} - 1, 0x7FFE}, kNone},
    {"inf - inf is the default NaN", Op::kAdd, kPlusInf, kMinusInf, kDefaultNan, kInvalid},
    {"inf + inf is inf", Op::kAdd, kPlusInf, kPlusInf, kPlusInf, kNone},
    {"0 * inf is the default NaN", Op::kMultiply, kPlusZero, kMinusInf, kDefaultNan, kInvalid},
    {"0 / 0 is the default NaN", Op::kDivide, kMinusZero, kPlusZero, kDefaultNan, kInvalid},
    {"inf / inf is the default NaN", Op::kDivide, kPlusInf, kMinusInf, kDefaultNan, kInvalid},
    {"1 / 0 is +inf with a division by zero", Op::kDivide, kOne, kPlusZero, kPlusInf, kZeroDivide},
    {"1 / -0 is -inf", Op::kDivide, kOne, kMinusZero, kMinusInf, kZeroDivide},
    {"inf / 0 is inf without an event", Op::kDivide, kMinusInf, kPlusZero, kMinusInf, kNone},
    {"1 / inf is +0", Op::kDivide, kOne, kPlusInf, kPlusZero, kNone},
    {"a NaN operand comes back quieted, with kInvalid when it was signaling", Op::kMultiply,
     Value{kTop | 5, 0x7FFF}, kOne, Value{0xC000000000000005u, 0x7FFF}, kInvalid},
    {"a quiet NaN passes without an event", Op::kAdd, kOne, Value{0xC000000000000007u, 0xFFFF},
     Value{0xC000000000000007u, 0xFFFF}, kNone},
    {"of two NaNs the larger significand wins, whichever operand it is", Op::kAdd,
     Value{0xC000000000000001u, 0x7FFF}, Value{0xC000000000000002u, 0xFFFF},
     Value{0xC000000000000002u, 0xFFFF}, kNone},
    {"a quiet NaN beats a signaling one with a larger payload", Op::kDivide,
     Value{0x8000000000000009u, 0x7FFF}, Value{0xC000000000000002u, 0xFFFF},
     Value{0xC000000000000002u, 0xFFFF}, kInvalid},
    {"of two NaNs with equal significands the positive one wins", Op::kMultiply,
     Value{0xC000000000000001u, 0xFFFF}, Value{0xC000000000000001u, 0x7FFF},
     Value{0xC000000000000001u, 0x7FFF}, kNone},
    {"subtracting a NaN keeps its sign", Op::kSubtract, kOne, Value{0xC000000000000003u, 0x7FFF},
     Value{0xC000000000000003u, 0x7FFF}, kNone},
    {"an unnormal is refused before a NaN beside it", Op::kAdd, Value{kTop >> 1, 0x3FFF},
     Value{0xC000000000000005u, 0x7FFF}, kDefaultNan, kInvalid},
    {"a pseudo-denormal reads as the normal of field 1", Op::kAdd, Value{kTop | 1, 0x0000},
     kPlusZero, Value{kTop | 1, 0x0001}, kNone},
};

struct StoreCase {
  const char* proves;
  Value a;
  // Bits and not a double: compared as doubles, -0 would pass for +0 and a NaN would fail even
  // when it is right.
  std::uint64_t bits;
  unsigned events;
};

// A normal result drops the low 11 of 64 bits, so 0x400 is exactly half a unit and 0x401 just
// above it. Below 2^-1022 more bits go at once. For 0xBFFFFFFFFFFFFFFF with field 0x3FFF - 1074
// the double's field would be -51, so 12 + 51 = 63 bits are dropped: 1 is kept, and the rest, 2^62
// - 1, is below the half 2^62, so the result is 1.
inline constexpr StoreCase kStoreCases[] = {
    {"1 + 2^-53 is a tie and goes to the even 1", Value{kTop | 0x400, 0x3FFF}, 0x3FF0000000000000u,
     kNone},
    {"1 + 2^-53 + 2^-64 lies above the tie and goes up", Value{kTop | 0x401, 0x3FFF},
     0x3FF0000000000001u, kNone},
    {"one rounding to the denormal grid: (1.5 - 2^-63) * 2^-1074 goes to 2^-1074, where 53 "
     "bits first would make a tie that goes to 2 * 2^-1074",
     Value{0xBFFFFFFFFFFFFFFFu, 0x3FFF - 1074}, 0x0000000000000001u, kNone},
    {"just above half the smallest denormal rounds to it", Value{kTop | 1, 0x3FFF - 1075},
     0x0000000000000001u, kNone},
    {"exactly half the smallest denormal goes to the even zero", Value{kTop, 0xBFFF - 1075},
     0x8000000000000000u, kNone},
    {"a denormal rounding up to 2^-1022 is the smallest normal",
     Value{~std::uint64_t{0}, 0x3FFF - 1023}, 0x0010000000000000u, kNone},
    {"the largest double stays", Value{0xFFFFFFFFFFFFF800u, 0x3FFF + 1023}, 0x7FEFFFFFFFFFFFFFu,
     kNone},
    {"half an ulp above the largest double is a tie that overflows",
     Value{0xFFFFFFFFFFFFFC00u, 0x3FFF + 1023}, 0x7FF0000000000000u, kOverflow},
    {"a hair below that tie stays finite", Value{0xFFFFFFFFFFFFFBFFu, 0xBFFF + 1023},
     0xFFEFFFFFFFFFFFFFu, kNone},
    {"an extended value beyond the double range overflows", Value{kTop, 0x3FFF + 2000},
     0x7FF0000000000000u, kOverflow},
    {"an extended denormal stores as zero with its sign", Value{1, 0x8000}, 0x8000000000000000u,
     kNone},
    {"an infinity stores without an event", kMinusInf, 0xFFF0000000000000u, kNone},
    {"a quiet NaN keeps the top of its payload, without an event",
     Value{0xC0000000000007FFu | (std::uint64_t{0x123} << 20), 0x7FFF},
     0x7FF8000000000000u | (std::uint64_t{0x123} << 9), kNone},
    {"a signaling NaN is quieted with kInvalid", Value{kTop | (std::uint64_t{1} << 11), 0xFFFF},
     0xFFF8000000000001u, kInvalid},
    {"an unnormal stores as the double's default NaN with kInvalid", Value{1, 0x3FFF},
     0xFFF8000000000000u, kInvalid},
};

struct LoadCase {
  const char* proves;
  // Given as bits because a double literal cannot spell a signaling NaN or a chosen payload.
  std::uint64_t bits;
  Value result;
  unsigned events;
};

// Loading is exact, since 53 bits fit in 64; only a signaling NaN is altered. The fraction 2^52 -
// 1 of a denormal has 12 leading zeros in 64 bits, so it moves up 12 places to 0xFFFFFFFFFFFFF000
// and its field becomes 15372 - 12 = 15360, which is 0x3FFF - 1023 before the sign.
inline constexpr LoadCase kLoadCases[] = {
    {"1.0", 0x3FF0000000000000u, kOne, kNone},
    {"-0.0 keeps its sign", 0x8000000000000000u, kMinusZero, kNone},
    {"the smallest double denormal is a normal extended value", 0x0000000000000001u,
     Value{kTop, 0x3FFF - 1074}, kNone},
    {"a double denormal is normalised", 0x800FFFFFFFFFFFFFu,
     Value{0xFFFFFFFFFFFFF000u, 0xBFFF - 1023}, kNone},
    {"the largest double", 0x7FEFFFFFFFFFFFFFu, Value{0xFFFFFFFFFFFFF800u, 0x3FFF + 1023}, kNone},
    {"infinity", 0xFFF0000000000000u, kMinusInf, kNone},
    {"a quiet NaN keeps its payload, shifted up", 0x7FF8000000000123u,
     Value{0xC000000000000000u | (std::uint64_t{0x123} << 11), 0x7FFF}, kNone},
    {"a signaling NaN is quieted with kInvalid", 0xFFF0000000000001u,
     Value{0xC000000000000800u, 0xFFFF}, kInvalid},
};

struct IntegerCase {
  const char* proves;
  Value a;
  // INT64_MIN is both the true result for -2^63 and the answer to an invalid conversion, so only
  // the events tell the two apart.
  std::int64_t result;
  unsigned events;
};

// 2.5 is 0xA000000000000000 with field 0x4000: 62 fraction bits are dropped, leaving 2 and a rest
// of 2^61, exactly half, so the even 2 stays; 3.5 leaves the odd 3 and goes to 4. The range is
// checked after the rounding, which is why 2^63 - 0.5 is refused. A magnitude of 2^63 is accepted
// for a negative operand alone.
inline constexpr IntegerCase kIntegerCases[] = {
    {"2.5 goes to the even 2", Value{0xA000000000000000u, 0x4000}, 2, kNone},
    {"3.5 goes to the even 4", Value{0xE000000000000000u, 0x4000}, 4, kNone},
    {"-2.5 goes to -2", Value{0xA000000000000000u, 0xC000}, -2, kNone},
    {"0.5 goes to 0", Value{kTop, 0x3FFE}, 0, kNone},
    {"0.5 + 2^-64 goes to 1", Value{kTop | 1, 0x3FFE}, 1, kNone},
    {"a denormal is 0", kSmallestDenormal, 0, kNone},
    {"-2^63 is in range", Value{kTop, 0xBFFF + 63}, INT64_MIN, kNone},
    {"2^63 - 0.5 is a tie that goes to the even 2^63, out of range",
     Value{~std::uint64_t{0}, 0x3FFF + 62}, INT64_MIN, kInvalid},
    {"2^63 - 1 is in range", Value{~std::uint64_t{0} << 1, 0x3FFF + 62}, INT64_MAX, kNone},
    {"2^63 is out of range", Value{kTop, 0x3FFF + 63}, INT64_MIN, kInvalid},
    {"an infinity is invalid", kPlusInf, INT64_MIN, kInvalid},
    {"a quiet NaN is invalid", Value{0xC000000000000000u, 0x7FFF}, INT64_MIN, kInvalid},
};

struct CompareCase {
  const char* proves;
  Value a, b;
  // A NaN operand makes all three false, so less_equal cannot be derived as the opposite of a
  // swapped less.
  bool less, less_equal, equal;
  unsigned events;  // of all three
};

// Magnitudes of like sign order as (field, significand), and the order is reversed for negatives:
// -inf has field 0x7FFF against 0x7FFE, the larger magnitude, hence the lesser value. A
// pseudo-denormal must first be rewritten with field 1, or it would compare below the normal it
// equals.
inline constexpr CompareCase kCompareCases[] = {
    {"-0 equals +0", kMinusZero, kPlusZero, false, true, true, kNone},
    {"-1 is less than +0", kMinusOne, kPlusZero, true, true, false, kNone},
    {"a denormal is less than the smallest normal", kSmallestDenormal, kSmallestNormal, true, true,
     false, kNone},
    {"a negative denormal is greater than -1", Value{1, 0x8000}, kMinusOne, false, false, false,
     kNone},
    {"a pseudo-denormal equals the normal of field 1", Value{kTop, 0x0000}, kSmallestNormal, false,
     true, true, kNone},
    {"-inf is less than every number", kMinusInf, Value{kLargest.significand, 0xFFFE}, true, true,
     false, kNone},
    {"a quiet NaN is unordered; the ordered comparisons raise kInvalid",
     Value{0xC000000000000000u, 0x7FFF}, kOne, false, false, false, kInvalid},
    {"a NaN does not equal itself", Value{0xC000000000000000u, 0x7FFF},
     Value{0xC000000000000000u, 0x7FFF}, false, false, false, kInvalid},
};

struct TermCase {
  const char* proves;
  // The term is a * x + c. a is loaded, which quiets a signaling NaN there; x and c are read as
  // they are.
  double a, x, c;
  std::uint64_t bits;
  unsigned events;
};

// The rows reach both routes of Term in soft_core.h: the direct one for normal doubles, and the
// stepwise one for infinities, denormals, distant exponents and a product that rounds up to a
// power of two. The double rounding traced: (1 + 2^-11) * 2^-53 + 1 is 1 + 2^-53 + 2^-64. At 64
// bits the spacing is 2^-63, so 2^-64 is a tie and falls away; the 1 + 2^-53 left is a tie at 53
// bits and goes to 1.
inline constexpr TermCase kTermCases[] = {
    {"the first term adds to +0: -1 * 0 + 0 is +0", -1.0, 0.0, 0.0, 0x0000000000000000u, kNone},
    {"-0 + -0 stays -0", -1.0, 0.0, -0.0, 0x8000000000000000u, kNone},
    {"an exact cancellation is +0", 3.0, -0.5, 1.5, 0x0000000000000000u, kNone},
    {"the sum's rounding to 64 bits makes a tie that the store takes to even: (1 + 2^-11) * "
     "2^-53 + 1 is 1, where one rounding would give 1 + 2^-52",
     1.0 + 0x1p-11, 0x1p-53, 1.0, 0x3FF0000000000000u, kNone},
    {"the product is rounded to 64 bits before the sum: (1 + 2^-52)(1 + 2^-12) - 1 loses the "
     "2^-64 of the exact product, a tie that went to even",
     1.0 + 0x1p-52, 1.0 + 0x1p-12, -1.0, 0x3F30000000001000u, kNone},
    {"a product that rounds up to a power of two: (1 + 2^-52)(2 - 2^-51) - 2 is +0, where the "
     "exact term is -2^-103",
     1.0 + 0x1p-52, 2.0 - 0x1p-51, -2.0, 0x0000000000000000u, kNone},
    {"the largest double plus half an ulp overflows at the store", 0x1p+970, 1.0,
     0x1.fffffffffffffp+1023, 0x7FF0000000000000u, kOverflow},
    {"a product beyond the double range overflows at the store", 0x1p+1000, 0x1p+1000, -0x1p+1023,
     0x7FF0000000000000u, kOverflow},
    {"a sum below the double's normal range rounds once to the denormal grid: (1.5 - 2^-54) "
     "units of 2^-1074 go to 1, where 53 bits first would make a tie that goes to 2",
     0x1.fffffffffffffp-51, 0x1p-1025, 0x1p-1074, 0x0000000000000001u, kNone},
    {"inf * 0 is invalid", kInf, 0.0, 1.0, 0xFFF8000000000000u, kInvalid},
    {"inf + -inf is invalid", kInf, 1.0, -kInf, 0xFFF8000000000000u, kInvalid},
    {"an infinity passes without an event", kInf, -2.0, 1.0, 0xFFF0000000000000u, kNone},
};

}  // namespace matpow::soft_cases
