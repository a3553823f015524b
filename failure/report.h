// How every run ends: the outermost handler, the failure report on standard error, the exit
// sequence and the fallback line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "errors/error_kinds.h"

namespace matpow {

// Releases the program's own data in the exit sequence (the matrices).
using ReleaseAction = void (*)() noexcept;

// Whether the program catches the platform's faults itself, or leaves them to a harness that
// runs it inside its own process (a fuzzer that must see every crash).
enum class PlatformFaults : bool { kReport, kLeaveToTheHarness };

// Start-up in its order, then the main line under the outermost handler. The main line ends
// the run itself (HaltProgram); every failure it raises ends here with one report, status 1.
[[noreturn]] void RunProgram(void (*main_line)(), ReleaseAction release,
                             PlatformFaults faults = PlatformFaults::kReport);

// The exit sequence: the fallback line if an error address is recorded, the release of the
// program's data, removal of the error kinds, the streams closed, the end of the process.
[[noreturn]] void HaltProgram(std::int32_t status);

// Writes the report for a failure that reached the outermost handler, then HaltProgram(1).
// A pending I/O failure found on the way raises its own EInOutError instead.
[[noreturn]] void ReportFailure(const Exception& error);

// The report text: "Exception <kind> in module <module> at <offset>." CR LF, then the
// message with a full stop added unless it has one, CR LF. Safe in a signal handler; cut to
// `capacity - 1` bytes and terminated. Gives the length.
std::size_t ComposeReport(char* out, std::size_t capacity, const char* kind, const char* module,
                          std::uint32_t offset, const char* message) noexcept;

// The module name and offset the report shows for a failure location.
struct ReportedLocation {
  char module[256];
  std::uint32_t offset;
};
ReportedLocation LocateFailure(std::uintptr_t location) noexcept;

// Raw addresses, in an access violation's message and the fallback line, take all the
// hexadecimal digits of an address: 16 on a 64-bit system, 8 in 32-bit WebAssembly.
inline constexpr int kRawAddressDigits = 2 * sizeof(std::uintptr_t);

// The fallback line for a run-time error number and a raw code address.
std::size_t ComposeFallbackLine(char* out, std::size_t capacity, std::int32_t number,
                                std::uintptr_t address) noexcept;

// Writes the composed report to the process's standard-error handle in one write, then CR LF
// in a second; neither result is looked at. Safe in a signal handler.
void WriteReport(const char* text, std::size_t length) noexcept;

// Writes out what ConsoleOut holds (its result is ignored), then the fallback line and CR LF
// to the process's standard-output handle. Safe in a signal handler.
void WriteFallbackLine(std::int32_t number, std::uintptr_t address) noexcept;

// Catches the platform's faults (access violations, illegal instructions, arithmetic traps,
// stack overflow) and reports them in the same form, with status 1.
void InstallFaultHandlers();

}  // namespace matpow
