// The pieces of the memory room over Linux's /proc files, apart for the tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace matpow::platform {

// The value of `key` (such as "MemAvailable") in the text of /proc/meminfo, in bytes, or -1
// when the text has no such line.
std::int64_t MeminfoBytes(std::string_view meminfo, std::string_view key) noexcept;

}  // namespace matpow::platform
