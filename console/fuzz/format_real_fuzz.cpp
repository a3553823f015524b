// Arbitrary 64-bit patterns, taken as doubles and widened exactly to the extended format,
// through FormatReal: with the dialogue's width 7 and 2 decimals, and with a width of 0 to 40
// and a number of decimals from -3 to 216, now and then above 216. Each text is held against
// its length limit, its shape, and (read back with exact rational arithmetic, not with the
// program's own reader) its distance from the value.
//
// Input: bytes 0 to 7 are the pattern, little-endian, missing bytes taken as 0. Byte 8 picks
// the width (its value mod 41); bytes 9 and 10, a 16-bit selector s, pick the decimals: below
// 0xF000, -3 + s mod 220; from 0xF000 on, 217 + (s & 0xFFF) * 2^19, so up to about 2^31. The
// second case runs only when byte 8 is present.
//
// How far the text may lie from the value x (X = |x|, exact; u = 2^-64, the unit roundoff of
// the 64-bit significand):
//
// 1. Scaling. The fixed form of X < 10 is not scaled (k = 0). Otherwise DecimalScale gives k
//    and v = X * 10^-k * (1 + e1) in [1, 16); for 1 <= X < 16 it takes nothing out, k = 0 and
//    e1 = 0. Else its first round divides (X >= 16) or multiplies (X < 1) by 10^|j|, |j| <= 324,
//    in at most two steps (the low and the middle table; no factor of the high table for the
//    range of a double), each step rounded and each factor but the exact P(0)..P(27) rounded
//    too: at most four relative errors of u. That round leaves v in [0.98, 20.3), so at most
//    one more round follows, by the exact factor 10: one more error. Then DigitWindow
//    multiplies by the exact 10^17 and rounds: one more. So t = X * 10^(17-k) * (1 + e),
//    |e| <= (1 + u)^6 / (1 - u)^2 - 1 < 8u =: E; unscaled, |e| <= u =: E.
// 2. The window. W = rint(t), ties to even: |W - X * 10^(17-k)| <= 1/2 + X * 10^(17-k) * E. In
//    units of the value: |W * U - X| <= U/2 + X * E, where U = 10^(k-17) is the window unit.
//    k is not known from outside; it is at most kmax = floor(log10(X * (1 + E))) (v >= 1), and
//    10^(kmax-17) stands for U (at most ten times too large: the 19-digit window of a scaled
//    value of 10 or more has k one below the place of the first digit).
// 3. The last digit. When fewer than 18 digits are asked for, the next window digit alone
//    rounds the last one half-up: the text T and W * U differ by at most half a unit of the
//    last written digit, ulw. With 18 or more digits nothing is rounded and digits past the
//    window are zeros; then ulw < U and the half unit is left out.
//    So |T - X| <= [ulw >= U] * ulw/2 + U/2 + X * E.
// 4. The exponent form with a scaled value of 10 or more (the slot holds the leading 1): the
//    last window digit is dropped, not rounded, which takes off up to 0.9 ulw (plus the
//    0.05 ulw of its own rounding). There T may lie up to ulw + U/2 + X * E below X; above X
//    the bound of 3 stands. Such a scaled value needs X < 1.6 * 10^floor(log10 X) (within
//    2E), and only then is the wider lower bound allowed.
//
// The bound cannot tell which way a tie went. So where nothing is scaled (the fixed form
// below 10, the exponent form from 1 to below 16) the text is also compared byte for byte
// with one worked out here in exact integers: X * 10^17 rounded to 64 significant bits and
// then to a whole number, both ties to even, then the digits rounded half-up.

#include <gmp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/format_real.h"
#include "errors/error_kinds.h"
#include "platform/fpu.h"
#include "tests/support/fuzz_check.h"

