/*
 * Maps errno values to the kError numbers, merging those with one meaning for the caller, such as
 * a full disk and a spent quota.
 */
#include "platform/posix/error_numbers.h"

#include <cerrno>

#include "platform/error_numbers.h"

namespace matpow::platform {

std::uint32_t ErrorNumberFromErrno(int error) noexcept {
  switch (error) {
    case EPIPE:
      return kErrorNoData;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EFBIG:
      return kErrorFileTooLarge;
    case EBADF:
      return kErrorInvalidHandle;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOENT:
      return kErrorFileNotFound;
    case EMFILE:
    // EMFILE is the process's own limit, ENFILE the whole system's.
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EINVAL:
      return kErrorInvalidParameter;
    case EIO:
      return kErrorIoDevice;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    // Zero lands here too, so success must be ruled out before the call.
    default:
      return kErrorGenFailure;
  }
}

}  // namespace matpow::platform
