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
// Everything here has internal linkage and is compiled for the processor of the lane set
// whose header includes it, at the header's end, within the region that lanes_target.h opened
// for the set; every header this one uses comes before that region, by lanes.h. A kernel file
// is its lane header and MATPOW_FUSED_KERNEL (at the end of this one), the kernel's parts
// under its name (kernel.h), which the kernel list (kernel_list.cpp) names.
#pragma once

#include "matrix/lanes.h"

namespace matpow::fused {
namespace {

// How a row block is going: terms formed so far, and how many of them by the extended term.
struct Tally {
  std::int64_t terms = 0;
  std::int64_t extended = 0;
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
  tally.extended += terms;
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
  tally.extended += terms;
}

inline void Record(const Tally& tally) noexcept {
  blocks::term_count.terms += tally.terms;
  blocks::term_count.extended += tally.extended;
}

// Steps of k between two looks at the tally, and the share of extended terms from which the
// rest of a row block takes the extended term throughout: there the fused attempt costs more
// than it saves (products in the subnormal range fail the bound in every lane).
constexpr std::int32_t kLookEvery = 16;
inline bool TooManyExtended(const Tally& tally) {
  return tally.extended * 8 > tally.terms;
}

// 2^-64 (1 + 2^-38): the extended term's two roundings, with room for the check's own
// (step 6).
constexpr double kKappa = 0x1p-64 + 0x1p-102;
// Without a fused multiply-add, 2^-64 (1 + 2^-40): the extended term's two roundings and the
// rest v's own, with room for the check's roundings.
constexpr double kPairedKappa = 0x1p-64 + 0x1p-104;

// A lane set with a fused multiply-add takes its operands as loaded, and a lane right for
// another reason than the bound (ExactAnyway) keeps f; the paired sets split their operands
// and keep their plain sum.
template <typename P, typename = void>
struct OperandOf {
  using Type = typename P::Vector;
};
template <typename P>
struct OperandOf<P, std::void_t<typename P::Operand>> {
  using Type = typename P::Operand;
};
template <typename P>
using Operand = typename OperandOf<P>::Type;

template <typename P>
[[gnu::always_inline]] inline Operand<P> Prepare(typename P::Vector v) noexcept {
  if constexpr (P::kFusedMultiplyAdd) {
    return v;
  } else {
    return P::Prepare(v);
  }
}
template <typename P>
[[gnu::always_inline]] inline typename P::Vector Value(const Operand<P>& v) noexcept {
  if constexpr (P::kFusedMultiplyAdd) {
    return v;
  } else {
    return P::Value(v);
  }
}
template <typename P>
[[gnu::always_inline]] inline typename P::Vector Kept(typename P::Vector a, typename P::Vector x,
                                                      typename P::Vector c,
                                                      typename P::Vector f) noexcept {
  if constexpr (P::kFusedMultiplyAdd) {
    return f;
  } else {
    return P::Kept(a, x, c, f);
  }
}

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
[[gnu::always_inline]] inline Fused<P> PairedTerm(const Operand<P>& a, const Operand<P>& x,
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
[[gnu::always_inline]] inline Fused<P> FusedTerm(const Operand<P>& a, const Operand<P>& x,
                                                 typename P::Vector c) noexcept {
  if constexpr (P::kFusedMultiplyAdd) {
    return FmaTerm<P>(a, x, c);
  } else {
    return PairedTerm<P>(a, x, c);
  }
}

// The lanes of `extended` formed by the extended term, and those of `exact` keeping P::Kept: the
// rare way, out of line so that the strip keeps its registers.
template <typename P>
[[gnu::noinline]] typename P::Vector SettleLanes(double a_lane, typename P::Vector a,
                                                 typename P::Vector x, typename P::Vector c,
                                                 typename P::Vector f, unsigned exact,
                                                 unsigned extended) noexcept {
  double xs[P::kLanes];
  double cs[P::kLanes];
  double fs[P::kLanes];
  double kept[P::kLanes];
  P::Store(xs, x);
  P::Store(cs, c);
  P::Store(fs, f);
  P::Store(kept, Kept<P>(a, x, c, f));
  for (unsigned lanes = exact; lanes != 0; lanes &= lanes - 1) {
    const int lane = std::countr_zero(lanes);
    fs[lane] = kept[lane];
  }
  const TermFactor factor = HoldFactor(a_lane);
  for (unsigned lanes = extended; lanes != 0; lanes &= lanes - 1) {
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
  const unsigned extended = P::kAll & ~(fused.proved | exact);
  // With a fused multiply-add the value kept is the fused one itself: only the lanes of the
  // extended term change it.
  if (extended == 0 && (P::kFusedMultiplyAdd || exact == 0)) return fused.f;
  tally.extended += std::popcount(extended);
  return SettleLanes<P>(a_lane, a, x, c, fused.f, exact, extended);
}

// One term of every lane of `sum`, kept in place.
template <typename P>
[[gnu::always_inline]] inline void AddTerm(double a_lane, const Operand<P>& a, const Operand<P>& x,
                                           typename P::Vector& sum, Tally& tally) noexcept {
  const Fused<P> fused = FusedTerm<P>(a, x, sum);
  if (__builtin_expect(fused.proved != P::kAll, 0)) {
    sum = Settle<P>(a_lane, Value<P>(a), Value<P>(x), sum, fused, tally);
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
    Operand<P> x[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) x[v] = Prepare<P>(P::Load(x_row + P::kLanes * v));
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const double a_lane = rows[r][k];
      const Operand<P> a = Prepare<P>(P::Broadcast(a_lane));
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
  group.extended += tally.extended;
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
    const Operand<P> a = Prepare<P>(P::Broadcast(a_lane));
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
      AddTerm<P>(a_lane, a, Prepare<P>(P::Load(x_row + P::kLanes * v)), sum[v], tally);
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

// Rows r0..r1-1 of the product by the lanes L (the columns after the last vector by T), group
// after group: the kernel's RowRange.
template <typename L, typename T>
ProductFault Rows(const double* const* left, const double* const* right, double* const* out,
                  std::int32_t n, std::int32_t r0, std::int32_t r1,
                  kernels::HandOver& hand_over) noexcept {
  for (std::int32_t g0 = r0; g0 < r1; g0 += kGroupRows) {
    const std::int32_t g1 = r1 - g0 > kGroupRows ? g0 + kGroupRows : r1;
    const ProductFault fault = Group<L, T>(left, right, out, g0, g1, n, hand_over);
    if (fault.kind != ProductFault::Kind::kNone) return fault;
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
      if (!TooManyExtended(tally)) {
        SkippingRow<L, T>(left[i], columns, count, right, out[i], n, tally);
        continue;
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
  return PanelColumns<L>(n) < n ? kGroupRows : kernels::kSharedRows;
}

// One term of each of the kLanesTested adjacent columns by the lanes P, as the kernel forms
// it, for the tests (kernel.h's LaneTerms).
template <typename P>
std::uint32_t TermsBy(double a, const double* x, const double* c, double* out) noexcept {
  std::uint32_t extended = 0;
  for (int at = 0; at < kernels::kLanesTested; at += P::kLanes) {
    Tally tally;
    const Operand<P> av = Prepare<P>(P::Broadcast(a));
    const Operand<P> xv = Prepare<P>(P::Load(x + at));
    typename P::Vector sum = P::Load(c + at);
    const Fused<P> fused = FusedTerm<P>(av, xv, sum);
    const unsigned kept = fused.proved | P::ExactAnyway(Value<P>(av), Value<P>(xv), sum, fused.f);
    AddTerm<P>(a, av, xv, sum, tally);
    P::Store(out + at, sum);
    extended |= (P::kAll & ~kept) << at;
  }
  return extended;
}

}  // namespace
}  // namespace matpow::fused

// The kernel named Name over the lanes L, the last columns of a row by the lanes T: its parts
// (kernel.h), and the end of the lanes' target region.
#define MATPOW_FUSED_KERNEL(Name, L, T)                                                         \
  namespace matpow::kernels {                                                                   \
  ProductFault Name##Rows(const double* const* left, const double* const* right,                \
                          double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1, \
                          HandOver& hand_over) noexcept {                                       \
    return fused::Rows<fused::L, fused::T>(left, right, out, n, r0, r1, hand_over);             \
  }                                                                                             \
  ProductFault Name##SkippingRows(const double* const* left, const double* const* right,        \
                                  double* const* out, std::int32_t n, std::int32_t r0,          \
                                  std::int32_t r1, HandOver& hand_over) noexcept {              \
    return fused::SkippingRows<fused::L, fused::T>(left, right, out, n, r0, r1, hand_over);     \
  }                                                                                             \
  std::int32_t Name##UnitRows(std::int32_t n) noexcept {                                        \
    return fused::UnitRows<fused::L>(n);                                                        \
  }                                                                                             \
  bool Name##Available() noexcept {                                                             \
    return fused::L::Available();                                                               \
  }                                                                                             \
  std::span<const LaneSet> Name##LaneSets() noexcept {                                          \
    static constexpr LaneSet kSets[] = {                                                        \
        {#L, fused::TermsBy<fused::L>, Name##Available},                                        \
        {#Name #T, fused::TermsBy<fused::T>, Name##Available},                                  \
    };                                                                                          \
    return kSets;                                                                               \
  }                                                                                             \
  }                                                                                             \
  MATPOW_LANES_END
