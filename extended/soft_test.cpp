// The software format against the x87, bit for bit and event for event, on families of
// operands named after what they prove. Every operation that takes a wide integer step runs
// with both the compiler's 128-bit integers (where there are any) and the portable words.
// Each test prints how many operand sets it compared.

#include "extended/x87_reference.h"

#if defined(MATPOW_HAVE_X87_REFERENCE)

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extended/soft.h"
#include "extended/soft_cases.h"
#include "extended/soft_core.h"
#include "extended/test_operands.h"

namespace {

namespace core = matpow::soft::core;
namespace x87 = matpow::x87;
using matpow::soft::Value;
using matpow::soft_test::kBias;
using matpow::soft_test::kDoubleMaxField;
using matpow::soft_test::kDoubleMinDenormalField;
using matpow::soft_test::kDoubleMinNormalField;
using matpow::soft_test::Operands;

#if defined(MATPOW_SANITIZED)
// Draws per family, not per test: the twelve pair families make 48,000 pairs for each candidate
// here and 1,800,000 in the ordinary build.
constexpr int kPerFamily = 4000;
#else
constexpr int kPerFamily = 150000;
#endif

using matpow::soft_test::Hex;

// Counts the comparisons of one test and keeps the first mismatches for the report.
class Tally {
 public:
  // The pointer is kept and the text is not copied, so it must outlive the tally; the tests pass
  // string literals.
  explicit Tally(const char* operation) : operation_(operation) {}
  // Printing from the destructor gives the count on whichever path the test body ends, after its
  // last comparison.
  ~Tally() {
    std::printf("%s: %lld operand sets compared with the x87, %lld mismatches\n", operation_,
                compared_, mismatches_);
  }
  // The caller builds detail before the call, so its cost is paid for matching operands too.
  void Check(bool same, const std::string& detail) {
    ++compared_;
    if (same) return;
    // The twelfth mismatch is still reported; from the thirteenth on they are counted but add no
    // failure text, which keeps a broken operation from flooding the log.
    if (++mismatches_ <= 12) ADD_FAILURE() << operation_ << ": " << detail;
  }

