#include "platform/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <initializer_list>

#include "platform/posix/fault_stack.h"

namespace matpow::platform {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));
// The futex is the word itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

long Futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) noexcept {
  return ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), operation, value,
                   nullptr, nullptr, 0);
}

// The thread's stack for the fault handler lies at the top of its own, in this frame: an
// overflow runs into the guard page at the bottom, far below it, and the frame lasts as long
// as the thread runs the entry. Afterwards the thread gets back the one it had (none, or a
// sanitizer's, which the sanitizer releases at the thread's end).
void* Trampoline(void* raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  alignas(16) unsigned char fault_stack[kFaultStackBytes];
  stack_t previous{};
  SetFaultStack(fault_stack, sizeof fault_stack, &previous);
  start->entry(start->argument);
  RestoreFaultStack(previous);
  return nullptr;
}

}  // namespace

std::int32_t UsableProcessors() noexcept {
  // A fixed set covers 1024 processors; a larger machine fails the call, and its process is
  // counted as one processor rather than guessed at.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool StartThread(const ThreadStart* start, std::size_t stack_bytes, ThreadHandle* handle) noexcept {
  // The system takes one pointer; the start is passed as it is.
  void* raw = const_cast<ThreadStart*>(start);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  // The entry's stack and, above it, the fault handler's. Below the system's least a stack
  // size is refused; the least then stands.
  if (::pthread_attr_setstacksize(&attributes, stack_bytes + kFaultStackBytes) != 0) {
    ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
  }
  // A new thread inherits the creator's mask: block everything that can be blocked for it,
  // and give the creator its own mask back. Faults of the thread itself still arrive.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
    ::sigdelset(&all, synchronous);
  }
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int started = ::pthread_create(&thread, &attributes, Trampoline, raw);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  handle->value = 0;
  std::memcpy(&handle->value, &thread, sizeof thread);
  return true;
}

void JoinThread(ThreadHandle handle) noexcept {
  pthread_t thread;
  std::memcpy(&thread, &handle.value, sizeof thread);
  ::pthread_join(thread, nullptr);
}

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // Returns at once when the word no longer holds `expected`, and on a signal.
  Futex(word, FUTEX_WAIT_PRIVATE, expected);
}

void WakeWaiters(std::atomic<std::uint32_t>& word) noexcept {
  Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX);
}

void YieldToSystem() noexcept {}

}  // namespace matpow::platform
