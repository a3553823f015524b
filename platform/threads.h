// Threads and the processors they may run on, for sharing one computation among the cores.
// Nothing here reads an argument, a variable or a file: the answers come from the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace matpow::platform {

// The processors this process may run on: its affinity, so that a process confined to some
// of the machine's processors counts only those. At least 1.
std::int32_t UsableProcessors() noexcept;

// A started thread, as the system knows it.
struct ThreadHandle {
  std::uintptr_t value = 0;
};

// What a thread runs: entry(argument). Kept by the caller until the thread has ended, so that
// starting a thread allocates nothing (a first allocation in a new thread can make the C
// library map a whole arena for it).
struct ThreadStart {
  void (*entry)(void* argument);
  void* argument;
};

// Starts start->entry(start->argument) on a new thread whose stack holds at least
// `stack_bytes`. False when the system cannot start it; nothing is left behind then. The thread
// starts with every asynchronous signal blocked (a POSIX notion): signals meant for the process go
// to the threads that were there before. The floating-point environment is the thread's own
// business: a new thread may start with another one.
bool StartThread(const ThreadStart* start, std::size_t stack_bytes, ThreadHandle* handle) noexcept;

// Waits until the thread has returned from its entry, then releases what it held.
void JoinThread(ThreadHandle handle) noexcept;

// Sleeps while `word` holds `expected`; may also return without a change, so callers look
// again. The system's own wait on an address (a futex, WaitOnAddress): no lock, and nothing
// to lose between the look and the sleep.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Wakes every thread waiting on `word`, after its owner has changed it.
void WakeWaiters(std::atomic<std::uint32_t>& word) noexcept;

// Gives the system a turn before a stretch of work that neither writes nor reads for a
// while (a power, the clearing of a large block). A host that groups the program's
// hand-overs of output (the web page's worker) passes on what it still holds, so nothing
// handed over waits for the work's end; elsewhere the output is with the system already,
// and this does nothing.
void YieldToSystem() noexcept;

// One step of a spin on a word that another thread will change: tells the processor so
// (x86's pause, ARM's yield), which frees the core's other hyperthread and saves power;
// nothing where the processor has no such hint.
inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace matpow::platform
