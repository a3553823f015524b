#include "matrix/matrix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "matrix/matrix_test_support.h"
#include "matrix/power.h"
#include "matrix/reference_product.h"
#include "matrix/test_matrices.h"

namespace matpow::testing {
namespace {

const Extended kInf = Extended::Infinity();
// 2^1027, beyond the double range; -2^-1329, below its subnormals.
const Extended kBeyondDoubles = Extended::FromParts(1, 1027);
const Extended kBelowSubnormals = Extended::FromParts(1, -1329);

struct EdgeCase {
  const char* name;
  std::int32_t n;
  std::int32_t p;
  std::vector<Extended> elements;
  Outcome expected;
};

void PrintTo(const EdgeCase& edge, std::ostream* os) {
  *os << edge.name;
}

class EdgeCases : public MatricesTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCases, EndAsDescribed) {
  const EdgeCase& edge = GetParam();
  const Outcome outcome = RunSteps(edge.n, edge.p, edge.elements);
  EXPECT_EQ(outcome.step, edge.expected.step);
  EXPECT_EQ(outcome.kind, edge.expected.kind);
  EXPECT_EQ(Bits(outcome.c), Bits(edge.expected.c));
}

Outcome Result(std::vector<double> c) {
  return {"", "", std::move(c)};
}
Outcome Failure(const char* step, const char* kind) {
  return {step, kind, {}};
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, EdgeCases,
    ::testing::Values(
        EdgeCase{"EmptyMatrixNeedsNothing", 0, 2, {}, Result({})},
        EdgeCase{"NegativeDimension", -1, 2, {}, Failure("create", "ERangeError")},
        EdgeCase{"TwoToTheFirst", 1, 1, {2}, Result({2})},
        EdgeCase{"TwoSquared", 1, 2, {2}, Result({4})},
        EdgeCase{"TwoCubed", 1, 3, {2}, Result({8})},
        EdgeCase{"TwoToTheTenth", 1, 10, {2}, Result({1024})},
        EdgeCase{"TwoByTwoFirstPower", 2, 1, {1, 2, 3, 4}, Result({1, 2, 3, 4})},
        EdgeCase{"FirstPowerCopiesBits",
                 2,
                 1,
                 {-0.0, -kInf, 0x1p-1070, -3},
                 Result({-0.0, -std::numeric_limits<double>::infinity(), 0x1p-1070, -3})},
        EdgeCase{"TwoByTwoSquared", 2, 2, {1, 2, 3, 4}, Result({7, 10, 15, 22})},
        EdgeCase{"TwoByTwoCubed", 2, 3, {1, 2, 3, 4}, Result({37, 54, 81, 118})},
        EdgeCase{"SquareJustInsideTheRange", 1, 2, {1e154}, Result({0x1.1ccf385ebc8a0p+1023})},
        EdgeCase{"CubeBeyondTheRange", 1, 3, {1e154}, Failure("power", "EOverflow")},
        EdgeCase{"FirstStoreOverflows", 1, 2, {1e200}, Failure("power", "EOverflow")},
        // The complete sum of element [0][0] is 0, but its first partial sum is 1e400.
        EdgeCase{
            "PartialSumOverflows", 2, 2, {1e200, 1e200, -1e200, 0}, Failure("power", "EOverflow")},
        EdgeCase{"SquareUnderflowsToZero", 1, 2, {1e-200}, Result({0.0})},
        EdgeCase{
            "EnteredValueBeyondDoubles", 1, 2, {kBeyondDoubles}, Failure("store", "EOverflow")},
        // [0][0] is an infinity; the first term of [0][1] is that infinity times 0.
        EdgeCase{"InfinityTimesZero", 2, 2, {kInf, 0, 0, 1}, Failure("power", "EInvalidOp")},
        EdgeCase{
            "InfinitySquared", 1, 2, {kInf}, Result({std::numeric_limits<double>::infinity()})},
        EdgeCase{"ZerothPowerIsTheIdentity", 2, 0, {1, 2, 3, 4}, Result({1, 0, 0, 1})},
        EdgeCase{"ZerothPowerOfZeroIsTheIdentity", 1, 0, {0}, Result({1})},
        EdgeCase{"NegativePowerInverts", 1, -1, {2}, Result({0.5})},
        EdgeCase{"EmptyMatrixAnyPower", 0, INT_MIN, {}, Result({})}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// Integer matrices whose powers stay exact in doubles, against the same powers in integers.
using IntMatrix = std::vector<std::vector<std::int64_t>>;

IntMatrix IntPower(const IntMatrix& a, std::int32_t p) {
  IntMatrix power = a;
  for (std::int32_t m = 1; m < p; ++m) {
    IntMatrix next(a.size(), std::vector<std::int64_t>(a.size(), 0));
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < a.size(); ++j) {
        for (std::size_t k = 0; k < a.size(); ++k) next[i][j] += a[i][k] * power[k][j];
      }
    }
    power = next;
  }
  return power;
}

struct ExactMatrix {
  const char* name;
  IntMatrix a;
};

class ExactPowers : public MatricesTest,
                    public ::testing::WithParamInterface<std::tuple<ExactMatrix, std::int32_t>> {};

TEST_P(ExactPowers, MatchIntegerArithmetic) {
  const auto& [matrix, p] = GetParam();
  const auto n = static_cast<std::int32_t>(matrix.a.size());
  std::vector<Extended> elements;
  for (const auto& row : matrix.a) elements.insert(elements.end(), row.begin(), row.end());
  const IntMatrix expected = IntPower(matrix.a, p);
  std::vector<double> expected_c;
  for (const auto& row : expected) expected_c.insert(expected_c.end(), row.begin(), row.end());

  const Outcome outcome = RunSteps(n, p, elements);
  EXPECT_EQ(outcome.kind, "");
  EXPECT_EQ(Bits(outcome.c), Bits(expected_c));
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ExactPowers,
    ::testing::Combine(
        ::testing::Values(ExactMatrix{"Fibonacci", {{1, 1}, {1, 0}}},
                          // A cycle of five: its powers repeat with period 5 and cross row blocks.
                          ExactMatrix{"CyclicPermutation",
                                      {{0, 1, 0, 0, 0},
                                       {0, 0, 1, 0, 0},
                                       {0, 0, 0, 1, 0},
                                       {0, 0, 0, 0, 1},
                                       {1, 0, 0, 0, 0}}},
                          ExactMatrix{"SignedIntegers",
                                      {{1, -1, 0, 2, 0, 1},
                                       {0, 1, 1, 0, -1, 0},
                                       {1, 0, -1, 1, 0, 0},
                                       {0, 2, 0, 1, 1, -1},
                                       {-1, 0, 0, 0, 1, 1},
                                       {0, 1, -1, 0, 0, 1}}}),
        ::testing::Values(1, 2, 3, 4, 8, 9)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "ToThe" +
             std::to_string(std::get<1>(info.param));
    });

// FormPower against the plain loops on matrices whose sums round at almost every term,
// for dimensions around the row blocks.
TEST_F(MatricesTest, PowersMatchThePlainLoops) {
  std::mt19937_64 random(2024);
  for (const std::int32_t n : {1, 3, 4, 5, 9, 17}) {
    for (const std::int32_t p : {2, 3, 4, 7}) {
      const reference::Dense a = RandomMatrix(random, Mix::kUnit, n);
      const reference::PowerResult expected = reference::Power(a, p);
      ASSERT_EQ(expected.fault.kind, ProductFault::Kind::kNone);
      const Outcome outcome = RunSteps(n, p, Elements(a));
      EXPECT_EQ(outcome.kind, "");
      EXPECT_EQ(Bits(outcome.c), Bits(expected.c.values)) << "n = " << n << ", p = " << p;
      ReleaseMatrices();
    }
  }
}

TEST(ProductCount, IsTheMagnitudeLessOneAndFitsForEveryExponent) {
  EXPECT_EQ(ProductCount(0), 0);
  EXPECT_EQ(ProductCount(1), 0);
  EXPECT_EQ(ProductCount(-1), 0);
  EXPECT_EQ(ProductCount(2), 1);
  EXPECT_EQ(ProductCount(-2), 1);
  EXPECT_EQ(ProductCount(INT_MAX), 2147483646);
  EXPECT_EQ(ProductCount(INT_MIN), 2147483647);
}

// StoreElement rounds to nearest, ties to even, and fails only for finite values that
// leave the double range.
struct StoreCase {
  const char* name;
  Extended value;
  bool overflows;
  double stored;
};

void PrintTo(const StoreCase& store, std::ostream* os) {
  *os << store.name;
}

class StoreElementRounding : public MatricesTest,
                             public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreElementRounding, RoundsToNearestEven) {
  const StoreCase& store = GetParam();
  CreateMatrices(1);
  if (store.overflows) {
    EXPECT_THROW(StoreElement(0, 0, store.value), EOverflow);
    return;
  }
  StoreElement(0, 0, store.value);
  EXPECT_EQ(Bits(A.rows[0][0]), Bits(store.stored));
}