namespace {

constexpr std::int32_t kArea = matpow::kFormatAreaSize;

struct Case {
  double x;
  std::int32_t width;
  std::int32_t decimals;
  std::string text;
};

// What a failed check adds: the case, with the value's bits.
std::string Describe(const Case& c) {
  std::uint64_t bits;
  std::memcpy(&bits, &c.x, sizeof bits);
  char head[128];
  std::snprintf(head, sizeof head, "  value bits %016llX (%.17g), width %d, decimals %d\n",
                static_cast<unsigned long long>(bits), c.x, static_cast<int>(c.width),
                static_cast<int>(c.decimals));
  return head + ("  text [" + c.text + "] (" + std::to_string(c.text.size()) + " characters)");
}

// A rational number that frees itself.
class Q {
 public:
  Q() { mpq_init(q_); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
  ~Q() { mpq_clear(q_); }
  mpq_ptr get() { return q_; }
  mpq_srcptr get() const { return q_; }

 private:
  mpq_t q_;
};

// r = 10^e, e of either sign.
void TenTo(Q& r, long e) {
  mpz_t p;
  mpz_init(p);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(e < 0 ? -e : e));
  if (e < 0) {
    mpq_set_ui(r.get(), 1, 1);
    mpz_set(mpq_denref(r.get()), p);
  } else {
    mpq_set_z(r.get(), p);
  }
  mpz_clear(p);
}

// floor(log10 x) for x > 0, exact.
long FloorLog10(const Q& x) {
  const long bits = static_cast<long>(mpz_sizeinbase(mpq_numref(x.get()), 2)) -
                    static_cast<long>(mpz_sizeinbase(mpq_denref(x.get()), 2));
  long m = static_cast<long>(std::floor(static_cast<double>(bits) * 0.30102999566398120));
  Q p;
  for (;;) {
    TenTo(p, m);
    if (mpq_cmp(p.get(), x.get()) > 0) {
      --m;
      continue;
    }
    TenTo(p, m + 1);
    if (mpq_cmp(p.get(), x.get()) <= 0) {
      ++m;
      continue;
    }
    return m;
  }
}

// The decimal number made of `digits` times 10^exponent.
void DecimalValue(Q& r, const std::string& digits, long exponent) {
  mpz_t n;
  mpz_init_set_str(n, digits.c_str(), 10);
  Q scale;
  TenTo(scale, exponent);
  mpq_set_z(r.get(), n);
  mpq_mul(r.get(), r.get(), scale.get());
  mpz_clear(n);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// E of the header: u for an unscaled value, 8u for a scaled one.
void ScalingError(Q& e, bool scaled) {
  mpq_set_ui(e.get(), scaled ? 8 : 1, 1);
  mpz_mul_2exp(mpq_denref(e.get()), mpq_denref(e.get()), 64);
  mpq_canonicalize(e.get());
}

// The window unit, 10^-17 unscaled, 10^(kmax - 17) scaled (header, step 2).
void WindowUnit(Q& unit, const Q& magnitude, const Q& e, bool scaled) {
  if (!scaled) {
    TenTo(unit, -17);
    return;
  }
  Q grown;
  mpq_set_ui(grown.get(), 1, 1);
  mpq_add(grown.get(), grown.get(), e.get());
  mpq_mul(grown.get(), grown.get(), magnitude.get());
  TenTo(unit, FloorLog10(grown) - 17);
}

// Checks lower_slack >= X - T and upper_slack >= T - X, where the slacks are
// [ulw >= U] * ulw/2 + U/2 + X * E, the lower one with ulw in place of ulw/2 when
// `truncation_possible` (header, steps 3 and 4).
void CheckDistance(const Case& c, const Q& magnitude, const Q& text_value, const Q& ulw,
                   bool scaled, bool truncation_possible) {
  Q e, unit, common, upper, lower, difference, half;
  ScalingError(e, scaled);
  WindowUnit(unit, magnitude, e, scaled);
  mpq_mul(common.get(), magnitude.get(), e.get());
  mpq_set_ui(half.get(), 1, 2);
  Q half_unit;
  mpq_mul(half_unit.get(), unit.get(), half.get());
  mpq_add(common.get(), common.get(), half_unit.get());
  mpq_set(upper.get(), common.get());
  mpq_set(lower.get(), common.get());
  if (mpq_cmp(ulw.get(), unit.get()) >= 0) {
    Q half_ulw;
    mpq_mul(half_ulw.get(), ulw.get(), half.get());
    mpq_add(upper.get(), upper.get(), half_ulw.get());
    mpq_add(lower.get(), lower.get(), truncation_possible ? ulw.get() : half_ulw.get());
  } else if (truncation_possible) {
    mpq_add(lower.get(), lower.get(), ulw.get());
  }
  mpq_sub(difference.get(), text_value.get(), magnitude.get());
  if (mpq_sgn(difference.get()) >= 0) {
    FUZZ_CHECK(mpq_cmp(difference.get(), upper.get()) <= 0, Describe(c));
  } else {
    mpq_neg(difference.get(), difference.get());
    FUZZ_CHECK(mpq_cmp(difference.get(), lower.get()) <= 0, Describe(c));
  }
}

// a / 2^shift rounded to a whole number, ties to even; a >= 0.
void RoundHalfEven(mpz_t r, const mpz_t a, unsigned long shift) {
  if (shift == 0) {
    mpz_set(r, a);
    return;
  }
  mpz_t rest, half;
  mpz_init(rest);
  mpz_init(half);
  mpz_fdiv_r_2exp(rest, a, shift);
  mpz_fdiv_q_2exp(r, a, shift);
  mpz_setbit(half, shift - 1);
  const int against_half = mpz_cmp(rest, half);
  if (against_half > 0 || (against_half == 0 && mpz_odd_p(r))) mpz_add_ui(r, r, 1);
  mpz_clear(rest);
  mpz_clear(half);
}

// The window of an unscaled X: W = rint(fl64(X * 10^17)), split into the slot (W >= 10^18)
// and 18 digits. X is a double, so X * 10^17 = a / 2^s exactly.
std::int32_t ExactWindow(const Q& magnitude, std::string& window) {
  mpz_t a, rounded, limit;
  mpz_init(a);
  mpz_init(rounded);
  mpz_init(limit);
  mpz_ui_pow_ui(limit, 10, 17);
  mpz_mul(a, mpq_numref(magnitude.get()), limit);
  const unsigned long s = mpz_scan1(mpq_denref(magnitude.get()), 0);  // the denominator is 2^s
  // To 64 significant bits: a * 2^-s = (a >> cut) * 2^(cut - s), cut = bits(a) - 64.
  const unsigned long bits = mpz_sgn(a) == 0 ? 0 : mpz_sizeinbase(a, 2);
  const unsigned long cut = bits > 64 ? bits - 64 : 0;
  RoundHalfEven(rounded, a, cut);
  mpz_mul_2exp(rounded, rounded, cut);
  // Then to a whole number.
  RoundHalfEven(a, rounded, s);
  std::int32_t slot = 0;
  mpz_ui_pow_ui(limit, 10, 18);
  if (mpz_cmp(a, limit) >= 0) {
    mpz_sub(a, a, limit);
    slot = 1;
  }
  char text[40];
  gmp_snprintf(text, sizeof text, "%018Zd", a);
  window = text;
  mpz_clear(a);
  mpz_clear(rounded);
  mpz_clear(limit);
  return slot;
}

// The first `count` digits of the window, the next one rounding the last half-up; past 18
// digits, zeros. Gives the slot after a carry out of the first digit.
std::int32_t ExactDigits(const std::string& window, std::int32_t slot, std::int32_t count,
                         std::string& digits) {
  if (count >= 18) {
    digits = window + std::string(static_cast<std::size_t>(count - 18), '0');
    return slot;
  }
  digits = window.substr(0, static_cast<std::size_t>(count));
  if (window[static_cast<std::size_t>(count)] >= '5') {
    std::int32_t i = count - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
      digits[static_cast<std::size_t>(i--)] = '0';
    }
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      slot = 1;
    }
  }
  return slot;
}

