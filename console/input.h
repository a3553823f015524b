// Reading numbers from an input stream: whole numbers, reals in the extended format, and the
// rest of a line. None fails: a failure sets IoStatus and the reader returns normally; the
// end of the input is no failure (a number read there is zero).
#pragma once

#include <cstdint>

#include "console/text_stream.h"

namespace matpow {

std::int32_t ReadInteger(TextStream& stream);
long double ReadReal(TextStream& stream);
void DiscardLine(TextStream& stream);

}  // namespace matpow
