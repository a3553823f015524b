// The fused product kernel, written once over sets of lane operations: each term is first
// formed as one fused multiply-add f = RN53(a·x + c) (where the target has none, as the exact
// product and sum in plain doubles) and kept where the bound of fused_term_bound.md proves it
// equal to the extended term RN53(RN64(RN64(a·x) + c)); every other term is the extended term
// of extended/term.h, on the x87 where the build has one and the software term elsewhere. The
// names below (t, e1, r, s1, s2, L, D; ph, pl, s, e, v, f, g) are the ones of the note.
//
// Faults happen only on the extended terms: a term with an infinity, a NaN or an infinite f
// never passes the bound. The thread's term events (extended/term.h), cleared before a group
// of rows and read after it, see every fault, and a group that met one is recomputed in the
// plain order exactly as the x87 kernel recomputes a faulting row block.
//
// For the cache, a group of rows is formed panel by panel of columns: every row block of the
// group takes its terms for the columns of one panel before any row goes on to the next
// panel, so the panel of the right factor, all its rows but only the panel's columns, is
// loaded from memory once per group rather than once per row block. Each element still
// receives all its terms in ascending k, in registers, so the bits are unchanged.
//
// Everything here has internal linkage and is compiled for the processor of the file that
// includes it, within its target pragmas (the AVX-512 lanes within the AVX-512 kernel's, the
// AVX2 lanes of a build with the x87 within AVX2's): so no inline function of a header may
// come out of such a file in a form an older processor cannot run, every header this one
// uses is included (by matrix/fused_lanes.h) before the includer's target pragma. The lane sets
// that need a target's intrinsics are chosen by matrix/fused_lanes.h.
#pragma once

#include "matrix/fused_lanes.h"

namespace matpow::fused {
namespace {

// How a row block is going: terms formed so far, and how many of them by the extended term.
struct Tally {
  std::int64_t terms = 0;
  std::int64_t soft = 0;
};

// Terms k0..k1-1 of rows i0..i0+rows-1, columns j0..j1-1, each the extended term, by the x87
// kernel's blocked passes (on the x87 where the build has one, the software term elsewhere).
inline void ExtendedRows(const double* const* left, const double* const* right, double* const* out,
                         std::int32_t i0, std::int32_t rows, std::int32_t k0, std::int32_t k1,
                         std::int32_t j0, std::int32_t j1, Tally& tally) noexcept {
  if (k0 >= k1 || j0 >= j1) return;
  std::int32_t i = i0;
  for (; i + blocks::kRowBlock <= i0 + rows; i += blocks::kRowBlock) {
    blocks::AccumulateFourRows(left, right, out, i, k0, k1, j0, j1);
  }
  for (; i < i0 + rows; ++i) blocks::AccumulateOneRow(left, right, out, i, k0, k1, j0, j1);
  const std::int64_t terms = std::int64_t{rows} * (k1 - k0) * (j1 - j0);
  tally.terms += terms;
  tally.soft += terms;
}

// Row i's terms over the nonzero left elements listed in `columns`, each by the extended term.
inline void ExtendedSkippingRow(const double* row, const std::int32_t* columns, std::int32_t count,
                                const double* const* right, double* c, std::int32_t n,
                                Tally& tally) noexcept {
  for (std::int32_t at = 0; at < count; ++at) {
    const std::int32_t k = columns[at];
    const TermFactor factor = HoldFactor(row[k]);
    const double* x = right[k];
    for (std::int32_t j = 0; j < n; ++j) c[j] = Term(factor, x[j], c[j]);
  }
  const std::int64_t terms = std::int64_t{count} * n;
  tally.terms += terms;
  tally.soft += terms;
}

inline void Record(const Tally& tally) noexcept {
  blocks::term_count.terms += tally.terms;
  blocks::term_count.soft += tally.soft;
}

// Steps of k between two looks at the tally, and the share of extended terms from which the
// rest of a row block takes the extended term throughout: there the fused attempt costs more
// than it saves (products in the subnormal range fail the bound in every lane).
constexpr std::int32_t kLookEvery = 16;
inline bool TooManyExtended(const Tally& tally) {
  return tally.soft * 8 > tally.terms;
}

// A running sum at least this large that a term cancels to zero cancels exactly
// (fused_term_bound.md, step 8).
constexpr double kSmallestCancelled = 0x1p-900;
// 2^-64 (1 + 2^-38): the extended term's two roundings, with room for the check's own
// (step 6).
constexpr double kKappa = 0x1p-64 + 0x1p-102;
// Half the gap below |f| from the predecessor's exponent bits (step 3): subtracting 53 from
// the exponent halves the gap of that binade, the further 64 units of the last place are the
// margin for the check's roundings. The sign bit is kept in the mask so that f = 0, whose
// predecessor bits are all ones, gives a negative D, as do all f too small for the bound.
constexpr std::uint64_t kExponentBits = 0xfff0000000000000;
constexpr std::uint64_t kHalfGapOffset = (std::uint64_t{53} << 52) + 64;

// D of one double (step 3).
inline double HalfGap(double abs_f) noexcept {
  const std::uint64_t below = std::bit_cast<std::uint64_t>(abs_f) - 1;
  return std::bit_cast<double>((below & kExponentBits) - kHalfGapOffset);
}

// The operations on single doubles that every lane set of single doubles shares.
struct PlainDoubles {
  using Vector = double;
  static constexpr int kLanes = 1;
  static constexpr unsigned kAll = 1;
  static Vector Load(const double* p) noexcept { return *p; }
  static void Store(double* p, Vector v) noexcept { *p = v; }
  static Vector Broadcast(double a) noexcept { return a; }
  static Vector Add(Vector a, Vector b) noexcept { return a + b; }
  static Vector Sub(Vector a, Vector b) noexcept { return a - b; }
  static Vector Abs(Vector a) noexcept { return std::fabs(a); }
  static Vector HalfGap(Vector abs_f) noexcept { return fused::HalfGap(abs_f); }
  // Ordered: false where either is a NaN.
  static unsigned Less(Vector a, Vector b) noexcept { return a < b ? 1 : 0; }
};

// The lane operations on single doubles: the tails of the rows, and the whole kernel where
// this file knows no vectors of the target.
struct Scalar : PlainDoubles {
  // An operand is its vector as loaded, and a lane right for another reason (ExactAnyway)
  // keeps f.
  static constexpr bool kFusedMultiplyAdd = true;
  using Operand = Vector;
  static Operand Prepare(Vector v) noexcept { return v; }
  static Vector Value(Operand v) noexcept { return v; }
  static Vector Kept(Vector /*a*/, Vector /*x*/, Vector /*c*/, Vector f) noexcept { return f; }
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return std::fma(a, x, c); }
  // A product exactly zero (f not NaN, so no infinity times zero), or a sum that cancels
  // exactly (step 8).
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const bool zero_product = !std::isnan(f) && (a == 0.0 || x == 0.0);
    const bool cancelled = f == 0.0 && std::fabs(c) >= kSmallestCancelled;
    return zero_product || cancelled ? 1 : 0;
  }
};

