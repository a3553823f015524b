#include "console/format_real.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/format_small_real.h"
#include "console/output.h"
#include "platform/fake_system.h"

namespace matpow {
namespace {

class FormatRealTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    fake_.out().type = platform::FileType::kDisk;
  }
  // What `WriteReal` puts on the stream: the blank fill and the text.
  std::string Written(Extended x, std::int32_t width, std::int32_t decimals) {
    return ConsoleTest::Written([&] { WriteReal(ConsoleOut, x, width, decimals); });
  }
  // The same through the writing of a double with two decimals, inline below ten.
  std::string WrittenTwoDecimals(double x, std::int32_t width) {
    return ConsoleTest::Written([&] { WriteReal<2>(ConsoleOut, x, width); });
  }
};

struct Case {
  const char* what;
  double value;
  const char* field;
};

// The program's own field: width 7, 2 decimals.
TEST_F(FormatRealTest, ProgramFieldWidthSevenTwoDecimals) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"zero", 0.0, "   0.00"},
      {"negative zero keeps its sign", -0.0, "  -0.00"},
      {"an exact half rounds up", 0.125, "   0.13"},
      {"an exact half rounds up past the units", 1.125, "   1.13"},
      {"just below a half within a window unit rounds up", 0.015, "   0.02"},
      {"just below a half within a window unit, again", 0.045, "   0.05"},
      {"below a half by more than a window unit", 2.675, "   2.67"},
      {"below a half by more than a window unit, again", 1.005, "   1.00"},
      {"largest double below 0.005", std::nextafter(0.005, 0.0), "   0.01"},
      {"a negative that rounds to zero keeps its sign", -0.004, "  -0.00"},
      {"carrying into a new digit", 9.999, "  10.00"},
      {"carrying into a new digit after scaling", 99.995, " 100.00"},
      {"negative, wider than the field", -123.456, "-123.46"},
      {"wider than the field is written whole", 1234567.891, "1234567.89"},
      {"a window of 19 digits with the slot", 1e20, "100000000000000000000.00"},
      {"digits past the window are zeros", 1e36, "1000000000000000042000000000000000000.00"},
      {"the largest fixed number", std::nextafter(0x1p120, 0.0),
       "1329227995784915725000000000000000000.00"},
      {"two to the 120 takes the exponent form", 0x1p120, " 1.3E+0036"},
      {"negative exponent form", -0x1p120, "-1.3E+0036"},
      {"exponent form", 1.2e41, " 1.2E+0041"},
      {"slot digit drops the last window digit", 1.25e41, " 1.2E+0041"},
      {"exponent of three digits", 1e300, " 1.0E+0300"},
      {"the largest finite double", DBL_MAX, " 1.8E+0308"},
      {"plus infinity", inf, "   +Inf"},
      {"minus infinity", -inf, "   -Inf"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "    Nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.value, 7, 2), c.field) << c.what;
    EXPECT_EQ(WrittenTwoDecimals(c.value, 7), c.field) << c.what << ", a double";
  }
}

// The text formed in a word for a double below ten has FormatReal's bytes: on the values
// where its steps could part from the general ones (the window's carry, the slot, a half
// after the decimals, the ends of the range, the sign of a zero) and on random ones.
template <std::int32_t kDecimals>
void ExpectSmallRealAsFormatReal(double x) {
  char area[kFormatAreaSize];
  const std::int32_t length = FormatReal(x, kDecimals, 0, area);
  const SmallRealText small = FormatSmallReal<kDecimals>(x);
  if (!(std::fabs(x) < 10.0)) {
    EXPECT_EQ(small.length, 0) << x;
    return;
  }
  char bytes[8];
  std::memcpy(bytes, &small.bytes, 8);
  ASSERT_EQ(std::string(bytes, static_cast<std::size_t>(small.length)),
            std::string(area, static_cast<std::size_t>(length)))
      << std::hexfloat << x << ", " << kDecimals << " decimals";
  // Nothing beyond the text: the blanks go there.
  if (small.length < 8) {
    EXPECT_EQ(small.bytes >> (8 * small.length), 0u) << x;
  }
}

