// FormPower with exponents far beyond what stepping through every power could reach in a
// test: the powers of these matrices repeat, and the result must be the one the plain loops
// give at the equivalent small exponent.

#include "matrix/power.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "matrix/matrix_test_support.h"
#include "matrix/reference_product.h"

namespace matpow::testing {
namespace {

using reference::Dense;

// Where the powers of a start to repeat: power `start + period` equals power `start`.
struct Orbit {
  std::int64_t start;
  std::int64_t period;
};

// The smallest exponent with the same power as p.
std::int64_t Equivalent(std::int64_t p, Orbit orbit) {
  if (p < orbit.start + orbit.period) return p;
  return orbit.start + (p - orbit.start) % orbit.period;
}

// The orbit found by the plain loops themselves: every power kept until one comes back.
Orbit OrbitOfThePlainLoops(const Dense& a, std::int64_t limit) {
  std::map<std::vector<std::uint64_t>, std::int64_t> seen;
  Dense power(a);
  seen.emplace(Bits(power.values), 1);
  for (std::int64_t m = 2; m <= limit; ++m) {
    Dense next(a.n);
    EXPECT_EQ(reference::Product(a.table(), power.table(), next.table(), a.n), ProductFault{});
    const auto [at, fresh] = seen.emplace(Bits(next.values), m);
    if (!fresh) return {at->second, m - at->second};
    power.values = next.values;
  }
  ADD_FAILURE() << "the powers do not repeat within " << limit << " steps";
  return {1, 1};
}

Dense Permutation(const std::vector<std::int32_t>& image) {
  const auto n = static_cast<std::int32_t>(image.size());
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) a.at(i, image[static_cast<std::size_t>(i)]) = 1.0;
  return a;
}

Dense Transposed(const Dense& a) {
  Dense t(a.n);
  for (std::int32_t i = 0; i < a.n; ++i) {
    for (std::int32_t j = 0; j < a.n; ++j) t.at(j, i) = a.at(i, j);
  }
  return t;
}

Dense Identity(std::int32_t n) {
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) a.at(i, i) = 1.0;
  return a;
}

// Positive rows summing to about 1: the powers converge, to a fixed point or a short cycle
// of last-place differences.
Dense Stochastic(std::int32_t n) {
  std::mt19937_64 random(n);
  std::uniform_real_distribution<double> weight(0.1, 1.0);
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::int32_t j = 0; j < n; ++j) sum += a.at(i, j) = weight(random);
    for (std::int32_t j = 0; j < n; ++j) a.at(i, j) /= sum;
  }
  return a;
}

// Small entries: the powers shrink through the subnormals to zero.
Dense Contracting(std::int32_t n) {
  std::mt19937_64 random(n + 100);
  std::uniform_real_distribution<double> entry(-0.3, 0.3);
  Dense a(n);
  for (double& v : a.values) v = entry(random) / n;
  return a;
}

// Strictly upper triangular: power n and all later ones are exactly zero.
Dense Nilpotent(std::int32_t n) {
  std::mt19937_64 random(n + 200);
  std::uniform_real_distribution<double> entry(-2.0, 2.0);
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j) a.at(i, j) = entry(random);
  }
  return a;
}

// Cycles of 3, 4 and 5 over and over, the rest fixed: order 60.
Dense CyclesOf345(std::int32_t n) {
  std::vector<std::int32_t> image(static_cast<std::size_t>(n));
  std::int32_t i = 0;
  for (const std::int32_t length : {3, 4, 5, 3, 4, 5, 5, 4, 3}) {
    for (std::int32_t l = 0; l < length; ++l) {
      const std::int32_t row = i + l;
      image[static_cast<std::size_t>(row)] = i + (l + 1) % length;
    }
    i += length;
  }
  for (; i < n; ++i) image[static_cast<std::size_t>(i)] = i;
  return Permutation(image);
}

// Fixed points, then one cycle of `length` in the last rows.
Dense CycleAtTheEnd(std::int32_t n, std::int32_t length) {
  std::vector<std::int32_t> image(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) image[static_cast<std::size_t>(i)] = i;
  const std::int32_t first = n - length;
  for (std::int32_t l = 0; l < length; ++l) {
    const std::int32_t row = first + l;
    image[static_cast<std::size_t>(row)] = first + (l + 1) % length;
  }
  return Permutation(image);
}

// A 3-cycle beside a shift of 4: the powers repeat with period 3 from power 4 on.
Dense CycleBesideShift() {
  Dense a(7);
  a.at(0, 1) = a.at(1, 2) = a.at(2, 0) = 1.0;
  a.at(3, 4) = a.at(4, 5) = a.at(5, 6) = 1.0;
  return a;
}

// An exchange of two beside a shift of two: period 2 from power 2 on.
Dense SwapBesideShift() {
  Dense a(4);
  a.at(0, 1) = a.at(1, 0) = a.at(2, 3) = 1.0;
  return a;
}

