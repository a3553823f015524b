// Faults on purpose, under the program's own start-up and handler, so the tests can see how a
// platform fault is reported. Which fault comes from the first argument.
#include <cstdint>
#include <cstring>
#include <limits>

#include "console/output.h"
#include "errors/check_io.h"
#include "errors/error_kinds.h"
#include "failure/report.h"
#include "platform/threads.h"

namespace {

const char* chosen = "";
volatile std::int32_t divisor = 0;
#if defined(__wasm__)
// Address 0 is ordinary linear memory; the last word of the 32-bit space lies beyond the
// memory a run ever has.
int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{0xFFFFFFF0});
#else
int* volatile nowhere = nullptr;
#endif

volatile int recursion_limit = 1 << 30;  // far beyond any stack

#if defined(__wasm__)
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return 0;
  return Recurse(depth + 1) + frame[0];
}
#else
// Takes the stack a page at a time until it runs out, in one loop without calls: the only
// touches of new stack are the loop's store (or the compiler's probe of each page), so the
// fault comes at one instruction wherever the stack's limit falls. In a recursion of 4 KiB
// frames the limit now and then fell between one frame's store and the next call's push of
// its return address, and the fault moved to the call.
[[gnu::noinline]] int Recurse(int depth) {
  for (; depth < recursion_limit; ++depth) {
    auto* const page = static_cast<volatile char*>(__builtin_alloca(4096));
    page[0] = static_cast<char>(depth);
  }
  return depth;
}
#endif

#if defined(__wasm__)
volatile std::int32_t minus_one = -1;

// No frame in linear memory: only the engine's own call stack runs out. Called through a
// pointer the compiler cannot see through, so that it cannot become a loop.
int RecurseWithoutFrame(int depth);
int (*volatile recurse_without_frame)(int) = RecurseWithoutFrame;
int RecurseWithoutFrame(int depth) {
  if (depth >= recursion_limit) return 0;
  return recurse_without_frame(depth + 1) + depth;
}
#endif

#if !defined(__wasm__)
// The same overflow on a thread started as the workers are, while the main thread waits.
void RecurseOnAThread() {
  const matpow::platform::ThreadStart start{[](void*) { Recurse(0); }, nullptr};
  matpow::platform::ThreadHandle thread;
  if (matpow::platform::StartThread(&start, std::size_t{512} << 10, &thread)) {
    matpow::platform::JoinThread(thread);
  }
}
#endif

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
#if defined(__wasm__)
  } else if (std::strcmp(chosen, "illegal") == 0) {
    __builtin_trap();  // unreachable
  } else if (std::strcmp(chosen, "overflow") == 0) {
    volatile std::int32_t quotient = std::numeric_limits<std::int32_t>::min() / minus_one;
    (void)quotient;
  } else if (std::strcmp(chosen, "native_stack") == 0) {
    RecurseWithoutFrame(0);
  } else if (std::strcmp(chosen, "raise") == 0) {
    matpow::RaiseRangeError();
  }
#else
  } else if (std::strcmp(chosen, "thread_stack") == 0) {
    RecurseOnAThread();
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
#endif
  matpow::HaltProgram(0);
}

void NothingToRelease() noexcept {}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) chosen = argv[1];
  matpow::RunProgram(FaultingLine, NothingToRelease);
}
