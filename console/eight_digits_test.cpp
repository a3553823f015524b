#include "console/eight_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "console/parse_real.h"

namespace matpow {
namespace {

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The digits of `text` from `first` on, one by one: what the word must give.
struct Scalar {
  bool read = true;
  std::uint32_t mantissa = 0;
  std::int32_t fraction_digits = 0;
};
Scalar ReadOneByOne(const std::string& text, std::size_t first) {
  Scalar expected;
  bool point = false;
  for (std::size_t k = first; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      expected.mantissa = expected.mantissa * 10 + (c - '0');
      if (point) ++expected.fraction_digits;
    } else {
      return {false, 0, 0};
    }
  }
  return expected;
}

void ExpectAsOneByOne(const std::string& text, std::size_t first) {
  const Scalar expected = ReadOneByOne(text, first);
  const EightDigits got = ReadEightDigits(Bytes(text) + first, Bytes(text) + text.size());
  ASSERT_EQ(got.read, expected.read) << '"' << text << "\" from byte " << first;
  if (!expected.read) return;
  EXPECT_EQ(got.mantissa, expected.mantissa) << '"' << text << "\" from byte " << first;
  EXPECT_EQ(got.fraction_digits, expected.fraction_digits)
      << '"' << text << "\" from byte " << first;
}

TEST(EightDigitsTest, EveryByteValueInEveryPlaceIsTestedOnItsOwn) {
  // A neighbour's carry or borrow would change the answer for the bytes beside it.
  for (int place = 0; place < 8; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      for (const std::uint64_t around :
           {0x3030303030303030ULL, 0x3939393939393939ULL, 0xFFFFFFFFFFFFFFFFULL, 0ULL}) {
        const std::uint64_t word = (around & ~(0xFFULL << (8 * place))) |
                                   (static_cast<std::uint64_t>(byte) << (8 * place));
        std::uint64_t expected = 0;
        for (int k = 0; k < 8; ++k) {
          const auto b = static_cast<unsigned>((word >> (8 * k)) & 0xFF);
          if (b < '0' || b > '9') expected |= 0x80ULL << (8 * k);
        }
        ASSERT_EQ(NonDigits(word), expected) << std::hex << word;
      }
    }
  }
}

TEST(EightDigitsTest, DigitsAndOnePointInEveryPlaceGiveTheDigitByDigitValue) {
  std::mt19937 random(20091027);
  for (int round = 0; round < 2000; ++round) {
    for (std::size_t length = 1; length <= 8; ++length) {
      std::string text(8 - length, '-');  // bytes before the first, never looked at
      for (std::size_t k = 0; k < length; ++k) text += static_cast<char>('0' + random() % 10);
      ExpectAsOneByOne(text, 8 - length);
      for (std::size_t point = 8 - length; point < 8; ++point) {
        std::string with_point = text;
        with_point[point] = '.';
        ExpectAsOneByOne(with_point, 8 - length);
      }
    }
  }
  ExpectAsOneByOne("99999999", 0);
  ExpectAsOneByOne("9999999.", 0);
  ExpectAsOneByOne(".0000000", 0);
}

// The bytes above 127 are written in octal: an octal escape ends after three digits, so the
// digits after it stay in the same literal (a hex escape would take them in).
TEST(EightDigitsTest, OtherFormsAreLeftToTheByteByByteReading) {
  for (const char* text : {"1.2.3456", "1e+00005", "1234567e", "12345,67", "-1234567", "1234567 ",
                           "123/4567", "123:4567", "12\26045678", "..345678", "1234\200678"}) {
    const std::string token = text;
    EXPECT_FALSE(ReadEightDigits(Bytes(token), Bytes(token) + 8).read) << token;
  }
}

// A run of every length from 0 to 8, ended by every byte value there is, with digits or
// other bytes after it: the run's count and value are the leading digits' one by one, and no
// byte after the run changes them.
TEST(EightDigitsTest, LeadingDigitsAreTheRunOneByOne) {
  std::mt19937 random(18122026);
  for (int count = 0; count <= 8; ++count) {
    for (int end = 0; end < 256; ++end) {
      if (end >= '0' && end <= '9') continue;
      for (const char after : {'7', '.', 'e', '\xff'}) {
        std::string text;
        std::uint32_t expected = 0;
        for (int k = 0; k < count; ++k) {
          const int digit = static_cast<int>(random() % 10);
          text += static_cast<char>('0' + digit);
          expected = expected * 10 + static_cast<std::uint32_t>(digit);
        }
        text += static_cast<char>(end);
        text.resize(16, after);
        const LeadingDigits run = ReadLeadingDigits(Bytes(text));
        ASSERT_EQ(run.count, count) << "ended by byte " << end << ", then " << after;
        ASSERT_EQ(run.value, expected) << "ended by byte " << end << ", then " << after;
      }
    }
  }
}

// The same number spelled so that it takes the word and so that it does not: with leading
// zeros beyond the eight bytes, and as digits with an exponent.
TEST(EightDigitsTest, ParsedRealsHaveTheBitsOfTheByteByByteReading) {
  std::mt19937 random(27102009);
  const auto same = [](const std::string& a, const std::string& b) {
    Extended x;
    Extended y;
    ASSERT_TRUE(ParseReal(Bytes(a), static_cast<std::int32_t>(a.size()), &x)) << a;
    ASSERT_TRUE(ParseReal(Bytes(b), static_cast<std::int32_t>(b.size()), &y)) << b;
    const ExtendedFields fx = x.Fields();
    const ExtendedFields fy = y.Fields();
    EXPECT_EQ(fx.significand, fy.significand) << a << " against " << b;
    EXPECT_EQ(fx.sign_exponent, fy.sign_exponent) << a << " against " << b;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string sign = round % 3 == 0 ? "" : round % 3 == 1 ? "-" : "+";
    const std::size_t length = 8 - sign.size() + random() % 2;  // 8 or 9 bytes, sign included
    std::string digits;
    for (std::size_t k = sign.size(); k < length && digits.size() < 8; ++k) {
      digits += static_cast<char>('0' + random() % 10);
    }
    const std::size_t point = random() % (digits.size() + 1);
    std::string fast = sign + digits;
    if (digits.size() < 8 || point < digits.size()) {
      fast.insert(sign.size() + point, ".");
    }
    if (fast.size() < 8) continue;
    const std::size_t after =
        fast.size() - (fast.find('.') == std::string::npos ? fast.size() : fast.find('.') + 1);
    same(fast, sign + "000000000" + fast.substr(sign.size()));
    same(fast, sign + digits + "e-" + std::to_string(after));
    // The same token both ways: the inline reading takes it when its digits and point are
    // eight bytes or fewer, and gives the other's bits.
    Extended usual;
    Extended other;
    const auto length_of_fast = static_cast<std::int32_t>(fast.size());
    const bool usual_form = fast.size() - sign.size() <= 8;
    ASSERT_EQ(ParseUsualReal(Bytes(fast), length_of_fast, &usual), usual_form) << fast;
    if (!usual_form) continue;
    ASSERT_TRUE(ParseOtherReal(Bytes(fast), length_of_fast, &other)) << fast;
    EXPECT_EQ(usual.Fields().significand, other.Fields().significand) << fast;
    EXPECT_EQ(usual.Fields().sign_exponent, other.Fields().sign_exponent) << fast;
  }
  same("-0.798472", "-00000000.798472");
  same("+0.000000", "0");
  same("-0.000000", "-0");
}

}  // namespace
}  // namespace matpow
