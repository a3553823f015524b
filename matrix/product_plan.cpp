#include "matrix/product_plan.h"

#include <algorithm>
#include <chrono>

#include "matrix/kernel_list.h"
#include "matrix/zero_terms.h"

namespace matpow {

namespace plan {

namespace {

// Below this many terms the one kernel's time tells little about the other's, and the
// contender runs as it always did.
constexpr std::int64_t kSmallestRace = std::int64_t{1} << 18;

// The look at both factors is shared from this many elements of each on: it runs at the speed
// of the memory, a few hundred microseconds alone here, and waking the workers for it costs
// 20 to 30 us each, more still where other programs hold the processors.
constexpr std::int64_t kSmallestSharedLook = std::int64_t{1} << 18;

int Index(kernels::Terms terms) noexcept {
  return terms == kernels::Terms::kSkipping ? 1 : 0;
}

// The look at both factors, each worker folding its rows into a shape of its own.
struct Look {
  const double* const* left = nullptr;
  const double* const* right = nullptr;
  std::int32_t n = 0;
  kernels::Shape shapes[workers::kMostWorkers];
};

bool LookAtRows(void* context, std::int32_t r0, std::int32_t r1, std::int32_t worker) {
  Look& look = *static_cast<Look*>(context);
  kernels::AddToShape(look.left, look.right, look.n, r0, r1, look.shapes[worker]);
  return false;
}

// The smaller of two smallest magnitudes, 0 standing for none.
double Smaller(double a, double b) {
  if (a == 0.0) return b;
  if (b == 0.0) return a;
  return std::min(a, b);
}

kernels::Shape ShapeOf(const double* const* left, const double* const* right,
                       std::int32_t n) noexcept {
  kernels::Shape shape;
  if (std::int64_t{n} * n < kSmallestSharedLook) {
    kernels::AddToShape(left, right, n, 0, n, shape);
    return shape;
  }
  Look look;
  look.left = left;
  look.right = right;
  look.n = n;
  workers::RunShares(LookAtRows, &look, n, workers::Available());
  for (const kernels::Shape& part : look.shapes) {
    shape.left_nonzeros += part.left_nonzeros;
    shape.smallest_left = Smaller(shape.smallest_left, part.smallest_left);
    shape.smallest_right = Smaller(shape.smallest_right, part.smallest_right);
    shape.right_finite = shape.right_finite && part.right_finite;
  }
  return shape;
}

// The baseline kernel is timed on the first rows of a product only, and the rest is formed by
// the kernel the times then choose: where the baseline kernel is the slower one, the race
// costs a slice of a product rather than a whole one. The slice is shared in smallest units,
// one for every worker, so that each is timed once and none waits for the others at its end,
// within a thirty-second and an eighth of the rows. (An eighth in the kernel's 16-row units
// added 2% to the six products of n = 1000 here, on one processor and on eight, where the x87
// kernel takes twice the AVX-512 kernel's time.)
std::int32_t RacedSlice(std::int32_t n, std::int32_t threads) noexcept {
  const std::int32_t unit = kernels::kSmallestUnitRows;
  const std::int32_t least = n / 32 / unit * unit;
  const std::int32_t most = std::max(n / 8 / unit * unit, unit);
  return std::min(n, std::max(least, std::min(unit * threads, most)));
}

}  // namespace

Planner::Planner(Options options, std::span<const kernels::Kernel> list) noexcept
    : options_(options) {
  for (const kernels::Kernel& kernel : list) {
    if (!kernel.available()) continue;
    Entrants& entrants = entrants_[Index(kernel.terms)];
    if (kernel.role == kernels::Role::kBaseline && entrants.baseline == nullptr) {
      entrants.baseline = &kernel;
    } else if (kernel.role == kernels::Role::kContender &&
               entrants.contender_count < kMostContenders) {
      entrants.contenders[entrants.contender_count++] = &kernel;
    }
  }
}

bool Planner::Skips(const double* const* left, const double* const* right, std::int32_t n,
                    std::int64_t* left_nonzeros) noexcept {
  if (options_.zero_terms == ZeroTerms::kFormed || n < kernels::kSmallestSkippingProduct ||
      !kernels::MaySkip(left, n)) {
    return false;
  }
  // The right factor changes from one product of a power to the next, and the skip's
  // exactness depends on it: both factors are looked at for every product.
  const kernels::Shape shape = ShapeOf(left, right, n);
  *left_nonzeros = shape.left_nonzeros;
  return kernels::SparseEnough(shape, n) && kernels::ZeroTermsSkippable(shape);
}

Planner::Choice Planner::Choose(const double* const* left, const double* const* right,
                                std::int32_t n) noexcept {
  std::int64_t left_nonzeros = 0;
  const kernels::Terms kind =
      Skips(left, right, n, &left_nonzeros) ? kernels::Terms::kSkipping : kernels::Terms::kDense;
  const Entrants& entrants = entrants_[Index(kind)];
  const int contenders = n >= kSmallestContendedProduct ? entrants.contender_count : 0;
  return {contenders > 0 ? entrants.contenders[0] : entrants.baseline, &entrants, contenders,
          kind == kernels::Terms::kSkipping ? left_nonzeros * n : std::int64_t{n} * n * n, kind};
}

// The workers that form a product: the pool, which the first product with work enough to
// share starts, or the calling thread alone.
std::int32_t Planner::ThreadsFor(const Choice& choice) noexcept {
  return options_.sharing == Sharing::kAlways || choice.terms >= kSmallestSharedTerms ||
                 kernels::EveryProductShared()
             ? kernels::RowsWorkers()
             : 1;
}

// Which of the baseline and its contenders is fastest depends on the machine more than on
// the data: the AVX-512 kernel's eight lanes are held up by a processor with one 512-bit
// unit per core, by two processors that are one core's two hyperthreads, or by the clock
// they run at under 512-bit work, where the x87 kernel's chains of dependent terms are not.
// Products of one dimension are timed once with each, dense and skipping apart, and the
// fastest kernel forms the rest. All give the same bits and the same fault; only the time
// differs.
Planner::Race* Planner::RaceFor(const Choice& choice, std::int32_t n) noexcept {
  if (choice.contender_count == 0 || choice.terms < kSmallestRace) return nullptr;
  Race& race = races_[Index(choice.kind)];
  if (race.n != n) race = Race{n, {}, 0.0, 0};
  return &race;
}

// The fastest contender (the earlier of equals) keeps the products unless the baseline
// kernel was clearly faster.
const kernels::Kernel& Planner::Decided(const Race& race, const Choice& choice) noexcept {
  int fastest = 0;
  for (int c = 1; c < choice.contender_count; ++c) {
    if (race.contender_seconds[c] < race.contender_seconds[fastest]) fastest = c;
  }
  const bool baseline_faster = race.baseline_seconds * 1.1 < race.contender_seconds[fastest];
  return baseline_faster ? *choice.entrants->baseline : *choice.entrants->contenders[fastest];
}

ProductFault Planner::Form(const kernels::Kernel& kernel, const Choice& choice,
                           const kernels::Operands& product, kernels::OutRows out_rows,
                           std::int32_t r0, std::int32_t r1, std::int32_t unit_rows) noexcept {
  last_kernel_ = &kernel;
  return kernels::FormRows(kernel, product, out_rows, r0, r1, {ThreadsFor(choice), unit_rows},
                           hand_overs_);
}

ProductFault Planner::Multiply(const double* const* left, const double* const* right,
                               double* const* out, std::int32_t n,
                               kernels::OutRows out_rows) noexcept {
  const Choice choice = Choose(left, right, n);
  const kernels::Operands product{left, right, out, n};
  Race* race = RaceFor(choice, n);
  if (race == nullptr) return Form(*choice.kernel, choice, product, out_rows, 0, n, 0);
  if (race->timed > choice.contender_count) {
    return Form(Decided(*race, choice), choice, product, out_rows, 0, n, 0);
  }
  // The contenders first, each over a whole product; then the baseline on a slice.
  const bool baseline_timed = race->timed == choice.contender_count;
  const std::int32_t rows = baseline_timed ? RacedSlice(n, ThreadsFor(choice)) : n;
  const kernels::Kernel& timed =
      baseline_timed ? *choice.entrants->baseline : *choice.entrants->contenders[race->timed];
  const auto start = std::chrono::steady_clock::now();
  const ProductFault fault = Form(timed, choice, product, out_rows, 0, rows,
                                  baseline_timed ? kernels::kSmallestUnitRows : 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double terms = static_cast<double>(choice.terms) * rows / n;
  (baseline_timed ? race->baseline_seconds : race->contender_seconds[race->timed]) =
      seconds / terms;
  ++race->timed;
  if (fault.kind != ProductFault::Kind::kNone || rows == n) return fault;
  return Form(Decided(*race, choice), choice, product, out_rows, rows, n, 0);
}

Planner::Learned Planner::WhatItLearned() const noexcept {
  Learned learned{{races_[0].n, races_[1].n}, {races_[0].timed, races_[1].timed}, 0, last_kernel_};
  for (const kernels::WorkerHandOver& worker : hand_overs_) {
    learned.hand_over_memory += worker.hand_over.blocks_left + worker.hand_over.run;
  }
  return learned;
}

}  // namespace plan

}  // namespace matpow
