// What Windows keeps in reserve, a thread, for the handlers of a thread whose stack has
// overflowed: the stack-overflow handler runs there before it moves to a stack of its own. The
// reserve is the thread's own, so the main thread sets it where the handlers are installed and
// every thread that StartThread starts sets it before its entry, so that a worker's overflow is
// reported as the main thread's is.
#pragma once

#include <windows.h>

namespace matpow::platform {

inline constexpr ULONG kStackGuarantee = 64 * 1024;

inline void KeepStackForFaults() noexcept {
  ULONG guarantee = kStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
}

}  // namespace matpow::platform
