/*
 * Turns a host's trap text into a fault record by searching it for each row of kTrapRows in turn,
 * ignoring ASCII case. A second step takes such a record, and with the stack pointer at the trap
 * may turn its access violation into a stack overflow.
 */
#include "platform/wasm/traps.h"

namespace matpow::platform {
namespace {

char Lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `lower_part` has to come in lower case already.
bool Holds(std::string_view text, std::string_view lower_part) noexcept {
  if (lower_part.size() > text.size()) return false;
  for (std::size_t at = 0; at + lower_part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < lower_part.size() && Lower(text[at + i]) == lower_part[i]) ++i;
    if (i == lower_part.size()) return true;
  }
  return false;
}

}  // namespace

FaultRecord FaultOfTrap(std::string_view text, std::uint32_t code_offset) noexcept {
  FaultRecord fault;
  fault.kind = FaultKind::kOther;
  fault.code = kCodeHostError;
  for (const TrapRow& row : kTrapRows) {
    if (Holds(text, row.text)) {
      fault.kind = row.kind;
      // A row with a kind of its own carries 0, so its code comes from CodeOf.
      fault.code = row.kind == FaultKind::kOther ? row.code : CodeOf(row.kind);
      break;
    }
  }
  fault.code_address = code_offset;
  fault.accessed_known = false;
  return fault;
}

FaultRecord StackOverflowIfBeyond(FaultRecord fault, std::uint32_t stack_pointer,
                                  std::uint32_t stack_bytes) noexcept {
  if (fault.kind == FaultKind::kAccessViolation && stack_pointer > stack_bytes) {
    fault.kind = FaultKind::kStackOverflow;
    fault.code = CodeOf(fault.kind);
  }
  return fault;
}

}  // namespace matpow::platform
