// The software term in WebAssembly, where every term of a product is formed by it: the row of
// terms of extended_bench.cpp (c[j] := term(a, x[j], c[j]) on data uniform in [-1, 1]), timed
// by the module's clock, for soft::Term (the program's) and the core term with each wide
// policy. Google Benchmark is not built for WebAssembly, so this is a plain loop; each line is
// the fastest of several runs in ns per term. Built and run by bench/wasm_term.sh.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "extended/soft.h"
#include "extended/soft_core.h"

namespace {

constexpr int kRow = 1024;
constexpr int kRounds = 20000;
constexpr int kRuns = 5;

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
double NanosecondsPerTerm(TermFunction term, double& sink) {
  const std::vector<double> x = Uniform(1);
  const std::vector<double> start = Uniform(2);
  std::vector<double> c = start;
  const double a = 0.7390851332151607;
  const auto begin = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int j = 0; j < kRow; ++j) c[j] = term(a, x[j], c[j]);
    sink += c[round % kRow];
    if (round % 64 == 63) c = start;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / (static_cast<double>(kRounds) * kRow);
}

template <class TermFunction>
void Report(const char* name, TermFunction term) {
  double sink = 0, best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double t = NanosecondsPerTerm(term, sink);
    if (run == 0 || t < best) best = t;
  }
  std::printf("%-28s %6.2f ns/term  (sum %g)\n", name, best, sink);
}

}  // namespace

int main() {
  Report("a * x + c (the loop alone)", [](double a, double x, double c) { return a * x + c; });
  Report("soft::Term", [](double a, double x, double c) { return matpow::soft::Term(a, x, c); });
  Report("core::Term, portable words", CoreTerm<matpow::soft::core::PortableWide>);
#if defined(__SIZEOF_INT128__)
  Report("core::Term, __int128", CoreTerm<matpow::soft::core::NativeWide>);
#endif
}
