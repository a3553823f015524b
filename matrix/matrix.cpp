#include "matrix/matrix.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "errors/error_kinds.h"
#include "matrix/power.h"

namespace matpow {

Matrix A;
Matrix B;
Matrix C;

namespace {

// The size of a block is counted as a signed 32-bit number of bytes: its elements plus
// an 8-byte header.
constexpr std::int64_t kBlockHeader = 8;
constexpr std::int64_t kLargestBlock = 2147483647;

// The failure points of the matrices' creation and of an entered element, one each, whatever
// the place that meets them: the array sizing (a negative dimension or a block too large),
// the memory allocator (the budget's refusal, first for all blocks at once, or the system's),
// and the store of an entered element.
MATPOW_FAILURE_POINT void SizeDoesNotFit() {
  RaiseRangeError();
}

MATPOW_FAILURE_POINT void MemoryRefused() {
  RaiseOutOfMemory();
}

MATPOW_FAILURE_POINT void EnteredElementOverflows() {
  RaiseOverflow();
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

// One block of `count` elements, all bits zero (+0.0 for doubles, null for row pointers).
void* AllocateBlock(std::int32_t count, std::size_t element_size, MemoryBudget& budget) {
  if (!budget.Take(BlockBytes(count, element_size))) MemoryRefused();
  void* block = std::calloc(static_cast<std::size_t>(count), element_size);
  if (block == nullptr) MemoryRefused();
  return block;
}

void CreateMatrix(Matrix& m, std::int32_t n, MemoryBudget& budget) {
  // The table is zeroed, so rows not yet allocated when a later block fails are null and
  // the release skips them.
  m.rows = static_cast<double**>(AllocateBlock(n, kReferenceBytes, budget));
  m.n = n;
  for (std::int32_t i = 0; i < n; ++i) {
    m.rows[i] = static_cast<double*>(AllocateBlock(n, sizeof(double), budget));
  }
}

void ReleaseMatrix(Matrix& m) noexcept {
  if (m.rows != nullptr) {
    for (std::int32_t i = 0; i < m.n; ++i) std::free(m.rows[i]);
    std::free(m.rows);
  }
  m = Matrix{};
}

MemoryBudget* harness_budget = nullptr;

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
  power::ReserveSavedPower(n, budget);
}

void StoreElement(std::int32_t i, std::int32_t j, Extended value) {
  const double rounded = static_cast<double>(value);
  if (std::isinf(rounded) && !IsInf(value)) EnteredElementOverflows();
  A.rows[i][j] = rounded;
}

void ReleaseMatrices() noexcept {
  ReleaseMatrix(A);
  ReleaseMatrix(B);
  ReleaseMatrix(C);
  power::ReleaseSavedPower();
}

}  // namespace matpow
