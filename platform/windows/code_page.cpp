#include "platform/code_page.h"

#include <windows.h>

#include "platform/windows/code_page.h"

namespace matpow::platform {
namespace {

std::uint32_t process_code_page = 0;

}  // namespace

void TakeProcessCodePage() noexcept {
  process_code_page = ::GetACP();
}

std::uint32_t ProcessCodePage() noexcept {
  if (process_code_page == 0) TakeProcessCodePage();
  return process_code_page;
}

std::size_t WideCharToMultiByte(std::uint32_t code_page, const char16_t* text, std::size_t length,
                                char* out, std::size_t capacity) noexcept {
  if (length == 0) return 0;
  // The program's texts are short; a count beyond an int would be a fault of the caller.
  const int result = ::WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(text),
                                           static_cast<int>(length), out,
                                           static_cast<int>(capacity), nullptr, nullptr);
  return result > 0 ? static_cast<std::size_t>(result) : 0;
}

}  // namespace matpow::platform
