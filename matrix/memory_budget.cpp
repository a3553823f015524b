#include "matrix/memory_budget.h"

#include "platform/memory.h"

namespace matpow {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kSlackBytes = 64 * kMiB;
constexpr std::uint64_t kSlackDivisor = 32;  // about 3 %

// glibc maps blocks from this size up on their own (its default threshold; it can rise
// later, which only makes a block cheaper than counted here).
constexpr std::uint64_t kMappedBlock = std::uint64_t{128} * 1024;
constexpr std::uint64_t kPage = 4096;

}  // namespace

std::uint64_t UsableBytes(std::uint64_t room) noexcept {
  if (room == MemoryBudget::kUnlimited) return room;
  const std::uint64_t slack = kSlackBytes + room / kSlackDivisor;
  return room > slack ? room - slack : 0;
}

std::uint64_t Footprint(std::size_t bytes) noexcept {
  // glibc's chunk: the size rounded up to 16 with a 16-byte header in front.
  const std::uint64_t chunk = (static_cast<std::uint64_t>(bytes) + 16 + 15) / 16 * 16;
  if (chunk < kMappedBlock) return chunk;
  return (chunk + kPage - 1) / kPage * kPage;
}

MemoryBudget MemoryBudget::FromSystem() noexcept {
  return MemoryBudget(UsableBytes(platform::SystemMemoryRoom()));
}

bool MemoryBudget::Take(std::size_t bytes, std::uint64_t count) noexcept {
  if (remaining_ == kUnlimited) return true;
  const std::uint64_t cost = Footprint(bytes);
  if (count != 0 && cost > remaining_ / count) return false;
  remaining_ -= cost * count;
  return true;
}

}  // namespace matpow
