#include "platform/posix/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/memory.h"

namespace matpow::platform {
namespace {

constexpr std::uint64_t kPage = 4096;

// The large page of x86-64 and of ARM64 with 4 KiB pages. The kernel backs a range with large
// pages only where a whole aligned one lies inside it, so a block is placed on that boundary.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

std::size_t PageSize() noexcept {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : kPage;
}

// The length mapped for a block of `bytes`: whole pages, and whole large pages from one large
// page up, since a last part shorter than a large page would keep small pages and fault on
// every one. 0 when it does not fit the address space.
std::size_t MappedLength(std::size_t bytes) noexcept {
  const std::size_t unit = bytes >= kLargePage ? kLargePage : PageSize();
  if (bytes > SIZE_MAX - unit) return 0;
  return (bytes + unit - 1) / unit * unit;
}

// Reads a small /proc file whole into `buffer`; the length read, or -1. Plain system calls:
// no stream object, no allocation, and the descriptor is closed at once.
long ReadProcFile(const char* path, char* buffer, std::size_t size) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t length = 0;
  while (length < size) {
    const ssize_t got = ::read(fd, buffer + length, size - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return static_cast<long>(length);
}

// Memory the system can still give: MemAvailable plus SwapFree; unknown without them.
std::uint64_t AvailableRoom() noexcept {
  char text[8192];
  const long length = ReadProcFile("/proc/meminfo", text, sizeof text);
  if (length <= 0) return kMemoryUnknown;
  const std::string_view meminfo(text, static_cast<std::size_t>(length));
  const std::int64_t available = MeminfoBytes(meminfo, "MemAvailable");
  if (available < 0) return kMemoryUnknown;
  const std::int64_t swap = std::max<std::int64_t>(MeminfoBytes(meminfo, "SwapFree"), 0);
  return static_cast<std::uint64_t>(available) + static_cast<std::uint64_t>(swap);
}

// Room left under the address-space limit (ulimit -v): the limit less what is mapped now.
std::uint64_t AddressSpaceRoom() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMemoryUnknown;
  }
  char text[256];
  const long length = ReadProcFile("/proc/self/statm", text, sizeof text - 1);
  std::uint64_t pages = 0;
  for (long i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t mapped =
      pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : kPage);
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

}  // namespace

std::int64_t MeminfoBytes(std::string_view meminfo, std::string_view key) noexcept {
  std::size_t line = 0;
  while (line < meminfo.size()) {
    std::size_t end = meminfo.find('\n', line);
    if (end == std::string_view::npos) end = meminfo.size();
    const std::string_view text = meminfo.substr(line, end - line);
    if (text.size() > key.size() && text.substr(0, key.size()) == key && text[key.size()] == ':') {
      std::size_t at = key.size() + 1;
      while (at < text.size() && text[at] == ' ') ++at;
      if (at == text.size() || text[at] < '0' || text[at] > '9') return -1;
      std::int64_t kib = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (kib > (std::numeric_limits<std::int64_t>::max() / 1024 - 9) / 10) return -1;
        kib = kib * 10 + (text[at] - '0');
      }
      return kib * 1024;  // the kernel writes "kB" and means KiB
    }
    line = end + 1;
  }
  return -1;
}

void* TakeZeroedPages(std::size_t bytes) noexcept {
  const std::size_t length = MappedLength(bytes);
  if (length == 0) return nullptr;
  // A block of less than a large page can never have one: its own pages will do.
  if (length < kLargePage) {
    void* const mapped =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
  }
  // Mapped with a large page to spare, the block starts at the first boundary inside; the
  // spare pages before and after it go back at once.
  if (length > SIZE_MAX - kLargePage) return nullptr;
  const std::size_t room = length + kLargePage;
  void* const mapped =
      ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t head = (kLargePage - raw % kLargePage) % kLargePage;
  const std::size_t tail = room - head - length;
  char* const block = static_cast<char*>(mapped) + head;
  if (head != 0) ::munmap(mapped, head);
  if (tail != 0) ::munmap(block + length, tail);
#ifdef MADV_HUGEPAGE
  // Only advice: a system without large pages, or with them switched off, keeps small ones.
  ::madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

void ReturnPages(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, MappedLength(bytes));
}

bool PreparePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  // Linux 5.14 and later: the faults of the whole range, taken as writes would take them.
  return ::madvise(block, MappedLength(bytes), MADV_POPULATE_WRITE) == 0;
#else
  static_cast<void>(block);
  static_cast<void>(bytes);
  return false;
#endif
}

std::uint64_t SystemMemoryRoom() noexcept {
  // kMemoryUnknown is the largest value, so an unknown side leaves the other to decide.
  return std::min(AvailableRoom(), AddressSpaceRoom());
}

}  // namespace matpow::platform
