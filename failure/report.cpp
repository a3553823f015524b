#include "failure/report.h"

#include <cstring>

#include "console/output.h"
#include "console/text_stream.h"
#include "errors/check_io.h"
#include "errors/raise.h"
#include "platform/fpu.h"
#include "platform/module_lookup.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/system.h"

namespace matpow {
namespace {

ReleaseAction release_action = nullptr;
std::int32_t exit_status = 0;

// A failure location in no loaded module is shown as an offset from where code would start
// in the program's own file, the first page after the file's headers: 0x1000 below the
// address. A location of 0 stays 0.
constexpr std::uintptr_t kAssumedCodeOffset = 0x1000;

// Small formatting pieces that need no library call, so a signal handler can use them.
struct Builder {
  char* out;
  std::size_t capacity;
  std::size_t length = 0;
  void Put(char c) noexcept {
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void Put(const char* text) noexcept {
    while (*text != '\0') Put(*text++);
  }
  void Hex(std::uint64_t value, int digits) noexcept {
    for (int i = digits - 1; i >= 0; --i) Put("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
  }
  void Decimal(std::int64_t value) noexcept {
    char digits[24];
    int n = 0;
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Put('-');
    while (n > 0) Put(digits[--n]);
  }
  std::size_t Finish() noexcept {
    const std::size_t end = length < capacity ? length : capacity - 1;
    out[end] = '\0';
    return end;
  }
};

// One write of a whole text to a standard handle, when the process has that handle; the
// result is not looked at.
void WriteToStandard(std::int32_t which, const char* bytes, std::size_t count) noexcept {
  platform::System& system = platform::CurrentSystem();
  const platform::Handle handle = system.GetStdHandle(which);
  if (handle == platform::kInvalidHandle) return;
  system.WriteFile(handle, bytes, static_cast<std::uint32_t>(count));
}

// A failure raised during the report comes here again (RunUnderHandler), and its report is
// written instead.
void HandleOutermost(const Exception& error) {
  platform::SetFloatingPointEnvironment();
  ReportFailure(error);
}

void RunMainLine(const void* main_line) {
  (*static_cast<void (*const*)()>(main_line))();
}

}  // namespace

std::size_t ComposeReport(char* out, std::size_t capacity, const char* kind, const char* module,
                          std::uint32_t offset, const char* message) noexcept {
  Builder b{out, capacity};
  b.Put("Exception ");
  b.Put(kind);
  b.Put(" in module ");
  b.Put(module);
  b.Put(" at ");
  b.Hex(offset, 8);
  b.Put(".\r\n");
  b.Put(message);
  const std::size_t message_length = std::strlen(message);
  if (message_length != 0 && message[message_length - 1] != '.') b.Put('.');
  b.Put("\r\n");
  return b.Finish();
}

ReportedLocation LocateFailure(std::uintptr_t location) noexcept {
  ReportedLocation reported{};
  platform::ModuleInfo module{};
  if (location != 0 && platform::FindModule(location, &module)) {
    std::memcpy(reported.module, module.name, sizeof reported.module);
    reported.offset = static_cast<std::uint32_t>(location - module.base);
  } else {
    // In no loaded module: the program's own file is named.
    const platform::ModuleInfo& executable = platform::ExecutableModule();
    std::memcpy(reported.module, executable.name, sizeof reported.module);
    reported.offset = location == 0 ? 0 : static_cast<std::uint32_t>(location - kAssumedCodeOffset);
  }
  return reported;
}

std::size_t ComposeFallbackLine(char* out, std::size_t capacity, std::int32_t number,
                                std::uintptr_t address) noexcept {
  // "Runtime error" and blanks, the number right-aligned to end in the 17th position,
  // " at " and the raw address; a longer number widens the line instead of being cut.
  Builder b{out, capacity};
  b.Put("Runtime error ");
  char digits[16];
  Builder d{digits, sizeof digits};
  d.Decimal(number);
  const std::size_t length = d.Finish();
  for (std::size_t i = length; i < 3; ++i) b.Put(' ');
  b.Put(digits);
  b.Put(" at ");
  b.Hex(address, kRawAddressDigits);
  return b.Finish();
}

void WriteReport(const char* text, std::size_t length) noexcept {
  WriteToStandard(platform::kStdErrorHandle, text, length);
  WriteToStandard(platform::kStdErrorHandle, "\r\n", 2);
}

void WriteFallbackLine(std::int32_t number, std::uintptr_t address) noexcept {
  char line[64];
  const std::size_t length = ComposeFallbackLine(line, sizeof line, number, address);
  if (ConsoleOut.mode == StreamMode::kOutput && ConsoleOut.pending > 0) {
    const std::int32_t saved = IoStatus;
    WriteOutPending(ConsoleOut);
    IoStatus = saved;
  }
  WriteToStandard(platform::kStdOutputHandle, line, length);
  WriteToStandard(platform::kStdOutputHandle, "\r\n", 2);
}

void HaltProgram(std::int32_t status) {
  exit_status = status;
  std::uintptr_t address = 0;
  if (TakeRecordedErrorAddress(&address)) WriteFallbackLine(exit_status, address);
  if (release_action != nullptr) release_action();
  RemoveErrorKinds();
  CloseStream(ConsoleIn);
  CloseStream(ConsoleOut);
  CloseStream(ConsoleErr);
  platform::ExitProcess(exit_status);
}

void ReportFailure(const Exception& error) {
  const ReportedLocation where = LocateFailure(error.Location());
  // Room for 1023 characters of text and the terminating zero.
  char text[1024];
  const std::size_t length = ComposeReport(text, sizeof text, error.KindName(), where.module,
                                           where.offset, error.Message());
  WriteOutPending(ConsoleOut);
  CheckIo();
  WriteReport(text, length);
  HaltProgram(1);
}

void RunProgram(void (*main_line)(), ReleaseAction release, PlatformFaults faults) {
  // Which standard handles exist, and where the executable lies, are taken before the
  // program opens any file of its own.
  platform::StartPlatform();
  release_action = release;
  SetHaltAction(HaltProgram);
  if (faults == PlatformFaults::kReport) InstallFaultHandlers();
  platform::SetFloatingPointEnvironment();
  InitConsoleStreams();
  InstallErrorKinds();
  RunUnderHandler(RunMainLine, &main_line, HandleOutermost);
  HaltProgram(0);
}

}  // namespace matpow
