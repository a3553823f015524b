// The product shared among the workers, by each kernel and for several counts of workers,
// against the plain loops: the same bits, and the same first fault where faults sit in rows
// that different workers form. Each kernel row here forms a whole product, with its count of
// workers set before it runs.

#include "matrix/product_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "matrix/kernel_list.h"
#include "matrix/matrix_test_support.h"
#include "matrix/product.h"
#include "matrix/product_hooks.h"
#include "matrix/product_plan.h"
#include "matrix/product_test_support.h"
#include "matrix/reference_product.h"
#include "matrix/zero_terms.h"
#include "platform/fpu.h"

namespace matpow::testing {
namespace {

using reference::Dense;
using Kind = ProductFault::Kind;

// A kernel of the list shared among all the workers whatever the size (a skipping one where
// the factors allow the skip, its dense kernel otherwise), or on the calling thread alone.
Multiply SharedBy(const kernels::Kernel& kernel) {
  return [&kernel](const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) {
    return MultiplyGuardedBy(kernel, left, right, out, n, workers::Available());
  };
}
Multiply OnOneThreadBy(const kernels::Kernel& kernel) {
  return [&kernel](const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) { return MultiplyGuardedBy(kernel, left, right, out, n); };
}

const kernels::Kernel& Baseline() {
  return *kernels::FindKernel(kernels::Role::kBaseline, kernels::Terms::kDense);
}

// The product that clears the rows of `out` itself, into rows full of leftovers: NaNs,
// zeros of both signs, large and tiny values.
ProductFault ClearedOverLeftovers(const double* const* left, const double* const* right,
                                  double* const* out, std::int32_t n) noexcept {
  const double leftovers[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 1e300, -0x1p-1074,
                              kInf};
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) out[i][j] = leftovers[(i + 2 * j) % 5];
  }
  return MultiplyIntoCleared(left, right, out, n);
}

struct SharedCase {
  std::string name;
  Multiply multiply;
  bool (*available)() noexcept;
  Multiply one_thread;  // the kernel on one thread, for the large products
  std::int32_t workers;
};

void PrintTo(const SharedCase& shared, std::ostream* os) {
  *os << shared.name;
}

std::vector<SharedCase> SharedCases() {
  struct Named {
    const char* name;
    Multiply multiply;
    bool (*available)() noexcept;
    Multiply one_thread;
  };
  std::vector<Named> kernels;
  for (const kernels::Kernel& kernel : kernels::AllKernels()) {
    kernels.push_back({kernel.name, SharedBy(kernel), kernel.available, OnOneThreadBy(kernel)});
  }
  kernels.push_back({"Chosen", MultiplyIntoShared, OnEveryProcessor, OnOneThreadBy(Baseline())});
  kernels.push_back(
      {"ClearingItsRows", ClearedOverLeftovers, OnEveryProcessor, OnOneThreadBy(Baseline())});
  std::vector<SharedCase> cases;
  for (const Named& kernel : kernels) {
    for (const std::int32_t workers : {1, 2, 3, 5}) {
      cases.push_back({std::string(kernel.name) + "By" + std::to_string(workers), kernel.multiply,
                       kernel.available, kernel.one_thread, workers});
    }
  }
  return cases;
}

class SharedProducts : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    platform::SetFloatingPointEnvironment();
    if (!GetParam().available()) GTEST_SKIP() << "this processor cannot run the kernel";
    SetProductWorkers(GetParam().workers);
  }
  void TearDown() override { SetProductWorkers(0); }
};

// Kinds of data: ordinary values; values whose terms fall into the subnormals in every other
// unit of rows; sparse rows, zeros of both signs among them; and ordinary values with faults
// planted in rows of different units, later units' faults earlier in their rows.
enum class Data { kOrdinary, kSubnormal, kSparse, kFaults };
constexpr Data kData[] = {Data::kOrdinary, Data::kSubnormal, Data::kSparse, Data::kFaults};
const char* const kDataNames[] = {"ordinary", "subnormal", "sparse", "faults"};

// Terms in the subnormals take the x87 a hundred times as long: those dimensions are fewer.
bool Wanted(Data data, std::int32_t n) {
  return data != Data::kSubnormal || n <= 40 || n == 64 || n == 99;
}

struct Factors {
  Dense left;
  Dense right;
};

