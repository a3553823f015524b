#include "platform/system.h"

#include "platform/backend.h"

namespace matpow::platform {
namespace {

System* current = nullptr;

}  // namespace

System& CurrentSystem() {
  return current != nullptr ? *current : backend::RealSystem();
}

System* SetSystem(System* system) {
  System* previous = current != nullptr ? current : &backend::RealSystem();
  current = system;
  return previous;
}

std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count) {
  if (current != nullptr) [[unlikely]] {
    return current->WriteFile(handle, data, count) ? 0 : current->GetLastError();
  }
  return backend::WriteBlock(handle, data, count);
}

}  // namespace matpow::platform
