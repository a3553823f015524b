#include "platform/module_lookup.h"

#include <cstring>

namespace matpow::platform {
namespace {

// A module has no file name of its own to ask for, and its code is not in linear memory: a
// code address is a byte offset in the module's file, as the host's stack traces give it,
// so the module counts as loaded at 0.
constexpr char kModuleName[] = "matpow.wasm";

ModuleInfo executable{};
bool executable_taken = false;

}  // namespace

void TakeExecutableInfo() {
  static_assert(sizeof kModuleName <= sizeof executable.name);
  std::memcpy(executable.name, kModuleName, sizeof kModuleName);
  executable.base = 0;
  executable_taken = true;
}

const ModuleInfo& ExecutableModule() {
  if (!executable_taken) TakeExecutableInfo();
  return executable;
}

// Every code offset the host gives lies in the one module; 0 is the host's "cannot tell".
bool InExecutable(std::uintptr_t address) {
  return address != 0;
}

bool FindModule(std::uintptr_t address, ModuleInfo* out) {
  if (!InExecutable(address)) return false;
  *out = ExecutableModule();
  return true;
}

}  // namespace matpow::platform
