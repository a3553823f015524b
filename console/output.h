// Writing texts and numbers to an output stream, and when the bytes reach the system.
// Every writer returns its stream, so that the items of one statement chain; none fails:
// a failure sets IoStatus and the writer returns normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/format_real.h"
#include "console/format_small_real.h"
#include "console/text_stream.h"
#include "extended/extended.h"

namespace matpow {

// A 16-bit text of the program whose characters are all ASCII, with the bytes it becomes,
// found when the program is compiled. Every code page the program writes in keeps ASCII as it
// is, one byte a character, so these are the bytes the conversion would give at every write.
// Called where a text is not ASCII: a call of a function that is not constexpr cannot be
// evaluated when the program is compiled, so the text fails to compile (and with no throw,
// which a build without exceptions refuses).
void NotAnAsciiText();

template <std::size_t N>
struct AsciiText {
  static_assert(N > 1, "an empty text has no bytes to hold");
  // A character beyond ASCII makes this fail to compile.
  consteval explicit AsciiText(const char16_t (&text)[N]) : bytes() {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (text[i] >= 0x80) NotAnAsciiText();
      bytes[i] = static_cast<char>(text[i]);
    }
  }
  static constexpr std::int32_t size() { return static_cast<std::int32_t>(N - 1); }
  char bytes[N - 1];
};

TextStream& WriteText(TextStream& stream, std::u16string_view text, std::int32_t width = 0);
// The same for a text known to be ASCII: its bytes, without the conversion.
TextStream& WriteAsciiText(TextStream& stream, const char* bytes, std::int32_t length,
                           std::int32_t width);
template <std::size_t N>
TextStream& WriteText(TextStream& stream, const AsciiText<N>& text, std::int32_t width = 0) {
  return WriteAsciiText(stream, text.bytes, text.size(), width);
}
TextStream& WriteChar(TextStream& stream, char16_t c, std::int32_t width = 0);
TextStream& WriteInteger(TextStream& stream, std::int32_t value, std::int32_t width = 0);
// The blanks of every blank fill: at most 64 are appended at a time, from this row.
inline constexpr char kBlankRow[64 + 1] =
    "                                                                ";

// The out-of-line part of WriteReal: a real's text after `blanks` blanks, where they do not
// both go at once into a free room of more than kShortBlanks + kShortText bytes.
inline constexpr std::int32_t kShortBlanks = 8;
inline constexpr std::int32_t kShortText = 24;
void AppendRealText(TextStream& stream, const char* text, std::int32_t length, std::int32_t blanks);

// Blanks and text within the free room: no hand-over can come between them, so one look at
// the room does for both. The short ones, all the program writes, are copied inline in
// pieces of a fixed size, the buffer beyond the pending bytes holding nothing.
[[gnu::always_inline]] inline TextStream& PlaceRealText(TextStream& stream,
                                                        const char (&area)[kFormatAreaSize],
                                                        std::int32_t length, std::int32_t width) {
  const std::int32_t blanks = width > length ? width - length : 0;
  if (stream.mode == StreamMode::kOutput && blanks <= kShortBlanks && length <= kShortText &&
      stream.pending < kStreamBufferSize - (kShortBlanks + kShortText)) [[likely]] {
    unsigned char* to = stream.buffer + stream.pending;
    std::memcpy(to, kBlankRow, kShortBlanks);
    std::memcpy(to + blanks, area, kShortText);
    stream.pending += blanks + length;
    return stream;
  }
  AppendRealText(stream, area, length, blanks);
  return stream;
}
inline TextStream& WriteReal(TextStream& stream, Extended value, std::int32_t width,
                             std::int32_t decimals) {
  char area[kFormatAreaSize];
  return PlaceRealText(stream, area, FormatReal(value, decimals, width, area), width);
}
// The rest of PlaceFieldAtEnd below when its field fills the buffer: the field's word is
// stored at the pending bytes (the buffer's slack takes what lies beyond the buffer), and
// `blanks` + `length` of its bytes reach the buffer's end or pass it. The buffer is handed
// over and the rest moved to its start; when the hand-over fails, the rest of the blanks or
// of the text that it failed in is lost, as with the blanks and the text appended one after
// the other.
void PlaceFieldAcross(TextStream& stream, std::int32_t blanks, std::int32_t length);

// The rest of PlaceRealField below, out of line: a field of one word near the buffer's end,
// stored as that word all the same, the buffer's slack taking what lies beyond the buffer.
template <typename Word>
[[gnu::noinline, gnu::hot]] void PlaceFieldAtEnd(TextStream& stream, Word field,
                                                 std::int32_t blanks, std::int32_t length) {
  static_assert(sizeof(Word) <= kStreamBufferSlack + 1);
  const std::int32_t pending = stream.pending;
  std::memcpy(stream.buffer + pending, &field, sizeof(Word));
  if (blanks + length < kStreamBufferSize - pending) {
    stream.pending = pending + blanks + length;
    return;
  }
  PlaceFieldAcross(stream, blanks, length);
}

