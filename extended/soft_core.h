// The operations of soft.h as pure functions: each returns its result together with the
// events it raises, and soft.cpp adds those to the thread's sticky bits. The wide integer
// steps (the 64 × 64 → 128 product and the 128 / 64 quotient) come from a policy type, so
// that the tests run every operation with the portable policy too, also where the compiler
// has `unsigned __int128`.
//
// Representation inside: a finite nonzero value is a sign, a significand with its top bit set
// and a biased exponent E, value = significand × 2^(E - 16383 - 63). The exponent may lie
// below 1 (a denormal operand, normalised) or above 0x7FFE (an intermediate result) and is
// only brought into the field's range by the one rounding at the end.
#pragma once

#include <bit>
#include <cstdint>

#include "extended/soft.h"

namespace matpow::soft::core {

struct Outcome {
  Value value;
  unsigned events;
};

struct DoubleOutcome {
  std::uint64_t bits;
  unsigned events;
};

struct U128 {
  std::uint64_t hi;
  std::uint64_t lo;
};

struct Quotient {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

// A 128-bit unsigned integer in two words, with the operators the term needs, modulo 2^128
// like the compiler's. Shift counts lie in [0, 127].
struct Words {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  constexpr Words() = default;
  constexpr Words(std::uint64_t low) : lo(low) {}  // NOLINT(google-explicit-constructor)
  constexpr Words(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}

  friend constexpr Words operator+(Words a, Words b) {
    const std::uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
  }
  friend constexpr Words operator-(Words a, Words b) {
    return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo};
  }
  friend constexpr Words operator^(Words a, Words b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }
  friend constexpr Words operator&(Words a, Words b) { return {a.hi & b.hi, a.lo & b.lo}; }
  friend constexpr Words operator<<(Words a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {a.lo << (n - 64), 0};
    return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
  }
  friend constexpr Words operator>>(Words a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {0, a.hi >> (n - 64)};
    return {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
  }
  friend constexpr bool operator==(Words a, Words b) { return a.hi == b.hi && a.lo == b.lo; }
};

// Two words in plain 64-bit arithmetic.
struct PortableWide {
  using Int = Words;
  static constexpr std::uint64_t High(Words x) noexcept { return x.hi; }
  static constexpr std::uint64_t Low(Words x) noexcept { return x.lo; }
  static constexpr Words Spread(std::uint64_t mask) noexcept { return {mask, mask}; }
  // a·b for a and b below 2^53, two doubles' significands, in four products of 32-bit
  // parts (a = a1 · 2^32 + a0 with a1 < 2^21): p00 < 2^64, p01 and p10 < 2^53, p11 < 2^42,
  // so the middle sum (p00 >> 32) + p01 + p10 < 2^55 needs no carries of its own.
  static constexpr Words Product53(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0;
    const std::uint64_t middle = (p00 >> 32) + a0 * b1 + a1 * b0;
    return {a1 * b1 + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
  }

  // The schoolbook product of 32-bit halves: each partial product is below 2^64, and each
  // sum of a partial product and two halves is at most (2^32 - 1)^2 + 2 (2^32 - 1) < 2^64,
  // so nothing is lost.
  static constexpr U128 Multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
  }

  // n / d for n.hi < d, so that the quotient fits in 64 bits: the long division in two
  // digits of 32 bits, each estimated from the top digits of d and corrected (at most twice,
  // since d is normalised first).
  static constexpr Quotient Divide(U128 n, std::uint64_t d) noexcept {
    const int shift = std::countl_zero(d);
    d <<= shift;
    std::uint64_t hi = n.hi, lo = n.lo;
    if (shift != 0) {
      hi = (hi << shift) | (lo >> (64 - shift));
      lo <<= shift;
    }
    const std::uint64_t d1 = d >> 32, d0 = d & 0xFFFFFFFFu;
    const std::uint64_t n1 = lo >> 32, n0 = lo & 0xFFFFFFFFu;
    const std::uint64_t q1 = Digit(hi, n1, d1, d0);
    // The partial remainder is below d, so it is exact modulo 2^64.
    const std::uint64_t r1 = ((hi << 32) | n1) - q1 * d;
    const std::uint64_t q0 = Digit(r1, n0, d1, d0);
    const std::uint64_t r0 = ((r1 << 32) | n0) - q0 * d;
    return {(q1 << 32) | q0, r0 >> shift};
  }

