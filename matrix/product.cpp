/*
 * Forms matrix products and turns the fault value a product returns into a raised error.
 * PowerProducts builds its planner in its own byte array, sends each product through it, and
 * brackets its lifetime with the workers' watching state. MultiplyPlain needs neither planner nor
 * workers.
 */
#include "matrix/product.h"

#include <new>

#include "errors/error_kinds.h"
#include "matrix/blocked_passes.h"
#include "matrix/product_plan.h"
#include "matrix/product_threads.h"

namespace matpow {

namespace {

// The product step's store, whichever path formed the product (local arrays or the matrices,
// a kernel, the workers): one failure point for each of its faults.
MATPOW_FAILURE_POINT void ProductOverflow() {
  RaiseOverflow();
}

MATPOW_FAILURE_POINT void ProductInvalidOp() {
  RaiseInvalidOp();
}

// Raises EOverflow or EInvalidOp for a fault; returns when there is none.
void RaiseFault(const ProductFault& fault) {
  // Neither raising case has a break, so the raise must not return: an overflow would otherwise
  // run on into the invalid-operation case.
  switch (fault.kind) {
    case ProductFault::Kind::kNone:
      return;
    case ProductFault::Kind::kOverflow:
      ProductOverflow();
    case ProductFault::Kind::kInvalidOp:
      ProductInvalidOp();
  }
}

// Packs job and context behind the single pointer that RunShares hands to SliceOfWork.
struct SliceWork {
  PowerProducts::SliceJob job;
  void* context;
};

bool SliceOfWork(void* context, std::int32_t r0, std::int32_t r1, std::int32_t /*worker*/) {
  const SliceWork& work = *static_cast<const SliceWork*>(context);
  work.job(work.context, r0, r1);
  return false;
}

}  // namespace

PowerProducts::PowerProducts() noexcept {
  // A planner that outgrows the array stops the build here instead of overwriting memory.
  static_assert(sizeof(plan::Planner) <= sizeof planner_ && alignof(plan::Planner) <= 16,
                "the planner must fit the room PowerProducts keeps for it");
  new (planner_) plan::Planner();
  workers::WatchBetweenJobs(true);
}

PowerProducts::~PowerProducts() {
  // A byte array runs no destructor for the object placed in it, hence the explicit call.
  std::launder(reinterpret_cast<plan::Planner*>(planner_))->~Planner();
  workers::WatchBetweenJobs(false);
  workers::End();
}

void PowerProducts::MultiplyCleared(const double* const* left, const double* const* right,
                                    double* const* out, std::int32_t n) {
  plan::Planner& planner = *std::launder(reinterpret_cast<plan::Planner*>(planner_));
  RaiseFault(planner.Multiply(left, right, out, n, kernels::OutRows::kCleared));
}

void PowerProducts::ShareRows(SliceJob job, void* context, std::int32_t n,
                              std::int64_t shared_from) noexcept {
  // Widened before multiplying, since n = 46341 already overflows 32 bits when squared.
  if (std::int64_t{n} * n < shared_from) {
    job(context, 0, n);
    return;
  }
  SliceWork work{job, context};
  workers::RunShares(SliceOfWork, &work, n, workers::Available());
}

void MultiplyPlain(const double* const* left, const double* const* right, double* const* out,
                   std::int32_t n) {
  RaiseFault(blocks::RecomputeRows(left, right, out, 0, n, n));
}

}  // namespace matpow
