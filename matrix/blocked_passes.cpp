/*
 * Adds products of left and right elements into the caller's rows, with two quick passes that test
 * nothing and one slow pass that tests each term. The quick passes add to what the rows already
 * hold, so a plain product clears them first. The caller clears the thread's term events
 * beforehand, reads them afterwards, and on a fault has RecomputeRows form the rows again.
 */
#include "matrix/blocked_passes.h"

#include <cstring>

#include "extended/term.h"

namespace matpow::blocks {

thread_local TermCount term_count;

void ClearRows(double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1) noexcept {
  for (std::int32_t i = r0; i < r1; ++i)
    std::memset(out[i], 0, sizeof(double) * static_cast<std::size_t>(n));
}

[[gnu::noinline]] void AccumulateFourRows(const double* const* left, const double* const* right,
                                          double* const* out, std::int32_t i0, std::int32_t k0,
                                          std::int32_t k1, std::int32_t j0,
                                          std::int32_t j1) noexcept {
  // The four output rows must not overlap each other or the right factor, because __restrict lets
  // the compiler reorder these loads and stores.
  double* __restrict c0 = out[i0];
  double* __restrict c1 = out[i0 + 1];
  double* __restrict c2 = out[i0 + 2];
  double* __restrict c3 = out[i0 + 3];
  const double* l0 = left[i0];
  const double* l1 = left[i0 + 1];
  const double* l2 = left[i0 + 2];
  const double* l3 = left[i0 + 3];
  // Sums live in `out` between steps of k, so a pass can resume where another stopped, say at k0 =
  // 16 after terms 0..15.
  for (std::int32_t k = k0; k < k1; ++k) {
    const TermFactor a0 = HoldFactor(l0[k]);
    const TermFactor a1 = HoldFactor(l1[k]);
    const TermFactor a2 = HoldFactor(l2[k]);
    const TermFactor a3 = HoldFactor(l3[k]);
    const double* __restrict x = right[k];
    for (std::int32_t j = j0; j < j1; ++j) {
      const double xj = x[j];
      c0[j] = Term(a0, xj, c0[j]);
      c1[j] = Term(a1, xj, c1[j]);
      c2[j] = Term(a2, xj, c2[j]);
      c3[j] = Term(a3, xj, c3[j]);
    }
  }
}

[[gnu::noinline]] void AccumulateOneRow(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t i, std::int32_t k0,
                                        std::int32_t k1, std::int32_t j0,
                                        std::int32_t j1) noexcept {
  double* __restrict c = out[i];
  const double* l = left[i];
  for (std::int32_t k = k0; k < k1; ++k) {
    const TermFactor a = HoldFactor(l[k]);
    const double* __restrict x = right[k];
    for (std::int32_t j = j0; j < j1; ++j) c[j] = Term(a, x[j], c[j]);
  }
}

ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept {
  for (std::int32_t i = i0; i < i1; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
        const double a = left[i][k];
        const double x = right[k][j];
        // `sum` must stay unrounded into until the test, which needs the value before this term.
        const double rounded = Term(HoldFactor(a), x, sum);
        const ProductFault::Kind fault = FaultKind(TermFaultOf(a, x, sum, rounded));
        // Returning here leaves element (i, j) and those after it as the blocked pass left them;
        // earlier ones are final.
        if (fault != ProductFault::Kind::kNone) return {fault, i, j, k};
        sum = rounded;
      }
      out[i][j] = sum;
    }
  }
  return {};
}

}  // namespace matpow::blocks
