#include "console/parse_real.h"

#include "console/decimal_real.h"
#include "console/general_real.h"

namespace matpow {

// Hot, as the rest of a number's path: on few pages of code (see platform::WriteBlock).
[[gnu::hot]] bool ParseOtherReal(const unsigned char* token, std::int32_t length, Extended* value) {
  return ParseDecimalReal(token, length, value) || ParseGeneralReal(token, length, value);
}

}  // namespace matpow
