// Faults arrive as structured exceptions. A stack overflow is taken by a vectored handler,
// the only one that sees it with any stack left: it moves to a stack of its own before the
// program's handler runs. Every other fault reaches the unhandled-exception filter, on the
// faulting thread's own stack, after every frame (the C++ runtime's among them) has declined
// it. Exceptions that are not faults, such as a C++ throw, pass through untouched.
#include "platform/faults.h"

#include <windows.h>

#include "platform/fpu.h"
#include "platform/windows/stack_guarantee.h"

namespace matpow::platform {
namespace {

FaultHandler fault_handler = nullptr;

// The stack the report runs on after a stack overflow, and the record it is given there.
alignas(16) unsigned char own_stack[64 * 1024];
FaultRecord overflow_record;

// The kind of a fault from its code; any code without a kind of its own is reported as itself.
FaultKind KindOf(DWORD code) noexcept {
  for (int kind = 0; kind < static_cast<int>(FaultKind::kOther); ++kind) {
    if (CodeOf(static_cast<FaultKind>(kind)) == code) return static_cast<FaultKind>(kind);
  }
  return FaultKind::kOther;
}

// Whether a code is a fault of the program rather than an exception some runtime raises for
// its own purposes and handles itself (a C++ throw, a thread's name for a debugger): only
// codes of the error severity (the top two bits set) that the system itself defines.
bool IsFault(DWORD code) noexcept {
  constexpr DWORD kSeverityError = 0xC0000000;
  constexpr DWORD kCustomerBit = 0x20000000;
  return (code & kSeverityError) == kSeverityError && (code & kCustomerBit) == 0;
}

FaultRecord RecordOf(const EXCEPTION_RECORD& exception) noexcept {
  FaultRecord record;
  record.code = exception.ExceptionCode;
  record.kind = KindOf(exception.ExceptionCode);
  record.code_address = reinterpret_cast<std::uintptr_t>(exception.ExceptionAddress);
  if (record.kind == FaultKind::kAccessViolation && exception.NumberParameters >= 2) {
    // 0 is a read; a write (1) and the execution of data (8) are reported as writes.
    record.write = exception.ExceptionInformation[0] != 0;
    record.accessed = static_cast<std::uintptr_t>(exception.ExceptionInformation[1]);
  }
  return record;
}

// The program's handler for the saved record, entered on the stack of its own.
[[noreturn]] void ReportOverflow() {
  fault_handler(overflow_record);
  __builtin_unreachable();
}

// Rather than run the handler here, on the little stack left, the faulting thread is sent on
// to ReportOverflow on the stack of its own, as if called there: the home area for its
// register arguments and a null return address (which also ends a walk of the stack) lie
// above it, and the stack is aligned as a function entry expects.
LONG CALLBACK OnStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  overflow_record = RecordOf(*pointers->ExceptionRecord);
  const auto top = reinterpret_cast<std::uintptr_t>(own_stack + sizeof own_stack);
  CONTEXT& context = *pointers->ContextRecord;
  context.Rsp = top - 32 - 8;
  *reinterpret_cast<std::uint64_t*>(context.Rsp) = 0;
  context.Rip = reinterpret_cast<std::uintptr_t>(&ReportOverflow);
  return EXCEPTION_CONTINUE_EXECUTION;
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  if (!IsFault(exception.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  // A handler entered from an x87 fault still has the faulting state: clear it first.
  SetFloatingPointEnvironment();
  fault_handler(RecordOf(exception));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallFaultHandlers(FaultHandler handler) {
  fault_handler = handler;
  KeepStackForFaults();
  ::AddVectoredExceptionHandler(1, OnStackOverflow);
  ::SetUnhandledExceptionFilter(OnUnhandled);
}

}  // namespace matpow::platform
