// The x87 kernels and what every kernel shares: the blocked passes of the extended term, the
// recomputation of a faulting row, the clearing of rows and the look at both factors that
// tells whether the zero terms may be skipped (zero_terms.md). The x87 kernels form every term
// by extended/term.h, so in a build without the x87 they are the software term's, which the
// kernel list does not offer there.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "extended/extended.h"
#include "extended/term.h"
#include "matrix/kernel.h"
#include "matrix/product.h"
#include "matrix/product_blocks.h"
#include "matrix/product_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace matpow {

namespace blocks {

thread_local TermCount term_count;

[[gnu::noinline]] void AccumulateFourRows(const double* const* left, const double* const* right,
                                          double* const* out, std::int32_t i0, std::int32_t k0,
                                          std::int32_t k1, std::int32_t j0,
                                          std::int32_t j1) noexcept {
  double* __restrict c0 = out[i0];
  double* __restrict c1 = out[i0 + 1];
  double* __restrict c2 = out[i0 + 2];
  double* __restrict c3 = out[i0 + 3];
  const double* l0 = left[i0];
  const double* l1 = left[i0 + 1];
  const double* l2 = left[i0 + 2];
  const double* l3 = left[i0 + 3];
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
        const double rounded = Term(HoldFactor(a), x, sum);
        const ProductFault::Kind fault = FaultKind(TermFaultOf(a, x, sum, rounded));
        if (fault != ProductFault::Kind::kNone) return {fault, i, j, k};
        sum = rounded;
      }
      out[i][j] = sum;
    }
  }
  return {};
}

}  // namespace blocks

