// The product kernels side by side: the plain reference loops, the production kernel, the
// plain double loops a hand-written inexact implementation would use, and one-thread
// OpenBLAS dgemm as a yardstick. Every kernel runs on the same random matrices (uniform in
// [-1, 1]) at every size; the time per multiply-add term is reported, and after the run a
// table gives every kernel's time per term and its speed against the reference loops and
// against the production kernel.
//
// A new kernel is one more line in kKernels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/plain_loops.h"
#include "matrix/product.h"
#include "matrix/reference_product.h"
#include "matrix/test_matrices.h"
#include "platform/fpu.h"

#ifdef MATPOW_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

using matpow::reference::Dense;

// out := left · right for n × n matrices given by their row tables. `out` holds +0.0
// everywhere on entry. Returns false when the kernel reports a fault.
using KernelFunction = bool (*)(const Dense& left, const Dense& right, Dense& out);

// Any kernel with the signature of matpow::MultiplyInto.
template <matpow::ProductFault (*Multiply)(const double* const*, const double* const*,
                                           double* const*, std::int32_t)>
bool Exact(const Dense& left, const Dense& right, Dense& out) {
  return Multiply(left.table(), right.table(), out.table(), out.n).kind ==
         matpow::ProductFault::Kind::kNone;
}

template <void (*Plain)(const double* const*, const double* const*, double* const*,
                        std::int32_t) noexcept>
bool PlainDouble(const Dense& left, const Dense& right, Dense& out) {
  Plain(left.table(), right.table(), out.table(), out.n);
  return true;
}

#ifdef MATPOW_HAVE_OPENBLAS
// Dense keeps its rows one after the other, which is the row-major layout dgemm wants.
bool OpenBlasDgemm(const Dense& left, const Dense& right, Dense& out) {
  const int n = out.n;
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, left.values.data(), n,
              right.values.data(), n, 0.0, out.values.data(), n);
  return true;
}
#endif

struct Kernel {
  const char* name;
  const char* description;
  KernelFunction multiply;
  bool exact;  // bit for bit the plain loops with per-term rounding
  // Whether this machine can run the kernel; none means every machine can.
  bool (*available)() = nullptr;
};

bool Available(const Kernel& kernel) {
  return kernel.available == nullptr || kernel.available();
}

// The kernels, in the order of the table. The first is the reference loops the ratios and
// the check are taken against; kProductionName names the second yardstick.
const Kernel kKernels[] = {
    {"reference", "reference::Product: plain i,j,k loops, x87, every term tested",
     Exact<matpow::reference::Product>, true},
    {"x87", "matpow::MultiplyIntoX87: the kernel for every x86-64 processor",
     Exact<matpow::MultiplyIntoX87>, true},
    {"avx512", "matpow::MultiplyIntoAvx512: fused terms proved equal to the x87 term",
     Exact<matpow::MultiplyIntoAvx512>, true, matpow::Avx512Available},
    {"double_ijk_O2", "double i,j,k, sum in a register, -O2",
     PlainDouble<matpow::bench::o2::ProductIjk>, false},
    {"double_ikj_O2", "double i,k,j into the output row, -O2",
     PlainDouble<matpow::bench::o2::ProductIkj>, false},
    {"double_ikj_O3", "double i,k,j into the output row, -O3",
     PlainDouble<matpow::bench::o3::ProductIkj>, false},
    {"double_ikj_O3_native", "double i,k,j into the output row, -O3 -march=native",
     PlainDouble<matpow::bench::native::ProductIkj>, false},
#ifdef MATPOW_HAVE_OPENBLAS
    {"openblas_dgemm_1t", "OpenBLAS cblas_dgemm on one thread (yardstick)", OpenBlasDgemm, false},
#endif
};
constexpr const char* kReferenceName = "reference";
constexpr const char* kProductionName = "x87";

constexpr std::int32_t kSizes[] = {64, 256, 512, 1024};

// Above this size the reference loops (about 6 ns a term) get one iteration and one
// repetition only.
constexpr std::int32_t kReferenceFullRunLimit = 512;

// Uniform in [-1, 1): ordinary data, on which no kernel meets a fault.
Dense RandomMatrix(std::int32_t n, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  return matpow::testing::RandomMatrix(engine, matpow::testing::Mix::kUnit, n);
}

// The factors for one size, made once and shared by every kernel.
struct Factors {
  Dense left;
  Dense right;
};

const Factors& FactorsFor(std::int32_t n) {
  static std::map<std::int32_t, Factors> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    it = cache
             .emplace(n, Factors{RandomMatrix(n, 0x6d61747077ULL + static_cast<std::uint64_t>(n)),
                                 RandomMatrix(n, 0x706f77ULL + static_cast<std::uint64_t>(n))})
             .first;
  }
  return it->second;
}

double Terms(std::int32_t n) {
  return static_cast<double>(n) * n * n;
}

