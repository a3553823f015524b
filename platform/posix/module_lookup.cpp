/*
 * Tells which loaded module holds an address, giving its bare file name and load address. One walk
 * of the loader's list records the executable's name, base and address range in the variables
 * below; later lookups try that range first and walk the list again only for addresses outside it.
 * That record has no lock, so it must be taken before threads share it.
 */
#include "platform/module_lookup.h"

#include <link.h>
#include <unistd.h>

#include <cstring>

namespace matpow::platform {
namespace {

ModuleInfo executable{};
std::uintptr_t executable_low = 0;
std::uintptr_t executable_high = 0;
bool executable_taken = false;

// Keeps what follows the last slash, so "/usr/lib/libc.so.6" gives "libc.so.6". A longer name is
// cut to size - 1 bytes to leave room for the terminator, so size must be at least 1.
void CopyBareName(const char* path, char* out, std::size_t size) {
  const char* slash = std::strrchr(path, '/');
  const char* bare = slash != nullptr ? slash + 1 : path;
  std::size_t length = std::strlen(bare);
  if (length >= size) length = size - 1;
  std::memcpy(out, bare, length);
  out[length] = '\0';
}

struct Search {
  std::uintptr_t address;
  bool found;
  bool main_program;
  std::uintptr_t base;
  const char* name;
  std::uintptr_t low, high;
};

int Visit(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    // The size in memory, not in the file, so that zero-filled data counts as the module's.
    const std::uintptr_t end = start + ph.p_memsz;
    if (start < low) low = start;
    if (end > high) high = end;
    // Tested segment by segment, since a gap between two segments may belong to another mapping.
    if (search->address >= start && search->address < end) holds = true;
  }
  // The first entry the loader lists is the executable itself.
  const bool is_main = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  if (holds || (search->main_program && is_main)) {
    search->found = true;
    // The load address is where the module's first segment, its file header, lies: the load
    // bias of a position-independent module, and the fixed address of one that is not (a
    // static program of a fixed address has a bias of 0).
    search->base = low;
    search->name = is_main ? nullptr : info->dlpi_name;
    search->low = low;
    search->high = high;
    // A nonzero result ends the walk, so later modules cannot overwrite the match.
    return 1;
  }
  return 0;
}

}  // namespace

void TakeExecutableInfo() {
  char path[4096];
  // readlink adds no terminator; the byte held back is for it.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    CopyBareName(path, executable.name, sizeof executable.name);
  } else {
    CopyBareName("matpow", executable.name, sizeof executable.name);
  }
  Search search{0, false, true, 0, nullptr, 0, 0};
  dl_iterate_phdr(Visit, &search);
  executable.base = search.base;
  executable_low = search.low;
  executable_high = search.high;
  executable_taken = true;
}

const ModuleInfo& ExecutableModule() {
  if (!executable_taken) TakeExecutableInfo();
  return executable;
}

// False until the record is taken; the upper bound is exclusive.
bool InExecutable(std::uintptr_t address) {
  return executable_taken && address >= executable_low && address < executable_high;
}

// When no module holds the address, `out` is left untouched.
bool FindModule(std::uintptr_t address, ModuleInfo* out) {
  if (!executable_taken) TakeExecutableInfo();
  if (InExecutable(address)) {
    *out = executable;
    return true;
  }
  Search search{address, false, false, 0, nullptr, 0, 0};
  dl_iterate_phdr(Visit, &search);
  if (!search.found) return false;
  if (search.name == nullptr) {
    *out = executable;
  } else {
    CopyBareName(search.name, out->name, sizeof out->name);
    out->base = search.base;
  }
  return true;
}

}  // namespace matpow::platform
