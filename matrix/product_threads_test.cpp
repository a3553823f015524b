// The product shared among the workers, by each kernel and for several counts of workers,
// against the plain loops: the same bits, and the same first fault where faults sit in rows
// that different workers form. Each kernel row here forms a whole product, with its count of
// workers set before it runs. In the WebAssembly build the workers are the host's (under
// node, the runner's worker threads with the rows module), and the pool's own tests, which
// need threads, are left out.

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
#include <vector>
#if !defined(__wasm__)
#include <thread>
#endif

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
    return MultiplyGuardedBy(kernel, left, right, out, n, kernels::RowsWorkers());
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
#if defined(__wasm__)
  // As many as the host has (0: the pool's count is left as it is).
  constexpr std::int32_t kWorkerCounts[] = {0};
#else
  constexpr std::int32_t kWorkerCounts[] = {1, 2, 3, 5};
#endif
  std::vector<SharedCase> cases;
  for (const Named& kernel : kernels) {
    for (const std::int32_t workers : kWorkerCounts) {
      cases.push_back({std::string(kernel.name) + (workers == 0 ? std::string("ByTheHost")
                                                                : "By" + std::to_string(workers)),
                       kernel.multiply, kernel.available, kernel.one_thread, workers});
    }
  }
  return cases;
}

class SharedProducts : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    platform::SetFloatingPointEnvironment();
    if (!GetParam().available()) GTEST_SKIP() << "this processor cannot run the kernel";
#if defined(__wasm__)
    // A host with a rows module and more than one processor shares the products.
    if (kernels::RowsWorkers() < 2) GTEST_SKIP() << "the host has no workers for the rows";
#endif
    SetProductWorkers(GetParam().workers);
  }
  void TearDown() override {
    SetProductWorkers(0);
  }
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