#if defined(MATPOW_LANES_AVX2)
// Four doubles of AVX2, the masks as the four bits of movemask.
struct Avx2 {
  using Vector = __m256d;
  // An operand is its vector as loaded, and a lane right for another reason (ExactAnyway)
  // keeps f.
  static constexpr bool kFusedMultiplyAdd = true;
  using Operand = Vector;
  static Operand Prepare(Vector v) noexcept { return v; }
  static Vector Value(Operand v) noexcept { return v; }
  static Vector Kept(Vector /*a*/, Vector /*x*/, Vector /*c*/, Vector f) noexcept { return f; }
  static constexpr int kLanes = 4;
  static constexpr unsigned kAll = 0xf;
  static Vector Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
  static void Store(double* p, Vector v) noexcept { _mm256_storeu_pd(p, v); }
  static Vector Broadcast(double a) noexcept { return _mm256_set1_pd(a); }
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return _mm256_fmadd_pd(a, x, c); }
  static Vector Add(Vector a, Vector b) noexcept { return _mm256_add_pd(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return _mm256_sub_pd(a, b); }
  static Vector Abs(Vector a) noexcept {
    return _mm256_castsi256_pd(
        _mm256_and_si256(_mm256_castpd_si256(a), _mm256_set1_epi64x(0x7fffffffffffffff)));
  }
  static Vector HalfGap(Vector abs_f) noexcept {
    const __m256i below = _mm256_sub_epi64(_mm256_castpd_si256(abs_f), _mm256_set1_epi64x(1));
    return _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_and_si256(below, _mm256_set1_epi64x(std::int64_t(kExponentBits))),
                         _mm256_set1_epi64x(std::int64_t(kHalfGapOffset))));
  }
  static unsigned Less(Vector a, Vector b) noexcept {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
  }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d zero_product = _mm256_and_pd(
        _mm256_cmp_pd(f, f, _CMP_ORD_Q),
        _mm256_or_pd(_mm256_cmp_pd(x, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a, zero, _CMP_EQ_OQ)));
    const __m256d cancelled =
        _mm256_and_pd(_mm256_cmp_pd(f, zero, _CMP_EQ_OQ),
                      _mm256_cmp_pd(Abs(c), _mm256_set1_pd(kSmallestCancelled), _CMP_GE_OQ));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(zero_product, cancelled)));
  }
};
#endif