struct PowerCase {
  const char* name;
  Dense a;
  std::int32_t p;
  // Known in advance, or with period 0 to be found by the plain loops.
  Orbit orbit;
};

void PrintTo(const PowerCase& power, std::ostream* os) {
  *os << power.name;
}

class LargeExponents : public MatricesTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(LargeExponents, GiveThePowerOfTheEquivalentExponent) {
  const PowerCase& power = GetParam();
  const Orbit orbit = power.orbit.period != 0 ? power.orbit : OrbitOfThePlainLoops(power.a, 20000);
  const std::int64_t exponent = Equivalent(power.p, orbit);
  const reference::PowerResult expected = reference::Power(power.a, exponent);
  ASSERT_EQ(expected.fault.kind, ProductFault::Kind::kNone);
  const Outcome outcome = RunSteps(power.a.n, power.p, Elements(power.a));
  EXPECT_EQ(outcome.kind, "");
  EXPECT_EQ(Bits(outcome.c), Bits(expected.c.values)) << "equivalent exponent " << exponent;
}

INSTANTIATE_TEST_SUITE_P(
    Power, LargeExponents,
    ::testing::Values(
        PowerCase{"IdentityIsAFixedPointAtOnce", Identity(5), INT_MAX, {1, 1}},
        PowerCase{"LargeIdentityIsAFixedPointAtOnce", Identity(70), INT_MAX, {1, 1}},
        // Cycles of 3 and 5: order 15.
        PowerCase{"PermutationOfOrder15", Permutation({1, 2, 0, 4, 5, 6, 7, 3}), INT_MAX, {1, 15}},
        PowerCase{"PermutationOfOrder15EndingOnTheIdentity",
                  Permutation({1, 2, 0, 4, 5, 6, 7, 3}),
                  15 * 143165576,
                  {1, 15}},
        PowerCase{"SevenCycle", Permutation({1, 2, 3, 4, 5, 6, 0}), INT_MAX - 1, {1, 7}},
        PowerCase{"PeriodAfterAPrePeriod", CycleBesideShift(), INT_MAX, {4, 3}},
        PowerCase{"LargeNilpotentVanishes", Nilpotent(70), INT_MAX, {70, 1}},
        // Cycles of 3, 4 and 5 among 200: period 60, found with the saved copy at any size.
        PowerCase{"LargePermutationOfOrder60", CyclesOf345(200), INT_MAX, {1, 60}},
        // Powers equal in all rows but the last few: the comparisons look there first.
        PowerCase{"CycleAfterFixedPoints", CycleAtTheEnd(100, 7), INT_MAX, {1, 7}},
        PowerCase{"StochasticConverges", Stochastic(6), INT_MAX, {0, 0}},
        PowerCase{"LargerStochasticConverges", Stochastic(40), 1000000007, {0, 0}},
        PowerCase{"ContractingVanishes", Contracting(5), INT_MAX, {0, 0}},
        // Up to 4 × 4 the powers are formed in local arrays, with the same early finish.
        PowerCase{"SmallThreeCycle", Permutation({1, 2, 0}), INT_MAX, {1, 3}},
        PowerCase{"SmallSwapBesideShift", SwapBesideShift(), INT_MAX, {2, 2}},
        PowerCase{"SmallStochasticConverges", Stochastic(3), INT_MAX, {0, 0}},
        PowerCase{"SmallContractingVanishes", Contracting(4), INT_MAX - 2, {0, 0}}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return info.param.name; });

// The inverse of a permutation is its transpose, exactly; its powers repeat as the
// permutation's do, and -2^31 needs all 32 bits of the exponent's magnitude. A small one, and
// one large enough that the saved power is what finds the repetition.
TEST_F(MatricesTest, NegativePowerOfAPermutationRepeatsToo) {
  struct Case {
    const char* name;
    Dense a;
    Orbit orbit;
  };
  const Case cases[] = {
      {"8 x 8, cycles of 3 and 5", Permutation({1, 2, 0, 4, 5, 6, 7, 3}), {1, 15}},
      {"200 x 200, cycles of 3, 4 and 5", CyclesOf345(200), {1, 60}},
  };
  for (const Case& c : cases) {
    const std::int64_t exponent = Equivalent(std::int64_t{1} << 31, c.orbit);
    const reference::PowerResult expected = reference::Power(Transposed(c.a), exponent);
    const Outcome outcome = RunSteps(c.a.n, INT_MIN, Elements(c.a));
    EXPECT_EQ(outcome.kind, "") << c.name;
    EXPECT_EQ(Bits(outcome.c), Bits(expected.c.values)) << c.name;
    ReleaseMatrices();
  }
}