 private:
  const char* operation_;
  long long compared_ = 0;
  long long mismatches_ = 0;
};

// Equality of encodings, not of numbers: +0 and -0 differ here, and two NaNs match when sign and
// payload agree.
bool Same(Value a, Value b) {
  return a.significand == b.significand && a.sign_exponent == b.sign_exponent;
}

class SoftAgainstX87 : public ::testing::Test {
 protected:
  // The x87 rounds by its control word, so it is set before each test rather than relied on from
  // whatever ran earlier in the thread.
  void SetUp() override { x87::SetControlWord(); }
};

// --- Pairs of extended operands ---

struct Pair {
  Value a, b;
};

// A plain function pointer: make captures nothing and draws its randomness from the Operands it is
// given, so a family's seed alone fixes its sequence.
struct PairFamily {
  const char* name;
  Pair (*make)(Operands&);
};

// The biased exponent without the sign bit, so 0 means zero or denormal and 0x7FFF infinity or
// NaN.
std::int32_t Field(Value v) {
  return v.sign_exponent & 0x7FFF;
}

// A normal value whose field is clamped into the normal range, or a denormal below it.
Value Placed(Operands& r, std::int32_t field) {
  if (field >= 1 && field <= 0x7FFE) return r.Normal(field);
  // Below 1 the requested field is dropped and a random denormal stands in for it. Past the top
  // comes an infinity: the overflow products with fa = 16383 and an offset of 1 ask for field
  // 0x7FFF.
  return field < 1 ? r.Denormal() : r.Infinity();
}

const PairFamily kPairFamilies[] = {
    {"every class against every class",
     [](Operands& r) {
       // Braces evaluate their elements left to right, so the generator is consumed in a fixed
       // order and a seed gives the same pairs with every compiler. Function arguments would not
       // promise that.
       return Pair{r.Any(), r.Any()};
     }},
    {"raw bits, unsupported encodings and pseudo-denormals included",
     [](Operands& r) {
       // Nothing ties the top significand bit to the exponent, so about half of these draws have a
       // nonzero field with that bit clear, the encodings the x87 treats as unsupported.
       const auto raw = [&r] { return Value{r.Bits(), static_cast<std::uint16_t>(r.Bits())}; };
       return Pair{raw(), raw()};
     }},
    {"exponents a few places apart: ties, carries and borrows of the 64-bit rounding",
     [](Operands& r) {
       // The range leaves room for the second operand: its field runs from 200 - 68 = 132 to
       // 0x7F00 + 2, both normal. A gap beyond 64 places puts the whole smaller operand below the
       // larger one's last bit, where it can still decide the rounding.
       const Value a = r.Normal(r.Between(200, 0x7F00));
       return Pair{a, r.Normal(Field(a) - r.Between(-2, 68))};
     }},
    {"cancellation to zero and to a few bits",
     [](Operands& r) {
       const Value a = r.Any();
       // With the sign flipped, the sum of a and b cancels; the return below restores a's sign
       // half the time, so that the difference cancels instead.
       Value b{a.significand, static_cast<std::uint16_t>(a.sign_exponent ^ 0x8000)};
       // A negative nudge wraps modulo 2^64 and so subtracts. The result need not keep its class:
       // a zero nudged by -3 becomes 0xFFFFFFFFFFFFFFFD with field 0, a pseudo-denormal.
       if (r.Coin()) b.significand += static_cast<std::uint64_t>(r.Between(-3, 3));
       return Pair{a, r.Coin() ? b : Value{b.significand, a.sign_exponent}};
     }},
    {"both operands near the largest finite value",
     [](Operands& r) {
       // Two values of field 0x7FFE are each at least 2^16383, so adding their magnitudes
       // overflows, while the lower fields leave sums that stay finite or are decided by the
       // rounding.
       return Pair{r.Normal(r.Between(0x7FFC, 0x7FFE)), r.Normal(r.Between(0x7FFC, 0x7FFE))};
     }},
    {"products next to the overflow threshold",
     [](Operands& r) {
       const std::int32_t fa = r.Between(kBias, 0x7FFE);
       // A product's field is fa + fb - kBias, one more if the significands multiply to 2 or
       // above. Solved for fb, this aims at 0x7FFE plus the offset, so an offset of -1 with that
       // carry still ends on the largest finite field.
       return Pair{r.Normal(fa), Placed(r, 0x7FFE + kBias - fa + r.Between(-2, 1))};
     }},
    {"products landing in and across the denormal range",
     [](Operands& r) {
       const std::int32_t fa = r.Between(1, kBias);
       // The product's field comes out as the offset itself. From 0 down the result is denormal,
       // shifted right by 1 minus the field: 0 loses one place, and -68 loses 69, more than the
       // whole significand.
       return Pair{r.Normal(fa), Placed(r, kBias - fa + r.Between(-68, 3))};
     }},
    {"quotients next to the overflow threshold",
     [](Operands& r) {
       const std::int32_t fa = r.Between(kBias, 0x7FFE);
       // A quotient's field is fa - fb + kBias, here 0x7FFE minus the offset, and one less when
       // a's significand is the smaller. Offsets -1 to 2 therefore aim at 0x7FFF down to 0x7FFC.
       return Pair{r.Normal(fa), Placed(r, fa - 0x7FFE + kBias + r.Between(-1, 2))};
     }},
    {"quotients landing in and across the denormal range",
     [](Operands& r) {
       const std::int32_t fb = r.Between(kBias, 0x7FFE);
       // The divisor is drawn first and the dividend placed against it, which makes the quotient's
       // field the offset, before the loss of one for a smaller dividend significand.
       return Pair{Placed(r, fb - kBias + r.Between(-68, 3)), r.Normal(fb)};
     }},
    {"pseudo-denormals, which read as the normal of field 1, against zeros and numbers",
     [](Operands& r) {
       const Value pseudo{matpow::soft_test::kTop | r.Bits(), r.Sign()};
       const Value other = r.Coin() ? r.Zero() : r.Any();
       // Both orders are needed, since Subtract and Divide treat their sides differently.
       return r.Coin() ? Pair{pseudo, other} : Pair{other, pseudo};
     }},
    {"denormal operands",
     [](Operands& r) {
       return Pair{r.Denormal(), r.Coin() ? r.Denormal() : r.Any()};
     }},
    {"infinities, zeros and NaNs against each other and against numbers",
     [](Operands& r) {
       // The five classes are equally likely, so each of the 25 ordered pairings, infinity with
       // zero among them, comes up about 6000 times in 150,000 draws.
       const auto pick = [&r]() -> Value {
         switch (r.Between(0, 4)) {
           case 0:
             return r.Zero();
           case 1:
             return r.Infinity();
           case 2:
             return r.QuietNan();
           case 3:
             return r.SignalingNan();
           default:
             return r.Normal(r.Between(1, 0x7FFE));
         }
       };
       return Pair{pick(), pick()};
     }},
};

using Binary = core::Outcome (*)(Value, Value);
using X87Binary = x87::Result (*)(Value, Value);

// The x87 is asked once per pair, and each candidate is held to that one answer in value bits and
// events. The event masks are compared directly, so both sides must use the same bit for the same
// event.
void CompareBinary(const char* operation, X87Binary reference,
                   const std::vector<std::pair<const char*, Binary>>& candidates) {
  Tally tally(operation);
  std::uint64_t seed = 1;
  for (const PairFamily& family : kPairFamilies) {
    // The seed follows the family's position in the table: the pair operations all see the same
    // pairs, and inserting a family reseeds those after it.
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      const Pair p = family.make(operands);
      const x87::Result want = reference(p.a, p.b);
      for (const auto& [wide, candidate] : candidates) {
        const core::Outcome got = candidate(p.a, p.b);
        tally.Check(Same(got.value, want.value) && got.events == want.events,
                    std::string(family.name) + " (" + wide + "): " + Hex(p.a) + ", " + Hex(p.b) +
                        " gives " + Hex(got.value) + " events " + std::to_string(got.events) +
                        ", x87 " + Hex(want.value) + " events " + std::to_string(want.events));
      }
    }
  }
}

