#include "matrix/product_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/fpu.h"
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

struct Pool {
  bool started = false;
  std::int32_t workers = 1;
  Slot slots[kMostWorkers];
  platform::ThreadHandle threads[kMostWorkers];
  Job job = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> watching{false};
  alignas(64) std::atomic<std::uint32_t> pending{0};
};

Pool pool;
// For the tests: the number of workers to start instead of the processors, 0 for those.
std::int32_t wanted = 0;

// The time a watching thread looks for a change before it sleeps: more than the spread of
// the workers' ends within a product (a smallest unit, 1.2 ms at n = 1000) and the calling
// thread's work between two products.
constexpr auto kWatch = std::chrono::milliseconds(3);

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Looks at `word` while it holds `seen`, for kWatch at most or until watching ends; gives
// what it holds last.
std::uint32_t Watch(const std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int look = 0; look < 64; ++look) {
      const std::uint32_t now = word.load(std::memory_order_acquire);
      if (now != seen) return now;
      Pause();
    }
    if (!pool.watching.load(std::memory_order_relaxed) ||
        std::chrono::steady_clock::now() >= until) {
      return word.load(std::memory_order_acquire);
    }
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
      ticket = Watch(slot.ticket, seen);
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
    pool.job(pool.context, slot.index);
    if (pool.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      platform::WakeWaiters(pool.pending);
    }
  }
}

void Start() noexcept {
  const std::int32_t want =
      std::min(wanted > 0 ? wanted : platform::UsableProcessors(), kMostWorkers);
  pool.workers = 1;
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

void Stop() noexcept {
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

}  // namespace

std::int32_t Available() noexcept {
  if (!pool.started) Start();
  return pool.workers;
}

void Run(Job job, void* context, std::int32_t count) noexcept {
  if (count <= 1) {
    job(context, 0);
    return;
  }
  pool.job = job;
  pool.context = context;
  pool.pending.store(static_cast<std::uint32_t>(count - 1), std::memory_order_relaxed);
  // A watching worker sees its ticket at once; only a sleeping one needs the system's wake.
  for (std::int32_t w = 1; w < count; ++w) {
    Slot& slot = pool.slots[w];
    slot.ticket.fetch_add(1, std::memory_order_seq_cst);
    if (slot.asleep.load(std::memory_order_seq_cst) != 0) platform::WakeWaiters(slot.ticket);
  }
  job(context, 0);
  for (std::uint32_t left = pool.pending.load(std::memory_order_acquire); left != 0;
       left = pool.pending.load(std::memory_order_acquire)) {
    if (pool.watching.load(std::memory_order_relaxed) && Watch(pool.pending, left) != left) {
      continue;
    }
    platform::WaitWhileEqual(pool.pending, left);
  }
}

void WatchBetweenJobs(bool watch) noexcept {
  pool.watching.store(watch, std::memory_order_relaxed);
}

}  // namespace workers

void SetProductWorkers(std::int32_t count) noexcept {
  workers::Stop();
  workers::wanted = count;
}

namespace kernels {

namespace {

// A product and how far its rows have been handed out; on the caller's stack.
struct SharedProduct {
  SharedProduct(RowRange kernel_, const double* const* left_, const double* const* right_,
                double* const* out_, std::int32_t n_, std::int32_t r0, std::int32_t r1,
                std::int32_t workers_, bool clear_, std::int32_t unit_rows_) noexcept
      : kernel(kernel_),
        left(left_),
        right(right_),
        out(out_),
        n(n_),
        end(r1),
        workers(workers_),
        clear(clear_),
        unit_rows(unit_rows_),
        next_row(r0),
        first_faulty(r1),
        found() {}

  // The end of the unit that starts at row r0: the kernel's unit while many rows are left,
  // then about a share of half the rest for each worker, down to a row block, so that the
  // workers end together. A worker that takes a large last unit, or whose processor another
  // program takes for a while, would hold all the others up.
  std::int32_t UnitEnd(std::int32_t r0) const noexcept {
    const std::int32_t left_rows = end - r0;
    std::int32_t rows = left_rows / (2 * workers);
    rows = (rows + kSmallestUnitRows - 1) / kSmallestUnitRows * kSmallestUnitRows;
    rows = std::clamp(rows, kSmallestUnitRows, unit_rows);
    return std::min(end, r0 + rows);
  }

