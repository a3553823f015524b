#include "matrix/product_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "matrix/blocked_passes.h"
#include "platform/fpu.h"
#include "platform/host_rows.h"
#include "platform/threads.h"

namespace matpow {

namespace workers {

namespace {

// The kernels keep a few hundred bytes on the stack; the rest is room for the system's own
// use of it (and for the sanitizers' larger frames).
constexpr std::size_t kStackBytes = std::size_t{512} << 10;

// One worker's mailbox: a new ticket means a new job. On a cache line of its own, so that
// handing a job to one worker does not disturb another's line.
struct alignas(64) Slot {
  std::atomic<std::uint32_t> ticket{0};
  std::atomic<std::uint32_t> asleep{0};  // 1 from just before the worker's sleep to its end
  std::int32_t index = 0;
  platform::ThreadStart start{};
};

// The claim word: the job's generation above, the next item to hand out below, or kClosed
// once every item has been handed out.
constexpr int kItemBits = 24;
constexpr std::uint64_t kItemMask = (std::uint64_t{1} << kItemBits) - 1;
constexpr std::int32_t kClosed = static_cast<std::int32_t>(kItemMask);
// Larger jobs run on the calling thread (no matrix that memory can hold has so many rows).
constexpr std::int32_t kMostItems = kClosed - 1;

// How long a thread with nothing to do looks for work before it sleeps. On a quiet machine
// 200 us: several times the 20 to 30 us a sleeping thread costs the system to wake, so the
// steps of a power, which follow one another closely, find their workers awake, and short
// beside the last units of a large product (a smallest unit takes 1.2 ms at n = 1000), for
// which the caller then sleeps rather than spins. Where workers were found late the
// processors are taken, and a spin would take one from a thread with work: 5 us.
constexpr auto kQuietSpin = std::chrono::microseconds(200);
constexpr auto kBusySpin = std::chrono::microseconds(5);

// Job lifetime. A job is the claim word's generation g, the fields above it (job, context,
// end, unit, granule, sharing, cut) and the caller's context; the caller writes the fields,
// then publishes the word (g, first) with a release store, and returns when `remaining`,
// the items not yet formed or left out, is 0. Why no thread touches an ended job, whatever
// the delays:
//  1. A thread uses the job's context only between a claim, a successful compare-and-swap
//     of an open word (g, next) to (g, i1) or (g, kClosed), and its own subtraction of the
//     claim's items from `remaining`. `remaining` cannot reach 0 before that subtraction,
//     so the caller is still waiting and the context lives.
//  2. A claim's extent is computed from the fields read before the swap, after the word
//     was loaded with acquire, so after the caller's writes of them. The swap succeeds only
//     on the word as loaded, still open; the caller writes the next job's fields only after
//     it saw `remaining` at 0, after the word was closed, which is a later modification of
//     the word than the successful swap, and reads from it: the swap synchronises with the
//     closing one (acquire-release read-modify-writes of one word), so the thread's reads of
//     the fields happen before the caller's next writes and saw this job's values. A swap
//     over a changed word fails and the claim is recomputed.
//  3. The generation has 40 bits, and a run starts fewer than 2^34 jobs (a few for each of
//     at most 2^31 products): an open word of one job is never mistaken for another's.
//  4. After its subtraction a thread touches only the pool (the claim word, `remaining`,
//     `caller_asleep`), which outlives every job. A worker that comes late finds the word
//     closed, or a later job's, and takes nothing of this one.
struct Pool {
  bool started = false;
  std::int32_t workers = 1;
  Slot slots[kMostWorkers];
  platform::ThreadHandle threads[kMostWorkers];
  std::atomic<bool> stopping{false};
  std::atomic<bool> watching{false};
  std::atomic<std::int64_t> spin_ns{std::chrono::nanoseconds(kQuietSpin).count()};
  std::atomic<Hold> hold{nullptr};
  // The caller's own: the job's generation, and how many threads the next job wakes.
  std::uint64_t generation = 0;
  std::int32_t useful = kMostWorkers;
  // The job: written by the caller before it publishes the claim word.
  Job job = nullptr;
  void* context = nullptr;
  std::atomic<std::int32_t> end{0};
  std::atomic<std::int32_t> unit{1};
  std::atomic<std::int32_t> granule{1};
  std::atomic<std::int32_t> sharing{1};
  // Claims from after this item are left out: the first item of the first claim that
  // faulted, `end` while none has.
  std::atomic<std::int32_t> cut{0};
  alignas(64) std::atomic<std::uint64_t> claim{kClosed};
  // The workers that formed a claim of the job (the caller is not counted): added to once by
  // each thread that comes, on a line apart from the fields every claim reads.
  alignas(64) std::atomic<std::int32_t> arrived{0};
  alignas(64) std::atomic<std::uint32_t> remaining{0};
  std::atomic<std::uint32_t> caller_asleep{0};
};

Pool pool;
// For the tests: the number of workers to start instead of the processors, 0 for those.
std::int32_t wanted = 0;

// Looks at `word` while it holds `seen`, until `until` or, with `while_watching`, until
// watching ends; gives what it holds last.
std::uint32_t Watch(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    std::chrono::steady_clock::time_point until, bool while_watching) noexcept {
  for (;;) {
    for (int look = 0; look < 64; ++look) {
      const std::uint32_t now = word.load(std::memory_order_acquire);
      if (now != seen) return now;
      platform::SpinPause();
    }
    if ((while_watching && !pool.watching.load(std::memory_order_relaxed)) ||
        std::chrono::steady_clock::now() >= until) {
      return word.load(std::memory_order_acquire);
    }
  }
}

std::chrono::steady_clock::time_point SpinEnd() noexcept {
  return std::chrono::steady_clock::now() +
         std::chrono::nanoseconds(pool.spin_ns.load(std::memory_order_relaxed));
}

// The end of the claim that starts at `next`: `unit` items while many are left, then about
// a share of half the rest for each thread, down to `granule`, so that the threads end
// together. A thread that takes a large last claim, or whose processor another program
// takes for a while, would hold the others up. Needs 1 <= granule <= unit with unit a
// multiple of granule (Run sees to it), so that the clamp has a range and every claim but the
// last ends on a multiple of granule.
std::int32_t ClaimEnd(std::int32_t next, std::int32_t end, std::int32_t unit, std::int32_t granule,
                      std::int32_t sharing) noexcept {
  std::int32_t items = (end - next) / (2 * sharing);
  items = (items + granule - 1) / granule * granule;
  items = std::clamp(items, granule, unit);
  return std::min(end, next + items);
}

// Counts a claim's items as done; the last wakes the caller if it sleeps. Either the caller
// sees `remaining` at 0 before it sleeps, or this sees `caller_asleep`: both store, then
// look, in the one order of all sequentially consistent accesses.
void Finish(std::int32_t items) noexcept {
  const auto count = static_cast<std::uint32_t>(items);
  if (pool.remaining.fetch_sub(count, std::memory_order_seq_cst) == count &&
      pool.caller_asleep.load(std::memory_order_seq_cst) != 0) {
    platform::WakeWaiters(pool.remaining);
  }
}

// Takes claims of the open job, if any, and forms them until none is left (the calling
// thread as worker 0, every worker alike). See the job lifetime above.
void Help(std::int32_t worker) noexcept {
  std::uint64_t counted = 0;  // the generation whose `arrived` this thread added to, +1
  std::uint64_t word = pool.claim.load(std::memory_order_acquire);
  for (;;) {
    const auto next = static_cast<std::int32_t>(word & kItemMask);
    if (next == kClosed) return;
    const std::int32_t end = pool.end.load(std::memory_order_relaxed);
    const bool left_out = next > pool.cut.load(std::memory_order_relaxed);
    // After a fault every later claim is of items after it, whose results no longer matter:
    // the rest is taken at once.
    const std::int32_t claim_end =
        left_out || next >= end ? end
                                : ClaimEnd(next, end, pool.unit.load(std::memory_order_relaxed),
                                           pool.granule.load(std::memory_order_relaxed),
                                           pool.sharing.load(std::memory_order_relaxed));
    if (worker != 0) {
      if (const Hold hold = pool.hold.load(std::memory_order_relaxed)) hold(worker);
    }
    const std::uint64_t generation = word >> kItemBits;
    const std::uint64_t taken = (generation << kItemBits) |
                                static_cast<std::uint64_t>(claim_end == end ? kClosed : claim_end);
    // A stale extent (next >= end) is possible only over a word that has changed since.
    if (next >= end || !pool.claim.compare_exchange_weak(word, taken, std::memory_order_acq_rel,
                                                         std::memory_order_acquire)) {
      if (next >= end) word = pool.claim.load(std::memory_order_acquire);
      continue;
    }
    if (!left_out) {
      if (worker != 0 && counted != generation + 1) {
        counted = generation + 1;
        pool.arrived.fetch_add(1, std::memory_order_relaxed);
      }
      if (pool.job(pool.context, next, claim_end, worker)) {
        std::int32_t known = pool.cut.load(std::memory_order_relaxed);
        while (next < known &&
               !pool.cut.compare_exchange_weak(known, next, std::memory_order_relaxed)) {
        }
      }
    }
    Finish(claim_end - next);
    word = pool.claim.load(std::memory_order_acquire);
  }
}

void WorkerLoop(void* raw) {
  Slot& slot = *static_cast<Slot*>(raw);
  // A new thread need not inherit the control words (a Windows thread starts with 53-bit
  // precision), and the terms depend on them: set them before the first term.
  platform::SetFloatingPointEnvironment();
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t ticket = slot.ticket.load(std::memory_order_acquire);
    if (ticket == seen && pool.watching.load(std::memory_order_relaxed)) {
      ticket = Watch(slot.ticket, seen, SpinEnd(), true);
    }
    while (ticket == seen) {
      // Either Run sees `asleep` and wakes the worker, or the worker sees the new ticket
      // here: both sides store, then look, in one order of all such accesses.
      slot.asleep.store(1, std::memory_order_seq_cst);
      if (slot.ticket.load(std::memory_order_seq_cst) == seen) {
        platform::WaitWhileEqual(slot.ticket, seen);
      }
      slot.asleep.store(0, std::memory_order_relaxed);
      ticket = slot.ticket.load(std::memory_order_acquire);
    }
    seen = ticket;
    if (pool.stopping.load(std::memory_order_relaxed)) return;
    Help(slot.index);
  }
}

void Start() noexcept {
  const std::int32_t want =
      std::min(wanted > 0 ? wanted : platform::UsableProcessors(), kMostWorkers);
  pool.workers = 1;
  pool.useful = kMostWorkers;
  pool.spin_ns.store(std::chrono::nanoseconds(kQuietSpin).count(), std::memory_order_relaxed);
  // A thread that cannot be started leaves the pool with the workers started so far.
  for (std::int32_t w = 1; w < want; ++w) {
    Slot& slot = pool.slots[w];
    slot.index = w;
    slot.ticket.store(0, std::memory_order_relaxed);
    slot.asleep.store(0, std::memory_order_relaxed);
    slot.start = {WorkerLoop, &slot};
    if (!platform::StartThread(&slot.start, kStackBytes, &pool.threads[w])) break;
    pool.workers = w + 1;
  }
  pool.started = true;
}

// The calling thread's wait for the job's last claims: a spin, then the system's sleep.
void AwaitRemaining() noexcept {
  std::uint32_t left = pool.remaining.load(std::memory_order_acquire);
  const auto until = SpinEnd();
  while (left != 0 && std::chrono::steady_clock::now() < until) {
    left = Watch(pool.remaining, left, until, false);
  }
  while (left != 0) {
    pool.caller_asleep.store(1, std::memory_order_seq_cst);
    left = pool.remaining.load(std::memory_order_seq_cst);
    if (left != 0) platform::WaitWhileEqual(pool.remaining, left);
    pool.caller_asleep.store(0, std::memory_order_relaxed);
    left = pool.remaining.load(std::memory_order_acquire);
  }
}

// After each job: every worker woken came (`arrived` counts the workers that formed a claim,
// never the caller, who may find every claim taken when the workers were quick), so more may
// be worth waking and the machine has processors to spare for a spin; or some came too late
// to take a claim, so the next job wakes one more than came, and nobody spins long. A job
// shared by fewer threads than `useful` (few claims, or fewer threads asked for) says nothing
// against the larger count.
void Adapt(std::int32_t sharing) noexcept {
  const std::int32_t came = pool.arrived.load(std::memory_order_relaxed);
  if (came >= sharing - 1) {
    pool.useful = std::min(kMostWorkers, std::max(pool.useful, 2 * sharing));
    pool.spin_ns.store(std::chrono::nanoseconds(kQuietSpin).count(), std::memory_order_relaxed);
  } else {
    pool.useful = std::max(2, came + 2);
    pool.spin_ns.store(std::chrono::nanoseconds(kBusySpin).count(), std::memory_order_relaxed);
  }
}

}  // namespace

std::int32_t Available() noexcept {
  if (!pool.started) Start();
  return pool.workers;
}

void Run(Job job, void* context, Items items, std::int32_t threads) noexcept {
  if (!CanBeClaimed(items)) {
    job(context, items.first, items.end, 0);
    return;
  }
  const std::int32_t claims = (items.end - items.first + items.granule - 1) / items.granule;
  const std::int32_t sharing = std::min({threads, pool.useful, claims});
  if (sharing <= 1 || items.end > kMostItems) {
    job(context, items.first, items.end, 0);
    return;
  }
  pool.job = job;
  pool.context = context;
  pool.end.store(items.end, std::memory_order_relaxed);
  pool.unit.store(items.unit, std::memory_order_relaxed);
  pool.granule.store(items.granule, std::memory_order_relaxed);
  pool.sharing.store(sharing, std::memory_order_relaxed);
  pool.cut.store(items.end, std::memory_order_relaxed);
  pool.arrived.store(0, std::memory_order_relaxed);
  pool.remaining.store(static_cast<std::uint32_t>(items.end - items.first),
                       std::memory_order_relaxed);
  ++pool.generation;
  pool.claim.store((pool.generation << kItemBits) | static_cast<std::uint64_t>(items.first),
                   std::memory_order_release);
  // A watching worker sees its ticket at once; only a sleeping one needs the system's wake.
  for (std::int32_t w = 1; w < sharing; ++w) {
    Slot& slot = pool.slots[w];
    slot.ticket.fetch_add(1, std::memory_order_seq_cst);
    if (slot.asleep.load(std::memory_order_seq_cst) != 0) platform::WakeWaiters(slot.ticket);
  }
  Help(0);
  AwaitRemaining();
  Adapt(sharing);
}

void WatchBetweenJobs(bool watch) noexcept {
  pool.watching.store(watch, std::memory_order_relaxed);
}

void End() noexcept {
  if (!pool.started) return;
  pool.stopping.store(true, std::memory_order_relaxed);
  for (std::int32_t w = 1; w < pool.workers; ++w) {
    pool.slots[w].ticket.fetch_add(1, std::memory_order_release);
    platform::WakeWaiters(pool.slots[w].ticket);
  }
  for (std::int32_t w = 1; w < pool.workers; ++w) platform::JoinThread(pool.threads[w]);
  pool.stopping.store(false, std::memory_order_relaxed);
  pool.workers = 1;
  pool.started = false;
}

void SetCount(std::int32_t count) noexcept {
  End();
  wanted = count;
}

void SetHold(Hold hold) noexcept {
  pool.hold.store(hold, std::memory_order_relaxed);
}

void RunShares(Job job, void* context, std::int32_t n, std::int32_t threads) noexcept {
  const std::int32_t count = std::max(1, std::min({threads, n, Available()}));
  // Every item costs the same: claims of about a share each.
  const std::int32_t share = std::max((n + count - 1) / count, 1);
  Run(job, context, {0, n, share, share}, count);
}

}  // namespace workers

