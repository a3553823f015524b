#include "platform/child_process.h"

namespace matpow::platform {

// A module cannot start another process.
bool CanLimitAddressSpace() noexcept {
  return false;
}

int RunUnderAddressSpaceLimit(std::uint64_t /*bytes*/, int (* /*body*/)()) {
  return -1;
}

}  // namespace matpow::platform
