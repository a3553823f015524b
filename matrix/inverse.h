// The inverse of a matrix, for the negative powers.
#pragma once

#include <cstdint>

namespace matpow {

// Gauss-Jordan elimination with partial pivoting on the row tables `work`, holding a copy of
// the matrix, and `result`, holding the identity; afterwards `result` holds the inverse and
// `work` the identity, up to the order of its rows. Rows are exchanged by exchanging their
// pointers in both tables.
//
// For each column c from 0 to n - 1:
//  1. The pivot is the element of largest magnitude in column c of `work`, at or below the
//     diagonal; of equal magnitudes, the upper one. A zero pivot means the matrix is
//     singular: EZeroDivide.
//  2. The pivot row is exchanged with row c, in both tables.
//  3. Row c is divided by the pivot: in `work` the columns after c, then in `result` every
//     column; `work`[c][c] becomes 1.
//  4. Every other row r, from 0 to n - 1, whose factor f = `work`[r][c] is not zero, loses
//     f times row c: in `work` the columns after c, then in `result` every column;
//     `work`[r][c] becomes 0. A row whose factor is zero is left as it is.
// Each division, product and difference is formed in extended precision, and each value is
// rounded to a double as it is stored; a stored finite value too large for a double raises
// EOverflow, and a NaN (an infinity divided by an infinity, an infinity times zero, or a
// difference of equal infinities) raises EInvalidOp, at the first store that meets it.
void Invert(double** work, double** result, std::int32_t n);

}  // namespace matpow
