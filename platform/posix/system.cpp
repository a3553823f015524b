#include "platform/posix/system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>

#include "platform/backend.h"
#include "platform/error_numbers.h"
#include "platform/module_lookup.h"
#include "platform/posix/error_numbers.h"
#include "platform/startup.h"

namespace matpow::platform {
namespace {

// Which standard descriptors were open at start-up; a closed one has no handle.
bool standard_open[3] = {false, false, false};
bool standard_taken = false;
thread_local std::uint32_t last_error = 0;

void Fail(int error) {
  last_error = ErrorNumberFromErrno(error);
}

// The program never cancels a thread, so its reads and writes need not be cancellation points.
// Once a second thread has started, the C library's wrappers bracket each call with the
// thread's cancellation state, some 20 instructions for every 128-byte block; on Linux the
// calls go to the system directly instead, the same call with the same result and errno.
ssize_t ReadBytes(int fd, void* buffer, std::uint32_t count) {
#if defined(__linux__)
  return ::syscall(SYS_read, fd, buffer, static_cast<std::size_t>(count));
#else
  return ::read(fd, buffer, count);
#endif
}

// One write call: the bytes written, or minus the errno of its failure. On x86-64 Linux the
// instruction itself, as the console's output makes one such call for every prompt and line:
// the wrapper's moves of its arguments and its store of errno are most of the cost of a call
// that a character device such as /dev/null takes at once.
long WriteCall(int fd, const void* bytes, std::uint32_t count) {
#if defined(__linux__) && defined(__x86_64__)
  long result = SYS_write;
  // The kernel reads the bytes, and the instruction overwrites rcx and r11.
  asm volatile("syscall"
               : "+a"(result)
               : "D"(static_cast<long>(fd)), "S"(bytes), "d"(static_cast<std::size_t>(count))
               : "rcx", "r11", "memory");
  return result;
#else
#if defined(__linux__)
  const long put = ::syscall(SYS_write, fd, bytes, static_cast<std::size_t>(count));
#else
  const long put = ::write(fd, bytes, count);
#endif
  return put < 0 ? -errno : put;
#endif
}

// Waits until the descriptor is ready, as a blocking call would have.
void WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void TakeStandardHandles() {
  for (int fd = 0; fd < 3; ++fd) standard_open[fd] = fcntl(fd, F_GETFD) != -1;
  standard_taken = true;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

Handle PosixSystem::GetStdHandle(std::int32_t which) {
  if (!standard_taken) TakeStandardHandles();
  const int fd = StandardDescriptor(which);
  if (fd < 0 || !standard_open[fd]) {
    last_error = kErrorInvalidHandle;
    return kInvalidHandle;
  }
  return fd;
}

FileType PosixSystem::GetFileType(Handle handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) {
    Fail(errno);
    return FileType::kUnknown;
  }
  if (S_ISCHR(st.st_mode)) return FileType::kChar;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::kPipe;
  return FileType::kDisk;
}

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] bool PosixSystem::ReadFile(Handle handle, void* buffer, std::uint32_t count,
                                        std::uint32_t* delivered) {
  const int fd = static_cast<int>(handle);
  for (;;) {
    const ssize_t got = ReadBytes(fd, buffer, count);
    if (got >= 0) {
      *delivered = static_cast<std::uint32_t>(got);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLIN);
      continue;
    }
    Fail(errno);
    *delivered = 0;
    return false;
  }
}

bool PosixSystem::WriteFile(Handle handle, const void* data, std::uint32_t count) {
  return backend::WriteBlock(handle, data, count) == 0;
}

std::uint32_t PosixSystem::GetLastError() {
  return last_error;
}

bool PosixSystem::CloseHandle(Handle handle) {
  const int fd = static_cast<int>(handle);
  if (fd >= 0 && fd < 3) standard_open[fd] = false;
  if (close(fd) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

void StartPlatform() {
  TakeStandardHandles();
  TakeExecutableInfo();
}

namespace {

PosixSystem real_system;

// The rest of a block after its first call, `put`, wrote less than the whole: the calls
// after a short write, an interruption or a descriptor that would block, until the block is
// gone or a call fails.
[[gnu::noinline]] std::uint32_t WriteRest(int fd, const char* bytes, std::uint32_t count,
                                          long put) {
  for (;;) {
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::uint32_t>(put);
      if (count == 0) return 0;
    } else if (put == -EAGAIN || put == -EWOULDBLOCK) {
      WaitFor(fd, POLLOUT);
    } else if (put != -EINTR) {
      // A write of 0 bytes for a non-empty block makes no progress: treat it as a full disk.
      Fail(put == 0 ? ENOSPC : static_cast<int>(-put));
      return last_error;
    }
    put = WriteCall(fd, bytes, count);
  }
}

}  // namespace

namespace backend {

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] System& RealSystem() {
  return real_system;
}

// Hot: on the few pages of a number's path (see platform::WriteBlock).
[[gnu::hot]] std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count) {
  if (count == 0) return 0;
  const int fd = static_cast<int>(handle);
  const long put = WriteCall(fd, data, count);
  if (put == static_cast<long>(count)) [[likely]]
    return 0;
  return WriteRest(fd, static_cast<const char*>(data), count, put);
}

void EndProcess(std::int32_t status) {
  _exit(status);
}

}  // namespace backend

}  // namespace matpow::platform
