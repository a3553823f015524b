// Every way of forming a product, the dispatcher and each kernel by name, against the plain
// loops; and the terms of the kernels that use the fused multiply-add (AVX-512, portable),
// lane by lane, against the extended term on data chosen to make the fused result differ
// from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "extended/extended.h"
#include "matrix/kernel_list.h"
#include "matrix/kernel_test_support.h"
#include "matrix/matrix_test_support.h"
#include "matrix/product.h"
#include "matrix/product_plan.h"
#include "matrix/product_test_support.h"
#include "matrix/reference_product.h"
#include "matrix/test_matrices.h"
#include "matrix/zero_terms.h"

namespace matpow::testing {
namespace {

using reference::Dense;
using Kind = ProductFault::Kind;

// The term as the plain loops form it: on the x87, or by the software multiplication and
// addition (not the software term the portable kernel calls).
double ExtendedTerm(double a, double x, double c) {
  return static_cast<double>(Extended(a) * Extended(x) + Extended(c));
}

// A fast generator (splitmix64): the differential test needs 10^8 terms in a few seconds.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double Unit() { return static_cast<double>(static_cast<std::int64_t>(Next()) >> 10) * 0x1p-53; }
  std::int32_t Below(std::int32_t bound) {
    return static_cast<std::int32_t>((Next() >> 33) % static_cast<std::uint64_t>(bound));
  }
  // A double from a random sign and significand and the given biased exponent field.
  double WithExponent(std::int32_t field) {
    const std::uint64_t bits =
        (Next() & 0x800fffffffffffffULL) | (static_cast<std::uint64_t>(field) << 52);
    return std::bit_cast<double>(bits);
  }

 private:
  std::uint64_t state_;
};

std::int32_t ExponentField(double v) {
  return static_cast<std::int32_t>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff);
}

// One left factor and eight right factors and running sums.
struct Lanes {
  double a;
  double x[8];
  double c[8];
};

using Maker = void (*)(Random&, Lanes&);

void Uniform(Random& random, Lanes& lanes) {
  lanes.a = random.Unit();
  for (int l = 0; l < 8; ++l) {
    lanes.x[l] = random.Unit();
    lanes.c[l] = 4 * random.Unit();
  }
}

// Signs and exponents over the whole double range, subnormals included; half of the sums
// are placed near the size of the product so that the two meet.
void WholeRange(Random& random, Lanes& lanes) {
  lanes.a = random.WithExponent(random.Below(2047));
  for (int l = 0; l < 8; ++l) {
    lanes.x[l] = random.WithExponent(random.Below(2047));
    const std::int32_t product = ExponentField(lanes.a) + ExponentField(lanes.x[l]) - 1023;
    const std::int32_t near = product - 3 + random.Below(7);
    lanes.c[l] = random.Next() % 2 != 0 && near >= 0 && near <= 2046
                     ? random.WithExponent(near)
                     : random.WithExponent(random.Below(2047));
  }
}

// Integers, small ones (many zeros and exact sums) and large ones (sums beyond 2^53).
void Integers(Random& random, Lanes& lanes) {
  const bool small = random.Next() % 2 != 0;
  const auto integer = [&](std::int32_t bits) {
    return static_cast<double>(static_cast<std::int64_t>(random.Next()) >> (64 - bits));
  };
  lanes.a = small ? integer(4) : integer(27);
  for (int l = 0; l < 8; ++l) {
    lanes.x[l] = small ? integer(4) : integer(27);
    lanes.c[l] = small ? integer(6) : integer(56);
  }
}

// Sums that the term cancels: c within a few units of the last place of -RN(a·x).
void Cancelling(Random& random, Lanes& lanes) {
  lanes.a = std::ldexp(random.Unit(), random.Below(61) - 30);
  for (int l = 0; l < 8; ++l) {
    lanes.x[l] = std::ldexp(random.Unit(), random.Below(61) - 30);
    double c = -(lanes.a * lanes.x[l]);
    for (std::int32_t step = random.Below(9) - 4; step != 0; step += step > 0 ? -1 : 1) {
      c = std::nextafter(c, step > 0 ? kInf : -kInf);
    }
    lanes.c[l] = c;
  }
}