// Powers that never repeat: every step is taken, and the entries are exact integers.
TEST_F(MatricesTest, ShearNeverRepeats) {
  constexpr std::int32_t p = 100000;
  const Outcome outcome = RunSteps(2, p, {1, 1, 0, 1});
  EXPECT_EQ(outcome.kind, "");
  EXPECT_EQ(Bits(outcome.c), Bits(std::vector<double>{1, p, 0, 1}));
}

// Growing powers still fail where the steps overflow, however large the exponent.
struct FailingCase {
  const char* name;
  std::vector<Extended> elements;
  std::int32_t p;
};

void PrintTo(const FailingCase& failing, std::ostream* os) {
  *os << failing.name;
}

class GrowingPowers : public MatricesTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(GrowingPowers, StillOverflow) {
  const FailingCase& failing = GetParam();
  const Outcome outcome = RunSteps(2, failing.p, failing.elements);
  EXPECT_EQ(outcome.step, "power");
  EXPECT_EQ(outcome.kind, "EOverflow");
}

INSTANTIATE_TEST_SUITE_P(
    Power, GrowingPowers,
    ::testing::Values(FailingCase{"Doubling", {2, 0, 0, 1}, INT_MAX},
                      FailingCase{"InverseOfHalving", {0.5, 0, 0, 1}, INT_MIN}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return info.param.name; });

// With no memory left for the saved copy the cycle goes unnoticed and every step is taken;
// the result is the same.
TEST_F(MatricesTest, PowersWithoutTheSavedCopy) {
  const Dense a = Permutation({1, 2, 0, 4, 5, 6, 7, 3});
  constexpr std::int32_t p = 100001;
  MemoryBudget matrices_only(3 * (static_cast<std::uint64_t>(a.n) + 1) *
                             Footprint(sizeof(double) * static_cast<std::size_t>(a.n)));
  CreateMatrices(a.n, matrices_only);
  for (std::int32_t i = 0; i < a.n; ++i) {
    for (std::int32_t j = 0; j < a.n; ++j) StoreElement(i, j, a.at(i, j));
  }
  FormPower(p);
  const reference::PowerResult expected = reference::Power(a, Equivalent(p, {1, 15}));
  std::vector<double> c;
  for (std::int32_t i = 0; i < a.n; ++i) c.insert(c.end(), C.rows[i], C.rows[i] + a.n);
  EXPECT_EQ(Bits(c), Bits(expected.c.values));
}

// The products a power forms, counted before each one, and the power's result.
std::int64_t products_counted = 0;

void CountProduct(std::int64_t products_done) {
  products_counted = products_done + 1;
}

struct Counted {
  Outcome outcome;
  std::int64_t products;
};

Counted CountedRun(const Dense& a, std::int32_t p) {
  products_counted = 0;
  SetProductAction(CountProduct);
  Counted counted{RunSteps(a.n, p, Elements(a)), 0};
  counted.products = products_counted;
  SetProductAction(nullptr);
  ReleaseMatrices();
  return counted;
}

// `a` in the top left corner of an n x n matrix, fixed points after it: its powers are those
// of `a` beside the identity, for an `a` without negative elements (no -0.0 sum to meet the
// +0.0 terms of the corner's zero columns).
Dense BesideFixedPoints(const Dense& a, std::int32_t n) {
  Dense b(n);
  for (std::int32_t i = 0; i < a.n; ++i) {
    for (std::int32_t j = 0; j < a.n; ++j) b.at(i, j) = a.at(i, j);
  }
  for (std::int32_t i = a.n; i < n; ++i) b.at(i, i) = 1.0;
  return b;
}

// The corner of C that BesideFixedPoints put `a` in.
std::vector<double> Corner(const std::vector<double>& c, std::int32_t n, std::int32_t size) {
  std::vector<double> corner;
  for (std::int32_t i = 0; i < size; ++i) {
    for (std::int32_t j = 0; j < size; ++j)
      corner.push_back(c[static_cast<std::size_t>(i) * n + j]);
  }
  return corner;
}

// The products of a search for a repeated power: the square, then a step at a time, each
// power compared with the one before it and with the one saved at 2, 4, 8, ...; from a match
// at distance L only (p - m) mod L more steps. Small matrices are powered in local arrays and
// larger ones in the matrices: the same matrix beside fixed points must take as many products
// there, and none more than the count given.
struct StepsCase {
  const char* name;
  Dense a;  // at most 4 x 4, without negative elements
  std::int32_t p;
  std::int64_t products;
};

void PrintTo(const StepsCase& search, std::ostream* os) {
  *os << search.name;
}

