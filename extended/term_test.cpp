// The product's term and its fault events: the term's bits are those of the extended
// operations it stands for, its events are the x87's (or the software term's) sticky events,
// and the events told from the value agree with them.

#include "extended/term.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "extended/extended.h"

namespace matpow {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct TermCase {
  const char* name;
  double a;
  double x;
  double c;
  unsigned faults;  // the fault events the term raises
};

void PrintTo(const TermCase& term, std::ostream* os) {
  *os << term.name;
}

class TermTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(TermTest, BitsAreThoseOfTheExtendedOperations) {
  const TermCase& term = GetParam();
  const double expected =
      static_cast<double>(Extended(term.a) * Extended(term.x) + Extended(term.c));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(Term(HoldFactor(term.a), term.x, term.c)),
            std::bit_cast<std::uint64_t>(expected));
}

TEST_P(TermTest, EventsAreRaisedAndToldFromTheValueAlike) {
  const TermCase& term = GetParam();
  TermEvents::Clear();
  EXPECT_FALSE(TermEvents::Faulted());
  const double value = Term(HoldFactor(term.a), term.x, term.c);
  EXPECT_EQ(TermEvents::Faulted(), term.faults != 0);
  EXPECT_EQ(ExtendedEvents() & kTermFaults, term.faults);
  EXPECT_EQ(TermFaultOf(term.a, term.x, term.c, value), term.faults);
  TermEvents::Clear();
  EXPECT_FALSE(TermEvents::Faulted());
}

INSTANTIATE_TEST_SUITE_P(
    Term, TermTest,
    ::testing::Values(
        // A product with bits far below the sum's last place: each rounding has work to do.
        TermCase{"ProductBitsBelowTheSum", 1.0 + 0x1p-52, 0x1p-53 + 0x1p-64, 1.0, 0},
        TermCase{"ExactSmallIntegers", 3.0, 4.0, 5.0, 0},
        TermCase{"CancellationToPositiveZero", 2.0, 3.0, -6.0, 0},
        TermCase{"SubnormalProduct", 0x1p-1060, 0x1p-10, 0.0, 0},
        TermCase{"InfinityTimesZero", kInf, 0.0, 1.0, kEventInvalid},
        TermCase{"InfinitiesOfOppositeSign", kInf, 1.0, -kInf, kEventInvalid},
        TermCase{"InfiniteOperandNoFault", kInf, 2.0, 1.0, 0},
        TermCase{"FiniteSumOverflowsAtTheStore", 0x1p1000, 0x1p1000, 0.0, kEventOverflow},
        TermCase{"LargestSumOverflowsByTheProduct", 0x1p1023, 1.0, 0x1.fffffffffffffp1023,
                 kEventOverflow}),
    [](const ::testing::TestParamInfo<TermCase>& info) { return info.param.name; });

// The events are sticky: a faulting term is still seen after later ordinary ones, as a kernel
// looks once after a run of terms.
TEST(TermEvents, StayUntilCleared) {
  // Operands and results in memory, as a kernel's are: constants would be folded, and a term
  // whose value nothing reads need not be formed.
  volatile double large = 0x1p1000;
  volatile double ordinary = 1.5;
  volatile double sink = 0.0;
  TermEvents::Clear();
  sink = Term(HoldFactor(large), large, 0.0);
  for (int k = 0; k < 8; ++k) sink = Term(HoldFactor(ordinary), ordinary, sink);
  EXPECT_TRUE(TermEvents::Faulted());
  TermEvents::Clear();
  EXPECT_FALSE(TermEvents::Faulted());
}

}  // namespace
}  // namespace matpow
