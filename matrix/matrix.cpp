#include "matrix/matrix.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "errors/error_kinds.h"
#include "matrix/product_plan.h"
#include "platform/host_rows.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace matpow {

Matrix A;
Matrix B;
Matrix C;
double* saved_power = nullptr;

namespace {

// The size of a block is counted as a signed 32-bit number of bytes: its elements plus
// an 8-byte header.
constexpr std::int64_t kBlockHeader = 8;
constexpr std::int64_t kLargestBlock = 2147483647;

// The failure points of the matrices' creation and of an entered element, one each, whatever
// the place that meets them: the array sizing (a negative dimension or a block too large),
// the memory allocator (the budget's refusal, first for all blocks at once, or the system's),
// and (below, outside this namespace) the store of an entered element.
MATPOW_FAILURE_POINT void SizeDoesNotFit() {
  RaiseRangeError();
}

MATPOW_FAILURE_POINT void MemoryRefused() {
  RaiseOutOfMemory();
}

// The bytes of a block of `count` elements, or ERangeError when its size does not fit.
std::size_t BlockBytes(std::int32_t count, std::size_t element_size) {
  const std::int64_t size =
      static_cast<std::int64_t>(count) * static_cast<std::int64_t>(element_size);
  if (size + kBlockHeader > kLargestBlock) SizeDoesNotFit();
  return static_cast<std::size_t>(size);
}

// A row table counts as n eight-byte references, also where a pointer takes four bytes (32-bit
// WebAssembly): the size rule and the memory accounting give the same answers on every build.
constexpr std::size_t kReferenceBytes = 8;
static_assert(sizeof(double*) <= kReferenceBytes && sizeof(double) == kReferenceBytes);

// Each matrix lies in one block of the system's pages: its row table, then rows 0 to n - 1 in
// order, each on a cache line of its own and followed by at least one spare line. The matrices
// are the program's only large memory and each touches all of its pages, which one block lets
// the system back with large pages; the rows are still blocks of their own, and each is
// accounted as the allocator would hold it.
//
// The kernels read a column down successive rows. A row distance of an odd number of lines
// puts the same column of 64 successive rows into 64 different cache sets, where an even one
// (a power-of-two dimension rounded to lines) would crowd them into a few. The spare line is
// what a kernel running past a row's end would meet: the address sanitizer marks it unusable.
constexpr std::uint64_t kLine = 64;

constexpr std::uint64_t Lines(std::uint64_t bytes) {
  return (bytes + kLine - 1) / kLine;
}

constexpr std::uint64_t TableBytes(std::int32_t n) {
  return (Lines(sizeof(double*) * static_cast<std::uint64_t>(n)) + 1) * kLine;
}

constexpr std::uint64_t RowDistance(std::int32_t n) {
  const std::uint64_t lines = Lines(sizeof(double) * static_cast<std::uint64_t>(n)) + 1;
  return (lines | 1) * kLine;
}

constexpr std::uint64_t MatrixBytes(std::int32_t n) {
  return TableBytes(n) + static_cast<std::uint64_t>(n) * RowDistance(n);
}

static_assert(RowDistance(1000) == 127 * kLine && RowDistance(1024) == 129 * kLine);
static_assert(RowDistance(1) == kLine * 3 && TableBytes(1) == 2 * kLine);

// Marks bytes of a block as unusable (spare) or usable again for the address sanitizer; a
// no-op in the other builds.
void MarkSpare(const void* start, std::uint64_t bytes, bool spare = true) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  if (spare) {
    __asan_poison_memory_region(start, bytes);
  } else {
    __asan_unpoison_memory_region(start, bytes);
  }
#else
  static_cast<void>(start);
  static_cast<void>(bytes);
  static_cast<void>(spare);
#endif
}

void CreateMatrix(Matrix& m, std::int32_t n, MemoryBudget& budget) {
  // The table's block and the n rows' blocks, all of n eight-byte elements.
  if (!budget.Take(BlockBytes(n, kReferenceBytes), static_cast<std::uint64_t>(n) + 1)) {
    MemoryRefused();
  }
  const std::uint64_t bytes = MatrixBytes(n);
  if (bytes > SIZE_MAX) MemoryRefused();
  auto* const block = static_cast<unsigned char*>(platform::TakeZeroedPages(bytes));
  if (block == nullptr) MemoryRefused();
  const std::uint64_t table = TableBytes(n);
  const std::uint64_t distance = RowDistance(n);
  const std::uint64_t row = sizeof(double) * static_cast<std::uint64_t>(n);
  m.rows = static_cast<double**>(static_cast<void*>(block));
  m.n = n;
  MarkSpare(block + sizeof(double*) * static_cast<std::uint64_t>(n),
            table - sizeof(double*) * static_cast<std::uint64_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    unsigned char* const start = block + table + static_cast<std::uint64_t>(i) * distance;
    m.rows[i] = static_cast<double*>(static_cast<void*>(start));
    MarkSpare(start + row, distance - row);
  }
}