namespace kernels {

namespace {

// A product and the first fault each thread met; on the caller's stack, used only by the
// threads holding a claim of it.
struct SharedProduct {
  const Kernel* kernel;
  Operands product;
  OutRows out_rows;
  HandOvers* hand_overs;
  struct Found {
    std::int32_t row;
    ProductFault fault;
  } found[workers::kMostWorkers];
};

ProductFault Rows(const Kernel& kernel, const Operands& product, OutRows out_rows, std::int32_t r0,
                  std::int32_t r1, HandOver& hand_over) noexcept {
  if (out_rows == OutRows::kCleared) blocks::ClearRows(product.out, product.n, r0, r1);
  return kernel.rows(product.left, product.right, product.out, product.n, r0, r1, hand_over);
}

bool ProductRows(void* context, std::int32_t r0, std::int32_t r1, std::int32_t worker) {
  SharedProduct& shared = *static_cast<SharedProduct*>(context);
  const ProductFault fault = Rows(*shared.kernel, shared.product, shared.out_rows, r0, r1,
                                  (*shared.hand_overs)[worker].hand_over);
  if (fault.kind == ProductFault::Kind::kNone) return false;
  // A thread's claims ascend, and none is formed after one of its own faulted.
  shared.found[worker] = {r0, fault};
  return true;
}

#if defined(__wasm__)
ProductFault FromHost(const platform::HostRowsFault& found) noexcept {
  if (found.kind == 0) return {};
  return {found.kind == 1 ? ProductFault::Kind::kOverflow : ProductFault::Kind::kInvalidOp, found.i,
          found.j, found.k};
}
#endif

}  // namespace

std::int32_t RowsWorkers() noexcept {
#if defined(__wasm__)
  return platform::HostRowsWorkers();
#else
  return workers::Available();
#endif
}

bool EveryProductShared() noexcept {
#if defined(__wasm__)
  return platform::HostSharesEveryProduct();
#else
  return false;
#endif
}

ProductFault FormRows(const Kernel& kernel, const Operands& product, OutRows out_rows,
                      std::int32_t r0, std::int32_t r1, Spread spread,
                      HandOvers& hand_overs) noexcept {
  // The calling thread alone needs no pool: it is not started for a product of one thread.
  if (spread.threads <= 1) return Rows(kernel, product, out_rows, r0, r1, hand_overs[0].hand_over);
#if defined(__wasm__)
  // The host's workers run the portable kernels, this build's only ones.
  platform::HostRowsFault found;
  if (platform::HostFormRows(product.left, product.right, product.out, product.n, r0, r1,
                             kernel.terms == Terms::kSkipping,
                             std::min(spread.threads, platform::HostRowsWorkers()), &found)) {
    return FromHost(found);
  }
  return Rows(kernel, product, out_rows, r0, r1, hand_overs[0].hand_over);
#endif
  const std::int32_t unit_rows =
      spread.unit_rows != 0 ? spread.unit_rows : kernel.unit_rows(product.n);
  const std::int32_t count =
      std::min({spread.threads, (r1 - r0 + unit_rows - 1) / unit_rows, workers::Available()});
  SharedProduct shared{&kernel, product, out_rows, &hand_overs, {}};
  for (SharedProduct::Found& found : shared.found) found.row = r1;
  workers::Run(ProductRows, &shared, {r0, r1, unit_rows, kSmallestUnitRows}, count);
  const SharedProduct::Found* first = nullptr;
  for (const SharedProduct::Found& found : shared.found) {
    if (found.row < r1 && (first == nullptr || found.row < first->row)) first = &found;
  }
  return first != nullptr ? first->fault : ProductFault{};
}

}  // namespace kernels

}  // namespace matpow