// The fixed text of an unscaled X (below 10).
std::string ExactFixed(const Q& magnitude, bool negative, std::int32_t decimals) {
  std::string window, digits;
  const std::int32_t window_slot = ExactWindow(magnitude, window);
  const std::int32_t slot = ExactDigits(window, window_slot, 1 + decimals, digits);
  std::string text = negative ? "-" : "";
  if (slot != 0) text += '1';
  text += digits.substr(0, 1);
  if (decimals > 0) {
    text += '.';
    text.append(digits, 1, std::string::npos);
  }
  return text;
}

// The exponent text of an unscaled X (1 to below 16) with g significant digits.
std::string ExactExponent(const Q& magnitude, bool negative, std::int32_t g) {
  std::string window, digits;
  const std::int32_t window_slot = ExactWindow(magnitude, window);
  const std::int32_t slot = ExactDigits(window, window_slot, g, digits);
  // With the slot, the leading 1 and the first g - 1 digits; the last is not written.
  std::string mantissa;
  if (slot != 0) mantissa += '1';
  mantissa.append(digits, 0, static_cast<std::size_t>(g - slot));
  std::string text(1, negative ? '-' : ' ');
  text += mantissa[0];
  text += '.';
  text.append(mantissa, 1, std::string::npos);
  text.append(slot != 0 ? "E+0001" : "E+0000");
  return text;
}

