#include "matrix/matrix.h"

namespace matpow {

Matrix A;
Matrix B;
Matrix C;

void CreateMatrices(std::int32_t) {}
void StoreElement(std::int32_t, std::int32_t, long double) {}
void FormPower(std::int32_t) {}
void ReleaseMatrices() noexcept {}

}  // namespace matpow