#if defined(__SIZEOF_INT128__)
// Expands to the braced list of candidates. The argument must name a function template, because
// the template argument is appended to it; the string is the label a mismatch shows.
#define MATPOW_WIDE_CANDIDATES(op)             \
  {                                            \
    {"__int128", op<core::NativeWide>}, {      \
      "portable words", op<core::PortableWide> \
    }                                          \
  }
#else
#define MATPOW_WIDE_CANDIDATES(op)               \
  {                                              \
    { "portable words", op<core::PortableWide> } \
  }
#endif

TEST_F(SoftAgainstX87, Add) {
  // Add has a single implementation to compare, not one per wide integer type, so its label is
  // empty.
  CompareBinary("Add", x87::Add, {{"", core::Add}});
}

TEST_F(SoftAgainstX87, Subtract) {
  CompareBinary("Subtract", x87::Subtract, {{"", core::Subtract}});
}

TEST_F(SoftAgainstX87, Multiply) {
  CompareBinary("Multiply", x87::Multiply, MATPOW_WIDE_CANDIDATES(core::Multiply));
}

TEST_F(SoftAgainstX87, Divide) {
  CompareBinary("Divide", x87::Divide, MATPOW_WIDE_CANDIDATES(core::Divide));
}

TEST_F(SoftAgainstX87, Comparisons) {
  Tally tally("Less, LessEqual, Equal");
  std::uint64_t seed = 100;
  for (const PairFamily& family : kPairFamilies) {
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      Pair p = family.make(operands);
      // Operands here may be NaN, and a NaN compared with its own bits must still come out
      // unordered.
      if (i % 4 == 0) p.b = p.a;  // equal operands, and -0 against +0 below
      // Remainder 1 modulo 8 never meets the case above, so both substitutions survive. The
      // family's pair has already been drawn, so replacing it does not shift the later draws.
      if (i % 8 == 1) p = {Value{0, 0}, Value{0, 0x8000}};
      const x87::Ordered ordered = x87::CompareOrdered(p.a, p.b);
      const x87::Equality equality = x87::CompareEqual(p.a, p.b);
      // The two rules differ on quiet NaNs: FCOMI raises invalid for them, FUCOMI does so for
      // signaling NaNs but not quiet ones. Less and less-or-equal are read from the first,
      // equality from the second.
      const core::Comparison fcom = core::Compare(p.a, p.b, core::NanRule::kAsFcomi);
      const core::Comparison fucom = core::Compare(p.a, p.b, core::NanRule::kAsFucomi);
      // The unordered flag is tested before the order is read, so a NaN makes all three answers
      // false.
      const bool less = !fcom.unordered && fcom.order < 0;
      const bool less_equal = !fcom.unordered && fcom.order <= 0;
      const bool equal = !fucom.unordered && fucom.order == 0;
      tally.Check(less == ordered.less && less_equal == ordered.less_equal &&
                      fcom.events == ordered.events && equal == equality.equal &&
                      fucom.events == equality.events,
                  std::string(family.name) + ": " + Hex(p.a) + ", " + Hex(p.b));
    }
  }
}