// Without a fused multiply-add (fused_term_bound.md, "Without a fused multiply-add"): each
// operand is split once into a high part of 26 significant bits and the exact rest, so that
// the four partial products of a term are exact; a nonzero operand below 2^-484 gets a NaN
// rest, which fails the check, so that every product the check accepts is exactly ph + pl.
constexpr std::uint64_t kHalfOfLowBits = std::uint64_t{1} << 26;
constexpr std::uint64_t kHighBits = ~((std::uint64_t{1} << 27) - 1);
constexpr double kSmallestSplit = 0x1p-484;
// 2^-64 (1 + 2^-40): the extended term's two roundings and the rest v's own, with room for
// the check's roundings.
constexpr double kPairedKappa = 0x1p-64 + 0x1p-104;

// The paired lane sets' operand: the value, and its high part and rest.
template <typename V>
struct Split {
  V value;
  V high;
  V low;
};

// Plain doubles, no fused multiply-add: the tails of the rows where the vectors are paired,
// and, in every build that has the kernel, the tests' single-double form of the paired check
// (held there against the x87).
struct PairedScalar : PlainDoubles {
  static constexpr bool kFusedMultiplyAdd = false;
  using Operand = Split<double>;
  static Vector Mul(Vector a, Vector b) noexcept { return a * b; }
  static Operand Prepare(Vector y) noexcept {
    // Half a unit of the 27th bit added to the magnitude's bits, then the 27 low bits cleared:
    // the magnitude rounded to 26 bits (a carry into the exponent gives the power of two above).
    const double high =
        std::bit_cast<double>((std::bit_cast<std::uint64_t>(y) + kHalfOfLowBits) & kHighBits);
    const double magnitude = std::fabs(y);
    const bool too_small = magnitude < kSmallestSplit && magnitude != 0.0;
    return {y, high, too_small ? std::numeric_limits<double>::quiet_NaN() : y - high};
  }
  static Vector Value(const Operand& y) noexcept { return y.value; }
  using Mask = bool;
  static Mask LessMask(Vector a, Vector b) noexcept { return a < b; }
  static Vector Select(Mask m, Vector if_set, Vector if_clear) noexcept {
    return m ? if_set : if_clear;
  }
  // A product exactly zero whose plain sum is no NaN: that sum is the extended term.
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    return (a == 0.0 || x == 0.0) && !std::isnan(a * x + c) ? 1 : 0;
  }
  static Vector Kept(Vector a, Vector x, Vector c, Vector /*f*/) noexcept { return a * x + c; }
};

#if defined(MATPOW_LANES_AVX512)
// Eight doubles of AVX-512, the masks as __mmask8.
struct Avx512 {
  using Vector = __m512d;
  // An operand is its vector as loaded, and a lane right for another reason (ExactAnyway)
  // keeps f.
  static constexpr bool kFusedMultiplyAdd = true;
  using Operand = Vector;
  static Operand Prepare(Vector v) noexcept { return v; }
  static Vector Value(Operand v) noexcept { return v; }
  static Vector Kept(Vector /*a*/, Vector /*x*/, Vector /*c*/, Vector f) noexcept { return f; }
  static constexpr int kLanes = 8;
  static constexpr unsigned kAll = 0xff;
  static Vector Load(const double* p) noexcept { return _mm512_loadu_pd(p); }
  static void Store(double* p, Vector v) noexcept { _mm512_storeu_pd(p, v); }
  static Vector Broadcast(double a) noexcept { return _mm512_set1_pd(a); }
  static Vector Fma(Vector a, Vector x, Vector c) noexcept { return _mm512_fmadd_pd(a, x, c); }
  static Vector Add(Vector a, Vector b) noexcept { return _mm512_add_pd(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return _mm512_sub_pd(a, b); }
  static Vector Abs(Vector a) noexcept { return _mm512_abs_pd(a); }
  static Vector HalfGap(Vector abs_f) noexcept {
    const __m512i below = _mm512_sub_epi64(_mm512_castpd_si512(abs_f), _mm512_set1_epi64(1));
    return _mm512_castsi512_pd(
        _mm512_sub_epi64(_mm512_and_si512(below, _mm512_set1_epi64(std::int64_t(kExponentBits))),
                         _mm512_set1_epi64(std::int64_t(kHalfGapOffset))));
  }
  static unsigned Less(Vector a, Vector b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector f) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 zero_product =
        _mm512_cmp_pd_mask(f, f, _CMP_ORD_Q) &
        (_mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(a, zero, _CMP_EQ_OQ));
    const __mmask8 cancelled =
        _mm512_cmp_pd_mask(f, zero, _CMP_EQ_OQ) &
        _mm512_cmp_pd_mask(_mm512_abs_pd(c), _mm512_set1_pd(kSmallestCancelled), _CMP_GE_OQ);
    return zero_product | cancelled;
  }
};
#endif