TEST(SmallRealTest, TextInAWordIsFormatRealsBelowTen) {
  std::vector<double> values = {0.0,
                                std::numeric_limits<double>::denorm_min(),
                                DBL_MIN,
                                std::nextafter(10.0, 0.0),
                                10.0,
                                std::nextafter(10.0, 20.0),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Halves and near-halves after each count of decimals, and the nines that carry.
  for (double scale : {1e1, 1e2, 1e3, 1e4, 1e5}) {
    for (int k = 0; k < 200; ++k) {
      const double half = (k * 50 + 5) / scale / 10.0;
      values.insert(values.end(),
                    {half, std::nextafter(half, 0.0), std::nextafter(half, 10.0), 10.0 - half});
    }
    const double nines = 10.0 - 1.0 / scale;
    values.insert(values.end(),
                  {nines, 10.0 - 0.5 / scale, std::nextafter(10.0 - 0.5 / scale, 0.0)});
  }
  std::mt19937_64 random(20091027);
  std::uniform_real_distribution<double> below_ten(0.0, 10.0);
  for (int k = 0; k < 200000; ++k) values.push_back(below_ten(random));
  // Any bits at all: most are far outside, a few land inside at any exponent.
  for (int k = 0; k < 20000; ++k) {
    values.push_back(std::bit_cast<double>((random() & 0x3FFFFFFFFFFFFFFF) | 0x0000000000000001));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      ExpectSmallRealAsFormatReal<1>(x);
      ExpectSmallRealAsFormatReal<2>(x);
      ExpectSmallRealAsFormatReal<3>(x);
      ExpectSmallRealAsFormatReal<4>(x);
    }
  }
}

// The two words of a double of ten or more have FormatReal's bytes, for each count of
// decimals they are formed with, and there is a text for every magnitude from ten to below
// 10^(13 - decimals), whose text fits 16 bytes with its sign and slot: on the values where the
// steps could part from the general ones (a quotient of 16 or more, which takes out one more
// ten; the window's carry into a new digit; a half after the decimals; the ends of the range)
// and on random ones of every binary exponent up to 2^64.
template <std::int32_t kDecimals>
void ExpectWideRealAsFormatReal(double x) {
  char area[kFormatAreaSize];
  const std::int32_t length = FormatReal(x, kDecimals, 0, area);
  const WideRealText wide = FormatWideReal<kDecimals>(x);
  const double magnitude = std::fabs(x);
  const auto most = static_cast<double>(TenTo(13 - kDecimals));
  if (wide.length == 0) {
    EXPECT_FALSE(magnitude >= 10.0 && magnitude < most)
        << std::hexfloat << x << ", " << kDecimals << " decimals: no text";
    return;
  }
  ASSERT_GE(magnitude, 10.0) << x;
  ASSERT_LE(wide.length, 16) << x;
  char bytes[16];
  std::memcpy(bytes, &wide.bytes, 16);
  ASSERT_EQ(std::string(bytes, static_cast<std::size_t>(wide.length)),
            std::string(area, static_cast<std::size_t>(length)))
      << std::hexfloat << x << ", " << kDecimals << " decimals";
  // Nothing beyond the text: the blanks go there.
  if (wide.length < 16) {
    EXPECT_TRUE((wide.bytes >> (8 * wide.length)) == 0) << x;
  }
}

TEST(WideRealTest, TextInTwoWordsIsFormatRealsFromTen) {
  std::vector<double> values = {10.0,
                                std::nextafter(10.0, 0.0),
                                std::nextafter(10.0, 20.0),
                                0x1p63,
                                std::nextafter(0x1p63, 0.0),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (std::int32_t m = 1; m <= 14; ++m) {
    const auto power = static_cast<double>(TenTo(m));
    for (const double edge : {power, 1.6 * power}) {
      values.insert(values.end(),
                    {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2 * edge)});
    }
    // Halves after each count of decimals, and the nines that carry into a new digit.
    for (double scale : {1e1, 1e2, 1e3, 1e4, 1e5}) {
      for (const double near :
           {power + 0.5 / scale, power - 0.5 / scale, 3 * power + 2.5 / scale}) {
        values.insert(values.end(),
                      {near, std::nextafter(near, 0.0), std::nextafter(near, 2 * near)});
      }
    }
  }
  std::mt19937_64 random(19);
  for (int exponent = 3; exponent <= 64; ++exponent) {
    for (int k = 0; k < 1000; ++k) {
      values.push_back(std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, exponent));
    }
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      ExpectWideRealAsFormatReal<1>(x);
      ExpectWideRealAsFormatReal<2>(x);
      ExpectWideRealAsFormatReal<3>(x);
      ExpectWideRealAsFormatReal<4>(x);
    }
  }
}