namespace kernels {

ProductFault X87(const double* const* left, const double* const* right, double* const* out,
                 std::int32_t n, std::int32_t r0, std::int32_t r1,
                 HandOver& /*hand_over*/) noexcept {
  using namespace blocks;
  // The events are sticky, so one look per row block tells whether anything went wrong in
  // it; only then is the block redone term by term to find the first fault.
  std::int32_t i0 = r0;
  for (; i0 + kRowBlock <= r1; i0 += kRowBlock) {
    TermEvents::Clear();
    AccumulateFourRows(left, right, out, i0, 0, n, 0, n);
    if (TermEvents::Faulted()) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + kRowBlock, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  for (; i0 < r1; ++i0) {
    TermEvents::Clear();
    AccumulateOneRow(left, right, out, i0, 0, n, 0, n);
    if (TermEvents::Faulted()) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

ProductFault SkippingX87(const double* const* left, const double* const* right, double* const* out,
                         std::int32_t n, std::int32_t r0, std::int32_t r1,
                         HandOver& /*hand_over*/) noexcept {
  using namespace blocks;
  std::int32_t columns[kSkippingChunk];
  for (std::int32_t i = r0; i < r1; ++i) {
    TermEvents::Clear();
    double* __restrict c = out[i];
    for (std::int32_t k0 = 0; k0 < n;) {
      const std::int32_t count = NonzeroColumns(left[i], k0, n, columns, &k0);
      for (std::int32_t at = 0; at < count; ++at) {
        const std::int32_t k = columns[at];
        const TermFactor a = HoldFactor(left[i][k]);
        const double* __restrict x = right[k];
        for (std::int32_t j = 0; j < n; ++j) c[j] = Term(a, x[j], c[j]);
      }
    }
    // A fault is found in the plain order of every term, skipped or not.
    if (TermEvents::Faulted()) {
      const ProductFault fault = RecomputeRows(left, right, out, i, i + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

void ClearRows(double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1) noexcept {
  for (std::int32_t i = r0; i < r1; ++i)
    std::memset(out[i], 0, sizeof(double) * static_cast<std::size_t>(n));
}

#if defined(__SSE2__)

void AddToShape(const double* const* left, const double* const* right, std::int32_t n,
                std::int32_t r0, std::int32_t r1, Shape& shape) noexcept {
  // Two elements at a time and no branch on the data, so that the look at both factors runs
  // at the speed of the memory: a zero takes part as an infinity, which is never the
  // smallest finite magnitude.
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
  const __m128d zero = _mm_setzero_pd();
  __m128d smallest_left = infinity;
  __m128d smallest_right = infinity;
  __m128d not_finite = zero;  // all ones in a lane that met an infinity or a NaN
  __m128i nonzeros = _mm_setzero_si128();
  const auto look = [&](__m128d a, __m128d x) {
    const __m128d abs_a = _mm_and_pd(a, magnitude);
    const __m128d a_nonzero = _mm_cmpneq_pd(abs_a, zero);
    nonzeros = _mm_sub_epi64(nonzeros, _mm_castpd_si128(a_nonzero));
    smallest_left = _mm_min_pd(
        smallest_left, _mm_or_pd(_mm_and_pd(a_nonzero, abs_a), _mm_andnot_pd(a_nonzero, infinity)));
    const __m128d abs_x = _mm_and_pd(x, magnitude);
    const __m128d x_nonzero = _mm_cmpneq_pd(abs_x, zero);
    smallest_right = _mm_min_pd(smallest_right, _mm_or_pd(_mm_and_pd(x_nonzero, abs_x),
                                                          _mm_andnot_pd(x_nonzero, infinity)));
    // Not less than infinity: an infinity, or unordered, a NaN.
    not_finite = _mm_or_pd(not_finite, _mm_cmpnlt_pd(abs_x, infinity));
  };
  for (std::int32_t i = r0; i < r1; ++i) {
    const double* a = left[i];
    const double* x = right[i];
    std::int32_t k = 0;
    for (; k + 2 <= n; k += 2) look(_mm_loadu_pd(a + k), _mm_loadu_pd(x + k));
    if (k < n) look(_mm_set_sd(a[k]), _mm_set_sd(x[k]));  // the upper lane a zero
  }
  alignas(16) double lanes[2];
  alignas(16) std::int64_t counts[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), nonzeros);
  shape.left_nonzeros += counts[0] + counts[1];
  const auto fold = [&](double& smallest, __m128d found) {
    _mm_store_pd(lanes, found);
    const double value = std::min(lanes[0], lanes[1]);
    if (value == std::numeric_limits<double>::infinity()) return;  // none finite and nonzero
    if (smallest == 0.0 || value < smallest) smallest = value;
  };
  // An infinite left element makes infinite products or faults, never small ones, so the
  // smallest finite one is what matters there too.
  fold(shape.smallest_left, smallest_left);
  fold(shape.smallest_right, smallest_right);
  if (_mm_movemask_pd(not_finite) != 0) shape.right_finite = false;
}

#else

void AddToShape(const double* const* left, const double* const* right, std::int32_t n,
                std::int32_t r0, std::int32_t r1, Shape& shape) noexcept {
  // Without the vectors of SSE2: the same look an element at a time, a zero again taking
  // part as an infinity.
  constexpr double infinity = std::numeric_limits<double>::infinity();
  double smallest_left = infinity;
  double smallest_right = infinity;
  bool not_finite = false;
  std::int64_t nonzeros = 0;
  for (std::int32_t i = r0; i < r1; ++i) {
    const double* a = left[i];
    const double* x = right[i];
    for (std::int32_t k = 0; k < n; ++k) {
      const double abs_a = std::fabs(a[k]);
      nonzeros += abs_a != 0.0 ? 1 : 0;
      smallest_left = std::min(smallest_left, abs_a != 0.0 ? abs_a : infinity);
      const double abs_x = std::fabs(x[k]);
      smallest_right = std::min(smallest_right, abs_x != 0.0 ? abs_x : infinity);
      // Not less than infinity: an infinity, or unordered, a NaN.
      not_finite = not_finite || !(abs_x < infinity);
    }
  }
  shape.left_nonzeros += nonzeros;
  const auto fold = [](double& smallest, double value) {
    if (value == infinity) return;  // none finite and nonzero
    if (smallest == 0.0 || value < smallest) smallest = value;
  };
  fold(shape.smallest_left, smallest_left);
  fold(shape.smallest_right, smallest_right);
  if (not_finite) shape.right_finite = false;
}

#endif

bool ZeroTermsSkippable(const Shape& shape) noexcept {
  // zero_terms.md: with every rounded product of nonzero elements at least 2^-1011, every
  // sum is a multiple of 2^-1074, none rounds to -0.0, and a skipped zero term leaves each
  // sum as it is. RN64 is monotone, so the product of the two smallest magnitudes rounded
  // as a term is the smallest rounded product of all.
  if (!shape.right_finite) return false;
  if (shape.smallest_left == 0.0 || shape.smallest_right == 0.0) return true;
  return Extended(shape.smallest_left) * Extended(shape.smallest_right) >=
         kSmallestSkippableProduct;
}

bool SparseEnough(const Shape& shape, std::int32_t n) noexcept {
  return shape.left_nonzeros * DensestSkipped(n) <= std::int64_t{n} * n;
}

bool MaySkip(const double* const* left, std::int32_t n) noexcept {
  // Rows spread over the factor; only the time depends on how well they stand for it.
  const std::int32_t rows = std::min(n, kSampledRows);
  std::int64_t nonzeros = 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    const double* a = left[static_cast<std::int64_t>(r) * n / rows];
    for (std::int32_t k = 0; k < n; ++k) nonzeros += a[k] != 0.0 ? 1 : 0;
  }
  // A little denser than the limit may still be a sparse factor with a few denser rows.
  return 4 * nonzeros * DensestSkipped(n) <= 5 * std::int64_t{rows} * n;
}

}  // namespace kernels

}  // namespace matpow
