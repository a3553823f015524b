#include "platform/threads.h"

#include <windows.h>

#include <new>

namespace matpow::platform {
namespace {

static_assert(sizeof(HANDLE) <= sizeof(std::uintptr_t));

// CreateThread takes one pointer; the pair is handed over in a block the thread frees.
struct Start {
  ThreadEntry entry;
  void* argument;
};

DWORD WINAPI Trampoline(LPVOID raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.entry(start.argument);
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

bool StartThread(ThreadEntry entry, void* argument, std::size_t stack_bytes,
                 ThreadHandle* handle) noexcept {
  auto* start = new (std::nothrow) Start{entry, argument};
  if (start == nullptr) return false;
  // Windows has no signals to block; the size is the stack's reservation, committed as used.
  HANDLE thread = CreateThread(nullptr, stack_bytes, Trampoline, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  handle->value = reinterpret_cast<std::uintptr_t>(thread);
  return true;
}

void JoinThread(ThreadHandle handle) noexcept {
  HANDLE thread = reinterpret_cast<HANDLE>(handle.value);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace matpow::platform
