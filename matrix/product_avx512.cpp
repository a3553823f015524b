// The AVX-512 product kernel. Each term of eight adjacent columns is first formed as one
// fused multiply-add f = RN53(a·x + c); a lane keeps f only where a cheap bound proves it
// equal to the x87 term RN53(RN64(RN64(a·x) + c)), every other lane is formed on the x87.
// The proof of the bound, inequality by inequality, is in fused_term_bound.md beside this file;
// the names below (t, e1, r, s1, s2, L, D) are the ones used there.
//
// Faults happen only on the x87 lanes: a lane with an infinity, a NaN or an infinite f never
// passes the bound, so the x87's sticky flags, looked at once per group of rows, see every
// fault, and a faulting group is recomputed in the plain order exactly as the x87 kernel
// recomputes a faulting row block.
//
// For the cache, a group of rows is formed panel by panel of columns: every row block of the
// group takes its terms for the columns of one panel before any row goes on to the next
// panel, so the panel of the right factor, all its rows but only the panel's columns, is
// loaded from memory once per group rather than once per row block. Each element still
// receives all its terms in ascending k, in registers, so the bits are unchanged.
//
// Only the functions between the target pragmas use AVX-512; everything included above them
// is compiled for the baseline processor, so no inline function of a header can come out of
// this file in a form that an older processor cannot run.

#include <cstddef>
#include <cstdint>

#include "extended/extended.h"
#include "matrix/product_blocks.h"
#include "matrix/product_fault.h"
#include "matrix/product_rows.h"

#if defined(__x86_64__) && !defined(MATPOW_SOFT_EXTENDED)

#include <immintrin.h>

#include "platform/fpu.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,fma")
#endif

