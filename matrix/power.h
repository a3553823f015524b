// The power of the entered matrix, formed in the matrices.
#pragma once

#include <cstdint>

namespace matpow {

// C := A to the power p. p = 0 gives the identity; p < 0 the inverse of A to the power -p,
// after which A holds that inverse.
void FormPower(std::int32_t p);

// How many products FormPower(p) forms: |p| - 1 for |p| >= 2, none otherwise.
std::int64_t ProductCount(std::int32_t p) noexcept;

// For a harness that runs the whole program inside its own process: an action run before
// every product with the number of products formed so far (it may throw to cut a long run
// short).
using ProductAction = void (*)(std::int64_t products_done);
void SetProductAction(ProductAction action) noexcept;

}  // namespace matpow
