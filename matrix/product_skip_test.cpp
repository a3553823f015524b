// The skipping kernels against the plain loops on matrices with many zeros, bit for bit and
// fault for fault; and the cases that the guard in front of them exists for, where leaving
// the zero terms out would give other bits or miss a fault (zero_terms.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrix/kernel_list.h"
#include "matrix/matrix_test_support.h"
#include "matrix/product_hooks.h"
#include "matrix/product_test_support.h"
#include "matrix/reference_product.h"
#include "matrix/zero_terms.h"
#include "platform/fpu.h"

namespace matpow::testing {
namespace {

using reference::Dense;
using Kind = ProductFault::Kind;
struct SkippingKernel {
  const char* name;
  Multiply guarded;            // the guard, then the skipping or the dense kernel
  kernels::RowRange skipping;  // the skipping kernel itself
  bool (*available)() noexcept;
};

// Every skipping kernel of the list.
std::vector<SkippingKernel> SkippingKernels() {
  std::vector<SkippingKernel> table;
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    if (kernel.terms != kernels::Terms::kSkipping) continue;
    table.push_back(
        {kernel.name,
         [&kernel](const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) { return MultiplyGuardedBy(kernel, left, right, out, n); },
         kernel.rows, kernel.available});
  }
  return table;
}
const std::vector<SkippingKernel> kKernels = SkippingKernels();

bool Runs(const SkippingKernel& kernel) {
  return kernel.available();
}

bool Skippable(const Dense& left, const Dense& right) {
  kernels::Shape shape;
  kernels::AddToShape(left.table(), right.table(), left.n, 0, left.n, shape);
  return kernels::ZeroTermsSkippable(shape);
}

class SkipTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFloatingPointEnvironment(); }
};

// Matrices of the shapes that have many zeros, with zeros of both signs.
using Maker = Dense (*)(std::int32_t n, std::mt19937_64& random);

double Value(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  return unit(random);
}
double Zero(std::mt19937_64& random) {
  return random() % 2 != 0 ? 0.0 : -0.0;
}

Dense Sparse(std::int32_t n, std::mt19937_64& random, std::uint64_t one_in) {
  Dense a(n);
  for (double& v : a.values) v = random() % one_in == 0 ? Value(random) : Zero(random);
  return a;
}
Dense OnePercent(std::int32_t n, std::mt19937_64& random) {
  return Sparse(n, random, 100);
}
Dense OneInEight(std::int32_t n, std::mt19937_64& random) {
  return Sparse(n, random, 8);
}
Dense Banded(std::int32_t n, std::mt19937_64& random) {
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j)
      a.at(i, j) = std::abs(i - j) <= 2 ? Value(random) : Zero(random);
  }
  return a;
}
Dense Permutation(std::int32_t n, std::mt19937_64& random) {
  std::vector<std::int32_t> image(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) image[static_cast<std::size_t>(i)] = i;
  std::shuffle(image.begin(), image.end(), random);
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      a.at(i, j) =
          image[static_cast<std::size_t>(i)] == j ? (random() % 2 ? 1.0 : -1.0) : Zero(random);
    }
  }
  return a;
}
// Dense blocks of 5 on the diagonal and one dense block off it.
Dense Blocks(std::int32_t n, std::mt19937_64& random) {
  Dense a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      const bool inside = i / 5 == j / 5 || (i < n / 3 && j >= n - n / 4);
      a.at(i, j) = inside ? Value(random) : Zero(random);
    }
  }
  return a;
}
Dense DenseValues(std::int32_t n, std::mt19937_64& random) {
  Dense a(n);
  for (double& v : a.values) v = Value(random);
  return a;
}

struct Shape {
  const char* name;
  Maker make;
};
const Shape kShapes[] = {{"one percent", OnePercent},
                         {"one in eight", OneInEight},
                         {"banded", Banded},
                         {"permutation", Permutation},
                         {"blocks", Blocks}};

