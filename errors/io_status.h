// The pending I/O code: 0 when no console failure is pending. A failing console operation
// overwrites it; only the I/O check resets it.
#pragma once

#include <cstdint>

namespace matpow {

extern thread_local std::int32_t IoStatus;

}  // namespace matpow
