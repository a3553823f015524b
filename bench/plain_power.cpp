// The yardstick for the whole-program runs: the power of the matrix of a generated input
// (bench/make_input.py: n, p, then the elements one per line) by the plain i, j, k loops
// alone, reference::Product with every term tested, p - 1 products as the program forms
// them. Prints the seconds of the products only; the reading is not timed.
//
// usage: plain_power < INPUT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "matrix/reference_product.h"
#include "platform/fpu.h"

int main() {
  matpow::platform::SetFloatingPointEnvironment();
  char line[256];
  const auto next = [&line]() -> double {
    return std::fgets(line, sizeof line, stdin) != nullptr ? std::strtod(line, nullptr) : 0.0;
  };
  const auto n = static_cast<std::int32_t>(next());
  const auto p = static_cast<std::int32_t>(next());
  if (n <= 0 || p < 2) {
    std::fprintf(stderr, "plain_power needs n >= 1 and p >= 2\n");
    return 2;
  }
  matpow::reference::Dense a(n);
  for (double& v : a.values) v = next();
  matpow::reference::Dense b(n);
  matpow::reference::Dense c(n);
  const auto start = std::chrono::steady_clock::now();
  matpow::ProductFault fault = matpow::reference::Product(a.table(), a.table(), c.table(), n);
  for (std::int32_t m = 2; m < p && fault.kind == matpow::ProductFault::Kind::kNone; ++m) {
    std::swap(b.values, c.values);
    std::swap(b.rows, c.rows);
    for (double& v : c.values) v = 0.0;
    fault = matpow::reference::Product(a.table(), b.table(), c.table(), n);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (fault.kind != matpow::ProductFault::Kind::kNone) {
    std::fprintf(stderr, "the plain loops met a fault\n");
    return 1;
  }
  std::printf("%.4f\n", seconds);
  return 0;
}