 private:
  // floor((r · 2^32 + next) / d) for r < d, d = d1 · 2^32 + d0 normalised: a digit below
  // 2^32. The estimate from d1 alone is never too small and, d1 being at least 2^31, at most
  // two too large; it is lowered while it is at least 2^32 or its product with d exceeds the
  // dividend (tested as q · d0 > rest · 2^32 + next, exact while rest < 2^32; q · d0 is
  // computed only for q < 2^32, so it fits).
  static constexpr std::uint64_t Digit(std::uint64_t r, std::uint64_t next, std::uint64_t d1,
                                       std::uint64_t d0) noexcept {
    std::uint64_t q = r / d1;
    std::uint64_t rest = r - q * d1;
    while (q >> 32 != 0 || q * d0 > ((rest << 32) | next)) {
      --q;
      rest += d1;
      if (rest >> 32 != 0) break;
    }
    return q;
  }
};

#ifdef __SIZEOF_INT128__
// The compiler's 128-bit integers.
struct NativeWide {
  using Int = unsigned __int128;
  static constexpr std::uint64_t High(Int x) noexcept {
    return static_cast<std::uint64_t>(x >> 64);
  }
  static constexpr std::uint64_t Low(Int x) noexcept { return static_cast<std::uint64_t>(x); }
  // A mask of 64 equal bits widened to 128 (sign extension).
  static constexpr Int Spread(std::uint64_t mask) noexcept {
    return static_cast<Int>(static_cast<__int128>(static_cast<std::int64_t>(mask)));
  }
  static constexpr Int Product53(std::uint64_t a, std::uint64_t b) noexcept {
    return static_cast<Int>(a) * b;
  }
  static constexpr U128 Multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
  }
  static constexpr Quotient Divide(U128 n, std::uint64_t d) noexcept {
    const unsigned __int128 wide = (static_cast<unsigned __int128>(n.hi) << 64) | n.lo;
    return {static_cast<std::uint64_t>(wide / d), static_cast<std::uint64_t>(wide % d)};
  }
};
#endif

// WebAssembly's 128-bit integers are library calls (__multi3, __ashlti3, __udivti3), slower
// than the portable words, whose operations are all single instructions of the machine.
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
using Wide = NativeWide;
#else
using Wide = PortableWide;
#endif

// --- Fields and classes ---

inline constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
// The x87's default NaN ("real indefinite"), the result of every invalid operation.
inline constexpr Value kIndefinite{0xC000000000000000u, 0xFFFF};
inline constexpr std::uint64_t kDoubleIndefinite = 0xFFF8000000000000u;

enum class Kind {
  kZero,
  kFinite,  // normal, denormal, or pseudo-denormal (field 0 with the top bit set)
  kInfinity,
  kQuietNan,
  kSignalingNan,
  // Pseudo-NaNs, pseudo-infinities, unnormals and pseudo-zeros: encodings without the
  // integer bit where the field asks for it. The x87 refuses them as invalid operands.
  kUnsupported,
};

constexpr Kind Classify(Value v) noexcept {
  const std::uint16_t field = v.sign_exponent & kMaxField;
  if (field == 0) return v.significand == 0 ? Kind::kZero : Kind::kFinite;
  if ((v.significand & kTopBit) == 0) return Kind::kUnsupported;
  if (field != kMaxField) return Kind::kFinite;
  if ((v.significand << 1) == 0) return Kind::kInfinity;
  return (v.significand & kQuietBit) != 0 ? Kind::kQuietNan : Kind::kSignalingNan;
}

constexpr bool IsNan(Kind k) noexcept {
  return k == Kind::kQuietNan || k == Kind::kSignalingNan;
}

constexpr bool Negative(Value v) noexcept {
  return (v.sign_exponent & kSignBit) != 0;
}

constexpr std::uint16_t SignField(bool negative) noexcept {
  return negative ? kSignBit : 0;
}

constexpr Value Zero(bool negative) noexcept {
  return {0, SignField(negative)};
}

constexpr Value Infinity(bool negative) noexcept {
  return {kTopBit, static_cast<std::uint16_t>(SignField(negative) | kMaxField)};
}

struct Unpacked {
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;  // top bit set
};

// A finite nonzero value. A denormal's field 0 scales as field 1 (that is what the x87
// reads, and also what makes a pseudo-denormal equal to the same bits with field 1);
// normalising it shifts the significand left, exactly.
constexpr Unpacked Unpack(Value v) noexcept {
  std::int32_t field = v.sign_exponent & kMaxField;
  if (field == 0) field = 1;
  const int shift = std::countl_zero(v.significand);
  return {Negative(v), field - shift, v.significand << shift};
}

// The same value with a pseudo-denormal written as the normal it is, as the x87 stores the
// result of an exact operation on one.
constexpr Value Canonical(Value v) noexcept {
  if ((v.sign_exponent & kMaxField) == 0 && (v.significand & kTopBit) != 0) {
    return {v.significand, static_cast<std::uint16_t>(v.sign_exponent | 1)};
  }
  return v;
}

// --- The one rounding to 64 bits ---

// m shifted right by n ≥ 1 places, every bit shifted out kept as a one in the lowest place
// ("sticky"): the rounding below needs only to know whether the lost part was zero.
constexpr U128 ShiftRightSticky(U128 m, std::int32_t n) noexcept {
  if (n >= 128) return {0, (m.hi | m.lo) != 0 ? 1u : 0u};
  if (n >= 64) {
    const int k = n - 64;
    const std::uint64_t lost = (k == 0 ? 0 : m.hi << (64 - k)) | m.lo;
    return {0, (m.hi >> k) | (lost != 0 ? 1u : 0u)};
  }
  const std::uint64_t lost = m.lo << (64 - n);
  return {m.hi >> n, (m.lo >> n) | (m.hi << (64 - n)) | (lost != 0 ? 1u : 0u)};
}

// Rounds m × 2^(exponent - 16383 - 127), m.hi with its top bit set and m.lo the bits below
// the 64th (exact, or with a sticky lowest bit), to the nearest extended value, ties to even,
// as the x87 does with all exceptions masked: a result below the normal range is first
// shifted onto the denormal grid (2^-16445) and then rounded once; one that rounds up to
// 2^-16382 is the smallest normal; one beyond the largest finite value, before or after the
// rounding, is an infinity with kOverflow.
constexpr Outcome RoundToExtended(bool negative, std::int32_t exponent, U128 m) noexcept {
  if (exponent < 1) {
    // Field 0 scales as field 1: shifting by 1 - exponent puts m on that grid.
    m = ShiftRightSticky(m, 1 - exponent);
    exponent = 0;
  }
  // m.lo is the discarded part in units of 2^-64 of the last place: above half, half (the
  // tie, which goes to the even significand), or below.
  const bool up = m.lo > kTopBit || (m.lo == kTopBit && (m.hi & 1) != 0);
  std::uint64_t significand = m.hi + (up ? 1 : 0);
  if (up && significand == 0) {
    // 2^64 - 1 rounded up is 2^64: one place more, and the significand 2^63 is exact.
    significand = kTopBit;
    ++exponent;
  }
  if (exponent == 0 && (significand & kTopBit) != 0) exponent = 1;  // rounded up to normal
  if (exponent >= kMaxField) return {Infinity(negative), kOverflow};
  return {{significand, static_cast<std::uint16_t>(SignField(negative) | exponent)}, 0};
}

// --- NaN operands and invalid operations ---

// The result of an operation with an unsupported or NaN operand, as the x87 gives it: an
// unsupported encoding is refused first (indefinite, kInvalid), even beside a NaN; else the
// NaN, or of two NaNs the one with the larger significand (a quiet NaN's is always larger
// than a signaling one's; of equal ones, the positive), quieted, with kInvalid when either is
// signaling. Nothing when neither operand is such.
struct Special {
  bool applies;
  Outcome outcome;
};

constexpr Special NanOperands(Value a, Kind ka, Value b, Kind kb) noexcept {
  if (ka == Kind::kUnsupported || kb == Kind::kUnsupported) {
    return {true, {kIndefinite, kInvalid}};
  }
  const bool a_nan = IsNan(ka), b_nan = IsNan(kb);
  if (!a_nan && !b_nan) return {false, {}};
  const unsigned events = (ka == Kind::kSignalingNan || kb == Kind::kSignalingNan) ? kInvalid : 0;
  Value chosen;
  if (a_nan && b_nan) {
    if (a.significand != b.significand) {
      chosen = a.significand > b.significand ? a : b;
    } else {
      chosen = {a.significand, static_cast<std::uint16_t>(a.sign_exponent & b.sign_exponent)};
    }
  } else {
    chosen = a_nan ? a : b;
  }
  chosen.significand |= kQuietBit;
  return {true, {chosen, events}};
}

// --- Arithmetic ---

// a + b for finite nonzero a and b, rounded once.
constexpr Outcome AddFinite(Unpacked a, Unpacked b) noexcept {
  if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
    const Unpacked t = a;
    a = b;
    b = t;
  }
  // |a| ≥ |b|. b aligned to a with a sticky lowest bit: at a distance of 2 or more places the
  // difference loses at most one leading bit, so the sticky bit stays 62 places below the
  // rounding position and only says "not zero"; at 0 or 1 places nothing is shifted out.
  const std::int32_t distance = a.exponent - b.exponent;
  const U128 big{a.significand, 0};
  const U128 small =
      distance == 0 ? U128{b.significand, 0} : ShiftRightSticky({b.significand, 0}, distance);
  if (a.negative == b.negative) {
    const std::uint64_t lo = big.lo + small.lo;
    const std::uint64_t carry_lo = lo < big.lo ? 1 : 0;
    const std::uint64_t hi = big.hi + small.hi + carry_lo;
    // Both significands are below 2^64, so the sum is below 2^65: a carry out of hi is
    // one more place, shifted back in with the lost bit sticky.
    const bool carry = hi < big.hi || (hi == big.hi && carry_lo != 0);
    if (!carry) return RoundToExtended(a.negative, a.exponent, {hi, lo});
    const U128 shifted = ShiftRightSticky({hi, lo}, 1);
    return RoundToExtended(a.negative, a.exponent + 1, {shifted.hi | kTopBit, shifted.lo});
  }
  const std::uint64_t borrow = big.lo < small.lo ? 1 : 0;
  U128 d{big.hi - small.hi - borrow, big.lo - small.lo};
  // An exact cancellation is +0 when rounding to nearest, whatever the signs.
  if (d.hi == 0 && d.lo == 0) return {Zero(false), 0};
  const int shift = d.hi != 0 ? std::countl_zero(d.hi) : 64 + std::countl_zero(d.lo);
  if (shift >= 64) {
    d = {d.lo << (shift - 64), 0};
  } else if (shift > 0) {
    d = {(d.hi << shift) | (d.lo >> (64 - shift)), d.lo << shift};
  }
  return RoundToExtended(a.negative, a.exponent - shift, d);
}

