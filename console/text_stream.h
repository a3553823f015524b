// The state of one console text stream, and the three streams of the program.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace matpow {

enum class StreamMode : std::uint8_t { kClosed, kInput, kOutput };

struct TextStream;
// A stream action gives 0 on success or the system's error number.
using StreamAction = std::int32_t (*)(TextStream& stream);

inline constexpr std::int32_t kStreamBufferSize = 128;
// Bytes after the buffer, never handed over or read as data, so that a reading of 16 bytes
// at once from any of the buffer's bytes, and a store of as many at any pending count, stay
// within the stream.
inline constexpr std::int32_t kStreamBufferSlack = 15;

struct TextStream {
  platform::Handle handle = platform::kInvalidHandle;
  StreamMode mode = StreamMode::kClosed;
  bool crlf = true;  // a line ends with CR LF; on input a byte 26 is the end of the input
  std::int32_t buffer_size = kStreamBufferSize;
  // Output: the bytes not yet handed over. Input: the read position.
  std::int32_t pending = 0;
  std::int32_t input_end = 0;  // input only: the valid bytes in the buffer
  StreamAction transfer = nullptr;
  StreamAction flush = nullptr;
  StreamAction close = nullptr;
  std::int32_t std_handle = platform::kStdOutputHandle;  // which standard handle it takes
  unsigned char buffer[kStreamBufferSize + kStreamBufferSlack] = {};
};

extern TextStream ConsoleIn;
extern TextStream ConsoleOut;
extern TextStream ConsoleErr;

// The default line-end style copied into a stream at every opening: CR LF.
inline constexpr bool kDefaultCrLf = true;

// Sets the three streams closed, on standard input, output and error.
void InitConsoleStreams() noexcept;

// The action that does nothing and succeeds.
std::int32_t EmptyAction(TextStream& stream);

}  // namespace matpow
