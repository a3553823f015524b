// The software extended format's operations, one at a time: above all the product kernel's
// term, c := RN53(RN64(RN64(a·x) + c)), on ordinary data (uniform in [-1, 1]) the way the
// kernel runs it, along a row of 1024 independent sums. On x86 the x87 term stands beside it.
// Every figure is the time per operation (per_op, the inverse of the rate).

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "extended/soft.h"
#include "extended/soft_core.h"

namespace {

constexpr int kRow = 1024;

std::vector<double> Uniform(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> v(kRow);
  for (double& d : v) d = unit(random);
  return v;
}

std::vector<matpow::soft::Value> UniformValues(std::uint64_t seed) {
  std::vector<matpow::soft::Value> v;
  for (double d : Uniform(seed)) v.push_back(matpow::soft::FromDouble(d));
  return v;
}

// The time per operation, in seconds with an SI prefix ("3.1n" is 3.1 ns).
void PerOperation(benchmark::State& state) {
  state.counters["per_op"] = benchmark::Counter(
      kRow, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The row of terms c[j] := term(a, x[j], c[j]) for a fixed left factor, over and over; the
// sums are reset now and then so that they stay ordinary numbers.
template <class TermFunction>
void RowOfTerms(benchmark::State& state, TermFunction term) {
  const std::vector<double> x = Uniform(1);
  const std::vector<double> start = Uniform(2);
  std::vector<double> c = start;
  const double a = 0.7390851332151607;
  int rounds = 0;
  for (auto _ : state) {
    for (int j = 0; j < kRow; ++j) c[j] = term(a, x[j], c[j]);
    benchmark::DoNotOptimize(c.data());
    if (++rounds == 64) {
      c = start;
      rounds = 0;
    }
  }
  PerOperation(state);
}

void SoftTerm(benchmark::State& state) {
  matpow::soft::ClearEvents();
  RowOfTerms(state, matpow::soft::Term);
  benchmark::DoNotOptimize(matpow::soft::Events());
}
BENCHMARK(SoftTerm);

template <class Wide>
double CoreTerm(double a, double x, double c) {
  const auto r = matpow::soft::core::Term<Wide>(std::bit_cast<std::uint64_t>(a),
                                                std::bit_cast<std::uint64_t>(x),
                                                std::bit_cast<std::uint64_t>(c));
  return std::bit_cast<double>(r.bits);
}

void SoftTermBySteps(benchmark::State& state) {
  RowOfTerms(state, [](double a, double x, double c) {
    const auto r = matpow::soft::core::TermBySteps<matpow::soft::core::Wide>(
        std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(x),
        std::bit_cast<std::uint64_t>(c));
    return std::bit_cast<double>(r.bits);
  });
}
BENCHMARK(SoftTermBySteps);

void SoftTermPortableWords(benchmark::State& state) {
  RowOfTerms(state, CoreTerm<matpow::soft::core::PortableWide>);
}
BENCHMARK(SoftTermPortableWords);

#if defined(__x86_64__) || defined(__i386__)
void X87Term(benchmark::State& state) {
  RowOfTerms(state, [](double a, double x, double c) {
    return static_cast<double>(static_cast<long double>(a) * x + c);
  });
}
BENCHMARK(X87Term);
#endif

template <matpow::soft::Value (*Operation)(matpow::soft::Value, matpow::soft::Value)>
void SoftBinary(benchmark::State& state) {
  const auto a = UniformValues(3);
  const auto b = UniformValues(4);
  std::vector<matpow::soft::Value> out(kRow);
  for (auto _ : state) {
    for (int j = 0; j < kRow; ++j) out[j] = Operation(a[j], b[j]);
    benchmark::DoNotOptimize(out.data());
  }
  PerOperation(state);
}
BENCHMARK(SoftBinary<matpow::soft::Add>)->Name("SoftAdd");
BENCHMARK(SoftBinary<matpow::soft::Multiply>)->Name("SoftMultiply");
BENCHMARK(SoftBinary<matpow::soft::Divide>)->Name("SoftDivide");

void SoftToDouble(benchmark::State& state) {
  const auto a = UniformValues(5);
  std::vector<double> out(kRow);
  for (auto _ : state) {
    for (int j = 0; j < kRow; ++j) out[j] = matpow::soft::ToDouble(a[j]);
    benchmark::DoNotOptimize(out.data());
  }
  PerOperation(state);
}
BENCHMARK(SoftToDouble);

}  // namespace

BENCHMARK_MAIN();