// a + b with b's sign as given (Subtract passes it flipped, but only for a number: the x87
// keeps a NaN's sign).
constexpr Outcome AddSigned(Value a, Value b) noexcept {
  const Kind ka = Classify(a), kb = Classify(b);
  if (const Special s = NanOperands(a, ka, b, kb); s.applies) return s.outcome;
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kInfinity && kb == Kind::kInfinity && Negative(a) != Negative(b)) {
      return {kIndefinite, kInvalid};
    }
    return {ka == Kind::kInfinity ? a : b, 0};
  }
  if (ka == Kind::kZero) {
    // -0 + -0 is -0, any other sum of zeros +0 (rounding to nearest); x + 0 is x.
    if (kb == Kind::kZero) return {Zero(Negative(a) && Negative(b)), 0};
    return {Canonical(b), 0};
  }
  if (kb == Kind::kZero) return {Canonical(a), 0};
  return AddFinite(Unpack(a), Unpack(b));
}

constexpr Outcome Add(Value a, Value b) noexcept {
  return AddSigned(a, b);
}

constexpr Outcome Subtract(Value a, Value b) noexcept {
  if (!IsNan(Classify(b))) b.sign_exponent ^= kSignBit;
  return AddSigned(a, b);
}

template <class W>
constexpr Outcome MultiplyFinite(Unpacked a, Unpacked b) noexcept {
  // The product of two significands in [2^63, 2^64) is exact in 128 bits and lies in
  // [2^126, 2^128): at most one shift to set the top bit.
  U128 m = W::Multiply(a.significand, b.significand);
  std::int32_t exponent = a.exponent + b.exponent - kBias + 1;
  if ((m.hi & kTopBit) == 0) {
    m = {(m.hi << 1) | (m.lo >> 63), m.lo << 1};
    --exponent;
  }
  return RoundToExtended(a.negative != b.negative, exponent, m);
}

