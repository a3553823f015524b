// The rows of a product formed by the host's own workers, where the program is a WebAssembly
// module: a module has no threads, and its host (the web page, the node runner) runs workers
// of its own, each with the rows module (platform/wasm/host_contract.md, "Sharing a
// product"). The native builds share products among their own threads and have no such host.
#pragma once

#include <cstdint>

namespace matpow::platform {

// How many workers the host has for the rows of a product: 1 when it has none.
std::int32_t HostRowsWorkers() noexcept;

// Whether the host asks for every product to be shared among its workers, however small: its
// tests do, so that the shared rows meet every case the program is tested on.
bool HostSharesEveryProduct() noexcept;

// The first fault of rows the host formed, in the plain order: kind 0 none, 1 an overflow, 2
// an invalid operation.
struct HostRowsFault {
  std::int32_t kind = 0;
  std::int32_t i = -1;
  std::int32_t j = -1;
  std::int32_t k = -1;
};

// Rows r0..r1-1 (r0 a multiple of 4) of out := left · right formed by up to `workers` of the
// host's workers, by the kernel that leaves out the zero left elements' terms when
// `skipping`; true when they are formed and *fault holds their first fault. False: nothing is
// formed and `out` is as it was, for the caller to form the rows itself.
bool HostFormRows(const double* const* left, const double* const* right, double* const* out,
                  std::int32_t n, std::int32_t r0, std::int32_t r1, bool skipping,
                  std::int32_t workers, HostRowsFault* fault) noexcept;

}  // namespace matpow::platform
