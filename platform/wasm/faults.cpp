// Traps arrive from the host. A trap ends the module's running code with an exception in the
// host, which catches it, puts the call stack back where it was at the start and calls the
// export below with the trap's text and the trapping instruction's code offset (see
// host_contract.md). The program's handler then reports it as any other platform fault.
#include "platform/faults.h"

#include <string_view>

#include "platform/backend.h"
#include "platform/wasm/traps.h"

namespace matpow::platform {
namespace {

FaultHandler fault_handler = nullptr;

// Where the host writes the trap's text.
char trap_text[256];

// Room for the saved call stack of a read that waits (Binaryen's Asyncify, on the web page):
// the host lays out Asyncify's two header words at its start.
alignas(16) unsigned char unwind_buffer[64 * 1024];

// A trap before the program's handler is in place ends the run as the fallback for an
// unknown fault would, with no report.
constexpr std::int32_t kNoHandlerStatus = 255;

}  // namespace

void InstallFaultHandlers(FaultHandler handler) {
  fault_handler = handler;
}

}  // namespace matpow::platform

extern "C" {

__attribute__((export_name("matpow_fault_text"))) char* MatpowFaultText() {
  return matpow::platform::trap_text;
}

__attribute__((export_name("matpow_unwind_buffer"))) unsigned char* MatpowUnwindBuffer() {
  return matpow::platform::unwind_buffer;
}

__attribute__((export_name("matpow_fault"))) void MatpowFault(std::uint32_t code_offset,
                                                              std::uint32_t text_length,
                                                              std::uint32_t stack_pointer) {
  using namespace matpow::platform;
  const std::size_t length = text_length < sizeof trap_text ? text_length : sizeof trap_text;
  FaultRecord fault = FaultOfTrap(std::string_view(trap_text, length), code_offset);
  fault = StackOverflowIfBeyond(fault, stack_pointer, MATPOW_WASM_STACK_BYTES);
  if (fault_handler != nullptr) fault_handler(fault);
  backend::EndProcess(kNoHandlerStatus);
}

}  // extern "C"