class RepeatedPowers : public MatricesTest, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(RepeatedPowers, TakeAsManyProductsInLocalArraysAsInTheMatrices) {
  const StepsCase& search = GetParam();
  const Counted local = CountedRun(search.a, search.p);
  EXPECT_EQ(local.outcome.kind, "");
  EXPECT_EQ(local.products, search.products);
  constexpr std::int32_t kMatrices = 8;
  const Counted matrices = CountedRun(BesideFixedPoints(search.a, kMatrices), search.p);
  EXPECT_EQ(matrices.outcome.kind, "");
  EXPECT_EQ(matrices.products, search.products);
  EXPECT_EQ(Bits(Corner(matrices.outcome.c, kMatrices, search.a.n)), Bits(local.outcome.c));
}

INSTANTIATE_TEST_SUITE_P(
    Power, RepeatedPowers,
    ::testing::Values(
        // The square equals the matrix itself.
        StepsCase{"FixedPointAtTheSquare", Identity(3), INT_MAX, 1},
        // Power 4 is zero: found by the comparison with power 4 at the step to 5.
        StepsCase{"FixedPointAfterSteps", Nilpotent(4), INT_MAX, 4},
        // Period 3 from power 1: power 7 matches the one saved at 4, and 2^31 - 8 more steps
        // are a whole number of periods.
        StepsCase{"ThreeCycle", Permutation({1, 2, 0}), INT_MAX, 6},
        StepsCase{"ThreeCycleWithStepsAfterTheMatch", Permutation({1, 2, 0}), INT_MAX - 1, 8},
        // Period 2 from power 2: power 4 matches the one saved at 2.
        StepsCase{"PeriodAfterAPrePeriod", SwapBesideShift(), INT_MAX, 4},
        // Period 4: no match with the power saved at 2, power 8 matches the one saved at 4.
        StepsCase{"FourCycleFoundByTheSecondSave", Permutation({1, 2, 3, 0}), INT_MAX, 10},
        // The exponent ends before the repetition is seen.
        StepsCase{"ExponentBeforeTheMatch", Permutation({1, 2, 3, 0}), 5, 4},
        // Powers that converge, until they repeat in their last places.
        StepsCase{"ConvergingPowers", Stochastic(4), INT_MAX, 27}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return info.param.name; });

// A growing power overflows at the same product in local arrays as in the matrices: the
// search takes no step beyond the faulting one and leaves none out before it. 2^1024 is the
// first power beyond the doubles, formed by product 1023.
Dense Diagonal(const std::vector<double>& diagonal) {
  Dense a(static_cast<std::int32_t>(diagonal.size()));
  for (std::int32_t i = 0; i < a.n; ++i) a.at(i, i) = diagonal[static_cast<std::size_t>(i)];
  return a;
}

class FaultingPowers : public MatricesTest, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(FaultingPowers, OverflowAtTheSameProductInLocalArraysAsInTheMatrices) {
  const StepsCase& fault = GetParam();
  const Counted local = CountedRun(fault.a, fault.p);
  EXPECT_EQ(local.outcome.kind, "EOverflow");
  EXPECT_EQ(local.products, fault.products);
  const Counted matrices = CountedRun(BesideFixedPoints(fault.a, 8), fault.p);
  EXPECT_EQ(matrices.outcome.kind, "EOverflow");
  EXPECT_EQ(matrices.products, fault.products);
}

INSTANTIATE_TEST_SUITE_P(
    Power, FaultingPowers,
    ::testing::Values(StepsCase{"Doubling", Diagonal({2, 1}), INT_MAX, 1023},
                      StepsCase{"InverseOfHalving", Diagonal({0.5, 1}), INT_MIN, 1023}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return info.param.name; });

// Without room for the saved power only a fixed point ends the steps early; the others are
// all taken, to the same result.
TEST_F(MatricesTest, WithoutTheSavedPowerOnlyAFixedPointEndsTheStepsEarly) {
  struct Case {
    const char* name;
    Dense a;
    std::int32_t p;
    std::int64_t products;
  };
  constexpr std::int32_t n = 8;
  const Case cases[] = {
      {"three-cycle", BesideFixedPoints(Permutation({1, 2, 0}), n), 1000, 999},
      {"fixed point after steps", BesideFixedPoints(Nilpotent(4), n), INT_MAX, 4},
  };
  for (const Case& c : cases) {
    MemoryBudget matrices_only(3 * (static_cast<std::uint64_t>(n) + 1) *
                               Footprint(sizeof(double) * static_cast<std::size_t>(n)));
    SetHarnessBudget(&matrices_only);
    const Counted counted = CountedRun(c.a, c.p);
    SetHarnessBudget(nullptr);
    EXPECT_EQ(counted.outcome.kind, "") << c.name;
    EXPECT_EQ(counted.products, c.products) << c.name;
    const Counted with_room = CountedRun(c.a, c.p);
    EXPECT_EQ(Bits(counted.outcome.c), Bits(with_room.outcome.c)) << c.name;
  }
}

}  // namespace
}  // namespace matpow::testing
