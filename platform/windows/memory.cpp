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

}  // namespace matpow::platform
