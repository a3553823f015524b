// Which loaded module holds a code address, and where that module was loaded, for the
// failure report: the same failure point gives the same offset on every run.
#pragma once

#include <cstdint>

namespace matpow::platform {

struct ModuleInfo {
  char name[256];       // the bare file name, without its directory part
  std::uintptr_t base;  // the load address
};

// Notes the executable's file name and load address; start-up runs it so that a signal
// handler can name the module without calling into the loader.
void TakeExecutableInfo();

// The executable's own module.
const ModuleInfo& ExecutableModule();

// Finds the module that holds `address`; false when no loaded module does.
bool FindModule(std::uintptr_t address, ModuleInfo* out);

// The same, looking only at the executable (safe in a signal handler).
bool InExecutable(std::uintptr_t address);

}  // namespace matpow::platform