TEST_F(SoftAgainstX87, Negate) {
  Tally tally("Negate");
  Operands operands(150);
  for (int i = 0; i < kPerFamily; ++i) {
    const Value a = i % 2 == 0
                        ? operands.Any()
                        : Value{operands.Bits(), static_cast<std::uint16_t>(operands.Bits())};
    const x87::Result want = x87::Negate(a);
    // The public function reports through the thread's sticky events instead of returning them, so
    // they are cleared for each operand; otherwise one signaling NaN would mark all later results.
    matpow::soft::ClearEvents();
    const Value got = matpow::soft::Negate(a);
    tally.Check(Same(got, want.value) && matpow::soft::Events() == want.events,
                Hex(a) + " gives " + Hex(got) + ", x87 " + Hex(want.value));
  }
}

// --- One extended operand ---

struct ValueFamily {
  const char* name;
  Value (*make)(Operands&);
};

const ValueFamily kStoreFamilies[] = {
    {"every class", [](Operands& r) { return r.Any(); }},
    {"raw bits",
     [](Operands& r) {
       return Value{r.Bits(), static_cast<std::uint16_t>(r.Bits())};
     }},
    {"the double's normal range, halfway significands among them",
     [](Operands& r) { return r.Normal(r.Between(kDoubleMinNormalField, kDoubleMaxField)); }},
    {"the double's denormal range and its edges: one rounding to the grid, not two",
     [](Operands& r) {
       // Field kDoubleMinDenormalField - 1 is 2^-1075, half the least denormal: exactly that ties
       // to zero, anything more rounds up to 2^-1074. The two fields below it round to zero, and
       // the top end reaches just into the normal doubles.
       return r.Normal(r.Between(kDoubleMinDenormalField - 3, kDoubleMinNormalField + 1));
     }},
    {"next to the double's overflow threshold",
     [](Operands& r) { return r.Normal(r.Between(kDoubleMaxField - 1, kDoubleMaxField + 1)); }},
    {"far outside the double's range",
     [](Operands& r) {
       // Field kDoubleMaxField + 2 is at least 2^1025, and fields up to 15000 stay below 2^-1382,
       // so neither side depends on how the last bit rounds.
       return r.Coin() ? r.Normal(r.Between(kDoubleMaxField + 2, 0x7FFE))
                       : (r.Coin() ? r.Denormal() : r.Normal(r.Between(1, 15000)));
     }},
};

TEST_F(SoftAgainstX87, ToDouble) {
  Tally tally("ToDouble");
  // Starting values are spaced apart between tests (1, 100, 150, 200 and so on), so the families
  // of different tests do not replay one another's operands.
  std::uint64_t seed = 200;
  for (const ValueFamily& family : kStoreFamilies) {
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      const Value a = family.make(operands);
      const x87::DoubleResult want = x87::ToDouble(a);
      const core::DoubleOutcome got = core::ToDouble(a);
      tally.Check(got.bits == want.bits && got.events == want.events,
                  std::string(family.name) + ": " + Hex(a) + " gives " + Hex(got.bits) +
                      " events " + std::to_string(got.events) + ", x87 " + Hex(want.bits) +
                      " events " + std::to_string(want.events));
    }
  }
}

