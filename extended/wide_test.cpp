// The portable two-word arithmetic against the compiler's 128-bit integers, where there are
// any: products (also the term's of two significands), quotients (with divisors of every
// length, also the unnormalised ones the format itself never passes) and the shifts and sums
// the term uses.

#include "extended/soft_core.h"

#if defined(__SIZEOF_INT128__)

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

namespace core = matpow::soft::core;
using Native = unsigned __int128;

#if defined(MATPOW_SANITIZED)
constexpr int kRounds = 20000;
#else
constexpr int kRounds = 400000;
#endif

// Random words of every length, and the ends.
std::uint64_t Word(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0:
      return ~std::uint64_t{0};
    case 1:
      return std::uint64_t{1} << (random() % 64);
    default:
      return random() >> (random() % 64);
  }
}

Native Of(core::Words w) {
  return (static_cast<Native>(w.hi) << 64) | w.lo;
}

TEST(PortableWords, ProductsAndQuotientsAreTheCompilers) {
  std::mt19937_64 random(1);
  for (int i = 0; i < kRounds; ++i) {
    const std::uint64_t a = Word(random), b = Word(random);
    const core::U128 p = core::PortableWide::Multiply(a, b);
    ASSERT_EQ(Of({p.hi, p.lo}), static_cast<Native>(a) * b) << a << " * " << b;

    std::uint64_t d = Word(random);
    if (d == 0) d = 1;
    // The dividend's high word below the divisor, so that the quotient fits in a word.
    const core::U128 n{Word(random) % d, Word(random)};
    const core::Quotient q = core::PortableWide::Divide(n, d);
    const Native wide = Of({n.hi, n.lo});
    ASSERT_EQ(q.quotient, static_cast<std::uint64_t>(wide / d))
        << n.hi << ":" << n.lo << " / " << d;
    ASSERT_EQ(q.remainder, static_cast<std::uint64_t>(wide % d))
        << n.hi << ":" << n.lo << " / " << d;
  }
}

// The term's product of two double significands (below 2^53): the middle sum's bound is
// reached at the top, where every part is all ones.
TEST(PortableWords, SignificandProductsAreTheCompilers) {
  constexpr std::uint64_t kTop = (std::uint64_t{1} << 53) - 1;
  constexpr std::uint64_t kEnds[] = {
      0, 1, 0xFFFFFFFFu, std::uint64_t{1} << 32, std::uint64_t{1} << 52, kTop};
  for (const std::uint64_t a : kEnds) {
    for (const std::uint64_t b : kEnds) {
      ASSERT_EQ(Of(core::PortableWide::Product53(a, b)), static_cast<Native>(a) * b)
          << a << " * " << b;
    }
  }
  std::mt19937_64 random(3);
  for (int i = 0; i < kRounds; ++i) {
    const std::uint64_t a = Word(random) & kTop, b = Word(random) & kTop;
    ASSERT_EQ(Of(core::PortableWide::Product53(a, b)), static_cast<Native>(a) * b)
        << a << " * " << b;
  }
}

TEST(PortableWords, ShiftsAndSumsAreTheCompilers) {
  std::mt19937_64 random(2);
  for (int i = 0; i < kRounds; ++i) {
    const core::Words x{Word(random), Word(random)}, y{Word(random), Word(random)};
    const int n = static_cast<int>(random() % 128);
    ASSERT_EQ(Of(x << n), Of(x) << n);
    ASSERT_EQ(Of(x >> n), Of(x) >> n);
    ASSERT_EQ(Of(x + y), Of(x) + Of(y));
    ASSERT_EQ(Of(x - y), Of(x) - Of(y));
    ASSERT_EQ(Of(x ^ y), Of(x) ^ Of(y));
    ASSERT_EQ(Of(x & y), Of(x) & Of(y));
  }
}

}  // namespace

#endif