// -?(0|[1-9][0-9]*)(\.[0-9]{decimals})? with at most 37 integer digits, the minus exactly
// for a set sign bit, the point exactly when decimals > 0, every digit past the window 0.
void CheckFixed(const Case& c, std::int32_t decimals, bool negative, const Q& magnitude) {
  const std::string& t = c.text;
  std::size_t at = 0;
  if (negative) {
    FUZZ_CHECK(t[0] == '-', Describe(c));
    ++at;
  }
  const std::size_t integer_start = at;
  while (at < t.size() && IsDigit(t[at])) ++at;
  const std::size_t integer_digits = at - integer_start;
  FUZZ_CHECK(integer_digits >= 1 && integer_digits <= 37, Describe(c));
  FUZZ_CHECK(integer_digits == 1 || t[integer_start] != '0', Describe(c));
  std::string digits = t.substr(integer_start, integer_digits);
  if (decimals > 0) {
    FUZZ_CHECK(at < t.size() && t[at] == '.', Describe(c));
    ++at;
    const std::size_t fraction_start = at;
    while (at < t.size() && IsDigit(t[at])) ++at;
    FUZZ_CHECK(at - fraction_start == static_cast<std::size_t>(decimals), Describe(c));
    digits += t.substr(fraction_start, at - fraction_start);
  }
  FUZZ_CHECK(at == t.size(), Describe(c));

  // The window: the units digit and 17 decimals below 10, else 18 digits from the first
  // significant one, or 19 when a leading 1 stands in the slot.
  const std::size_t window = 18 + (integer_digits >= 2 && digits[0] == '1' ? 1 : 0);
  for (std::size_t i = window; i < digits.size(); ++i) FUZZ_CHECK(digits[i] == '0', Describe(c));

  Q text_value, ulw, ten;
  DecimalValue(text_value, digits, -decimals);
  if (mpq_sgn(magnitude.get()) == 0) {
    FUZZ_CHECK(mpq_sgn(text_value.get()) == 0, Describe(c));
    return;
  }
  TenTo(ulw, -decimals);
  mpq_set_ui(ten.get(), 10, 1);
  const bool scaled = mpq_cmp(magnitude.get(), ten.get()) >= 0;
  CheckDistance(c, magnitude, text_value, ulw, scaled, false);
  if (!scaled) FUZZ_CHECK(c.text == ExactFixed(magnitude, negative, decimals), Describe(c));
}

// [ -]D\.D{g-1}E[+-]DDDD, g = width - 8 within 2..18; the first digit 0 only for zero.
void CheckExponent(const Case& c, bool negative, const Q& magnitude, bool from_fixed) {
  const std::string& t = c.text;
  std::int32_t g = c.width - 8;
  if (g < 2) g = 2;
  if (g > 18) g = 18;
  FUZZ_CHECK(t.size() == static_cast<std::size_t>(g) + 8, Describe(c));
  FUZZ_CHECK(t[0] == (negative ? '-' : ' '), Describe(c));
  FUZZ_CHECK(IsDigit(t[1]) && t[2] == '.', Describe(c));
  for (std::int32_t i = 0; i < g - 1; ++i) FUZZ_CHECK(IsDigit(t[3 + i]), Describe(c));
  const std::size_t e_at = static_cast<std::size_t>(g) + 2;
  FUZZ_CHECK(t[e_at] == 'E' && (t[e_at + 1] == '+' || t[e_at + 1] == '-'), Describe(c));
  long exponent = 0;
  for (std::size_t i = e_at + 2; i < e_at + 6; ++i) {
    FUZZ_CHECK(IsDigit(t[i]), Describe(c));
    exponent = exponent * 10 + (t[i] - '0');
  }
  if (t[e_at + 1] == '-') {
    FUZZ_CHECK(exponent != 0, Describe(c));
    exponent = -exponent;
  }
  std::string digits(1, t[1]);
  digits.append(t, 3, static_cast<std::size_t>(g) - 1);

  if (mpq_sgn(magnitude.get()) == 0) {
    FUZZ_CHECK(
        digits.find_first_not_of('0') == std::string::npos && exponent == 0 && t[e_at + 1] == '+',
        Describe(c));
    return;
  }
  FUZZ_CHECK(t[1] != '0', Describe(c));
  if (from_fixed) FUZZ_CHECK(exponent >= 36, Describe(c));

  Q text_value, ulw;
  DecimalValue(text_value, digits, exponent - g + 1);
  TenTo(ulw, exponent - g + 1);

  Q one, sixteen;
  mpq_set_ui(one.get(), 1, 1);
  mpq_set_ui(sixteen.get(), 16, 1);
  const bool scaled =
      mpq_cmp(magnitude.get(), one.get()) < 0 || mpq_cmp(magnitude.get(), sixteen.get()) >= 0;

  // A scaled value of 10 or more is possible only for X < 1.6 * 10^floor(log10 X) * (1 + 2E).
  Q e, limit, factor;
  ScalingError(e, scaled);
  TenTo(limit, FloorLog10(magnitude));
  mpq_set_ui(factor.get(), 8, 5);
  mpq_mul(limit.get(), limit.get(), factor.get());
  mpq_set_ui(factor.get(), 1, 1);
  mpq_add(factor.get(), factor.get(), e.get());
  mpq_add(factor.get(), factor.get(), e.get());
  mpq_mul(limit.get(), limit.get(), factor.get());
  const bool truncation_possible = mpq_cmp(magnitude.get(), limit.get()) < 0;
  CheckDistance(c, magnitude, text_value, ulw, scaled, truncation_possible);
  if (!scaled) FUZZ_CHECK(c.text == ExactExponent(magnitude, negative, g), Describe(c));
}

