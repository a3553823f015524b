// The power's progress, to the host: an import of the program's own, which the node runner
// takes and drops, and the page's worker shows (see host_contract.md).
#include "platform/progress.h"

// Doubles carry the counts whole (a power has fewer than 2^31 products) and pass to the host
// as plain numbers, where 64-bit integers would need BigInts.
extern "C" __attribute__((import_module("matpow"), import_name("progress"))) void matpow_progress(
    double done, double total);

namespace matpow::platform {

void TellProgress(std::int64_t done, std::int64_t total) noexcept {
  matpow_progress(static_cast<double>(done), static_cast<double>(total));
}

}  // namespace matpow::platform
