// Platform faults end the run with a report in the same form as every other failure. The
// handler may run inside a signal handler, where the exit sequence cannot run safely: it
// composes the report in a fixed buffer, writes out the pending standard output and the
// report through the same console services as everything else, and ends the process with
// status 1.
#include "platform/faults.h"

#include <cstring>

#include "console/output.h"
#include "console/text_stream.h"
#include "errors/error_kinds.h"
#include "failure/report.h"
#include "platform/module_lookup.h"
#include "platform/process.h"

namespace matpow {
namespace {

KindId KindOf(platform::FaultKind fault) noexcept {
  using platform::FaultKind;
  switch (fault) {
    case FaultKind::kAccessViolation:
      return KindId::kEAccessViolation;
    case FaultKind::kStackOverflow:
      return KindId::kEStackOverflow;
    case FaultKind::kPrivilegedInstruction:
      return KindId::kEPrivilege;
    case FaultKind::kIntDivideByZero:
      return KindId::kEDivByZero;
    case FaultKind::kIntOverflow:
      return KindId::kEIntOverflow;
    case FaultKind::kArrayBounds:
      return KindId::kERangeError;
    case FaultKind::kFloatInvalid:
    case FaultKind::kFloatInexact:
    case FaultKind::kFloatStackCheck:
      return KindId::kEInvalidOp;
    case FaultKind::kFloatDivideByZero:
      return KindId::kEZeroDivide;
    case FaultKind::kFloatOverflow:
      return KindId::kEOverflow;
    case FaultKind::kFloatUnderflow:
    case FaultKind::kFloatDenormal:
      return KindId::kEUnderflow;
    case FaultKind::kControlC:
      return KindId::kEControlC;
    case FaultKind::kIllegalInstruction:
    case FaultKind::kOther:
      break;
  }
  return KindId::kEExternalException;
}

// Appends to a terminated text, cutting it at `capacity`.
void Append(char* out, std::size_t capacity, const char* text) noexcept {
  std::size_t length = std::strlen(out);
  while (*text != '\0' && length + 1 < capacity) out[length++] = *text++;
  out[length] = '\0';
}

void AppendHex(char* out, std::size_t capacity, std::uint64_t value, int digits) noexcept {
  char hex[17];
  int at = 0;
  for (int i = digits - 1; i >= 0; --i) hex[at++] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  hex[at] = '\0';
  Append(out, capacity, hex);
}

// The message of a fault: the kind's own, but for an access violation, which tells where it
// happened and what it touched, and any other fault, which gives the system's code.
void FaultMessage(const platform::FaultRecord& fault, const KindInfo& kind, char* out,
                  std::size_t capacity) noexcept {
  out[0] = '\0';
  switch (kind.id) {
    case KindId::kEAccessViolation: {
      Append(out, capacity, "Access violation at address ");
      AppendHex(out, capacity, fault.code_address, kRawAddressDigits);
      platform::ModuleInfo module{};
      if (platform::FindModule(fault.code_address, &module)) {
        Append(out, capacity, " in module '");
        Append(out, capacity, module.name);
        Append(out, capacity, "'");
      }
      // A system that cannot tell what was accessed (a WebAssembly host) ends the message
      // with the place of the fault.
      if (!fault.accessed_known) return;
      Append(out, capacity, fault.write ? ". Write" : ". Read");
      Append(out, capacity, " of address ");
      AppendHex(out, capacity, fault.accessed, kRawAddressDigits);
      return;
    }
    case KindId::kEExternalException: {
      Append(out, capacity, kind.message);
      Append(out, capacity, " ");
      int digits = 1;
      while (digits < 8 && (fault.code >> (4 * digits)) != 0) ++digits;
      AppendHex(out, capacity, fault.code, digits);
      return;
    }
    default:
      Append(out, capacity, kind.message);
      return;
  }
}

void ReportFault(const platform::FaultRecord& fault) noexcept {
  const KindInfo& kind = Info(KindOf(fault.kind));
  // Outside the installed kinds a fault takes the fallback path with its number.
  if (!ErrorKindsInstalled()) {
    WriteFallbackLine(kind.fallback, fault.code_address);
    platform::ExitProcess(kind.fallback);
  }
  char message[192];
  FaultMessage(fault, kind, message, sizeof message);
  const ReportedLocation where = LocateFailure(fault.code_address);
  char text[1024];
  const std::size_t length =
      ComposeReport(text, sizeof text, kind.name, where.module, where.offset, message);
  // Output written before the fault reaches standard output before the report.
  WriteOutPending(ConsoleOut);
  WriteReport(text, length);
  platform::ExitProcess(1);
}

}  // namespace

void InstallFaultHandlers() {
  platform::InstallFaultHandlers(ReportFault);
}

}  // namespace matpow
