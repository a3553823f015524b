// The workers that share a product, and the rows of a product formed by one kernel among
// them. Below the choice of the kernel: what runs here is told which kernel, which rows and
// on how many threads.
#pragma once

#include <array>
#include <cstdint>

#include "matrix/kernel_list.h"
#include "matrix/product_fault.h"

namespace matpow::workers {

// The workers a shared product may use, the calling thread included: as many as there are
// processors this process may run on (at most kMostWorkers), fewer where a thread could not
// be started. The first call starts the pool of threads behind them; they stay, waiting, for
// every later job until End. How many a job wakes and how long they spin between jobs adapt
// to how the system ran them, from the pool's start on.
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

// Whether the items can be cut into claims as told: 1 <= granule <= unit, unit a multiple of
// granule. Every caller's are (a kernel's unit is a multiple of kSmallestUnitRows, its granule;
// RunShares's unit is its granule); Run forms any others on the calling thread in one claim,
// the same items in more time, rather than cut them at places the job does not expect.
constexpr bool CanBeClaimed(const Items& items) noexcept {
  return items.granule >= 1 && items.unit >= items.granule && items.unit % items.granule == 0;
}

// Forms items i0..i1-1 on thread `worker` (0: the calling thread). True when they faulted:
// the items after i0 then need not be formed, and the claims after it are left out.
using Job = bool (*)(void* context, std::int32_t i0, std::int32_t i1, std::int32_t worker);

// Hands the items out to the calling thread and to up to threads - 1 workers (threads <=
// Available()), each taking claims while any are left, and returns when every item has been
// formed or left out after a fault. The workers that the system runs late find nothing left
// and hold nobody up; fewer are woken where they kept coming late. With threads <= 1 the job
// is job(context, first, end, 0), as it is for items that cannot be claimed.
void Run(Job job, void* context, Items items, std::int32_t threads) noexcept;

// Runs job over items 0..n-1 in claims of about n / threads items, for work whose every item
// costs the same.
void RunShares(Job job, void* context, std::int32_t n, std::int32_t threads) noexcept;

// While on, the workers and the calling thread wait for a short spin before they sleep: the
// jobs of a power follow one another closely, and a sleeping thread costs the system 20 to
// 30 us to wake. Off, as it starts, the workers sleep at once between jobs (the calling thread
// still spins briefly for a job's last claims).
void WatchBetweenJobs(bool watch) noexcept;

// Ends the workers' threads, so that the process runs on one thread again; the next
// Available() starts them anew.
void End() noexcept;

// For the tests and the benchmarks: the workers of the pool from its next start on (0: as
// many as the processors this process may run on), ending the pool now.
void SetCount(std::int32_t count) noexcept;

// For the tests: called by worker w (never the calling thread) where it may be held back,
// just after it took a job's claim state and the job's extent, before it tries to take the
// claim. Null: nothing is called.
using Hold = void (*)(std::int32_t worker);
void SetHold(Hold hold) noexcept;

}  // namespace matpow::workers

namespace matpow::kernels {

// What `out` holds before a product: +0.0 everywhere, as the kernels need it, or anything,
// each unit's rows then set to +0.0 by the worker that forms them, just before, while they
// come into its cache anyway.
enum class OutRows : std::uint8_t { kZeroed, kCleared };

// The two factors and the result of one product, n × n each.
struct Operands {
  const double* const* left;
  const double* const* right;
  double* const* out;
  std::int32_t n;
};

// Each thread's HandOver, one per worker of the pool, 64 bytes apart so that no two share a
// cache line: the caller keeps them from one product to the next.
struct WorkerHandOver {
  HandOver hand_over;
  unsigned char apart[64 - sizeof(HandOver)];
};
using HandOvers = std::array<WorkerHandOver, workers::kMostWorkers>;

// How the rows are shared: among up to `threads` threads (1: the calling thread alone), in
// units of `unit_rows` (0: the kernel's own unit, else a multiple of kSmallestUnitRows).
struct Spread {
  std::int32_t threads = 1;
  std::int32_t unit_rows = 0;
};

// The threads the rows of a product may be shared among: the pool's workers (Available()),
// or in a WebAssembly module, which has no threads, the host's workers.
std::int32_t RowsWorkers() noexcept;

// Whether every product is to be shared whatever its size: where a WebAssembly module's host
// asks for it (for its tests), never in a native build.
bool EveryProductShared() noexcept;

// Rows r0..r1-1 of the product by `kernel`, r0 a multiple of kSmallestUnitRows, their units
// handed out in ascending order, worker w going on from hand_overs[w]. The first fault is
// that of the first unit that faulted, which holds the first fault of the plain order, as
// every unit before it is formed in full. In a WebAssembly module the host's workers form
// them, in ranges handed out in the same ascending order (a range's rows and its first fault
// coming back to the module), and the module forms them itself where the host does not.
ProductFault FormRows(const Kernel& kernel, const Operands& product, OutRows out_rows,
                      std::int32_t r0, std::int32_t r1, Spread spread,
                      HandOvers& hand_overs) noexcept;

}  // namespace matpow::kernels
