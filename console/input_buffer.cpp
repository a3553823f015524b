#include "console/input_buffer.h"

#include "errors/io_codes.h"
#include "errors/io_status.h"
#include "platform/error_numbers.h"
#include "platform/system.h"

namespace matpow {
namespace {

// The transfer action of an input stream: one read of up to a buffer's worth, from the start
// of the buffer. Gives 0 when the read succeeded (input_end then holds the bytes delivered,
// 0 at the end of the input) and the system's error number when it failed; the read
// position and the input end are 0 either way.
// Hot, as the rest of a number's path: on few pages of code (see platform::WriteBlock).
[[gnu::hot]] std::int32_t Refill(TextStream& stream) {
  stream.pending = 0;
  stream.input_end = 0;
  platform::System& system = platform::CurrentSystem();
  std::uint32_t delivered = 0;
  if (!system.ReadFile(stream.handle, stream.buffer, kStreamBufferSize, &delivered)) {
    const std::uint32_t error = system.GetLastError();
    // A pipe whose writer has gone is simply the end of what it had to give.
    if (error == platform::kErrorBrokenPipe) return 0;
    return static_cast<std::int32_t>(error);
  }
  stream.input_end = static_cast<std::int32_t>(
      delivered < static_cast<std::uint32_t>(kStreamBufferSize) ? delivered : kStreamBufferSize);
  return 0;
}

// Binds the stream to standard input. On failure the stream stays closed, so that the next
// byte request tries again; the system's own reason is not kept, 104 says it all.
bool AttachInput(TextStream& stream) {
  stream.mode = StreamMode::kInput;
  stream.crlf = kDefaultCrLf;
  stream.buffer_size = kStreamBufferSize;
  stream.pending = 0;
  stream.input_end = 0;
  stream.transfer = Refill;
  stream.flush = EmptyAction;
  stream.close = EmptyAction;
  stream.handle = platform::CurrentSystem().GetStdHandle(platform::kStdInputHandle);
  if (stream.handle == platform::kInvalidHandle) {
    stream.mode = StreamMode::kClosed;
    IoStatus = kIoNoStandardInput;
    return false;
  }
  return true;
}

}  // namespace

[[gnu::hot]] int NextByteFromSystem(TextStream& stream) {
  if (stream.mode != StreamMode::kInput) {
    if (!AttachInput(stream)) return kEndOfInput;
  } else if (stream.pending < stream.input_end) {
    return NextByte(stream);
  }
  // A failed read leaves the buffer empty and unmarked, so the next request reads again.
  if (const std::int32_t error = stream.transfer(stream); error != 0) {
    IoStatus = error;
    return kEndOfInput;
  }
  if (stream.input_end == 0) {
    // Remember the end in the data itself: NextByte then stops here at once for good.
    stream.buffer[stream.pending] = kEndOfInputByte;
    ++stream.input_end;
    return kEndOfInput;
  }
  return NextByte(stream);
}

}  // namespace matpow