// A real's text formed in one word or two (`Word`, its bytes in order from the lowest),
// stored with its blanks as that word when the field fits it. Inline where the word lies
// within the buffer and the bytes written leave at least one free, so that no hand-over is
// due.
template <typename Word>
[[gnu::always_inline]] inline TextStream& PlaceRealField(TextStream& stream, Word text,
                                                         std::int32_t length, std::int32_t width) {
  constexpr auto kSize = static_cast<std::int32_t>(sizeof(Word));
  constexpr Word kBlanks = ~Word{0} / 0xFF * ' ';  // a blank in every byte
  const std::int32_t blanks = width > length ? width - length : 0;
  if (stream.mode == StreamMode::kOutput && blanks + length <= kSize) [[likely]] {
    const Word field = text << (8 * blanks) | (kBlanks & ((Word{1} << (8 * blanks)) - 1));
    if (stream.pending < kStreamBufferSize - kSize) [[likely]] {
      std::memcpy(stream.buffer + stream.pending, &field, kSize);
      stream.pending += blanks + length;
    } else {
      PlaceFieldAtEnd(stream, field, blanks, length);
    }
    return stream;
  }
  char area[kFormatAreaSize];
  std::memcpy(area, &text, kSize);
  return PlaceRealText(stream, area, length, width);
}
[[gnu::always_inline]] inline TextStream& PlaceRealWord(TextStream& stream, SmallRealText text,
                                                        std::int32_t width) {
  return PlaceRealField(stream, text.bytes, text.length, width);
}
// The same for a text of up to 16 bytes in two words.
TextStream& PlaceWideRealText(TextStream& stream, const WideRealText& text, std::int32_t width);

// The rest of WriteReal<k> below, out of line: a double of ten or more, an infinity or a NaN.
template <std::int32_t kDecimals>
[[gnu::noinline, gnu::hot]] TextStream& WriteOtherReal(TextStream& stream, double value,
                                                       std::int32_t width) {
  const WideRealText wide = FormatWideReal<kDecimals>(value);
  if (wide.length == 0) [[unlikely]] {
    char area[kFormatAreaSize];
    return PlaceRealText(stream, area, FormatReal(value, kDecimals, width, area), width);
  }
  if (wide.length > 8) return PlaceWideRealText(stream, wide, width);
  return PlaceRealWord(stream, {static_cast<std::uint64_t>(wide.bytes), wide.length}, width);
}

// The same for a double with a number of decimals fixed when it is compiled. A text of at
// most 16 bytes, the usual one, is formed in registers, in one word when it fits; a double
// below ten, the commonest, inline.
template <std::int32_t kDecimals>
inline TextStream& WriteReal(TextStream& stream, double value, std::int32_t width) {
  const SmallRealText text = FormatSmallReal<kDecimals>(value);
  if (text.length != 0) [[likely]] {
    return PlaceRealWord(stream, text, width);
  }
  return WriteOtherReal<kDecimals>(stream, value, width);
}
// Copies `count` bytes: from 4 to 48 of them as two or three pieces of 4, 8 or 16 that
// overlap, rather than as a copy of a length known only now.
inline void CopyBytes(unsigned char* to, const char* from, std::int32_t count) {
  if (count >= 16 && count <= 48) {
    std::memcpy(to, from, 16);
    if (count > 32) std::memcpy(to + 16, from + 16, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8 && count < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4 && count < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    std::memcpy(to, from, static_cast<std::size_t>(count));
  }
}

void WriteJoinedSlow(TextStream& stream, const char* bytes, const std::int32_t* ends,
                     std::int32_t writes);
template <std::size_t kCapacity>
// The bytes that several writes of one statement append one after the other, given together:
// the i-th write's bytes end at ends[i], none of them with a blank fill. The bytes, the
// hand-overs and every failure are those of the writes one by one; only the usual case, all
// of it fitting the free room, is one copy: of the whole array when the room allows, as the
// buffer beyond the pending bytes holds nothing.
[[gnu::always_inline]] inline TextStream& WriteJoined(TextStream& stream,
                                                      const char (&bytes)[kCapacity],
                                                      const std::int32_t* ends,
                                                      std::int32_t writes) {
  static_assert(kCapacity < kStreamBufferSize);
  const std::int32_t room = kStreamBufferSize - stream.pending;
  const std::int32_t total = ends[writes - 1];
  if (stream.mode == StreamMode::kOutput && total < room) [[likely]] {
    unsigned char* to = stream.buffer + stream.pending;
    if (static_cast<std::int32_t>(kCapacity) < room) {
      std::memcpy(to, bytes, kCapacity);
    } else {
      CopyBytes(to, bytes, total);
    }
    stream.pending += total;
    return stream;
  }
  WriteJoinedSlow(stream, bytes, ends, writes);
  return stream;
}

// The out-of-line paths of EndLine and DeviceFlush below; DeviceFlush has found the stream
// open for output, so its part is the flush action alone.
TextStream& EndLineSlow(TextStream& stream);
void DeviceFlushSlow(TextStream& stream);

// Makes a statement without a line end reach a character device; nothing for other kinds.
// The empty flush action does nothing and succeeds, so a stream that has it needs no call.
[[gnu::always_inline]] inline TextStream& DeviceFlush(TextStream& stream) {
  if (stream.mode == StreamMode::kOutput && stream.flush != EmptyAction) DeviceFlushSlow(stream);
  return stream;
}

// Appends the line end, then flushes as `DeviceFlush` does. The usual case, an open stream
// with room for CR LF, stays inline.
[[gnu::always_inline]] inline TextStream& EndLine(TextStream& stream) {
  if (stream.mode == StreamMode::kOutput && stream.crlf && stream.pending < kStreamBufferSize - 2)
      [[likely]] {
    stream.buffer[stream.pending] = 13;
    stream.buffer[stream.pending + 1] = 10;
    stream.pending += 2;
    return DeviceFlush(stream);
  }
  return EndLineSlow(stream);
}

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
    std::memcpy(stream.buffer + stream.pending, bytes, static_cast<std::size_t>(count));
    stream.pending += count;
    return;
  }
  AppendBytesSlow(stream, bytes, count);
}
// Appends `count` blanks in blocks of at most 64 from a constant row.
void AppendBlanks(TextStream& stream, std::int32_t count);

}  // namespace matpow
