// For tests: a child process under a limit of its address space, to see the program's
// accounting of memory meet the system's own refusal.
#pragma once

#include <cstdint>

namespace matpow::platform {

// Whether this system can run RunUnderAddressSpaceLimit: whether a limit that a process sets
// takes effect (not under an emulator that keeps the limits for itself).
bool CanLimitAddressSpace() noexcept;

// Runs `body` in a child process whose address space is limited to `bytes`, and gives its
// result as the child's exit status (0 to 255), 100 + the signal for a child that a signal
// ended, or -1 when the child could not be run.
int RunUnderAddressSpaceLimit(std::uint64_t bytes, int (*body)());

}  // namespace matpow::platform
