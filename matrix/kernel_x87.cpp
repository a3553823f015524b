// The x87 kernels: rows in blocks of four sharing each loaded element of the right factor,
// every term the extended term of extended/term.h. In a build without the x87 they would be the
// software term's, which the kernel list does not offer there.
#include "extended/term.h"
#include "matrix/blocked_passes.h"
#include "matrix/kernel.h"

namespace matpow::kernels {

ProductFault X87Rows(const double* const* left, const double* const* right, double* const* out,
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

ProductFault X87SkippingRows(const double* const* left, const double* const* right,
                             double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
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

std::int32_t X87UnitRows(std::int32_t /*n*/) noexcept {
  return kSharedRows;
}

bool X87Available() noexcept {
  return true;
}

std::span<const LaneSet> X87LaneSets() noexcept {
  return {};
}

}  // namespace matpow::kernels
