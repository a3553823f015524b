// The three matrices of the program and the power of the entered one.
#pragma once

#include <cmath>
#include <cstdint>

#include "extended/extended.h"
#include "matrix/memory_budget.h"

namespace matpow {

// A square table of n rows of n doubles, held as n row references, each leading to a
// separately allocated row.
struct Matrix {
  std::int32_t n = 0;
  double** rows = nullptr;
};

extern Matrix A;  // the entered matrix, the left factor of every product
extern Matrix B;  // the work matrix: the previous power, the right factor of a step
extern Matrix C;  // the accumulator and the result

// Creates A, B and C, every element +0.0: for each the row table, then rows 0 to n - 1.
// ERangeError for a negative n, or for a block (n elements plus an 8-byte header) beyond
// 2^31 - 1 bytes; EOutOfMemory at the first block that the memory the system can give
// cannot hold. n = 0 allocates nothing.
void CreateMatrices(std::int32_t n);
// The same within a given budget instead of the system's memory.
void CreateMatrices(std::int32_t n, MemoryBudget& budget);

// Has the system give, on a thread of its own while the elements are read, the pages that
// FormPower(p) will touch, rather than one at a time at its first touch of each (inside a
// product every worker would wait for the one taking a page): A's and C's always, B's and
// the saved power's only where the power takes steps. Only the time changes; where the
// system cannot, nothing happens. Called after CreateMatrices; ReleaseMatrices waits for it.
void PreparePages(std::int32_t p) noexcept;

// The one failure point of an entered element: EOverflow.
[[noreturn]] void EnteredElementOverflows();

// A[i][j] := value rounded to a double; EOverflow for a finite value beyond the double range.
// Inline where the elements are read, so that the value read goes on in a register.
inline void StoreElement(std::int32_t i, std::int32_t j, Extended value) {
  const double rounded = static_cast<double>(value);
  if (std::isinf(rounded) && !IsInf(value)) [[unlikely]]
    EnteredElementOverflows();
  A.rows[i][j] = rounded;
}

// C := A to the power p. p = 0 gives the identity; p < 0 the inverse of A to the power -p,
// after which A holds that inverse.
void FormPower(std::int32_t p);

// How many products FormPower(p) forms: |p| - 1 for |p| >= 2, none otherwise.
std::int64_t ProductCount(std::int32_t p) noexcept;

// For a harness that runs the whole program inside its own process: a budget that stands in
// for the system's memory (nullptr: the system's again), and an action run before every
// product with the number of products formed so far (it may throw to cut a long run short).
void SetHarnessBudget(MemoryBudget* budget) noexcept;
using ProductAction = void (*)(std::int64_t products_done);
void SetProductAction(ProductAction action) noexcept;

// Releases A, then B, then C; matrices never created are skipped, and a second call finds
// nothing to release.
void ReleaseMatrices() noexcept;

}  // namespace matpow