#if defined(MATPOW_LANES_WASM128)
// Two doubles of WebAssembly's 128-bit SIMD, the masks as the two bits of bitmask.
struct Wasm128 {
  static constexpr bool kFusedMultiplyAdd = false;
  using Vector = v128_t;
  using Operand = Split<v128_t>;
  static constexpr int kLanes = 2;
  static constexpr unsigned kAll = 0x3;
  static Vector Load(const double* p) noexcept { return wasm_v128_load(p); }
  static void Store(double* p, Vector v) noexcept { wasm_v128_store(p, v); }
  static Vector Broadcast(double a) noexcept { return wasm_f64x2_splat(a); }
  static Vector Mul(Vector a, Vector b) noexcept { return wasm_f64x2_mul(a, b); }
  static Vector Add(Vector a, Vector b) noexcept { return wasm_f64x2_add(a, b); }
  static Vector Sub(Vector a, Vector b) noexcept { return wasm_f64x2_sub(a, b); }
  static Vector Abs(Vector a) noexcept { return wasm_f64x2_abs(a); }
  static Operand Prepare(Vector y) noexcept {
    const Vector high =
        wasm_v128_and(wasm_i64x2_add(y, wasm_i64x2_splat(std::int64_t(kHalfOfLowBits))),
                      wasm_i64x2_splat(std::int64_t(kHighBits)));
    const Vector magnitude = wasm_f64x2_abs(y);
    const Vector too_small =
        wasm_v128_and(wasm_f64x2_lt(magnitude, wasm_f64x2_splat(kSmallestSplit)),
                      wasm_f64x2_ne(magnitude, wasm_f64x2_splat(0.0)));
    // All ones is a NaN.
    return {y, high, wasm_v128_or(wasm_f64x2_sub(y, high), too_small)};
  }
  static Vector Value(const Operand& y) noexcept { return y.value; }
  using Mask = v128_t;
  static Mask LessMask(Vector a, Vector b) noexcept { return wasm_f64x2_lt(a, b); }
  static Vector Select(Mask m, Vector if_set, Vector if_clear) noexcept {
    return wasm_v128_bitselect(if_set, if_clear, m);
  }
  static Vector HalfGap(Vector abs_f) noexcept {
    const Vector below = wasm_i64x2_sub(abs_f, wasm_i64x2_splat(1));
    return wasm_i64x2_sub(wasm_v128_and(below, wasm_i64x2_splat(std::int64_t(kExponentBits))),
                          wasm_i64x2_splat(std::int64_t(kHalfGapOffset)));
  }
  static unsigned Less(Vector a, Vector b) noexcept {
    return wasm_i64x2_bitmask(wasm_f64x2_lt(a, b));
  }
  static unsigned ExactAnyway(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    const Vector zero = wasm_f64x2_splat(0.0);
    const Vector sum = Kept(a, x, c, c);
    const Vector zero_product = wasm_v128_or(wasm_f64x2_eq(a, zero), wasm_f64x2_eq(x, zero));
    return wasm_i64x2_bitmask(wasm_v128_and(zero_product, wasm_f64x2_eq(sum, sum)));
  }
  static Vector Kept(Vector a, Vector x, Vector c, Vector /*f*/) noexcept {
    return wasm_f64x2_add(wasm_f64x2_mul(a, x), c);
  }
};
#endif

#if defined(MATPOW_LANES_RELAXED128)
#include "matrix/fused_lanes_relaxed128.h"
#endif

template <typename P>
struct Fused {
  typename P::Vector f;
  unsigned proved;  // lanes where f is the extended term
};

// big + small = sum + error exactly where |big| >= |small| and the sum is finite (Dekker's
// fast two-sum, fused_term_bound.md: sum - big is exact, and so is the rounding error).
template <typename P>
struct ExactSum {
  typename P::Vector sum;
  typename P::Vector error;
};
template <typename P>
[[gnu::always_inline]] inline ExactSum<P> OrderedTwoSum(typename P::Vector abs_p,
                                                        typename P::Vector p,
                                                        typename P::Vector q) noexcept {
  const auto q_larger = P::LessMask(abs_p, P::Abs(q));
  const auto big = P::Select(q_larger, q, p);
  const auto small = P::Select(q_larger, p, q);
  const auto sum = P::Add(big, small);
  return {sum, P::Sub(small, P::Sub(sum, big))};
}

// The term without a fused multiply-add and the lanes it is proved in (fused_term_bound.md,
// "Without a fused multiply-add"): ph + pl = a·x exactly (Dekker's product over the split
// operands), s + e = ph + c and f + g = s + v exactly, v = RN(e + pl). Any infinity or NaN on
// the way reaches f or g, so L is infinite or NaN and the comparison false.
template <typename P>
[[gnu::always_inline]] inline Fused<P> PairedTerm(const typename P::Operand& a,
                                                  const typename P::Operand& x,
                                                  typename P::Vector c) noexcept {
  const auto ph = P::Mul(a.value, x.value);
  const auto pl = P::Add(P::Add(P::Add(P::Sub(P::Mul(a.high, x.high), ph), P::Mul(a.high, x.low)),
                                P::Mul(a.low, x.high)),
                         P::Mul(a.low, x.low));
  const auto abs_ph = P::Abs(ph);
  const ExactSum<P> s = OrderedTwoSum<P>(abs_ph, ph, c);
  const auto v = P::Add(s.error, pl);
  const ExactSum<P> f = OrderedTwoSum<P>(P::Abs(s.sum), s.sum, v);
  const auto abs_f = P::Abs(f.sum);
  const auto s2 = P::Add(abs_f, abs_ph);
  const auto bound = P::Add(P::Mul(s2, P::Broadcast(kPairedKappa)), P::Abs(f.error));
  return {f.sum, P::Less(bound, P::HalfGap(abs_f))};
}

