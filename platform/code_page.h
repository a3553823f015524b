// Conversion of the program's 16-bit texts to the bytes written out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matpow::platform {

inline constexpr std::uint32_t kCodePageUtf8 = 65001;

// The code page in which 16-bit text becomes bytes: UTF-8 on this system. ASCII text comes
// out byte for byte.
std::uint32_t ProcessCodePage() noexcept;

// Converts `length` 16-bit characters to bytes in `code_page` (only UTF-8 is known; any other
// is treated as UTF-8). With `capacity` 0 only counts the bytes; otherwise writes at most
// `capacity` bytes to `out`. Gives the byte count. An unpaired surrogate becomes "?".
std::size_t WideCharToMultiByte(std::uint32_t code_page, const char16_t* text, std::size_t length,
                                char* out, std::size_t capacity) noexcept;

}  // namespace matpow::platform