// Products and sums from a little above the smallest normal down into the subnormals.
void NearSubnormal(Random& random, Lanes& lanes) {
  const std::int32_t a_field = 1 + random.Below(1022);
  lanes.a = random.WithExponent(a_field);
  for (int l = 0; l < 8; ++l) {
    // Product exponent field a + x - 1023 between about -60 and 60.
    const std::int32_t x_field = 1023 - a_field - 60 + random.Below(121);
    lanes.x[l] = x_field >= 1 && x_field <= 2046 ? random.WithExponent(x_field)
                                                 : random.WithExponent(1 + random.Below(100));
    lanes.c[l] = random.Next() % 4 == 0 ? 0.0 : random.WithExponent(random.Below(60));
  }
}

// Products and sums near the largest double.
void NearOverflow(Random& random, Lanes& lanes) {
  const std::int32_t a_field = 1023 + random.Below(1024);
  lanes.a = random.WithExponent(a_field);
  for (int l = 0; l < 8; ++l) {
    // Product exponent between 1017 and 1024.
    const std::int32_t x_field = 3063 - a_field + random.Below(8);
    lanes.x[l] = random.WithExponent(x_field > 2046 ? 2046 : x_field);
    lanes.c[l] = random.WithExponent(2040 + random.Below(7));
  }
}

// The double rounding's own cases: a·x is half a unit of c's last place (or one and a half),
// give or take a few units of a·x's last place, so that a·x + c lies just beside a midpoint
// of c and its neighbour; the x87's 64-bit sum lands on the midpoint and its tie goes to the
// even neighbour, where the fused result goes to the nearer one.
void NearTies(Random& random, Lanes& lanes) {
  const std::int32_t c_field = 1023 - 500 + random.Below(1001);
  const double half_unit = std::ldexp(1.0, c_field - 1023 - 53) * (random.Next() % 4 == 0 ? 3 : 1);
  lanes.a = random.Next() % 2 != 0 ? half_unit : -half_unit;
  for (int l = 0; l < 8; ++l) {
    const std::int32_t k = random.Below(17) - 8;
    lanes.x[l] = k >= 0 ? 1.0 + k * 0x1p-52 : 1.0 + k * 0x1p-53;
    lanes.c[l] = random.WithExponent(c_field);
  }
}

struct TermCategory {
  const char* name;
  Maker make;
};

const TermCategory kCategories[] = {
    {"uniform", Uniform},       {"whole_range", WholeRange},       {"integers", Integers},
    {"cancelling", Cancelling}, {"near_subnormal", NearSubnormal}, {"near_overflow", NearOverflow},
    {"near_ties", NearTies},
};

// The terms of the whole test: 10^8, 10^7 when sampled; MATPOW_DIFF_TERMS sets
// another number for a longer run by hand.
std::int64_t DifferentialTerms() {
  if (const char* text = std::getenv("MATPOW_DIFF_TERMS")) {
    const long long terms = std::atoll(text);
    if (terms > 0) return terms;
  }
  return kSampled ? 10'000'000 : 100'000'000;
}

// The lane sets of the fused kernels (kernel_test_support.h), one term over eight adjacent
// columns each.
using LaneKernel = LaneSet;

static_assert(kernels::kLanesTested == 8);
const std::vector<LaneKernel> kLaneKernels(AllLaneSets().begin(), AllLaneSets().end());

class LaneTest : public MatricesTest, public ::testing::WithParamInterface<LaneKernel> {
 protected:
  void SetUp() override {
    MatricesTest::SetUp();
    if (!GetParam().available()) GTEST_SKIP() << "this processor cannot run the kernel";
  }
};