// The fused term and the lanes it is proved in (fused_term_bound.md, the check). Any
// infinity or NaN on the way makes L infinite or NaN, and the final comparison false.
template <typename P>
[[gnu::always_inline]] inline Fused<P> FmaTerm(typename P::Vector a, typename P::Vector x,
                                               typename P::Vector c) noexcept {
  const auto f = P::Fma(a, x, c);
  // c - f = t + e1 exactly (two-sum).
  const auto t = P::Sub(c, f);
  const auto t_minus_c = P::Sub(t, c);
  const auto e1 = P::Sub(P::Sub(c, P::Sub(t, t_minus_c)), P::Add(f, t_minus_c));
  // a·x + c - f = (a·x + t) + e1, the first part rounded once.
  const auto r = P::Fma(a, x, t);
  const auto s1 = P::Abs(P::Add(r, e1));
  const auto abs_f = P::Abs(f);
  const auto s2 = P::Add(P::Abs(t), abs_f);
  const auto bound = P::Fma(s2, P::Broadcast(kKappa), s1);
  return {f, P::Less(bound, P::HalfGap(abs_f))};
}

template <typename P>
[[gnu::always_inline]] inline Fused<P> FusedTerm(const typename P::Operand& a,
                                                 const typename P::Operand& x,
                                                 typename P::Vector c) noexcept {
  if constexpr (P::kFusedMultiplyAdd) {
    return FmaTerm<P>(a, x, c);
  } else {
    return PairedTerm<P>(a, x, c);
  }
}

// The lanes of `soft` formed by the extended term, and those of `exact` keeping P::Kept: the
// rare way, out of line so that the strip keeps its registers.
template <typename P>
[[gnu::noinline]] typename P::Vector SettleLanes(double a_lane, typename P::Vector a,
                                                 typename P::Vector x, typename P::Vector c,
                                                 typename P::Vector f, unsigned exact,
                                                 unsigned soft) noexcept {
  double xs[P::kLanes];
  double cs[P::kLanes];
  double fs[P::kLanes];
  double kept[P::kLanes];
  P::Store(xs, x);
  P::Store(cs, c);
  P::Store(fs, f);
  P::Store(kept, P::Kept(a, x, c, f));
  for (unsigned lanes = exact; lanes != 0; lanes &= lanes - 1) {
    const int lane = std::countr_zero(lanes);
    fs[lane] = kept[lane];
  }
  const TermFactor factor = HoldFactor(a_lane);
  for (unsigned lanes = soft; lanes != 0; lanes &= lanes - 1) {
    const int lane = std::countr_zero(lanes);
    fs[lane] = Term(factor, xs[lane], cs[lane]);
  }
  return P::Load(fs);
}

// The lanes outside `fused.proved`: those right anyway keep their value (P::Kept), the others
// take the extended term of the same operands. Behind a branch marked unlikely; the look at
// the lanes stays in line, as sparse factors send many zero products here that need nothing
// more (the AVX-512 kernel measured 10 to 15% slower on them with the whole of it out of line).
template <typename P>
[[gnu::always_inline]] inline typename P::Vector Settle(double a_lane, typename P::Vector a,
                                                        typename P::Vector x, typename P::Vector c,
                                                        Fused<P> fused, Tally& tally) noexcept {
  const unsigned exact = P::ExactAnyway(a, x, c, fused.f) & ~fused.proved;
  const unsigned soft = P::kAll & ~(fused.proved | exact);
  // With a fused multiply-add the value kept is the fused one itself: only the lanes of the
  // extended term change it.
  if (soft == 0 && (P::kFusedMultiplyAdd || exact == 0)) return fused.f;
  tally.soft += std::popcount(soft);
  return SettleLanes<P>(a_lane, a, x, c, fused.f, exact, soft);
}

// One term of every lane of `sum`, kept in place.
template <typename P>
[[gnu::always_inline]] inline void AddTerm(double a_lane, const typename P::Operand& a,
                                           const typename P::Operand& x, typename P::Vector& sum,
                                           Tally& tally) noexcept {
  const Fused<P> fused = FusedTerm<P>(a, x, sum);
  if (__builtin_expect(fused.proved != P::kAll, 0)) {
    sum = Settle<P>(a_lane, P::Value(a), P::Value(x), sum, fused, tally);
  } else {
    sum = fused.f;
  }
}

