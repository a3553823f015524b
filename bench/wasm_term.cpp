// The terms in WebAssembly: the row of terms of extended_bench.cpp (c[j] := term(a, x[j], c[j])
// on data uniform in [-1, 1]) for soft::Term (the software term, the kernel's fallback) and the
// core term with each wide policy; then the portable kernel's products as the power forms them
// (n = 200, p = 10, the entered matrix uniform in [-1, 1] on the left of each product), with
// the share of its terms that took the software term. Timed by the module's clock; Google
// Benchmark is not built for WebAssembly, so these are plain loops, each line the fastest of
// several runs in ns per term. Built and run by bench/wasm_term.sh. With MATPOW_BENCH_SHORT
// set (not empty), one run of a few rounds and a small power: it shows that the bench still
// builds and runs, and its figures mean nothing.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "extended/soft.h"
#include "extended/soft_core.h"
#include "matrix/kernel_list.h"
#include "matrix/kernel_test_support.h"

namespace {

constexpr int kRow = 1024;

// How much each line measures: rounds of the row of terms, runs of each line (the fastest is
// shown), and the power of the products.
struct Effort {
  int rounds;
  int runs;
  int n;
  int p;
};
constexpr Effort kFull = {20000, 5, 200, 10};
constexpr Effort kShort = {64, 1, 8, 3};

std::vector<double> Uniform(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> v(kRow);
  for (double& d : v) d = unit(random);
  return v;
}

// Not inlined into the loop, as the product kernel calls soft::Term in another unit.
template <class Wide>
[[gnu::noinline]] double CoreTerm(double a, double x, double c) {
  return std::bit_cast<double>(matpow::soft::core::Term<Wide>(std::bit_cast<std::uint64_t>(a),
                                                              std::bit_cast<std::uint64_t>(x),
                                                              std::bit_cast<std::uint64_t>(c))
                                   .bits);
}

// The sums are reset every 64 rounds so that they stay ordinary numbers.
template <class TermFunction>
double NanosecondsPerTerm(TermFunction term, int rounds, double& sink) {
  const std::vector<double> x = Uniform(1);
  const std::vector<double> start = Uniform(2);
  std::vector<double> c = start;
  const double a = 0.7390851332151607;
  const auto begin = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (int j = 0; j < kRow; ++j) c[j] = term(a, x[j], c[j]);
    sink += c[round % kRow];
    if (round % 64 == 63) c = start;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / (static_cast<double>(rounds) * kRow);
}

template <class TermFunction>
void Report(const char* name, TermFunction term, const Effort& effort) {
  double sink = 0, best = 0;
  for (int run = 0; run < effort.runs; ++run) {
    const double t = NanosecondsPerTerm(term, effort.rounds, sink);
    if (run == 0 || t < best) best = t;
  }
  std::printf("%-28s %6.2f ns/term  (sum %g)\n", name, best, sink);
}

// The p - 1 products of a power of an n x n matrix, each the entered matrix times the last
// power, by the portable kernel: ns per term, and the share of software terms.
void ReportPower(const Effort& effort) {
  const int n = effort.n;
  const int p = effort.p;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto matrix = [n] { return std::vector<double>(static_cast<std::size_t>(n) * n); };
  const auto rows = [n](std::vector<double>& m) {
    std::vector<double*> table(n);
    for (int i = 0; i < n; ++i) table[i] = m.data() + static_cast<std::size_t>(i) * n;
    return table;
  };
  std::vector<double> a = matrix();
  for (double& d : a) d = unit(random);
  double best = 0;
  matpow::blocks::TermCount counted{};
  // The baseline kernel, the portable one in this build, its hand-overs kept from one product
  // to the next as in a power.
  const matpow::kernels::Kernel& portable = *matpow::kernels::FindKernel(
      matpow::kernels::Role::kBaseline, matpow::kernels::Terms::kDense);
  for (int run = 0; run < effort.runs; ++run) {
    matpow::kernels::HandOver hand_over;
    std::vector<double> power = a;
    std::vector<double> next = matrix();
    std::vector<double*> a_rows = rows(a);
    const matpow::blocks::TermCount before = matpow::testing::FusedTermCount();
    const auto begin = std::chrono::steady_clock::now();
    for (int step = 1; step < p; ++step) {
      std::fill(next.begin(), next.end(), 0.0);
      std::vector<double*> power_rows = rows(power);
      std::vector<double*> next_rows = rows(next);
      (void)portable.rows(a_rows.data(), power_rows.data(), next_rows.data(), n, 0, n, hand_over);
      power.swap(next);
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - begin;
    const matpow::blocks::TermCount after = matpow::testing::FusedTermCount();
    const double t = spent.count() / (static_cast<double>(p - 1) * n * n * n);
    if (run == 0 || t < best) best = t;
    counted = {after.terms - before.terms, after.extended - before.extended};
  }
  std::printf(
      "portable kernel, n = %d, p = %d %6.2f ns/term  (%lld of %lld terms, %.4f%%, by the software "
      "term)\n",
      n, p, best, static_cast<long long>(counted.extended), static_cast<long long>(counted.terms),
      100.0 * static_cast<double>(counted.extended) / static_cast<double>(counted.terms));
}

}  // namespace

int main() {
  const char* const brief = std::getenv("MATPOW_BENCH_SHORT");
  const Effort& effort = brief != nullptr && *brief != '\0' ? kShort : kFull;
  Report(
      "a * x + c (the loop alone)", [](double a, double x, double c) { return a * x + c; }, effort);
  Report(
      "soft::Term", [](double a, double x, double c) { return matpow::soft::Term(a, x, c); },
      effort);
  Report("core::Term, portable words", CoreTerm<matpow::soft::core::PortableWide>, effort);
#if defined(__SIZEOF_INT128__)
  Report("core::Term, __int128", CoreTerm<matpow::soft::core::NativeWide>, effort);
#endif
  ReportPower(effort);
}
