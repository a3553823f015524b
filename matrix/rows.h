// Whole-row operations on the matrices, shared by their creation and the power.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "matrix/matrix.h"

namespace matpow::rows {

inline std::size_t RowBytes(std::int32_t n) {
  return sizeof(double) * static_cast<std::size_t>(n);
}

inline void CopyRows(const Matrix& from, Matrix& to) noexcept {
  for (std::int32_t i = 0; i < from.n; ++i) std::memcpy(to.rows[i], from.rows[i], RowBytes(from.n));
}

inline void Clear(Matrix& m) noexcept {
  for (std::int32_t i = 0; i < m.n; ++i) std::memset(m.rows[i], 0, RowBytes(m.n));
}

inline void SetIdentity(Matrix& m) noexcept {
  Clear(m);
  for (std::int32_t i = 0; i < m.n; ++i) m.rows[i][i] = 1.0;
}

// Bit for bit: +0.0 and -0.0 are different states, since later sums can tell them apart.
inline bool SameBits(const Matrix& x, const Matrix& y) noexcept {
  for (std::int32_t i = 0; i < x.n; ++i) {
    if (std::memcmp(x.rows[i], y.rows[i], RowBytes(x.n)) != 0) return false;
  }
  return true;
}

}  // namespace matpow::rows