// Rows i0..i0+R-1, columns j0..j0+V·kLanes-1, all terms from k = 0 on, the sums kept in
// registers. Returns the k reached: n, or less when the tally says the extended term should
// take over; `out` then holds the terms before it.
template <typename P, int R, int V>
[[gnu::always_inline]] inline std::int32_t Strip(const double* const* left,
                                                 const double* const* right, double* const* out,
                                                 std::int32_t i0, std::int32_t n, std::int32_t j0,
                                                 Tally& tally) noexcept {
  const double* rows[R];
  typename P::Vector sum[R][V];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    rows[r] = left[i0 + r];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) sum[r][v] = P::Load(out[i0 + r] + j0 + P::kLanes * v);
  }
  std::int32_t k = 0;
  for (; k < n; ++k) {
    if (k % kLookEvery == 0 && k != 0 && TooManyExtended(tally)) break;
    const double* x_row = right[k] + j0;
    typename P::Operand x[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) x[v] = P::Prepare(P::Load(x_row + P::kLanes * v));
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const double a_lane = rows[r][k];
      const typename P::Operand a = P::Prepare(P::Broadcast(a_lane));
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) AddTerm<P>(a_lane, a, x[v], sum[r][v], tally);
    }
    tally.terms += P::kLanes * R * V;
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) P::Store(out[i0 + r] + j0 + P::kLanes * v, sum[r][v]);
  }
  return k;
}

// Vectors per strip and rows per row block: four rows of two AVX2 vectors, as in the AVX-512
// kernel, measured a little faster (bench/kernels_bench, n = 512 and 1024) than two rows of
// two and four rows of one, although the check's temporaries then spill a few registers. In
// WebAssembly too four rows of two vectors were the fastest (bench/wasm_term.sh: 3.5 ns a
// term against 3.6 to 4.3 for two of two or one of four, 5.7 to 6.1 for a single vector).
constexpr int kVectors = 2;
constexpr int kRows = 4;
template <typename L>
constexpr int kStripColumns = L::kLanes* kVectors;

// Columns per panel and rows per group, as in the AVX-512 kernel: up to a right factor of
// 2 MiB one panel takes all columns; beyond it a panel of the right factor takes 512 KiB.
constexpr std::int64_t kLargestUnpanelledBytes = std::int64_t{2} << 20;
constexpr std::int64_t kPanelBytes = std::int64_t{512} << 10;
template <typename L>
std::int32_t PanelColumns(std::int32_t n) noexcept {
  const std::int64_t row_bytes = std::int64_t{n} * sizeof(double);
  if (row_bytes * n <= kLargestUnpanelledBytes) return n;
  const std::int64_t strips = kPanelBytes / (row_bytes * kStripColumns<L>);
  return static_cast<std::int32_t>(strips > 1 ? strips : 1) * kStripColumns<L>;
}
constexpr std::int32_t kGroupRows = 64;
static_assert(kGroupRows % kRows == 0);

// The terms of rows i0..i0+R-1, columns p0..p1-1, strip after strip (full strips, then
// single vectors, then single columns); false when the tally turned the block over to the
// extended term, which then formed the rest of it, or when it would have but the block was
// done (so that small matrices too send the next blocks to the extended term).
template <typename L, typename T, int R>
[[gnu::noinline]] bool RowBlock(const double* const* left, const double* const* right,
                                double* const* out, std::int32_t i0, std::int32_t n,
                                std::int32_t p0, std::int32_t p1, Tally& tally) noexcept {
  std::int32_t j0 = p0;
  std::int32_t width = 0;
  std::int32_t k = n;
  while (j0 < p1) {
    if (j0 + kStripColumns<L> <= p1) {
      width = kStripColumns<L>;
      k = Strip<L, R, kVectors>(left, right, out, i0, n, j0, tally);
    } else if (j0 + L::kLanes <= p1) {
      width = L::kLanes;
      k = Strip<L, R, 1>(left, right, out, i0, n, j0, tally);
    } else {
      width = 1;
      k = Strip<T, R, 1>(left, right, out, i0, n, j0, tally);
    }
    if (k < n || TooManyExtended(tally)) break;
    j0 += width;
  }
  if (j0 >= p1) return true;
  // The strip at j0 stopped before term k; the columns after it have no term yet.
  const std::int32_t j1 = j0 + width;
  ExtendedRows(left, right, out, i0, R, k, n, j0, j1, tally);
  ExtendedRows(left, right, out, i0, R, 0, n, j1, p1, tally);
  return false;
}

// Data whose terms keep failing the bound would pay for the fused attempt in every row block
// and panel. After a block handed over to the extended term the next ones take it directly,
// twice as many after each further hand-over, up to a limit, and the fused terms are tried
// again after them. The caller keeps the count from one product to the next; it decides only
// the speed.
constexpr std::int32_t kLongestRun = 64;

