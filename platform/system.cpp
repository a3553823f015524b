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

}  // namespace matpow::platform
