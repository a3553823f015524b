// Where a product first went wrong: what every kernel, the workers and the power tell each
// other about a fault, below everything that forms a product.
#pragma once

#include <cstdint>

namespace matpow {

// Where a product first went wrong, in the plain order i, then j, then k.
struct ProductFault {
  enum class Kind : std::uint8_t { kNone, kOverflow, kInvalidOp };
  Kind kind = Kind::kNone;
  std::int32_t i = -1;
  std::int32_t j = -1;
  std::int32_t k = -1;

  bool operator==(const ProductFault&) const = default;
};

}  // namespace matpow
