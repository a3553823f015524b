/*
 * Folds WASI errno values into the program's smaller set of error numbers, keeping no state;
 * several causes can share one answer.
 */
#include "platform/wasm/error_numbers.h"

#include <wasi/api.h>

#include "platform/error_numbers.h"

namespace matpow::platform {

// The same numbers the other builds give for the same conditions.
std::uint32_t ErrorNumberFromWasiErrno(std::uint16_t error) noexcept {
  switch (error) {
    case __WASI_ERRNO_PIPE:
      return kErrorNoData;
    // The WASI WriteBlock also passes NOSPC when a write takes 0 bytes, so a stalled write reads
    // as a full disk.
    case __WASI_ERRNO_NOSPC:
    case __WASI_ERRNO_DQUOT:
      return kErrorDiskFull;
    case __WASI_ERRNO_FBIG:
      return kErrorFileTooLarge;
    case __WASI_ERRNO_BADF:
      return kErrorInvalidHandle;
    case __WASI_ERRNO_ACCES:
    case __WASI_ERRNO_PERM:
    case __WASI_ERRNO_NOTCAPABLE:
      return kErrorAccessDenied;
    case __WASI_ERRNO_NOENT:
      return kErrorFileNotFound;
    case __WASI_ERRNO_MFILE:
    case __WASI_ERRNO_NFILE:
      return kErrorTooManyOpenFiles;
    case __WASI_ERRNO_INVAL:
      return kErrorInvalidParameter;
    case __WASI_ERRNO_IO:
      return kErrorIoDevice;
    case __WASI_ERRNO_NOMEM:
      return kErrorNotEnoughMemory;
    // Success has no case of its own and would land here too, so callers pass only a failed call's
    // value.
    default:
      return kErrorGenFailure;
  }
}

}  // namespace matpow::platform
