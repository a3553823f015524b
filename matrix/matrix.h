// The three matrices of the program and the power of the entered one.
#pragma once

#include <cstdint>

namespace matpow {

// A square table of n rows of n doubles, held as n row references, each leading to a
// separately allocated row.
struct Matrix {
  std::int32_t n = 0;
  double** rows = nullptr;
};

extern Matrix A;  // the entered matrix, the left factor of every product
extern Matrix B;  // the work matrix: the previous power, the right factor of a step
extern Matrix C;  // the accumulator and the result

void CreateMatrices(std::int32_t n);
void StoreElement(std::int32_t i, std::int32_t j, long double value);
void FormPower(std::int32_t p);
void ReleaseMatrices() noexcept;

}  // namespace matpow
