// Ending the process.
#pragma once

#include <cstdint>

namespace matpow::platform {

// Ends the process at once with `status`; nothing buffered by the C library is involved,
// since the program keeps its own buffers. A harness that runs the program inside its own
// process may put an exit action in place, which must not return (it may throw).
[[noreturn]] void ExitProcess(std::int32_t status);

using ExitAction = void (*)(std::int32_t status);
ExitAction SetExitAction(ExitAction action);

}  // namespace matpow::platform
