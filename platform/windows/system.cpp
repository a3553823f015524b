// The console and file services: the Windows calls themselves, with Windows' own error
// numbers.
#include "platform/system.h"

#include <windows.h>

#include "platform/backend.h"
#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/module_lookup.h"
#include "platform/startup.h"
#include "platform/windows/code_page.h"

namespace matpow::platform {
namespace {

HANDLE AsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

class WindowsSystem final : public System {
 public:
  Handle GetStdHandle(std::int32_t which) override {
    const HANDLE handle = ::GetStdHandle(static_cast<DWORD>(which));
    // A process started without a standard handle gets a null one: that is no handle too.
    if (handle == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return kInvalidHandle;
    }
    if (handle == INVALID_HANDLE_VALUE) return kInvalidHandle;
    return reinterpret_cast<Handle>(handle);
  }

  FileType GetFileType(Handle handle) override {
    switch (::GetFileType(AsHandle(handle))) {
      case FILE_TYPE_UNKNOWN:
        return FileType::kUnknown;
      case FILE_TYPE_CHAR:
        return FileType::kChar;
      case FILE_TYPE_PIPE:
        return FileType::kPipe;
      default:
        return FileType::kDisk;
    }
  }

  // Hot: on the few pages of a number's path (see platform::WriteBlock).
  [[gnu::hot]] bool ReadFile(Handle handle, void* buffer, std::uint32_t count,
                             std::uint32_t* delivered) override {
    DWORD got = 0;
    const BOOL ok = ::ReadFile(AsHandle(handle), buffer, count, &got, nullptr);
    *delivered = ok ? got : 0;
    return ok != FALSE;
  }

  // One call for the whole block; only its success counts, never the count it reports.
  bool WriteFile(Handle handle, const void* data, std::uint32_t count) override {
    DWORD written = 0;
    return ::WriteFile(AsHandle(handle), data, count, &written, nullptr) != FALSE;
  }

  std::uint32_t GetLastError() override { return ::GetLastError(); }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(AsHandle(handle)) != FALSE; }
};

WindowsSystem real_system;

}  // namespace

void StartPlatform() {
  TakeProcessCodePage();
  TakeExecutableInfo();
}

namespace backend {

System& RealSystem() {
  return real_system;
}

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count) {
  return real_system.WriteFile(handle, data, count) ? 0 : ::GetLastError();
}

void EndProcess(std::int32_t status) {
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace backend
}  // namespace matpow::platform
