// The three matrices of the program, and the memory of the power beside them.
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

// Room for one earlier power beside the matrices, with which the power recognises powers
// that repeat: n rows of n doubles one after another. CreateMatrices takes it after the
// three matrices where the budget leaves room for it; refused by the budget or by the
// system, it is simply not there (nullptr).
extern double* saved_power;

// Creates A, B and C, every element +0.0: for each the row table, then rows 0 to n - 1;
// then the saved power's room where there is room for it.
// ERangeError for a negative n, or for a block (n elements plus an 8-byte header) beyond
// 2^31 - 1 bytes; EOutOfMemory at the first block that the memory the system can give
// cannot hold. n = 0 allocates nothing.
void CreateMatrices(std::int32_t n);
// The same within a given budget instead of the system's memory.
void CreateMatrices(std::int32_t n, MemoryBudget& budget);

// Has the system give, on a thread of its own while the elements are read, the pages that
// the power to p will touch, rather than one at a time at its first touch of each (inside a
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

// For a harness that runs the whole program inside its own process: a budget that stands in
// for the system's memory (nullptr: the system's again).
void SetHarnessBudget(MemoryBudget* budget) noexcept;

// Releases A, then B, then C, then the saved power's room; what was never created is
// skipped, and a second call finds nothing to release.
void ReleaseMatrices() noexcept;

}  // namespace matpow
