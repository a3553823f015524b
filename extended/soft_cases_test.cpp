// The software format against the table of decided cases, through the public functions and
// the thread's events, on every machine.

#include "extended/soft_cases.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "extended/soft.h"
#include "extended/test_operands.h"

namespace {

namespace soft = matpow::soft;
using matpow::soft::Value;
using matpow::soft_cases::BinaryCase;
using matpow::soft_cases::CompareCase;
using matpow::soft_cases::IntegerCase;
using matpow::soft_cases::kBinaryCases;
using matpow::soft_cases::kCompareCases;
using matpow::soft_cases::kIntegerCases;
using matpow::soft_cases::kInvalid;
using matpow::soft_cases::kLargest;
using matpow::soft_cases::kLoadCases;
using matpow::soft_cases::kMinusOne;
using matpow::soft_cases::kNone;
using matpow::soft_cases::kOne;
using matpow::soft_cases::kOverflow;
using matpow::soft_cases::kPlusZero;
using matpow::soft_cases::kStoreCases;
using matpow::soft_cases::kTermCases;
using matpow::soft_cases::kTop;
using matpow::soft_cases::kTwo;
using matpow::soft_cases::kZeroDivide;
using matpow::soft_cases::LoadCase;
using matpow::soft_cases::Op;
using matpow::soft_cases::StoreCase;
using matpow::soft_cases::TermCase;

using matpow::soft_test::Hex;

// The switch has no default, so a compiler that warns of unhandled enumerators can name a missing
// one. Division leaves the switch and returns below, which gives the function a return on every
// path.
Value Apply(Op op, Value a, Value b) {
  switch (op) {
    case Op::kAdd:
      return soft::Add(a, b);
    case Op::kSubtract:
      return soft::Subtract(a, b);
    case Op::kMultiply:
      return soft::Multiply(a, b);
    case Op::kDivide:
      break;
  }
  return soft::Divide(a, b);
}

// The checks are EXPECT and not ASSERT, so one failing row does not hide the rows after it, and
// its text says which decision broke.
TEST(SoftCases, BinaryOperations) {
  for (const BinaryCase& c : kBinaryCases) {
    // Events accumulate across calls; without this a row expecting kNone would inherit the
    // kInvalid of an earlier one.
    soft::ClearEvents();
    const Value got = Apply(c.op, c.a, c.b);
    EXPECT_EQ(Hex(got), Hex(c.result)) << c.proves;
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
}

TEST(SoftCases, EventsAreStickyUntilCleared) {
  soft::ClearEvents();
  soft::Divide(kOne, kPlusZero);
  // 1 + 1 is exact and raises nothing; it stands between the two events to show that a clean
  // operation does not erase the earlier kZeroDivide.
  soft::Add(kOne, kOne);
  soft::Multiply(kLargest, kTwo);
  EXPECT_EQ(soft::Events(), kZeroDivide | kOverflow);
  soft::ClearEvents();
  EXPECT_EQ(soft::Events(), kNone);
}

TEST(SoftCases, StoreIntoDouble) {
  for (const StoreCase& c : kStoreCases) {
    soft::ClearEvents();
    const double got = soft::ToDouble(c.a);
    // The double is compared by its bits, which tells -0 from +0 and checks a NaN's payload.
    EXPECT_EQ(Hex(std::bit_cast<std::uint64_t>(got)), Hex(c.bits)) << c.proves;
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
}

TEST(SoftCases, LoadFromDouble) {
  for (const LoadCase& c : kLoadCases) {
    soft::ClearEvents();
    EXPECT_EQ(Hex(soft::FromDouble(std::bit_cast<double>(c.bits))), Hex(c.result)) << c.proves;
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
}

// The field is 0x3FFF plus the position of the highest set bit: 5 is 101 in binary with its top
// bit at 2, so it becomes 5 << 61 = 0xA000000000000000 with field 0x3FFF + 2.
TEST(SoftCases, FromIntegersIsExact) {
  EXPECT_EQ(Hex(soft::FromInt32(0)), Hex(kPlusZero));
  EXPECT_EQ(Hex(soft::FromInt32(-1)), Hex(kMinusOne));
  EXPECT_EQ(Hex(soft::FromInt32(INT32_MIN)), Hex(Value{kTop, 0xBFFF + 31}));
  // The magnitude 2^63 does not fit in a signed 64-bit integer, so this holds only if the negation
  // is done unsigned.
  EXPECT_EQ(Hex(soft::FromInt64(INT64_MIN)), Hex(Value{kTop, 0xBFFF + 63}));
  EXPECT_EQ(Hex(soft::FromInt64(INT64_MAX)), Hex(Value{~std::uint64_t{0} << 1, 0x3FFF + 62}));
  // All 64 bits fill the significand without a shift; a detour through double would round this to
  // 2^64.
  EXPECT_EQ(Hex(soft::FromUint64(UINT64_MAX)), Hex(Value{~std::uint64_t{0}, 0x3FFF + 63}));
  EXPECT_EQ(Hex(soft::FromUint64(5)), Hex(Value{0xA000000000000000u, 0x3FFF + 2}));
}

TEST(SoftCases, RoundToInt64) {
  for (const IntegerCase& c : kIntegerCases) {
    soft::ClearEvents();
    EXPECT_EQ(soft::RoundToInt64(c.a), c.result) << c.proves;
    // This check separates a true -2^63 from a refused operand, since both return INT64_MIN.
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
}

TEST(SoftCases, Comparisons) {
  for (const CompareCase& c : kCompareCases) {
    soft::ClearEvents();
    EXPECT_EQ(soft::Less(c.a, c.b), c.less) << c.proves;
    EXPECT_EQ(soft::LessEqual(c.a, c.b), c.less_equal) << c.proves;
    EXPECT_EQ(soft::Equal(c.a, c.b), c.equal) << c.proves;
    // The three calls share one clearing, so this is the union of their events and cannot say
    // which comparison raised one. The checks after the loop settle that for equality.
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
  // Equality alone raises nothing for a quiet NaN, as fucomi; a signaling one does.
  soft::ClearEvents();
  EXPECT_FALSE(soft::Equal(Value{0xC000000000000000u, 0x7FFF}, kOne));
  EXPECT_EQ(soft::Events(), kNone);
  // The top bit with a nonzero fraction and bit 62 clear is a signaling NaN. No clearing is needed
  // before it, as the line above has just found the events empty.
  EXPECT_FALSE(soft::Equal(Value{kTop | 1, 0x7FFF}, kOne));
  EXPECT_EQ(soft::Events(), kInvalid);
}

TEST(SoftCases, Term) {
  for (const TermCase& c : kTermCases) {
    soft::ClearEvents();
    const double got = soft::Term(c.a, c.x, c.c);
    EXPECT_EQ(Hex(std::bit_cast<std::uint64_t>(got)), Hex(c.bits)) << c.proves;
    // One set covers the load, the product, the sum and the store, so an overflow that arises only
    // at the store must show here too.
    EXPECT_EQ(soft::Events(), c.events) << c.proves;
  }
}

}  // namespace
