// The negative powers: the inverse by Gauss-Jordan elimination, then the products.
#include "matrix/inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "matrix/matrix_test_support.h"
#include "matrix/test_matrices.h"

namespace matpow::testing {
namespace {

const Extended kInf = Extended::Infinity();

struct InverseCase {
  const char* name;
  std::int32_t n;
  std::int32_t p;
  std::vector<Extended> elements;
  std::string kind;  // the failure, or empty
  std::vector<double> c;
};

void PrintTo(const InverseCase& inverse, std::ostream* os) {
  *os << inverse.name;
}

class NegativePowers : public MatricesTest, public ::testing::WithParamInterface<InverseCase> {};

TEST_P(NegativePowers, EndAsExpected) {
  const InverseCase& inverse = GetParam();
  const Outcome outcome = RunSteps(inverse.n, inverse.p, inverse.elements);
  EXPECT_EQ(outcome.kind, inverse.kind);
  if (!inverse.kind.empty()) {
    EXPECT_EQ(outcome.step, "power");
  }
  EXPECT_EQ(Bits(outcome.c), Bits(inverse.c));
}

// Matrices whose elimination is exact, so that the inverse and its powers are known.
INSTANTIATE_TEST_SUITE_P(
    Inverse, NegativePowers,
    ::testing::Values(
        InverseCase{"Reciprocal", 1, -1, {2}, "", {0.5}},
        InverseCase{"ReciprocalCubed", 1, -3, {2}, "", {0.125}},
        InverseCase{"AntiDiagonal", 2, -1, {0, 2, 4, 0}, "", {0, 0.25, 0.5, 0}},
        InverseCase{"AntiDiagonalSquared", 2, -2, {0, 2, 4, 0}, "", {0.125, 0, 0, 0.125}},
        InverseCase{"Shear", 2, -1, {1, 2, 0, 1}, "", {1, -2, 0, 1}},
        InverseCase{"ShearSquared", 2, -2, {1, 2, 0, 1}, "", {1, -4, 0, 1}},
        InverseCase{"ShearToTheNinth", 2, -9, {1, 2, 0, 1}, "", {1, -18, 0, 1}},
        // Column 0's pivot is the 2 below the diagonal; rows above and below are cleared.
        InverseCase{"PivotBelowTheDiagonal",
                    3,
                    -1,
                    {1, 1, 0, 2, 1, 0, 0, 0, 4},
                    "",
                    {-1, 1, 0, 2, -1, 0, 0, 0, 0.25}},
        InverseCase{"Permutation",
                    4,
                    -1,
                    {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
                    "",
                    {0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0}},
        // Equal magnitudes in column 0: the upper row is the pivot. The lower one would
        // divide the upper row's 0 by -1 and leave -0.0 in [0][0].
        InverseCase{"TieGoesToTheUpperRow", 2, -1, {1, 1, -1, 0}, "", {0.0, -1, 1, 1}},
        // Taking the first nonzero element as the pivot would divide 1e200 by 1e-200.
        InverseCase{"LargestPivotAvoidsOverflow",
                    2,
                    -1,
                    {1e-200, 1e200, 1, 1},
                    "",
                    {-0x1.87e92154ef7acp-665, 1, 0x1.87e92154ef7acp-665, -0.0}},
        InverseCase{"SingularMatrix", 2, -1, {1, 2, 2, 4}, "EZeroDivide", {}},
        InverseCase{"ZeroMatrix", 1, -2, {0}, "EZeroDivide", {}},
        InverseCase{
            "ZeroColumnAfterElimination", 3, -1, {1, 2, 3, 2, 4, 6, 1, 0, 1}, "EZeroDivide", {}},
        InverseCase{"ReciprocalOfSubnormalOverflows", 1, -1, {1e-310}, "EOverflow", {}},
        InverseCase{"InfinityOverInfinity", 2, -1, {kInf, kInf, 1, 1}, "EInvalidOp", {}},
        // The inverse is fine; its square overflows in the product.
        InverseCase{"PowerOfTheInverseOverflows", 1, -2, {1e-200}, "EOverflow", {}}),
    [](const ::testing::TestParamInfo<InverseCase>& info) { return info.param.name; });

// Away from exact cases: a random, well-conditioned matrix times its computed inverse,
// summed in extended precision, is the identity up to a few rounding errors.
TEST_F(MatricesTest, InverseOfRandomMatrixUndoesIt) {
  std::mt19937_64 random(12);
  for (const std::int32_t n : {2, 5, 13, 30}) {
    const std::vector<Extended> elements = Elements(RandomMatrix(random, Mix::kUnit, n));
    const Outcome outcome = RunSteps(n, -1, elements);
    ASSERT_EQ(outcome.kind, "") << "n = " << n;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        Extended sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) {
          sum += elements[static_cast<std::size_t>(i) * n + k] *
                 outcome.c[static_cast<std::size_t>(k) * n + j];
        }
        EXPECT_LT(std::fabs(static_cast<double>(sum - (i == j ? 1.0 : 0.0))), 1e-10)
            << "n = " << n << ", [" << i << "][" << j << "]";
      }
    }
    ReleaseMatrices();
  }
}

}  // namespace
}  // namespace matpow::testing
