// Random matrices for the tests of the products, the powers and the inverse, and for the
// bench: one generator, whose mixes of entries each aim at one way a product can go. The
// same engine state gives the same matrix, so that a failure can be replayed. No GoogleTest
// here: the bench includes it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "matrix/reference_product.h"

namespace matpow::testing {

enum class Mix : std::uint8_t {
  kUnit,                // uniform in [-1, 1): sums round at almost every term, well conditioned
  kAwayFromZero,        // uniform in [1, 3): never zero, so a fault planted in it is the only one
  kModerate,            // uniform in [-1, 1) times 2^-10 to 2^9
  kLarge,               // moderate, and about two entries of 2^300 to 2^600: overflow only where
                        // several meet, often in a later power
  kHuge,                // moderate, and about two entries of 2^700 to 2^1000: any two overflow
  kTiny,                // 2^-560 to 2^-540: products in the subnormals, zeros in later powers
  kSubnormal,           // moderate, and 3 in 10 entries of 2^-1100 to 2^-700, many subnormal
  kSomeRowsTiny,        // tiny in every third group of four rows, moderate elsewhere
  kInfinities,          // moderate, and about one infinity of either sign
  kInfinitiesAndZeros,  // moderate, about one infinity and a fifth of zeros of either sign
};

inline constexpr Mix kMixes[] = {
    Mix::kUnit, Mix::kAwayFromZero, Mix::kModerate,     Mix::kLarge,      Mix::kHuge,
    Mix::kTiny, Mix::kSubnormal,    Mix::kSomeRowsTiny, Mix::kInfinities, Mix::kInfinitiesAndZeros,
};

inline const char* MixName(Mix mix) {
  constexpr const char* kNames[] = {
      "unit", "away from zero", "moderate",       "large",      "huge",
      "tiny", "subnormal",      "some rows tiny", "infinities", "infinities and zeros"};
  return kNames[static_cast<std::size_t>(mix)];
}

// One entry of row `row` of an n × n matrix of the mix.
inline double RandomEntry(std::mt19937_64& random, Mix mix, std::int32_t n, std::int32_t row) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // Uniform in [-1, 1) times a power of two from 2^lowest to 2^(lowest + spread - 1).
  const auto scaled = [&](int lowest, int spread) {
    return std::ldexp(unit(random), lowest + static_cast<int>(random() % spread));
  };
  const auto moderate = [&] { return scaled(-10, 20); };
  const auto tiny = [&] { return scaled(-559, 20); };
  // About once per matrix: rare enough that the first fault falls anywhere in the product.
  const double rare = 1.0 / (static_cast<double>(n) * n + 1.0);
  const auto infinity = [&] { return random() % 2 != 0 ? kInf : -kInf; };
  switch (mix) {
    case Mix::kUnit:
      return unit(random);
    case Mix::kAwayFromZero:
      return unit(random) + 2.0;
    case Mix::kModerate:
      return moderate();
    case Mix::kLarge:
      return uniform(random) < 2 * rare ? scaled(300, 300) : moderate();
    case Mix::kHuge:
      return uniform(random) < 2 * rare ? scaled(700, 300) : moderate();
    case Mix::kTiny:
      return tiny();
    case Mix::kSubnormal:
      return uniform(random) < 0.3 ? scaled(-1100, 400) : moderate();
    case Mix::kSomeRowsTiny:
      return (row / 4) % 3 == 0 ? tiny() : moderate();
    case Mix::kInfinities:
      return uniform(random) < rare ? infinity() : moderate();
    case Mix::kInfinitiesAndZeros: {
      const double chance = uniform(random);
      if (chance < rare) return infinity();
      if (chance < 0.2) return random() % 2 != 0 ? 0.0 : -0.0;
      return moderate();
    }
  }
  return moderate();
}

// An n × n matrix of the mix, drawn row after row.
inline reference::Dense RandomMatrix(std::mt19937_64& random, Mix mix, std::int32_t n) {
  reference::Dense m(n);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) m.at(i, j) = RandomEntry(random, mix, n, i);
  }
  return m;
}

}  // namespace matpow::testing
