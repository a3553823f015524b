// How far a long computation has come, for a host that shows it as it goes (the web page's
// worker): told to the host alone, so not a byte of it reaches the program's standard streams.
// Elsewhere nobody is told, and the calls compile to nothing.
#pragma once

#include <cstdint>

namespace matpow::platform {

#if defined(__wasm__)
// `done` of `total` steps are complete.
void TellProgress(std::int64_t done, std::int64_t total) noexcept;
#else
inline void TellProgress(std::int64_t /*done*/, std::int64_t /*total*/) noexcept {}
#endif

}  // namespace matpow::platform