namespace matpow {
namespace {

// Doubles in one vector; a pointer offset, so that counts of vectors widen before they multiply.
constexpr std::ptrdiff_t kLanes = 8;

// A running sum at least this large that a term cancels to zero cancels exactly
// (fused_term_bound.md, step 8).
constexpr double kSmallestCancelled = 0x1p-900;
// 2^-64 (1 + 2^-38): the x87's two roundings, with room for the check's own (step 6).
constexpr double kKappa = 0x1p-64 + 0x1p-102;
// Half the gap below |f| from the predecessor's exponent bits: subtracting 53 from the
// exponent halves the gap 2^(e - 52) of that binade; the further 64 units of the last place
// take 2^-47 of it off, the margin for the check's roundings. The sign bit is kept in the
// mask so that f = 0, whose predecessor bits are all ones, gives a negative D, as do all f
// too small for the bound (step 3).
constexpr std::int64_t kExponentBits = static_cast<std::int64_t>(0xfff0000000000000);
constexpr std::int64_t kHalfGapOffset = (std::int64_t{53} << 52) + 64;

struct Fused {
  __m512d f;
  __mmask8 proved;  // lanes where f is the x87 term
};

// The fused term and the lanes it is proved in. Any infinity or NaN on the way makes L
// infinite or NaN, and the final comparison false.
[[gnu::always_inline]] inline Fused FusedTerm(__m512d a, __m512d x, __m512d c) {
  const __m512d f = _mm512_fmadd_pd(a, x, c);
  // c - f = t + e1 exactly (two-sum).
  const __m512d t = _mm512_sub_pd(c, f);
  const __m512d t_minus_c = _mm512_sub_pd(t, c);
  const __m512d e1 =
      _mm512_sub_pd(_mm512_sub_pd(c, _mm512_sub_pd(t, t_minus_c)), _mm512_add_pd(f, t_minus_c));
  // a·x + c - f = (a·x + t) + e1, the first part rounded once.
  const __m512d r = _mm512_fmadd_pd(a, x, t);
  const __m512d s1 = _mm512_abs_pd(_mm512_add_pd(r, e1));
  const __m512d abs_f = _mm512_abs_pd(f);
  const __m512d s2 = _mm512_add_pd(_mm512_abs_pd(t), abs_f);
  const __m512d bound = _mm512_fmadd_pd(s2, _mm512_set1_pd(kKappa), s1);
  const __m512i below = _mm512_sub_epi64(_mm512_castpd_si512(abs_f), _mm512_set1_epi64(1));
  const __m512i half_gap = _mm512_sub_epi64(
      _mm512_and_si512(below, _mm512_set1_epi64(kExponentBits)), _mm512_set1_epi64(kHalfGapOffset));
  const __mmask8 proved = _mm512_cmp_pd_mask(bound, _mm512_castsi512_pd(half_gap), _CMP_LT_OQ);
  return {f, proved};
}

// Lanes where f is the x87 term for a reason the bound does not see (step 8): a product
// that is exactly zero, and a sum that cancels exactly.
[[gnu::always_inline]] inline __mmask8 ExactAnyway(__m512d a, __m512d x, __m512d c, __m512d f) {
  const __m512d zero = _mm512_setzero_pd();
  const __mmask8 zero_product =
      _mm512_cmp_pd_mask(f, f, _CMP_ORD_Q) &
      (_mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(a, zero, _CMP_EQ_OQ));
  const __mmask8 cancelled =
      _mm512_cmp_pd_mask(f, zero, _CMP_EQ_OQ) &
      _mm512_cmp_pd_mask(_mm512_abs_pd(c), _mm512_set1_pd(kSmallestCancelled), _CMP_GE_OQ);
  return zero_product | cancelled;
}

struct Settled {
  __m512d f;
  __mmask8 on_x87;
};

// The lanes of `live` outside `proved`: those f is right for anyway keep it, the others are
// formed on the x87 from the same operands. It is the rare way, behind a branch that Strip
// marks as unlikely.
[[gnu::always_inline]] inline Settled Settle(double a_lane, __m512d a, __m512d x, __m512d c,
                                             Fused fused, __mmask8 live) noexcept {
  const __mmask8 on_x87 =
      static_cast<__mmask8>(live & ~(fused.proved | ExactAnyway(a, x, c, fused.f)));
  if (on_x87 == 0) return {fused.f, 0};
  alignas(64) double xs[8];
  alignas(64) double cs[8];
  _mm512_store_pd(xs, x);
  _mm512_store_pd(cs, c);
  const long double factor = a_lane;
  __m512d f = fused.f;
  for (unsigned lanes = on_x87; lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    const double term = static_cast<double>(factor * xs[lane] + cs[lane]);
    f = _mm512_mask_broadcastsd_pd(f, static_cast<__mmask8>(1u << lane), _mm_set_sd(term));
  }
  return {f, on_x87};
}

// How a row block is going: lanes formed so far and how many of them needed the x87.
struct Tally {
  std::int64_t lanes = 0;
  std::int64_t on_x87 = 0;
};

// Steps of k between two looks at the tally, and the share of x87 lanes from which the rest
// of a row block goes to the x87 kernel: there the fused path costs more than it saves
// (products in the subnormal range fail the bound in every lane).
constexpr std::int32_t kLookEvery = 16;
bool TooManyOnX87(const Tally& tally) {
  return tally.on_x87 * 8 > tally.lanes;
}

// Rows i0..i0+R-1, columns j0..j0+8V-1 (the last vector cut to `tail` lanes when kCut), all
// terms from k = 0 on, the sums kept in registers. Returns the k reached: n, or less when
// the tally says the x87 kernel should take over; `out` then holds the terms before it.
template <int R, int V, bool kCut>
[[gnu::always_inline]] inline std::int32_t Strip(const double* const* left,
                                                 const double* const* right, double* const* out,
                                                 std::int32_t i0, std::int32_t n, std::int32_t j0,
                                                 __mmask8 tail, Tally& tally) noexcept {
  const double* rows[R];
  __m512d sum[R][V];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    rows[r] = left[i0 + r];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      sum[r][v] = (kCut && v == V - 1) ? _mm512_maskz_loadu_pd(tail, out[i0 + r] + j0 + kLanes * v)
                                       : _mm512_loadu_pd(out[i0 + r] + j0 + kLanes * v);
    }
  }
  const __mmask8 live_last = kCut ? tail : static_cast<__mmask8>(0xff);
  std::int32_t k = 0;
  for (; k < n; ++k) {
    if (k % kLookEvery == 0 && k != 0 && TooManyOnX87(tally)) break;
    const double* x_row = right[k] + j0;
    __m512d x[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      x[v] = (kCut && v == V - 1) ? _mm512_maskz_loadu_pd(tail, x_row + kLanes * v)
                                  : _mm512_loadu_pd(x_row + kLanes * v);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const double a_lane = rows[r][k];
      const __m512d a = _mm512_set1_pd(a_lane);
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        const __mmask8 live = v == V - 1 ? live_last : static_cast<__mmask8>(0xff);
        const Fused fused = FusedTerm(a, x[v], sum[r][v]);
        if (__builtin_expect((fused.proved | static_cast<__mmask8>(~live)) != 0xff, 0)) {
          const Settled settled = Settle(a_lane, a, x[v], sum[r][v], fused, live);
          tally.on_x87 += __builtin_popcount(settled.on_x87);
          sum[r][v] = settled.f;
        } else {
          sum[r][v] = fused.f;
        }
      }
    }
    tally.lanes += kLanes * R * V;
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      if (kCut && v == V - 1) {
        _mm512_mask_storeu_pd(out[i0 + r] + j0 + kLanes * v, tail, sum[r][v]);
      } else {
        _mm512_storeu_pd(out[i0 + r] + j0 + kLanes * v, sum[r][v]);
      }
    }
  }
  return k;
}