const ValueFamily kIntegerFamilies[] = {
    {"every class", [](Operands& r) { return r.Any(); }},
    {"raw bits",
     [](Operands& r) {
       return Value{r.Bits(), static_cast<std::uint16_t>(r.Bits())};
     }},
    {"every place of the binary point, with exact halves and their neighbours",
     [](Operands& r) {
       Value v = r.Normal(r.Between(kBias - 3, kBias + 64));
       // The number of significand bits right of the binary point. Magnitudes in [0.5, 1) give 64,
       // with the half in the top bit itself; 0 or less means an integer, and above 64 the value
       // is under one half, so both are returned as drawn.
       const std::int32_t point = 63 - (Field(v) - kBias);  // fraction bits
       if (point < 1 || point > 64) return v;
       // For 5.5 the field is kBias + 2 and point is 61: half is 2^60, whole is 0xA000000000000000
       // (5), and their union 0xB000000000000000 is the exact tie, which rounds to the even 6.
       const std::uint64_t half = std::uint64_t{1} << (point - 1);
       const std::uint64_t whole = point == 64 ? 0 : v.significand & ~(2 * half - 1);
       switch (r.Between(0, 3)) {
         case 0:
           v.significand = whole | half;
           break;
         case 1:
           // A hair above the half must round away from zero whatever the parity. With one
           // fraction bit there is no lower place, and this is the tie again.
           v.significand = whole | half | 1;
           break;
         case 2:
           // The largest value still below the half. At point 64 it would clear the top bit and
           // leave an unsupported encoding, so the draw is kept as it is.
           if (point < 64) v.significand = whole | (half - 1);
           break;
         default:
           break;
       }
       return v;
     }},
    {"the ends of the int64 range",
     [](Operands& r) {
       Value v = r.Normal(kBias + 62 + r.Between(0, 1));
       // The corner significands decide the range check. All ones at field kBias + 62 is 2^63 -
       // 0.5, which ties to 2^63: too large when positive, but the least int64 when negative. The
       // lone top bit at kBias + 63 is 2^63 exactly, with the same split.
       if (r.Coin()) v.significand = r.Coin() ? matpow::soft_test::kTop : ~std::uint64_t{0};
       return v;
     }},
};

TEST_F(SoftAgainstX87, RoundToInt64) {
  Tally tally("RoundToInt64");
  std::uint64_t seed = 300;
  for (const ValueFamily& family : kIntegerFamilies) {
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      const Value a = family.make(operands);
      // The bits of this DoubleResult are an int64's pattern, not a double's.
      const x87::DoubleResult want = x87::RoundToInt64(a);
      const core::DoubleOutcome got = core::RoundToInt64Bits(a);
      tally.Check(got.bits == want.bits && got.events == want.events,
                  std::string(family.name) + ": " + Hex(a) + " gives " + Hex(got.bits) +
                      " events " + std::to_string(got.events) + ", x87 " + Hex(want.bits) +
                      " events " + std::to_string(want.events));
    }
  }
}

// --- Conversions into the format ---

TEST_F(SoftAgainstX87, FromDouble) {
  Tally tally("FromDouble");
  Operands operands(400);
  const auto check = [&tally](std::uint64_t bits) {
    const x87::Result want = x87::FromDouble(bits);
    const core::Outcome got = core::FromDouble(bits);
    tally.Check(Same(got.value, want.value) && got.events == want.events,
                Hex(bits) + " gives " + Hex(got.value) + ", x87 " + Hex(want.value));
  };
  for (int i = 0; i < kPerFamily; ++i) check(operands.AnyDouble());
  // Every exponent field, and every length of a denormal's fraction.
  for (std::uint64_t field = 0; field < 2048; ++field) {
    // The shift by 12 leaves a 52-bit fraction under a clear sign. Field 0 gives denormals and
    // field 2047 NaNs, so the sweep also crosses the special encodings.
    check(field << 52 | (operands.Bits() >> 12));
    // The same fields with the sign set and no fraction: -0 at field 0, negative powers of two
    // between, and minus infinity at 2047.
    check(std::uint64_t{1} << 63 | field << 52);
  }
  for (int shift = 0; shift < 52; ++shift) check(std::uint64_t{1} << shift);
}