template <class W>
constexpr Outcome Multiply(Value a, Value b) noexcept {
  const Kind ka = Classify(a), kb = Classify(b);
  if (const Special s = NanOperands(a, ka, b, kb); s.applies) return s.outcome;
  const bool negative = Negative(a) != Negative(b);
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kZero || kb == Kind::kZero) return {kIndefinite, kInvalid};
    return {Infinity(negative), 0};
  }
  if (ka == Kind::kZero || kb == Kind::kZero) return {Zero(negative), 0};
  return MultiplyFinite<W>(Unpack(a), Unpack(b));
}

template <class W>
constexpr Outcome DivideFinite(Unpacked a, Unpacked b) noexcept {
  // 64 quotient bits: a's significand is placed so that the top bit of the quotient is set
  // (the dividend's high word stays below the divisor, so the quotient fits in 64 bits).
  std::int32_t exponent = a.exponent - b.exponent + kBias;
  U128 dividend{a.significand >> 1, a.significand << 63};
  if (a.significand < b.significand) {
    dividend = {a.significand, 0};
    --exponent;
  }
  const Quotient q = W::Divide(dividend, b.significand);
  // The remainder against half the divisor says all the rounding needs of the rest: zero,
  // below half (a sticky one) or above (half and a sticky one). Exactly half it cannot be:
  // 2·remainder = divisor would make the dividend's odd part a multiple of the odd number
  // 2·quotient + 1 > 2^64. Shifted further right for a denormal result, the stand-in orders
  // against every coarser halfway point as the true rest does, since it differs from it
  // only strictly inside one unit of the last quotient bit.
  std::uint64_t rest = 0;
  if (q.remainder != 0) rest = q.remainder < b.significand - q.remainder ? 1 : kTopBit | 1;
  return RoundToExtended(a.negative != b.negative, exponent, {q.quotient, rest});
}

