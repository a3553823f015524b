// The I/O check that follows every console statement.
#pragma once

#include "errors/error_kinds.h"
#include "errors/io_status.h"

namespace matpow {

// Builds the `EInOutError` for the pending code and resets `IoStatus` to 0.
class EInOutError;
EInOutError TakeInOutError();

// The check's own call: returns when no code is pending, and otherwise ends the run with an
// `EInOutError` built from it. Its failure location is the return point of the call, in the
// caller: each console statement is followed by a check, and a failed check points at that
// statement. So it is a call of its own, not inlined into the statements, and one that may
// return: a failing branch that called a function that does not return, the same in every
// check, could be shared by the checks of a function, and so could its one location, where
// a call that returns goes back to its own statement.
[[MATPOW_KEPT_APART]] void CheckIoCall();

// The check after a console statement. Nearly every check finds nothing pending: that test
// stays inline, and only a pending code makes the call.
[[gnu::always_inline]] inline void CheckIo() {
  if (IoStatus != 0) [[unlikely]]
    CheckIoCall();
}

}  // namespace matpow
