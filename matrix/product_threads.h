// The workers that share a product, and the product shared among them by units of rows.
#pragma once

#include <cstdint>

#include "matrix/product.h"
#include "matrix/product_rows.h"

namespace matpow::workers {

// The workers a shared product may use, the calling thread included: as many as there are
// processors this process may run on (at most kMostWorkers), fewer where a thread could not
// be started. The first call starts the pool of threads behind them; they stay, waiting, for
// every later product.
std::int32_t Available() noexcept;

inline constexpr std::int32_t kMostWorkers = 64;

// Runs job(context, w) for w = 0..count-1 (count <= Available()), w = 0 on the calling
// thread and each other one on a worker of its own; returns when all have returned.
using Job = void (*)(void* context, std::int32_t worker);
void Run(Job job, void* context, std::int32_t count) noexcept;

// While on, a worker that has done its part, and the calling thread waiting for the others,
// watch for a while (kWatch) before they sleep: the products of a power follow one another
// within that time, and waking a sleeping thread costs the system 20 to 30 us a worker at
// each product. Off, as it starts, they sleep at once.
void WatchBetweenJobs(bool watch) noexcept;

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

// Runs job(context, w, r0, r1) on up to `workers` workers over rows 0..n-1 in even slices.
using SliceJob = void (*)(void* context, std::int32_t r0, std::int32_t r1);
void ShareRows(SliceJob job, void* context, std::int32_t n, std::int32_t workers) noexcept;

// The shape of both factors, their rows shared the same way.
Shape SharedShape(const double* const* left, const double* const* right, std::int32_t n,
                  std::int32_t workers) noexcept;

}  // namespace matpow::kernels
