#include "platform/system.h"

#include "platform/backend.h"

namespace matpow::platform {
namespace {

System* current = nullptr;

}  // namespace

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] System& CurrentSystem() {
  return current != nullptr ? *current : backend::RealSystem();
}

System* SetSystem(System* system) {
  System* previous = current != nullptr ? current : &backend::RealSystem();
  current = system;
  return previous;
}

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count) {
  if (current != nullptr) [[unlikely]] {
    return current->WriteFile(handle, data, count) ? 0 : current->GetLastError();
  }
  return backend::WriteBlock(handle, data, count);
}

}  // namespace matpow::platform