void ReleaseMatrix(Matrix& m) noexcept {
  if (m.rows != nullptr) {
    // The table leads its block, also after a power step has exchanged two matrices' tables.
    const std::uint64_t bytes = MatrixBytes(m.n);
    MarkSpare(m.rows, bytes, false);
    platform::ReturnPages(m.rows, bytes);
  }
  m = Matrix{};
}

// The saved power's room: a fourth matrix's worth of memory in one block, its rows one
// after another without a table or spare lines, since the power only copies whole powers
// into it and compares them with it. Optional, so taken from what the budget has left after
// the three matrices.
std::size_t saved_power_bytes = 0;

void ReserveSavedPower(std::int32_t n, MemoryBudget& budget) noexcept {
  const std::size_t bytes =
      sizeof(double) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (!budget.Take(bytes)) return;
  saved_power = static_cast<double*>(platform::TakeZeroedPages(bytes));
  if (saved_power != nullptr) saved_power_bytes = bytes;
}

void ReleaseSavedPower() noexcept {
  platform::ReturnPages(saved_power, saved_power_bytes);
  saved_power = nullptr;
  saved_power_bytes = 0;
}

MemoryBudget* harness_budget = nullptr;

// A block whose pages the preparing thread takes.
struct Pages {
  void* block;
  std::size_t bytes;
};

// The blocks whose pages the preparing thread takes, and the thread.
struct Preparing {
  Pages blocks[4] = {};
  std::int32_t count = 0;
  platform::ThreadStart start{};
  platform::ThreadHandle thread{};
  bool running = false;
};
Preparing preparing;

void PrepareBlocks(void* raw) {
  const Preparing& job = *static_cast<const Preparing*>(raw);
  for (std::int32_t b = 0; b < job.count; ++b) {
    if (!platform::PreparePages(job.blocks[b].block, job.blocks[b].bytes)) return;
  }
}

void FinishPreparing() noexcept {
  if (!preparing.running) return;
  platform::JoinThread(preparing.thread);
  preparing = Preparing{};
}

// The thread needs little stack; the sanitizers' frames are larger.
constexpr std::size_t kPreparingStackBytes = std::size_t{256} << 10;

}  // namespace

void SetHarnessBudget(MemoryBudget* budget) noexcept {
  harness_budget = budget;
}

void CreateMatrices(std::int32_t n) {
  if (harness_budget != nullptr) {
    CreateMatrices(n, *harness_budget);
    return;
  }
  // Only a dimension that allocates anything needs the system's memory looked up.
  MemoryBudget budget = n > 0 ? MemoryBudget::FromSystem() : MemoryBudget(0);
  CreateMatrices(n, budget);
}

void CreateMatrices(std::int32_t n, MemoryBudget& budget) {
  if (n < 0) SizeDoesNotFit();
  if (n == 0) return;
  // Every block, table or row, holds n eight-byte elements. So the first block's size
  // settles the size limit for all, and whether all 3 (n + 1) of them fit is known before
  // the first is taken: the one that would not fit is the first to fail either way, and a
  // dimension too large for the machine fails at once instead of after mapping nearly all
  // of its memory.
  const std::size_t block = BlockBytes(n, kReferenceBytes);
  MemoryBudget all = budget;
  if (!all.Take(block, 3 * (static_cast<std::uint64_t>(n) + 1))) MemoryRefused();
  CreateMatrix(A, n, budget);
  CreateMatrix(B, n, budget);
  CreateMatrix(C, n, budget);
  ReserveSavedPower(n, budget);
}

void PreparePages(std::int32_t p) noexcept {
#if defined(__wasm__)
  // A host that shares the large products among workers of its own starts them when first
  // asked how many it has: here, while the elements are read, rather than at the first
  // product, which would wait for them (a second and more on a busy machine).
  const std::int64_t n = A.n;
  if ((p >= 2 || p <= -2) &&
      (n * n * n >= plan::kSmallestSharedTerms || platform::HostSharesEveryProduct())) {
    platform::HostRowsWorkers();
  }
#endif
  if (A.n == 0 || preparing.running) return;
  // No larger than the address space: the blocks exist.
  const auto bytes = static_cast<std::size_t>(MatrixBytes(A.n));
  // A, which the elements fill now, and C, which the power or its copy fills, first; B and
  // the saved power are first touched by a step, after the first product.
  preparing.blocks[preparing.count++] = {A.rows, bytes};
  preparing.blocks[preparing.count++] = {C.rows, bytes};
  if (p >= 3 || p <= -1) preparing.blocks[preparing.count++] = {B.rows, bytes};
  if ((p >= 3 || p <= -3) && saved_power != nullptr) {
    preparing.blocks[preparing.count++] = {saved_power, saved_power_bytes};
  }
  preparing.start = {PrepareBlocks, &preparing};
  preparing.running =
      platform::StartThread(&preparing.start, kPreparingStackBytes, &preparing.thread);
  if (!preparing.running) preparing = Preparing{};
}

MATPOW_FAILURE_POINT void EnteredElementOverflows() {
  RaiseOverflow();
}

void ReleaseMatrices() noexcept {
  FinishPreparing();
  ReleaseMatrix(A);
  ReleaseMatrix(B);
  ReleaseMatrix(C);
  ReleaseSavedPower();
}

}  // namespace matpow
