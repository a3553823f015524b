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
    volatile std::int32_t quotient = 7 / divisor;
    (void)quotient;
  } else if (std::strcmp(chosen, "stack") == 0) {
    Recurse(0);
  } else if (std::strcmp(chosen, "illegal") == 0) {
    asm volatile("ud2");
  } else if (std::strcmp(chosen, "privileged") == 0) {
    asm volatile("hlt");
  }
  matpow::HaltProgram(0);
}

void NothingToRelease() noexcept {}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) chosen = argv[1];
  matpow::RunProgram(FaultingLine, NothingToRelease);
}
