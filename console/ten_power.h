// Scaling by a power of ten in the extended format, shared by reading and writing reals.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace matpow {

// v times ten to the power e, from the three tables of rounded powers, each product or
// quotient rounded on its own: the factor for e mod 32 first, then for 32 ((e div 32) mod 16),
// then for 512 (e div 512). A total of 5120 or more gives +infinity, one of -5120 or less
// gives +0. A finite v whose product leaves the extended range raises EOverflow.
Extended TenPower(Extended v, std::int32_t e);

}  // namespace matpow