template <class W>
constexpr Outcome Divide(Value a, Value b) noexcept {
  const Kind ka = Classify(a), kb = Classify(b);
  if (const Special s = NanOperands(a, ka, b, kb); s.applies) return s.outcome;
  const bool negative = Negative(a) != Negative(b);
  if (ka == Kind::kInfinity) {
    if (kb == Kind::kInfinity) return {kIndefinite, kInvalid};
    return {Infinity(negative), 0};  // also ∞ / 0: no division by zero
  }
  if (kb == Kind::kInfinity) return {Zero(negative), 0};
  if (kb == Kind::kZero) {
    if (ka == Kind::kZero) return {kIndefinite, kInvalid};
    return {Infinity(negative), kZeroDivide};
  }
  if (ka == Kind::kZero) return {Zero(negative), 0};
  return DivideFinite<W>(Unpack(a), Unpack(b));
}

// --- Conversions ---

// `significand` shifted down by `drop` places (0 to 64), rounded to nearest, ties to even;
// the result may carry into the next bit. It cannot wrap: a dropped part leaves it below 2^63.
constexpr std::uint64_t ShiftedToEven(std::uint64_t significand, std::int32_t drop) noexcept {
  if (drop == 0) return significand;
  // At 64 the whole significand is the dropped part, and the kept part 0 is even.
  if (drop == 64) return significand > kTopBit ? 1 : 0;
  const std::uint64_t kept = significand >> drop;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  return kept + (rest > half || (rest == half && (kept & 1) != 0) ? 1 : 0);
}

inline constexpr std::uint64_t kDoubleFraction = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t kDoubleQuiet = std::uint64_t{1} << 51;

// A double as an arithmetic instruction reads its memory operand (fmul m64, fadd m64): the
// same value, but a NaN is not quieted on the way in, so that a signaling one stays signaling
// (and smaller) when the operation chooses between two NaNs.
constexpr Value DoubleOperand(std::uint64_t bits) noexcept {
  const bool negative = (bits >> 63) != 0;
  const auto field = static_cast<std::int32_t>((bits >> kDoubleFractionBits) & kDoubleMaxField);
  const std::uint64_t fraction = bits & kDoubleFraction;
  const std::uint16_t sign = SignField(negative);
  if (field == static_cast<std::int32_t>(kDoubleMaxField)) {
    if (fraction == 0) return Infinity(negative);
    return {kTopBit | (fraction << 11), static_cast<std::uint16_t>(sign | kMaxField)};
  }
  if (field == 0) {
    if (fraction == 0) return Zero(negative);
    // fraction × 2^-1074 = (fraction << s) × 2^(E - 16383 - 63) with E = 15372 - s, the
    // field of 2^-1074 normalised at the top of 64 bits.
    constexpr std::int32_t kDenormalField = kBias + 63 - (kDoubleBias - 1 + kDoubleFractionBits);
    const int shift = std::countl_zero(fraction);
    return {fraction << shift, static_cast<std::uint16_t>(sign | (kDenormalField - shift))};
  }
  return {kTopBit | (fraction << 11),
          static_cast<std::uint16_t>(sign | (field + kDoubleToExtendedBias))};
}

// fld m64: exact. A double denormal is normalised (the extended range holds it as a normal
// number); a NaN keeps its payload in the significand's top bits and is quieted, a
// signaling one with kInvalid.
constexpr Outcome FromDouble(std::uint64_t bits) noexcept {
  const Value v = DoubleOperand(bits);
  if (Classify(v) == Kind::kSignalingNan) {
    return {{v.significand | kQuietBit, v.sign_exponent}, kInvalid};
  }
  return {v, 0};
}

// Exact: every 64-bit integer has at most 64 significant bits.
constexpr Value FromMagnitude(bool negative, std::uint64_t magnitude) noexcept {
  if (magnitude == 0) return Zero(false);
  const int shift = std::countl_zero(magnitude);
  return {magnitude << shift,
          static_cast<std::uint16_t>(SignField(negative) | (kBias + 63 - shift))};
}

constexpr Value FromInt64(std::int64_t x) noexcept {
  const std::uint64_t magnitude =
      x < 0 ? ~static_cast<std::uint64_t>(x) + 1 : static_cast<std::uint64_t>(x);
  return FromMagnitude(x < 0, magnitude);
}