// Halfway between the largest double and the next power of two.
const Extended kHalfwayAboveLargest = Extended::FromParts(0xFFFFFFFFFFFFFC00, 960);

INSTANTIATE_TEST_SUITE_P(
    Matrices, StoreElementRounding,
    ::testing::Values(
        StoreCase{"TieGoesToEvenBelow", Extended(1.0) + 0x1p-53, false, 1.0},
        StoreCase{"TieGoesToEvenAbove", Extended(1.0) + 0x3p-53, false, 1.0 + 0x1p-51},
        StoreCase{"JustAboveTieRoundsUp", Extended(1.0) + 0x1p-53 + 0x1p-63, false, 1.0 + 0x1p-52},
        StoreCase{"JustBelowOverflowStaysFinite", kHalfwayAboveLargest - 0x1p960, false,
                  std::numeric_limits<double>::max()},
        StoreCase{"HalfwayPastLargestOverflows", kHalfwayAboveLargest, true, 0},
        StoreCase{"NegativeBeyondRangeOverflows", -kBeyondDoubles, true, 0},
        StoreCase{"InfinityIsStored", kInf, false, std::numeric_limits<double>::infinity()},
        StoreCase{"NegativeInfinityIsStored", -kInf, false,
                  -std::numeric_limits<double>::infinity()},
        StoreCase{"SubnormalKept", 0x1p-1070, false, 0x1p-1070},
        StoreCase{"BelowSubnormalsKeepsTheSign", -kBelowSubnormals, false, -0.0}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

// Every element is +0.0, and each row has cache lines of its own: the workers write
// neighbouring rows of C at the same time, and a line shared by two rows would pass between
// them at every store. The dimensions take a block below, just above and well above a large
// page.
TEST_F(MatricesTest, CreatedMatricesAreZeroWithRowsOnLinesOfTheirOwn) {
  for (const std::int32_t n : {1, 5, 513, 1024}) {
    SCOPED_TRACE(n);
    CreateMatrices(n);
    for (const Matrix* m : {&A, &B, &C}) {
      ASSERT_EQ(m->n, n);
      for (std::int32_t i = 0; i < n; ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(m->rows[i]);
        ASSERT_EQ(start % 64, 0u) << "row " << i;
        if (i > 0) {
          const auto end = reinterpret_cast<std::uintptr_t>(m->rows[i - 1] + n);
          ASSERT_GE(start, (end + 63) / 64 * 64) << "row " << i;
        }
        for (std::int32_t j = 0; j < n; ++j) ASSERT_EQ(Bits(m->rows[i][j]), Bits(0.0));
#if defined(__SANITIZE_ADDRESS__)
        // A kernel that runs past the row's end is caught by the sanitizer.
        ASSERT_TRUE(__asan_address_is_poisoned(m->rows[i] + n)) << "row " << i;
        ASSERT_FALSE(__asan_address_is_poisoned(m->rows[i] + n - 1)) << "row " << i;
#endif
      }
    }
    ReleaseMatrices();
  }
}

// The pages are taken on a thread of their own while the elements are stored: every store is
// kept, every other element stays +0.0, and the release waits for the thread, at every kind
// of exponent.
TEST_F(MatricesTest, StoresMadeWhilePagesArePreparedAreKept) {
  constexpr std::int32_t n = 600;
  for (const std::int32_t p : {1, 2, 3, -1, -3}) {
    SCOPED_TRACE(p);
    CreateMatrices(n);
    PreparePages(p);
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = i % 7; j < n; j += 7) {
        StoreElement(i, j, Extended::FromInt32(i * n + j + 1));
      }
    }
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        const double expected = j % 7 == i % 7 ? i * n + j + 1 : 0.0;
        ASSERT_EQ(Bits(A.rows[i][j]), Bits(expected)) << i << ", " << j;
        ASSERT_EQ(Bits(B.rows[i][j]), Bits(0.0));
        ASSERT_EQ(Bits(C.rows[i][j]), Bits(0.0));
      }
    }
    ReleaseMatrices();
  }
}

