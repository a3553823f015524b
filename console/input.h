// Reading numbers from an input stream: whole numbers, reals in the extended format, and the
// rest of a line. The stream is attached to standard input at its first byte request. A
// console failure only sets IoStatus (106 for a malformed number, 104 when there is no
// standard input, the system's number for a failed read) and the reader returns normally;
// the end of the input is no failure: a number read there is zero, and it lasts for good.
#pragma once

#include <cstdint>

#include "console/text_stream.h"
#include "extended/extended.h"

namespace matpow {

// The next whole number: blanks (every byte up to the space, line ends included) are passed
// over, then a token of at most 32 bytes is read; the blank after it stays unread. 0 with a
// malformed number or at the end of the input.
std::int32_t ReadInteger(TextStream& stream);

// The next real, as ReadInteger with tokens of at most 64 bytes. +0 with a malformed number
// or at the end of the input. A value too large for the extended format raises EOverflow;
// a total exponent of 5120 or more gives infinity instead.
Extended ReadReal(TextStream& stream);

// Throws away everything up to and including the next LF, or up to the end of the input;
// with nothing left in the buffer it waits for a whole new line. The usual case, the line
// end of a number just read, stays inline.
void DiscardLineSlow(TextStream& stream);
inline void DiscardLine(TextStream& stream) {
  if (stream.pending < stream.input_end && stream.buffer[stream.pending] == '\n') [[likely]] {
    ++stream.pending;
    return;
  }
  DiscardLineSlow(stream);
}

}  // namespace matpow
