// The workers that share a product, and the product shared among them by units of rows.
#pragma once

#include <cstdint>

#include "matrix/product.h"
#include "matrix/product_rows.h"

namespace matpow::workers {

// The workers a shared product may use, the calling thread included: as many as there are
// processors this process may run on (at most kMostWorkers), fewer where a thread could not
// be started. The first call starts the pool of threads behind them; they stay, waiting, for
// every later job until End.
std::int32_t Available() noexcept;

inline constexpr std::int32_t kMostWorkers = 64;

// The items first..end-1 of a job (rows, as a rule), handed out in ascending claims: `unit`
// items a claim while many are left, then fewer, down to `granule`, so that the threads end
// together. Every claim but the last starts and ends on a multiple of `granule` from first.
struct Items {
  std::int32_t first;
  std::int32_t end;
  std::int32_t unit;
  std::int32_t granule;
};

// Forms items i0..i1-1 on thread `worker` (0: the calling thread). True when they faulted:
// the items after i0 then need not be formed, and the claims after it are left out.
using Job = bool (*)(void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker);

// Hands the items out to the calling thread and to up to threads - 1 workers (threads <=
// Available()), each taking claims while any are left, and returns when every item has been
// formed or left out after a fault. The workers that the system runs late find nothing left
// and hold nobody up; fewer are woken where they kept coming late. With threads <= 1 the job
// is job(context, first, end, 0).
void Run(Job job, void* context, Items items, std::int32_t threads) noexcept;

// While on, the workers and the calling thread wait for a short spin before they sleep: the
// jobs of a power follow one another closely, and a sleeping thread costs the system 20 to
// 30 us to wake. Off, as it starts, the workers sleep at once between jobs (the calling thread
// still spins briefly for a job's last claims).
void WatchBetweenJobs(bool watch) noexcept;

// Ends the workers' threads, so that the process runs on one thread again; the next
// Available() starts them anew.
void End() noexcept;

// For the tests: called by worker w (never the calling thread) where it may be held back,
// just after it took a job's claim state and the job's extent, before it tries to take the
// claim. Null: nothing is called.
using Hold = void (*)(std::int32_t worker);
void SetHold(Hold hold) noexcept;

}  // namespace matpow::workers

namespace matpow::kernels {

// Rows per unit of work: the most a worker takes at a time. Towards the end of a product the
// units shrink to a row block, so that the workers finish together.
std::int32_t UnitRows(RowRange kernel, std::int32_t n) noexcept;

// The product by `kernel`, its units of rows handed out in ascending order to up to `workers`
// workers. The first fault is that of the first unit that faulted, which holds the first
// fault of the plain order, as every unit before it is formed in full. With `clear`, `out`
// may hold anything: each unit's rows are set to +0.0 by the worker that forms them, just
// before, while they come into its cache anyway.
ProductFault Shared(RowRange kernel, const double* const* left, const double* const* right,
                    double* const* out, std::int32_t n, std::int32_t workers,
                    bool clear = false) noexcept;
// The same for rows r0..r1-1 alone, r0 a multiple of kSmallestUnitRows. `unit_rows`, when
// not 0, takes the place of the kernel's own unit (a multiple of kSmallestUnitRows): a few
// rows timed on every worker are shared in small units, rather than among the few workers
// that the kernel's units would keep busy.
ProductFault SharedRows(RowRange kernel, const double* const* left, const double* const* right,
                        double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                        std::int32_t workers, bool clear, std::int32_t unit_rows = 0) noexcept;

// Runs job(context, r0, r1) over rows 0..n-1 in claims of about n / workers rows.
using SliceJob = void (*)(void* context, std::int32_t r0, std::int32_t r1);
void ShareRows(SliceJob job, void* context, std::int32_t n, std::int32_t workers) noexcept;

// The shape of both factors, their rows shared the same way.
Shape SharedShape(const double* const* left, const double* const* right, std::int32_t n,
                  std::int32_t workers) noexcept;

}  // namespace matpow::kernels