// Every value below 10^8 against its digits counted on one by one from those of 0; a sample
// of them, each value's digits one by one, under the sanitizers and an emulator, many times
// slower.
std::uint64_t DigitsOneByOne(std::uint32_t value) {
  std::uint64_t text = 0;
  for (int byte = 7; byte >= 0; --byte) {
    text |= std::uint64_t{'0' + value % 10} << (8 * byte);
    value /= 10;
  }
  return text;
}

// The text of the next value: the last digit (byte 7) counted on, a nine carrying.
std::uint64_t CountedOn(std::uint64_t text) {
  for (int byte = 7; byte >= 0; --byte) {
    if (((text >> (8 * byte)) & 0xFF) != '9') return text + (std::uint64_t{1} << (8 * byte));
    text -= std::uint64_t{'9' - '0'} << (8 * byte);
  }
  return text;
}

TEST(EightDigitTextTest, EveryValueBelowTenToTheEighth) {
#if defined(MATPOW_SANITIZED) || defined(MATPOW_EMULATED)
  constexpr std::uint32_t kStep = 101;
#else
  constexpr std::uint32_t kStep = 1;
#endif
  std::uint32_t wrong = 0;
  std::uint32_t first_wrong = 0;
  std::uint64_t digits = DigitsOneByOne(0);
  for (std::uint32_t value = 0; value < 100000000; value += kStep) {
    if (kStep != 1) digits = DigitsOneByOne(value);
    if (EightDigitText(value) != digits && wrong++ == 0) first_wrong = value;
    digits = CountedOn(digits);
  }
  // The last value, wherever the sample's step ends.
  EXPECT_EQ(EightDigitText(99999999), DigitsOneByOne(99999999));
  EXPECT_EQ(wrong, 0u) << "the first: " << first_wrong;
}

TEST_F(FormatRealTest, OtherWidthsAndDecimals) {
  struct Other {
    const char* what;
    Extended value;
    std::int32_t width, decimals;
    std::string field;
  };
  const Other cases[] = {
      {"no decimals rounds half up, no point", 2.5, 7, 0, "      3"},
      {"width zero, no fill", 3.14159, 0, 2, "3.14"},
      {"exponent form with more digits", 0x1p120, 12, 2, " 1.329E+0036"},
      {"negative decimals ask for the exponent form", 123.456, 12, -1, " 1.234E+0002"},
      {"exponent form below one", 0.000123, 11, -1, " 1.23E-0004"},
      {"at most 18 significant digits", Extended(1.0) / Extended(3.0), 40, -1,
       "               3.33333333333333333E-0001"},
      {"decimals beyond 216 count as 216", 0.5, 0, 300, "0.5" + std::string(215, '0')},
      {"zero in the exponent form", 0.0, 7, -1, " 0.0E+0000"},
  };
  for (const Other& c : cases) EXPECT_EQ(Written(c.value, c.width, c.decimals), c.field) << c.what;
}

TEST_F(FormatRealTest, TextNeverExceedsTheArea) {
  char area[kFormatAreaSize];
  const Extended largest_fixed = Extended::FromFields({~std::uint64_t{0}, 16383 + 119});
  EXPECT_EQ(FormatReal(-largest_fixed, 216, 0, area), 255);
}

TEST_F(FormatRealTest, DecimalScaleStopsBetweenOneAndSixteen) {
  const Extended values[] = {1e-300,
                             0.001,
                             16.0,
                             1e20,
                             1e300,
                             Extended::FromFields({~std::uint64_t{0}, 0x7FFE}),
                             Extended::FromFields({1, 0})};
  for (Extended v : values) {
    const DecimalScaled s = DecimalScale(v);
    EXPECT_GE(s.v, 1.0) << static_cast<double>(v);
    EXPECT_LT(s.v, 16.0) << static_cast<double>(v);
  }
  EXPECT_EQ(DecimalScale(0.0).k, 0);
}

}  // namespace
}  // namespace matpow
