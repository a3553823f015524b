// The pending I/O code: 0 when no console failure is pending. A failing console operation
// overwrites it; only the I/O check resets it.
#pragma once

#include <cstdint>

namespace matpow {

// Initialised with a constant, so that a use in another file needs no call to a
// thread-local initialiser first: every console operation and every check reads it.
extern thread_local constinit std::int32_t IoStatus;

}  // namespace matpow
