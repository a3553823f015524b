#include "matrix/product.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "errors/error_kinds.h"
#include "matrix/product_blocks.h"
#include "matrix/product_rows.h"
#include "matrix/product_threads.h"

namespace matpow {

namespace kernels {

std::int32_t UnitRows(RowRange kernel, std::int32_t n) noexcept {
  for (const Kernel& listed : AllKernels()) {
    if (listed.rows == kernel) return listed.unit_rows(n);
  }
  return kSharedRows;
}

}  // namespace kernels

namespace {

bool skip_zero_terms = true;

// The calling thread's memory of the fused terms' hand-overs, from one product to the next.
thread_local kernels::HandOver hand_over;

// The kernel for this product, the terms it will form, and which of the two the race below
// runs.
struct Choice {
  kernels::RowRange kernel;
  std::int64_t terms;
  bool vector;
  bool skipping;
};

// Which of the x87 and the AVX-512 kernels is faster depends on the machine more than on the
// data: the fused kernel's eight lanes are held up by a processor with one 512-bit unit per
// core, by two processors that are one core's two hyperthreads, or by the clock they run at
// under 512-bit work, where the x87 kernel's chains of dependent terms are not. Products of
// one dimension are timed once with each, dense and skipping apart, and the faster kernel
// forms the rest. Both give the same bits and the same fault; only the time differs.
struct Race {
  std::int32_t n = 0;
  double seconds_per_term[2] = {0.0, 0.0};  // x87, AVX-512
  int timed = 0;
};
Race races[2];  // dense, skipping
// Below this many terms the one kernel's time tells little about the other's, and the
// AVX-512 kernel runs as it always did.
constexpr std::int64_t kSmallestRace = std::int64_t{1} << 18;

Race* RaceFor(const Choice& choice, std::int32_t n) noexcept {
  if (!choice.vector || choice.terms < kSmallestRace) return nullptr;
  Race& race = races[choice.skipping ? 1 : 0];
  if (race.n != n) race = Race{n, {0.0, 0.0}, 0};
  return &race;
}

kernels::RowRange KernelOf(const Choice& choice, bool vector) noexcept {
  const kernels::Kernel* kernel =
      kernels::FindKernel(vector ? kernels::Role::kPreferred : kernels::Role::kBaseline,
                          choice.skipping ? kernels::Terms::kSkipping : kernels::Terms::kDense);
  return kernel->rows;
}

// The look at both factors is shared from this many elements of each on: it runs at the speed
// of the memory, a few hundred microseconds alone here, and waking the workers for it costs
// 20 to 30 us each, more still where other programs hold the processors.
constexpr std::int64_t kSmallestSharedLook = std::int64_t{1} << 18;

Choice Choose(const double* const* left, const double* const* right, std::int32_t n) noexcept {
  const bool vector = n >= kSmallestVectorProduct &&
                      kernels::FindKernel(kernels::Role::kPreferred, kernels::Terms::kDense);
  const std::int64_t dense_terms = std::int64_t{n} * n * n;
  Choice choice{nullptr, dense_terms, vector, false};
  choice.kernel = KernelOf(choice, vector);
  if (!skip_zero_terms || n < kernels::kSmallestSkippingProduct || !kernels::MaySkip(left, n)) {
    return choice;
  }
  const kernels::Shape shape = std::int64_t{n} * n >= kSmallestSharedLook
                                   ? kernels::SharedShape(left, right, n, workers::Available())
                                   : [&] {
                                       kernels::Shape whole;
                                       kernels::AddToShape(left, right, n, 0, n, whole);
                                       return whole;
                                     }();
  if (kernels::SparseEnough(shape, n) && kernels::ZeroTermsSkippable(shape)) {
    choice.skipping = true;
    choice.kernel = KernelOf(choice, vector);
    choice.terms = shape.left_nonzeros * n;
  }
  return choice;
}

// The workers that form a product: the pool, which the first product with work enough to
// share starts, or the calling thread alone.
std::int32_t WorkersFor(const Choice& choice, bool shared_whatever_the_size) noexcept {
  return shared_whatever_the_size || choice.terms >= kSmallestSharedTerms ? workers::Available()
                                                                          : 1;
}

ProductFault Run(const Choice& choice, const double* const* left, const double* const* right,
                 double* const* out, std::int32_t n, bool shared_whatever_the_size, bool clear,
                 std::int32_t r0, std::int32_t r1, std::int32_t unit_rows = 0) noexcept {
  const std::int32_t workers = WorkersFor(choice, shared_whatever_the_size);
  if (workers > 1 || shared_whatever_the_size) {
    return kernels::SharedRows(choice.kernel, left, right, out, n, r0, r1, workers, clear,
                               unit_rows);
  }
  if (clear) kernels::ClearRows(out, n, r0, r1);
  return choice.kernel(left, right, out, n, r0, r1, hand_over);
}

// The x87 kernel is timed on the first rows of a product only, and the rest is formed by the
// kernel the times then choose: where the x87 kernel is the slower one, the race costs a
// slice of a product rather than a whole one. The slice is shared in smallest units, one for
// every worker, so that each is timed once and none waits for the others at its end, within
// a thirty-second and an eighth of the rows. (An eighth in the kernel's 16-row units added 2%
// to the six products of n = 1000 here, on one processor and on eight, where the x87 kernel
// takes twice the AVX-512 kernel's time.)
std::int32_t RacedSlice(std::int32_t n, std::int32_t workers) noexcept {
  const std::int32_t unit = kernels::kSmallestUnitRows;
  const std::int32_t least = n / 32 / unit * unit;
  const std::int32_t most = std::max(n / 8 / unit * unit, unit);
  return std::min(n, std::max(least, std::min(unit * workers, most)));
}

ProductFault RunRaced(Choice choice, const double* const* left, const double* const* right,
                      double* const* out, std::int32_t n, bool shared_whatever_the_size,
                      bool clear) noexcept {
  Race* race = RaceFor(choice, n);
  const auto decided = [&] {
    // The AVX-512 kernel keeps the product unless the x87 kernel was clearly faster.
    const bool x87_faster = race->seconds_per_term[0] * 1.1 < race->seconds_per_term[1];
    Choice faster = choice;
    faster.kernel = KernelOf(choice, !x87_faster);
    return faster;
  };
  if (race == nullptr) {
    return Run(choice, left, right, out, n, shared_whatever_the_size, clear, 0, n);
  }
  if (race->timed == 2)
    return Run(decided(), left, right, out, n, shared_whatever_the_size, clear, 0, n);
  const int which = race->timed == 0 ? 1 : 0;  // the AVX-512 kernel first
  const std::int32_t rows =
      which == 1 ? n : RacedSlice(n, WorkersFor(choice, shared_whatever_the_size));
  Choice timed = choice;
  timed.kernel = KernelOf(choice, which == 1);
  const auto start = std::chrono::steady_clock::now();
  const ProductFault fault = Run(timed, left, right, out, n, shared_whatever_the_size, clear, 0,
                                 rows, which == 1 ? 0 : kernels::kSmallestUnitRows);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double terms = static_cast<double>(choice.terms) * rows / n;
  race->seconds_per_term[which] = seconds / terms;
  ++race->timed;
  if (fault.kind != ProductFault::Kind::kNone || rows == n) return fault;
  return Run(decided(), left, right, out, n, shared_whatever_the_size, clear, rows, n);
}

}  // namespace

ProductFault MultiplyIntoShared(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, true, false);
}

