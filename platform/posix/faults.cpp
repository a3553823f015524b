// Faults arrive as signals. The handler runs on a stack of its own, so that a stack that has
// overflowed can still be reported, reads what the kernel tells of the fault from the signal
// information and the saved registers, and hands the neutral record on.
#include "platform/faults.h"

#include <signal.h>
#include <sys/ucontext.h>

#include <initializer_list>

#include "platform/posix/a64_instructions.h"
#include "platform/posix/fault_stack.h"

namespace matpow::platform {
namespace {

// The main thread's stack for the handler (the threads StartThread starts have their own).
alignas(16) unsigned char alternate_stack[kFaultStackBytes];

FaultHandler fault_handler = nullptr;

// A fault this close below the stack pointer is a push or a call into the guard page below
// the stack: the stack has run out.
constexpr std::uintptr_t kStackReach = std::uintptr_t{64} * 1024;

#if defined(__linux__) && defined(__x86_64__)

// What the saved registers of Linux on x86-64 tell of a fault.

// Page-fault error code bit 1: the access was a write.
constexpr long kPageFaultWrite = 0x2;

std::uintptr_t ProgramCounter(const ucontext_t& context) noexcept {
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
}

std::uintptr_t StackPointer(const ucontext_t& context) noexcept {
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
}

bool WriteAccess(const ucontext_t& context, std::uintptr_t /*accessed*/) noexcept {
  return (context.uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
}

// Whether the instruction at `address` is one that only the kernel may run.
bool PrivilegedCode(std::uintptr_t address) noexcept {
  // The address is the saved instruction pointer, a number; reading the code there needs it
  // as a pointer, and no optimisation is at stake in a fault handler.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* code = reinterpret_cast<const unsigned char*>(address);
  switch (code[0]) {
    case 0xF4:  // hlt
    case 0xFA:  // cli
    case 0xFB:  // sti
    case 0x6C:  // ins, outs
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0xE4:  // in, out
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      return true;
    case 0x0F:
      switch (code[1]) {
        case 0x06:  // clts
        case 0x08:  // invd
        case 0x09:  // wbinvd
        case 0x20:  // mov to and from control and debug registers
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x30:  // wrmsr
        case 0x32:  // rdmsr
          return true;
        case 0x00:  // lldt, ltr
          return ((code[2] >> 3) & 7) == 2 || ((code[2] >> 3) & 7) == 3;
        case 0x01: {  // lgdt, lidt, lmsw, invlpg
          const int reg = (code[2] >> 3) & 7;
          return (code[2] >> 6) != 3 && (reg == 2 || reg == 3 || reg == 6 || reg == 7);
        }
        default:
          return false;
      }
    default:
      return false;
  }
}

// The processor reports a privileged instruction as a general protection fault, which
// reaches the process as a SIGSEGV from the kernel itself (SI_KERNEL) with no address; an
// access beyond the canonical addresses does the same, so the instruction tells the two apart.
bool PrivilegedFault(int signal_number, const siginfo_t& info, std::uintptr_t pc) noexcept {
  return signal_number == SIGSEGV && info.si_code == SI_KERNEL && PrivilegedCode(pc);
}

#elif defined(__linux__) && defined(__aarch64__)

// What the saved registers of Linux on ARM64 tell of a fault.

std::uintptr_t ProgramCounter(const ucontext_t& context) noexcept {
  return static_cast<std::uintptr_t>(context.uc_mcontext.pc);
}

std::uintptr_t StackPointer(const ucontext_t& context) noexcept {
  return static_cast<std::uintptr_t>(context.uc_mcontext.sp);
}

// The instruction word at a code address. The address is the saved program counter, a
// number; reading the code there needs it as a pointer.
std::uint32_t InstructionAt(std::uintptr_t address) noexcept {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return *reinterpret_cast<const std::uint32_t*>(address);
}

// A write when the syndrome says so (WnR of a data abort); without a syndrome, when the
// instruction at the program counter is one that writes. A fetch of the instruction itself
// (the fault address is the program counter) reads, and the code is not read then.
bool WriteAccess(const ucontext_t& context, std::uintptr_t accessed) noexcept {
  std::uint64_t syndrome;
  if (A64FaultSyndrome(context.uc_mcontext.__reserved, sizeof context.uc_mcontext.__reserved,
                       &syndrome)) {
    return A64SyndromeWrite(syndrome);
  }
  const std::uintptr_t pc = ProgramCounter(context);
  return accessed != pc && A64WritesMemory(InstructionAt(pc));
}

// An instruction of a higher level is undefined for the program and arrives as an illegal
// instruction (SIGILL, ILL_ILLOPC) like any other: the instruction itself tells the two apart.
bool PrivilegedFault(int signal_number, const siginfo_t& /*info*/, std::uintptr_t pc) noexcept {
  return signal_number == SIGILL && A64Privileged(InstructionAt(pc));
}

#else
#error "no fault decoding for this system and processor: add it here"
#endif

FaultKind FloatingPointKind(int code) noexcept {
  switch (code) {
    case FPE_INTDIV:
      return FaultKind::kIntDivideByZero;
    case FPE_INTOVF:
      return FaultKind::kIntOverflow;
    case FPE_FLTDIV:
      return FaultKind::kFloatDivideByZero;
    case FPE_FLTOVF:
      return FaultKind::kFloatOverflow;
    case FPE_FLTUND:
      return FaultKind::kFloatUnderflow;
    case FPE_FLTRES:
      return FaultKind::kFloatInexact;
    case FPE_FLTSUB:
      return FaultKind::kArrayBounds;
    default:
      return FaultKind::kFloatInvalid;
  }
}

void OnSignal(int signal_number, siginfo_t* info, void* raw_context) {
  const auto& context = *static_cast<const ucontext_t*>(raw_context);
  FaultRecord fault;
  fault.code_address = ProgramCounter(context);
  const auto accessed = reinterpret_cast<std::uintptr_t>(info->si_addr);
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS: {
      // From a little above the stack pointer (a store into the frame just made) down to
      // kStackReach below it (a push or a call, or a frame larger than a page).
      const std::uintptr_t sp = StackPointer(context);
      if (signal_number == SIGSEGV && accessed <= sp + 64 && accessed + kStackReach > sp) {
        fault.kind = FaultKind::kStackOverflow;
        break;
      }
      if (PrivilegedFault(signal_number, *info, fault.code_address)) {
        fault.kind = FaultKind::kPrivilegedInstruction;
        break;
      }
      fault.kind = FaultKind::kAccessViolation;
      fault.accessed = accessed;
      fault.write = WriteAccess(context, accessed);
      break;
    }
    case SIGFPE:
      fault.kind = FloatingPointKind(info->si_code);
      break;
    case SIGILL:
      fault.kind =
          info->si_code == ILL_PRVOPC || PrivilegedFault(signal_number, *info, fault.code_address)
              ? FaultKind::kPrivilegedInstruction
              : FaultKind::kIllegalInstruction;
      break;
    default:
      break;
  }
  fault.code = CodeOf(fault.kind);
  fault_handler(fault);
}

}  // namespace

void InstallFaultHandlers(FaultHandler handler) {
  fault_handler = handler;
  SetFaultStack(alternate_stack, sizeof alternate_stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
}

}  // namespace matpow::platform
