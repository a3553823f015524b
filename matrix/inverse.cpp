/*
 * Inverts a matrix in place by reducing one row table to the identity while the same row steps
 * turn the other into the inverse. Every computed element passes through one rounding helper,
 * which also detects store faults. Both tables must exchange rows together, or their rows would
 * stop corresponding.
 */
#include "matrix/inverse.h"

#include <cmath>
#include <utility>

#include "errors/error_kinds.h"
#include "extended/extended.h"

namespace matpow {

namespace {

// The inverse's failure points, one for each fault, wherever in the elimination it is met.
MATPOW_FAILURE_POINT void PivotIsZero() {
  RaiseZeroDivide();
}

MATPOW_FAILURE_POINT void InverseStoreOverflows() {
  RaiseOverflow();
}

MATPOW_FAILURE_POINT void InverseStoreInvalidOp() {
  RaiseInvalidOp();
}

// Rounds an extended result to the double it is stored as, with the faults of a store.
inline double Stored(Extended value) {
  if (IsNan(value)) InverseStoreInvalidOp();
  const double rounded = static_cast<double>(value);
  // An infinity that was already infinite passes; only a finite value that rounds to one is a
  // fault, as 1 / 1e-310 is, near 1e310.
  if (std::isinf(rounded) && !IsInf(value)) InverseStoreOverflows();
  return rounded;
}

}  // namespace

void Invert(double** work, double** result, std::int32_t n) {
  for (std::int32_t c = 0; c < n; ++c) {
    std::int32_t pivot_row = c;
    for (std::int32_t r = c + 1; r < n; ++r) {
      if (std::fabs(work[r][c]) > std::fabs(work[pivot_row][c])) pivot_row = r;
    }
    const Extended pivot = work[pivot_row][c];
    if (pivot == Extended(0.0)) PivotIsZero();
    std::swap(work[pivot_row], work[c]);
    std::swap(result[pivot_row], result[c]);

    double* const work_c = work[c];
    double* const result_c = result[c];
    // Columns before c already hold zeros here, cleared by earlier passes.
    for (std::int32_t j = c + 1; j < n; ++j) work_c[j] = Stored(work_c[j] / pivot);
    for (std::int32_t j = 0; j < n; ++j) result_c[j] = Stored(result_c[j] / pivot);
    work_c[c] = 1.0;

    for (std::int32_t r = 0; r < n; ++r) {
      if (r == c) continue;
      double* const work_r = work[r];
      double* const result_r = result[r];
      const Extended factor = work_r[c];
      // Besides saving work, this keeps a zero factor from meeting an infinity in row c, whose NaN
      // product would raise EInvalidOp.
      if (factor == Extended(0.0)) continue;
      for (std::int32_t j = c + 1; j < n; ++j) {
        work_r[j] = Stored(work_r[j] - factor * work_c[j]);
      }
      for (std::int32_t j = 0; j < n; ++j) {
        result_r[j] = Stored(result_r[j] - factor * result_c[j]);
      }
      work_r[c] = 0.0;
    }
  }
}

}  // namespace matpow
