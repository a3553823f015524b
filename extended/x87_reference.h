// The x87 itself as the reference of the software format, for the tests and the fuzz target
// of x86 builds: each operation is one instruction between fnclex and fnstsw, on operands
// placed on the register stack as 80-bit values, under the control word the program runs
// with (all exceptions masked, 64-bit precision, rounding to nearest). The three events the
// software keeps are read from the status word.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define MATPOW_HAVE_X87_REFERENCE 1

#include <cstdint>
#include <cstring>

#include "extended/soft.h"

namespace matpow::x87 {

inline constexpr std::uint16_t kControlWord = 0x037F;
inline constexpr unsigned kEventMask = soft::kInvalid | soft::kZeroDivide | soft::kOverflow;

inline void SetControlWord() noexcept {
  const std::uint16_t word = kControlWord;
  asm volatile("fldcw %0" : : "m"(word));
}

inline long double Load(soft::Value v) noexcept {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &v.significand, 8);
  std::memcpy(bytes + 8, &v.sign_exponent, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

inline soft::Value Store(long double x) noexcept {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  soft::Value v;
  std::memcpy(&v.significand, bytes, 8);
  std::memcpy(&v.sign_exponent, bytes + 8, 2);
  return v;
}

struct Result {
  soft::Value value;
  unsigned events;
};

struct DoubleResult {
  std::uint64_t bits;
  unsigned events;
};

// st(0) = a, st(1) = b, and the instruction leaves a op b in st(0).
#define MATPOW_X87_BINARY(name, instruction)                              \
  inline Result name(soft::Value a, soft::Value b) noexcept {             \
    long double r;                                                        \
    std::uint16_t status;                                                 \
    asm volatile("fnclex\n\t" instruction " %%st(1), %%st\n\tfnstsw %%ax" \
                 : "=t"(r), "=a"(status)                                  \
                 : "0"(Load(a)), "u"(Load(b)));                           \
    return {Store(r), status & kEventMask};                               \
  }
MATPOW_X87_BINARY(Add, "fadd")
MATPOW_X87_BINARY(Subtract, "fsub")
MATPOW_X87_BINARY(Multiply, "fmul")
MATPOW_X87_BINARY(Divide, "fdiv")
#undef MATPOW_X87_BINARY

// fchs.
inline Result Negate(soft::Value a) noexcept {
  long double r;
  std::uint16_t status;
  asm volatile("fnclex\n\tfchs\n\tfnstsw %%ax" : "=t"(r), "=a"(status) : "0"(Load(a)));
  return {Store(r), status & kEventMask};
}

// fld m64.
inline Result FromDouble(std::uint64_t bits) noexcept {
  long double r;
  std::uint16_t status;
  asm volatile("fnclex\n\tfldl %2\n\tfnstsw %%ax" : "=t"(r), "=a"(status) : "m"(bits));
  return {Store(r), status & kEventMask};
}

// fst m64, the same rounding as the fstp of the program.
inline DoubleResult ToDouble(soft::Value a) noexcept {
  std::uint64_t bits;
  std::uint16_t status;
  asm volatile("fnclex\n\tfstl %0\n\tfnstsw %%ax" : "=m"(bits), "=a"(status) : "t"(Load(a)));
  return {bits, status & kEventMask};
}

// fistp m64 on a copy.
inline DoubleResult RoundToInt64(soft::Value a) noexcept {
  std::uint64_t bits;
  std::uint16_t status;
  asm volatile("fnclex\n\tfld %%st(0)\n\tfistpll %0\n\tfnstsw %%ax"
               : "=m"(bits), "=a"(status)
               : "t"(Load(a)));
  return {bits, status & kEventMask};
}

// The product kernel's term as the x87 kernel forms it: fld m64, fmul m64, fadd m64, fst m64.
inline DoubleResult Term(std::uint64_t a, std::uint64_t x, std::uint64_t c) noexcept {
  long double sum;
  std::uint64_t bits;
  std::uint16_t status;
  asm volatile("fnclex\n\tfldl %3\n\tfmull %4\n\tfaddl %5\n\tfstl %1\n\tfnstsw %%ax"
               : "=t"(sum), "=m"(bits), "=a"(status)
               : "m"(a), "m"(x), "m"(c));
  (void)sum;
  return {bits, status & kEventMask};
}

struct Ordered {
  bool less;
  bool less_equal;
  unsigned events;
};

// fcomi, as a < b and a <= b compile. Unordered sets ZF, PF and CF.
inline Ordered CompareOrdered(soft::Value a, soft::Value b) noexcept {
  bool below, zero, parity;
  std::uint16_t status;
  asm volatile("fnclex\n\tfcomi %%st(1), %%st\n\tfnstsw %%ax"
               : "=@ccb"(below), "=@ccz"(zero), "=@ccp"(parity), "=a"(status)
               : "t"(Load(a)), "u"(Load(b)));
  return {below && !parity, (below || zero) && !parity, status & kEventMask};
}

struct Equality {
  bool equal;
  unsigned events;
};

// fucomi, as a == b compiles.
inline Equality CompareEqual(soft::Value a, soft::Value b) noexcept {
  bool zero, parity;
  std::uint16_t status;
  asm volatile("fnclex\n\tfucomi %%st(1), %%st\n\tfnstsw %%ax"
               : "=@ccz"(zero), "=@ccp"(parity), "=a"(status)
               : "t"(Load(a)), "u"(Load(b)));
  return {zero && !parity, status & kEventMask};
}

}  // namespace matpow::x87

#endif