// The matrices take 3 (n + 1) equal blocks; one byte short of them all, none is taken.
TEST_F(MatricesTest, BudgetMustHoldEveryBlock) {
  constexpr std::int32_t n = 3;
  const std::uint64_t all = std::uint64_t{3} * (n + 1) * Footprint(sizeof(double) * n);
  MemoryBudget short_by_one(all - 1);
  EXPECT_THROW(CreateMatrices(n, short_by_one), EOutOfMemory);
  EXPECT_EQ(short_by_one.Remaining(), all - 1);
  EXPECT_EQ(A.rows, nullptr);
  MemoryBudget exact(all);
  CreateMatrices(n, exact);
  EXPECT_EQ(exact.Remaining(), 0u);
  EXPECT_EQ(C.n, n);
}

// 268,435,454 doubles and their header still fit a signed 32-bit byte count; one more does
// not, and that is found before any memory is asked for, even with none to give.
TEST_F(MatricesTest, BlockSizeLimitComesBeforeMemory) {
  MemoryBudget none(0);
  EXPECT_THROW(CreateMatrices(268435455, none), ERangeError);
  EXPECT_EQ(A.rows, nullptr);
  EXPECT_THROW(CreateMatrices(268435454, none), EOutOfMemory);
  EXPECT_EQ(A.rows, nullptr);
  EXPECT_THROW(CreateMatrices(INT_MAX), ERangeError);
  EXPECT_EQ(A.rows, nullptr);
}

TEST_F(MatricesTest, NegativeDimensionCreatesNothing) {
  MemoryBudget plenty(MemoryBudget::kUnlimited);
  EXPECT_THROW(CreateMatrices(INT_MIN, plenty), ERangeError);
  EXPECT_EQ(A.rows, nullptr);
  EXPECT_EQ(B.rows, nullptr);
  EXPECT_EQ(C.rows, nullptr);
}

TEST_F(MatricesTest, ReleaseWithoutCreationIsHarmless) {
  ReleaseMatrices();
  ReleaseMatrices();
  EXPECT_EQ(A.n, 0);
}

TEST_F(MatricesTest, NegativePowerLeavesTheInverseInA) {
  const Outcome outcome = RunSteps(2, -1, {0, 2, 4, 0});
  ASSERT_EQ(outcome.kind, "");
  const std::vector<double> inverse{0, 0.25, 0.5, 0};
  EXPECT_EQ(Bits(outcome.c), Bits(inverse));
  EXPECT_EQ(Bits(std::vector<double>{A.rows[0][0], A.rows[0][1], A.rows[1][0], A.rows[1][1]}),
            Bits(inverse));
}

}  // namespace
}  // namespace matpow::testing
