// The console and file services over WASI's file descriptors.
#pragma once

#include "platform/system.h"

namespace matpow::platform {

// Notes which of the descriptors 0, 1 and 2 the host gave the module. Part of the start-up;
// the tests call it on their own.
void TakeStandardHandles();

class WasiSystem final : public System {
 public:
  Handle GetStdHandle(std::int32_t which) override;
  FileType GetFileType(Handle handle) override;
  bool ReadFile(Handle handle, void* buffer, std::uint32_t count,
                std::uint32_t* delivered) override;
  bool WriteFile(Handle handle, const void* data, std::uint32_t count) override;
  std::uint32_t GetLastError() override;
  bool CloseHandle(Handle handle) override;
};

}  // namespace matpow::platform