void ExpectSameAsThePlainLoops(const Multiply& multiply, const Factors& f, const std::string& what,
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

#if !defined(__wasm__)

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

// The claims of a job, as the threads took them.
struct Claims {
  static constexpr std::int32_t kMost = 512;
  std::atomic<std::int32_t> count{0};
  struct Claim {
    std::int32_t i0, i1, worker;
  } taken[kMost];
};

bool RecordClaim(void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker) {
  Claims& claims = *static_cast<Claims*>(context);
  const std::int32_t at = claims.count.fetch_add(1, std::memory_order_relaxed);
  if (at < Claims::kMost) claims.taken[at] = {i0, i1, worker};
  return false;
}

// The claims in ascending order.
std::vector<Claims::Claim> Taken(const Claims& claims) {
  const std::int32_t count = std::min(claims.count.load(), Claims::kMost);
  std::vector<Claims::Claim> taken(claims.taken, claims.taken + count);
  std::sort(taken.begin(), taken.end(),
            [](const Claims::Claim& a, const Claims::Claim& b) { return a.i0 < b.i0; });
  return taken;
}

// Whatever the threads that come: the claims cover the items once, in order, each at most
// `unit` items, and every claim but the last starts and ends on a multiple of `granule` from
// the first item, as the kernels' row starts need.
TEST(WorkerClaims, EveryClaimButTheLastOnTheGranule) {
  SetProductWorkers(4);
  const std::int32_t workers = workers::Available();
  ASSERT_GE(workers, 2) << "the system did not start a second worker";
  struct Case {
    const char* what;
    workers::Items items;
  };
  const Case cases[] = {
      {"units of the smallest rows", {0, 200, 4, 4}},
      {"large units, then shares down to the granule", {0, 1000, 64, 4}},
      {"a first item off the granule's multiples", {6, 203, 16, 4}},
      {"an end off them", {0, 201, 16, 4}},
      {"a granule of one", {3, 100, 10, 1}},
      {"fewer items than a granule", {8, 10, 16, 4}},
      {"claims of a share each", {0, 97, 25, 25}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(workers::CanBeClaimed(c.items)) << c.what;
    for (int round = 0; round < 20; ++round) {
      Claims claims;
      workers::Run(RecordClaim, &claims, c.items, workers);
      ASSERT_LE(claims.count.load(), Claims::kMost) << c.what;
      const std::vector<Claims::Claim> taken = Taken(claims);
      std::int32_t next = c.items.first;
      for (const Claims::Claim& claim : taken) {
        ASSERT_EQ(claim.i0, next) << c.what << ": a gap or an overlap";
        ASSERT_GT(claim.i1, claim.i0) << c.what;
        EXPECT_LE(claim.i1 - claim.i0, c.items.unit) << c.what;
        EXPECT_EQ((claim.i0 - c.items.first) % c.items.granule, 0) << c.what << " at " << claim.i0;
        if (claim.i1 != c.items.end) {
          EXPECT_EQ((claim.i1 - c.items.first) % c.items.granule, 0) << c.what;
        }
        next = claim.i1;
      }
      ASSERT_EQ(next, c.items.end) << c.what;
    }
  }
  SetProductWorkers(0);
}

// Items that cannot be claimed as told (a unit below the granule, whose clamp has no range, or
// off its multiples, whose claims would end off them) are formed whole on the calling thread.
TEST(WorkerClaims, ItemsThatCannotBeClaimedFormedInOneClaimOnTheCallingThread) {
  SetProductWorkers(4);
  ASSERT_GE(workers::Available(), 2) << "the system did not start a second worker";
  struct Case {
    const char* what;
    workers::Items items;
  };
  const Case cases[] = {
      {"a unit below the granule", {0, 200, 2, 4}},
      {"a unit off the granule's multiples", {0, 200, 6, 4}},
      {"no granule", {0, 200, 4, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(workers::CanBeClaimed(c.items)) << c.what;
    Claims claims;
    workers::Run(RecordClaim, &claims, c.items, 4);
    ASSERT_EQ(claims.count.load(), 1) << c.what;
    EXPECT_EQ(claims.taken[0].i0, c.items.first) << c.what;
    EXPECT_EQ(claims.taken[0].i1, c.items.end) << c.what;
    EXPECT_EQ(claims.taken[0].worker, 0) << c.what;
  }
  SetProductWorkers(0);
}

// Waits until another thread sets `flag`, however long the system takes to run it; a test that
// would wait for ever fails by CTest's time limit.
void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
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
  // Every claim waits until worker 1 is held, so that the job is still open when worker 1
  // comes to it, however late the system runs it: the worker is woken for the job and comes
  // in the end, as the claims it needs are still open.
  const auto slow_items = [](void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker) {
    WaitFor(held_worker.held);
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
  EXPECT_TRUE(was_held);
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

// The pool ended while a worker is still held before its first claim of a job that has
// ended without it, as when the system has not yet run a worker woken for a program's last
// product: End waits for the worker, which takes nothing of the ended job (its context is
// freed before) on its way out, and the pool started anew forms every item once.
TEST(WorkersHeldBack, ThePoolEndsWhileAWorkerIsHeldBeforeItsFirstClaim) {
  SetProductWorkers(2);
  ASSERT_EQ(workers::Available(), 2) << "the system did not start the worker";
  static std::atomic<bool> held{false};
  static std::atomic<bool> ending{false};
  held.store(false);
  ending.store(false);
  // Held until the pool ends: let go just before End, which then wakes and joins a worker
  // that is still coming back from its claim of the ended job.
  workers::SetHold([](std::int32_t) {
    held.store(true);
    WaitFor(ending);
  });
  auto ended = std::make_unique<Tally>();
  for (auto& calls : ended->calls) calls.store(0);
  // Every claim waits until the worker is held, so that it is held with the job still open.
  workers::Run(
      [](void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker) {
        WaitFor(held);
        return CountItems(context, i0, i1, worker);
      },
      ended.get(), {0, 64, 4, 4}, 2);
  std::int32_t miscounted = -1;
  for (std::int32_t i = 63; i >= 0; --i) {
    if (ended->calls[i].load() != 1) miscounted = i;
  }
  ended.reset();
  ending.store(true);
  workers::End();
  workers::SetHold(nullptr);
  ASSERT_EQ(miscounted, -1) << "an item of the ended job not formed exactly once";
  ASSERT_EQ(workers::Available(), 2) << "the pool did not start anew";
  for (int job = 0; job < 20; ++job) {
    auto next = std::make_unique<Tally>();
    for (auto& calls : next->calls) calls.store(0);
    workers::Run(CountItems, next.get(), {0, 200, 8, 4}, 2);
    for (std::int32_t i = 0; i < 200; ++i) ASSERT_EQ(next->calls[i].load(), 1) << "item " << i;
  }
  SetProductWorkers(0);
}

// Two units fault, the later one first in time: the thread with the earlier unit is held
// until the later unit's fault has been met and its claims after it left out. The first fault
// of the plain order still stands, and no unit before it is left out.
struct FaultOrder {
  static constexpr std::int32_t kEarlierRow = 1;  // in the first unit, rows 0..3
  static constexpr std::int32_t kLaterRow = 9;    // in the third, rows 8..11
  std::atomic<bool> later_met{false};
  std::atomic<std::int32_t> rows_formed{0};
};
FaultOrder fault_order;

ProductFault LaterUnitFaultsFirst(const double* const* /*left*/, const double* const* /*right*/,
                                  double* const* /*out*/, std::int32_t /*n*/, std::int32_t r0,
                                  std::int32_t r1, kernels::HandOver& /*hand_over*/) noexcept {
  if (r0 <= FaultOrder::kLaterRow && FaultOrder::kLaterRow < r1) {
    fault_order.rows_formed.fetch_add(FaultOrder::kLaterRow - r0);
    fault_order.later_met.store(true);
    return {Kind::kOverflow, FaultOrder::kLaterRow, 0, 0};
  }
  if (r0 <= FaultOrder::kEarlierRow && FaultOrder::kEarlierRow < r1) {
    WaitFor(fault_order.later_met);
    fault_order.rows_formed.fetch_add(FaultOrder::kEarlierRow - r0);
    return {Kind::kInvalidOp, FaultOrder::kEarlierRow, 2, 3};
  }
  fault_order.rows_formed.fetch_add(r1 - r0);
  return {};
}

TEST(WorkersFaults, ALaterUnitsFaultMetFirstLeavesThePlainOrdersFirstFault) {
  SetProductWorkers(2);
  ASSERT_EQ(workers::Available(), 2) << "the system did not start the worker";
  constexpr std::int32_t kUnit = kernels::kSmallestUnitRows;
  const kernels::Kernel kernel{"LaterUnitFaultsFirst",
                               kernels::Terms::kDense,
                               kernels::Role::kComparison,
                               LaterUnitFaultsFirst,
                               [](std::int32_t) noexcept { return kUnit; },
                               []() noexcept { return true; }};
  for (int round = 0; round < 20; ++round) {
    fault_order.later_met.store(false);
    fault_order.rows_formed.store(0);
    kernels::HandOvers hand_overs{};
    // Four units of four rows, one a claim, between two threads: while one holds the first,
    // the other forms the second and meets the third's fault.
    const ProductFault fault =
        kernels::FormRows(kernel, {nullptr, nullptr, nullptr, 16}, kernels::OutRows::kZeroed, 0, 16,
                          {2, kUnit}, hand_overs);
    ASSERT_TRUE(fault_order.later_met.load());
    EXPECT_EQ(fault, (ProductFault{Kind::kInvalidOp, FaultOrder::kEarlierRow, 2, 3})) << round;
    // The first unit up to its fault, the second, and the third up to its fault.
    EXPECT_EQ(fault_order.rows_formed.load(), 1 + kUnit + 1) << round;
  }
  SetProductWorkers(0);
}

// What SetFloatingPointEnvironment sets in the calling thread, in one number: the control
// words, without the sticky flags that record what the thread's own arithmetic met (the
// MXCSR's six low bits; the x87's flags are in its status word, not read here). The flags of a
// worker and of the caller differ whenever one of them formed rows with an inexact term and
// the other did not, as on a loaded machine where the caller forms them alone.
#if defined(__x86_64__)
// The MXCSR's denormals-are-zero, masks, rounding and flush-to-zero.
constexpr std::uint32_t kMxcsrControls = 0xFFC0;
#endif
std::uint64_t EnvironmentControls() {
#if defined(MATPOW_X87_ARITHMETIC)
  return (std::uint64_t{platform::X87ControlWord()} << 32) | (platform::Mxcsr() & kMxcsrControls);
#elif defined(__x86_64__)
  return platform::Mxcsr() & kMxcsrControls;
#elif defined(__aarch64__)
  return platform::Fpcr();  // FPCR is control alone; the flags are FPSR's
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
  const std::uint64_t wanted = EnvironmentControls();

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
  // The environment that a worker that set none would have where threads inherit it.
  const std::uint64_t inherited = EnvironmentControls();
  // Starts the pool now, from this environment.
  const std::int32_t workers = workers::Available();
  platform::SetFloatingPointEnvironment();
  ASSERT_EQ(workers, 2) << "the system did not start a second worker";
#if defined(__x86_64__) || defined(__aarch64__)
  ASSERT_NE(inherited, wanted) << "the starting thread's environment was not changed";
#endif
  for (const Multiply& multiply : {SharedBy(Baseline()), Multiply(MultiplyIntoShared)}) {
    Dense out(n);
    ASSERT_EQ(multiply(f.left.table(), f.right.table(), out.table(), n), ProductFault{});
    EXPECT_EQ(Bits(out.values), Bits(expected.values));
  }
  // The products above may have been formed by the calling thread alone on a loaded machine:
  // a job whose claims wait until worker 1 has formed one shows the worker's own environment.
  // The worker is woken for the job and comes in the end, as the claims it needs are still
  // open.
  static std::atomic<bool> worker_came;
  static std::atomic<std::uint64_t> worker_environment;
  worker_came.store(false);
  workers::Run(
      [](void*, std::int32_t, std::int32_t, std::int32_t worker) {
        if (worker == 1 && !worker_came.load()) {
          worker_environment.store(EnvironmentControls());
          worker_came.store(true);
        }
        WaitFor(worker_came);
        return false;
      },
      nullptr, {0, 64, 4, 4}, 2);
  EXPECT_EQ(worker_environment.load(), wanted)
      << std::hex << "worker " << worker_environment.load() << ", wanted " << wanted
      << ", inherited " << inherited;
  SetProductWorkers(0);
}

#endif  // !defined(__wasm__)

}  // namespace
}  // namespace matpow::testing
