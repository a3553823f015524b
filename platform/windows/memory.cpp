#include "platform/memory.h"

#include <windows.h>

#include <algorithm>

namespace matpow::platform {

std::uint64_t SystemMemoryRoom() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status) == FALSE) return kMemoryUnknown;
  // Windows commits what a block may ever touch when it is allocated, so the commit still
  // available is the limit; the address space left can only be smaller on a small system.
  return std::min<std::uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
}

// Committed pages come zeroed and aligned to 64 KiB. Large pages would need a privilege that
// an ordinary account does not hold, so a block keeps the small ones.
void* TakeZeroedPages(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReturnPages(void* block, std::size_t /*bytes*/) noexcept {
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

// Demand-zero pages have no call that takes them without touching them.
bool PreparePages(void* /*block*/, std::size_t /*bytes*/) noexcept {
  return false;
}

}  // namespace matpow::platform
