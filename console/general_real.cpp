#include "console/general_real.h"

#include "console/ten_power.h"

namespace matpow {
namespace {

constexpr Extended kTen = Extended::FromParts(10, 0);

// An exponent part is held no further than this: any total exponent beyond ±5120 already
// means infinity or zero, and a token carries at most 64 fraction digits, so clamping here
// changes no result and keeps every sum inside 32 bits.
constexpr std::int32_t kExponentClamp = 100000;

// While the digits so far and the next one fit in 64 bits, every step v * 10 + d is exact in
// the extended format as well (its significand has 64 bits), so whole-number arithmetic gives
// the same value and is cheaper than the floating-point unit.
constexpr std::uint64_t kExactBound = (UINT64_MAX - 9) / 10;

inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The mantissa's digits as they arrive: whole-number until the next step might leave 64
// bits, then in the extended format with each product and sum rounded on its own.
class Accumulator {
 public:
  void Add(unsigned digit) {
    if (!extended_) {
      if (exact_ <= kExactBound) {
        exact_ = exact_ * 10 + digit;
        return;
      }
      value_ = Extended::FromUint64(exact_);
      extended_ = true;
    }
    value_ = value_ * kTen;
    value_ = value_ + Extended::FromInt32(static_cast<std::int32_t>(digit));
  }
  Extended Value() const { return extended_ ? value_ : Extended::FromUint64(exact_); }

  // Adds the digits from p on; gives the first byte after them.
  const unsigned char* AddDigits(const unsigned char* p, const unsigned char* end) {
    // Nineteen digits stay below 10^19 < 2^64: until then no step needs the bound's test.
    const unsigned char* const sure_end =
        end - p > kSureDigits - held_ ? p + (kSureDigits - held_) : end;
    const unsigned char* const run = p;
    std::uint64_t exact = exact_;
    for (; p < sure_end; ++p) {
      const unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) break;
      exact = exact * 10 + digit;
    }
    exact_ = exact;
    held_ += static_cast<std::int32_t>(p - run);
    if (p < sure_end) return p;
    for (; p < end && IsDigit(*p); ++p) Add(*p - '0');
    return p;
  }

 private:
  static constexpr std::int32_t kSureDigits = 19;
  std::int32_t held_ = 0;  // digits taken by the run above, up to kSureDigits
  std::uint64_t exact_ = 0;
  Extended value_;
  bool extended_ = false;
};

// The mantissa scaled by ten to the total exponent, then signed. TenPower turns a large
// enough exponent into infinity without looking at the mantissa; a typed zero is still zero.
inline Extended Scaled(Extended mantissa, std::int32_t exponent, bool negative) {
  if (!(mantissa == kExtendedZero)) mantissa = TenPower(mantissa, exponent);
  return negative ? -mantissa : mantissa;
}

}  // namespace

bool ParseGeneralReal(const unsigned char* token, std::int32_t length, Extended* value) {
  const unsigned char* p = token;
  const unsigned char* const end = token + length;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p++ == '-';
    if (p == end) return false;
  }

  Accumulator mantissa;
  std::int32_t fraction_digits = 0;
  p = mantissa.AddDigits(p, end);
  if (p < end && *p == '.') {
    const unsigned char* const fraction = ++p;
    p = mantissa.AddDigits(p, end);
    fraction_digits = static_cast<std::int32_t>(p - fraction);
  }

  std::int32_t exponent = 0;
  if (p < end && (*p == 'E' || *p == 'e')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '-' || *p == '+')) exponent_negative = *p++ == '-';
    if (p == end || !IsDigit(*p)) return false;
    for (; p < end && IsDigit(*p); ++p) {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent > kExponentClamp) exponent = kExponentClamp;
    if (exponent_negative) exponent = -exponent;
  }
  if (p != end) return false;

  *value = Scaled(mantissa.Value(), exponent - fraction_digits, negative);
  return true;
}

}  // namespace matpow
