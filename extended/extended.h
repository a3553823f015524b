// The 80-bit extended format (sign, 15-bit exponent, 64-bit significand with its explicit
// integer bit), the format of every real computation of the program. Where the machine has
// an x87, `Extended` is the x87 value itself and every operation one instruction, so the
// generated code is that of `long double`; elsewhere (and in the portable build, which is
// told MATPOW_SOFT_EXTENDED) it is the integer implementation of soft.h, with the same bits
// and the same events. Every operation rounds to nearest, ties to even, to 64 bits.
#pragma once

#include <concepts>
#include <cstdint>

#include "extended/soft.h"

// The build decides (CMakeLists.txt): MATPOW_SOFT_EXTENDED wherever there is no x87.
#if !defined(MATPOW_SOFT_EXTENDED) && !(defined(__x86_64__) || defined(__i386__))
#error "a processor without the x87 needs MATPOW_SOFT_EXTENDED"
#endif

#if !defined(MATPOW_SOFT_EXTENDED)
#include <bit>
#include <limits>
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format with a 64-bit significand");
#endif

namespace matpow {

// The events the program tests, with the bits of the x87 status word: invalid operation,
// division by zero and overflow. They are sticky: set by the operation that meets one and
// cleared only by ClearExtendedEvents, per thread.
inline constexpr unsigned kEventInvalid = soft::kInvalid;
inline constexpr unsigned kEventZeroDivide = soft::kZeroDivide;
inline constexpr unsigned kEventOverflow = soft::kOverflow;

// The two fields as the x87 stores them.
struct ExtendedFields {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};
// In sign_exponent: soft::kSignBit, and the exponent field soft::kMaxField biased by
// soft::kBias, in every build.

#if !defined(MATPOW_SOFT_EXTENDED)

class Extended {
 public:
  constexpr Extended() = default;
  // Every double, and so every int32, is exact in the extended format.
  constexpr Extended(double x) : value_(x) {}  // NOLINT(google-explicit-constructor)
  // A long double is no way in: on other machines it is another format, and here it would
  // silently pass through a double. FromX87 takes the x87 value.
  template <class T>
  requires std::same_as<T, long double> Extended(T)
  = delete;
  static constexpr Extended FromInt32(std::int32_t x) { return FromX87(x); }
  static constexpr Extended FromInt64(std::int64_t x) {
    return FromX87(static_cast<long double>(x));
  }
  static constexpr Extended FromUint64(std::uint64_t x) {
    return FromX87(static_cast<long double>(x));
  }
  // significand × 2^exponent, exact; for constants.
  static constexpr Extended FromParts(std::uint64_t significand, std::int32_t exponent) {
    long double v = static_cast<long double>(significand);
    for (; exponent > 0; --exponent) v *= 2.0L;
    for (; exponent < 0; ++exponent) v *= 0.5L;
    return FromX87(v);
  }
  static Extended FromFields(ExtendedFields fields) {
    return FromX87(
        std::bit_cast<long double>(X87Memory{fields.significand, fields.sign_exponent, {}}));
  }
  ExtendedFields Fields() const {
    const auto memory = std::bit_cast<X87Memory>(value_);
    return {memory.significand, memory.sign_exponent};
  }
  static constexpr Extended Infinity() {
    return FromX87(std::numeric_limits<long double>::infinity());
  }

  // The store into a double: one rounding to 53 bits, or to the subnormal grid.
  constexpr explicit operator double() const { return static_cast<double>(value_); }

  // The x87 value itself, for the x87 kernels.
  constexpr long double X87() const { return value_; }
  static constexpr Extended FromX87(long double x) {
    Extended e;
    e.value_ = x;
    return e;
  }

  friend constexpr Extended operator+(Extended a, Extended b) {
    return FromX87(a.value_ + b.value_);
  }
  friend constexpr Extended operator-(Extended a, Extended b) {
    return FromX87(a.value_ - b.value_);
  }
  friend constexpr Extended operator*(Extended a, Extended b) {
    return FromX87(a.value_ * b.value_);
  }
  friend constexpr Extended operator/(Extended a, Extended b) {
    return FromX87(a.value_ / b.value_);
  }
  friend constexpr Extended operator-(Extended a) { return FromX87(-a.value_); }
  friend constexpr bool operator<(Extended a, Extended b) { return a.value_ < b.value_; }
  friend constexpr bool operator<=(Extended a, Extended b) { return a.value_ <= b.value_; }
  friend constexpr bool operator>(Extended a, Extended b) { return a.value_ > b.value_; }
  friend constexpr bool operator>=(Extended a, Extended b) { return a.value_ >= b.value_; }
  friend constexpr bool operator==(Extended a, Extended b) { return a.value_ == b.value_; }

