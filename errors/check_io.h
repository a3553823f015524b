// The I/O check that follows every console statement.
#pragma once

#include "errors/error_kinds.h"
#include "errors/io_status.h"

namespace matpow {

// Builds the `EInOutError` for the pending code and resets `IoStatus` to 0.
class EInOutError;
EInOutError TakeInOutError();

// Returns when no code is pending, and otherwise ends the run with an `EInOutError` built from
// it. Its failure location is the return point of the call, in the caller: each console
// statement calls it after itself, and a failed check points at that statement. The check is
// therefore a call of its own, not inlined into the statements: an inlined check's failing
// branch is a call to a function that does not return, the same in every check, and the
// compiler may let the checks of a function share one such call, and so one location.
[[MATPOW_KEPT_APART]] void CheckIo();

}  // namespace matpow
