// The memory the matrices may take. On Linux an allocation can succeed and the process be
// killed later, when its pages are first touched; so every block is accounted against what
// the system can really give this process, and a dimension too large for the machine fails
// with EOutOfMemory while the matrices are created instead of ending the run mid-way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace matpow {

class MemoryBudget {
 public:
  static constexpr std::uint64_t kUnlimited = platform::kMemoryUnknown;

  explicit MemoryBudget(std::uint64_t bytes) noexcept : remaining_(bytes) {}

  // What the system can give now (platform::SystemMemoryRoom), less some slack so that the
  // run can still finish.
  static MemoryBudget FromSystem() noexcept;

  // Accounts `count` blocks of `bytes` each as the allocator will hold them; false when
  // they do not all fit, in which case nothing is taken.
  bool Take(std::size_t bytes, std::uint64_t count = 1) noexcept;

  std::uint64_t Remaining() const noexcept { return remaining_; }

 private:
  std::uint64_t remaining_;
};

// The pieces of FromSystem, apart for the tests.

// `room` less the slack kept for the rest of the run: a few percent and some MiB.
std::uint64_t UsableBytes(std::uint64_t room) noexcept;

// What a block of `bytes` costs the process: the allocator's header and rounding, and whole
// pages for the large blocks that it maps on their own.
std::uint64_t Footprint(std::size_t bytes) noexcept;

}  // namespace matpow