// The x87 kernel's pass for R rows over terms k0..k1-1 and columns j0..j1-1.
template <int R>
void X87Rows(const double* const* left, const double* const* right, double* const* out,
             std::int32_t i0, std::int32_t k0, std::int32_t k1, std::int32_t j0,
             std::int32_t j1) noexcept {
  if (k0 >= k1 || j0 >= j1) return;
  if constexpr (R % blocks::kRowBlock == 0) {
    for (int r = 0; r < R; r += blocks::kRowBlock) {
      blocks::AccumulateFourRows(left, right, out, i0 + r, k0, k1, j0, j1);
    }
  } else {
    for (int r = 0; r < R; ++r) blocks::AccumulateOneRow(left, right, out, i0 + r, k0, k1, j0, j1);
  }
}

// Columns per strip: two vectors, so that each broadcast left factor serves 16 columns and
// each loaded strip of the right factor R rows.
constexpr int kVectors = 2;
constexpr int kRows = 4;

// Columns per panel. Up to a right factor of 2 MiB (n = 512) one panel takes all columns,
// as the factor then comes from the third-level cache fast enough and the left rows of a
// row block stay in the first; beyond it a panel is a multiple of the strip width, so that
// only the last panel has a column tail, with n rows of it taking at most 512 KiB, half of
// a 1 MiB second-level cache (64 columns at n = 1024).
constexpr std::int64_t kLargestUnpanelledBytes = std::int64_t{2} << 20;
constexpr std::int64_t kPanelBytes = std::int64_t{512} << 10;
std::int32_t PanelColumns(std::int32_t n) noexcept {
  const std::int64_t row_bytes = std::int64_t{n} * sizeof(double);
  if (row_bytes * n <= kLargestUnpanelledBytes) return n;
  const std::int64_t strips = kPanelBytes / (row_bytes * 8 * kVectors);
  return static_cast<std::int32_t>(strips > 1 ? strips : 1) * 8 * kVectors;
}
// Rows per group, a multiple of the row block: the row blocks that share each panel of the
// right factor, and the rows recomputed together after a fault. Their left rows, 512 KiB
// at n = 1024, share the second-level cache with the panel.
constexpr std::int32_t kGroupRows = 64;
static_assert(kGroupRows % kRows == 0 && kRows % blocks::kRowBlock == 0);

// The terms of rows i0..i0+R-1, columns p0..p1-1, strip after strip; false when the tally
// turned the block over to the x87 kernel, which then formed the rest of it, or when it
// would have but the block was done (so that small matrices too send the next blocks to the
// x87 kernel).
template <int R>
[[gnu::noinline]] bool RowBlock(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t i0, std::int32_t n,
                                std::int32_t p0, std::int32_t p1) noexcept {
  Tally tally;
  std::int32_t j0 = p0;
  std::int32_t width = 0;
  std::int32_t k = n;
  while (j0 < p1) {
    if (j0 + 8 * kVectors <= p1) {
      width = 8 * kVectors;
      k = Strip<R, kVectors, false>(left, right, out, i0, n, j0, 0xff, tally);
    } else if (j0 + 8 <= p1) {
      width = 8;
      k = Strip<R, 1, false>(left, right, out, i0, n, j0, 0xff, tally);
    } else {
      width = p1 - j0;
      k = Strip<R, 1, true>(left, right, out, i0, n, j0, static_cast<__mmask8>((1u << width) - 1),
                            tally);
    }
    if (k < n || TooManyOnX87(tally)) break;
    j0 += width;
  }
  if (j0 >= p1) return true;
  // The strip at j0 stopped before term k; the columns after it have no term yet.
  const std::int32_t j1 = j0 + width;
  X87Rows<R>(left, right, out, i0, k, n, j0, j1);
  X87Rows<R>(left, right, out, i0, 0, n, j1, p1);
  return false;
}

template <int R>
[[gnu::noinline]] void X87Block(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t i0, std::int32_t n,
                                std::int32_t p0, std::int32_t p1) noexcept {
  X87Rows<R>(left, right, out, i0, 0, n, p0, p1);
}

