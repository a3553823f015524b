// Every row of the kernel table against the plain loops on small matrices the fuzzer chooses:
// the same first fault (kind and term) where there is one, and the same bits in every row
// before it, in every row where there is none.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "matrix/product_test_support.h"
#include "matrix/reference_product.h"
#include "platform/fpu.h"
#include "tests/support/fuzz_check.h"

namespace {

using matpow::reference::Dense;
using matpow::testing::DifferenceFromPlainLoops;
using matpow::testing::Formed;
using matpow::testing::FormProduct;
using matpow::testing::Kernel;
using matpow::testing::ProductKernels;

// Values that exercise the faults and the edges of the double range, chosen by one byte;
// other bytes take the next eight bytes as a raw pattern.
double Special(std::uint8_t selector) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double table[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          2.0,
                          0.5,
                          3.0,
                          inf,
                          -inf,
                          1e200,
                          -1e200,
                          1e-200,
                          1e154,
                          1e-160,
                          4.9e-324,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          0.1};
  return table[selector % (sizeof table / sizeof table[0])];
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  double Element() {
    const std::uint8_t selector = Byte();
    if (selector < 160) return Special(selector);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
    const double value = std::bit_cast<double>(bits);
    // A NaN never reaches the matrices: every operation that would make one is a fault.
    return std::isnan(value) ? 0.0 : value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  matpow::platform::SetFloatingPointEnvironment();
  Reader in{data, size};
  const std::int32_t n = 1 + in.Byte() % 8;
  const bool square = (in.Byte() & 1) != 0;  // A · A, as the first product of a power
  Dense left(n), right(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) left.at(i, j) = in.Element();
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) right.at(i, j) = square ? left.at(i, j) : in.Element();
  const Formed want = FormProduct(matpow::reference::Product, left, right);
  static const std::vector<Kernel> kernels = ProductKernels();
  for (const Kernel& kernel : kernels) {
    if (!kernel.available()) continue;
    const std::string difference =
        DifferenceFromPlainLoops(FormProduct(kernel.multiply, left, right), want);
    FUZZ_CHECK(difference.empty(),
               std::string(kernel.name) + ", n = " + std::to_string(n) + ": " + difference);
  }
  return 0;
}
