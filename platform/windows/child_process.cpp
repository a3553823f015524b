#include "platform/child_process.h"

namespace matpow::platform {

// A child process here would start the program anew rather than continue the test, and a
// job's memory limit counts commit, not address space.
bool CanLimitAddressSpace() noexcept {
  return false;
}

int RunUnderAddressSpaceLimit(std::uint64_t, int (*)()) {
  return -1;
}

}  // namespace matpow::platform
