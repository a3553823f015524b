#include "matrix/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace matpow {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kSlackBytes = 64 * kMiB;
constexpr std::uint64_t kSlackDivisor = 32;  // about 3 %

// glibc maps blocks from this size up on their own (its default threshold; it can rise
// later, which only makes a block cheaper than counted here).
constexpr std::uint64_t kMappedBlock = std::uint64_t{128} * 1024;
constexpr std::uint64_t kPage = 4096;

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

// Memory the system can still give: MemAvailable plus SwapFree; unlimited if unknown.
std::uint64_t SystemRoom() noexcept {
  char text[8192];
  const long length = ReadProcFile("/proc/meminfo", text, sizeof text);
  if (length <= 0) return MemoryBudget::kUnlimited;
  const std::string_view meminfo(text, static_cast<std::size_t>(length));
  const std::int64_t available = MeminfoBytes(meminfo, "MemAvailable");
  if (available < 0) return MemoryBudget::kUnlimited;
  const std::int64_t swap = std::max<std::int64_t>(MeminfoBytes(meminfo, "SwapFree"), 0);
  return static_cast<std::uint64_t>(available) + static_cast<std::uint64_t>(swap);
}

// Room left under the address-space limit (ulimit -v): the limit less what is mapped now.
std::uint64_t AddressSpaceRoom() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return MemoryBudget::kUnlimited;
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

std::uint64_t UsableBytes(std::uint64_t room) noexcept {
  if (room == MemoryBudget::kUnlimited) return room;
  const std::uint64_t slack = kSlackBytes + room / kSlackDivisor;
  return room > slack ? room - slack : 0;
}

std::uint64_t Footprint(std::size_t bytes) noexcept {
  // glibc's chunk: the size rounded up to 16 with a 16-byte header in front.
  const std::uint64_t chunk = (static_cast<std::uint64_t>(bytes) + 16 + 15) / 16 * 16;
  if (chunk < kMappedBlock) return chunk;
  return (chunk + kPage - 1) / kPage * kPage;
}

MemoryBudget MemoryBudget::FromSystem() noexcept {
  return MemoryBudget(UsableBytes(std::min(SystemRoom(), AddressSpaceRoom())));
}

bool MemoryBudget::Take(std::size_t bytes, std::uint64_t count) noexcept {
  if (remaining_ == kUnlimited) return true;
  const std::uint64_t cost = Footprint(bytes);
  if (count != 0 && cost > remaining_ / count) return false;
  remaining_ -= cost * count;
  return true;
}

}  // namespace matpow