template <typename L, typename T, int R>
void Block(const double* const* left, const double* const* right, double* const* out,
           std::int32_t i0, std::int32_t n, std::int32_t p0, std::int32_t p1, Tally& group,
           kernels::HandOver& hand_over) noexcept {
  Tally tally;
  if (hand_over.blocks_left > 0) {
    --hand_over.blocks_left;
    ExtendedRows(left, right, out, i0, R, 0, n, p0, p1, tally);
  } else if (RowBlock<L, T, R>(left, right, out, i0, n, p0, p1, tally)) {
    hand_over.run = 0;
  } else {
    hand_over.run = hand_over.run == 0 ? 1 : 2 * hand_over.run;
    if (hand_over.run > kLongestRun) hand_over.run = kLongestRun;
    hand_over.blocks_left = hand_over.run;
  }
  group.terms += tally.terms;
  group.soft += tally.soft;
}

// Rows g0..g1-1, panel after panel. Nothing before the group has a fault, and every row of
// the group is recomputed on one, so the rows before the first fault hold their final values
// whichever panel it came in.
template <typename L, typename T>
[[gnu::noinline]] ProductFault Group(const double* const* left, const double* const* right,
                                     double* const* out, std::int32_t g0, std::int32_t g1,
                                     std::int32_t n, kernels::HandOver& hand_over) noexcept {
  const std::int32_t panel = PanelColumns<L>(n);
  Tally group;
  TermEvents::Clear();
  for (std::int32_t p0 = 0; p0 < n; p0 += panel) {
    const std::int32_t p1 = n - p0 > panel ? p0 + panel : n;
    std::int32_t i0 = g0;
    for (; i0 + kRows <= g1; i0 += kRows)
      Block<L, T, kRows>(left, right, out, i0, n, p0, p1, group, hand_over);
    for (; i0 < g1; ++i0) Block<L, T, 1>(left, right, out, i0, n, p0, p1, group, hand_over);
  }
  Record(group);
  if (!TermEvents::Faulted()) return {};
  return blocks::RecomputeRows(left, right, out, g0, g1, n);
}

// One row's terms for columns j0..j0+V·kLanes-1 over the nonzero left elements listed in
// `columns` only, the sums kept in registers.
template <typename P, int V>
[[gnu::always_inline]] inline void SkippingStrip(const double* row, const std::int32_t* columns,
                                                 std::int32_t count, const double* const* right,
                                                 double* c, std::int32_t j0,
                                                 Tally& tally) noexcept {
  typename P::Vector sum[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) sum[v] = P::Load(c + j0 + P::kLanes * v);
  for (std::int32_t at = 0; at < count; ++at) {
    const std::int32_t k = columns[at];
    const double* x_row = right[k] + j0;
    const double a_lane = row[k];
    const typename P::Operand a = P::Prepare(P::Broadcast(a_lane));
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
      AddTerm<P>(a_lane, a, P::Prepare(P::Load(x_row + P::kLanes * v)), sum[v], tally);
  }
  tally.terms += std::int64_t{P::kLanes} * V * count;
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) P::Store(c + j0 + P::kLanes * v, sum[v]);
}

// With one row in registers, twice the dense strip keeps enough independent sums in flight.
constexpr int kSkippingVectors = 2 * kVectors;

// Row i's terms over the listed nonzero left elements, strip after strip.
template <typename L, typename T>
[[gnu::noinline]] void SkippingRow(const double* row, const std::int32_t* columns,
                                   std::int32_t count, const double* const* right, double* c,
                                   std::int32_t n, Tally& tally) noexcept {
  constexpr std::int32_t kWide = L::kLanes * kSkippingVectors;
  std::int32_t j0 = 0;
  for (; j0 + kWide <= n; j0 += kWide) {
    SkippingStrip<L, kSkippingVectors>(row, columns, count, right, c, j0, tally);
  }
  for (; j0 + L::kLanes <= n; j0 += L::kLanes) {
    SkippingStrip<L, 1>(row, columns, count, right, c, j0, tally);
  }
  for (; j0 < n; ++j0) SkippingStrip<T, 1>(row, columns, count, right, c, j0, tally);
}

// The lane set that formed no term by a fused attempt: every term the extended term.
struct None {};

// Rows per group without a fused attempt: a quarter of the fused kernel's, as there is no
// panel of the right factor to share.
constexpr std::int32_t kExtendedGroupRows = 16;

