// The software format against exact arithmetic (GMP), on every machine: each sum, product and
// quotient of finite operands is worked out as an exact rational, rounded here to the
// extended grid (64 bits, or the denormal grid 2^-16445) with ties to even, and compared bit
// for bit; so is the store into a double and the whole term, step by step. This needs no x87
// and says, for random operands, that the result is the correctly rounded one.

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "extended/soft_core.h"
#include "extended/test_operands.h"

namespace {

namespace core = matpow::soft::core;
using matpow::soft::Value;
using matpow::soft_test::kBias;
using matpow::soft_test::Operands;

#if defined(MATPOW_SANITIZED)
constexpr int kPerFamily = 2000;
#else
constexpr int kPerFamily = 40000;
#endif

// An exact rational number with a sign, freed with its scope.
class Rational {
 public:
  Rational() { mpq_init(q_); }
  ~Rational() { mpq_clear(q_); }
  Rational(const Rational&) = delete;
  Rational& operator=(const Rational&) = delete;
  mpq_ptr get() { return q_; }

 private:
  mpq_t q_;
};

// q × 2^power, exactly.
void Scale(mpq_ptr q, std::int32_t power) {
  if (power >= 0) {
    mpq_mul_2exp(q, q, static_cast<mp_bitcnt_t>(power));
  } else {
    mpq_div_2exp(q, q, static_cast<mp_bitcnt_t>(-power));
  }
}

// A finite value: significand × 2^(field' - 16383 - 63), field 0 scaling as 1.
void Exact(Value v, mpq_ptr out) {
  mpz_t m;
  mpz_init(m);
  mpz_import(m, 1, 1, sizeof v.significand, 0, 0, &v.significand);
  mpq_set_z(out, m);
  mpz_clear(m);
  std::int32_t field = v.sign_exponent & 0x7FFF;
  if (field == 0) field = 1;
  Scale(out, field - kBias - 63);
  if ((v.sign_exponent & 0x8000) != 0) mpq_neg(out, out);
}

struct Format {
  int digits;              // significand bits
  std::int32_t min_last;   // exponent of the denormal grid
  std::int32_t max_power;  // values from 2^(max_power + 1) overflow
};

constexpr Format kExtended{64, 1 - kBias - 63, kBias};
constexpr Format kDouble{53, -1074, 1023};

std::uint64_t Word(mpz_srcptr z) {
  std::uint64_t w = 0;
  mpz_export(&w, nullptr, -1, sizeof w, 0, 0, z);
  return w;
}

// |q| > 0 rounded to the format, ties to even: value = significand × 2^last, the significand
// below 2^digits (a carry to 2^digits moves one place up), and whether it overflowed.
struct Rounded {
  std::uint64_t significand;
  std::int32_t last;
  bool overflow;
};

Rounded RoundExact(mpq_srcptr q, Format format) {
  Rational a, power_of_two, scaled;
  mpq_abs(a.get(), q);
  // floor(log2 a): from the sizes, corrected by one comparison.
  std::int32_t power = static_cast<std::int32_t>(mpz_sizeinbase(mpq_numref(a.get()), 2)) -
                       static_cast<std::int32_t>(mpz_sizeinbase(mpq_denref(a.get()), 2));
  mpq_set_ui(power_of_two.get(), 1, 1);
  Scale(power_of_two.get(), power);
  if (mpq_cmp(a.get(), power_of_two.get()) < 0) --power;
  std::int32_t last = power - (format.digits - 1);
  if (last < format.min_last) last = format.min_last;
  mpq_set(scaled.get(), a.get());
  Scale(scaled.get(), -last);
  mpz_t quotient, remainder;
  mpz_inits(quotient, remainder, nullptr);
  mpz_fdiv_qr(quotient, remainder, mpq_numref(scaled.get()), mpq_denref(scaled.get()));
  mpz_mul_2exp(remainder, remainder, 1);
  const int against_half = mpz_cmp(remainder, mpq_denref(scaled.get()));
  if (against_half > 0 || (against_half == 0 && mpz_odd_p(quotient))) {
    mpz_add_ui(quotient, quotient, 1);
  }
  if (static_cast<int>(mpz_sizeinbase(quotient, 2)) > format.digits) {
    mpz_fdiv_q_2exp(quotient, quotient, 1);  // 2^digits, exactly
    ++last;
  }
  const Rounded r{
      Word(quotient), last,
      static_cast<std::int32_t>(mpz_sizeinbase(quotient, 2)) + last > format.max_power + 1};
  mpz_clears(quotient, remainder, nullptr);
  return r;
}

// The extended value nearest to q, and kOverflow beyond the largest one. An exact zero is +0,
// as every exact zero of a sum of nonzero operands is when rounding to nearest.
core::Outcome ToExtended(mpq_srcptr q) {
  if (mpq_sgn(q) == 0) return {{0, 0}, 0};
  const std::uint16_t sign = mpq_sgn(q) < 0 ? 0x8000 : 0;
  const Rounded r = RoundExact(q, kExtended);
  if (r.overflow) {
    return {{std::uint64_t{1} << 63, static_cast<std::uint16_t>(sign | 0x7FFF)},
            matpow::soft::kOverflow};
  }
  // Below 2^63 the significand lies on the denormal grid: field 0.
  const std::int32_t field = (r.significand >> 63) != 0 ? r.last + kBias + 63 : 0;
  return {{r.significand, static_cast<std::uint16_t>(sign | field)}, 0};
}

// The double nearest to q, and kOverflow beyond the largest one.
core::DoubleOutcome ToDoubleExact(mpq_srcptr q) {
  if (mpq_sgn(q) == 0) return {0, 0};
  const std::uint64_t sign = mpq_sgn(q) < 0 ? std::uint64_t{1} << 63 : 0;
  const Rounded r = RoundExact(q, kDouble);
  if (r.overflow) return {sign | 0x7FF0000000000000u, matpow::soft::kOverflow};
  if ((r.significand >> 52) == 0) return {sign | r.significand, 0};  // denormal or zero
  const std::int32_t biased = r.last + 1075;
  const auto field = static_cast<std::uint64_t>(biased);
  return {sign | field << 52 | (r.significand & ((std::uint64_t{1} << 52) - 1)), 0};
}

using matpow::soft_test::Hex;

// Finite nonzero operands, by family.
struct PairFamily {
  const char* name;
  void (*make)(Operands&, Value&, Value&);
};

Value Finite(Operands& r, std::int32_t field) {
  if (field < 1) return r.Denormal();
  if (field > 0x7FFE) return r.Normal(0x7FFE);
  return r.Normal(field);
}

const PairFamily kPairFamilies[] = {
    {"random finite operands",
     [](Operands& r, Value& a, Value& b) {
       a = r.Coin() ? r.Denormal() : r.Normal(r.Between(1, 0x7FFE));
       b = r.Coin() ? r.Denormal() : r.Normal(r.Between(1, 0x7FFE));
     }},
    {"operands of nearby sizes",
     [](Operands& r, Value& a, Value& b) {
       a = r.Normal(r.Between(100, 0x7F00));
       b = r.Normal((a.sign_exponent & 0x7FFF) + r.Between(-70, 70));
     }},
    {"results next to the overflow threshold",
     [](Operands& r, Value& a, Value& b) {
       const std::int32_t fa = r.Between(kBias, 0x7FFE);
       a = r.Normal(fa);
       b = Finite(r, r.Coin() ? 0x7FFE + kBias - fa + r.Between(-2, 1)
                              : fa - 0x7FFE + kBias + r.Between(-1, 2));
     }},
    {"results in and across the denormal range",
     [](Operands& r, Value& a, Value& b) {
       const std::int32_t fa = r.Between(1, kBias);
       a = r.Normal(fa);
       b = r.Coin() ? Finite(r, kBias - fa + r.Between(-68, 3))
                    : Finite(r, fa + kBias - r.Between(-3, 68));
     }},
};

using Exact2 = void (*)(mpq_ptr, mpq_srcptr, mpq_srcptr);
using Soft2 = core::Outcome (*)(Value, Value);

void CompareWithExact(const char* operation, Exact2 exact, Soft2 native, Soft2 portable) {
  long long compared = 0;
  int mismatches = 0;
  std::uint64_t seed = 700;
  Rational qa, qb, q;
  for (const PairFamily& family : kPairFamilies) {
    Operands operands(seed++);
    for (int i = 0; i < kPerFamily; ++i) {
      Value a, b;
      family.make(operands, a, b);
      Exact(a, qa.get());
      Exact(b, qb.get());
      exact(q.get(), qa.get(), qb.get());
      const core::Outcome want = ToExtended(q.get());
      for (Soft2 candidate : {native, portable}) {
        const core::Outcome got = candidate(a, b);
        ++compared;
        const bool same = got.value.significand == want.value.significand &&
                          got.value.sign_exponent == want.value.sign_exponent &&
                          got.events == want.events;
        if (!same && ++mismatches <= 12) {
          ADD_FAILURE() << operation << ", " << family.name << ": " << Hex(a) << ", " << Hex(b)
                        << " gives " << Hex(got.value) << ", exactly rounded " << Hex(want.value);
        }
      }
    }
  }
  std::printf("%s: %lld results compared with exact rounding, %d mismatches\n", operation, compared,
              mismatches);
}

#if defined(__SIZEOF_INT128__)
#define MATPOW_BOTH_WIDE(op) op<core::NativeWide>, op<core::PortableWide>
#else
#define MATPOW_BOTH_WIDE(op) op<core::PortableWide>, op<core::PortableWide>
#endif

TEST(SoftExact, Add) {
  CompareWithExact("Add", mpq_add, core::Add, core::Add);
}

TEST(SoftExact, Subtract) {
  CompareWithExact("Subtract", mpq_sub, core::Subtract, core::Subtract);
}

TEST(SoftExact, Multiply) {
  CompareWithExact("Multiply", mpq_mul, MATPOW_BOTH_WIDE(core::Multiply));
}

TEST(SoftExact, Divide) {
  CompareWithExact("Divide", mpq_div, MATPOW_BOTH_WIDE(core::Divide));
}

TEST(SoftExact, ToDouble) {
  long long compared = 0;
  int mismatches = 0;
  Operands operands(800);
  Rational q;
  for (int i = 0; i < 4 * kPerFamily; ++i) {
    // Mostly in and around the double's range, its denormal range and its overflow edge.
    const std::int32_t field = i % 4 == 0   ? operands.Between(1, 0x7FFE)
                               : i % 4 == 1 ? operands.Between(kBias - 1080, kBias - 1020)
                               : i % 4 == 2 ? operands.Between(kBias + 1020, kBias + 1024)
                                            : operands.Between(kBias - 1022, kBias + 1023);
    const Value a = operands.Normal(field);
    Exact(a, q.get());
    const core::DoubleOutcome want = ToDoubleExact(q.get());
    const core::DoubleOutcome got = core::ToDouble(a);
    ++compared;
    if ((got.bits != want.bits || got.events != want.events) && ++mismatches <= 12) {
      ADD_FAILURE() << Hex(a) << " gives " << Hex(got.bits) << ", exactly rounded "
                    << Hex(want.bits);
    }
  }
  std::printf("ToDouble: %lld results compared with exact rounding, %d mismatches\n", compared,
              mismatches);
}

// The term as its three roundings in exact arithmetic, against the fast and the stepwise
// software term.
TEST(SoftExact, Term) {
  long long compared = 0;
  int mismatches = 0;
  Operands operands(900);
  Rational qa, qx, qc, q, rounded;
  const auto double_bits = [&operands](std::int32_t field) {
    return (operands.Bits() & (std::uint64_t{1} << 63)) | static_cast<std::uint64_t>(field) << 52 |
           ((operands.Significand() >> 11) & ((std::uint64_t{1} << 52) - 1));
  };
  for (int i = 0; i < 4 * kPerFamily; ++i) {
    std::uint64_t a, x, c;
    switch (i % 4) {
      case 0:  // ordinary data
        a = double_bits(operands.Between(1000, 1046));
        x = double_bits(operands.Between(1000, 1046));
        c = double_bits(operands.Between(990, 1056));
        break;
      case 1:  // every size
        a = double_bits(operands.Between(1, 2046));
        x = double_bits(operands.Between(1, 2046));
        c = operands.Coin() ? double_bits(operands.Between(1, 2046)) : 0;
        break;
      case 2: {  // sums next to the double's overflow threshold
        const std::int32_t f = operands.Between(1023, 2046);
        a = double_bits(f);
        x = double_bits(2046 + 1023 - f + operands.Between(-1, 0));
        c = double_bits(operands.Between(2040, 2046));
        break;
      }
      default: {  // sums in the double's denormal range
        const std::int32_t f = operands.Between(1, 1023);
        a = double_bits(f);
        x = double_bits(std::max(1, 1023 - f + operands.Between(-55, 2)));
        c = operands.Bits() >> operands.Between(12, 63);
        break;
      }
    }
    Exact(core::FromDouble(a).value, qa.get());
    Exact(core::FromDouble(x).value, qx.get());
    Exact(core::FromDouble(c).value, qc.get());
    mpq_mul(q.get(), qa.get(), qx.get());
    Exact(ToExtended(q.get()).value, rounded.get());
    mpq_add(q.get(), rounded.get(), qc.get());
    const core::Outcome sum = ToExtended(q.get());
    core::DoubleOutcome want{0, 0};
    if (mpq_sgn(q.get()) != 0) {
      Exact(sum.value, rounded.get());
      want = ToDoubleExact(rounded.get());
    }
    for (const core::DoubleOutcome got :
         {core::Term<core::Wide>(a, x, c), core::Term<core::PortableWide>(a, x, c),
          core::TermBySteps<core::Wide>(a, x, c)}) {
      ++compared;
      if ((got.bits != want.bits || got.events != want.events) && ++mismatches <= 12) {
        ADD_FAILURE() << Hex(a) << " * " << Hex(x) << " + " << Hex(c) << " gives " << Hex(got.bits)
                      << ", exactly rounded " << Hex(want.bits);
      }
    }
  }
  std::printf("Term: %lld results compared with exact rounding, %d mismatches\n", compared,
              mismatches);
}

}  // namespace
