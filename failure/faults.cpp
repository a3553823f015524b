// Platform faults end the run with a report in the same form as every other failure. A
// signal handler cannot run the whole exit sequence safely, so it composes the report in a
// fixed buffer, writes out the pending standard output and the report with plain writes, and
// ends the process with status 1.
#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "console/text_stream.h"
#include "failure/report.h"
#include "platform/module_lookup.h"

namespace matpow {
namespace {

// Room to run the handler after the stack itself has overflowed.
alignas(16) unsigned char alternate_stack[64 * 1024];

void WriteFully(int fd, const char* bytes, std::size_t count) noexcept {
  while (count > 0) {
    const ssize_t put = write(fd, bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void Hex16(char* out, std::uint64_t value) noexcept {
  for (int i = 15; i >= 0; --i) {
    out[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  out[16] = '\0';
}

void Append(char* out, std::size_t capacity, const char* text) noexcept {
  std::size_t length = std::strlen(out);
  while (*text != '\0' && length + 1 < capacity) out[length++] = *text++;
  out[length] = '\0';
}

struct Fault {
  const char* kind;
  char message[192];
};

Fault Classify(int signal_number, const siginfo_t* info, const ucontext_t* context,
               std::uintptr_t location) noexcept {
  Fault fault{"EExternalException", ""};
  const auto accessed = reinterpret_cast<std::uintptr_t>(info->si_addr);
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS: {
      const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
      // A push or call into the guard page below the stack: the stack has run out.
      if (signal_number == SIGSEGV && accessed <= sp + 64 &&
          sp - accessed < std::uintptr_t{64} * 1024) {
        fault.kind = "EStackOverflow";
        Append(fault.message, sizeof fault.message, "Stack overflow");
        break;
      }
      fault.kind = "EAccessViolation";
      const bool write_access = (context->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;
      char hex[17];
      Append(fault.message, sizeof fault.message, "Access violation at address ");
      Hex16(hex, location);
      Append(fault.message, sizeof fault.message, hex);
      if (platform::InExecutable(location)) {
        Append(fault.message, sizeof fault.message, " in module '");
        Append(fault.message, sizeof fault.message, platform::ExecutableModule().name);
        Append(fault.message, sizeof fault.message, "'");
      }
      Append(fault.message, sizeof fault.message, write_access ? ". Write" : ". Read");
      Append(fault.message, sizeof fault.message, " of address ");
      Hex16(hex, accessed);
      Append(fault.message, sizeof fault.message, hex);
      break;
    }
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          fault = {"EDivByZero", "Division by zero"};
          break;
        case FPE_INTOVF:
          fault = {"EIntOverflow", "Integer overflow"};
          break;
        case FPE_FLTDIV:
          fault = {"EZeroDivide", "Floating point division by zero"};
          break;
        case FPE_FLTOVF:
          fault = {"EOverflow", "Floating point overflow"};
          break;
        case FPE_FLTUND:
          fault = {"EUnderflow", "Floating point underflow"};
          break;
        default:
          fault = {"EInvalidOp", "Invalid floating point operation"};
          break;
      }
      break;
    case SIGILL:
      fault = {"EPrivilege", "Privileged instruction"};
      break;
    default:
      break;
  }
  return fault;
}

void OnFault(int signal_number, siginfo_t* info, void* raw_context) {
  const auto* context = static_cast<const ucontext_t*>(raw_context);
  const auto location = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
  const Fault fault = Classify(signal_number, info, context, location);
  ReportedLocation where{};
  if (platform::InExecutable(location)) {
    std::memcpy(where.module, platform::ExecutableModule().name, sizeof where.module);
    where.offset = static_cast<std::uint32_t>(location - platform::ExecutableModule().base);
  } else {
    where = LocateFailure(location);
  }
  char text[1024];
  const std::size_t length =
      ComposeReport(text, sizeof text, fault.kind, where.module, where.offset, fault.message);
  // Output written before the fault reaches standard output before the report.
  if (ConsoleOut.mode == StreamMode::kOutput && ConsoleOut.pending > 0 && ConsoleOut.handle >= 0) {
    WriteFully(static_cast<int>(ConsoleOut.handle),
               reinterpret_cast<const char*>(ConsoleOut.buffer),
               static_cast<std::size_t>(ConsoleOut.pending));
    ConsoleOut.pending = 0;
  }
  WriteFully(2, text, length);
  WriteFully(2, "\r\n", 2);
  _exit(1);
}

}  // namespace

void InstallFaultHandlers() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
}

}  // namespace matpow