// Every lane of the kernel's term equals the extended term, bit for bit. Also counts, per
// kind of data, the lanes formed as the extended term and the lanes where a plain fused
// multiply-add would have been wrong: the near ties must have many of those, or the test
// would not test.
TEST_P(LaneTest, TermEqualsTheExtendedTermInEveryLane) {
  const std::int64_t per_category =
      DifferentialTerms() / static_cast<std::int64_t>(std::size(kCategories)) / 8 * 8;
  std::uint64_t seed = 1;
  for (const TermCategory& category : kCategories) {
    Random random(seed++);
    std::int64_t on_x87 = 0;
    std::int64_t fused_wrong = 0;
    std::int64_t mismatches = 0;
    Lanes lanes{};
    double out[8];
    for (std::int64_t done = 0; done < per_category; done += 8) {
      category.make(random, lanes);
      const std::uint32_t exact = GetParam().terms(lanes.a, lanes.x, lanes.c, out);
      on_x87 += std::popcount(exact);
      for (int l = 0; l < 8; ++l) {
        const double expected = ExtendedTerm(lanes.a, lanes.x[l], lanes.c[l]);
        if (Bits(out[l]) != Bits(expected)) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << category.name << ": a = " << std::hexfloat << lanes.a
                          << ", x = " << lanes.x[l] << ", c = " << lanes.c[l] << " gives " << out[l]
                          << ", the extended term " << expected;
          }
        }
        if (Bits(std::fma(lanes.a, lanes.x[l], lanes.c[l])) != Bits(expected)) ++fused_wrong;
      }
    }
    EXPECT_EQ(mismatches, 0) << category.name;
    std::printf("%-14s %-15s %11lld terms, %9lld extended, %9lld where the fused result is wrong\n",
                GetParam().name, category.name, static_cast<long long>(per_category),
                static_cast<long long>(on_x87), static_cast<long long>(fused_wrong));
    RecordProperty(std::string(category.name) + "_on_x87", std::to_string(on_x87));
    if (std::string(category.name) == "near_ties") {
      EXPECT_GT(fused_wrong, per_category / 100);
    }
  }
}

// Terms whose fused result is right but not for the bound's reason, and faulting terms,
// one lane each: the fused path may keep the first kind and must leave the second to the x87.
struct LaneCase {
  const char* name;
  double a;
  double x;
  double c;
};

void PrintTo(const LaneCase& lane, std::ostream* os) {
  *os << lane.name;
}

INSTANTIATE_TEST_SUITE_P(Fused, LaneTest, ::testing::ValuesIn(kLaneKernels),
                         [](const auto& info) { return std::string(info.param.name); });

class SingleLane : public MatricesTest,
                   public ::testing::WithParamInterface<std::tuple<LaneKernel, LaneCase>> {
 protected:
  void SetUp() override {
    MatricesTest::SetUp();
    if (!std::get<0>(GetParam()).available()) {
      GTEST_SKIP() << "this processor cannot run the kernel";
    }
  }
};

TEST_P(SingleLane, EqualsTheExtendedTerm) {
  const LaneCase& lane = std::get<1>(GetParam());
  Lanes lanes{};
  lanes.a = lane.a;
  for (int l = 0; l < 8; ++l) {
    lanes.x[l] = lane.x;
    lanes.c[l] = lane.c;
  }
  double out[8];
  std::get<0>(GetParam()).terms(lanes.a, lanes.x, lanes.c, out);
  const double expected = ExtendedTerm(lane.a, lane.x, lane.c);
  for (int l = 0; l < 8; ++l) EXPECT_EQ(Bits(out[l]), Bits(expected)) << "lane " << l;
}

