/*
 * Feeds scripted deliveries to a fake standard input and checks what ReadInteger, ReadReal and
 * DiscardLine make of them. Most checks look at three things: the value returned, IoStatus, and
 * the bytes left unread in the buffer, since the next reader carries on from those. Several also
 * count read calls, because asking for input too early would make a console wait for a line.
 * Expected reals that need care come from GMP integers rounded to 64 bits step by step, in the
 * order the reader rounds, and are compared as bit patterns. Tests that use several inputs call
 * Restart between them, as the stream, IoStatus and the end-of-input mark otherwise carry over
 * from one read to the next.
 */
#include "console/input.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/exact_extended_test_support.h"
#include "console/text_stream.h"
#include "errors/error_kinds.h"
#include "errors/io_status.h"
#include "platform/error_numbers.h"
#include "platform/fake_system.h"

namespace matpow {
namespace {

using namespace std::string_literals;
using Reads = std::vector<std::string>;

using exact::Bits;
using exact::NearestTenPower;
using exact::RoundTo64Bits;
using exact::ToExtended;

const Extended kInfinity = Extended::Infinity();

// The extended value nearest to a whole number written in decimal.
Extended NearestToWholeNumber(const char* decimal) {
  // RoundTo64Bits cuts n down to its 64-bit significand in place and returns the number of binary
  // places dropped, so n and shift together are the value. There is one rounding here, unlike
  // AccumulatedDigits, which rounds twice for each digit.
  mpz_t n;
  mpz_init_set_str(n, decimal, 10);
  const long shift = RoundTo64Bits(n);
  const Extended value = ToExtended(n, shift);
  mpz_clear(n);
  return value;
}

// The product of the rounded powers 10^a and 10^b, itself rounded.
Extended ProductOfRoundedTenPowers(unsigned a, unsigned b) {
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  mpz_ui_pow_ui(x, 10, a);
  mpz_ui_pow_ui(y, 10, b);
  // Each factor is its significand times a power of two, so the product of the significands
  // carries the sum of both shifts. Rounding that product drops further bits, which the second
  // RoundTo64Bits adds to the same shift.
  long shift = RoundTo64Bits(x) + RoundTo64Bits(y);
  mpz_mul(x, x, y);
  shift += RoundTo64Bits(x);
  const Extended value = ToExtended(x, shift);
  mpz_clears(x, y, nullptr);
  return value;
}

// A run of decimal digits accumulated one at a time, v * 10 rounded, then v + d rounded.
Extended AccumulatedDigits(const std::string& digits) {
  mpz_t v;
  mpz_init(v);
  // Rounds v but keeps its true magnitude: the dropped low bits come back as zeros. Without
  // shifting back, the next multiplication by 10 and the next digit would be applied to a
  // scaled-down number.
  const auto round_in_place = [&v] {
    const long shift = RoundTo64Bits(v);
    mpz_mul_2exp(v, v, static_cast<mp_bitcnt_t>(shift));
  };
  for (const char c : digits) {
    mpz_mul_ui(v, v, 10);
    round_in_place();
    mpz_add_ui(v, v, static_cast<unsigned long>(c - '0'));
    round_in_place();
  }
  // v already has at most 64 significant bits here, so this call loses nothing; it just splits v
  // into significand and shift for ToExtended.
  const long shift = RoundTo64Bits(v);
  const Extended value = ToExtended(v, shift);
  mpz_clear(v);
  return value;
}

struct IntegerCase {
  std::string name;
  // Each string is one delivery of the fake system, and after the last one a read yields zero
  // bytes. An empty list is therefore an input that has ended before its first byte.
  Reads reads;
  std::int32_t value;
  std::int32_t status;
  std::string unread;  // what the number leaves for DiscardLine
};

struct RealCase {
  std::string name;
  Reads reads;
  Extended value;
  std::int32_t status;
  std::string unread;
};

// Each table of cases reads one number per case from a console of its own.
class ReadNumbersTest : public testing::ConsoleTest {
 protected:
  void CheckIntegerCases(const std::vector<IntegerCase>& cases) {
    for (const IntegerCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Starts the case on a new console with IoStatus back at 0. The readers do not clear the
      // status themselves, so a 106 from one case would otherwise show up in the next.
      Restart(c.reads);
      EXPECT_EQ(ReadInteger(ConsoleIn), c.value);
      EXPECT_EQ(IoStatus, c.status);
      EXPECT_EQ(Unread(), c.unread);
    }
  }
  void CheckRealCases(const std::vector<RealCase>& cases) {
    for (const RealCase& c : cases) {
      SCOPED_TRACE(c.name);
      Restart(c.reads);
      // Compared by bits because == holds between +0 and -0, and the sign of zero is part of what
      // the reader promises.
      EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(c.value));
      EXPECT_EQ(IoStatus, c.status);
      EXPECT_EQ(Unread(), c.unread);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// ReadInteger

// Each token typed on a line of its own, all malformed.
std::vector<IntegerCase> MalformedIntegers(const char* why,
                                           const std::vector<std::string>& tokens) {
  std::vector<IntegerCase> cases;
  cases.reserve(tokens.size());
  // The expected rest is just the line end: a malformed token is consumed whole, so after "12abc"
  // no "abc" is left to be taken for the next number.
  for (const std::string& token : tokens)
    cases.push_back({why + ": "s + token, {token + "\r\n"}, 0, 106, "\r\n"});
  return cases;
}

TEST_F(ReadNumbersTest, IntegerDecimalForms) {
  // An unread "\x1a" is not typed input in the cases that merely run out: the buffer code stores
  // that byte when a read delivers nothing. Literals are split after a hex escape so that
  // following digits are not drawn into it, and those holding a NUL carry the s suffix, without
  // which the string would stop at the NUL.
  CheckIntegerCases({
      {"plain", {"42\r\n"}, 42, 0, "\r\n"},
      {"blanks before it", {"  \t42\r\n"}, 42, 0, "\r\n"},
      {"every control byte is a blank",
       {"\x01\x1f\x7"
        "42\r\n"},
       42,
       0,
       "\r\n"},
      {"a NUL byte ends it",
       {"\0"s
        "42\0\r\n"s},
       42,
       0,
       "\0\r\n"s},
      {"an empty line is passed over", {"\r\n", "42\r\n"}, 42, 0, "\r\n"},
      {"plus sign", {"+7\r\n"}, 7, 0, "\r\n"},
      {"minus sign", {"-12\r\n"}, -12, 0, "\r\n"},
      {"leading zeros", {"007\r\n"}, 7, 0, "\r\n"},
      {"negative zero is zero", {"-0\r\n"}, 0, 0, "\r\n"},
      {"a second number stays for DiscardLine", {"3 4\r\n"}, 3, 0, " 4\r\n"},
      {"the end of the input ends it", {"12"}, 12, 0, "\x1a"},
      {"byte 26 ends it and the input",
       {"12\x1a"
        "34\r\n"},
       12,
       0,
       "\x1a"
       "34\r\n"},
      {"only blanks, then the end", {"  \t\r\n"}, 0, 0, "\x1a"},
      {"no input at all", {}, 0, 0, "\x1a"},
  });
}

TEST_F(ReadNumbersTest, IntegerDecimalRange) {
  // The limits are those of a signed 32-bit number, so the negative side reaches one further than
  // the positive. The case with zeros is 22 + 10 = 32 bytes, the longest token allowed, which
  // shows that length and magnitude are judged separately.
  CheckIntegerCases({
      {"largest", {"2147483647\r\n"}, 2147483647, 0, "\r\n"},
      {"largest with plus", {"+2147483647\r\n"}, 2147483647, 0, "\r\n"},
      {"smallest", {"-2147483648\r\n"}, std::numeric_limits<std::int32_t>::min(), 0, "\r\n"},
      {"leading zeros do not count",
       {std::string(22, '0') + "2147483647\r\n"},
       2147483647,
       0,
       "\r\n"},
      {"one past the largest", {"2147483648\r\n"}, 0, 106, "\r\n"},
      {"one past the largest with plus", {"+2147483648\r\n"}, 0, 106, "\r\n"},
      {"one below the smallest", {"-2147483649\r\n"}, 0, 106, "\r\n"},
      {"far beyond 64 bits", {"99999999999999999999999\r\n"}, 0, 106, "\r\n"},
  });
}

TEST_F(ReadNumbersTest, IntegerHexadecimalForms) {
  // Hexadecimal digits are taken as a 32-bit pattern and a minus negates it modulo 2^32: $FFFFFFFF
  // is -1 and its negation 1, while $80000000 negated is itself. The limit is eight significant
  // digits, so $000000001 passes with nine digits and $100000000 does not. The zero-filled case is
  // 2 + 22 + 8 = 32 bytes, again a full token.
  CheckIntegerCases({
      {"dollar", {"$1F\r\n"}, 31, 0, "\r\n"},
      {"small x", {"x1f\r\n"}, 31, 0, "\r\n"},
      {"capital X", {"X1F\r\n"}, 31, 0, "\r\n"},
      {"0x", {"0x1f\r\n"}, 31, 0, "\r\n"},
      {"0X", {"0X1F\r\n"}, 31, 0, "\r\n"},
      {"minus before the prefix", {"-$10\r\n"}, -16, 0, "\r\n"},
      {"plus before the prefix", {"+0x10\r\n"}, 16, 0, "\r\n"},
      {"all ones is minus one", {"$FFFFFFFF\r\n"}, -1, 0, "\r\n"},
      {"negated modulo 2^32", {"-$FFFFFFFF\r\n"}, 1, 0, "\r\n"},
      {"top bit alone", {"$80000000\r\n"}, std::numeric_limits<std::int32_t>::min(), 0, "\r\n"},
      {"top bit alone negated",
       {"-x80000000\r\n"},
       std::numeric_limits<std::int32_t>::min(),
       0,
       "\r\n"},
      {"largest positive", {"$7fffffff\r\n"}, 2147483647, 0, "\r\n"},
      {"leading zeros are not significant", {"$000000001\r\n"}, 1, 0, "\r\n"},
      {"leading zeros filling the token",
       {"0x" + std::string(22, '0') + "FFFFFFFF\r\n"},
       -1,
       0,
       "\r\n"},
      {"a ninth significant digit", {"$100000000\r\n"}, 0, 106, "\r\n"},
  });
}

TEST_F(ReadNumbersTest, IntegerMalformedTokens) {
  // The bytes \x7f and \xb5 belong to the token and spoil it. Were \xb5 compared as a signed char
  // it would be negative, count as a blank, and "12\xb5" would pass as 12.
  CheckIntegerCases(
      MalformedIntegers("wrong form", {"12abc", "1.5", "1e3", "1,5", "--1", "+-1", "$-1", "$+1",
                                       "0a", "0$1", "0xg", "x$1", "12\xb5", "4\x7f", "\xb5"}));
  CheckIntegerCases(MalformedIntegers("sign or prefix without digits",
                                      {"+", "-", "$", "x", "X", "0x", "0X", "-0x", "+$"}));
  CheckIntegerCases({
      {"the token is the minus alone", {"- 5\r\n"}, 0, 106, " 5\r\n"},
  });
}

TEST_F(ReadNumbersTest, IntegerTokenLimitIs32Bytes) {
  // The limit holds even when the first 32 bytes are a valid number: 32 zeros and a 5 give 106,
  // not 0, and the 33rd byte stays unread. A token of exactly 32 bytes therefore needs a look at
  // the byte after it, be that a blank or the end of the input.
  CheckIntegerCases({
      {"exactly 32 bytes", {std::string(32, '0') + "\r\n"}, 0, 0, "\r\n"},
      {"exactly 32 bytes at the end of the input", {std::string(31, '0') + "9"}, 9, 0, "\x1a"},
      {"32 zeros followed by 5", {std::string(32, '0') + "5\r\n"}, 0, 106, "5\r\n"},
      {"33 ones", {std::string(33, '1') + "\r\n"}, 0, 106, "1\r\n"},
  });
}

// ---------------------------------------------------------------------------------------------
// ReadReal

// One token per line, each giving `value`.
std::vector<RealCase> RealsGiving(const char* why, Extended value,
                                  const std::vector<std::string>& tokens, std::int32_t status = 0) {
  std::vector<RealCase> cases;
  cases.reserve(tokens.size());
  for (const std::string& token : tokens)
    cases.push_back({why + ": "s + token, {token + "\r\n"}, value, status, "\r\n"});
  return cases;
}

TEST_F(ReadNumbersTest, RealForms) {
  // Fraction digits are counted off the exponent before any scaling: 12.5e-1 is the digits 125
  // with a total exponent of -1 - 1 = -2, hence 125 / 100 = 1.25, and 0.001e3 comes to 1 with
  // exponent 0. A negative power is one division by the positive power, which need not give the
  // same bits as multiplying by a rounded 0.001.
  CheckRealCases({
      {"point", {"1.5\r\n"}, 1.5, 0, "\r\n"},
      {"signs and capital exponent", {"-2.5E+2\r\n"}, -250.0, 0, "\r\n"},
      {"negative exponent is one division",
       {"1e-3\r\n"},
       Extended(1.0) / Extended(1000.0),
       0,
       "\r\n"},
      {"nothing before the point", {".5\r\n"}, 0.5, 0, "\r\n"},
      {"nothing after the point", {"5.\r\n"}, 5.0, 0, "\r\n"},
      {"point then exponent", {"+1.e+2\r\n"}, 100.0, 0, "\r\n"},
      {"leading zeros in the exponent", {"1e0005\r\n"}, 100000.0, 0, "\r\n"},
      {"many leading zeros in the exponent",
       {"1e+" + std::string(40, '0') + "5\r\n"},
       100000.0,
       0,
       "\r\n"},
      {"fraction digits lower the exponent", {"0.001e3\r\n"}, 1.0, 0, "\r\n"},
      {"fraction and exponent together", {"12.5e-1\r\n"}, 1.25, 0, "\r\n"},
      {"a second token stays for DiscardLine", {"1 e5\r\n"}, 1.0, 0, " e5\r\n"},
      {"the end of the input ends it", {"2.5"}, 2.5, 0, "\x1a"},
      {"only blanks, then the end", {" \r\n"}, 0.0, 0, "\x1a"},
  });
  // A mantissa without digits is accepted as zero if a point or a complete exponent is there. A
  // bare sign, or an "e" without exponent digits, is malformed.
  CheckRealCases(RealsGiving("empty mantissa is zero", 0.0, {".", "e5", "+.", "+e5", "0e0"}));
}

TEST_F(ReadNumbersTest, RealNegativeZero) {
  CheckRealCases(RealsGiving("sign flipped last", -0.0, {"-0", "-.", "-e5", "-0.000", "-0e-7"}));
}

TEST_F(ReadNumbersTest, RealMalformedTokensGivePositiveZero) {
  // The minus in "-e", "--1" and "-" leaves no trace: a malformed token gives +0, whereas the
  // well-formed "-e5" gives -0.
  CheckRealCases(RealsGiving(
      "wrong form", 0.0,
      {"1,5", "1.5.2", "1e",  "1e+", "E", "e",     "-e",   "1e5x", "0x1A",  "$10",  "inf",    "nan",
       "1d5", "+-1",   "--1", "-",   "+", "1e--5", "1e5.", "..",   "1\x7f", "\xb5", "1.5\xb5"},
      106));
}

TEST_F(ReadNumbersTest, RealDigitsAreAccumulatedOneRoundingAtATime) {
  // 2^64 - 1 is the last value the accumulation reaches exactly; one more unit is a tie that
  // rounds to the even neighbour.
  const Extended two_to_64 = 18446744073709551616.0;
  // The twentieth digit's product is rounded before its sum: the nearest extended value to
  // this number would be ...824.
  const Extended rounded_twice =
      Extended::FromUint64(10838030935517668352ULL) * Extended(8.0);  // 86704247484141346816
  const std::string one_and_63_zeros = "1" + std::string(63, '0');
  const std::string nines(64, '9');
  CheckRealCases({
      {"19 digits are exact",
       {"9999999999999999999\r\n"},
       Extended::FromUint64(9999999999999999999ULL),
       0,
       "\r\n"},
      {"the largest 64-bit whole number is exact",
       {"18446744073709551615\r\n"},
       Extended::FromUint64(std::numeric_limits<std::uint64_t>::max()),
       0,
       "\r\n"},
      {"a tie rounds to even", {"18446744073709551617\r\n"}, two_to_64, 0, "\r\n"},
      {"product rounded before the sum", {"86704247484141346821\r\n"}, rounded_twice, 0, "\r\n"},
      {"1 and 63 zeros",
       {one_and_63_zeros + "\r\n"},
       AccumulatedDigits(one_and_63_zeros),
       0,
       "\r\n"},
      {"64 nines", {nines + "\r\n"}, AccumulatedDigits(nines), 0, "\r\n"},
  });
  // Checks that the example tells the two ways apart. Values of this size lie 8 apart, and the
  // product ...820 is a tie between ...816 and ...824 that goes to the even significand, ...816;
  // adding 1 gives ...817, which rounds back to ...816. Rounded once, ...821 is nearer to ...824.
  EXPECT_EQ(Bits(AccumulatedDigits("86704247484141346821")), Bits(rounded_twice));
  EXPECT_EQ(
      Bits(NearestToWholeNumber("86704247484141346821")),
      Bits(Extended::FromUint64(10838030935517668353ULL) * Extended(8.0)));  // 86704247484141346824
}

TEST_F(ReadNumbersTest, RealTokenLimitIs64Bytes) {
  const std::string one_and_63_zeros = "1" + std::string(63, '0');
  // 62 fraction digits scale as an exponent of -62 does.
  Restart({"5e-62\r\n"});
  const Extended five_e_minus_62 = ReadReal(ConsoleIn);
  // The reference value comes from the reader under test, so a reader giving zero for both
  // spellings would pass the comparison below. This stops the test in that case.
  ASSERT_GT(five_e_minus_62, 0.0);
  CheckRealCases({
      {"64 bytes with a point",
       {"0." + std::string(61, '0') + "5\r\n"},
       five_e_minus_62,
       0,
       "\r\n"},
      {"1 followed by 69 zeros", {"1" + std::string(69, '0') + "\r\n"}, 0.0, 106, "000000\r\n"},
      {"65 bytes", {one_and_63_zeros + "7\r\n"}, 0.0, 106, "7\r\n"},
  });
}

TEST_F(ReadNumbersTest, RealScalingBeyondTheDoubleRange) {
  const Extended scaled = ProductOfRoundedTenPowers(416, 3584);
  const Extended nearest = NearestTenPower(4000);
  // The factors for 4000: 10^0, then 10^416, then 10^3584; the two roundings leave the result
  // one unit in the last place away from the nearest value.
  ASSERT_NE(Bits(scaled), Bits(nearest));
  ASSERT_TRUE(Bits(exact::NextUp(nearest)) == Bits(scaled) ||
              Bits(exact::NextDown(nearest)) == Bits(scaled));
  CheckRealCases({
      {"1e4000", {"1e4000\r\n"}, scaled, 0, "\r\n"},
      {"-1e4000", {"-1e4000\r\n"}, -scaled, 0, "\r\n"},
  });
}

TEST_F(ReadNumbersTest, RealTotalExponentOf5120OrMoreIsInfinity) {
  // The total exponent decides, not the typed one: 9.9e5121 is the digits 99 with 5121 - 1 = 5120
  // and so just reaches infinity. At -5120 or less the result is zero, which keeps the sign of the
  // token.
  CheckRealCases(RealsGiving("at least 5120", kInfinity, {"1e5120", "1e9999", "9.9e5121"}));
  CheckRealCases(RealsGiving("negative", -kInfinity, {"-1e9999"}));
  CheckRealCases(RealsGiving("at most -5120", 0.0, {"1e-5120", "5e-6000"}));
  CheckRealCases(RealsGiving("negative and at most -5120", -0.0, {"-1e-9999"}));
}

TEST_F(ReadNumbersTest, RealZeroMantissaStaysZeroWhateverTheExponent) {
  // Zero has to be settled apart from the large exponents, since zero times infinity would be a
  // NaN. This includes mantissas with no digits at all, such as "e6000".
  CheckRealCases(RealsGiving("positive", 0.0, {"0e5120", "0.000e99999", ".e9999", "e6000"}));
  CheckRealCases(RealsGiving("negative", -0.0, {"-0e5120", "-e99999999999"}));
}

TEST_F(ReadNumbersTest, RealExponentBeyond32BitsSaturates) {
  // The values are picked so that 32-bit wraparound would show: 4294967297 is 2^32 + 1 and would
  // wrap to an exponent of 1, giving 10, and 2147483648 would turn negative and give zero.
  // Likewise -4294967295 would wrap to +1.
  CheckRealCases(
      RealsGiving("huge positive", kInfinity,
                  {"1e99999999999", "1e2147483648", "1e4294967297", "1e" + std::string(60, '9')}));
  CheckRealCases(
      RealsGiving("huge negative", 0.0, {"1e-99999999999", "1e-2147483649", "1e-4294967295"}));
  CheckRealCases(RealsGiving("huge negative with minus", -0.0, {"-1e-99999999999"}));
}

TEST_F(ReadNumbersTest, RealTooLargeForTheExtendedFormatRaisesOverflow) {
  // These have total exponents below 5120, so they are really scaled and exceed the format's
  // largest value, about 1.19e4932. 0.1e5120 belongs here rather than with the infinities because
  // its fraction digit lowers the total to 5119. The exception is the sole report; IoStatus stays
  // 0.
  for (const char* typed : {"2e4932", "1e5000", "-1e5000", "0.1e5120", "1e5119"}) {
    SCOPED_TRACE(typed);
    Restart({typed + "\r\n"s});
    EXPECT_THROW(ReadReal(ConsoleIn), EOverflow);
    EXPECT_EQ(IoStatus, 0);
  }
}

TEST_F(ReadNumbersTest, RealQuotientBelowTheRangeFadesWithoutFailure) {
  // The smallest normal value is about 3.4e-4932, so 1e-4940 survives as a denormal with fewer
  // bits. 1e-4951 is less than half of the smallest denormal, about 3.6e-4951, and rounds to zero.
  fake_.AddInput("1e-4940 1e-4951\r\n");
  const Extended tiny = ReadReal(ConsoleIn);
  EXPECT_GT(tiny, 0.0);
  EXPECT_LT(tiny, Extended::FromFields({std::uint64_t{1} << 63, 1}));  // the smallest normal
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(0.0));
  EXPECT_EQ(IoStatus, 0);
}

// ---------------------------------------------------------------------------------------------
// DiscardLine

TEST_F(ReadNumbersTest, DiscardLineTakesEverythingUpToTheLineFeed) {
  struct Case {
    const char* name;
    Reads reads;
    std::string unread;
    // Tells whether the discard asked for more input than it needed. The long line is 305 bytes in
    // all with the "5" line, delivered as 128 + 128 + 49, hence three reads; in the first case the
    // second line must not be requested yet.
    int read_calls;
  };
  const Case cases[] = {
      {"CR LF, and the next read waits for a new line", {"\r\n", "7\r\n"}, "", 1},
      {"a lone CR is an ordinary byte", {"abc\rdef\n5\r\n"}, "5\r\n", 1},
      {"a LF alone ends the line", {"abc\n5\r\n"}, "5\r\n", 1},
      {"CR and LF in two deliveries", {"ab\r", "\n7\r\n"}, "7\r\n", 2},
      {"an empty buffer waits for one line", {"hello\r\n", "9\r\n"}, "", 1},
      {"a line over several refills", {std::string(300, 'a') + "\r\n5\r\n"}, "5\r\n", 3},
      {"byte 26 stops it",
       {"ab\x1a"
        "cd\n"},
       "\x1a"
       "cd\n",
       1},
      {"the end of the input", {}, "\x1a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(c.reads);
    DiscardLine(ConsoleIn);
    // The read count is compared after this call, so Unread must look at the buffer without
    // causing a read of its own.
    EXPECT_EQ(Unread(), c.unread);
    EXPECT_EQ(fake_.in().read_calls, c.read_calls);
    EXPECT_EQ(IoStatus, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The buffer and standard input

TEST_F(ReadNumbersTest, AttachesAtTheFirstByteRequestOnly) {
  // Nothing has been asked for yet, so the stream must not have touched standard input. The first
  // byte request inside ReadInteger attaches it and does the one read.
  EXPECT_EQ(ConsoleIn.mode, StreamMode::kClosed);
  EXPECT_EQ(fake_.in().read_calls, 0);
  fake_.AddInput("5\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 5);
  EXPECT_EQ(ConsoleIn.mode, StreamMode::kInput);
  EXPECT_TRUE(ConsoleIn.crlf);
  EXPECT_NE(ConsoleIn.handle, platform::kInvalidHandle);
  EXPECT_EQ(fake_.in().read_calls, 1);
}

TEST_F(ReadNumbersTest, SeveralLinesFromOneReadNeedNoNewRead) {
  fake_.AddInput("3\r\n2 junk\r\n1.5\r\n-7\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 3);
  DiscardLine(ConsoleIn);
  EXPECT_EQ(ReadInteger(ConsoleIn), 2);
  DiscardLine(ConsoleIn);
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(1.5));
  DiscardLine(ConsoleIn);
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(-7.0));
  DiscardLine(ConsoleIn);
  EXPECT_EQ(fake_.in().read_calls, 1);
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(ReadNumbersTest, NumberAcrossTwoRefills) {
  // The fake delivers a long chunk 128 bytes per read, like a terminal with a long line.
  fake_.AddInput(std::string(126, ' ') + "12345 6.25\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 12345);
  EXPECT_EQ(fake_.in().read_calls, 2);
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(6.25));
  EXPECT_EQ(Unread(), "\r\n");
}

TEST_F(ReadNumbersTest, FullTokenAtTheEndOfTheBufferIsCheckedAgainstTheNextDelivery) {
  // 96 blanks and 32 digits make 128 bytes, so the token reaches its length limit at the very
  // moment the buffer runs out. One more read is needed to learn whether it ends there, and a
  // digit found then must be put back into the refilled buffer.
  const std::string filler(96, ' ');
  const std::string digits = std::string(31, '0') + "8";  // fills the buffer to its last byte
  struct Case {
    const char* name;
    const char* next_delivery;
    std::int32_t value;
    std::int32_t status;
    const char* unread;
  };
  const Case cases[] = {
      {"the next delivery ends the token", "\r\n", 8, 0, "\r\n"},
      // Put back although it came with a new read.
      {"the next delivery goes on with it", "5\r\n", 0, 106, "5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart({filler + digits, c.next_delivery});
    EXPECT_EQ(ReadInteger(ConsoleIn), c.value);
    EXPECT_EQ(IoStatus, c.status);
    EXPECT_EQ(fake_.in().read_calls, 2);
    EXPECT_EQ(Unread(), c.unread);
  }
}

TEST_F(ReadNumbersTest, EndOfInputIsStickyAfterAnEmptyRead) {
  fake_.AddInput("5");
  EXPECT_EQ(ReadInteger(ConsoleIn), 5);
  // The second read came back empty while looking for the end of the token, and the end mark now
  // lies in the buffer at the read position. Later requests stop at that mark, which is why the
  // input added next is not fetched.
  EXPECT_EQ(fake_.in().read_calls, 2);
  fake_.AddInput("6\r\n");  // never asked for
  EXPECT_EQ(ReadInteger(ConsoleIn), 0);
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(0.0));
  DiscardLine(ConsoleIn);
  EXPECT_EQ(fake_.in().read_calls, 2);
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(ReadNumbersTest, EndOfInputIsStickyAfterByte26) {
  fake_.AddInput(
      "12\x1a"
      "34\r\n");
  fake_.AddInput("56\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 12);
  // The read position stays on byte 26 instead of passing it, so discarding the line reaches
  // neither "34" nor the second delivery, and the readers below keep finding the end.
  DiscardLine(ConsoleIn);
  EXPECT_EQ(ReadInteger(ConsoleIn), 0);
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(0.0));
  DiscardLine(ConsoleIn);
  EXPECT_EQ(fake_.in().read_calls, 1);
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(ReadNumbersTest, FailedReadSetsTheSystemNumberAndTheNextRequestReadsAgain) {
  fake_.AddReadError(platform::kErrorAccessDenied);
  fake_.AddInput("8\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 0);
  EXPECT_EQ(IoStatus, static_cast<std::int32_t>(platform::kErrorAccessDenied));
  // The failure ends the request at once instead of being retried within it. It leaves the buffer
  // empty with no end mark, which is what lets the next call read again, unlike an empty read.
  EXPECT_EQ(fake_.in().read_calls, 1);
  IoStatus = 0;
  EXPECT_EQ(ReadInteger(ConsoleIn), 8);
  EXPECT_EQ(fake_.in().read_calls, 2);
  EXPECT_EQ(IoStatus, 0);
}

// A read that fails after part of a token: the token ends there either way.
TEST_F(ReadNumbersTest, FailedReadAfterPartOfAToken) {
  struct Case {
    const char* name;
    const char* before;
    std::uint32_t error;
    const char* after;
    // The status is checked after both numbers against one value, because a successful second read
    // does not clear the first one's code. With the closed pipe the refill reports success with no
    // bytes, so the end is marked and the "5" is not read.
    std::int32_t first, status, second;
    int read_calls;
  };
  const auto failure = static_cast<std::int32_t>(platform::kErrorGenFailure);
  const Case cases[] = {
      {"a failure sets its number and the next read goes on", "12", platform::kErrorGenFailure,
       "3\r\n", 12, failure, 3, 3},
      {"a closed pipe is the end of the input", "4", platform::kErrorBrokenPipe, "5\r\n", 4, 0, 0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    fake_.AddInput(c.before);
    fake_.AddReadError(c.error);
    fake_.AddInput(c.after);
    EXPECT_EQ(ReadInteger(ConsoleIn), c.first);
    EXPECT_EQ(IoStatus, c.status);
    EXPECT_EQ(ReadInteger(ConsoleIn), c.second);
    EXPECT_EQ(IoStatus, c.status);
    EXPECT_EQ(fake_.in().read_calls, c.read_calls);
  }
}

TEST_F(ReadNumbersTest, MissingStandardInputGives104AndIsTriedAgain) {
  fake_.in().present = false;
  EXPECT_EQ(ReadInteger(ConsoleIn), 0);
  EXPECT_EQ(IoStatus, 104);  // not the system's own number for the missing handle
  // A failed attachment puts the mode back to closed, and that is what makes the next byte request
  // look for standard input again. No read is attempted without a handle, so the count below stays
  // 0.
  EXPECT_EQ(ConsoleIn.mode, StreamMode::kClosed);
  IoStatus = 0;
  EXPECT_EQ(Bits(ReadReal(ConsoleIn)), Bits(0.0));
  EXPECT_EQ(IoStatus, 104);
  IoStatus = 0;
  DiscardLine(ConsoleIn);
  EXPECT_EQ(IoStatus, 104);
  EXPECT_EQ(fake_.in().read_calls, 0);

  IoStatus = 0;
  fake_.in().present = true;
  fake_.AddInput("6\r\n");
  EXPECT_EQ(ReadInteger(ConsoleIn), 6);
  EXPECT_EQ(ConsoleIn.mode, StreamMode::kInput);
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(ReadNumbersTest, ReadersOverwriteButNeverClearAPendingCode) {
  fake_.AddInput("5 x\r\n");
  IoStatus = 77;
  // A code set before the call survives a successful read, so a caller who wants the result of one
  // read has to reset IoStatus first. The second token, an "x" prefix without digits, then
  // replaces it with 106.
  EXPECT_EQ(ReadInteger(ConsoleIn), 5);
  EXPECT_EQ(IoStatus, 77);
  EXPECT_EQ(ReadInteger(ConsoleIn), 0);
  EXPECT_EQ(IoStatus, 106);
}

TEST_F(ReadNumbersTest, OverflowLeavesTheRestOfTheLineForDiscardLine) {
  fake_.AddInput("1e5000 9\r\n2\r\n");
  EXPECT_THROW(ReadReal(ConsoleIn), EOverflow);
  // The token was consumed before the exception was raised and the blank after it was not, so a
  // caller that catches EOverflow can go on with DiscardLine and the next line.
  EXPECT_EQ(Unread(), " 9\r\n2\r\n");
}

// A token is found by one scan where it ends inside the buffer and gathered byte by byte
// where it reaches the buffer's end: wherever it lies, and however the reads deliver it, it
// reads the same, and so does the number after it.
TEST_F(ReadNumbersTest, ATokenReadsTheSameWhereverItLiesInTheBuffer) {
  const std::string tokens[] = {
      "1.5",
      "-0.123456",
      "0.50000000000000",          // 16 bytes, a whole scan of sixteen
      std::string(63, '0') + "7",  // the longest token
      std::string(65, '9'),        // one byte too many: malformed, the rest left unread
      "12\x1a",                    // the end-of-input byte ends it and the input
      "3\t",                       // another blank ends it
  };
  struct Outcome {
    std::string first;
    std::int32_t first_status;
    std::string second;
    std::int32_t second_status;
    bool operator==(const Outcome&) const = default;
  };
  const auto read_two = [&](const Reads& reads) {
    Restart(reads);
    Outcome o{};
    o.first = Bits(ReadReal(ConsoleIn));
    o.first_status = IoStatus;
    // Cleared so that second_status tells of the second number alone and not of an over-long first
    // token.
    IoStatus = 0;
    DiscardLine(ConsoleIn);
    o.second = Bits(ReadReal(ConsoleIn));
    o.second_status = IoStatus;
    return o;
  };
  for (const std::string& token : tokens) {
    // With a buffer of 128 bytes these offsets start the token at each place in it and then at the
    // start of the next one, so tokens lie wholly inside, end exactly at the edge, or are split at
    // each possible point.
    for (std::size_t offset = 0; offset < 130; ++offset) {
      SCOPED_TRACE(token + " after " + std::to_string(offset) + " blanks");
      const std::string input = std::string(offset, ' ') + token + "\r\n7\r\n";
      // The same input again with one byte per delivery. Each refill then holds a single byte, so
      // the token always reaches the end of the buffer and has to be gathered piece by piece; the
      // outcome must equal that of the whole delivery.
      Reads bytes;
      for (const char c : input) bytes.emplace_back(1, c);
      const Outcome whole = read_two({input});
      EXPECT_EQ(whole, read_two(bytes));
      const bool too_long = token.size() > 64;
      EXPECT_EQ(whole.first_status, too_long ? 106 : 0);
      const bool ended = token.back() == '\x1a';
      // Comparing the two deliveries would miss an error they share, so the second number is also
      // checked outright: 7 on the next line, even after an over-long token whose rest DiscardLine
      // removed, or zero once byte 26 has ended the input.
      EXPECT_EQ(whole.second, Bits(Extended(ended ? 0.0 : 7.0)));
    }
  }
}

}  // namespace
}  // namespace matpow
