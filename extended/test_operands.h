// Operands for the tests of the software format: values of every class, and the families of
// pairs where a rounding or an event is hard to get right. Deterministic (a fixed seed per
// family), so that a failure comes back on the next run.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "extended/soft.h"

namespace matpow::soft_test {

// The fields of a value, and a double's bits, as the tests' messages show them.
inline std::string Hex(soft::Value v) {
  char text[32];
  std::snprintf(text, sizeof text, "%04X:%016" PRIX64, v.sign_exponent, v.significand);
  return text;
}

inline std::string Hex(std::uint64_t bits) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIX64, bits);
  return text;
}

using soft::Value;

inline constexpr std::int32_t kBias = 16383;
inline constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
// The field of 1.0 × 2^e for the double's limits: 2^-1022, 2^-1074 and 2^1023.
inline constexpr std::int32_t kDoubleMinNormalField = kBias - 1022;
inline constexpr std::int32_t kDoubleMinDenormalField = kBias - 1074;
inline constexpr std::int32_t kDoubleMaxField = kBias + 1023;

class Operands {
 public:
  explicit Operands(std::uint64_t seed) : random_(seed) {}

  std::uint64_t Bits() { return random_(); }
  // Uniform in [lo, hi].
  std::int32_t Between(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(random_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Coin() { return (random_() & 1) != 0; }
  std::uint16_t Sign() { return Coin() ? 0x8000 : 0; }

  // A significand with its top bit set, of one of the shapes that make roundings hard:
  // random bits; few significant bits (ties of products, exact sums); all ones or a single
  // one (carries); 53 bits followed by an exact half, or by a hair below or above it (the
  // store into a double).
  std::uint64_t Significand() {
    switch (random_() % 8) {
      case 0:
      case 1:
        return kTop | random_();
      case 2:
      case 3: {
        const int bits = Between(1, 64);
        return kTop | (bits == 1 ? 0 : (random_() << (64 - bits)) >> 1);
      }
      case 4:
        return Coin() ? ~std::uint64_t{0} : kTop;
      case 5: {
        const int ones = Between(1, 64);
        return ones == 64 ? ~std::uint64_t{0} : kTop | ((~std::uint64_t{0} << (64 - ones)) >> 1);
      }
      default: {
        static constexpr std::uint64_t kTails[] = {0x400, 0x3FF, 0x401, 0x000, 0x7FF};
        return kTop | (random_() << 11) | kTails[random_() % 5];
      }
    }
  }

  Value Normal(std::int32_t field) {
    return {Significand(), static_cast<std::uint16_t>(Sign() | field)};
  }
  Value Denormal() {
    std::uint64_t s = Significand() >> Between(1, 63);
    if (s == 0) s = 1;
    return {s, Sign()};
  }
  Value Zero() { return {0, Sign()}; }
  Value Infinity() { return {kTop, static_cast<std::uint16_t>(Sign() | 0x7FFF)}; }
  Value QuietNan() {
    return {kTop | (std::uint64_t{1} << 62) | (Significand() >> 2),
            static_cast<std::uint16_t>(Sign() | 0x7FFF)};
  }
  Value SignalingNan() {
    std::uint64_t payload = Significand() >> 2;
    if (payload == 0) payload = 1;
    return {kTop | payload, static_cast<std::uint16_t>(Sign() | 0x7FFF)};
  }

  // Any value, the classes weighted towards the finite ones.
  Value Any() {
    switch (random_() % 16) {
      case 0:
        return Zero();
      case 1:
      case 2:
        return Denormal();
      case 3:
        return Normal(Between(1, 4));
      case 4:
        return Normal(Between(0x7FFA, 0x7FFE));
      case 5:
        return Infinity();
      case 6:
        return QuietNan();
      case 7:
        return SignalingNan();
      case 8:
      case 9:
        return Normal(Between(kBias - 80, kBias + 80));
      default:
        return Normal(Between(1, 0x7FFE));
    }
  }

  // A double of any class, as raw bits.
  std::uint64_t AnyDouble() {
    const std::uint64_t sign = random_() & kTop;
    const std::uint64_t fraction = Significand() >> 11 & ((std::uint64_t{1} << 52) - 1);
    switch (random_() % 8) {
      case 0:
        return sign;
      case 1:
        return sign | (fraction >> Between(0, 51)) | 1;  // a denormal
      case 2:
        return sign | 0x7FF0000000000000u;
      case 3:
        return sign | 0x7FF8000000000000u | fraction;
      case 4:
        return sign | 0x7FF0000000000000u | (fraction >> 1) | 1;  // signaling
      default:
        return sign | (static_cast<std::uint64_t>(Between(1, 2046)) << 52) | fraction;
    }
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace matpow::soft_test