INSTANTIATE_TEST_SUITE_P(
    Fused, SingleLane,
    ::testing::Combine(
        ::testing::ValuesIn(kLaneKernels),
        ::testing::Values(
            LaneCase{"ZeroProductOnNegativeZero", -0.0, 3.0, -0.0},
            LaneCase{"ZeroProductOnPositiveZero", -0.0, 3.0, 0.0},
            LaneCase{"ZeroProductOnSubnormal", 0.0, -5.0, -0x1p-1070},
            LaneCase{"ZeroProductOnInfinity", 0.0, 2.0, -kInf},
            LaneCase{"ExactCancellation", 3.0, 0x1.8p-3, -0x1.2p-1},
            LaneCase{"ProductRoundsToNegativeZero", -0x1p-600, 0x1p-600, 0.0},
            LaneCase{"ProductUnderHalfTheSmallestSubnormal", 0x1p-538, 0x1p-538, 0.0},
            LaneCase{"PowerOfTwoSumJustBelowItsBoundary", 1.0, -0x1p-54 - 0x1p-70, 1.0},
            LaneCase{"InfinityTimesZero", kInf, 0.0, 1.0},
            LaneCase{"OppositeInfinities", kInf, 1.0, -kInf},
            LaneCase{"SumBeyondTheLargestDouble", 0x1p1023, 1.5, 0x1p1023},
            LaneCase{"SumJustBelowTheOverflowThreshold", 0x1.fffffffffffffp1023, 1.0,
                     0x1.fffffffffffffp969},
            LaneCase{"SumOnTheOverflowThreshold", 0x1.fffffffffffffp1023, 1.0, 0x1p970},
            // The corners of the check without a fused multiply-add: an operand just below
            // and at the smallest one it splits, a subnormal operand times a large one, and
            // the largest double, whose high part rounds up to infinity.
            LaneCase{"OperandBelowTheSmallestSplit", 0x1.fffffffffffffp-485, 0x1.3p400, 1.0},
            LaneCase{"OperandsAtTheSmallestSplit", 0x1p-484, -0x1.fffffffffffffp-484,
                     0x1.0000000000001p-967},
            LaneCase{"SubnormalTimesLarge", 0x1.8p-1060, 0x1.5p100, 0x1p-958},
            LaneCase{"LargestDoubleOperand", 0x1.fffffffffffffp1023, 0x1.8p-10, 1.0})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The rows of the kernel table against the plain loops. The loops take most of the time, so
// each input's expected result is formed once and every row that this processor can run is
// held to it; the rows it cannot run are named in the output.
class KernelTable : public MatricesTest {
 protected:
  void SetUp() override {
    MatricesTest::SetUp();
    for (const Kernel& kernel : ProductKernels()) {
      if (!kernel.available()) {
        std::printf("%s: skipped, this processor cannot run it\n", kernel.name);
        RecordProperty(kernel.name, "skipped");
      }
    }
  }
};

// Single products for every dimension across several row blocks and column strips: the same
// bits where no fault occurs, the same first fault where one does, and, before the faulting
// row, the same rows.
TEST_F(KernelTable, ProductsMatchThePlainLoops) {
  std::mt19937_64 random(70);
  int faults_seen = 0;
  // Under an emulator every dimension up to 16, then every third: a stride prime to the
  // blocks' powers of two still meets every tail, and 64 and 70 are among them.
  for (std::int32_t n = 1; n <= 70; n += kEmulated && n >= 16 ? 3 : 1) {
    for (const Mix mix : kMixes) {
      // Every product of the tiny mix is subnormal, a hundred times slower to round; up to
      // 40 it still meets every row block, column strip and tail of the kernels.
      if (mix == Mix::kTiny && n > 40) continue;
      const Dense left = RandomMatrix(random, mix, n);
      const Dense right = RandomMatrix(random, mix, n);
      // The first product of a power multiplies A by itself; later ones by another matrix.
      for (const bool same : {true, false}) {
        const Dense& x = same ? left : right;
        const Formed expected = FormProduct(reference::Product, left, x);
        ASSERT_TRUE(EveryKernelGives(
            expected, [&](const Kernel& kernel) { return FormProduct(kernel.multiply, left, x); }))
            << "n = " << n << ", " << MixName(mix) << (same ? ", A · A" : ", A · B");
        if (expected.fault.kind != Kind::kNone) ++faults_seen;
      }
    }
  }
  // The mixes are meant to produce faults at many places; make sure they do.
  EXPECT_GT(faults_seen, kEmulated ? 60 : 100);
}

// a to the power p by the kernel, step by step as the program forms it.
Formed KernelPower(const Kernel& kernel, const Dense& a, std::int64_t p) {
  const std::int32_t n = a.n;
  Dense b(n);
  Formed result{Dense(n), {}};
  Dense& c = result.c;
  result.fault = kernel.multiply(a.table(), a.table(), c.table(), n);
  for (std::int64_t step = 0; step < p - 2 && result.fault.kind == Kind::kNone; ++step) {
    b.values = c.values;
    std::fill(c.values.begin(), c.values.end(), 0.0);
    result.fault = kernel.multiply(a.table(), b.table(), c.table(), n);
  }
  // The fault is a plain value; nothing in the result points into b.
  // cppcheck-suppress returnDanglingLifetime
  return result;
}

// Every dimension across the row blocks, strips and column tails of the kernels, the
// powers 2, 3 and 5: the same bits, or the same first fault and the same rows before it.
TEST_F(KernelTable, PowersMatchThePlainLoops) {
  std::mt19937_64 random(1234);
  const std::int32_t step = kSampled ? 7 : 1;
  int faults = 0;
  for (std::int32_t n = 1; n <= 100; n += step) {
    const Mix mix = kMixes[n % std::size(kMixes)];
    const Dense a = RandomMatrix(random, mix, n);
    for (const std::int64_t p : {2, 3, 5}) {
      if (kSampled && p == 5 && n > 50) continue;
      const Formed expected = reference::Power(a, p);
      ASSERT_TRUE(EveryKernelGives(expected,
                                   [&](const Kernel& kernel) { return KernelPower(kernel, a, p); }))
          << "n = " << n << ", p = " << p << ", " << MixName(mix);
      if (expected.fault.kind != Kind::kNone) ++faults;
    }
  }
  // The mixes are meant to fault at many places; make sure they do.
  EXPECT_GT(faults, kSampled ? 3 : 20);
}

// Above 512 the AVX-512 kernel goes through the right factor in column panels, a group of
// rows at a time, and reads the flags once per group: the same bits as the plain loops, and
// the same first fault, found inside a group that faults in one of its later panels.
TEST_F(KernelTable, LargeProductsMatchThePlainLoops) {
  if (kEmulated) GTEST_SKIP() << "577³ terms a product: minutes under an emulator";
  // Neither a multiple of the 16-column strips nor of the panels, nor of the row groups.
  constexpr std::int32_t n = 577;
  struct Variant {
    const char* what;
    void (*plant)(Dense&);
    ProductFault fault;
  };
  const Variant variants[] = {
      {"ordinary", [](Dense&) {}, {}},
      {"infinity times zero in row 100",
       [](Dense& a) {
         a.at(300, 5) = kInf;  // row 300 of the right factor carries it into column 5
         a.at(100, 300) = 0.0;
       },
       {Kind::kInvalidOp, 100, 5, 300}},
      {"overflow in row 400, column 9",
       [](Dense& a) {
         a.at(400, 7) = 1e300;
         a.at(7, 9) = 1e300;
       },
       {Kind::kOverflow, 400, 9, 7}},
  };
  std::mt19937_64 random(577);
  for (const Variant& variant : variants) {
    Dense a = RandomMatrix(random, Mix::kAwayFromZero, n);
    variant.plant(a);
    const Formed expected = FormProduct(reference::Product, a, a);
    EXPECT_EQ(expected.fault, variant.fault) << variant.what;
    ASSERT_TRUE(EveryKernelGives(expected, [&](const Kernel& kernel) {
      return FormProduct(kernel.multiply, a, a);
    })) << variant.what;
  }
}

// The list the program chooses from: a baseline kernel, dense and skipping, that every
// processor of the build runs (the choice falls back on it); for every skipping kernel a dense
// one of its role (the guard sends it the factors the skip would get wrong); and names that
// can name test cases, each once.
TEST(KernelList, HasTheBaselineEverywhereAndADenseKernelBesideEachSkippingOne) {
  for (const kernels::Terms terms : {kernels::Terms::kDense, kernels::Terms::kSkipping}) {
    const kernels::Kernel* baseline = kernels::FindKernel(kernels::Role::kBaseline, terms);
    ASSERT_NE(baseline, nullptr);
    EXPECT_TRUE(baseline->available());
  }
  std::vector<std::string> names;
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    const std::string name = kernel.name;
    EXPECT_FALSE(name.empty());
    for (const char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
    EXPECT_EQ(DenseKernelOf(kernel).terms, kernels::Terms::kDense) << name;
    EXPECT_EQ(DenseKernelOf(kernel).role, kernel.role) << name;
    EXPECT_EQ(kernel.unit_rows(577) % kernels::kSmallestUnitRows, 0) << name;
  }
}

// The lane tests run over the lane sets of every dense kernel of the list, and a kernel with
// none forms every term by the extended term: so no fused kernel can join the list without
// its lanes held to the extended term term by term.
TEST(KernelList, EveryFusedKernelsLanesAreInTheLaneTests) {
  const auto tested = [](const LaneSet& lanes) {
    return std::any_of(kLaneKernels.begin(), kLaneKernels.end(),
                       [&](const LaneSet& set) { return set.terms == lanes.terms; });
  };
  constexpr std::int32_t n = 9;
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t k = 0; k < n; ++k) a.at(i, k) = 1.0 + 0.125 * (i + k);
  }
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    for (const LaneSet& lanes : kernel.lane_sets()) {
      EXPECT_TRUE(tested(lanes)) << kernel.name << ": " << lanes.name;
    }
    if (!kernel.lane_sets().empty() || !kernel.available()) continue;
    const blocks::TermCount before = FusedTermCount();
    Dense out(n);
    kernels::HandOver hand_over;
    kernel.rows(a.table(), a.table(), out.table(), n, 0, n, hand_over);
    EXPECT_EQ(FusedTermCount().terms, before.terms) << kernel.name << " forms fused terms";
  }
}

