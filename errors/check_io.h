// The I/O check that follows every console statement.
#pragma once

#include "errors/io_status.h"

namespace matpow {

// Ends the run with an `EInOutError` built from a pending code; the failure location is the
// return point in the caller.
[[noreturn]] void CheckIoFailed();

// Builds the `EInOutError` for the pending code and resets `IoStatus` to 0.
class EInOutError;
EInOutError TakeInOutError();

inline void CheckIo() {
  if (IoStatus != 0) [[unlikely]]
    CheckIoFailed();
}

}  // namespace matpow
