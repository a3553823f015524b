#include "console/input.h"

#include "console/input_buffer.h"
#include "console/parse_integer.h"
#include "console/parse_real.h"
#include "failure/io_status.h"

namespace matpow {
namespace {

constexpr std::int32_t kIntegerTokenLimit = 32;
constexpr std::int32_t kRealTokenLimit = 64;
constexpr std::int32_t kMalformedNumber = 106;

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

}  // namespace

std::int32_t ReadInteger(TextStream& stream) {
  unsigned char token[kIntegerTokenLimit];
  std::int32_t length = 0;
  std::int32_t value = 0;
  switch (CollectToken(stream, token, kIntegerTokenLimit, &length)) {
    case Token::kEndOfInput:
      return 0;
    case Token::kCollected:
      if (ParseInteger(token, length, &value)) return value;
      break;
    case Token::kTooLong:
      break;
  }
  IoStatus = kMalformedNumber;
  return 0;
}

long double ReadReal(TextStream& stream) {
  unsigned char token[kRealTokenLimit];
  std::int32_t length = 0;
  long double value = 0.0L;
  switch (CollectToken(stream, token, kRealTokenLimit, &length)) {
    case Token::kEndOfInput:
      return 0.0L;
    case Token::kCollected:
      if (ParseReal(token, length, &value)) return value;
      break;
    case Token::kTooLong:
      break;
  }
  IoStatus = kMalformedNumber;
  // The caller stores even a rejected value before the failure is reported; +0 fits anywhere.
  return 0.0L;
}

void DiscardLine(TextStream& stream) {
  // A CR on its own is an ordinary byte: only a LF ends the line.
  for (;;) {
    const int byte = NextByte(stream);
    if (byte == kEndOfInput || byte == '\n') return;
  }
}

}  // namespace matpow
