#include "matrix/product.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "matrix/matrix_test_support.h"
#include "matrix/product_hooks.h"
#include "matrix/reference_product.h"

namespace matpow::testing {
namespace {

using reference::Dense;
using Kind = ProductFault::Kind;

Dense Square(std::int32_t n, const std::vector<double>& values) {
  Dense m(n);
  m.values = values;
  return m;
}

using ProductTest = MatricesTest;

// Each term is rounded to extended precision as a product, then as a sum, then to a double.
// These operands were picked so that the other plausible roundings give other bits:
// plain double arithmetic rounds the product to 53 bits first, and a fused multiply-add
// rounds only once. The expected bits were worked out in exact rational arithmetic.
TEST_F(ProductTest, TermsRoundThroughExtendedPrecision) {
  // One term: the square of a, rounded to 64 then 53 bits, is a tie broken the other way.
  {
    const double a = 0x1.32e59b896dbfap+0;
    Dense m = Square(1, {a});
    Dense out(1);
    EXPECT_EQ(MultiplyInto(m.table(), m.table(), out.table(), 1), ProductFault{});
    EXPECT_EQ(Bits(out.at(0, 0)), Bits(0x1.6fe9b5c42cbc2p+0));
    EXPECT_EQ(Bits(a * a), Bits(0x1.6fe9b5c42cbc3p+0));  // plain double and fused alike
  }
  // Two terms: element [0][0] of the square is a·a + b·c.
  {
    const double a = 0x1.6b1b64791e619p+0;
    const double b = 0x1.4e5f6cea3676dp+0;
    const double c = 0x1.71802e88daf1fp+0;
    Dense m = Square(2, {a, b, c, 1.0});
    Dense out(2);
    EXPECT_EQ(MultiplyInto(m.table(), m.table(), out.table(), 2), ProductFault{});
    const double extended = 0x1.f2d2d52ce47eep+1;
    const double plain = 0x1.f2d2d52ce47ecp+1;
    const double fused = 0x1.f2d2d52ce47edp+1;
    EXPECT_EQ(Bits(out.at(0, 0)), Bits(extended));
    const double first = a * a;
    const double second = b * c;
    EXPECT_EQ(Bits(first + second), Bits(plain));
    EXPECT_EQ(Bits(std::fma(b, c, std::fma(a, a, 0.0))), Bits(fused));
  }
}

// The first term of every element adds to +0.0, so a product of zeros of opposite signs
// gives +0.0, not -0.0.
TEST_F(ProductTest, FirstTermAddsToPositiveZero) {
  Dense left = Square(1, {-0.0});
  Dense right = Square(1, {1.0});
  Dense out(1);
  MultiplyInto(left.table(), right.table(), out.table(), 1);
  EXPECT_EQ(Bits(out.at(0, 0)), Bits(0.0));
}

// Faults placed so that the order i, then j, then k meets a different one first than a
// loop nest over k before j, or over a row block before its first row, would.
struct FaultCase {
  const char* name;
  std::int32_t n;
  std::vector<double> left;
  std::vector<double> right;
  ProductFault expected;
};

void PrintTo(const FaultCase& fault, std::ostream* os) {
  *os << fault.name;
}

class FirstFault : public ProductTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FirstFault, IsTheOneThePlainLoopsMeetFirst) {
  const FaultCase& fault = GetParam();
  const Dense left = Square(fault.n, fault.left);
  const Dense right = Square(fault.n, fault.right);
  const Formed expected = FormProduct(reference::Product, left, right);
  ASSERT_EQ(expected.fault, fault.expected);
  EXPECT_TRUE(EveryKernelGives(
      expected, [&](const Kernel& kernel) { return FormProduct(kernel.multiply, left, right); }));

  // The program's two ways to a product raise the fault's kind.
  reference::Dense raising(fault.n);
  PowerProducts products;
  if (fault.expected.kind == Kind::kOverflow) {
    EXPECT_THROW(products.MultiplyCleared(left.table(), right.table(), raising.table(), fault.n),
                 EOverflow);
    EXPECT_THROW(MultiplyPlain(left.table(), right.table(), raising.table(), fault.n), EOverflow);
  } else {
    EXPECT_THROW(products.MultiplyCleared(left.table(), right.table(), raising.table(), fault.n),
                 EInvalidOp);
    EXPECT_THROW(MultiplyPlain(left.table(), right.table(), raising.table(), fault.n), EInvalidOp);
  }
}

constexpr double kBig = 1e200;

INSTANTIATE_TEST_SUITE_P(
    Product, FirstFault,
    ::testing::Values(
        // Rows (inf, 0) and (0, 1) squared: [0][0] is an infinity, then inf × 0 in [0][1].
        FaultCase{
            "InfinityTimesZero", 2, {kInf, 0, 0, 1}, {kInf, 0, 0, 1}, {Kind::kInvalidOp, 0, 1, 0}},
        // Term (0, 3, 0) overflows and term (1, 0, 0) is inf × 0, both met before term
        // (0, 1, 2), an infinite minus an infinite sum, by a nest over k then rows; the
        // plain loops reach (0, 1, 2) first.
        FaultCase{"ColumnBeforeTerm",
                  4,
                  {kBig, 1, 1, 1, kInf, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                  {0, kInf, 1, kBig, 1, 1, 1, 1, 1, -kInf, 1, 1, 1, 1, 1, 1},
                  {Kind::kInvalidOp, 0, 1, 2}},
        // A sum that overflows at term 1 is met before one that overflows at term 0 in a
        // later column.
        FaultCase{"EarlierColumnLaterTerm",
                  4,
                  {kBig, kBig, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                  {1, 1, kBig, 1, kBig, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                  {Kind::kOverflow, 0, 0, 1}},
        // Only the single row after the row blocks faults.
        FaultCase{"InTheRowAfterTheBlocks",
                  5,
                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kBig},
                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kBig},
                  {Kind::kOverflow, 4, 4, 4}},
        // A sum beyond the doubles that the next term would bring back still ends there.
        FaultCase{"OverflowEvenIfLaterTermsCancel",
                  2,
                  {kBig, kBig, -kBig, 0},
                  {kBig, kBig, -kBig, 0},
                  {Kind::kOverflow, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace matpow::testing
