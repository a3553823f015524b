// The platform's faults: an access violation, a stack overflow, an arithmetic trap and the
// like, met by the running thread. Each backend turns its system's report of one into the
// same neutral record and hands it to the program's handler.
#pragma once

#include <cstdint>

namespace matpow::platform {

enum class FaultKind : std::uint8_t {
  kAccessViolation,
  kStackOverflow,
  kPrivilegedInstruction,
  kIntDivideByZero,
  kIntOverflow,
  kArrayBounds,
  kFloatInvalid,  // also an inexact result and a stack check, which trap only when unmasked
  kFloatInexact,
  kFloatStackCheck,
  kFloatDivideByZero,
  kFloatOverflow,
  kFloatUnderflow,
  kFloatDenormal,
  kControlC,  // the console interrupt, where the system raises it as a fault
  kOther,     // anything else: `code` says what
};

struct FaultRecord {
  FaultKind kind = FaultKind::kOther;
  std::uintptr_t code_address = 0;  // the instruction that faulted
  std::uintptr_t accessed = 0;      // access violations: the address accessed
  bool write = false;               // access violations: a write rather than a read
  std::uint32_t code = 0;           // the system's own 32-bit code for the fault
};

// Runs on the faulting thread, perhaps on a stack of its own and inside a signal handler: it
// may use the console services of `System`, nothing that allocates or takes a lock, and it
// must end the process.
using FaultHandler = void (*)(const FaultRecord& fault) noexcept;

// From now on every fault of any thread goes to `handler`.
void InstallFaultHandlers(FaultHandler handler);

}  // namespace matpow::platform