void CheckOne(double x, std::int32_t width, std::int32_t decimals) {
  Case c{x, width, decimals, {}};
  // Exactly the 256-byte area on the heap, so that a write past it is caught by the address
  // sanitizer.
  auto* area = new char[kArea];
  std::memset(area, 0x5A, kArea);
  // Widened before the flags are cleared: widening a signalling NaN is itself an invalid
  // operation, and it is the caller's, not the formatting's.
  volatile double narrow = x;
  const matpow::Extended value = narrow;
  matpow::ClearExtendedEvents();
  const std::int32_t length =
      matpow::FormatReal(value, decimals, width, *reinterpret_cast<char(*)[kArea]>(area));
  const unsigned flags = matpow::ExtendedEvents();
  if (length >= 1 && length <= kArea - 1) c.text.assign(area, static_cast<std::size_t>(length));
  delete[] area;
  FUZZ_CHECK(length >= 1 && length <= kArea - 1, Describe(c));
  // The formatting cannot fail: no invalid operation, division by zero or overflow.
  FUZZ_CHECK(
      (flags & (matpow::kEventInvalid | matpow::kEventZeroDivide | matpow::kEventOverflow)) == 0,
      Describe(c));

  if (std::isnan(x)) {
    FUZZ_CHECK(c.text == "Nan", Describe(c));
    return;
  }
  const bool negative = std::signbit(x);
  if (std::isinf(x)) {
    FUZZ_CHECK(c.text == (negative ? "-Inf" : "+Inf"), Describe(c));
    return;
  }
  Q magnitude;
  mpq_set_d(magnitude.get(), std::fabs(x));
  if (decimals < 0) {
    CheckExponent(c, negative, magnitude, false);
    return;
  }
  // Fixed notation exactly below 2^120 in magnitude.
  if (std::fabs(x) < 0x1p120) {
    CheckFixed(c, decimals > matpow::kMaxDecimals ? matpow::kMaxDecimals : decimals, negative,
               magnitude);
  } else {
    CheckExponent(c, negative, magnitude, true);
  }
}

std::int32_t DecimalsFrom(std::uint32_t selector) {
  if (selector < 0xF000) return -3 + static_cast<std::int32_t>(selector % 220);
  return 217 + static_cast<std::int32_t>((selector & 0xFFF) << 19);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = [] {
    matpow::InstallErrorKinds();
    return true;
  }();
  (void)prepared;
  matpow::platform::SetFloatingPointEnvironment();

  std::uint8_t bytes[11] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  double x;
  std::memcpy(&x, &bits, sizeof x);

  CheckOne(x, 7, 2);
  if (size > 8) {
    CheckOne(x, bytes[8] % 41, DecimalsFrom(bytes[9] | static_cast<std::uint32_t>(bytes[10]) << 8));
  }
  return 0;
}
