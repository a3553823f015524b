// Writing texts and numbers to an output stream, and when the bytes reach the system.
// Every writer returns its stream, so that the items of one statement chain; none fails:
// a failure sets IoStatus and the writer returns normally.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/text_stream.h"
#include "extended/extended.h"

namespace matpow {

TextStream& WriteText(TextStream& stream, std::u16string_view text, std::int32_t width = 0);
TextStream& WriteChar(TextStream& stream, char16_t c, std::int32_t width = 0);
TextStream& WriteInteger(TextStream& stream, std::int32_t value, std::int32_t width = 0);
TextStream& WriteReal(TextStream& stream, Extended value, std::int32_t width,
                      std::int32_t decimals);
// Appends the line end, then flushes as `DeviceFlush` does.
TextStream& EndLine(TextStream& stream);
// Makes a statement without a line end reach a character device; nothing for other kinds.
TextStream& DeviceFlush(TextStream& stream);
// Hands the pending bytes over whatever the kind of handle.
void WriteOutPending(TextStream& stream);
// At exit: hands the pending bytes over, then the close action. The handle stays open.
void CloseStream(TextStream& stream);

// Appends raw bytes (ASCII produced directly: digits, signs, blanks, line ends). The usual
// case, an open stream with room to spare, stays inline; filling the buffer, which hands it
// over, and opening the stream take the out-of-line path.
void AppendBytesSlow(TextStream& stream, const char* bytes, std::int32_t count);
inline void AppendBytes(TextStream& stream, const char* bytes, std::int32_t count) {
  if (stream.mode == StreamMode::kOutput && count < kStreamBufferSize - stream.pending) {
    unsigned char* to = stream.buffer + stream.pending;
    for (std::int32_t i = 0; i < count; ++i) to[i] = static_cast<unsigned char>(bytes[i]);
    stream.pending += count;
    return;
  }
  AppendBytesSlow(stream, bytes, count);
}
// Appends `count` blanks in blocks of at most 64 from a constant row.
void AppendBlanks(TextStream& stream, std::int32_t count);

}  // namespace matpow
