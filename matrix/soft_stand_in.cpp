// TEMPORARY, for the tests and the benchmarks only, until the software operations of
// extended/soft.cpp are in: the same results computed on the x87, without the events.
// Never linked into the program.
#include <bit>
#include <cstdint>

#include "extended/soft.h"

namespace matpow::soft {
namespace {

// The 16 bytes a long double fills in memory: significand, then sign and exponent, then six unused
// bytes. std::bit_cast compiles only between types of equal size, so the padding must stay.
struct Memory {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  std::uint16_t padding[3];
};

[[maybe_unused]] long double X87(Value v) {
  return std::bit_cast<long double>(Memory{v.significand, v.sign_exponent, {}});
}
[[maybe_unused]] Value Soft(long double x) {
  const Memory m = std::bit_cast<Memory>(x);
  return {m.significand, m.sign_exponent};
}

}  // namespace

// Widening `a` first keeps product and sum in extended precision; only the outer cast rounds to
// double. With a = x = 1 + 2^-30 and c = -(1 + 2^-29) the result is 2^-60, where a product rounded
// to double would give 0.
double Term(double a, double x, double c) noexcept {
  return static_cast<double>(static_cast<long double>(a) * x + c);
}

#if defined(MATPOW_SOFT_EXTENDED)
Value FromDouble(double x) noexcept {
  return Soft(x);
}
Value FromInt32(std::int32_t x) noexcept {
  return Soft(x);
}
Value FromInt64(std::int64_t x) noexcept {
  return Soft(static_cast<long double>(x));
}
// Exact for every input, as the significand has 64 bits.
Value FromUint64(std::uint64_t x) noexcept {
  return Soft(static_cast<long double>(x));
}
Value Add(Value a, Value b) noexcept {
  return Soft(X87(a) + X87(b));
}
Value Subtract(Value a, Value b) noexcept {
  return Soft(X87(a) - X87(b));
}
Value Multiply(Value a, Value b) noexcept {
  return Soft(X87(a) * X87(b));
}
Value Divide(Value a, Value b) noexcept {
  return Soft(X87(a) / X87(b));
}
// Flips the sign bit alone, so zeros and NaNs change sign too: 1.0 goes from 0x3FFF to 0xBFFF.
Value Negate(Value a) noexcept {
  return {a.significand, static_cast<std::uint16_t>(a.sign_exponent ^ 0x8000)};
}
double ToDouble(Value a) noexcept {
  return static_cast<double>(X87(a));
}
// Rounds in the current rounding mode; by default ties go to even, so 2.5 gives 2.
std::int64_t RoundToInt64(Value a) noexcept {
  return __builtin_llrintl(X87(a));
}
bool Less(Value a, Value b) noexcept {
  return X87(a) < X87(b);
}
bool LessEqual(Value a, Value b) noexcept {
  return X87(a) <= X87(b);
}
bool Equal(Value a, Value b) noexcept {
  return X87(a) == X87(b);
}
#endif

}  // namespace matpow::soft