// One iteration clears the output, as the power step does, and forms the product; the
// clearing is n² stores against n³ terms.
void RunKernel(benchmark::State& state, const Kernel& kernel, std::int32_t n) {
  const Factors& factors = FactorsFor(n);
  Dense out(n);
  for (auto _ : state) {
    std::fill(out.values.begin(), out.values.end(), 0.0);
    if (!kernel.multiply(factors.left, factors.right, out)) {
      state.SkipWithError("the kernel reported a fault on ordinary data");
      break;
    }
    benchmark::DoNotOptimize(out.values.data());
    benchmark::ClobberMemory();
  }
  state.counters["s_per_term"] = benchmark::Counter(
      Terms(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every kernel once at a small size against the reference loops: the exact ones must give
// the same bits, the others the same values within a loose bound. This keeps a kernel that
// was called wrongly (or optimised away) out of the table.
bool CheckKernels() {
  constexpr std::int32_t n = 64;
  const Factors& factors = FactorsFor(n);
  Dense expected(n);
  kKernels[0].multiply(factors.left, factors.right, expected);
  bool good = true;
  for (const Kernel& kernel : kKernels) {
    if (!Available(kernel)) {
      std::printf("check n=%d %-22s skipped: this machine cannot run it\n", n, kernel.name);
      continue;
    }
    Dense out(n);
    const bool ran = kernel.multiply(factors.left, factors.right, out);
    std::size_t differing = 0;
    double largest = 0.0;
    for (std::size_t e = 0; e < out.values.size(); ++e) {
      // Bits, not values: -0.0 and +0.0 compare equal but are different results.
      if (std::bit_cast<std::uint64_t>(out.values[e]) !=
          std::bit_cast<std::uint64_t>(expected.values[e])) {
        ++differing;
      }
      largest = std::max(largest, std::fabs(out.values[e] - expected.values[e]));
    }
    const bool fine = ran && (kernel.exact ? differing == 0 : largest < 1e-9);
    std::printf(
        "check n=%d %-22s %s: %zu of %zu elements differ from the reference, largest "
        "difference %.3g\n",
        n, kernel.name, fine ? "ok" : "FAILED", differing, out.values.size(), largest);
    good = good && fine;
  }
  return good;
}

// Passes everything on to the console and keeps the time per term of every run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Never in colour: a reporter of our own does not see --benchmark_color, the output is
  // mostly kept in logs, and telling a terminal apart would take a POSIX call that the bench
  // has no other use for.
  TableReporter() : ConsoleReporter(OO_Tabular) {}

  struct Time {
    double cpu = -1.0;  // ns per term; negative when the kernel did not run at that size
    double real = -1.0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::int32_t n = std::stoi(run.run_name.args);
      const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit) / Terms(n);
      const Time time{run.GetAdjustedCPUTime() * scale, run.GetAdjustedRealTime() * scale};
      Entry& entry = entries_[{run.run_name.function_name, n}];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") entry.median = time;
      } else {
        entry.samples.push_back(time);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of the repetitions, or the single run.
  Time NsPerTerm(const std::string& kernel, std::int32_t n) const {
    const auto it = entries_.find({kernel, n});
    if (it == entries_.end()) return {};
    const Entry& entry = it->second;
    if (entry.median.cpu >= 0.0) return entry.median;
    if (entry.samples.empty()) return {};
    std::vector<Time> sorted = entry.samples;
    std::sort(sorted.begin(), sorted.end(),
              [](const Time& a, const Time& b) { return a.cpu < b.cpu; });
    return sorted[sorted.size() / 2];
  }

 private:
  struct Entry {
    Time median;
    std::vector<Time> samples;
  };
  std::map<std::pair<std::string, std::int32_t>, Entry> entries_;
};

void PrintTable(const TableReporter& reporter) {
  // The ratios use the thread's cpu time: on a shared machine the real time also counts
  // the time the benchmark waited for a core.
  std::printf(
      "\nns per multiply-add term, median of the repetitions: cpu time, and real time "
      "beside it;\nspeed-up = the other kernel's cpu time / this one's, above 1 is "
      "faster\n\n");
  std::printf("%-22s %6s %10s %10s %14s %10s\n", "kernel", "n", "ns/term", "real ns",
              "vs reference", "vs x87");
  for (const Kernel& kernel : kKernels) {
    for (const std::int32_t n : kSizes) {
      const TableReporter::Time own = reporter.NsPerTerm(kernel.name, n);
      if (own.cpu <= 0.0) {
        std::printf("%-22s %6d %10s\n", kernel.name, n, "not run");
        continue;
      }
      const double reference = reporter.NsPerTerm(kReferenceName, n).cpu;
      const double production = reporter.NsPerTerm(kProductionName, n).cpu;
      char vs_reference[32] = "-";
      char vs_production[32] = "-";
      if (reference > 0.0) {
        std::snprintf(vs_reference, sizeof vs_reference, "%.2fx", reference / own.cpu);
      }
      if (production > 0.0) {
        std::snprintf(vs_production, sizeof vs_production, "%.2fx", production / own.cpu);
      }
      std::printf("%-22s %6d %10.4f %10.4f %14s %10s\n", kernel.name, n, own.cpu, own.real,
                  vs_reference, vs_production);
    }
  }
  std::printf("\nkernels:\n");
  for (const Kernel& kernel : kKernels) {
    std::printf("  %-22s %s%s\n", kernel.name, kernel.description,
                kernel.exact ? "" : " (not bit-exact)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  matpow::platform::SetFloatingPointEnvironment();
#ifdef MATPOW_HAVE_OPENBLAS
  openblas_set_num_threads(1);
  std::printf("OpenBLAS yardstick on %d thread(s)\n", openblas_get_num_threads());
#else
  std::printf(
      "OpenBLAS not found at build time (apt-get install libopenblas-dev): the dgemm "
      "yardstick is skipped\n");
#endif
  if (!CheckKernels()) return 1;

  for (const std::int32_t n : kSizes) {
    for (const Kernel& kernel : kKernels) {
      if (!Available(kernel)) continue;
      benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
          kernel.name, [&kernel, n](benchmark::State& state) { RunKernel(state, kernel, n); });
      b->Arg(n)->Unit(benchmark::kMillisecond);
      if (std::string(kernel.name) == kReferenceName && n > kReferenceFullRunLimit) {
        b->Iterations(1)->Repetitions(1);
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable(reporter);
  return 0;
}
