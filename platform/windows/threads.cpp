#include "platform/threads.h"

#include <windows.h>

#include "platform/windows/stack_guarantee.h"

namespace matpow::platform {
namespace {

static_assert(sizeof(HANDLE) <= sizeof(std::uintptr_t));
// The waits compare the word itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

DWORD WINAPI Trampoline(LPVOID raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  KeepStackForFaults();
  start->entry(start->argument);
  return 0;
}

}  // namespace

std::int32_t UsableProcessors() noexcept {
  // The mask covers the process's processor group, at most 64 processors.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0) return 1;
  std::int32_t count = 0;
  for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++count;
  return count > 0 ? count : 1;
}

bool StartThread(const ThreadStart* start, std::size_t stack_bytes, ThreadHandle* handle) noexcept {
  // The system takes one pointer; the start is passed as it is.
  void* raw = const_cast<ThreadStart*>(start);
  // Windows has no signals to block; the size is the stack's reservation, committed as used,
  // with the reserve for the fault handlers above what was asked for.
  HANDLE thread = CreateThread(nullptr, stack_bytes + kStackGuarantee, Trampoline, raw,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  handle->value = reinterpret_cast<std::uintptr_t>(thread);
  return true;
}

void JoinThread(ThreadHandle handle) noexcept {
  HANDLE thread = reinterpret_cast<HANDLE>(handle.value);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // The address is only compared and waited on, never written through.
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &expected, sizeof expected,
                INFINITE);
}

void WakeWaiters(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressAll(&word);
}

void YieldToSystem() noexcept {}

}  // namespace matpow::platform