Factors Make(Data data, std::int32_t n, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Factors f{Dense(n), Dense(n)};
  const auto ordinary = [&] { return std::ldexp(unit(random), static_cast<int>(random() % 8)); };
  const auto tiny = [&] {
    return std::ldexp(unit(random), -530 - static_cast<int>(random() % 20));
  };
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      double a = ordinary();
      double x = ordinary();
      switch (data) {
        case Data::kSubnormal:
          if ((i / kernels::kSharedRows) % 2 == 0) a = tiny();
          x = tiny();
          break;
        case Data::kSparse:
          if (random() % 8 != 0) a = random() % 2 != 0 ? 0.0 : -0.0;
          break;
        default:
          break;
      }
      f.left.at(i, j) = a;
      f.right.at(i, j) = x;
    }
  }
  if (data == Data::kFaults && n >= 2) {
    // Up to three faults, each in a row of its own unit where there are units enough.
    const std::int32_t units = (n + kernels::kSharedRows - 1) / kernels::kSharedRows;
    for (int fault = 0; fault < 3; ++fault) {
      const std::int32_t u = static_cast<std::int32_t>(random() % units);
      const std::int32_t i =
          std::min(n - 1, u * kernels::kSharedRows + static_cast<std::int32_t>(random() % 16));
      const auto k = static_cast<std::int32_t>(random() % n);
      // A later fault earlier in its row: the plain order still takes the earlier row.
      const std::int32_t j = static_cast<std::int32_t>(random() % n) / (fault + 1);
      if (random() % 2 != 0) {
        f.left.at(i, k) = 1e300;
        f.right.at(k, j) = -1e300;
      } else {
        f.left.at(i, k) = kInf;
        f.right.at(k, j) = 0.0;
      }
    }
  }
  return f;
}

void ExpectSameAsThePlainLoops(Multiply multiply, const Factors& f, const std::string& what,
                               int& faults) {
  const Formed got = FormProduct(multiply, f.left, f.right);
  const std::string difference =
      DifferenceFromPlainLoops(got, FormProduct(reference::Product, f.left, f.right));
  ASSERT_TRUE(difference.empty()) << what << ": " << difference;
  if (got.fault.kind != Kind::kNone) ++faults;
}

