// Raw operand bits through the software format. Every operation must give the same bits and
// events with the compiler's 128-bit integers and with the portable words; the term must
// equal its three steps; sums and products must not depend on the order of the operands, and
// a difference must be the sum with the negated operand. Where there is an x87, every result
// and event must also be the x87's.
//
// Input: byte 0 picks the operation (its value mod 9: add, subtract, multiply, divide, store
// into a double, fistp, the comparisons, load from a double, the term); the operands follow,
// little-endian, missing bytes taken as 0: two 10-byte extended values (8 bytes of
// significand, 2 of sign and exponent), one, or three 8-byte doubles.

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extended/soft_core.h"
#include "extended/test_operands.h"
#include "extended/x87_reference.h"
#include "tests/support/fuzz_check.h"

namespace {

namespace core = matpow::soft::core;
using matpow::soft::Value;

// Hands out the operands one after another from a single cursor, so the order of the calls decides
// which bytes each operand gets.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Builds the value from the lowest byte up; count may be at most 8, as a larger one would shift
  // past the 64 bits. The cursor moves on even beyond the end, where a byte counts as 0: with only
  // 34 left, Bytes(2) gives 0x0034, and with 34 12 it gives 0x1234.
  std::uint64_t Bytes(int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      if (at_ < size_) v |= static_cast<std::uint64_t>(data_[at_]) << (8 * i);
    }
    return v;
  }
  // No pattern is filtered out: a significand with its integer bit clear under a nonzero exponent
  // reaches the operations as it stands.
  Value Extended() {
    const std::uint64_t significand = Bytes(8);
    return {significand, static_cast<std::uint16_t>(Bytes(2))};
  }

 private:
  // Borrowed from the caller, so the buffer must outlive the reader.
  const std::uint8_t* data_;
  std::size_t size_;
  // Starts at 1 because byte 0 is the selector, which the entry point reads itself.
  std::size_t at_ = 1;
};

using matpow::soft_test::Hex;

// Compares bits, not numbers: +0 and -0 differ here, and two NaNs agree only with the same sign
// and significand.
bool Same(core::Outcome a, core::Outcome b) {
  return a.value.significand == b.value.significand &&
         a.value.sign_exponent == b.value.sign_exponent && a.events == b.events;
}

bool Same(core::DoubleOutcome a, core::DoubleOutcome b) {
  return a.bits == b.bits && a.events == b.events;
}

std::string Show(core::Outcome o) {
  return Hex(o.value) + " events " + std::to_string(o.events);
}

std::string Show(core::DoubleOutcome o) {
  return Hex(o.bits) + " events " + std::to_string(o.events);
}

#if defined(__SIZEOF_INT128__)
using Other = core::NativeWide;
#else
using Other = core::PortableWide;
#endif

// Takes op 0 to 3. The result of the portable words stays in `got`, so that one comparison after
// the switch can hold it against the x87.
void Binary(int op, Value a, Value b) {
  const std::string operands = Hex(a) + ", " + Hex(b);
  core::Outcome got{};
  switch (op) {
    case 0: {
      got = core::Add(a, b);
      FUZZ_CHECK(Same(got, core::Add(b, a)), operands + ": " + Show(got));
      break;
    }
    case 1: {
      got = core::Subtract(a, b);
      // A NaN b is left out because the flipped sign could survive into the NaN that comes back,
      // and the two results would then differ in that bit alone. A NaN in a is the same in both
      // calls and needs no exception.
      if (!core::IsNan(core::Classify(b))) {
        // Flips the sign bit only: 1, with 0x3FFF in this field, becomes -1 with 0xBFFF.
        const Value minus_b{b.significand, static_cast<std::uint16_t>(b.sign_exponent ^ 0x8000)};
        FUZZ_CHECK(Same(got, core::Add(a, minus_b)), operands + ": " + Show(got));
      }
      break;
    }
    case 2: {
      got = core::Multiply<core::PortableWide>(a, b);
      // Without a 128-bit integer type, Other is PortableWide itself, and the exchange of operands
      // below is the check that still compares two different calls.
      FUZZ_CHECK(Same(got, core::Multiply<Other>(a, b)), operands + ": " + Show(got));
      FUZZ_CHECK(Same(got, core::Multiply<core::PortableWide>(b, a)), operands + ": " + Show(got));
      break;
    }
    default: {
      got = core::Divide<core::PortableWide>(a, b);
      FUZZ_CHECK(Same(got, core::Divide<Other>(a, b)), operands + ": " + Show(got));
      break;
    }
  }
#if defined(MATPOW_HAVE_X87_REFERENCE)
  // Must pair each op with the same operation as the switch above; in both, whatever is left over
  // is the division.
  const matpow::x87::Result want = op == 0   ? matpow::x87::Add(a, b)
                                   : op == 1 ? matpow::x87::Subtract(a, b)
                                   : op == 2 ? matpow::x87::Multiply(a, b)
                                             : matpow::x87::Divide(a, b);
  FUZZ_CHECK(Same(got, core::Outcome{want.value, want.events}),
             operands + ": " + Show(got) + ", x87 " + Show(core::Outcome{want.value, want.events}));
#endif
}

}  // namespace

// An empty input has no selector byte to read, so it returns before data[0] is touched.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
#if defined(MATPOW_HAVE_X87_REFERENCE)
  // Comes before any reference operation, since the control word governs the precision and
  // rounding of the x87's results.
  matpow::x87::SetControlWord();
