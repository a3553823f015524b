#include "matrix/product.h"

#include "extended/extended.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "errors/error_kinds.h"
#include "extended/term.h"
#include "matrix/product_blocks.h"
#include "matrix/product_rows.h"
#include "matrix/product_threads.h"

namespace matpow {

namespace blocks {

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

std::int32_t UnitRows(RowRange kernel, std::int32_t n) noexcept {
  for (const Kernel& listed : AllKernels()) {
    if (listed.rows == kernel) return listed.unit_rows(n);
  }
  return kSharedRows;
}

}  // namespace kernels

namespace {

bool skip_zero_terms = true;

// The calling thread's memory of the fused terms' hand-overs, from one product to the next.
thread_local kernels::HandOver hand_over;

// The kernel for this product, the terms it will form, and which of the two the race below
// runs.
struct Choice {
  kernels::RowRange kernel;
  std::int64_t terms;
  bool vector;
  bool skipping;
};

// Which of the x87 and the AVX-512 kernels is faster depends on the machine more than on the
// data: the fused kernel's eight lanes are held up by a processor with one 512-bit unit per
// core, by two processors that are one core's two hyperthreads, or by the clock they run at
// under 512-bit work, where the x87 kernel's chains of dependent terms are not. Products of
// one dimension are timed once with each, dense and skipping apart, and the faster kernel
// forms the rest. Both give the same bits and the same fault; only the time differs.
struct Race {
  std::int32_t n = 0;
  double seconds_per_term[2] = {0.0, 0.0};  // x87, AVX-512
  int timed = 0;
};
Race races[2];  // dense, skipping
// Below this many terms the one kernel's time tells little about the other's, and the
// AVX-512 kernel runs as it always did.
constexpr std::int64_t kSmallestRace = std::int64_t{1} << 18;

Race* RaceFor(const Choice& choice, std::int32_t n) noexcept {
  if (!choice.vector || choice.terms < kSmallestRace) return nullptr;
  Race& race = races[choice.skipping ? 1 : 0];
  if (race.n != n) race = Race{n, {0.0, 0.0}, 0};
  return &race;
}

kernels::RowRange KernelOf(const Choice& choice, bool vector) noexcept {
  if (choice.skipping) return vector ? kernels::SkippingAvx512 : kernels::kBaselineSkipping;
  return vector ? kernels::Avx512 : kernels::kBaseline;
}

// The look at both factors is shared from this many elements of each on: it runs at the speed
// of the memory, a few hundred microseconds alone here, and waking the workers for it costs
// 20 to 30 us each, more still where other programs hold the processors.
constexpr std::int64_t kSmallestSharedLook = std::int64_t{1} << 18;

Choice Choose(const double* const* left, const double* const* right, std::int32_t n) noexcept {
  const bool vector = n >= kSmallestVectorProduct && Avx512Available();
  const std::int64_t dense_terms = std::int64_t{n} * n * n;
  Choice choice{vector ? kernels::Avx512 : kernels::kBaseline, dense_terms, vector, false};
  if (!skip_zero_terms || n < kernels::kSmallestSkippingProduct || !kernels::MaySkip(left, n)) {
    return choice;
  }
  const kernels::Shape shape = std::int64_t{n} * n >= kSmallestSharedLook
                                   ? kernels::SharedShape(left, right, n, workers::Available())
                                   : [&] {
                                       kernels::Shape whole;
                                       kernels::AddToShape(left, right, n, 0, n, whole);
                                       return whole;
                                     }();
  if (kernels::SparseEnough(shape, n) && kernels::ZeroTermsSkippable(shape)) {
    choice.skipping = true;
    choice.kernel = KernelOf(choice, vector);
    choice.terms = shape.left_nonzeros * n;
  }
  return choice;
}

// The workers that form a product: the pool, which the first product with work enough to
// share starts, or the calling thread alone.
std::int32_t WorkersFor(const Choice& choice, bool shared_whatever_the_size) noexcept {
  return shared_whatever_the_size || choice.terms >= kSmallestSharedTerms ? workers::Available()
                                                                          : 1;
}

ProductFault Run(const Choice& choice, const double* const* left, const double* const* right,
                 double* const* out, std::int32_t n, bool shared_whatever_the_size, bool clear,
                 std::int32_t r0, std::int32_t r1, std::int32_t unit_rows = 0) noexcept {
  const std::int32_t workers = WorkersFor(choice, shared_whatever_the_size);
  if (workers > 1 || shared_whatever_the_size) {
    return kernels::SharedRows(choice.kernel, left, right, out, n, r0, r1, workers, clear,
                               unit_rows);
  }
  if (clear) kernels::ClearRows(out, n, r0, r1);
  return choice.kernel(left, right, out, n, r0, r1, hand_over);
}

// The x87 kernel is timed on the first rows of a product only, and the rest is formed by the
// kernel the times then choose: where the x87 kernel is the slower one, the race costs a
// slice of a product rather than a whole one. The slice is shared in smallest units, one for
// every worker, so that each is timed once and none waits for the others at its end, within
// a thirty-second and an eighth of the rows. (An eighth in the kernel's 16-row units added 2%
// to the six products of n = 1000 here, on one processor and on eight, where the x87 kernel
// takes twice the AVX-512 kernel's time.)
std::int32_t RacedSlice(std::int32_t n, std::int32_t workers) noexcept {
  const std::int32_t unit = kernels::kSmallestUnitRows;
  const std::int32_t least = n / 32 / unit * unit;
  const std::int32_t most = std::max(n / 8 / unit * unit, unit);
  return std::min(n, std::max(least, std::min(unit * workers, most)));
}

ProductFault RunRaced(Choice choice, const double* const* left, const double* const* right,
                      double* const* out, std::int32_t n, bool shared_whatever_the_size,
                      bool clear) noexcept {
  Race* race = RaceFor(choice, n);
  const auto decided = [&] {
    // The AVX-512 kernel keeps the product unless the x87 kernel was clearly faster.
    const bool x87_faster = race->seconds_per_term[0] * 1.1 < race->seconds_per_term[1];
    Choice faster = choice;
    faster.kernel = KernelOf(choice, !x87_faster);
    return faster;
  };
  if (race == nullptr) {
    return Run(choice, left, right, out, n, shared_whatever_the_size, clear, 0, n);
  }
  if (race->timed == 2)
    return Run(decided(), left, right, out, n, shared_whatever_the_size, clear, 0, n);
  const int which = race->timed == 0 ? 1 : 0;  // the AVX-512 kernel first
  const std::int32_t rows =
      which == 1 ? n : RacedSlice(n, WorkersFor(choice, shared_whatever_the_size));
  Choice timed = choice;
  timed.kernel = KernelOf(choice, which == 1);
  const auto start = std::chrono::steady_clock::now();
  const ProductFault fault = Run(timed, left, right, out, n, shared_whatever_the_size, clear, 0,
                                 rows, which == 1 ? 0 : kernels::kSmallestUnitRows);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double terms = static_cast<double>(choice.terms) * rows / n;
  race->seconds_per_term[which] = seconds / terms;
  ++race->timed;
  if (fault.kind != ProductFault::Kind::kNone || rows == n) return fault;
  return Run(decided(), left, right, out, n, shared_whatever_the_size, clear, rows, n);
}

// Runs `kernel` over the whole product where the dimension has the room for its vectors,
// whether or not the skip is exact for the two factors.
ProductFault Skipping(kernels::RowRange kernel, kernels::RowRange dense, const double* const* left,
                      const double* const* right, double* const* out, std::int32_t n) noexcept {
  kernels::Shape shape;
  kernels::AddToShape(left, right, n, 0, n, shape);
  return (kernels::ZeroTermsSkippable(shape) ? kernel : dense)(left, right, out, n, 0, n,
                                                               hand_over);
}

}  // namespace

#if !defined(MATPOW_SOFT_EXTENDED)

ProductFault MultiplyIntoX87(const double* const* left, const double* const* right,
                             double* const* out, std::int32_t n) noexcept {
  return kernels::X87(left, right, out, n, 0, n, hand_over);
}

ProductFault MultiplyIntoSkippingX87(const double* const* left, const double* const* right,
                                     double* const* out, std::int32_t n) noexcept {
  return Skipping(kernels::SkippingX87, kernels::X87, left, right, out, n);
}

#endif

ProductFault MultiplyIntoSkippingAvx512(const double* const* left, const double* const* right,
                                        double* const* out, std::int32_t n) noexcept {
  return Skipping(kernels::SkippingAvx512, kernels::Avx512, left, right, out, n);
}

ProductFault MultiplyIntoShared(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, true, false);
}

