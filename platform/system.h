// The console and file services of the operating system: the few the program uses, under the
// names and with the answers the rest of the program expects of them. Everything above the
// platform layer reaches them only through `System`, so unit tests can put a fake in its
// place; each system's backend supplies the real one.
#pragma once

#include <cstdint>

namespace matpow::platform {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Which standard handle `GetStdHandle` is asked for.
inline constexpr std::int32_t kStdInputHandle = -10;
inline constexpr std::int32_t kStdOutputHandle = -11;
inline constexpr std::int32_t kStdErrorHandle = -12;

// The descriptor a standard handle stands for on systems that number them 0, 1 and 2, or -1
// for any other request.
constexpr int StandardDescriptor(std::int32_t which) {
  if (which == kStdInputHandle) return 0;
  if (which == kStdOutputHandle) return 1;
  if (which == kStdErrorHandle) return 2;
  return -1;
}

// The kind of a handle. The program relies on two answers: unknown, and character device.
enum class FileType : std::uint32_t { kUnknown = 0, kDisk = 1, kChar = 2, kPipe = 3 };

class System {
 public:
  virtual ~System() = default;
  // The handle of a standard stream, or kInvalidHandle when the process has none.
  virtual Handle GetStdHandle(std::int32_t which) = 0;
  virtual FileType GetFileType(Handle handle) = 0;
  // One read of up to `count` bytes; `*delivered` is 0 at the end of the input.
  virtual bool ReadFile(Handle handle, void* buffer, std::uint32_t count,
                        std::uint32_t* delivered) = 0;
  // Hands the whole block to the handle, or fails.
  virtual bool WriteFile(Handle handle, const void* data, std::uint32_t count) = 0;
  // The error number of the last failed call of this thread, in the numbering of
  // `error_numbers.h`.
  virtual std::uint32_t GetLastError() = 0;
  virtual bool CloseHandle(Handle handle) = 0;
};

// The system in use: the real one unless a test has put another in its place.
System& CurrentSystem();
// Puts `system` in use (nullptr restores the real one) and gives back the one it replaces.
System* SetSystem(System* system);

// WriteFile of the system in use, then its error number: 0 when the whole block went to the
// handle, else the number GetLastError gives. Every block of the console's output takes this
// way, twice a number on a console, so the real system is called without the dispatch.
//
// It is marked hot, as every function that the reading or the writing of a number passes
// through is: the compiler places the hot functions side by side, so that between two of the
// run's system calls its code lies on a few pages. Where the system isolates its page tables
// without address-space tags, each call empties the address translation cache, and every page
// touched after it is translated anew.
std::uint32_t WriteBlock(Handle handle, const void* data, std::uint32_t count);

}  // namespace matpow::platform
