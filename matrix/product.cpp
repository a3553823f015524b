#include "matrix/product.h"

#include <cmath>

#include "errors/error_kinds.h"
#include "matrix/product_blocks.h"
#include "platform/fpu.h"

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

ProductFault RecomputeRows(const double* const* left, const double* const* right,
                           double* const* out, std::int32_t i0, std::int32_t i1,
                           std::int32_t n) noexcept {
  for (std::int32_t i = i0; i < i1; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
        const long double term = static_cast<long double>(left[i][k]) * right[k][j];
        const long double extended = term + sum;
        if (std::isnan(extended)) return {ProductFault::Kind::kInvalidOp, i, j, k};
        const double rounded = static_cast<double>(extended);
        if (std::isinf(rounded) && !std::isinf(extended)) {
          return {ProductFault::Kind::kOverflow, i, j, k};
        }
        sum = rounded;
      }
      out[i][j] = sum;
    }
  }
  return {};
}

}  // namespace blocks

ProductFault MultiplyIntoX87(const double* const* left, const double* const* right,
                             double* const* out, std::int32_t n) noexcept {
  using namespace blocks;
  // The flags are sticky, so one look per row block tells whether anything went wrong in
  // it; only then is the block redone term by term to find the first fault.
  std::int32_t i0 = 0;
  for (; i0 + kRowBlock <= n; i0 += kRowBlock) {
    platform::ClearX87Flags();
    AccumulateFourRows(left, right, out, i0, 0, n, 0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + kRowBlock, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  for (; i0 < n; ++i0) {
    platform::ClearX87Flags();
    AccumulateOneRow(left, right, out, i0, 0, n, 0, n);
    if ((platform::X87Flags() & kFaultFlags) != 0) {
      const ProductFault fault = RecomputeRows(left, right, out, i0, i0 + 1, n);
      if (fault.kind != ProductFault::Kind::kNone) return fault;
    }
  }
  return {};
}

bool Avx512Available() noexcept {
  // The compiler's check also asks the system whether it saves the 512-bit registers.
  static const bool available =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
      __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("fma") != 0;
  return available;
}

ProductFault MultiplyInto(const double* const* left, const double* const* right, double* const* out,
                          std::int32_t n) noexcept {
  // Below a row block and a vector of columns the 512-bit kernel has nothing to share.
  if (n >= kSmallestVectorProduct && Avx512Available()) {
    return MultiplyIntoAvx512(left, right, out, n);
  }
  return MultiplyIntoX87(left, right, out, n);
}

void Multiply(const double* const* left, const double* const* right, double* const* out,
              std::int32_t n) {
  RaiseFault(MultiplyInto(left, right, out, n));
}

void RaiseFault(const ProductFault& fault) {
  switch (fault.kind) {
    case ProductFault::Kind::kNone:
      return;
    case ProductFault::Kind::kOverflow:
      RaiseOverflow();
    case ProductFault::Kind::kInvalidOp:
      RaiseInvalidOp();
  }
}

}  // namespace matpow