// Data whose terms keep failing the bound (products in the subnormal range) would pay for
// the fused attempt in every row block and panel. After a block handed over to the x87 kernel the
// next ones go there directly, twice as many after each further hand-over, up to a limit, and the
// fused kernel is tried again after them. The caller keeps the count from one product to the
// next, as the powers of one matrix tend to stay alike; it decides only the speed, never the bits.
constexpr std::int32_t kLongestRun = 64;

template <int R>
void Block(const double* const* left, const double* const* right, double* const* out,
           std::int32_t i0, std::int32_t n, std::int32_t p0, std::int32_t p1,
           kernels::HandOver& hand_over) noexcept {
  if (hand_over.blocks_left > 0) {
    --hand_over.blocks_left;
    X87Block<R>(left, right, out, i0, n, p0, p1);
  } else if (RowBlock<R>(left, right, out, i0, n, p0, p1)) {
    hand_over.run = 0;
  } else {
    hand_over.run = hand_over.run == 0 ? 1 : 2 * hand_over.run;
    if (hand_over.run > kLongestRun) hand_over.run = kLongestRun;
    hand_over.blocks_left = hand_over.run;
  }
}

// Rows g0..g1-1, panel after panel, under one look at the x87 flags. Nothing before the
// group has a fault, and every row of the group is recomputed on one, so the rows before
// the first fault hold their final values whichever panel it came in.
[[gnu::noinline]] ProductFault CheckedGroup(const double* const* left, const double* const* right,
                                            double* const* out, std::int32_t g0, std::int32_t g1,
                                            std::int32_t n, kernels::HandOver& hand_over) noexcept {
  const std::int32_t panel = PanelColumns(n);
  platform::ClearX87Flags();
  for (std::int32_t p0 = 0; p0 < n; p0 += panel) {
    const std::int32_t p1 = n - p0 > panel ? p0 + panel : n;
    std::int32_t i0 = g0;
    for (; i0 + kRows <= g1; i0 += kRows) Block<kRows>(left, right, out, i0, n, p0, p1, hand_over);
    for (; i0 + blocks::kRowBlock <= g1; i0 += blocks::kRowBlock) {
      Block<blocks::kRowBlock>(left, right, out, i0, n, p0, p1, hand_over);
    }
    for (; i0 < g1; ++i0) Block<1>(left, right, out, i0, n, p0, p1, hand_over);
  }
  if ((platform::X87Flags() & blocks::kFaultFlags) == 0) return {};
  return blocks::RecomputeRows(left, right, out, g0, g1, n);
}

// One row's terms for columns j0..j0+8V-1 (the last vector cut to `tail` lanes when kCut),
// over the nonzero left elements listed in `columns` only, the sums kept in registers.
template <int V, bool kCut>
[[gnu::always_inline]] inline void SkippingStrip(const double* row, const std::int32_t* columns,
                                                 std::int32_t count, const double* const* right,
                                                 double* c, std::int32_t j0, __mmask8 tail,
                                                 Tally& tally) noexcept {
  __m512d sum[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    sum[v] = (kCut && v == V - 1) ? _mm512_maskz_loadu_pd(tail, c + j0 + kLanes * v)
                                  : _mm512_loadu_pd(c + j0 + kLanes * v);
  }
  const __mmask8 live_last = kCut ? tail : static_cast<__mmask8>(0xff);
  for (std::int32_t at = 0; at < count; ++at) {
    const std::int32_t k = columns[at];
    const double* x_row = right[k] + j0;
    const double a_lane = row[k];
    const __m512d a = _mm512_set1_pd(a_lane);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __mmask8 live = v == V - 1 ? live_last : static_cast<__mmask8>(0xff);
      const __m512d x = (kCut && v == V - 1) ? _mm512_maskz_loadu_pd(tail, x_row + kLanes * v)
                                             : _mm512_loadu_pd(x_row + kLanes * v);
      const Fused fused = FusedTerm(a, x, sum[v]);
      if (__builtin_expect((fused.proved | static_cast<__mmask8>(~live)) != 0xff, 0)) {
        const Settled settled = Settle(a_lane, a, x, sum[v], fused, live);
        tally.on_x87 += __builtin_popcount(settled.on_x87);
        sum[v] = settled.f;
      } else {
        sum[v] = fused.f;
      }
    }
  }
  tally.lanes += kLanes * V * count;
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) {
    if (kCut && v == V - 1) {
      _mm512_mask_storeu_pd(c + j0 + kLanes * v, tail, sum[v]);
    } else {
      _mm512_storeu_pd(c + j0 + kLanes * v, sum[v]);
    }
  }
}

