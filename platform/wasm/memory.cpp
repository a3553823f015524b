#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/threads.h"

namespace matpow::platform {
namespace {

constexpr std::uint64_t kPageBytes = 65536;

}  // namespace

// The linear memory grows in pages up to the most the module declares (the link's
// --max-memory, given here as MATPOW_WASM_MAX_PAGES): what it can still grow to is the room.
// A host may refuse a grow below that; the allocator's null is then "Out of memory." too.
std::uint64_t SystemMemoryRoom() noexcept {
  const std::uint64_t pages = __builtin_wasm_memory_size(0);
  const std::uint64_t most = MATPOW_WASM_MAX_PAGES;
  return most > pages ? (most - pages) * kPageBytes : 0;
}

// The linear memory has no pages to map: a block is the allocator's, and grows the memory.
void* TakeZeroedPages(std::size_t bytes) noexcept {
  constexpr std::size_t kAlignment = 64;
  const std::size_t size = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (size < bytes) return nullptr;
  // Clearing a block, the matrices' above all, can take a while: what the program has
  // written is passed on first.
  YieldToSystem();
  void* const block = std::aligned_alloc(kAlignment, size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void ReturnPages(void* block, std::size_t /*bytes*/) noexcept {
  std::free(block);
}

// The linear memory has no pages to take.
bool PreparePages(void* /*block*/, std::size_t /*bytes*/) noexcept {
  return false;
}

}  // namespace matpow::platform
