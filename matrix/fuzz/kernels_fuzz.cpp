// The production kernels against the plain loops on small matrices the fuzzer chooses: the
// same bits in every element, and the same first fault (kind and term) where there is one.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "matrix/product.h"
#include "matrix/reference_product.h"
#include "platform/fpu.h"

namespace {

using matpow::ProductFault;
using matpow::reference::Dense;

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

[[noreturn]] void Fail(const char* kernel, const char* what, int n) {
  std::fprintf(stderr, "kernels fuzz: %s kernel, n = %d: %s\n", kernel, n, what);
  std::abort();
}

void Check(const char* name,
           ProductFault (*kernel)(const double* const*, const double* const*, double* const*,
                                  std::int32_t),
           const Dense& left, const Dense& right, const Dense& want, const ProductFault& fault) {
  const std::int32_t n = left.n;
  Dense got(n);
  const ProductFault got_fault = kernel(left.table(), right.table(), got.table(), n);
  if (!(got_fault == fault)) Fail(name, "a different first fault", n);
  // Rows before a faulting one hold their final values; without a fault, every row does.
  const std::int32_t complete = fault.kind == ProductFault::Kind::kNone ? n : fault.i;
  for (std::int32_t i = 0; i < complete; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      if (std::bit_cast<std::uint64_t>(got.at(i, j)) !=
          std::bit_cast<std::uint64_t>(want.at(i, j))) {
        Fail(name, "different bits", n);
      }
    }
  }
}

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
  Dense want(n);
  const ProductFault fault =
      matpow::reference::Product(left.table(), right.table(), want.table(), n);
  Check("x87", matpow::MultiplyIntoX87, left, right, want, fault);
  if (matpow::Avx512Available())
    Check("AVX-512", matpow::MultiplyIntoAvx512, left, right, want, fault);
  // The skipping kernels behind their guard: the fuzzer's zeros, signed zeros and tiny values
  // are what the guard is for.
  Check("skipping x87", matpow::MultiplyIntoSkippingX87, left, right, want, fault);
  if (matpow::Avx512Available())
    Check("skipping AVX-512", matpow::MultiplyIntoSkippingAvx512, left, right, want, fault);
  Check("chosen", matpow::MultiplyInto, left, right, want, fault);
  return 0;
}
