// The system's error number for each WASI errno value the program can meet.
#pragma once

#include <cstdint>

namespace matpow::platform {

std::uint32_t ErrorNumberFromWasiErrno(std::uint16_t error) noexcept;

}  // namespace matpow::platform
