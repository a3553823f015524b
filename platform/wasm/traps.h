// What a host's text for a WebAssembly trap stands for. The engines word their traps
// differently (V8 in node, Chrome and Edge; SpiderMonkey in Firefox; JavaScriptCore in
// Safari), so the host hands the text on as it is and the module reads it here, once for all
// hosts.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/faults.h"

namespace matpow::platform {

// The codes of the traps that have no fault kind of their own, in the code's hexadecimal
// digits as "External exception %x" shows them.
inline constexpr std::uint32_t kCodeHostError = 0xE0000000;        // no trap this module knows
inline constexpr std::uint32_t kCodeBadConversion = 0xE0000001;    // a float beyond an integer
inline constexpr std::uint32_t kCodeBadIndirectCall = 0xE0000002;  // a call through the table

struct TrapRow {
  const char* text;  // in lower case; found anywhere in the host's text, in any case
  FaultKind kind;
  std::uint32_t code;  // kOther only
};

// Looked at in order: the first row whose text the host's text holds decides.
inline constexpr TrapRow kTrapRows[] = {
    {"float unrepresentable", FaultKind::kOther, kCodeBadConversion},
    {"invalid conversion to integer", FaultKind::kOther, kCodeBadConversion},
    {"out of bounds trunc", FaultKind::kOther, kCodeBadConversion},
    {"table index", FaultKind::kOther, kCodeBadIndirectCall},
    {"null function", FaultKind::kOther, kCodeBadIndirectCall},
    {"signature mismatch", FaultKind::kOther, kCodeBadIndirectCall},
    {"indirect call", FaultKind::kOther, kCodeBadIndirectCall},
    {"memory access out of bounds", FaultKind::kAccessViolation, 0},
    {"index out of bounds", FaultKind::kAccessViolation, 0},
    {"out of bounds memory access", FaultKind::kAccessViolation, 0},
    {"maximum call stack size exceeded", FaultKind::kStackOverflow, 0},
    {"too much recursion", FaultKind::kStackOverflow, 0},
    {"divide by zero", FaultKind::kIntDivideByZero, 0},
    {"remainder by zero", FaultKind::kIntDivideByZero, 0},
    {"division by zero", FaultKind::kIntDivideByZero, 0},
    {"divide result unrepresentable", FaultKind::kIntOverflow, 0},
    {"integer overflow", FaultKind::kIntOverflow, 0},
    {"unreachable", FaultKind::kIllegalInstruction, 0},
};

// The fault a trap's text stands for, at the trapping instruction's code offset. The
// accessed address of an access out of bounds is not known to the host.
FaultRecord FaultOfTrap(std::string_view text, std::uint32_t code_offset) noexcept;

// The call stack lies at the bottom of linear memory, below `stack_bytes`, and grows down: a
// stack pointer above it at the trap has wrapped below address 0, and the access out of
// bounds that it met is the stack running out.
FaultRecord StackOverflowIfBeyond(FaultRecord fault, std::uint32_t stack_pointer,
                                  std::uint32_t stack_bytes) noexcept;

}  // namespace matpow::platform
