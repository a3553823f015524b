/*
 * Checks the WebAssembly backend inside a running module: pure tables of error numbers and trap
 * texts first, then the services that depend on the host. The trap tests feed FaultOfTrap's record
 * on to StackOverflowIfBeyond, as the two steps are meant to be chained. The memory test really
 * grows the module's linear memory, which stays grown for the tests after it. The module and
 * handle tests take their start-up information themselves before they ask for it.
 */
#include <gtest/gtest.h>
#include <wasi/api.h>

#include <cstring>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "platform/module_lookup.h"
#include "platform/threads.h"
#include "platform/wasm/error_numbers.h"
#include "platform/wasm/system.h"
#include "platform/wasm/traps.h"

namespace matpow::platform {
namespace {

// Several errnos may share one number, so the mapping cannot be turned round: NOSPC and DQUOT both
// give 112, ACCES and PERM both give 5.
TEST(ErrorNumbers, EveryWasiErrnoTheProgramMeetsHasTheOtherBuildsNumber) {
  struct Case {
    __wasi_errno_t error;
    std::uint32_t number;
  };
  const Case cases[] = {
      {__WASI_ERRNO_PIPE, 232}, {__WASI_ERRNO_NOSPC, 112}, {__WASI_ERRNO_DQUOT, 112},
      {__WASI_ERRNO_FBIG, 223}, {__WASI_ERRNO_BADF, 6},    {__WASI_ERRNO_ACCES, 5},
      {__WASI_ERRNO_PERM, 5},   {__WASI_ERRNO_NOENT, 2},   {__WASI_ERRNO_MFILE, 4},
      {__WASI_ERRNO_NFILE, 4},  {__WASI_ERRNO_INVAL, 87},  {__WASI_ERRNO_IO, 1117},
      {__WASI_ERRNO_NOMEM, 8},  {__WASI_ERRNO_XDEV, 31},   {__WASI_ERRNO_CONNRESET, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorNumberFromWasiErrno(c.error), c.number) << c.error;
}

// The engines' own words for each trap: V8 (node, Chrome, Edge), SpiderMonkey (Firefox),
// JavaScriptCore (Safari).
TEST(Traps, EachEnginesTextGivesItsFault) {
  struct Case {
    const char* text;
    FaultKind kind;
    std::uint32_t code;
  };
  // Longer texts match because a row may lie anywhere in them: "integer divide by zero" holds
  // "divide by zero". "indirect call signature mismatch" holds two rows and is decided by the
  // earlier, "signature mismatch"; both carry the same code. The empty text is shorter than every
  // row, so none matches and the defaults stay: kOther with kCodeHostError.
  const Case cases[] = {
      {"memory access out of bounds", FaultKind::kAccessViolation, 0xC0000005},
      {"index out of bounds", FaultKind::kAccessViolation, 0xC0000005},
      {"Out of bounds memory access", FaultKind::kAccessViolation, 0xC0000005},
      {"Maximum call stack size exceeded", FaultKind::kStackOverflow, 0xC00000FD},
      {"too much recursion", FaultKind::kStackOverflow, 0xC00000FD},
      {"Maximum call stack size exceeded.", FaultKind::kStackOverflow, 0xC00000FD},
      {"divide by zero", FaultKind::kIntDivideByZero, 0xC0000094},
      {"remainder by zero", FaultKind::kIntDivideByZero, 0xC0000094},
      {"integer divide by zero", FaultKind::kIntDivideByZero, 0xC0000094},
      {"Division by zero", FaultKind::kIntDivideByZero, 0xC0000094},
      {"divide result unrepresentable", FaultKind::kIntOverflow, 0xC0000095},
      {"integer overflow", FaultKind::kIntOverflow, 0xC0000095},
      {"unreachable", FaultKind::kIllegalInstruction, 0xC000001D},
      {"unreachable executed", FaultKind::kIllegalInstruction, 0xC000001D},
      {"Unreachable code should not be executed", FaultKind::kIllegalInstruction, 0xC000001D},
      {"float unrepresentable in integer range", FaultKind::kOther, kCodeBadConversion},
      {"invalid conversion to integer", FaultKind::kOther, kCodeBadConversion},
      {"Out of bounds Trunc operation", FaultKind::kOther, kCodeBadConversion},
      {"table index is out of bounds", FaultKind::kOther, kCodeBadIndirectCall},
      {"null function or function signature mismatch", FaultKind::kOther, kCodeBadIndirectCall},
      {"indirect call signature mismatch", FaultKind::kOther, kCodeBadIndirectCall},
      {"Cannot read properties of undefined (reading 'x')", FaultKind::kOther, kCodeHostError},
      {"", FaultKind::kOther, kCodeHostError},
  };
  for (const Case& c : cases) {
    const FaultRecord fault = FaultOfTrap(c.text, 0x1A2B);
    EXPECT_EQ(fault.kind, c.kind) << c.text;
    EXPECT_EQ(fault.code, c.code) << c.text;
    EXPECT_EQ(fault.code_address, 0x1A2Bu) << c.text;
    EXPECT_FALSE(fault.accessed_known) << c.text;
  }
}

// A capital letter in a row could never match, since the search folds the host's text to lower
// case but compares the row as it stands.
TEST(Traps, TheTableIsInLowerCase) {
  for (const TrapRow& row : kTrapRows) {
    for (const char* c = row.text; *c != '\0'; ++c)
      EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << row.text;
  }
}

TEST(Traps, AnAccessWithTheStackPointerWrappedBelowZeroIsTheStackRunOut) {
  // The stack fills addresses 0 to 0x100000. A pointer 16 below that top is inside it, and one
  // equal to the top is an empty stack, so both leave the fault alone: the comparison is strict.
  // 0xFFFFF000 is what a pointer 4096 bytes below address 0 wraps to.
  const std::uint32_t stack = 1 << 20;
  const FaultRecord access = FaultOfTrap("memory access out of bounds", 0x40);
  EXPECT_EQ(StackOverflowIfBeyond(access, stack - 16, stack).kind, FaultKind::kAccessViolation);
  EXPECT_EQ(StackOverflowIfBeyond(access, stack, stack).kind, FaultKind::kAccessViolation);
  const FaultRecord wrapped = StackOverflowIfBeyond(access, 0xFFFFF000, stack);
  EXPECT_EQ(wrapped.kind, FaultKind::kStackOverflow);
  EXPECT_EQ(wrapped.code, 0xC00000FDu);
  // Only an access out of bounds: a division by zero stays one, wherever the stack is.
  const FaultRecord divide = FaultOfTrap("divide by zero", 0x40);
  EXPECT_EQ(StackOverflowIfBeyond(divide, 0xFFFFF000, stack).kind, FaultKind::kIntDivideByZero);
}

TEST(MemoryRoom, IsWhatTheLinearMemoryCanStillGrowTo) {
  const std::uint64_t before = SystemMemoryRoom();
  EXPECT_EQ(before % 65536, 0u);
  // Linear memory counts in pages of 64 KiB and ends at 65536 of them, 4 GiB. That product needs
  // 64 bits: in 32 it would wrap to 0. With 256 pages in use, the room is 65280 * 65536 =
  // 4278190080 bytes.
  EXPECT_EQ(before, (std::uint64_t{65536} - __builtin_wasm_memory_size(0)) * 65536);
  // Growing gives the old size in pages, or -1 on failure. The assertion stops the test there, as
  // the room would not have shrunk by two pages.
  ASSERT_NE(__builtin_wasm_memory_grow(0, 2), static_cast<std::size_t>(-1));
  EXPECT_EQ(SystemMemoryRoom(), before - std::uint64_t{2} * 65536);
}

TEST(ModuleLookup, EveryCodeOffsetLiesInTheModuleLoadedAtZero) {
  TakeExecutableInfo();
  EXPECT_STREQ(ExecutableModule().name, "matpow.wasm");
  ModuleInfo module{};
  // With the module's base at 0, a code offset serves as the address unchanged.
  ASSERT_TRUE(FindModule(0x1A2B, &module));
  EXPECT_STREQ(module.name, "matpow.wasm");
  EXPECT_EQ(module.base, 0u);
  EXPECT_FALSE(FindModule(0, &module));  // the host could not tell
}

// Relies on descriptor 9 not being open when the tests run.
TEST(WasiSystem, ADescriptorTheHostDidNotGiveIsNoHandle) {
  WasiSystem system;
  EXPECT_EQ(system.GetFileType(9), FileType::kUnknown);
  EXPECT_EQ(system.GetLastError(), kErrorInvalidHandle);
  // Starts at a value other than 0, so that the check below shows the failed read has cleared it.
  std::uint32_t delivered = 7;
  char byte = 0;
  EXPECT_FALSE(system.ReadFile(9, &byte, 1, &delivered));
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(system.GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(system.WriteFile(9, "x", 1));
  EXPECT_EQ(system.GetLastError(), kErrorInvalidHandle);
}

TEST(WasiSystem, TheStandardHandlesAreTheDescriptorsTheHostGave) {
  TakeStandardHandles();
  WasiSystem system;
  // The test runs with all three; standard output is the test runner's pipe or file.
  EXPECT_EQ(system.GetStdHandle(kStdInputHandle), 0);
  EXPECT_EQ(system.GetStdHandle(kStdOutputHandle), 1);
  EXPECT_EQ(system.GetStdHandle(kStdErrorHandle), 2);
  // Windows numbers its standard handles -10, -11 and -12; -13 is the first number past them.
  EXPECT_EQ(system.GetStdHandle(-13), kInvalidHandle);
  EXPECT_NE(system.GetFileType(1), FileType::kUnknown);
  // An empty write tries the descriptor without adding anything to the runner's output.
  EXPECT_TRUE(system.WriteFile(1, "", 0));
}

TEST(Threads, OneProcessorAndNoThread) {
  EXPECT_EQ(UsableProcessors(), 1);
  // The entry does nothing, and as the start must be refused, there is no thread to join
  // afterwards.
  ThreadStart start{[](void*) {}, nullptr};
  ThreadHandle handle;
  EXPECT_FALSE(StartThread(&start, 1 << 16, &handle));
}

}  // namespace
}  // namespace matpow::platform