 private:
  // The x87's ten bytes in memory, with the padding of a long double.
  struct X87Memory {
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    std::uint16_t padding[3];
  };
  long double value_ = 0.0L;
};

// Rounded to a whole number in the current mode, which is to nearest, ties to even: the
// x87's own store of a 64-bit integer (beyond the range, the integer indefinite and the
// invalid event), in place rather than in a call of the C library's llrintl.
inline std::int64_t RoundToInt64(Extended x) {
  std::int64_t whole;
  asm("fistpll %0" : "=m"(whole) : "t"(x.X87()) : "st");
  return whole;
}

inline void ClearExtendedEvents() noexcept {
  asm volatile("fnclex" : : : "memory");
}
inline unsigned ExtendedEvents() noexcept {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=am"(status) : : "memory");
  return status;
}

#else

class Extended {
 public:
  constexpr Extended() = default;
  Extended(double x) : value_(soft::FromDouble(x)) {}  // NOLINT(google-explicit-constructor)
  // Another format on other machines.
  template <class T>
  requires std::same_as<T, long double> Extended(T)
  = delete;
  static Extended FromInt32(std::int32_t x) { return Extended(soft::FromInt32(x)); }
  static Extended FromInt64(std::int64_t x) { return Extended(soft::FromInt64(x)); }
  static Extended FromUint64(std::uint64_t x) { return Extended(soft::FromUint64(x)); }
  // significand × 2^exponent, exact for a normal result; for constants.
  static constexpr Extended FromParts(std::uint64_t significand, std::int32_t exponent) {
    if (significand == 0) return Extended(soft::Value{0, 0});
    std::int32_t top = 63;
    while ((significand >> top) == 0) --top;
    return Extended(soft::Value{significand << (63 - top),
                                static_cast<std::uint16_t>(exponent + top + soft::kBias)});
  }
  static constexpr Extended FromFields(ExtendedFields fields) {
    return Extended(soft::Value{fields.significand, fields.sign_exponent});
  }
  constexpr ExtendedFields Fields() const { return {value_.significand, value_.sign_exponent}; }
  static constexpr Extended Infinity() {
    return Extended(soft::Value{std::uint64_t{1} << 63, soft::kMaxField});
  }

  explicit operator double() const { return soft::ToDouble(value_); }

  constexpr soft::Value Soft() const { return value_; }

  friend Extended operator+(Extended a, Extended b) {
    return Extended(soft::Add(a.value_, b.value_));
  }
  friend Extended operator-(Extended a, Extended b) {
    return Extended(soft::Subtract(a.value_, b.value_));
  }
  friend Extended operator*(Extended a, Extended b) {
    return Extended(soft::Multiply(a.value_, b.value_));
  }
  friend Extended operator/(Extended a, Extended b) {
    return Extended(soft::Divide(a.value_, b.value_));
  }
  friend Extended operator-(Extended a) { return Extended(soft::Negate(a.value_)); }
  friend bool operator<(Extended a, Extended b) { return soft::Less(a.value_, b.value_); }
  friend bool operator<=(Extended a, Extended b) { return soft::LessEqual(a.value_, b.value_); }
  friend bool operator>(Extended a, Extended b) { return soft::Less(b.value_, a.value_); }
  friend bool operator>=(Extended a, Extended b) { return soft::LessEqual(b.value_, a.value_); }
  friend bool operator==(Extended a, Extended b) { return soft::Equal(a.value_, b.value_); }

 private:
  constexpr explicit Extended(soft::Value v) : value_(v) {}
  soft::Value value_{0, 0};
};

inline std::int64_t RoundToInt64(Extended x) {
  return soft::RoundToInt64(x.Soft());
}

inline void ClearExtendedEvents() noexcept {
  soft::ClearEvents();
}
inline unsigned ExtendedEvents() noexcept {
  return soft::Events();
}

#endif

inline Extended& operator+=(Extended& a, Extended b) {
  return a = a + b;
}
inline Extended& operator-=(Extended& a, Extended b) {
  return a = a - b;
}
inline Extended& operator*=(Extended& a, Extended b) {
  return a = a * b;
}
inline Extended& operator/=(Extended& a, Extended b) {
  return a = a / b;
}

// +0, built at compile time in every build (a conversion from a double is a call in the
// software one).
inline constexpr Extended kExtendedZero = Extended::FromParts(0, 0);

// The classes of a value, read from its fields: the exponent field all ones is an infinity
// (significand 8000000000000000) or a NaN.
inline bool SignBit(Extended x) {
  return (x.Fields().sign_exponent & soft::kSignBit) != 0;
}
inline bool IsInfOrNan(Extended x) {
  return (x.Fields().sign_exponent & soft::kMaxField) == soft::kMaxField;
}
inline bool IsNan(Extended x) {
  const ExtendedFields f = x.Fields();
  return (f.sign_exponent & soft::kMaxField) == soft::kMaxField && (f.significand << 1) != 0;
}
inline bool IsInf(Extended x) {
  const ExtendedFields f = x.Fields();
  return (f.sign_exponent & soft::kMaxField) == soft::kMaxField && (f.significand << 1) == 0;
}
inline bool IsFinite(Extended x) {
  return !IsInfOrNan(x);
}

}  // namespace matpow
