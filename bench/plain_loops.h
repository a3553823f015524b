// Plain double products as a hand-written, inexact implementation would write them: the
// running sum kept in a double (i, j, k) or the terms added straight into the output row
// (i, k, j), with no extended precision and no fault checks. The same source is compiled
// at several optimisation levels; each level gets its own namespace.
#pragma once

#include <cstdint>

#define MATPOW_PLAIN_LOOPS_DECLARE(level)                                                    \
  namespace matpow::bench::level {                                                           \
  /* out := left · right; out need not be cleared. */                                       \
  void ProductIjk(const double* const* left, const double* const* right, double* const* out, \
                  std::int32_t n) noexcept;                                                  \
  /* out += left · right; out must hold +0.0 beforehand for the product. */                 \
  void ProductIkj(const double* const* left, const double* const* right, double* const* out, \
                  std::int32_t n) noexcept;                                                  \
  }

MATPOW_PLAIN_LOOPS_DECLARE(o2)
MATPOW_PLAIN_LOOPS_DECLARE(o3)
MATPOW_PLAIN_LOOPS_DECLARE(native)

#undef MATPOW_PLAIN_LOOPS_DECLARE