// Rows r0..r1-1 of the product by the lanes L (the columns after the last vector by T), group
// after group: the kernel's RowRange.
template <typename L, typename T>
ProductFault Rows(const double* const* left, const double* const* right, double* const* out,
                  std::int32_t n, std::int32_t r0, std::int32_t r1,
                  kernels::HandOver& hand_over) noexcept {
  if constexpr (std::is_same_v<L, None>) {
    for (std::int32_t g0 = r0; g0 < r1; g0 += kExtendedGroupRows) {
      const std::int32_t g1 = r1 - g0 > kExtendedGroupRows ? g0 + kExtendedGroupRows : r1;
      Tally group;
      TermEvents::Clear();
      ExtendedRows(left, right, out, g0, g1 - g0, 0, n, 0, n, group);
      Record(group);
      if (!TermEvents::Faulted()) continue;
      const ProductFault fault = blocks::RecomputeRows(left, right, out, g0, g1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  } else {
    for (std::int32_t g0 = r0; g0 < r1; g0 += kGroupRows) {
      const std::int32_t g1 = r1 - g0 > kGroupRows ? g0 + kGroupRows : r1;
      const ProductFault fault = Group<L, T>(left, right, out, g0, g1, n, hand_over);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

// The same with the terms of zero left elements left out. Rows whose terms keep failing the
// bound take the extended term throughout, as in the dense kernel.
template <typename L, typename T>
ProductFault SkippingRows(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n, std::int32_t r0, std::int32_t r1,
                          kernels::HandOver& /*hand_over*/) noexcept {
  Tally tally;
  for (std::int32_t i = r0; i < r1; ++i) {
    TermEvents::Clear();
    std::int32_t columns[blocks::kSkippingChunk];
    for (std::int32_t k0 = 0; k0 < n;) {
      const std::int32_t count = blocks::NonzeroColumns(left[i], k0, n, columns, &k0);
      if (count == 0) continue;
      if constexpr (!std::is_same_v<L, None>) {
        if (!TooManyExtended(tally)) {
          SkippingRow<L, T>(left[i], columns, count, right, out[i], n, tally);
          continue;
        }
      }
      ExtendedSkippingRow(left[i], columns, count, right, out[i], n, tally);
    }
    // A fault is found in the plain order of every term, skipped or not.
    if (TermEvents::Faulted()) {
      const ProductFault fault = blocks::RecomputeRows(left, right, out, i, i + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) {
        Record(tally);
        return fault;
      }
    }
  }
  Record(tally);
  return {};
}

// Rows per unit of a shared product: a group where the right factor is gone through in
// panels, so that a unit shares each panel as a group does.
template <typename L>
std::int32_t UnitRows(std::int32_t n) noexcept {
  if constexpr (std::is_same_v<L, None>) {
    return kernels::kSharedRows;
  } else {
    return PanelColumns<L>(n) < n ? kGroupRows : kernels::kSharedRows;
  }
}

// One term of each of the kLanesTested adjacent columns by the lanes P, as the kernel forms
// it, for the tests: out[l] := the term a × x[l] + c[l]. Returns the lanes (bit l for lane l)
// that took the extended term.
constexpr int kLanesTested = 8;
template <typename P>
std::uint32_t TermsBy(double a, const double* x, const double* c, double* out) noexcept {
  if constexpr (std::is_same_v<P, None>) {
    for (int at = 0; at < kLanesTested; ++at) out[at] = Term(HoldFactor(a), x[at], c[at]);
    return (1u << kLanesTested) - 1;
  } else {
    std::uint32_t soft = 0;
    for (int at = 0; at < kLanesTested; at += P::kLanes) {
      Tally tally;
      const typename P::Operand av = P::Prepare(P::Broadcast(a));
      const typename P::Operand xv = P::Prepare(P::Load(x + at));
      typename P::Vector sum = P::Load(c + at);
      const Fused<P> fused = FusedTerm<P>(av, xv, sum);
      const unsigned kept = fused.proved | P::ExactAnyway(P::Value(av), P::Value(xv), sum, fused.f);
      AddTerm<P>(a, av, xv, sum, tally);
      P::Store(out + at, sum);
      soft |= (P::kAll & ~kept) << at;
    }
    return soft;
  }
}

// The lane sets of the portable kernel on this target: AVX2 (with its single-double tail),
// single doubles with a fused multiply-add, WebAssembly's pairs with relaxed SIMD's fused
// multiply-add or without one (the tail of both the paired check on single doubles, as
// WebAssembly has no fused multiply-add of single doubles), or none.
#if defined(MATPOW_LANES_AVX2)
using PortableLanes = Avx2;
using PortableTail = Scalar;
#elif defined(MATPOW_LANES_SCALAR_FMA)
using PortableLanes = Scalar;
using PortableTail = Scalar;
#elif defined(MATPOW_LANES_RELAXED128)
using PortableLanes = Relaxed128;
using PortableTail = PairedScalar;
#elif defined(MATPOW_LANES_WASM128)
using PortableLanes = Wasm128;
using PortableTail = PairedScalar;
#else
using PortableLanes = None;
using PortableTail = None;
#endif

}  // namespace
}  // namespace matpow::fused
