// The system's error numbers, as the console layers pass them on in IoStatus and the report
// shows them. They are the Windows numbering: the Windows backend hands its own numbers on
// unchanged, the POSIX backend translates each errno value once, where the call failed.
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
inline constexpr std::uint32_t kErrorBrokenPipe = 109;  // a pipe whose writer has gone
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kErrorNoData = 232;  // a pipe whose reader has gone
inline constexpr std::uint32_t kErrorIoDevice = 1117;

}  // namespace matpow::platform