// fstp m64: one rounding of the exact extended value to 53 bits, or, below the double's
// normal range, straight to its denormal grid 2^-1074 (never first to 53 bits and then to the
// grid). A result beyond the largest double after rounding is an infinity with kOverflow. A
// NaN keeps the top 52 bits of its fraction, quieted; a signaling one raises kInvalid.
constexpr DoubleOutcome ToDouble(Value a) noexcept {
  const std::uint64_t sign = Negative(a) ? std::uint64_t{1} << 63 : 0;
  switch (Classify(a)) {
    case Kind::kUnsupported:
      return {kDoubleIndefinite, kInvalid};
    case Kind::kZero:
      return {sign, 0};
    case Kind::kInfinity:
      return {sign | kDoubleInfinity, 0};
    case Kind::kQuietNan:
    case Kind::kSignalingNan: {
      const unsigned events = (a.significand & kQuietBit) == 0 ? kInvalid : 0;
      return {sign | kDoubleInfinity | kDoubleQuiet | ((a.significand >> 11) & kDoubleFraction),
              events};
    }
    case Kind::kFinite:
      break;
  }
  const Unpacked u = Unpack(a);
  // The double's biased exponent of a normal result; at 0 or below, the value lies under
  // 2^-1022 and is rounded to the grid 2^-1074, which drops 11 + (1 - field) bits.
  const std::int32_t field = u.exponent - kDoubleToExtendedBias;
  const std::int32_t drop = field >= 1 ? 11 : 12 - field;
  if (drop >= 65) return {sign, 0};  // below half of 2^-1074: rounds to zero
  const std::uint64_t kept = ShiftedToEven(u.significand, drop);
  if (field >= static_cast<std::int32_t>(kDoubleMaxField))
    return {sign | kDoubleInfinity, kOverflow};
  if (field >= 1) {
    // kept in [2^52, 2^53]: adding it to the field below carries 2^53 into the next field,
    // which is exactly the rounded-up power of two.
    const std::uint64_t bits = (static_cast<std::uint64_t>(field - 1) << 52) + kept;
    if (bits >= kDoubleInfinity) return {sign | kDoubleInfinity, kOverflow};
    return {sign | bits, 0};
  }
  // A denormal, or 2^-1022 when it rounded up to the smallest normal: the same bits.
  return {sign | kept, 0};
}

// fistp m64, rounding to nearest with ties to even.
constexpr DoubleOutcome RoundToInt64Bits(Value a) noexcept {
  constexpr std::uint64_t kInvalidInteger = kTopBit;
  const Kind k = Classify(a);
  if (k == Kind::kZero) return {0, 0};
  if (k != Kind::kFinite) return {kInvalidInteger, kInvalid};
  const Unpacked u = Unpack(a);
  const std::int32_t power = u.exponent - kBias;  // 2^power ≤ |a| < 2^(power + 1)
  if (power >= 64) return {kInvalidInteger, kInvalid};
  // Below one half it is 0; otherwise 0 to 64 fraction bits are dropped.
  const std::uint64_t magnitude = power <= -2 ? 0 : ShiftedToEven(u.significand, 63 - power);
  if (u.negative) {
    if (magnitude > kTopBit) return {kInvalidInteger, kInvalid};
    return {~magnitude + 1, 0};
  }
  if (magnitude >= kTopBit) return {kInvalidInteger, kInvalid};
  return {magnitude, 0};
}

// --- Comparisons ---

struct Comparison {
  bool unordered;
  int order;  // -1, 0, 1 when ordered
  unsigned events;
};

// Which NaNs make a comparison invalid: every NaN, as fcomi (the ordered comparisons <, <=),
// or only a signaling one, as fucomi (equality).
enum class NanRule : std::uint8_t { kAsFcomi, kAsFucomi };

// The ordering of two values; kInvalid for an unsupported operand, and for a NaN as `rule`
// says.
constexpr Comparison Compare(Value a, Value b, NanRule rule) noexcept {
  const Kind ka = Classify(a), kb = Classify(b);
  if (ka == Kind::kUnsupported || kb == Kind::kUnsupported) return {true, 0, kInvalid};
  if (IsNan(ka) || IsNan(kb)) {
    const bool raise =
        rule == NanRule::kAsFcomi || ka == Kind::kSignalingNan || kb == Kind::kSignalingNan;
    return {true, 0, raise ? kInvalid : 0u};
  }
  if (ka == Kind::kZero && kb == Kind::kZero) return {false, 0, 0};
  const Value ca = Canonical(a), cb = Canonical(b);
  const bool na = ka != Kind::kZero && Negative(a);
  const bool nb = kb != Kind::kZero && Negative(b);
  if (na != nb) return {false, na ? -1 : 1, 0};
  // Same sign: the magnitudes order as (field, significand) does, denormals included.
  const std::uint16_t fa = ca.sign_exponent & kMaxField, fb = cb.sign_exponent & kMaxField;
  int magnitude = 0;
  if (fa != fb) {
    magnitude = fa < fb ? -1 : 1;
  } else if (ca.significand != cb.significand) {
    magnitude = ca.significand < cb.significand ? -1 : 1;
  }
  return {false, na ? -magnitude : magnitude, 0};
}

