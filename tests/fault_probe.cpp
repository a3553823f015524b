// Faults on purpose, under the program's own start-up and handler, so the tests can see how a
// platform fault is reported. Which fault comes from the first argument.
#include <cstdint>
#include <cstring>

#include "console/output.h"
#include "errors/check_io.h"
#include "failure/report.h"

namespace {

const char* chosen = "";
volatile std::int32_t divisor = 0;
int* volatile nowhere = nullptr;

volatile int recursion_limit = 1 << 30;  // far beyond any stack

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return 0;
  return Recurse(depth + 1) + frame[0];
}

void FaultingLine() {
  matpow::WriteText(matpow::ConsoleOut, u"before the fault");
  matpow::EndLine(matpow::ConsoleOut);
  matpow::CheckIo();
  if (std::strcmp(chosen, "read") == 0) {
    volatile int value = *nowhere;
    (void)value;
  } else if (std::strcmp(chosen, "write") == 0) {
    *nowhere = 1;
  } else if (std::strcmp(chosen, "divide") == 0) {
    // A trap on x86; ARM64's division gives 0 for a zero divisor and the run goes on.
    volatile std::int32_t quotient = 7 / divisor;
    (void)quotient;
  } else if (std::strcmp(chosen, "stack") == 0) {
    Recurse(0);
  } else if (std::strcmp(chosen, "illegal") == 0) {
#if defined(__aarch64__)
    asm volatile("udf #0");
#else
    asm volatile("ud2");
#endif
  } else if (std::strcmp(chosen, "privileged") == 0) {
#if defined(__aarch64__)
    // The kernel's system control register: reserved for EL1.
    std::uint64_t control;
    asm volatile("mrs %0, sctlr_el1" : "=r"(control));
    (void)control;
#else
    asm volatile("hlt");
#endif
  }
  matpow::HaltProgram(0);
}

void NothingToRelease() noexcept {}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) chosen = argv[1];
  matpow::RunProgram(FaultingLine, NothingToRelease);
}
