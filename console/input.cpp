#include "console/input.h"

namespace matpow {

std::int32_t ReadInteger(TextStream&) { return 0; }
long double ReadReal(TextStream&) { return 0.0L; }
void DiscardLine(TextStream&) {}

}  // namespace matpow