TEST_F(SoftAgainstX87, FromIntegers) {
  Tally tally("FromInt32, FromInt64, FromUint64");
  Operands operands(500);
  for (int i = 0; i < kPerFamily; ++i) {
    // Every length of magnitude, both signs, and the ends.
    std::uint64_t bits = operands.Bits() >> operands.Between(0, 63);
    // Iterations 0 and 1 give 2^63, the least int64; 2 gives zero; 3 gives all ones, which is -1
    // signed and the largest uint64.
    if (i < 4) bits = i < 2 ? std::uint64_t{1} << 63 : ~std::uint64_t{0} * (i & 1);
    const std::int64_t signed_bits = static_cast<std::int64_t>(bits);
    // Keeps the low 32 bits, so bit 31 becomes the sign: 0x80000000 turns into the least int32.
    const auto x32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    // A 64-bit significand holds each of these integers exactly, so no conversion rounds and the
    // value alone is compared, without events.
    tally.Check(
        Same(core::FromInt64(signed_bits), x87::Store(static_cast<long double>(signed_bits))),
        "int64 " + Hex(bits));
    tally.Check(Same(core::FromMagnitude(false, bits), x87::Store(static_cast<long double>(bits))),
                "uint64 " + Hex(bits));
    tally.Check(Same(core::FromInt64(x32), x87::Store(static_cast<long double>(x32))),
                "int32 " + Hex(bits));
  }
}

// --- The product kernel's term ---

struct Triple {
  // The operands of a·x + c as raw bits of doubles, so that NaN payloads and signs are drawn and
  // printed exactly.
  std::uint64_t a, x, c;
};

struct TripleFamily {
  const char* name;
  Triple (*make)(Operands&);
};

std::uint64_t DoubleBits(Operands& r, std::int32_t field) {
  // The shift drops the low 11 bits and the mask the integer bit, which a double leaves implicit;
  // 52 fraction bits remain, and they keep shapes such as all ones or a lone top bit.
  const std::uint64_t fraction = (r.Significand() >> 11) & ((std::uint64_t{1} << 52) - 1);
  return (r.Bits() & matpow::soft_test::kTop) | static_cast<std::uint64_t>(field) << 52 | fraction;
}

const TripleFamily kTermFamilies[] = {
    {"doubles of every class",
     [](Operands& r) {
       return Triple{r.AnyDouble(), r.AnyDouble(), r.AnyDouble()};
     }},
    {"ordinary data: products and sums of the same size",
     [](Operands& r) {
       const std::int32_t f = r.Between(1000, 1046);
       return Triple{DoubleBits(r, f), DoubleBits(r, r.Between(1000, 1046)),
                     DoubleBits(r, f + r.Between(1000, 1046) - 1023 + r.Between(-60, 60))};
     }},
    {"sums cancelling to zero or to a few bits",
     [](Operands& r) {
       // a·x with a short significand is exact, so -c is often its own negation.
       const std::uint64_t a = DoubleBits(r, r.Between(900, 1100));
       const std::uint64_t x = (static_cast<std::uint64_t>(r.Between(1000, 1046)) << 52) |
                               (r.Bits() & (std::uint64_t{0xF} << 48));
       // This product is rounded to 53 bits, while a·x needs up to 53 + 5 = 58, which the 64-bit
       // significand holds. The sum is zero when the five extra bits are empty, and otherwise the
       // few bits lost in this rounding remain.
       const double product = std::bit_cast<double>(a) * std::bit_cast<double>(x);
       std::uint64_t c = std::bit_cast<std::uint64_t>(-product);
       if (r.Coin()) c += static_cast<std::uint64_t>(r.Between(-2, 2));
       return Triple{a, x, c};
     }},
    {"sums next to the double's overflow threshold",
     [](Operands& r) {
       const std::int32_t f = r.Between(1023, 2046);
       // The product's field is 2046 plus the offset before any carry. With f at 1023 and an
       // offset of 1, x gets field 2047 and is an infinity or a NaN. A zero c leaves the product
       // to meet the threshold alone.
       return Triple{DoubleBits(r, f), DoubleBits(r, 2046 + 1023 - f + r.Between(-1, 1)),
                     r.Coin() ? DoubleBits(r, r.Between(2040, 2046)) : 0};
     }},
    {"sums in and across the double's denormal range",
     [](Operands& r) {
       const std::int32_t f = r.Between(1, 1023);
       return Triple{DoubleBits(r, f), DoubleBits(r, 1023 - f + r.Between(-55, 2)),
                     r.Coin() ? (r.Bits() >> r.Between(1, 63)) : DoubleBits(r, r.Between(1, 3))};
     }},
};

