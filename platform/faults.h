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
  kIllegalInstruction,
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
  bool accessed_known = true;       // access violations: whether the system tells `accessed`
  std::uint32_t code = 0;           // the 32-bit code of the fault, in Windows' numbering
};

// The codes Windows gives these faults; a backend of another system gives its faults the
// same codes, so that a report reads the same on every system.
constexpr std::uint32_t CodeOf(FaultKind kind) noexcept {
  switch (kind) {
    case FaultKind::kAccessViolation:
      return 0xC0000005;
    case FaultKind::kStackOverflow:
      return 0xC00000FD;
    case FaultKind::kPrivilegedInstruction:
      return 0xC0000096;
    case FaultKind::kIllegalInstruction:
      return 0xC000001D;
    case FaultKind::kIntDivideByZero:
      return 0xC0000094;
    case FaultKind::kIntOverflow:
      return 0xC0000095;
    case FaultKind::kArrayBounds:
      return 0xC000008C;
    case FaultKind::kFloatInvalid:
      return 0xC0000090;
    case FaultKind::kFloatInexact:
      return 0xC000008F;
    case FaultKind::kFloatStackCheck:
      return 0xC0000092;
    case FaultKind::kFloatDivideByZero:
      return 0xC000008E;
    case FaultKind::kFloatOverflow:
      return 0xC0000091;
    case FaultKind::kFloatUnderflow:
      return 0xC0000093;
    case FaultKind::kFloatDenormal:
      return 0xC000008D;
    case FaultKind::kControlC:
      return 0xC000013A;
    case FaultKind::kOther:
      break;
  }
  return 0;
}

// Runs on the faulting thread, perhaps on a stack of its own and inside a signal handler: it
// may use the console services of `System`, nothing that allocates or takes a lock, and it
// must end the process.
using FaultHandler = void (*)(const FaultRecord& fault) noexcept;

// From now on every fault of any thread goes to `handler`.
void InstallFaultHandlers(FaultHandler handler);

}  // namespace matpow::platform
