// The last stage of a typed real's reading (parse_real.h): the general reading, any token of
// the typed form, every digit counted (ParseReal's rule), and the only stage that calls a
// token malformed. On its own it is the reading the shortcuts are tested against.
#pragma once

#include <cstdint>

#include "extended/extended.h"

namespace matpow {

bool ParseGeneralReal(const unsigned char* token, std::int32_t length, Extended* value);

}  // namespace matpow
