// The shortcuts of reading and writing reals against the general readings and the general
// text, bit for bit and byte for byte, on random numbers of the shapes people type.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "console/decimal_real.h"
#include "console/format_real.h"
#include "console/format_small_real.h"
#include "console/general_real.h"
#include "console/parse_real.h"
#include "platform/fpu.h"

namespace matpow {
namespace {

constexpr int kTokensPerShape = 200000;

using Random = std::mt19937_64;

std::int64_t Between(Random& random, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

std::string Digits(Random& random, std::int64_t count) {
  std::string digits;
  for (std::int64_t k = 0; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
  return digits;
}

std::string Sign(Random& random) {
  const auto pick = random() % 3;
  return pick == 0 ? "-" : pick == 1 ? "+" : "";
}

// `magnitude` with its last `decimals` digits after a point, as a program would print it.
std::string Fixed(std::uint64_t magnitude, std::int32_t decimals) {
  std::string digits = std::to_string(magnitude);
  if (decimals == 0) return digits;
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  return digits;
}

std::string Exponent(Random& random, std::int64_t low, std::int64_t high) {
  const std::int64_t e = Between(random, low, high);
  std::string text = std::to_string(e < 0 ? -e : e);
  if (random() % 2 == 0 && text.size() < 2) text.insert(0, "0");
  return std::string(random() % 2 == 0 ? "e" : "E") +
         (e < 0          ? "-"
          : random() % 2 ? "+"
                         : "") +
         text;
}

using Make = std::string (*)(Random&);
struct Shape {
  const char* what;
  Make make;
  bool shortcut;  // read without the general reading
};

const Shape kShapes[] = {
    {"whole numbers up to 100",
     [](Random& r) { return Sign(r) + std::to_string(Between(r, 0, 100)); }, true},
    {"two decimals up to 50",
     [](Random& r) { return Sign(r) + Fixed(static_cast<std::uint64_t>(Between(r, 0, 5000)), 2); },
     true},
    {"six decimals below one", [](Random& r) { return Sign(r) + "0." + Digits(r, 6); }, true},
    {"ten decimals up to 10",
     [](Random& r) { return Sign(r) + Digits(r, 1) + "." + Digits(r, 10); }, true},
    {"exponent forms",
     [](Random& r) {
       return Sign(r) + std::to_string(Between(r, 1, 9)) + "." + Digits(r, 4) +
              Exponent(r, -12, 12);
     },
     true},
    {"three decimals from 0.001 to 100000",
     [](Random& r) {
       return Sign(r) + Fixed(static_cast<std::uint64_t>(Between(r, 1, 100000000)), 3);
     },
     true},
    {"up to 19 digits with the point anywhere or nowhere",
     [](Random& r) {
       std::string digits = Digits(r, Between(r, 1, 19));
       const auto point = static_cast<std::size_t>(Between(r, 0, 20));
       if (point <= digits.size()) digits.insert(point, ".");
       return Sign(r) + digits;
     },
     true},
    {"totals of exponent and fraction up to 31 either way",
     [](Random& r) {
       const std::int64_t fraction = Between(r, 0, 18);
       const std::int64_t total = Between(r, -31, 31);
       return Sign(r) + Digits(r, 19 - fraction) + "." + Digits(r, fraction) +
              Exponent(r, total + fraction, total + fraction);
     },
     true},
    {"totals of 32 and more either way",
     [](Random& r) {
       const std::int64_t fraction = Between(r, 0, 10);
       const std::int64_t total = (r() % 2 == 0 ? 1 : -1) * Between(r, 32, 40);
       return Sign(r) + Digits(r, Between(r, 1, 8)) + "." + Digits(r, fraction) +
              Exponent(r, total + fraction, total + fraction);
     },
     false},
    {"twenty digits and more",
     [](Random& r) {
       std::string digits = Digits(r, Between(r, 20, 30));
       digits.insert(static_cast<std::size_t>(Between(r, 0, 20)), ".");
       return Sign(r) + digits;
     },
     false},
};

bool SameBits(Extended a, Extended b) {
  return a.Fields().significand == b.Fields().significand &&
         a.Fields().sign_exponent == b.Fields().sign_exponent;
}

class RealPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFloatingPointEnvironment(); }
};

// Every token of each shape: ParseReal gives the general reading's bits, and the shapes meant
// for a shortcut take one (the usual real or the decimal one).
TEST_F(RealPathsTest, TokensOfEveryShapeHaveTheGeneralReadingsBits) {
  for (const Shape& shape : kShapes) {
    Random random(20091027);
    for (int round = 0; round < kTokensPerShape; ++round) {
      const std::string token = shape.make(random);
      const auto* bytes = reinterpret_cast<const unsigned char*>(token.data());
      const auto length = static_cast<std::int32_t>(token.size());
      Extended read;
      Extended general;
      Extended shortcut;
      ASSERT_TRUE(ParseReal(bytes, length, &read)) << shape.what << ": " << token;
      ASSERT_TRUE(ParseGeneralReal(bytes, length, &general)) << shape.what << ": " << token;
      ASSERT_TRUE(SameBits(read, general)) << shape.what << ": " << token;
      const bool took =
          ParseUsualReal(bytes, length, &shortcut) || ParseDecimalReal(bytes, length, &shortcut);
      ASSERT_EQ(took, shape.shortcut) << shape.what << ": " << token;
      if (took) {
        ASSERT_TRUE(SameBits(shortcut, general)) << shape.what << ": " << token;
      }
    }
  }
}

// Forms the decimal shortcut must leave to the general reading, which rejects some of them
// and reads the others: every verdict and value is the general one.
TEST_F(RealPathsTest, OtherFormsGetTheGeneralVerdict) {
  for (const char* token : {"",
                            "+",
                            "-",
                            ".",
                            "-.",
                            "e5",
                            "-e5",
                            ".e5",
                            "1e",
                            "1e+",
                            "1e-",
                            "E",
                            "1e5x",
                            "1.5.2",
                            "1,5",
                            "1.2345678.9",
                            "1.234567x89",
                            "-0.12345678\x80",
                            "1.12345678e",
                            "0x1A",
                            "$10",
                            "inf",
                            "nan",
                            "1d5",
                            "+-1",
                            "1e+-5",
                            "1ee5",
                            "5.",
                            ".5",
                            "-0",
                            "0e31",
                            "-0e-31",
                            "0e40",
                            "1e0005",
                            "1e-0031",
                            "1e31",
                            "1e-31",
                            "1e32",
                            "1e-32",
                            "9999999999999999999",
                            "9999999999999999999e12",
                            "18446744073709551615",
                            "18446744073709551616",
                            "0000000000000000000001",
                            "1e99999999999",
                            "1\x80",
                            "12 "}) {
    const std::string text = token;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    if (length == 0) continue;  // a token has a byte at least
    Extended read = kExtendedZero;
    Extended general = kExtendedZero;
    const bool read_ok = ParseReal(bytes, length, &read);
    ASSERT_EQ(read_ok, ParseGeneralReal(bytes, length, &general)) << text;
    if (read_ok) {
      EXPECT_TRUE(SameBits(read, general)) << text;
    }
  }
}

// The text a result is written with: the word below ten, the two words of ten or more, or
// FormatReal's for the rest.
std::string ShortcutText(double x) {
  const SmallRealText small = FormatSmallReal<2>(x);
  const WideRealText wide = FormatWideReal<2>(x);
  if (small.length != 0) {
    EXPECT_EQ(wide.length, 0) << x;
    return std::string(reinterpret_cast<const char*>(&small.bytes),
                       static_cast<std::size_t>(small.length));
  }
  if (wide.length == 0) return "";
  char text[16];
  std::memcpy(text, &wide.bytes, 16);
  return std::string(text, static_cast<std::size_t>(wide.length));
}

std::string GeneralText(double x) {
  char area[kFormatAreaSize];
  return std::string(area, static_cast<std::size_t>(FormatReal(x, 2, 0, area)));
}

// The doubles of the tokens of every shape, and of every binary exponent up to 2^70 with
// random significands, as written: the shortcut's text is the general one wherever it
// gives one, and it gives one for every magnitude below 10^10.
TEST_F(RealPathsTest, ResultsOfEveryMagnitudeHaveTheGeneralText) {
  const auto check = [](double x) {
    const std::string shortcut = ShortcutText(x);
    if (shortcut.empty()) {
      ASSERT_FALSE(x > -1e10 && x < 1e10) << x;
      return;
    }
    ASSERT_EQ(shortcut, GeneralText(x)) << std::hexfloat << x;
  };
  for (const Shape& shape : kShapes) {
    Random random(27102009);
    for (int round = 0; round < kTokensPerShape; ++round) {
      const std::string token = shape.make(random);
      Extended read;
      ASSERT_TRUE(ParseReal(reinterpret_cast<const unsigned char*>(token.data()),
                            static_cast<std::int32_t>(token.size()), &read));
      check(static_cast<double>(read));
    }
  }
  Random random(1027);
  for (std::uint64_t field = 1023 - 8; field <= 1023 + 70; ++field) {
    for (int round = 0; round < kTokensPerShape / 50; ++round) {
      const std::uint64_t bits = (random() >> 11) | field << 52 | (random() % 2) << 63;
      check(std::bit_cast<double>(bits));
    }
  }
  // Next to the powers of ten and to sixteen of them, where the scale or the slot changes.
  for (double power = 1; power < 1e20; power *= 10) {
    for (const double at : {power, 16 * power, power - 0.005, power + 0.005}) {
      for (const double x : {at, std::nextafter(at, 0.0), std::nextafter(at, 1e300)}) {
        check(x);
        check(-x);
      }
    }
  }
}

}  // namespace
}  // namespace matpow
