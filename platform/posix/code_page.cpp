/*
 * Turns UTF-16 text into UTF-8, the one code page reported here, whatever page the caller names; a
 * capacity of 0 only measures.
 */
#include "platform/code_page.h"

namespace matpow::platform {

std::uint32_t ProcessCodePage() noexcept {
  return kCodePageUtf8;
}

std::size_t WideCharToMultiByte(std::uint32_t /*code_page*/, const char16_t* text,
                                std::size_t length, char* out, std::size_t capacity) noexcept {
  // ASCII, as every text of the program is: one byte a character, copied straight.
  std::size_t count = 0;
  if (capacity == 0) {
    while (count < length && text[count] < 0x80) ++count;
  } else {
    const std::size_t limit = length < capacity ? length : capacity;
    while (count < limit && text[count] < 0x80) {
      out[count] = static_cast<char>(text[count]);
      ++count;
    }
  }
  // Stopping early means a character past ASCII or a full buffer. The loop below resumes there and
  // keeps counting past the capacity, so the result is the whole length needed.
  if (count == length) return count;
  auto put = [&](std::uint32_t byte) {
    if (capacity != 0 && count < capacity) out[count] = static_cast<char>(byte);
    ++count;
  };
  for (std::size_t i = count; i < length; ++i) {
    std::uint32_t c = text[i];
    if (c < 0x80) {
      put(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A pair carries 10 bits in each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      put('?');
      continue;
    }
    if (c < 0x800) {
      put(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
    }
    put(0x80 | (c & 0x3F));
  }
  return count;
}

}  // namespace matpow::platform