// The first product of a power multiplies the matrix by itself, later ones by its powers:
// both as right factors, and a dense one too.
TEST_F(SkipTest, SparseShapesMatchThePlainLoops) {
  std::mt19937_64 random(99);
  for (const SkippingKernel& kernel : kKernels) {
    if (!Runs(kernel)) continue;
    for (const Shape& shape : kShapes) {
      for (const std::int32_t n : {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 64, 65, 100, 131}) {
        if (kSampled && n > 65) continue;
        const Dense left = shape.make(n, random);
        const Dense dense = DenseValues(n, random);
        Dense square(n);
        ASSERT_EQ(reference::Product(left.table(), left.table(), square.table(), n),
                  ProductFault{});
        for (const Dense* right : {&left, static_cast<const Dense*>(&square), &dense}) {
          ASSERT_TRUE(Skippable(left, *right));
          Dense expected(n);
          Dense out(n);
          ASSERT_EQ(reference::Product(left.table(), right->table(), expected.table(), n),
                    ProductFault{});
          ASSERT_EQ(kernel.guarded(left.table(), right->table(), out.table(), n), ProductFault{});
          ASSERT_EQ(Bits(out.values), Bits(expected.values))
              << kernel.name << ", " << shape.name << ", n = " << n;
        }
      }
    }
  }
}

// Cases the guard must send to the dense kernel. Each is checked to go wrong without it: the
// skipping kernel alone gives other bits or misses the fault.
struct GuardCase {
  const char* name;
  std::int32_t n;
  std::vector<double> left;
  std::vector<double> right;
  ProductFault fault;
};

void PrintTo(const GuardCase& guard, std::ostream* os) {
  *os << guard.name;
}

class Guard : public SkipTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guard, SendsTheProductToTheDenseKernel) {
  const GuardCase& guard = GetParam();
  Dense left(guard.n);
  Dense right(guard.n);
  left.values = guard.left;
  right.values = guard.right;
  EXPECT_FALSE(Skippable(left, right));
  Dense expected(guard.n);
  ASSERT_EQ(reference::Product(left.table(), right.table(), expected.table(), guard.n),
            guard.fault);
  for (const SkippingKernel& kernel : kKernels) {
    if (!Runs(kernel)) continue;
    Dense guarded(guard.n);
    Dense unguarded(guard.n);
    EXPECT_EQ(kernel.guarded(left.table(), right.table(), guarded.table(), guard.n), guard.fault)
        << kernel.name;
    kernels::HandOver hand_over;
    const ProductFault unguarded_fault = kernel.skipping(
        left.table(), right.table(), unguarded.table(), guard.n, 0, guard.n, hand_over);
    if (guard.fault.kind == Kind::kNone) {
      EXPECT_EQ(Bits(guarded.values), Bits(expected.values)) << kernel.name;
      EXPECT_NE(Bits(unguarded.values), Bits(expected.values)) << kernel.name;
    } else {
      EXPECT_NE(unguarded_fault, guard.fault) << kernel.name;
    }
  }
}

// 2^-1012 (1 + 2^-31 + 2^-32), a double; the product below cancels it to -2^-1075.
constexpr double kNearThreshold = 0x1.00000003p-1012;
constexpr double kFactorA = -0x1.000000010p-506;  // -2^-506 (1 + 2^-32)
constexpr double kFactorX = 0x1.000000020p-506;   //  2^-506 (1 + 2^-31)

