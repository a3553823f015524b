// The byte level of an input stream: handing out bytes from the stream's buffer, refilling it
// from standard input, and passing over blanks. The common case (a byte already in the buffer)
// is inline and touches nothing but the stream; only an empty buffer leaves this file.
#pragma once

#include <cstdint>

#include "console/text_stream.h"

namespace matpow {

// What NextByte yields instead of a byte once the input has ended (or a read has failed).
inline constexpr int kEndOfInput = -1;

// While the line-end flag is set, this byte in the data is the end of the input.
inline constexpr unsigned char kEndOfInputByte = 26;

// The byte after the buffer's valid bytes: attaches the stream to standard input at its first
// use, refills the buffer, and marks a read of zero bytes as the end of the input for good.
int NextByteFromSystem(TextStream& stream);

// The next byte (0 to 255), or kEndOfInput. The end-of-input byte is never stepped over, so
// once met every later request yields the end again without reading.
inline int NextByte(TextStream& stream) {
  if (stream.pending < stream.input_end) [[likely]] {
    const unsigned char byte = stream.buffer[stream.pending];
    if (byte == kEndOfInputByte) return kEndOfInput;
    ++stream.pending;
    return byte;
  }
  return NextByteFromSystem(stream);
}

// Steps back over the byte NextByte has just handed out; that byte is still in the buffer.
inline void PutBack(TextStream& stream) {
  --stream.pending;
}

// Every byte up to the space separates numbers; NextByte never hands out the end-of-input
// byte, so it needs no test of its own here.
inline bool IsBlank(int byte) {
  return byte <= 32;
}

// Passes over blanks and leaves the first other byte unread. False at the end of the input.
inline bool SkipBlanks(TextStream& stream) {
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput) return false;
    if (!IsBlank(byte)) {
      PutBack(stream);
      return true;
    }
  }
}

}  // namespace matpow
