// How much memory the system can still give the process, and the pages of the matrices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace matpow::platform {

inline constexpr std::uint64_t kMemoryUnknown = std::numeric_limits<std::uint64_t>::max();

// The bytes the system can give the process now, counted against every limit that applies
// to it (memory and swap or commit still available, the address-space limit), before any
// slack; kMemoryUnknown when the system cannot tell.
std::uint64_t SystemMemoryRoom() noexcept;

// A block of `bytes` (at least 1), every byte zero, aligned to 64 bytes, taken from the
// system's pages directly and, where the system has them, backed by large pages: the
// matrices touch every page they hold, and on small pages each first touch is a fault of
// its own (about 6,000 for the three matrices of dimension 1000). nullptr when the system
// refuses.
void* TakeZeroedPages(std::size_t bytes) noexcept;
// Gives back a block of TakeZeroedPages, with the same `bytes`; nullptr is skipped.
void ReturnPages(void* block, std::size_t bytes) noexcept;

// Has the system give every page of a block of TakeZeroedPages now, in one call, rather than
// at each page's first touch; whether it can is the result. The contents do not change, so
// other threads may read and write the block meanwhile.
bool PreparePages(void* block, std::size_t bytes) noexcept;

}  // namespace matpow::platform
