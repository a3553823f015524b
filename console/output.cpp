#include "console/output.h"

#include <cstring>
#include <string>

#include "console/format_real.h"
#include "console/integer_text.h"
#include "errors/io_codes.h"
#include "errors/io_status.h"
#include "platform/code_page.h"

namespace matpow {
namespace {

// The transfer action: the pending bytes go to the handle in one write, and are gone
// whether the write succeeds or not. They are counted gone before the write, which leaves
// them in the buffer, so that the write is the last step.
//
// Hot, as the rest of a number's path: on few pages of code (see platform::WriteBlock).
[[gnu::hot]] std::int32_t HandOver(TextStream& stream) {
  const auto count = static_cast<std::uint32_t>(stream.pending);
  if (count == 0) return 0;
  stream.pending = 0;
  return static_cast<std::int32_t>(platform::WriteBlock(stream.handle, stream.buffer, count));
}

// Opens a standard stream for output; false (with IoStatus 105) when it cannot be opened,
// in which case the stream stays closed and the next write tries again.
bool OpenOutput(TextStream& stream) {
  stream.crlf = kDefaultCrLf;
  stream.mode = StreamMode::kOutput;
  stream.pending = 0;
  stream.buffer_size = kStreamBufferSize;
  stream.transfer = HandOver;
  stream.flush = EmptyAction;
  stream.close = EmptyAction;
  platform::System& system = platform::CurrentSystem();
  stream.handle = system.GetStdHandle(stream.std_handle);
  if (stream.handle == platform::kInvalidHandle) {
    stream.mode = StreamMode::kClosed;
  } else {
    switch (system.GetFileType(stream.handle)) {
      case platform::FileType::kUnknown:
        system.CloseHandle(stream.handle);
        stream.mode = StreamMode::kClosed;
        break;
      case platform::FileType::kChar:
        stream.flush = HandOver;
        break;
      default:
        break;
    }
  }
  if (stream.mode != StreamMode::kOutput) {
    IoStatus = kIoOutputNotOpen;
    return false;
  }
  return true;
}

}  // namespace

[[gnu::hot]] void AppendBytesSlow(TextStream& stream, const char* bytes, std::int32_t count) {
  if (stream.mode != StreamMode::kOutput && !OpenOutput(stream)) return;
  std::int32_t room = kStreamBufferSize - stream.pending;
  while (count >= room) {
    CopyBytes(stream.buffer + stream.pending, bytes, room);
    stream.pending = kStreamBufferSize;
    if (const std::int32_t result = stream.transfer(stream); result != 0) {
      IoStatus = result;
      return;
    }
    bytes += room;
    count -= room;
    room = kStreamBufferSize;
  }
  std::memcpy(stream.buffer + stream.pending, bytes, static_cast<std::size_t>(count));
  stream.pending += count;
}

[[gnu::hot]] void PlaceFieldAcross(TextStream& stream, std::int32_t blanks, std::int32_t length) {
  const std::int32_t room = kStreamBufferSize - stream.pending;
  const std::int32_t rest = blanks + length - room;
  stream.pending = kStreamBufferSize;
  if (const std::int32_t result = stream.transfer(stream); result != 0) {
    IoStatus = result;
    // Filled within the blanks, the text is an append of its own, written after them.
    if (room <= blanks) {
      std::memcpy(stream.buffer, stream.buffer + kStreamBufferSize + blanks - room,
                  static_cast<std::size_t>(length));
      stream.pending = length;
    }
    return;
  }
  std::memcpy(stream.buffer, stream.buffer + kStreamBufferSize, static_cast<std::size_t>(rest));
  stream.pending = rest;
}

[[gnu::hot]] TextStream& PlaceWideRealText(TextStream& stream, const WideRealText& text,
                                           std::int32_t width) {
  return PlaceRealField(stream, text.bytes, text.length, width);
}

[[gnu::hot]] void AppendBlanks(TextStream& stream, std::int32_t count) {
  while (count > 0) {
    const std::int32_t block = count < 64 ? count : 64;
    AppendBytes(stream, kBlankRow, block);
    count -= block;
    if (block == 64 && IoStatus != 0) return;
  }
}

TextStream& WriteText(TextStream& stream, std::u16string_view text, std::int32_t width) {
  AppendBlanks(stream, width - static_cast<std::int32_t>(text.size()));
  // ASCII text that fits the free room goes straight into the buffer: in UTF-8 each such
  // character is its own byte, so this is the conversion below without its two passes.
  if (stream.mode == StreamMode::kOutput &&
      text.size() < static_cast<std::size_t>(kStreamBufferSize - stream.pending)) {
    unsigned char* to = stream.buffer + stream.pending;
    std::size_t i = 0;
    while (i < text.size() && text[i] < 0x80) {
      to[i] = static_cast<unsigned char>(text[i]);
      ++i;
    }
    if (i == text.size()) {
      stream.pending += static_cast<std::int32_t>(i);
      return stream;
    }
  }
  const std::uint32_t code_page = platform::ProcessCodePage();
  const std::size_t count =
      platform::WideCharToMultiByte(code_page, text.data(), text.size(), nullptr, 0);
  char local[512];
  std::string large;
  char* bytes = local;
  if (count > sizeof local) {
    large.resize(count);
    bytes = large.data();
  }
  platform::WideCharToMultiByte(code_page, text.data(), text.size(), bytes, count);
  AppendBytes(stream, bytes, static_cast<std::int32_t>(count));
  return stream;
}

TextStream& WriteChar(TextStream& stream, char16_t c, std::int32_t width) {
  return WriteText(stream, std::u16string_view(&c, 1), width);
}

TextStream& WriteAsciiText(TextStream& stream, const char* bytes, std::int32_t length,
                           std::int32_t width) {
  if (width > length) AppendBlanks(stream, width - length);
  AppendBytes(stream, bytes, length);
  return stream;
}

namespace {

// The writes w.. of a joined append one by one, the first of them from `start`: on a stream
// that is not open each opens it, or fails to, on its own, and after a failed hand-over the
// writes after the one that met it buffer as usual.
[[gnu::noinline]] void WritesOneByOne(TextStream& stream, const char* bytes,
                                      const std::int32_t* ends, std::int32_t writes, std::int32_t w,
                                      std::int32_t start) {
  for (; w < writes; ++w) {
    AppendBytes(stream, bytes + start, ends[w] - start);
    start = ends[w];
  }
}

}  // namespace

[[gnu::hot]] void WriteJoinedSlow(TextStream& stream, const char* bytes, const std::int32_t* ends,
                                  std::int32_t writes) {
  if (stream.mode != StreamMode::kOutput) {
    WritesOneByOne(stream, bytes, ends, writes, 0, 0);
    return;
  }
  // The buffer fills within the w-th write: the bytes up to there, the hand-over, and on
  // success the rest at once, fewer than a buffer's worth as a label is. Which write w is
  // matters only when the hand-over fails or the rest is longer.
  const std::int32_t room = kStreamBufferSize - stream.pending;
  const std::int32_t total = ends[writes - 1];
  CopyBytes(stream.buffer + stream.pending, bytes, room);
  stream.pending = kStreamBufferSize;
  const std::int32_t result = stream.transfer(stream);
  if (result == 0 && total - room < kStreamBufferSize) [[likely]] {
    CopyBytes(stream.buffer, bytes + room, total - room);
    stream.pending = total - room;
    return;
  }
  std::int32_t w = 0;
  while (ends[w] < room) ++w;
  if (result != 0) {
    // The rest of that write is lost.
    IoStatus = result;
    WritesOneByOne(stream, bytes, ends, writes, w + 1, ends[w]);
  } else {
    // Longer than a buffer: the rest of the w-th write as its own append, then the others.
    WritesOneByOne(stream, bytes, ends, writes, w, room);
  }
}

TextStream& WriteInteger(TextStream& stream, std::int32_t value, std::int32_t width) {
  char text[kIntegerTextSize];
  return WriteAsciiText(stream, text, IntegerText(value, text), width);
}

[[gnu::hot]] void AppendRealText(TextStream& stream, const char* text, std::int32_t length,
                                 std::int32_t blanks) {
  const std::int32_t room = kStreamBufferSize - stream.pending;
  if (stream.mode == StreamMode::kOutput && blanks + length < room && blanks <= 64) {
    unsigned char* to = stream.buffer + stream.pending;
    if (blanks <= kShortBlanks && length <= kShortText) {
      // Near the end of the buffer: put together first, then copied as it is long.
      char line[kShortBlanks + kShortText];
      std::memcpy(line, kBlankRow, kShortBlanks);
      std::memcpy(line + blanks, text, kShortText);
      CopyBytes(to, line, blanks + length);
    } else {
      std::memcpy(to, kBlankRow, static_cast<std::size_t>(blanks));
      std::memcpy(to + blanks, text, static_cast<std::size_t>(length));
    }
    stream.pending += blanks + length;
    return;
  }
  AppendBlanks(stream, blanks);
  AppendBytes(stream, text, length);
}

[[gnu::hot]] TextStream& EndLineSlow(TextStream& stream) {
  static constexpr char kCrLf[2] = {13, 10};
  // Opening sets the line-end flag, so the stream is opened before the flag is read.
  if (stream.mode != StreamMode::kOutput && !OpenOutput(stream)) return stream;
  if (stream.crlf) {
    AppendBytes(stream, kCrLf, 2);
  } else {
    AppendBytes(stream, kCrLf + 1, 1);
  }
  return DeviceFlush(stream);
}

[[gnu::hot]] void DeviceFlushSlow(TextStream& stream) {
  if (const std::int32_t result = stream.flush(stream); result != 0) IoStatus = result;
}

void WriteOutPending(TextStream& stream) {
  if (stream.mode != StreamMode::kOutput) return;
  if (const std::int32_t result = HandOver(stream); result != 0) IoStatus = result;
}

void CloseStream(TextStream& stream) {
  if (stream.mode != StreamMode::kOutput) return;
  if (const std::int32_t result = HandOver(stream); result != 0) IoStatus = result;
  if (const std::int32_t result = stream.close(stream); result != 0) IoStatus = result;
}

}  // namespace matpow
