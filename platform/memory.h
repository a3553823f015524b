// How much memory the system can still give the process.
#pragma once

#include <cstdint>
#include <limits>

namespace matpow::platform {

inline constexpr std::uint64_t kMemoryUnknown = std::numeric_limits<std::uint64_t>::max();

// The bytes the system can give the process now, counted against every limit that applies
// to it (memory and swap or commit still available, the address-space limit), before any
// slack; kMemoryUnknown when the system cannot tell.
std::uint64_t SystemMemoryRoom() noexcept;

}  // namespace matpow::platform
