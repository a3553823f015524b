// The system's error number for each POSIX errno value the program can meet.
#pragma once

#include <cstdint>

namespace matpow::platform {

std::uint32_t ErrorNumberFromErrno(int error) noexcept;

}  // namespace matpow::platform
