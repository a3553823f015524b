#include "platform/module_lookup.h"

#include <windows.h>

#include <cwchar>

namespace matpow::platform {
namespace {

ModuleInfo executable{};
std::uintptr_t executable_high = 0;
bool executable_taken = false;

// The bare file name of a module, in the OEM code page the report is written in (the name is
// the report's only text that may not be ASCII).
void BareOemName(HMODULE module, char* out, std::size_t size) {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  path[length < MAX_PATH ? length : MAX_PATH] = L'\0';
  const wchar_t* bare = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/' || *p == L':') bare = p + 1;
  }
  const std::size_t count = std::wcslen(bare) < size - 1 ? std::wcslen(bare) : size - 1;
  if (count == 0 || ::CharToOemBuffW(bare, out, static_cast<DWORD>(count)) == FALSE) {
    out[0] = '\0';
    return;
  }
  out[count] = '\0';
}

// The module an address lies in: the start of the image that holds it.
HMODULE ModuleOf(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) {
    return nullptr;
  }
  if (region.Type != MEM_IMAGE || region.AllocationBase == nullptr) return nullptr;
  return static_cast<HMODULE>(region.AllocationBase);
}

}  // namespace

void TakeExecutableInfo() {
  const HMODULE module = ::GetModuleHandleW(nullptr);
  BareOemName(module, executable.name, sizeof executable.name);
  executable.base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const unsigned char*>(module) + dos->e_lfanew);
  executable_high = executable.base + nt->OptionalHeader.SizeOfImage;
  executable_taken = true;
}

const ModuleInfo& ExecutableModule() {
  if (!executable_taken) TakeExecutableInfo();
  return executable;
}

bool InExecutable(std::uintptr_t address) {
  return executable_taken && address >= executable.base && address < executable_high;
}

bool FindModule(std::uintptr_t address, ModuleInfo* out) {
  if (!executable_taken) TakeExecutableInfo();
  if (InExecutable(address)) {
    *out = executable;
    return true;
  }
  const HMODULE module = ModuleOf(address);
  if (module == nullptr) return false;
  BareOemName(module, out->name, sizeof out->name);
  out->base = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

}  // namespace matpow::platform
