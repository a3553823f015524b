// The program's error numbers are those its messages and reports are written for; the POSIX
// errno values are translated once, here.
#pragma once

#include <cstdint>

namespace matpow::platform {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kErrorNoData = 232;  // a pipe whose reader has gone
inline constexpr std::uint32_t kErrorIoDevice = 1117;

// The error number for a POSIX errno value.
std::uint32_t ErrorNumberFromErrno(int error) noexcept;

}  // namespace matpow::platform