void SetZeroTermsSkipped(bool skipped) noexcept {
  skip_zero_terms = skipped;
}

ProductFault MultiplyInto(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, false, false);
}

ProductFault MultiplyIntoCleared(const double* const* left, const double* const* right,
                                 double* const* out, std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, false, true);
}

void MultiplyCleared(const double* const* left, const double* const* right, double* const* out,
                     std::int32_t n) {
  RaiseFault(MultiplyIntoCleared(left, right, out, n));
}

void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n) {
  RaiseFault(MultiplyInto(left, right, out, n));
}

namespace {

// The product step's store, whichever path formed the product (local arrays or the matrices,
// a kernel, the workers): one failure point for each of its faults.
MATPOW_FAILURE_POINT void ProductOverflow() {
  RaiseOverflow();
}

MATPOW_FAILURE_POINT void ProductInvalidOp() {
  RaiseInvalidOp();
}

}  // namespace

void RaiseFault(const ProductFault& fault) {
  switch (fault.kind) {
    case ProductFault::Kind::kNone:
      return;
    case ProductFault::Kind::kOverflow:
      ProductOverflow();
    case ProductFault::Kind::kInvalidOp:
      ProductInvalidOp();
  }
}

// ---- The products of one power, over the functions above ----

PowerProducts::PowerProducts() noexcept {
  workers::WatchBetweenJobs(true);
}

PowerProducts::~PowerProducts() {
  workers::WatchBetweenJobs(false);
  workers::End();
}

void PowerProducts::MultiplyCleared(const double* const* left, const double* const* right,
                                    double* const* out, std::int32_t n) {
  matpow::MultiplyCleared(left, right, out, n);
}

void PowerProducts::ShareRows(SliceJob job, void* context, std::int32_t n,
                              std::int64_t shared_from) noexcept {
  if (std::int64_t{n} * n >= shared_from) {
    kernels::ShareRows(job, context, n, workers::Available());
  } else {
    job(context, 0, n);
  }
}

void MultiplyPlain(const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) {
  RaiseFault(blocks::RecomputeRows(left, right, out, 0, n, n));
}

// ---- end of the products of one power ----

}  // namespace matpow
