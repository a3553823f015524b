// How a fuzz target reports a broken property: the condition, and whatever detail the target
// adds, go to standard error, then the process aborts, so that libFuzzer keeps the input and
// the corpus replay of the ordinary test run fails. Nothing of the program and no GoogleTest
// here, so that the fuzz targets of every folder may include it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace matpow::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  std::abort();
}

// The detail of FUZZ_CHECK: none, or the one given.
inline std::string Detail() {
  return {};
}
inline std::string Detail(std::string detail) {
  return detail;
}

}  // namespace matpow::fuzz

// Fails with the text of `condition` unless it holds. The detail, if any, is an expression
// that gives a string; it is worked out only once the condition has failed.
#define FUZZ_CHECK(condition, ...)                                                           \
  do {                                                                                       \
    if (!(condition)) ::matpow::fuzz::Fail(#condition, ::matpow::fuzz::Detail(__VA_ARGS__)); \
  } while (0)
