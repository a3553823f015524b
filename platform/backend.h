// What each system's backend supplies to the neutral part of the platform layer, beyond the
// services the public headers declare. Only the platform layer includes it.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace matpow::platform::backend {

// The real console and file services.
System& RealSystem();

// The real system's WriteFile with its error number: 0, or the number its GetLastError then
// gives (which it gives as well).
std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count);

// Ends the process at once with `status`.
[[noreturn]] void EndProcess(std::int32_t status);

}  // namespace matpow::platform::backend