INSTANTIATE_TEST_SUITE_P(
    Skip, Guard,
    ::testing::Values(
        // [0][0]: -2^-600 · 2^-600 stores as -0.0; then +0 · 1 = +0 turns it into +0.0.
        GuardCase{"ProductStoredAsNegativeZero",
                  2,
                  {-0x1p-600, 0.0, 1.0, 1.0},
                  {0x1p-600, 1.0, 1.0, 1.0},
                  {}},
        // [0][0]: the extended sum 2^-1012 (1 + 2^-31 + 2^-32) - 2^-1012 (1 + 2^-31 + 2^-32 +
        // 2^-63) = -2^-1075 is a tie that stores as -0.0; then +0 · 1 makes it +0.0.
        GuardCase{"CancellationToATieAtNegativeZero",
                  3,
                  {kNearThreshold, kFactorA, 0.0, 0, 0, 0, 0, 0, 0},
                  {1.0, 0, 0, kFactorX, 0, 0, 1.0, 0, 0},
                  {}},
        // Row 0 of the right factor has an infinity, and [0][0] takes it times a zero.
        GuardCase{"InfinityInASkippedRow",
                  2,
                  {0.0, 1.0, 1.0, 1.0},
                  {kInf, 1.0, 1.0, 1.0},
                  {Kind::kInvalidOp, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// Faults of sparse products, where the skip itself is exact: an infinity in the left factor
// times a zero of the right one, and sums beyond the doubles, placed in several rows; the
// first of the plain order is found, and the rows before it are final.
TEST_F(SkipTest, FaultsOfSparseProductsAreThoseOfThePlainLoops) {
  std::mt19937_64 random(7);
  int faults = 0;
  for (const SkippingKernel& kernel : kKernels) {
    if (!Runs(kernel)) continue;
    for (const std::int32_t n : {5, 17, 40, 70, 130}) {
      for (int variant = 0; variant < 12; ++variant) {
        Dense left = OneInEight(n, random);
        Dense right = DenseValues(n, random);
        for (int planted = 0; planted < 1 + variant % 3; ++planted) {
          const auto i = static_cast<std::int32_t>(random() % n);
          const auto k = static_cast<std::int32_t>(random() % n);
          const auto j = static_cast<std::int32_t>(random() % n);
          if (random() % 2 != 0) {
            left.at(i, k) = kInf;
            right.at(k, j) = 0.0;
          } else {
            left.at(i, k) = 1e300;
            right.at(k, j) = -1e300;
          }
        }
        ASSERT_TRUE(Skippable(left, right));
        const Formed got = FormProduct(kernel.guarded, left, right);
        const std::string difference =
            DifferenceFromPlainLoops(got, FormProduct(reference::Product, left, right));
        ASSERT_TRUE(difference.empty())
            << kernel.name << ", n = " << n << ", variant " << variant << ": " << difference;
        if (got.fault.kind != Kind::kNone) ++faults;
      }
    }
  }
  EXPECT_GT(faults, 40);
}

// The guard's threshold as the check decides it: the smallest product of the two smallest
// magnitudes, rounded as a term, against 2^-1011.
TEST(SkipThreshold, IsTheRoundedProductOfTheSmallestMagnitudes) {
  struct Case {
    double smallest_left;
    double smallest_right;
    bool skippable;
  };
  const Case cases[] = {
      {0x1p-1011, 1.0, true},
      {0x1p-506, 0x1p-505, true},
      {0x1.fffffffffffffp-1012, 1.0, false},
      {0x1p-1012, 0x1.fffffffffffffp0, false},
      // 2^-1011 (1 - 2^-80), below 2^-1011, but it rounds up to it in 64 bits, as a term does.
      {0x1.fffffffffep-1012, 0x1.0000000001p0, true},
      // A subnormal element is no obstacle where its products are large enough.
      {0x1p-1074, 0x1p63, true},
      {0x1p-1074, 0x1p62, false},
      {0.0, 0x1p-1074, true},  // no nonzero left element: every product is zero
  };
  for (const Case& c : cases) {
    kernels::Shape shape;
    shape.smallest_left = c.smallest_left;
    shape.smallest_right = c.smallest_right;
    EXPECT_EQ(kernels::ZeroTermsSkippable(shape), c.skippable)
        << std::hexfloat << c.smallest_left << " " << c.smallest_right;
  }
  kernels::Shape with_infinity;
  with_infinity.smallest_left = with_infinity.smallest_right = 1.0;
  with_infinity.right_finite = false;
  EXPECT_FALSE(kernels::ZeroTermsSkippable(with_infinity));
}

// The look at both factors: nonzeros of the left one, the smallest nonzero finite magnitudes,
// and infinities of the right one, whatever the row lengths (pairs of elements and a tail).
TEST(SkipShape, CountsAndSmallestMagnitudes) {
  for (const std::int32_t n : {1, 2, 3, 5}) {
    Dense left(n);
    Dense right(n);
    left.at(n - 1, n - 1) = -0x1p-1074;
    left.at(0, 0) = -0.0;
    left.at(0, n - 1) = kInf;  // nonzero, and no smallest magnitude
    right.at(n - 1, n - 1) = -3.0;
    right.at(0, 0) = n > 1 ? 0x1.8p-1070 : -3.0;
    kernels::Shape shape;
    kernels::AddToShape(left.table(), right.table(), n, 0, n, shape);
    EXPECT_EQ(shape.left_nonzeros, n > 1 ? 2 : 1) << n;
    EXPECT_EQ(Bits(shape.smallest_left), Bits(n > 1 ? 0x1p-1074 : 0.0)) << n;
    EXPECT_EQ(Bits(shape.smallest_right), Bits(n > 1 ? 0x1.8p-1070 : 3.0)) << n;
    EXPECT_TRUE(shape.right_finite);
    right.at(n - 1, 0) = -kInf;
    kernels::Shape with_infinity;
    kernels::AddToShape(left.table(), right.table(), n, 0, n, with_infinity);
    EXPECT_FALSE(with_infinity.right_finite) << n;
  }
}

}  // namespace
}  // namespace matpow::testing