#endif
  Input in(data, size);
  // Selector byte 13, for example, gives 4, the store into a double.
  const int op = data[0] % 9;
  if (op < 4) {
    // Read in a statement of its own: the evaluation order of function arguments is unspecified,
    // so two reads inside the call could swap the operands from one compiler to another.
    const Value a = in.Extended();
    Binary(op, a, in.Extended());
    return 0;
  }
  switch (op) {
    case 4: {
      const Value a = in.Extended();
      const core::DoubleOutcome got = core::ToDouble(a);
#if defined(MATPOW_HAVE_X87_REFERENCE)
      const matpow::x87::DoubleResult want = matpow::x87::ToDouble(a);
      FUZZ_CHECK(Same(got, core::DoubleOutcome{want.bits, want.events}),
                 Hex(a) + ": " + Show(got) + ", x87 " + Hex(want.bits));
#endif
      (void)got;
      break;
    }
    case 5: {
      const Value a = in.Extended();
      // The integer travels as raw bits in a DoubleOutcome, which lets the same Same and Show
      // serve it.
      const core::DoubleOutcome got = core::RoundToInt64Bits(a);
#if defined(MATPOW_HAVE_X87_REFERENCE)
      const matpow::x87::DoubleResult want = matpow::x87::RoundToInt64(a);
      FUZZ_CHECK(Same(got, core::DoubleOutcome{want.bits, want.events}),
                 Hex(a) + ": " + Show(got) + ", x87 " + Hex(want.bits));
#endif
      (void)got;
      break;
    }
    case 6: {
      const Value a = in.Extended();
      const Value b = in.Extended();
      const core::Comparison ab = core::Compare(a, b, core::NanRule::kAsFcomi);
      const core::Comparison ba = core::Compare(b, a, core::NanRule::kAsFcomi);
      // Exchanging the operands must negate the order and keep the unordered flag; equal operands
      // give 0 both ways.
      FUZZ_CHECK(ab.unordered == ba.unordered && ab.order == -ba.order, Hex(a) + ", " + Hex(b));
#if defined(MATPOW_HAVE_X87_REFERENCE)
      const matpow::x87::Ordered ordered = matpow::x87::CompareOrdered(a, b);
      const matpow::x87::Equality equality = matpow::x87::CompareEqual(a, b);
      // Compared a second time because == follows fucomi: a quiet NaN raises the invalid event
      // under fcomi but not here, so each rule's events are checked against its own instruction.
      const core::Comparison quiet = core::Compare(a, b, core::NanRule::kAsFucomi);
      // The unordered flag is tested before the order, as a NaN makes all three relations false.
      FUZZ_CHECK((!ab.unordered && ab.order < 0) == ordered.less &&
                     (!ab.unordered && ab.order <= 0) == ordered.less_equal &&
                     ab.events == ordered.events &&
                     (!quiet.unordered && quiet.order == 0) == equality.equal &&
                     quiet.events == equality.events,
                 Hex(a) + ", " + Hex(b));
#endif
      break;
    }
    case 7: {
      const std::uint64_t bits = in.Bytes(8);
      const core::Outcome got = core::FromDouble(bits);
      // Exact: stored back, the same double (a NaN quieted).
      const core::DoubleOutcome back = core::ToDouble(got.value);
      // The fraction test separates a NaN from an infinity, which has the same exponent field but
      // must come back unchanged.
      const bool nan =
          (bits & 0x7FF0000000000000u) == 0x7FF0000000000000u && (bits & 0x000FFFFFFFFFFFFFu) != 0;
      // The load already quiets a signalling NaN, so the store back has no event to raise:
      // 7FF0000000000001 must return as 7FF8000000000001.
      FUZZ_CHECK(back.bits == (nan ? bits | 0x0008000000000000u : bits) && back.events == 0,
                 Hex(bits) + ": " + Show(got) + ", back " + Show(back));
#if defined(MATPOW_HAVE_X87_REFERENCE)
      const matpow::x87::Result want = matpow::x87::FromDouble(bits);
      FUZZ_CHECK(Same(got, core::Outcome{want.value, want.events}),
                 Hex(bits) + ": " + Show(got) + ", x87 " + Hex(want.value));
#endif
      break;
    }
    default: {
      // Declarators are initialised from left to right, so a, x and c take bytes 1-8, 9-16 and
      // 17-24 in that order.
      const std::uint64_t a = in.Bytes(8), x = in.Bytes(8), c = in.Bytes(8);
      const std::string operands = Hex(a) + " * " + Hex(x) + " + " + Hex(c);
      const core::DoubleOutcome got = core::Term<core::PortableWide>(a, x, c);
      FUZZ_CHECK(Same(got, core::Term<Other>(a, x, c)), operands + ": " + Show(got));
      // Both sides must agree in the events as well as the bits, so an event raised in the product
      // or the sum may not be lost on the way to the final store.
      FUZZ_CHECK(Same(got, core::TermBySteps<core::PortableWide>(a, x, c)),
                 operands + ": " + Show(got));
#if defined(MATPOW_HAVE_X87_REFERENCE)
      const matpow::x87::DoubleResult want = matpow::x87::Term(a, x, c);
      FUZZ_CHECK(Same(got, core::DoubleOutcome{want.bits, want.events}),
                 operands + ": " + Show(got) + ", x87 " + Hex(want.bits));
#endif
      break;
    }
  }
  return 0;
}
