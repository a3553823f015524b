// The product kernels side by side: the plain reference loops, the production kernel, the
// plain double loops a hand-written inexact implementation would use, and one-thread
// OpenBLAS dgemm as a yardstick. Every kernel runs on the same random matrices (uniform in
// [-1, 1]) at every size; the time per multiply-add term is reported, and after the run a
// table gives every kernel's time per term and its speed against the reference loops and
// against the production kernel, and for the kernels that can be shared among workers a
// column per count of workers with the speed-up over one.
//
// Then, timed by hand: the products of the power of a sparse matrix with the zero terms
// skipped and not, and the crossovers the product's thresholds were set from (sharing among
// the workers against one thread at small sizes, the skipping kernels against the dense ones
// by density).
//
// A new kernel is one more line in kKernels.
//
// With MATPOW_BENCH_SHORT set (not empty), every part runs once at small sizes: it shows that
// the bench still builds, runs and passes its checks (CI starts it so), and its figures mean
// nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/plain_loops.h"
#include "extended/soft.h"
#include "matrix/kernel_list.h"
#include "matrix/kernel_test_support.h"
#include "matrix/product_hooks.h"
#include "matrix/product_plan.h"
#include "matrix/product_test_support.h"
#include "matrix/product_threads.h"
#include "matrix/reference_product.h"
#include "matrix/test_matrices.h"
#include "matrix/zero_terms.h"
#include "platform/fpu.h"
#include "platform/system.h"
#include "platform/threads.h"

#ifdef MATPOW_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

using matpow::reference::Dense;

bool ShortRun() {
  const char* const brief = std::getenv("MATPOW_BENCH_SHORT");
  return brief != nullptr && *brief != '\0';
}
const bool kShort = ShortRun();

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

