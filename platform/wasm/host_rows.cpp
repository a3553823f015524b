#include "platform/host_rows.h"

#include <algorithm>

extern "C" {
__attribute__((import_module("matpow"), import_name("rows_workers"))) std::int32_t
matpow_rows_workers();
__attribute__((import_module("matpow"), import_name("rows_every_product"))) std::int32_t
matpow_rows_every_product();
// May unwind and rewind the module (Asyncify) in a host that waits for its workers' messages.
__attribute__((import_module("matpow"), import_name("share_rows"))) std::int32_t matpow_share_rows(
    const double* const* left, const double* const* right, double* const* out, std::int32_t n,
    std::int32_t r0, std::int32_t r1, std::int32_t skipping, std::int32_t workers,
    matpow::platform::HostRowsFault* found);
}

namespace matpow::platform {

namespace {

// The most workers a product is shared among, as the native pool's.
constexpr std::int32_t kMostHostWorkers = 64;

}  // namespace

std::int32_t HostRowsWorkers() noexcept {
  static const std::int32_t workers = std::clamp(matpow_rows_workers(), 1, kMostHostWorkers);
  return workers;
}

bool HostSharesEveryProduct() noexcept {
  static const bool every = matpow_rows_every_product() == 1;
  return every;
}

bool HostFormRows(const double* const* left, const double* const* right, double* const* out,
                  std::int32_t n, std::int32_t r0, std::int32_t r1, bool skipping,
                  std::int32_t workers, HostRowsFault* fault) noexcept {
  HostRowsFault found;
  if (matpow_share_rows(left, right, out, n, r0, r1, skipping ? 1 : 0, workers, &found) != 1) {
    return false;
  }
  *fault = found;
  return true;
}

}  // namespace matpow::platform