// Columns per skipping strip: with one row in registers, four vectors keep enough
// independent sums in flight.
constexpr int kSkippingVectors = 4;

// Row i's terms over the listed nonzero left elements, strip after strip.
[[gnu::noinline]] void SkippingRow(const double* row, const std::int32_t* columns,
                                   std::int32_t count, const double* const* right, double* c,
                                   std::int32_t n, Tally& tally) noexcept {
  std::int32_t j0 = 0;
  for (; j0 + 8 * kSkippingVectors <= n; j0 += 8 * kSkippingVectors) {
    SkippingStrip<kSkippingVectors, false>(row, columns, count, right, c, j0, 0xff, tally);
  }
  for (; j0 + 8 <= n; j0 += 8)
    SkippingStrip<1, false>(row, columns, count, right, c, j0, 0xff, tally);
  if (j0 < n) {
    SkippingStrip<1, true>(row, columns, count, right, c, j0,
                           static_cast<__mmask8>((1u << (n - j0)) - 1), tally);
  }
}

}  // namespace

namespace kernels {

std::int32_t Avx512UnitRows(std::int32_t n) noexcept {
  return PanelColumns(n) < n ? kGroupRows : kSharedRows;
}

ProductFault Avx512(const double* const* left, const double* const* right, double* const* out,
                    std::int32_t n, std::int32_t r0, std::int32_t r1,
                    HandOver& hand_over) noexcept {
  for (std::int32_t g0 = r0; g0 < r1; g0 += kGroupRows) {
    const std::int32_t g1 = r1 - g0 > kGroupRows ? g0 + kGroupRows : r1;
    const ProductFault fault = CheckedGroup(left, right, out, g0, g1, n, hand_over);
    if (fault.kind != ProductFault::Kind::kNone) return fault;
  }
  return {};
}

ProductFault SkippingAvx512(const double* const* left, const double* const* right,
                            double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                            HandOver& hand_over) noexcept {
  // Rows whose terms keep failing the bound go to the x87 kernel, as in the dense kernel.
  Tally tally;
  for (std::int32_t i = r0; i < r1; ++i) {
    if (TooManyOnX87(tally)) return SkippingX87(left, right, out, n, i, r1, hand_over);
    platform::ClearX87Flags();
    std::int32_t columns[blocks::kSkippingChunk];
    for (std::int32_t k0 = 0; k0 < n;) {
      const std::int32_t count = blocks::NonzeroColumns(left[i], k0, n, columns, &k0);
      if (count > 0) SkippingRow(left[i], columns, count, right, out[i], n, tally);
    }
    // Faults happen on the x87 lanes alone, whose flags this thread reads.
    if ((platform::X87Flags() & blocks::kFaultFlags) != 0) {
      const ProductFault fault = blocks::RecomputeRows(left, right, out, i, i + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

}  // namespace kernels

// The tests' entry point to the term (declared in kernel_terms.h, so that the
// program's headers do not offer it); it needs the kernel's own functions above.
std::uint8_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept {
  const __m512d av = _mm512_set1_pd(a);
  const __m512d xv = _mm512_loadu_pd(x);
  const __m512d cv = _mm512_loadu_pd(c);
  const Fused fused = FusedTerm(av, xv, cv);
  if (fused.proved == 0xff) {
    _mm512_storeu_pd(out, fused.f);
    return 0;
  }
  const Settled settled = Settle(a, av, xv, cv, fused, 0xff);
  _mm512_storeu_pd(out, settled.f);
  return settled.on_x87;
}

}  // namespace matpow

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

#include "matrix/kernel_terms.h"

// A build without the x87 has no AVX-512 kernel: Avx512Available() is false, so nothing runs
// these; they stand for the portable kernel.
namespace matpow {

namespace kernels {

std::int32_t Avx512UnitRows(std::int32_t n) noexcept {
  return PortableUnitRows(n);
}

ProductFault Avx512(const double* const* left, const double* const* right, double* const* out,
                    std::int32_t n, std::int32_t r0, std::int32_t r1,
                    HandOver& hand_over) noexcept {
  return Portable(left, right, out, n, r0, r1, hand_over);
}

ProductFault SkippingAvx512(const double* const* left, const double* const* right,
                            double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                            HandOver& hand_over) noexcept {
  return SkippingPortable(left, right, out, n, r0, r1, hand_over);
}

}  // namespace kernels

std::uint8_t Avx512Terms(double a, const double* x, const double* c, double* out) noexcept {
  return static_cast<std::uint8_t>(PortableTerms(a, x, c, out));
}

}  // namespace matpow

#endif
