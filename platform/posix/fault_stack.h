// The stack that a thread's fault handler runs on: a thread whose own stack has overflowed
// can report it only from another one, and the system keeps one such stack a thread. The
// main thread's is set where the handlers are installed; every thread that StartThread starts
// sets its own, so that a worker's overflow is reported as the main thread's is.
#pragma once

#include <signal.h>

#include <cstddef>

namespace matpow::platform {

// Room to run the handler after the stack itself has overflowed.
inline constexpr std::size_t kFaultStackBytes = std::size_t{64} << 10;

// Makes `stack` the calling thread's stack for the fault handler; *previous, when given, gets
// the one it had, for RestoreFaultStack.
inline void SetFaultStack(void* stack, std::size_t bytes, stack_t* previous) noexcept {
  stack_t ours{};
  ours.ss_sp = stack;
  ours.ss_size = bytes;
  sigaltstack(&ours, previous);
}

inline void RestoreFaultStack(const stack_t& previous) noexcept {
  sigaltstack(&previous, nullptr);
}

}  // namespace matpow::platform