// Two contenders of a list of the tests' own, both the baseline's rows counted apart: the race
// times each over a whole product in the list's order, then the baseline on a slice, and every
// product has the plain loops' bits whichever kernel formed which rows.
std::atomic<std::int32_t> contender_rows[2];
kernels::RowRange raced_rows = nullptr;

template <int kContender>
ProductFault ContenderRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                           kernels::HandOver& hand_over) noexcept {
  contender_rows[kContender] += r1 - r0;
  return raced_rows(left, right, out, n, r0, r1, hand_over);
}

TEST(Race, TimesEveryContenderOfItsListThenTheBaseline) {
  const kernels::Kernel& baseline =
      *kernels::FindKernel(kernels::Role::kBaseline, kernels::Terms::kDense);
  raced_rows = baseline.rows;
  const auto on_every_processor = []() noexcept { return true; };
  const kernels::Kernel list[] = {
      baseline,
      {"First", kernels::Terms::kDense, kernels::Role::kContender, ContenderRows<0>,
       baseline.unit_rows, on_every_processor},
      {"Second", kernels::Terms::kDense, kernels::Role::kContender, ContenderRows<1>,
       baseline.unit_rows, on_every_processor},
  };
  // 2^18 terms, the smallest raced product.
  constexpr std::int32_t n = 64;
  plan::Planner planner({plan::Sharing::kBySize, plan::ZeroTerms::kFormed}, list);
  std::mt19937_64 random(64);
  std::uniform_real_distribution<double> unit(1.0, 3.0);
  const std::int32_t expected_rows[][2] = {{n, 0}, {n, n}};
  for (int product = 0; product < 3; ++product) {
    Dense left(n);
    Dense right(n);
    for (double& v : left.values) v = unit(random);
    for (double& v : right.values) v = unit(random);
    const std::string difference = DifferenceFromPlainLoops(
        FormProduct(
            [&planner](const double* const* l, const double* const* r, double* const* out,
                       std::int32_t size) {
              return planner.Multiply(l, r, out, size, kernels::OutRows::kZeroed);
            },
            left, right),
        FormProduct(reference::Product, left, right));
    EXPECT_TRUE(difference.empty()) << "product " << product << ": " << difference;
    if (product < 2) {
      EXPECT_EQ(contender_rows[0].load(), expected_rows[product][0]) << product;
      EXPECT_EQ(contender_rows[1].load(), expected_rows[product][1]) << product;
    }
  }
  EXPECT_EQ(planner.WhatItLearned().raced_dimension[0], n);
  EXPECT_EQ(planner.WhatItLearned().kernels_timed[0], 3);
}

}  // namespace
}  // namespace matpow::testing
