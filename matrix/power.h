// The power's own state beside the three matrices: the saved earlier power that lets the
// step sequence stop early. Matrix creation and release call these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matrix/memory_budget.h"

namespace matpow::power {

// Takes the saved copy for dimension n from what the budget has left after the matrices. It
// is optional: refused by the budget or by the allocator, it is simply not there.
void ReserveSavedPower(std::int32_t n, MemoryBudget& budget) noexcept;

void ReleaseSavedPower() noexcept;

// The saved copy's block and its bytes for platform::PreparePages; a null block when there is
// none.
struct Pages {
  void* block;
  std::size_t bytes;
};
Pages SavedPowerPages() noexcept;

}  // namespace matpow::power
