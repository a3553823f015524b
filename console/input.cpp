#include "console/input.h"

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

// Collects the next run of non-blank bytes, at most `limit` of them, into `token`. The blank
// that ends it stays unread for DiscardLine. A run longer than the limit is a malformed
// number, not a shorter one: its first byte beyond the limit is left unread as well.
Token CollectToken(TextStream& stream, unsigned char* token, std::int32_t limit,
                   std::int32_t* length) {
  if (!SkipBlanks(stream)) return Token::kEndOfInput;
  std::int32_t held = 0;
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput) break;
    if (IsBlank(byte)) {
      PutBack(stream);
      break;
    }
    if (held == limit) {
      PutBack(stream);
      return Token::kTooLong;
    }
    token[held++] = static_cast<unsigned char>(byte);
  }
  *length = held;
  return Token::kCollected;
}

// A number is its token parsed, zero at the end of the input, and zero with code 106 when the
// token is malformed or too long: the caller stores even a rejected value before the failure
// is reported, and zero fits anywhere.
template <typename Value, std::int32_t kLimit>
Value ReadNumber(TextStream& stream, bool (*parse)(const unsigned char*, std::int32_t, Value*)) {
  unsigned char token[kLimit];
  std::int32_t length = 0;
  Value value{};
  switch (CollectToken(stream, token, kLimit, &length)) {
    case Token::kEndOfInput:
      return Value{};
    case Token::kCollected:
      if (parse(token, length, &value)) return value;
      break;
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

Extended ReadReal(TextStream& stream) {
  return ReadNumber<Extended, kRealTokenLimit>(stream, ParseReal);
}

void DiscardLine(TextStream& stream) {
  // A CR on its own is an ordinary byte: only a LF ends the line.
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput || byte == '\n') return;
  }
}

}  // namespace matpow
