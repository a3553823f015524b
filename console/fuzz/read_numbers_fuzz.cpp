// Arbitrary bytes through the number readers: as typed input delivered by the fake system in
// chunks of any size (with a failed read or a closed pipe thrown in), read by a mix of
// ReadInteger, ReadReal and DiscardLine; and as bare tokens, where ParseReal is held against
// the digit-by-digit rule computed wholly in the extended format.
//
// The first byte chooses the way and the mix of readers, the second the chunk size; the rest
// is the input.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/input.h"
#include "console/parse_integer.h"
#include "console/parse_real.h"
#include "console/ten_power.h"
#include "console/text_stream.h"
#include "errors/error_kinds.h"
#include "errors/io_status.h"
#include "platform/error_numbers.h"
#include "platform/fake_system.h"
#include "platform/fpu.h"
#include "tests/support/fuzz_check.h"

namespace {

using matpow::TextStream;

// Compares the raw fields instead of using ==, so +0 and -0 count as different.
bool SameBits(matpow::Extended a, matpow::Extended b) {
  const matpow::ExtendedFields x = a.Fields();
  const matpow::ExtendedFields y = b.Fields();
  return x.significand == y.significand && x.sign_exponent == y.sign_exponent;
}

constexpr std::uint32_t kInjectedReadError = matpow::platform::kErrorAccessDenied;

// The static local makes the setup run once per process, on the first input with at least two
// bytes, before either path calls a reader.
void Prepare() {
  static const bool prepared = [] {
    matpow::platform::SetFloatingPointEnvironment();
    matpow::InstallErrorKinds();
    return true;
  }();
  (void)prepared;
}

// The readers leave the end-of-input byte, 26, unread, so once it is next, every further token
// read would stop there at once.
bool AtStickyEnd(const TextStream& in) {
  return in.pending < in.input_end && in.buffer[in.pending] == 26;
}

void CheckStream(const TextStream& in) {
  FUZZ_CHECK(in.mode == matpow::StreamMode::kInput);
  FUZZ_CHECK(0 <= in.pending && in.pending <= in.input_end && in.input_end <= 128);
}

// The low five bits of `mix` seed the order of operations; 0x20 and 0x40 queue the two kinds of
// failure, and 0x80 has already been used by the caller to pick this path.
void ReadAsTypedInput(std::uint8_t mix, std::uint8_t chunking, const std::string& body) {
  matpow::platform::FakeSystem fake;
  fake.Install();
  matpow::InitConsoleStreams();
  matpow::IoStatus = 0;

  // 0xFF gives one 4096-byte size, well beyond the 128 bytes CheckStream allows in the buffer;
  // other values give 1 to 128, so 0x00 and 0x80 both mean single bytes.
  const std::size_t chunk = chunking == 0xFF ? 4096 : 1 + (chunking & 0x7F);
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    fake.AddInput(body.substr(at, chunk));
    if (at == 0 && (mix & 0x40) != 0) fake.AddReadError(kInjectedReadError);
  }
  if ((mix & 0x20) != 0) fake.AddReadError(matpow::platform::kErrorBrokenPipe);

  // Looked for in the whole body, not per token. Without an exponent letter a token of at most 64
  // characters stays below 10^64, far inside the extended range, so neither infinity nor EOverflow
  // can be right.
  const bool has_exponent_letter = body.find_first_of("eE") != std::string::npos;
  TextStream& in = matpow::ConsoleIn;
  std::uint32_t state = mix & 0x1F;
  // Bounds the loop even if the sticky end is never reached: a 10-byte body gets at most 46
  // operations.
  const std::size_t most_operations = 3 * body.size() + 16;
  for (std::size_t n = 0; n < most_operations; ++n) {
    state = state * 1103515245u + 12345u;
    // Cleared before each operation, so that the checks below see only what this one reported.
    matpow::IoStatus = 0;
    switch ((state >> 16) % 3) {
      case 0: {
        const std::int32_t value = matpow::ReadInteger(in);
        const std::int32_t status = matpow::IoStatus;
        FUZZ_CHECK(status == 0 || status == 106 || status == kInjectedReadError);
        if (status == 106) FUZZ_CHECK(value == 0);
        break;
      }
      case 1: {
        try {
          const matpow::Extended value = matpow::ReadReal(in);
          const std::int32_t status = matpow::IoStatus;
          FUZZ_CHECK(status == 0 || status == 106 || status == kInjectedReadError);
          // A rejected real must be positive zero; SameBits would refuse -0.
          if (status == 106) FUZZ_CHECK(SameBits(value, 0.0));
          FUZZ_CHECK(!matpow::IsNan(value));
          if (matpow::IsInf(value)) FUZZ_CHECK(has_exponent_letter);
        } catch (const matpow::EOverflow&) {
          FUZZ_CHECK(has_exponent_letter);
        }
        break;
      }
      default:
        matpow::DiscardLine(in);
        FUZZ_CHECK(matpow::IoStatus == 0 || matpow::IoStatus == kInjectedReadError);
        break;
    }
    CheckStream(in);
    if (AtStickyEnd(in)) break;
  }
}