// --- The product kernel's term ---

// A condition as a number, 0 or 1, and as a mask of 64 equal bits, for choices that must
// not become branches.
constexpr std::uint64_t Bit(bool b) noexcept {
  return static_cast<std::uint64_t>(b);
}
constexpr std::uint64_t Mask(bool b) noexcept {
  return std::uint64_t{0} - Bit(b);
}
constexpr std::uint64_t Select(std::uint64_t mask, std::uint64_t if_set, std::uint64_t if_clear) {
  return (if_set & mask) | (if_clear & ~mask);
}

// The term in its three steps, for every class of operand: fld a, fmul x, fadd c, fstp, of
// which only the first is a load (a signaling NaN quieted there); x and c are memory
// operands, read as they are.
template <class W>
constexpr DoubleOutcome TermBySteps(std::uint64_t a, std::uint64_t x, std::uint64_t c) noexcept {
  const Outcome ea = core::FromDouble(a);
  const Outcome product = core::Multiply<W>(ea.value, DoubleOperand(x));
  const Outcome sum = core::Add(product.value, DoubleOperand(c));
  const DoubleOutcome stored = core::ToDouble(sum.value);
  return {stored.bits, ea.events | product.events | sum.events | stored.events};
}

// The term straight from the bits when a and x are normal doubles and c is a normal double
// or zero not too far from the product, the kernel's case: the same three roundings, with no
// branch on the signs or the rounding directions, which are random on ordinary data (a
// mispredicted branch costs a good part of the whole term). Every other case, and a sum
// outside the double's normal range, goes by the steps.
// Inlined into its caller, the product kernel's one call per term.
template <class W>
[[gnu::always_inline]] constexpr DoubleOutcome Term(std::uint64_t a, std::uint64_t x,
                                                    std::uint64_t c) noexcept {
  using Int = typename W::Int;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  constexpr std::uint32_t kField = kDoubleMaxField;
  const std::uint32_t fa = (a >> kDoubleFractionBits) & kField,
                      fx = (x >> kDoubleFractionBits) & kField,
                      fc = (c >> kDoubleFractionBits) & kField;
  const bool c_zero = (c << 1) == 0;
  // A field outside 1 to 2046: a zero, a denormal, an infinity or a NaN.
  constexpr std::uint32_t kNormal = kDoubleLargestNormalField;
  if (fa - 1 >= kNormal || fx - 1 >= kNormal || (fc - 1 >= kNormal && !c_zero)) {
    // A zero factor of a finite one, as in a sparse matrix: the product is a zero, the sum
    // c itself (of two zeros, -0 only when both are), the store exact.
    const bool a_zero = (a << 1) == 0, x_zero = (x << 1) == 0;
    if ((a_zero || x_zero) && fa != kField && fx != kField && fc != kField) {
      if (c_zero) return {c & ((a ^ x) | ~kTopBit), 0};
      return {c, 0};
    }
    return TermBySteps<W>(a, x, c);
  }

  // a·x, exact: the two significands of 53 bits make a product of 105 or 106 bits, its top
  // bit at 104 or 105 (`wide`, bit 41 of the high word), set at 127 by a shift of 23 or 22
  // places, word by word (where 128-bit integers are not the machine's, a shift of theirs by
  // a count that is not constant is a library call). The first rounding takes the high word:
  // the low word is the whole discarded part (its lowest 22 bits are zeros), so the tie test
  // is exact. The product of two doubles lies far inside the extended range.
  const Int p = W::Product53((a & kDoubleFraction) | kHidden, (x & kDoubleFraction) | kHidden);
  const std::uint64_t wide = W::High(p) >> 41;
  const int lift = 23 - static_cast<int>(wide);
  const std::uint64_t p_hi = (W::High(p) << lift) | (W::Low(p) >> (64 - lift));
  const std::uint64_t p_lo = W::Low(p) << lift;
  // Up when the rest is above half, or half with an odd significand.
  const std::uint64_t ps = p_hi + ((p_lo >> 63) & (Bit((p_lo << 1) != 0) | (p_hi & 1)));
  // 2^64 - 1 rounded up to the next power of two (as (1 + 2^-52)(2 - 2^-51) does) is rare:
  // it goes by the steps, so that the exponent below needs no carry.
  if (ps == 0) return TermBySteps<W>(a, x, c);
  // The exponent of the top bit: a·x = P · 2^(fa + fx - 2150), P's top bit 104 + wide.
  const std::int32_t tp = static_cast<std::int32_t>(fa + fx + wide) - 2 * kDoubleBias;
  const std::uint64_t p_sign = (a ^ x) >> 63;

  // The sum before its rounding to 64 bits: the significand `high` with its top bit set,
  // 2^top ≤ |sum| < 2^(top + 1), and `up`, 1 when that rounding goes up.
  std::uint64_t high = ps, up = 0;
  std::int32_t top = tp;
  std::uint64_t sign = p_sign;
  if (!c_zero) {
    // Both exactly on the grid of the lower of the two last places, ps · 2^(tp - 63) and
    // mc · 2^(fc - 1075): the one with the higher last place is shifted up by the distance.
    // Within these distances both lie below 2^126 there, so the sum (with opposite signs, the
    // difference) is exact and below 2^127 in magnitude.
    const std::uint64_t mc = (c & kDoubleFraction) | kHidden;
    const std::int32_t ep = tp - 63,
                       ec = static_cast<std::int32_t>(fc) - (kDoubleBias + kDoubleFractionBits);
    if (ep - ec > 62 || ec - ep > 73) return TermBySteps<W>(a, x, c);
    // Chosen by masks, not branches: which one is higher is random on ordinary data.
    const std::uint64_t p_higher = Mask(ep > ec);
    const std::uint64_t higher = Select(p_higher, ps, mc), lower = Select(p_higher, mc, ps);
    const std::int32_t low = ep > ec ? ec : ep;
    const int distance = ep > ec ? ep - ec : ec - ep;
    const std::uint64_t higher_sign = Select(p_higher, p_sign, c >> 63);
    // With opposite signs the lower is subtracted; a negative difference is negated back,
    // and its sign is the other one.
    const Int opposite = W::Spread(Mask(p_sign != (c >> 63)));
    Int exact = (Int(higher) << distance) + ((Int(lower) ^ opposite) - opposite);
    const std::uint64_t below = Mask((W::High(exact) >> 63) != 0);
    exact = (exact ^ W::Spread(below)) - W::Spread(below);
    const std::uint64_t e_hi = W::High(exact), e_lo = W::Low(exact);
    // An exact cancellation is +0 when rounding to nearest.
    if ((e_hi | e_lo) == 0) return {0, 0};
    sign = higher_sign ^ (below & 1);
    // Whether the high word is zero is random when the two are close: no branch on it.
    const int lz =
        std::countl_zero(e_hi) +
        static_cast<int>(Mask(e_hi == 0) & static_cast<unsigned>(std::countl_zero(e_lo)));
    const Int normal = exact << lz;
    high = W::High(normal);
    const std::uint64_t rest = W::Low(normal);
    // The second rounding, to the 64 bits of `high`, ties to even; the rest is exact.
    up = (rest >> 63) & (Bit((rest << 1) != 0) | (high & 1));
    top = low + 127 - lz;
  }

  // The store. In the double's normal range it drops 11 bits of the rounded 64, ties to even
  // (the 64 bits are the whole extended value, so this is the single rounding of fstp):
  // rounding `high + up` is rounding `high` with a tail of (high mod 2^11) + up, and when
  // high + up carries into 2^64 the tail is 2^11 and takes the kept part to 2^53, which is
  // the same. Adding the kept significand to the field carries a round-up into the next
  // power of two.
  const std::int32_t field = top + kDoubleBias;
  if (field < 1 || field > static_cast<std::int32_t>(kDoubleLargestNormalField)) {
    // Below or beyond the double's normal range: the rounded extended value, stored.
    std::uint64_t rounded = high + up;
    const std::uint64_t carry = Bit(rounded == 0);
    rounded |= carry << 63;
    return core::ToDouble(
        {rounded, static_cast<std::uint16_t>(SignField(sign != 0) |
                                             (top + static_cast<std::int32_t>(carry) + kBias))});
  }
  constexpr std::uint64_t kDropped = (std::uint64_t{1} << 11) - 1, kHalf = kDropped / 2 + 1;
  std::uint64_t kept = high >> 11;
  kept += Bit(((high & kDropped) + up + (kept & 1)) > kHalf);
  const std::uint64_t bits = (static_cast<std::uint64_t>(field - 1) << kDoubleFractionBits) + kept;
  if (bits >= kDoubleInfinity) return {(sign << 63) | kDoubleInfinity, kOverflow};
  return {(sign << 63) | bits, 0};
}

}  // namespace matpow::soft::core
