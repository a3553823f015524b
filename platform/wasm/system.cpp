#include "platform/wasm/system.h"

#include <wasi/api.h>

#include "platform/backend.h"
#include "platform/error_numbers.h"
#include "platform/module_lookup.h"
#include "platform/startup.h"
#include "platform/wasm/error_numbers.h"

namespace matpow::platform {
namespace {

// Which standard descriptors the host gave the module; one it did not give has no handle.
bool standard_open[3] = {false, false, false};
bool standard_taken = false;
std::uint32_t last_error = 0;  // one thread

void Fail(__wasi_errno_t error) {
  last_error = ErrorNumberFromWasiErrno(error);
}

__wasi_fd_t Descriptor(Handle handle) {
  return static_cast<__wasi_fd_t>(handle);
}

}  // namespace

void TakeStandardHandles() {
  for (__wasi_fd_t fd = 0; fd < 3; ++fd) {
    __wasi_fdstat_t stat{};
    standard_open[fd] = __wasi_fd_fdstat_get(fd, &stat) == __WASI_ERRNO_SUCCESS;
  }
  standard_taken = true;
}

Handle WasiSystem::GetStdHandle(std::int32_t which) {
  if (!standard_taken) TakeStandardHandles();
  const int fd = StandardDescriptor(which);
  if (fd < 0 || !standard_open[fd]) {
    last_error = kErrorInvalidHandle;
    return kInvalidHandle;
  }
  return fd;
}

FileType WasiSystem::GetFileType(Handle handle) {
  __wasi_fdstat_t stat{};
  if (const __wasi_errno_t error = __wasi_fd_fdstat_get(Descriptor(handle), &stat);
      error != __WASI_ERRNO_SUCCESS) {
    Fail(error);
    return FileType::kUnknown;
  }
  switch (stat.fs_filetype) {
    case __WASI_FILETYPE_CHARACTER_DEVICE:
      return FileType::kChar;
    case __WASI_FILETYPE_REGULAR_FILE:
    case __WASI_FILETYPE_BLOCK_DEVICE:
      return FileType::kDisk;
    default:
      // Sockets, and what a host cannot name (node calls a pipe "unknown"): a pipe.
      return FileType::kPipe;
  }
}

bool WasiSystem::ReadFile(Handle handle, void* buffer, std::uint32_t count,
                          std::uint32_t* delivered) {
  const __wasi_iovec_t vector{static_cast<std::uint8_t*>(buffer), count};
  for (;;) {
    __wasi_size_t got = 0;
    const __wasi_errno_t error = __wasi_fd_read(Descriptor(handle), &vector, 1, &got);
    if (error == __WASI_ERRNO_SUCCESS) {
      *delivered = static_cast<std::uint32_t>(got);
      return true;
    }
    // A host may hand on a signal's interruption or a descriptor that would block: the
    // read is tried again, as a blocking read would have waited.
    if (error == __WASI_ERRNO_INTR || error == __WASI_ERRNO_AGAIN) continue;
    Fail(error);
    *delivered = 0;
    return false;
  }
}

bool WasiSystem::WriteFile(Handle handle, const void* data, std::uint32_t count) {
  return backend::WriteBlock(handle, data, count) == 0;
}

std::uint32_t WasiSystem::GetLastError() {
  return last_error;
}

bool WasiSystem::CloseHandle(Handle handle) {
  const __wasi_fd_t fd = Descriptor(handle);
  if (fd < 3) standard_open[fd] = false;
  if (const __wasi_errno_t error = __wasi_fd_close(fd); error != __WASI_ERRNO_SUCCESS) {
    Fail(error);
    return false;
  }
  return true;
}

void StartPlatform() {
  TakeStandardHandles();
  TakeExecutableInfo();
}

namespace {

WasiSystem real_system;

}  // namespace

namespace backend {

System& RealSystem() {
  return real_system;
}

std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const __wasi_ciovec_t vector{bytes, count};
    __wasi_size_t put = 0;
    const __wasi_errno_t error = __wasi_fd_write(Descriptor(handle), &vector, 1, &put);
    if (error == __WASI_ERRNO_INTR || error == __WASI_ERRNO_AGAIN) continue;
    if (error != __WASI_ERRNO_SUCCESS) {
      Fail(error);
      return last_error;
    }
    // A write of 0 bytes for a non-empty block makes no progress: a full device.
    if (put == 0) {
      Fail(__WASI_ERRNO_NOSPC);
      return last_error;
    }
    bytes += put;
    count -= static_cast<std::uint32_t>(put);
  }
  return 0;
}

void EndProcess(std::int32_t status) {
  __wasi_proc_exit(static_cast<__wasi_exitcode_t>(status));
}

}  // namespace backend

}  // namespace matpow::platform