  RowRange kernel;
  const double* const* left;
  const double* const* right;
  double* const* out;
  std::int32_t n;
  std::int32_t end;  // the rows handed out end here
  std::int32_t workers;
  bool clear;
  std::int32_t unit_rows;
  std::atomic<std::int32_t> next_row;
  // The first row of the first unit known to fault, `end` while none has.
  std::atomic<std::int32_t> first_faulty;
  struct Found {
    std::int32_t row;
    ProductFault fault;
  } found[workers::kMostWorkers];
};

void ProductJob(void* context, std::int32_t worker) {
  SharedProduct& product = *static_cast<SharedProduct*>(context);
  SharedProduct::Found& found = product.found[worker];
  found.row = product.end;
  for (;;) {
    // Units go out in ascending order, so once one has faulted every later claim is of a
    // unit after it, whose rows no longer matter.
    std::int32_t r0 = product.next_row.load(std::memory_order_relaxed);
    std::int32_t r1 = 0;
    do {
      if (r0 >= product.end || r0 > product.first_faulty.load(std::memory_order_relaxed)) return;
      r1 = product.UnitEnd(r0);
    } while (!product.next_row.compare_exchange_weak(r0, r1, std::memory_order_relaxed));
    if (product.clear) ClearRows(product.out, product.n, r0, r1);
    const ProductFault fault =
        product.kernel(product.left, product.right, product.out, product.n, r0, r1);
    if (fault.kind != ProductFault::Kind::kNone) {
      found = {r0, fault};
      std::int32_t known = product.first_faulty.load(std::memory_order_relaxed);
      while (r0 < known &&
             !product.first_faulty.compare_exchange_weak(known, r0, std::memory_order_relaxed)) {
      }
      return;
    }
  }
}

struct SharedShapeJob {
  const double* const* left = nullptr;
  const double* const* right = nullptr;
  std::int32_t n = 0;
  std::int32_t workers = 1;
  Shape shapes[workers::kMostWorkers];
};

void ShapeJob(void* context, std::int32_t worker) {
  SharedShapeJob& job = *static_cast<SharedShapeJob*>(context);
  // Even slices: every row costs the same to look at.
  const std::int64_t n = job.n;
  const auto r0 = static_cast<std::int32_t>(n * worker / job.workers);
  const auto r1 = static_cast<std::int32_t>(n * (worker + 1) / job.workers);
  job.shapes[worker] = Shape{};
  AddToShape(job.left, job.right, job.n, r0, r1, job.shapes[worker]);
}

// The smaller of two smallest magnitudes, 0 standing for none.
double Smaller(double a, double b) {
  if (a == 0.0) return b;
  if (b == 0.0) return a;
  return std::min(a, b);
}

}  // namespace

ProductFault Shared(RowRange kernel, const double* const* left, const double* const* right,
                    double* const* out, std::int32_t n, std::int32_t workers, bool clear) noexcept {
  return SharedRows(kernel, left, right, out, n, 0, n, workers, clear);
}

ProductFault SharedRows(RowRange kernel, const double* const* left, const double* const* right,
                        double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                        std::int32_t workers, bool clear, std::int32_t unit_rows) noexcept {
  if (unit_rows == 0) unit_rows = UnitRows(kernel, n);
  const std::int32_t count =
      std::min({workers, (r1 - r0 + unit_rows - 1) / unit_rows, workers::Available()});
  SharedProduct product(kernel, left, right, out, n, r0, r1, std::max(count, 1), clear, unit_rows);
  workers::Run(ProductJob, &product, count);
  const SharedProduct::Found* first = nullptr;
  for (std::int32_t w = 0; w < std::max(count, 1); ++w) {
    const SharedProduct::Found& found = product.found[w];
    if (found.row < r1 && (first == nullptr || found.row < first->row)) first = &found;
  }
  return first != nullptr ? first->fault : ProductFault{};
}

namespace {

struct SliceWork {
  SliceJob job;
  void* context;
  std::int32_t n;
  std::int32_t workers;
};

void SliceOfWork(void* context, std::int32_t worker) {
  const SliceWork& work = *static_cast<const SliceWork*>(context);
  const std::int64_t n = work.n;
  work.job(work.context, static_cast<std::int32_t>(n * worker / work.workers),
           static_cast<std::int32_t>(n * (worker + 1) / work.workers));
}

}  // namespace

void ShareRows(SliceJob job, void* context, std::int32_t n, std::int32_t workers) noexcept {
  SliceWork work{job, context, n, std::max(1, std::min({workers, n, workers::Available()}))};
  workers::Run(SliceOfWork, &work, work.workers);
}

Shape SharedShape(const double* const* left, const double* const* right, std::int32_t n,
                  std::int32_t workers) noexcept {
  SharedShapeJob job;
  job.left = left;
  job.right = right;
  job.n = n;
  job.workers = std::min({workers, n, workers::Available()});
  workers::Run(ShapeJob, &job, job.workers);
  Shape shape;
  for (std::int32_t w = 0; w < job.workers; ++w) {
    const Shape& part = job.shapes[w];
    shape.left_nonzeros += part.left_nonzeros;
    shape.smallest_left = Smaller(shape.smallest_left, part.smallest_left);
    shape.smallest_right = Smaller(shape.smallest_right, part.smallest_right);
    shape.right_finite = shape.right_finite && part.right_finite;
  }
  return shape;
}

}  // namespace kernels

}  // namespace matpow