// Every term by the software term alone, in the order i, k, j of the kernels: what a product
// costs where no term is fused.
bool SoftTerms(const Dense& left, const Dense& right, Dense& out) {
  const std::int32_t n = out.n;
  for (std::int32_t i = 0; i < n; ++i) {
    double* c = out.rows[i];
    for (std::int32_t k = 0; k < n; ++k) {
      const double a = left.at(i, k);
      const double* x = right.rows[k];
      for (std::int32_t j = 0; j < n; ++j) c[j] = matpow::soft::Term(a, x[j], c[j]);
    }
  }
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

// The kernel at kIndex of the list over the whole product on the calling thread, its
// hand-overs kept from one product to the next as they are in a power.
template <std::size_t kIndex>
bool Whole(const Dense& left, const Dense& right, Dense& out) {
  static matpow::kernels::HandOver hand_over;
  return matpow::kernels::AllKernels()[kIndex]
             .rows(left.table(), right.table(), out.table(), out.n, 0, out.n, hand_over)
             .kind == matpow::ProductFault::Kind::kNone;
}

// The same shared among the pool's workers, as many as SetProductWorkers last asked for.
template <std::size_t kIndex>
bool Shared(const Dense& left, const Dense& right, Dense& out) {
  return matpow::MultiplyBy(matpow::kernels::AllKernels()[kIndex], left.table(), right.table(),
                            out.table(), out.n, matpow::workers::Available())
             .kind == matpow::ProductFault::Kind::kNone;
}

struct Kernel {
  const char* name;
  const char* description;
  KernelFunction multiply;
  bool exact;  // bit for bit the plain loops with per-term rounding
  // Whether this machine can run the kernel; none means every machine can.
  bool (*available)() = nullptr;
  // The same kernel shared among the workers, for the columns per count of workers.
  KernelFunction shared = nullptr;
};

bool Available(const Kernel& kernel) {
  return kernel.available == nullptr || kernel.available();
}

// The kernels, in the order of the table. The first is the reference loops the ratios and
// the check are taken against, then the dense kernels of the program's list; kProductionName
// names the second yardstick, the list's kernel for every processor.
std::vector<Kernel> TableKernels() {
  std::vector<Kernel> all{{"reference",
                           "reference::Product: plain i,j,k loops, x87, every term tested",
                           Exact<matpow::reference::Product>, true}};
  constexpr KernelFunction kWhole[] = {Whole<0>, Whole<1>, Whole<2>, Whole<3>,
                                       Whole<4>, Whole<5>, Whole<6>, Whole<7>};
  constexpr KernelFunction kShared[] = {Shared<0>, Shared<1>, Shared<2>, Shared<3>,
                                        Shared<4>, Shared<5>, Shared<6>, Shared<7>};
  const auto listed = matpow::kernels::AllKernels();
  for (std::size_t at = 0; at < listed.size() && at < std::size(kWhole); ++at) {
    if (listed[at].terms != matpow::kernels::Terms::kDense) continue;
    all.push_back({listed[at].name, "the program's kernel list (matrix/kernel.h)", kWhole[at], true,
                   listed[at].available, kShared[at]});
  }
  const Kernel yardsticks[] = {
      {"soft_term", "matpow::soft::Term for every term, loops i,k,j", SoftTerms, true},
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
  all.insert(all.end(), std::begin(yardsticks), std::end(yardsticks));
  return all;
}
const std::vector<Kernel> kKernels = TableKernels();
constexpr const char* kReferenceName = "reference";
const char* const kProductionName =
    matpow::kernels::FindKernel(matpow::kernels::Role::kBaseline, matpow::kernels::Terms::kDense)
        ->name;

const std::vector<std::int32_t> kSizes =
    kShort ? std::vector<std::int32_t>{64} : std::vector<std::int32_t>{64, 256, 512, 1024};

// Counts of workers for the shared kernels: 1, 2, and all the processors of this process if
// there are more.
std::vector<std::int32_t> WorkerCounts() {
  std::vector<std::int32_t> counts{1, 2};
  const std::int32_t all = matpow::platform::UsableProcessors();
  if (all > 2) counts.push_back(std::min(all, matpow::workers::kMostWorkers));
  return counts;
}

std::string SharedName(const Kernel& kernel, std::int32_t workers) {
  return std::string(kernel.name) + "_shared_" + std::to_string(workers);
}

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
void RunKernel(benchmark::State& state, KernelFunction multiply, std::int32_t n,
               std::int32_t workers = 0) {
  if (workers > 0) {
    matpow::SetProductWorkers(workers);
    if (matpow::workers::Available() != workers) {
      state.SkipWithError("the system did not start the workers");
      return;
    }
  }
  const Factors& factors = FactorsFor(n);
  Dense out(n);
  for (auto _ : state) {
    std::fill(out.values.begin(), out.values.end(), 0.0);
    if (!multiply(factors.left, factors.right, out)) {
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
    if (kernel.shared != nullptr) {
      matpow::SetProductWorkers(2);
      Dense shared(n);
      const bool shared_ran = kernel.shared(factors.left, factors.right, shared);
      // Bits, so that a zero of the wrong sign counts.
      const bool same = shared_ran && std::memcmp(shared.values.data(), out.values.data(),
                                                  sizeof(double) * shared.values.size()) == 0;
      std::printf("check n=%d %-22s %s: shared among 2 workers, the same bits\n", n, kernel.name,
                  same ? "ok" : "FAILED");
      good = good && same;
      matpow::SetProductWorkers(0);
    }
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
  // Colours only on a terminal (a character device): a reporter of our own does not see
  // --benchmark_color.
  TableReporter() : ConsoleReporter(OnTerminal() ? OO_Defaults : OO_Tabular) {}

  static bool OnTerminal() {
    matpow::platform::System& system = matpow::platform::CurrentSystem();
    return system.GetFileType(system.GetStdHandle(matpow::platform::kStdOutputHandle)) ==
           matpow::platform::FileType::kChar;
  }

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
      "faster; the shared kernels' columns\nare real time (the cpu time of one thread "
      "says nothing of the others), speed-up = the real time\non 1 worker / on this many\n\n");
  const std::vector<std::int32_t> counts = WorkerCounts();
  const std::string vs_production = std::string("vs ") + kProductionName;
  std::printf("%-22s %6s %10s %10s %14s %10s", "kernel", "n", "ns/term", "real ns", "vs reference",
              vs_production.c_str());
  for (const std::int32_t workers : counts) {
    std::printf("   %2d-worker real ns %s", workers, workers > 1 ? "speed-up" : "");
  }
  std::printf("\n");
  for (const Kernel& kernel : kKernels) {
    for (const std::int32_t n : kSizes) {
      const TableReporter::Time own = reporter.NsPerTerm(kernel.name, n);
      const double reference = reporter.NsPerTerm(kReferenceName, n).cpu;
      const double production = reporter.NsPerTerm(kProductionName, n).cpu;
      char vs_reference[32] = "-";
      char vs_production[32] = "-";
      if (own.cpu <= 0.0) {
        // The shared columns may have run on their own (--benchmark_filter).
        std::printf("%-22s %6d %10s %10s %14s %10s", kernel.name, n, "not run", "", "", "");
      } else {
        if (reference > 0.0) {
          std::snprintf(vs_reference, sizeof vs_reference, "%.2fx", reference / own.cpu);
        }
        if (production > 0.0) {
          std::snprintf(vs_production, sizeof vs_production, "%.2fx", production / own.cpu);
        }
        std::printf("%-22s %6d %10.4f %10.4f %14s %10s", kernel.name, n, own.cpu, own.real,
                    vs_reference, vs_production);
      }
      if (kernel.shared != nullptr) {
        const double one = reporter.NsPerTerm(SharedName(kernel, 1), n).real;
        for (const std::int32_t workers : counts) {
          const double real = reporter.NsPerTerm(SharedName(kernel, workers), n).real;
          if (real <= 0.0) {
            std::printf("   %18s %8s", "not run", "");
          } else if (workers == 1) {
            std::printf("   %18.4f ", real);
          } else {
            std::printf("   %18.4f %7.2fx", real, one > 0.0 ? one / real : 0.0);
          }
        }
      }
      std::printf("\n");
    }
  }
  std::printf("\nkernels:\n");
  for (const Kernel& kernel : kKernels) {
    std::printf("  %-22s %s%s\n", kernel.name, kernel.description,
                kernel.exact ? "" : " (not bit-exact)");
  }
}

// The share of each fused kernel's terms that took the extended term, by the kind of data:
// one product of each at n = 512 on this thread.
void ExtendedShare(const matpow::kernels::Kernel& kernel) {
  const std::int32_t n = kShort ? 64 : 512;
  std::printf("\n%s kernel, n = %d: terms that took the extended term\n", kernel.name, n);
  std::mt19937_64 engine(512);
  using matpow::testing::Mix;
  const std::pair<const char*, Mix> kinds[] = {
      {"uniform in [-1, 1] (the table's data)", Mix::kUnit},
      {"away from zero, [1, 3)", Mix::kAwayFromZero},
      {"moderate, times 2^-10 to 2^9", Mix::kModerate}};
  for (const auto& [what, mix] : kinds) {
    const Dense left = matpow::testing::RandomMatrix(engine, mix, n);
    const Dense right = matpow::testing::RandomMatrix(engine, mix, n);
    Dense out(n);
    const matpow::blocks::TermCount before = matpow::testing::FusedTermCount();
    matpow::MultiplyBy(kernel, left.table(), right.table(), out.table(), n);
    const matpow::blocks::TermCount after = matpow::testing::FusedTermCount();
    const auto terms = static_cast<double>(after.terms - before.terms);
    const auto extended = static_cast<double>(after.extended - before.extended);
    std::printf("  %-40s %12.0f of %12.0f, %.4f %%\n", what, extended, terms,
                100.0 * extended / terms);
  }
}

void ExtendedShares() {
  for (const matpow::kernels::Kernel& kernel : matpow::kernels::AllKernels()) {
    if (kernel.terms == matpow::kernels::Terms::kDense && !kernel.lane_sets().empty() &&
        kernel.available()) {
      ExtendedShare(kernel);
    }
  }
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A matrix with about one element in `one_in` nonzero, uniform in [-1, 1], the others +0.0.
Dense SparseMatrix(std::int32_t n, std::uint32_t one_in, std::uint64_t seed) {
  Dense m(n);
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double& v : m.values) v = engine() % one_in == 0 ? uniform(engine) : 0.0;
  return m;
}

// The p - 1 products of a power as the program forms them, by MultiplyInto: the first into a
// cleared C, then B := C and C := +0.0 before each next one.
Dense PowerProducts(const Dense& a, std::int32_t p, double& seconds) {
  const std::int32_t n = a.n;
  Dense b(n);
  Dense c(n);
  const Clock::time_point start = Clock::now();
  matpow::MultiplyInto(a.table(), a.table(), c.table(), n);
  for (std::int32_t m = 2; m < p; ++m) {
    std::swap(b.values, c.values);
    std::swap(b.rows, c.rows);
    std::fill(c.values.begin(), c.values.end(), 0.0);
    matpow::MultiplyInto(a.table(), b.table(), c.table(), n);
  }
  seconds = Seconds(start);
  return c;
}

// n = 1000, 1 % nonzero, p = 10: the nine products with the skip and without, on one worker
// and on all; the results must be the same bits.
bool SparsePower() {
  const std::int32_t n = kShort ? 100 : 1000;
  constexpr std::int32_t p = 10;
  const int runs = kShort ? 1 : 3;
  const Dense a = SparseMatrix(n, 100, 1000);
  std::printf(
      "\nthe %d products of a power, n = %d, 1%% nonzero, p = %d (real time, best of "
      "%d with the skip)\n%10s %12s %12s %10s %s\n",
      p - 1, n, p, runs, "workers", "skip s", "dense s", "ratio", "same bits");
  bool good = true;
  for (const std::int32_t workers : WorkerCounts()) {
    matpow::SetProductWorkers(workers);
    double skipping = 1e30;
    Dense skipped(n);
    for (int run = 0; run < runs; ++run) {
      double seconds = 0.0;
      skipped.values = PowerProducts(a, p, seconds).values;
      skipping = std::min(skipping, seconds);
    }
    matpow::SetZeroTermsSkipped(false);
    double dense = 0.0;
    const Dense full = PowerProducts(a, p, dense);
    matpow::SetZeroTermsSkipped(true);
    bool same = true;
    for (std::size_t e = 0; e < full.values.size(); ++e) {
      same = same && std::bit_cast<std::uint64_t>(full.values[e]) ==
                         std::bit_cast<std::uint64_t>(skipped.values[e]);
    }
    std::printf("%10d %12.4f %12.4f %9.1fx %s\n", workers, skipping, dense, dense / skipping,
                same ? "yes" : "NO");
    good = good && same;
  }
  matpow::SetProductWorkers(0);
  return good;
}

// The best of `runs` of one product by `multiply`, out cleared before each.
template <typename Multiply>
double BestTime(Multiply multiply, std::int32_t n, int runs) {
  Dense out(n);
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    std::fill(out.values.begin(), out.values.end(), 0.0);
    const Clock::time_point start = Clock::now();
    multiply(out);
    best = std::min(best, Seconds(start));
  }
  return best;
}

int RunsFor(std::int32_t n) {
  if (kShort) return 1;
  return std::max(5, static_cast<int>(20'000'000 / (static_cast<double>(n) * n * n)));
}

// Small products on one worker, on two and on all, the workers spinning between products as
// they do in a power: where sharing starts to gain (matpow::plan::kSmallestSharedTerms).
void SharingCrossover() {
  using matpow::kernels::Role;
  using matpow::kernels::Terms;
  const matpow::kernels::Kernel* preferred =
      matpow::kernels::FindKernel(Role::kContender, Terms::kDense);
  const bool vector = preferred != nullptr;
  const matpow::kernels::Kernel& kernel =
      vector ? *preferred : *matpow::kernels::FindKernel(Role::kBaseline, Terms::kDense);
  const std::int32_t all =
      std::min(matpow::platform::UsableProcessors(), matpow::workers::kMostWorkers);
  std::printf(
      "\nsharing crossover, %s kernel (best real time per product; the threshold is "
      "%lld terms)\n%6s %12s %12s %8s %10s %8s\n",
      vector ? "AVX-512" : kProductionName,
      static_cast<long long>(matpow::plan::kSmallestSharedTerms), "n", "1 worker us",
      "2 workers us", "ratio", "all us", "ratio");
  const auto shared_time = [&](std::int32_t workers, std::int32_t n) {
    matpow::SetProductWorkers(workers);
    matpow::workers::WatchBetweenJobs(true);
    const Factors& factors = FactorsFor(n);
    const double t = BestTime(
        [&](Dense& out) {
          matpow::MultiplyBy(kernel, factors.left.table(), factors.right.table(), out.table(), n,
                             workers);
        },
        n, RunsFor(n));
    matpow::workers::WatchBetweenJobs(false);
    return t;
  };
  for (const std::int32_t n :
       kShort ? std::vector<std::int32_t>{24, 64}
              : std::vector<std::int32_t>{24, 32, 40, 48, 56, 64, 80, 96, 128, 192}) {
    const Factors& factors = FactorsFor(n);
    matpow::kernels::HandOver hand_over;
    const auto one = [&](Dense& out) {
      kernel.rows(factors.left.table(), factors.right.table(), out.table(), n, 0, n, hand_over);
    };
    const double t1 = BestTime(one, n, RunsFor(n));
    const double t2 = shared_time(2, n);
    const double ta = shared_time(all, n);
    std::printf("%6d %12.1f %12.1f %7.2fx %10.1f %7.2fx\n", n, t1 * 1e6, t2 * 1e6, t1 / t2,
                ta * 1e6, t1 / ta);
  }
  matpow::SetProductWorkers(0);
}

// The skipping kernels against the dense ones on one worker, by the share of nonzero left
// elements: where skipping starts to gain (kernels::DensestSkipped).
void SkippingCrossover() {
  std::printf("\nskipping crossover, one worker: dense / skipping time per product\n%6s", "n");
  const double densities[] = {0.02, 0.1, 0.25, 0.35, 0.5, 0.7};
  for (const double d : densities) std::printf(" %6.0f%%x87 %6.0f%%avx", d * 100, d * 100);
  std::printf("\n");
  for (const std::int32_t n : kShort ? std::vector<std::int32_t>{16, 64}
                                     : std::vector<std::int32_t>{16, 24, 32, 64, 256}) {
    std::printf("%6d", n);
    for (const double d : densities) {
      const Dense left = SparseMatrix(n, static_cast<std::uint32_t>(1.0 / d + 0.5), 77);
      const Dense& right = FactorsFor(n).right;
      const auto ratio = [&](matpow::kernels::RowRange dense, matpow::kernels::RowRange skip) {
        matpow::kernels::HandOver hand_over;
        const double t_dense = BestTime(
            [&](Dense& out) {
              dense(left.table(), right.table(), out.table(), n, 0, n, hand_over);
            },
            n, RunsFor(n));
        const double t_skip = BestTime(
            [&](Dense& out) { skip(left.table(), right.table(), out.table(), n, 0, n, hand_over); },
            n, RunsFor(n));
        return t_dense / t_skip;
      };
      using matpow::kernels::FindKernel;
      using matpow::kernels::Role;
      using matpow::kernels::Terms;
      std::printf(" %11.2f", ratio(FindKernel(Role::kBaseline, Terms::kDense)->rows,
                                   FindKernel(Role::kBaseline, Terms::kSkipping)->rows));
      if (FindKernel(Role::kContender, Terms::kDense) != nullptr) {
        std::printf(" %11.2f", ratio(FindKernel(Role::kContender, Terms::kDense)->rows,
                                     FindKernel(Role::kContender, Terms::kSkipping)->rows));
      } else {
        std::printf(" %11s", "-");
      }
    }
    std::printf("\n");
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
          kernel.name,
          [&kernel, n](benchmark::State& state) { RunKernel(state, kernel.multiply, n); });
      b->Arg(n)->Unit(benchmark::kMillisecond);
      if (kShort || (std::string(kernel.name) == kReferenceName && n > kReferenceFullRunLimit)) {
        b->Iterations(1)->Repetitions(1);
      }
      if (kernel.shared == nullptr) continue;
      for (const std::int32_t workers : WorkerCounts()) {
        benchmark::internal::Benchmark* shared = benchmark::RegisterBenchmark(
            SharedName(kernel, workers).c_str(), [&kernel, n, workers](benchmark::State& state) {
              RunKernel(state, kernel.shared, n, workers);
            });
        shared->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
        if (kShort) shared->Iterations(1)->Repetitions(1);
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  matpow::SetProductWorkers(0);
  PrintTable(reporter);
  ExtendedShares();
  if (!SparsePower()) return 1;
  SharingCrossover();
  SkippingCrossover();
  return 0;
}
