// The x87 kernels, the exact recomputation that finds a first fault, and the look at the two
// factors that tells whether the zero terms may be skipped (product_rows.h, product_blocks.h).
// Which kernel forms a product, and on how many threads, is decided above them
// (product_plan.cpp).
#include "extended/extended.h"
#include "matrix/product_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "extended/soft.h"
#include "matrix/product_blocks.h"
#if !defined(MATPOW_SOFT_EXTENDED)
#include "platform/fpu.h"
#endif

namespace matpow {

namespace blocks {

#if !defined(MATPOW_SOFT_EXTENDED)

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
    const long double a0 = l0[k];
    const long double a1 = l1[k];
    const long double a2 = l2[k];
    const long double a3 = l3[k];
    const double* __restrict x = right[k];
    for (std::int32_t j = j0; j < j1; ++j) {
      const long double xj = x[j];
      c0[j] = static_cast<double>(a0 * xj + c0[j]);
      c1[j] = static_cast<double>(a1 * xj + c1[j]);
      c2[j] = static_cast<double>(a2 * xj + c2[j]);
      c3[j] = static_cast<double>(a3 * xj + c3[j]);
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
    const long double a = l[k];
    const double* __restrict x = right[k];
    for (std::int32_t j = j0; j < j1; ++j) c[j] = static_cast<double>(a * x[j] + c[j]);
  }
}

#endif

ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept {
  for (std::int32_t i = i0; i < i1; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
#if !defined(MATPOW_SOFT_EXTENDED)
        const Extended term = Extended(left[i][k]) * Extended(right[k][j]);
        const Extended extended = term + Extended(sum);
        // Only a NaN is unequal to itself.
        if (extended != extended) return {ProductFault::Kind::kInvalidOp, i, j, k};
        const double rounded = static_cast<double>(extended);
        // An infinite store of a finite sum: the infinity is not the sum.
        if (std::isinf(rounded) && Extended(rounded) != extended) {
          return {ProductFault::Kind::kOverflow, i, j, k};
        }
#else
        // The software term in one call, its fault told from its value.
        const double rounded = soft::Term(left[i][k], right[k][j], sum);
        const ProductFault::Kind fault = SoftTermFault(left[i][k], right[k][j], sum, rounded);
        if (fault != ProductFault::Kind::kNone) return {fault, i, j, k};
#endif
        sum = rounded;
      }
      out[i][j] = sum;
    }
  }
  return {};
}

}  // namespace blocks

namespace kernels {

#if !defined(MATPOW_SOFT_EXTENDED)

ProductFault X87(const double* const* left, const double* const* right, double* const* out,
                 std::int32_t n, std::int32_t r0, std::int32_t r1,
                 HandOver& /*hand_over*/) noexcept {
  using namespace blocks;
  // The flags are sticky, so one look per row block tells whether anything went wrong in
  // it; only then is the block redone term by term to find the first fault.
  std::int32_t i0 = r0;
  for (; i0 + kRowBlock <= r1; i0 += kRowBlock) {
    platform::ClearX87Flags();
    AccumulateFourRows(left, right, out, i0, 0, n, 0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + kRowBlock, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  for (; i0 < r1; ++i0) {
    platform::ClearX87Flags();
    AccumulateOneRow(left, right, out, i0, 0, n, 0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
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
    platform::ClearX87Flags();
    double* __restrict c = out[i];
    for (std::int32_t k0 = 0; k0 < n;) {
      const std::int32_t count = NonzeroColumns(left[i], k0, n, columns, &k0);
      for (std::int32_t at = 0; at < count; ++at) {
        const std::int32_t k = columns[at];
        const long double a = left[i][k];
        const double* __restrict x = right[k];
        for (std::int32_t j = 0; j < n; ++j) c[j] = static_cast<double>(a * x[j] + c[j]);
      }
    }
    // A fault is found in the plain order of every term, skipped or not.
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i, i + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

#endif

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

bool Avx512Available() noexcept {
#if defined(__x86_64__) && !defined(MATPOW_SOFT_EXTENDED)
  // The compiler's check also asks the system whether it saves the 512-bit registers.
  static const bool available =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
      __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("fma") != 0;
  return available;
#else
  // Its lanes that the bound does not prove are formed on the x87.
  return false;
#endif
}

}  // namespace matpow
