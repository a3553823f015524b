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

ssize_t WriteBytes(int fd, const void* bytes, std::uint32_t count) {
#if defined(__linux__)
  return ::syscall(SYS_write, fd, bytes, static_cast<std::size_t>(count));
#else
  return ::write(fd, bytes, count);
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

bool PosixSystem::ReadFile(Handle handle, void* buffer, std::uint32_t count,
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
  const int fd = static_cast<int>(handle);
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t put = WriteBytes(fd, bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::uint32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitFor(fd, POLLOUT);
      continue;
    }
    // A write of 0 bytes for a non-empty block makes no progress: treat it as a full disk.
    Fail(put == 0 ? ENOSPC : errno);
    return false;
  }
  return true;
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

}  // namespace

namespace backend {

System& RealSystem() {
  return real_system;
}

void EndProcess(std::int32_t status) {
  _exit(status);
}

}  // namespace backend

}  // namespace matpow::platform