TEST_F(SoftAgainstX87, Term) {
  Tally tally("Term");
  std::uint64_t seed = 600;
  for (const TripleFamily& family : kTermFamilies) {
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      const Triple t = family.make(operands);
      const x87::DoubleResult want = x87::Term(t.a, t.x, t.c);
      // One x87 result serves all the evaluations below, and each counts as its own comparison in
      // the tally.
      const auto check = [&](const char* wide, core::DoubleOutcome got) {
        tally.Check(got.bits == want.bits && got.events == want.events,
                    std::string(family.name) + " (" + wide + "): " + Hex(t.a) + " * " + Hex(t.x) +
                        " + " + Hex(t.c) + " gives " + Hex(got.bits) + " events " +
                        std::to_string(got.events) + ", x87 " + Hex(want.bits) + " events " +
                        std::to_string(want.events));
      };
#if defined(__SIZEOF_INT128__)
      check("__int128", core::Term<core::NativeWide>(t.a, t.x, t.c));
#endif
      check("portable words", core::Term<core::PortableWide>(t.a, t.x, t.c));
      check("by the steps", core::TermBySteps<core::Wide>(t.a, t.x, t.c));
      // And the public function with the thread's events.
      matpow::soft::ClearEvents();
      // Stored in a statement of its own, so that the events are read after the term has been
      // formed.
      const double stored = matpow::soft::Term(
          std::bit_cast<double>(t.a), std::bit_cast<double>(t.x), std::bit_cast<double>(t.c));
      check("public", {std::bit_cast<std::uint64_t>(stored), matpow::soft::Events()});
    }
  }
}

// --- The table of decided cases, read off the x87 ---

namespace cases = matpow::soft_cases;

// No software operation runs here: the x87 is held against the table's expected results, so a
// failure points at a table entry and not at the software format.
TEST_F(SoftAgainstX87, TheDecidedCasesAreTheX87s) {
  for (const cases::BinaryCase& c : cases::kBinaryCases) {
    // Whatever is not one of the three named operations runs as a division, so a new enumerator
    // needs its own branch.
    const X87Binary op = c.op == cases::Op::kAdd        ? x87::Add
                         : c.op == cases::Op::kSubtract ? x87::Subtract
                         : c.op == cases::Op::kMultiply ? x87::Multiply
                                                        : x87::Divide;
    const x87::Result r = op(c.a, c.b);
    EXPECT_EQ(Hex(r.value), Hex(c.result)) << c.proves;
    EXPECT_EQ(r.events, c.events) << c.proves;
  }
  for (const cases::StoreCase& c : cases::kStoreCases) {
    const x87::DoubleResult r = x87::ToDouble(c.a);
    EXPECT_EQ(Hex(r.bits), Hex(c.bits)) << c.proves;
    EXPECT_EQ(r.events, c.events) << c.proves;
  }
  for (const cases::LoadCase& c : cases::kLoadCases) {
    const x87::Result r = x87::FromDouble(c.bits);
    EXPECT_EQ(Hex(r.value), Hex(c.result)) << c.proves;
    EXPECT_EQ(r.events, c.events) << c.proves;
  }
  for (const cases::IntegerCase& c : cases::kIntegerCases) {
    const x87::DoubleResult r = x87::RoundToInt64(c.a);
    EXPECT_EQ(static_cast<std::int64_t>(r.bits), c.result) << c.proves;
    EXPECT_EQ(r.events, c.events) << c.proves;
  }
  for (const cases::CompareCase& c : cases::kCompareCases) {
    const x87::Ordered ordered = x87::CompareOrdered(c.a, c.b);
    const x87::Equality equality = x87::CompareEqual(c.a, c.b);
    EXPECT_EQ(ordered.less, c.less) << c.proves;
    EXPECT_EQ(ordered.less_equal, c.less_equal) << c.proves;
    EXPECT_EQ(equality.equal, c.equal) << c.proves;
    // The table holds one event mask for both comparisons, so it is matched against their union: a
    // quiet NaN's invalid event comes from the ordered one alone.
    EXPECT_EQ(ordered.events | equality.events, c.events) << c.proves;
  }
  for (const cases::TermCase& c : cases::kTermCases) {
    const x87::DoubleResult r =
        x87::Term(std::bit_cast<std::uint64_t>(c.a), std::bit_cast<std::uint64_t>(c.x),
                  std::bit_cast<std::uint64_t>(c.c));
    EXPECT_EQ(Hex(r.bits), Hex(c.bits)) << c.proves;
    EXPECT_EQ(r.events, c.events) << c.proves;
  }
}

}  // namespace

#endif