void SetZeroTermsSkipped(bool skipped) noexcept {
  skip_zero_terms = skipped;
}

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

ProductFault MultiplyInto(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, false, false);
}

ProductFault MultiplyIntoCleared(const double* const* left, const double* const* right,
                                 double* const* out, std::int32_t n) noexcept {
  return RunRaced(Choose(left, right, n), left, right, out, n, false, true);
}

void MultiplyCleared(const double* const* left, const double* const* right, double* const* out,
                     std::int32_t n) {
  RaiseFault(MultiplyIntoCleared(left, right, out, n));
}

void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n) {
  RaiseFault(MultiplyInto(left, right, out, n));
}

namespace {

// The product step's store, whichever path formed the product (local arrays or the matrices,
// a kernel, the workers): one failure point for each of its faults.
MATPOW_FAILURE_POINT void ProductOverflow() {
  RaiseOverflow();
}

MATPOW_FAILURE_POINT void ProductInvalidOp() {
  RaiseInvalidOp();
}

}  // namespace

void RaiseFault(const ProductFault& fault) {
  switch (fault.kind) {
    case ProductFault::Kind::kNone:
      return;
    case ProductFault::Kind::kOverflow:
      ProductOverflow();
    case ProductFault::Kind::kInvalidOp:
      ProductInvalidOp();
  }
}

}  // namespace matpow
