// The product's term a·x + c as the x87 forms it, RN53(RN64(RN64(a·x) + c)), and the events
// that tell its faults, behind one interface: on the x87 its three instructions and the
// status word's sticky flags, elsewhere the software term and the thread's sticky events. The
// product kernels form every term they cannot prove otherwise through it, so that they hold
// no knowledge of which of the two a build has.
#pragma once

#include <cmath>

#include "extended/extended.h"
#include "extended/soft.h"

namespace matpow {

// The events of a term that are faults: an invalid operation (infinity times zero, or
// infinities of opposite sign) and a finite sum that overflowed at its store into a double.
inline constexpr unsigned kTermFaults = kEventInvalid | kEventOverflow;

#if !defined(MATPOW_SOFT_EXTENDED)

// The left factor of a run of terms, in the form the term takes it: on the x87 a register,
// loaded once for every term of a row of the right factor.
using TermFactor = long double;

// RN53(RN64(RN64(a·x) + c)): the product is exact in the 64-bit significand's range and
// rounded once, the sum rounded once to 64 bits, and the store rounds it to a double; the
// x87's control word (64-bit precision, to nearest) makes each instruction one such rounding.
inline double Term(TermFactor a, double x, double c) noexcept {
  return static_cast<double>(a * x + c);
}

#else

using TermFactor = double;

// The same three roundings in integer arithmetic, each argued in soft_core.h.
inline double Term(TermFactor a, double x, double c) noexcept {
  return soft::Term(a, x, c);
}

#endif

// The left factor held for Term.
inline TermFactor HoldFactor(double a) noexcept {
  return a;
}

// The calling thread's sticky events, as the terms leave them. Cleared before a run of terms
// and read after it, they tell whether any of its terms faulted; which one is then found by
// forming the terms again with TermFaultOf.
struct TermEvents {
  static void Clear() noexcept { ClearExtendedEvents(); }
  static bool Faulted() noexcept { return (ExtendedEvents() & kTermFaults) != 0; }
};

// The fault events of one term, from its operands and its result `term`: the operands are
// never NaN (no NaN reaches the matrices, and a product stops at its first fault), so a NaN is
// an invalid operation, and an infinity from finite operands a finite sum that overflowed at
// its store (the exact product of two doubles, below 2^2048, and its sum with a double are far
// inside the extended range, so no earlier step overflows). The same rule holds for the x87
// and the software term, whose events are those of the x87.
inline unsigned TermFaultOf(double a, double x, double c, double term) noexcept {
  if (std::isnan(term)) return kEventInvalid;
  if (std::isinf(term) && !std::isinf(a) && !std::isinf(x) && !std::isinf(c)) {
    return kEventOverflow;
  }
  return 0;
}

}  // namespace matpow