TEST_P(SharedProducts, MatchThePlainLoops) {
  std::mt19937_64 random(4321);
  const std::int32_t step = kSampled ? 9 : 1;
  int faults = 0;
  for (std::int32_t n = 1; n <= 100; n += step) {
    for (const Data data : kData) {
      if (!Wanted(data, n)) continue;
      const Factors f = Make(data, n, random);
      const std::string what =
          "n = " + std::to_string(n) + ", " + kDataNames[static_cast<int>(data)];
      ExpectSameAsThePlainLoops(GetParam().multiply, f, what, faults);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The planted faults must fault.
  EXPECT_GT(faults, kSampled ? 5 : 60);
}

// Above 512 the AVX-512 kernel's units are groups of 64 rows over column panels. Faults in
// several groups, the later ones earlier in their rows; the shared product must give the
// one-thread kernel's fault and rows. The one-thread kernels are held against the plain loops
// at this size in product_kernels_test.cpp.
TEST_P(SharedProducts, LargeMatchTheOneThreadKernel) {
  if (kSampled) GTEST_SKIP() << "too slow under the sanitizers or an emulator";
  const SharedCase& shared = GetParam();
  constexpr std::int32_t n = 577;
  std::mt19937_64 random(577);
  std::uniform_real_distribution<double> unit(1.0, 3.0);
  struct Plant {
    std::int32_t i, k, j;
    bool overflow;
  };
  const std::vector<std::vector<Plant>> variants = {
      {},
      {{400, 7, 3, true}, {100, 300, 500, false}, {570, 0, 0, true}},
      {{64, 2, 576, true}, {63, 5, 576, false}},
  };
  const Multiply& one_thread = shared.one_thread;
  for (const std::vector<Plant>& plants : variants) {
    Factors f{Dense(n), Dense(n)};
    for (double& v : f.left.values) v = unit(random);
    for (double& v : f.right.values) v = unit(random);
    for (const Plant& plant : plants) {
      f.left.at(plant.i, plant.k) = plant.overflow ? 1e300 : kInf;
      f.right.at(plant.k, plant.j) = plant.overflow ? 1e300 : 0.0;
    }
    const Formed expected = FormProduct(one_thread, f.left, f.right);
    if (!plants.empty()) {
      std::int32_t first_row = n;
      for (const Plant& plant : plants) first_row = std::min(first_row, plant.i);
      EXPECT_EQ(expected.fault.i, first_row);
    }
    // The one-thread kernel stands where the plain loops stand elsewhere.
    const std::string difference =
        DifferenceFromPlainLoops(FormProduct(shared.multiply, f.left, f.right), expected);
    ASSERT_TRUE(difference.empty()) << plants.size() << " faults: " << difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Product, SharedProducts, ::testing::ValuesIn(SharedCases()),
                         [](const auto& info) { return info.param.name; });

// The first products of a dimension time the kernels: the first by the preferred kernel, the
// second by the baseline kernel on its first rows (at least four) and the chosen kernel on the
// rest, the later ones by the chosen kernel. A fault in the timed slice, after it, or in both
// must be the plain loops' first fault whichever product of the sequence meets it.
TEST(RacedProducts, FaultAsThePlainLoopsInEveryProductOfTheRace) {
  if (kSampled) GTEST_SKIP() << "too slow under the sanitizers or an emulator";
  platform::SetFloatingPointEnvironment();
  constexpr std::int32_t n = 203;
  // A planner of its own, as a power has: its race starts with the first product here.
  plan::Planner planner;
  const Multiply planned = [&planner](const double* const* left, const double* const* right,
                                      double* const* out, std::int32_t size) {
    return planner.Multiply(left, right, out, size, kernels::OutRows::kZeroed);
  };
  std::mt19937_64 random(203);
  std::uniform_real_distribution<double> unit(1.0, 3.0);
  struct Plant {
    std::int32_t i, k, j;
  };
  const std::vector<std::vector<Plant>> products = {
      {}, {{2, 4, 7}}, {{150, 9, 1}}, {{120, 3, 3}, {1, 200, 202}}, {{0, 0, 0}},
  };
  for (std::size_t p = 0; p < products.size(); ++p) {
    Factors f{Dense(n), Dense(n)};
    for (double& v : f.left.values) v = unit(random);
    for (double& v : f.right.values) v = unit(random);
    for (const Plant& plant : products[p]) {
      f.left.at(plant.i, plant.k) = 1e300;
      f.right.at(plant.k, plant.j) = 1e300;
    }
    const std::string difference = DifferenceFromPlainLoops(
        FormProduct(planned, f.left, f.right), FormProduct(reference::Product, f.left, f.right));
    EXPECT_TRUE(difference.empty()) << "product " << p << ": " << difference;
  }
  // Where this machine has a preferred kernel, the products went through every stage.
  if (kernels::FindKernel(kernels::Role::kContender, kernels::Terms::kDense) != nullptr) {
    EXPECT_EQ(planner.WhatItLearned().kernels_timed[0], 2);
  }
}

// What a planner learned (the races of kernels, dense and skipping, and the hand-overs) stays
// with it: a new one, as the next power makes, starts from nothing and makes the first choice
// that the first planner made, whatever that one went on to learn.
TEST(Planners, ANewOneStartsFromNothingWhateverTheOnesBeforeLearned) {
  if (kSampled) GTEST_SKIP() << "too slow under the sanitizers or an emulator";
  platform::SetFloatingPointEnvironment();
  constexpr std::int32_t n = 203;
  std::mt19937_64 random(2203);
  const Factors dense = Make(Data::kOrdinary, n, random);
  const Factors sparse = Make(Data::kSparse, n, random);
  const auto multiply = [](plan::Planner& planner, const Factors& f) {
    Dense out(n);
    planner.Multiply(f.left.table(), f.right.table(), out.table(), n, kernels::OutRows::kZeroed);
  };
  const plan::Planner::Learned nothing = plan::Planner().WhatItLearned();
  plan::Planner first;
  // The first product of a race runs the preferred kernel over every row, whatever the times.
  multiply(first, dense);
  const plan::Planner::Learned first_after_one = first.WhatItLearned();
  for (int p = 0; p < 3; ++p) {
    multiply(first, dense);
    multiply(first, sparse);
  }
  const plan::Planner::Learned learned = first.WhatItLearned();
  EXPECT_NE(learned, nothing);
  for (const kernels::Terms terms : {kernels::Terms::kDense, kernels::Terms::kSkipping}) {
    if (kernels::FindKernel(kernels::Role::kContender, terms) == nullptr) continue;
    const int at = terms == kernels::Terms::kDense ? 0 : 1;
    EXPECT_EQ(learned.raced_dimension[at], n) << at;
    EXPECT_EQ(learned.kernels_timed[at], 2) << at;
  }
  plan::Planner second;
  EXPECT_EQ(second.WhatItLearned(), nothing);
  multiply(second, dense);
  const plan::Planner::Learned second_after_one = second.WhatItLearned();
  EXPECT_EQ(second_after_one.raced_dimension[0], first_after_one.raced_dimension[0]);
  EXPECT_EQ(second_after_one.kernels_timed[0], first_after_one.kernels_timed[0]);
  EXPECT_EQ(second_after_one.raced_dimension[1], 0);
  ASSERT_NE(second_after_one.last_kernel, nullptr);
  EXPECT_STREQ(second_after_one.last_kernel->name, first_after_one.last_kernel->name);
}

// Jobs handed out while the workers watch, while they have just fallen asleep after
// watching, and while watching is off: every item of every job is formed exactly once, and
// no wake is lost between a worker's look at its ticket and its sleep (which would hang the
// run).
struct Tally {
  std::atomic<std::int32_t> calls[200];
};

bool CountItems(void* context, std::int32_t i0, std::int32_t i1, std::int32_t /*worker*/) {
  for (std::int32_t i = i0; i < i1; ++i) {
    static_cast<Tally*>(context)->calls[i].fetch_add(1, std::memory_order_relaxed);
  }
  return false;
}

TEST(WorkersBetweenJobs, EveryItemOfEveryJobFormedOnceWatchingOrAsleep) {
  SetProductWorkers(4);
  const std::int32_t workers = workers::Available();
  ASSERT_GE(workers, 2) << "the system did not start a second worker";
  Tally tally;
  std::mt19937 random(4);
  std::int32_t jobs = 0;
  for (const bool watching : {true, false, true}) {
    workers::WatchBetweenJobs(watching);
    for (int round = 0; round < 200; ++round) {
      for (auto& calls : tally.calls) calls.store(0, std::memory_order_relaxed);
      const std::int32_t first = static_cast<std::int32_t>(random() % 3) * 4;
      const std::int32_t end = first + 1 + static_cast<std::int32_t>(random() % 180);
      workers::Run(CountItems, &tally, {first, end, 16, 4}, workers);
      ++jobs;
      for (std::int32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(tally.calls[i].load(), i >= first && i < end ? 1 : 0)
            << "item " << i << " of " << first << ".." << end << ", job " << jobs;
      }
      // Mostly at once, sometimes after the spin has ended and the workers sleep.
      const int pause = static_cast<int>(random() % 8);
      if (pause == 0) std::this_thread::sleep_for(std::chrono::milliseconds(4));
      if (pause == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  workers::WatchBetweenJobs(false);
  SetProductWorkers(0);
}

// A worker held back on purpose just before it takes a claim: the job ends without it, its
// context is freed (the address sanitizer reports any later touch), and when the worker goes
// on it takes nothing of the ended job and the next jobs still form every item once.
struct HeldWorker {
  std::atomic<bool> holding{true};
  std::atomic<bool> held{false};
};
HeldWorker held_worker;

void HoldWorkerOne(std::int32_t worker) {
  if (worker != 1 || !held_worker.holding.load()) return;
  held_worker.held.store(true);
  while (held_worker.holding.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST(WorkersHeldBack, AJobEndsWithoutALateWorkerWhichThenTouchesNothingOfIt) {
  SetProductWorkers(3);
  ASSERT_EQ(workers::Available(), 3) << "the system did not start the workers";
  held_worker.holding.store(true);
  held_worker.held.store(false);
  workers::SetHold(HoldWorkerOne);
  // Every claim waits (2 s at most) until worker 1 is held, so that the job is still open
  // when worker 1 comes to it, however late the system runs it.
  // (By the clock: a sleep shorter than the system's tick may not sleep at all, as under
  // Windows, where a count of short sleeps would end long before 2 s.)
  const auto slow_items = [](void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!held_worker.held.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return CountItems(context, i0, i1, worker);
  };
  auto first = std::make_unique<Tally>();
  for (auto& calls : first->calls) calls.store(0);
  workers::Run(slow_items, first.get(), {0, 64, 4, 4}, 3);
  std::int32_t miscounted = -1;
  for (std::int32_t i = 63; i >= 0; --i) {
    if (first->calls[i].load() != 1) miscounted = i;
  }
  first.reset();
  // Worker 1, held, took nothing of the job, which ended without it; it now goes on over a
  // job that has ended. (It is let go before any assertion, so that a failure cannot leave
  // it held and the next test waiting for it at the pool's end.)
  const bool was_held = held_worker.held.load();
  held_worker.holding.store(false);
  workers::SetHold(nullptr);
  ASSERT_EQ(miscounted, -1) << "an item of the first job not formed exactly once";
  for (int job = 0; job < 50; ++job) {
    auto next = std::make_unique<Tally>();
    for (auto& calls : next->calls) calls.store(0);
    workers::Run(CountItems, next.get(), {0, 200, 8, 4}, 3);
    for (std::int32_t i = 0; i < 200; ++i) ASSERT_EQ(next->calls[i].load(), 1) << "item " << i;
  }
  SetProductWorkers(0);
  EXPECT_TRUE(was_held) << "worker 1 did not come to the job within 2 s";
}

// A product whose other workers are all held back before their first claim: the calling
// thread forms every unit and the product ends, with the plain loops' bits and first fault.
TEST(WorkersHeldBack, AProductEndsOnTheCallingThreadAlone) {
  SetProductWorkers(4);
  ASSERT_GE(workers::Available(), 2) << "the system did not start the workers";
  static std::atomic<bool> holding{true};
  holding.store(true);
  workers::SetHold([](std::int32_t) {
    while (holding.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  std::mt19937_64 random(77);
  for (const Data data : {Data::kOrdinary, Data::kFaults}) {
    const Factors f = Make(data, 96, random);
    const Formed got = FormProduct(MultiplyIntoShared, f.left, f.right);
    const std::string difference =
        DifferenceFromPlainLoops(got, FormProduct(reference::Product, f.left, f.right));
    EXPECT_TRUE(difference.empty()) << kDataNames[static_cast<int>(data)] << ": " << difference;
  }
  holding.store(false);
  workers::SetHold(nullptr);
  SetProductWorkers(0);
}

// The floating-point control words of the calling thread, in one number.
std::uint64_t EnvironmentWords() {
#if defined(MATPOW_X87_ARITHMETIC)
  return (std::uint64_t{platform::X87ControlWord()} << 32) | platform::Mxcsr();
#elif defined(__x86_64__)
  return platform::Mxcsr();
#elif defined(__aarch64__)
  return platform::Fpcr();
#else
  return 0;
#endif
}

// Threads started while the starting thread runs with 53-bit precision and rounding toward
// zero inherit that on some systems and start with other control words on others: either way
// the workers must set their own before their first term.
TEST(SharedProductsEnvironment, WorkersSetTheirOwnFloatingPointEnvironment) {
  constexpr std::int32_t n = 256;
  Factors f{Dense(n), Dense(n)};
  std::mt19937_64 random(256);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double& v : f.left.values) v = unit(random);
  for (double& v : f.right.values) v = unit(random);
  platform::SetFloatingPointEnvironment();
  Dense expected(n);
  reference::Product(f.left.table(), f.right.table(), expected.table(), n);

  SetProductWorkers(2);
#if defined(__x86_64__)
  const std::uint16_t double_precision_toward_zero = 0x0e7f;
  const std::uint32_t toward_zero = 0x7f80;
  asm volatile("fldcw %0" : : "m"(double_precision_toward_zero));
  asm volatile("ldmxcsr %0" : : "m"(toward_zero));
#elif defined(__aarch64__)
  const std::uint64_t toward_zero_flushing = 0x01C00000;  // FPCR: FZ, RMode 3
  asm volatile("msr fpcr, %0" : : "r"(toward_zero_flushing));
#endif
  // Starts the pool now, from this environment.
  const std::int32_t workers = workers::Available();
  platform::SetFloatingPointEnvironment();
  ASSERT_EQ(workers, 2) << "the system did not start a second worker";
  for (const Multiply& multiply : {SharedBy(Baseline()), Multiply(MultiplyIntoShared)}) {
    Dense out(n);
    ASSERT_EQ(multiply(f.left.table(), f.right.table(), out.table(), n), ProductFault{});
    EXPECT_EQ(Bits(out.values), Bits(expected.values));
  }
  // The products above may have been formed by the calling thread alone on a loaded machine:
  // a job whose claims wait until worker 1 has formed one shows the worker's own environment.
  static std::atomic<bool> worker_came;
  static std::atomic<std::uint64_t> worker_environment;
  worker_came.store(false);
  workers::Run(
      [](void*, std::int32_t, std::int32_t, std::int32_t worker) {
        if (worker == 1 && !worker_came.load()) {
          worker_environment.store(EnvironmentWords());
          worker_came.store(true);
        }
        // By the clock, as in the held-back test above.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!worker_came.load() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
      },
      nullptr, {0, 64, 4, 4}, 2);
  ASSERT_TRUE(worker_came.load()) << "worker 1 formed no claim within 2 s";
  EXPECT_EQ(worker_environment.load(), EnvironmentWords());
  SetProductWorkers(0);
}

}  // namespace
}  // namespace matpow::testing
