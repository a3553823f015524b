#include "console/input.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "console/input_buffer.h"
#include "console/parse_integer.h"
#include "console/parse_real.h"
#include "errors/io_codes.h"
#include "errors/io_status.h"

namespace matpow {
namespace {

constexpr std::int32_t kIntegerTokenLimit = 32;
constexpr std::int32_t kRealTokenLimit = 64;

// How collecting a token ended.
enum class Token : std::uint8_t { kCollected, kEndOfInput, kTooLong };

// The first byte from p on that is at most 32, or `stop` when there is none before it; p
// lies before stop, and both within a stream's buffer. Sixteen bytes are looked at a time:
// the buffer's slack makes them readable from any of its bytes, and those beyond `stop` do
// not count.
inline const unsigned char* RunEnd(const unsigned char* p, const unsigned char* stop) {
#if defined(__SSE2__)
  static_assert(kStreamBufferSlack >= 16 - 1);
  const __m128i blank = _mm_set1_epi8(32);
  for (;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // min(b, 32) == b exactly for the bytes up to 32, taken without sign.
    const int blanks = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, blank), bytes));
    if (blanks != 0) {
      p += __builtin_ctz(static_cast<unsigned>(blanks));
      return p < stop ? p : stop;
    }
    p += 16;
    if (p >= stop) return stop;
  }
#else
  while (p < stop && (*p > 32)) ++p;
  return p;
#endif
}

Token CollectAcrossRefills(TextStream& stream, unsigned char* held, std::int32_t limit,
                           const unsigned char** token, std::int32_t* length);

// Collects the next run of non-blank bytes, at most `limit` of them, and points *token at it:
// into the stream's buffer when the run ends there, otherwise into `held`, where it is
// gathered byte by byte across refills. The blank (or the end-of-input byte) that ends it
// stays unread for DiscardLine. A run longer than the limit is a malformed number, not a
// shorter one: its first byte beyond the limit is left unread as well.
inline Token CollectToken(TextStream& stream, unsigned char* held, std::int32_t limit,
                          const unsigned char** token, std::int32_t* length) {
  // The usual case, a token that starts at once, needs no look for blanks.
  const bool starts_here = stream.pending < stream.input_end && stream.buffer[stream.pending] > 32;
  if (!starts_here && !SkipBlanks(stream)) return Token::kEndOfInput;
  // Every byte that ends a run, the end-of-input byte included, is at most 32 and is left
  // unread either way: within the buffer one scan finds the run.
  const unsigned char* const start = stream.buffer + stream.pending;
  const unsigned char* const valid_end = stream.buffer + stream.input_end;
  // One byte beyond the limit tells a run that is too long.
  const unsigned char* const stop = valid_end - start > limit ? start + limit + 1 : valid_end;
  const auto count = static_cast<std::int32_t>(RunEnd(start, stop) - start);
  const unsigned char* const p = start + count;
  if (count > limit) {
    stream.pending += limit;
    return Token::kTooLong;
  }
  if (p < valid_end) {
    stream.pending += count;
    *token = start;
    *length = count;
    return Token::kCollected;
  }
  return CollectAcrossRefills(stream, held, limit, token, length);
}

// The rest of CollectToken for a run that reaches the end of the buffer, which comes with
// the next refills: the run gathered into `held`, the bytes already in the buffer (no more
// than the limit, none of them a blank or the end-of-input byte) at once, the rest byte by
// byte.
// Hot, as the rest of a number's path: on few pages of code (see platform::WriteBlock).
[[gnu::noinline, gnu::hot]] Token CollectAcrossRefills(TextStream& stream, unsigned char* held,
                                                       std::int32_t limit,
                                                       const unsigned char** token,
                                                       std::int32_t* length) {
  std::int32_t held_count = stream.input_end - stream.pending;
  std::memcpy(held, stream.buffer + stream.pending, static_cast<std::size_t>(held_count));
  stream.pending = stream.input_end;
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput) break;
    if (IsBlank(byte)) {
      PutBack(stream);
      break;
    }
    if (held_count == limit) {
      PutBack(stream);
      return Token::kTooLong;
    }
    held[held_count++] = static_cast<unsigned char>(byte);
  }
  *token = held;
  *length = held_count;
  return Token::kCollected;
}

// A number is its token parsed, zero at the end of the input, and zero with code 106 when the
// token is malformed or too long: the caller stores even a rejected value before the failure
// is reported, and zero fits anywhere.
template <typename Value, std::int32_t kLimit, typename Parse>
Value ReadNumber(TextStream& stream, Parse parse) {
  unsigned char held[kLimit];
  const unsigned char* token = held;
  std::int32_t length = 0;
  switch (CollectToken(stream, held, kLimit, &token, &length)) {
    case Token::kEndOfInput:
      return Value{};
    case Token::kCollected: {
      Value value{};
      if (parse(token, length, &value)) return value;
      break;
    }
    case Token::kTooLong:
      break;
  }
  IoStatus = kIoInvalidNumericInput;
  return Value{};
}

}  // namespace

std::int32_t ReadInteger(TextStream& stream) {
  return ReadNumber<std::int32_t, kIntegerTokenLimit>(stream, ParseInteger);
}

[[gnu::hot]] Extended ReadReal(TextStream& stream) {
  // ParseReal inline, so that the usual real's value stays in a register.
  return ReadNumber<Extended, kRealTokenLimit>(
      stream, [](const unsigned char* token, std::int32_t length, Extended* value) {
        return ParseReal(token, length, value);
      });
}

void DiscardLineSlow(TextStream& stream) {
  // A CR on its own is an ordinary byte: only a LF ends the line.
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput || byte == '\n') return;
  }
}

}  // namespace matpow
