// The product step and the power as plain loops, for the tests to hold the production
// code against. Kept as literal as possible: loops i, j, k; every term read from and
// stored into the output; faults recognised from the operands of each operation rather
// than from the results, so that they are found independently of the product code.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "extended/extended.h"
#include "matrix/product.h"

namespace matpow::reference {

// A square matrix stored row after row, and its row table for the code under test.
struct Dense {
  std::int32_t n = 0;
  std::vector<double> values;
  std::vector<double*> rows;

  explicit Dense(std::int32_t size)
      : n(size), values(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0) {
    for (std::int32_t i = 0; i < n; ++i) rows.push_back(&values[static_cast<std::size_t>(i) * n]);
  }
  Dense(const Dense& other) : Dense(other.n) { values = other.values; }
  Dense& operator=(const Dense&) = delete;

  double& at(std::int32_t i, std::int32_t j) { return rows[i][j]; }
  double at(std::int32_t i, std::int32_t j) const { return rows[i][j]; }
  double* const* table() { return rows.data(); }
  const double* const* table() const { return rows.data(); }
};

// The extended format of the plain loops. Where the compiler's long double is the x87's
// format it is that, in the portable build too, so that the software operations the product
// uses there are held against the x87; elsewhere (ARM64, whose long double is a quad) it is
// the software format, which the x86-64 builds hold against the x87.
#if LDBL_MANT_DIG == 64
using Wide = long double;
inline bool WideIsInf(Wide x) {
  return std::isinf(x);
}
inline bool WideSignBit(Wide x) {
  return std::signbit(x);
}
#else
using Wide = Extended;
inline bool WideIsInf(Wide x) {
  return IsInf(x);
}
inline bool WideSignBit(Wide x) {
  return SignBit(x);
}
#endif

// Halfway between the largest double and 2^1024, (2^54 - 1) · 2^970: from here on a value
// rounds to infinity (the largest double has an odd significand, so the tie goes up).
inline const Wide kOverflowThreshold = Wide(0x1.fffffffffffffp+1023) + Wide(0x1p+970);

inline bool InfinityTimesZero(double a, double x) {
  return (std::isinf(a) && x == 0.0) || (a == 0.0 && std::isinf(x));
}

inline bool OppositeInfinities(Wide a, Wide b) {
  return WideIsInf(a) && WideIsInf(b) && WideSignBit(a) != WideSignBit(b);
}

// out := left · right, out all +0.0 beforehand; stops at the first fault.
inline ProductFault Product(const double* const* left, const double* const* right,
                            double* const* out, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      for (std::int32_t k = 0; k < n; ++k) {
        if (InfinityTimesZero(left[i][k], right[k][j])) {
          return {ProductFault::Kind::kInvalidOp, i, j, k};
        }
        const Wide term = Wide(left[i][k]) * Wide(right[k][j]);
        const Wide current = Wide(out[i][j]);
        if (OppositeInfinities(term, current)) return {ProductFault::Kind::kInvalidOp, i, j, k};
        const Wide sum = term + current;
        if (!WideIsInf(sum) && (sum >= kOverflowThreshold || sum <= -kOverflowThreshold)) {
          return {ProductFault::Kind::kOverflow, i, j, k};
        }
        out[i][j] = static_cast<double>(sum);
      }
    }
  }
  return {};
}

// a to the power p >= 1, exactly as described for the program: the first product A · A
// into a cleared C, then per step B := C and C := +0.0 element by element, and C := A · B.
struct PowerResult {
  Dense c;
  ProductFault fault;
};

inline PowerResult Power(const Dense& a, std::int64_t p) {
  const std::int32_t n = a.n;
  Dense b(n);
  PowerResult result{Dense(n), {}};
  Dense& c = result.c;
  if (p == 1) {
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) c.at(i, j) = a.at(i, j);
    }
    return result;
  }
  result.fault = Product(a.table(), a.table(), c.table(), n);
  for (std::int64_t step = 0; step < p - 2 && result.fault.kind == ProductFault::Kind::kNone;
       ++step) {
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        b.at(i, j) = c.at(i, j);
        c.at(i, j) = 0.0;
      }
    }
    result.fault = Product(a.table(), b.table(), c.table(), n);
  }
  return result;
}

}  // namespace matpow::reference
