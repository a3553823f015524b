// What the tests of the matrices share: a fixture that sets the run's environment and
// releases the matrices after each test, the kernel table held to the plain loops, and a run
// of the calling order of the program.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "errors/error_kinds.h"
#include "errors/raise.h"
#include "matrix/matrix.h"
#include "matrix/power.h"
#include "matrix/product_test_support.h"
#include "matrix/reference_product.h"
#include "platform/fpu.h"

namespace matpow::testing {

// Whether the long tests take a sample of their cases: under the sanitizers (the
// MATPOW_SANITIZE build) and under an emulator (MATPOW_EMULATED: the ARM64 build under qemu),
// which make them many times slower.
#if defined(MATPOW_SANITIZED) || defined(MATPOW_EMULATED)
inline constexpr bool kSampled = true;
#else
inline constexpr bool kSampled = false;
#endif

// Whether the tests run under an emulator (qemu, for the ARM64 build), where the tests of the
// largest products take minutes each.
#if defined(MATPOW_EMULATED)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

inline constexpr double kInf = std::numeric_limits<double>::infinity();

class MatricesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFloatingPointEnvironment();
    InstallErrorKinds();
  }
  void TearDown() override { ReleaseMatrices(); }
};

inline std::uint64_t Bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

inline std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  bits.reserve(values.size());
  for (const double value : values) bits.push_back(Bits(value));
  return bits;
}

// The elements of `a`, row after row, as RunSteps takes them.
inline std::vector<Extended> Elements(const reference::Dense& a) {
  return std::vector<Extended>(a.values.begin(), a.values.end());
}

// Whether every row of the kernel table that this processor can run forms what the plain
// loops formed from the same input; `form` gives a row's result. Fails with the first row
// that does not, and how.
template <typename Form>
::testing::AssertionResult EveryKernelGives(const Formed& expected, Form form) {
  for (const Kernel& kernel : kKernels) {
    if (!kernel.available()) continue;
    const std::string difference = DifferenceFromPlainLoops(form(kernel), expected);
    if (!difference.empty())
      return ::testing::AssertionFailure() << kernel.name << ": " << difference;
  }
  return ::testing::AssertionSuccess();
}

// The whole steps, which catch what they raise: only where failures are thrown (see
// errors/raise.h), so not in the WebAssembly build.
#if defined(MATPOW_RAISE_BY_THROW)
// How a run ended: the step at which it failed and the kind raised, or C row after row.
struct Outcome {
  std::string step;  // "create", "store" or "power" at a failure, empty otherwise
  std::string kind;
  std::vector<double> c;
};

// CreateMatrices, StoreElement for `elements` in row order, FormPower, reading C: the order
// in which the program calls them.
inline Outcome RunSteps(std::int32_t n, std::int32_t p, const std::vector<Extended>& elements) {
  Outcome outcome;
  try {
    outcome.step = "create";
    CreateMatrices(n);
    outcome.step = "store";
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        StoreElement(i, j, elements.at(static_cast<std::size_t>(i) * n + j));
      }
    }
    outcome.step = "power";
    FormPower(p);
  } catch (const Exception& failure) {
    outcome.kind = failure.KindName();
    return outcome;
  }
  outcome.step.clear();
  for (std::int32_t i = 0; i < C.n; ++i) {
    for (std::int32_t j = 0; j < C.n; ++j) outcome.c.push_back(C.rows[i][j]);
  }
  return outcome;
}
#endif

}  // namespace matpow::testing