// The rule as written: every digit in the extended format, v * 10 rounded then v + d
// rounded. Gives false for the forms ParseReal must reject too, which are checked apart.
bool DigitByDigit(const unsigned char* t, std::int32_t n, matpow::Extended* value, bool* infinite) {
  // Traced for "12.5e3": the digits give v = 125 and e = -1, the exponent part makes e = 2, and
  // the scaling yields 12500. An empty token or a lone point passes as zero.
  std::int32_t i = 0;
  bool negative = false;
  if (i < n && (t[i] == '-' || t[i] == '+')) {
    negative = t[i++] == '-';
    if (i == n) return false;
  }
  matpow::Extended v = 0.0;
  std::int64_t e = 0;
  bool after_point = false;
  for (; i < n; ++i) {
    // A second point fails this test and the digit test, ends the loop and leaves i short of n, so
    // the token is rejected.
    if (t[i] == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (t[i] < '0' || t[i] > '9') break;
    v = v * 10.0;
    v = v + matpow::Extended::FromInt32(t[i] - '0');
    if (after_point) --e;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) exponent_negative = t[i++] == '-';
    if (i == n || t[i] < '0' || t[i] > '9') return false;
    std::int64_t x = 0;
    // Once x reaches 1000000 it stops growing, but the remaining digits are still consumed, so a
    // long exponent is not mistaken for a malformed token.
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) x = x < 1000000 ? x * 10 + (t[i] - '0') : x;
    e += exponent_negative ? -x : x;
  }
  if (i != n) return false;
  *infinite = v != 0.0 && e >= 5120;
  // Both limits lie beyond ±5120, where the result is already infinity or zero, so clamping
  // changes no outcome and makes the 32-bit cast fit.
  if (e > 6000) e = 6000;
  if (e < -6000) e = -6000;
  // Zero skips the scaling because TenPower gives infinity for a large exponent whatever the
  // mantissa: "0e9999" must stay zero.
  if (v != 0.0) v = matpow::TenPower(v, static_cast<std::int32_t>(e));
  *value = negative ? -v : v;
  return true;
}

void ParseAsToken(const std::string& body) {
  const auto* t = reinterpret_cast<const unsigned char*>(body.data());
  // Same limits as the stream readers: 64 bytes for a real here, 32 for an integer below.
  const auto n = static_cast<std::int32_t>(body.size() < 64 ? body.size() : 64);

  std::int32_t integer = 0;
  (void)matpow::ParseInteger(t, n < 32 ? n : 32, &integer);

  matpow::Extended expected = 0.0;
  bool infinite = false;
  bool expected_overflow = false;
  bool expected_ok = false;
  try {
    expected_ok = DigitByDigit(t, n, &expected, &infinite);
  } catch (const matpow::EOverflow&) {
    expected_overflow = true;
  }
  matpow::Extended value = 0.0;
  bool ok = false;
  bool overflow = false;
  try {
    ok = matpow::ParseReal(t, n, &value);
  } catch (const matpow::EOverflow&) {
    overflow = true;
  }
  // Checked in this order because a throw leaves ok and value unset, and a rejected token has no
  // value to compare.
  FUZZ_CHECK(overflow == expected_overflow);
  if (overflow) return;
  FUZZ_CHECK(ok == expected_ok);
  if (!ok) return;
  FUZZ_CHECK(SameBits(value, expected));
  // `infinite` comes from the exponent alone, independently of TenPower's result: "1e5120" must be
  // infinite, while "1e5119" must not be.
  FUZZ_CHECK(matpow::IsInf(value) == infinite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Prepare();
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  // On the token path the second byte has no effect; it sets the chunk size only for typed input.
  if ((data[0] & 0x80) != 0) {
    ParseAsToken(body);
  } else {
    ReadAsTypedInput(data[0], data[1], body);
  }
  return 0;
}
