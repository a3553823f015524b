#include "matrix/zero_terms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace matpow::kernels {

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

}  // namespace matpow::kernels
