// The Windows backend on real handles: pipes, files, the NUL device, and the modules of the
// running process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "platform/backend.h"
#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/memory.h"
#include "platform/module_lookup.h"

namespace matpow::platform {
namespace {

// The same handle in the platform's type, not a duplicate: closing either form closes both.
Handle Of(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // may be, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(CodePage, TheAnsiCodePageOfTheSystem) {
  EXPECT_EQ(ProcessCodePage(), ::GetACP());
  const std::u16string ascii = u"Elemento [1,2] : ";
  char out[32];
  // A null buffer with capacity 0 asks only for the size needed: 17 bytes for these 17 characters.
  // No terminator is counted, because the length is passed explicitly.
  ASSERT_EQ(WideCharToMultiByte(ProcessCodePage(), ascii.data(), ascii.size(), nullptr, 0),
            ascii.size());
  ASSERT_EQ(WideCharToMultiByte(ProcessCodePage(), ascii.data(), ascii.size(), out, sizeof out),
            ascii.size());
  EXPECT_EQ(std::string(out, ascii.size()), "Elemento [1,2] : ") << "ASCII byte for byte";
  // The expected bytes hold for code page 1252 alone, where U+00E8 is 0xE8 and U+20AC is 0x80; on
  // a system with another code page this part is skipped.
  if (ProcessCodePage() == 1252) {
    const std::u16string accented = u"\u00e8\u20ac";
    ASSERT_EQ(WideCharToMultiByte(1252, accented.data(), accented.size(), out, sizeof out), 2u);
    EXPECT_EQ(std::string(out, 2), "\xe8\x80");
  }
}

// Gives the lookup an address in the test's own executable; it is kept out of line.
[[gnu::noinline]] void Marker() {
  asm volatile("");
}

TEST(ModuleLookup, NamesTheExecutableWithItsExtension) {
  // InExecutable answers false for every address until this has run; FindModule would take the
  // information by itself.
  TakeExecutableInfo();
  const auto address = reinterpret_cast<std::uintptr_t>(&Marker);
  ModuleInfo module{};
  ASSERT_TRUE(FindModule(address, &module));
  EXPECT_STREQ(module.name, "platform_test.exe") << "the bare file name, no directory";
  EXPECT_EQ(module.base, reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)));
  EXPECT_TRUE(InExecutable(address));
  // The subtraction is unsigned, so an address below the base would wrap to a huge value and fail
  // too. The bound is 64 MiB.
  EXPECT_LT(address - module.base, std::uintptr_t{64} << 20) << "an offset inside the image";
}

TEST(ModuleLookup, AddressesInOtherModulesAndInNone) {
  // The test needs the function's address inside the DLL, not that of an import stub in the
  // executable.
  const auto in_kernel32 = reinterpret_cast<std::uintptr_t>(&::GetTickCount);
  ModuleInfo module{};
  ASSERT_TRUE(FindModule(in_kernel32, &module));
  EXPECT_EQ(Lower(module.name), "kernel32.dll");
  EXPECT_EQ(module.base, reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(L"kernel32.dll")));
  EXPECT_FALSE(InExecutable(in_kernel32));
  EXPECT_FALSE(FindModule(0, &module));
  // Memory of the process that no image holds.
  void* allocated = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(allocated, nullptr);
  // VirtualQuery succeeds here, but the region is private memory rather than an image, and that is
  // what makes the lookup fail.
  EXPECT_FALSE(FindModule(reinterpret_cast<std::uintptr_t>(allocated), &module));
  ::VirtualFree(allocated, 0, MEM_RELEASE);
}

TEST(Memory, TheRoomIsKnownAndNotZero) {
  const std::uint64_t room = SystemMemoryRoom();
  // kMemoryUnknown is the answer when the system call fails, so a real amount must differ from it.
  EXPECT_NE(room, kMemoryUnknown);
  EXPECT_GT(room, std::uint64_t{16} << 20);
}

class WindowsSystemTest : public ::testing::Test {
 protected:
  // Refers to the backend's single instance, which outlives every test; the fixture owns nothing.
  System& system_ = backend::RealSystem();
};

TEST_F(WindowsSystemTest, FileKinds) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  EXPECT_EQ(system_.GetFileType(Of(read_end)), FileType::kPipe);
  const HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  EXPECT_EQ(system_.GetFileType(Of(nul)), FileType::kChar);
  wchar_t directory[MAX_PATH];
  wchar_t name[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, directory), 0u);
  // Passing 0 makes Windows pick a unique name and create the file, so the CREATE_ALWAYS below
  // replaces an existing empty one. Closing the handle then deletes it.
  ASSERT_NE(::GetTempFileNameW(directory, L"mp", 0, name), 0u);
  const HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(system_.GetFileType(Of(file)), FileType::kDisk);
  EXPECT_TRUE(system_.CloseHandle(Of(file)));
  EXPECT_TRUE(system_.CloseHandle(Of(nul)));
  EXPECT_TRUE(system_.CloseHandle(Of(read_end)));
  EXPECT_TRUE(system_.CloseHandle(Of(write_end)));
}

TEST_F(WindowsSystemTest, PipeCarriesTheBlockAndEndsWhenItsWriterHasGone) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  // One thread serves both ends, so the ten bytes must fit in the pipe's buffer; otherwise the
  // write would wait for a reader that never comes.
  ASSERT_TRUE(system_.WriteFile(Of(write_end), "dimensione", 10));
  // This is the only write handle. Were it left open, the second read would wait for more data
  // instead of meeting the end.
  ASSERT_TRUE(system_.CloseHandle(Of(write_end)));
  char buffer[128];
  std::uint32_t got = 0;
  ASSERT_TRUE(system_.ReadFile(Of(read_end), buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "dimensione");
  // The writer has gone: the pipe's end, which the console layer counts as the input's end.
  const bool read = system_.ReadFile(Of(read_end), buffer, sizeof buffer, &got);
  // ReadFile sets the count to 0 on failure, so this holds whether the end shows as a failed read
  // or as a successful one of no bytes. Only a failure leaves an error number to check.
  EXPECT_EQ(got, 0u);
  if (!read) {
    EXPECT_EQ(system_.GetLastError(), kErrorBrokenPipe);
  }
  system_.CloseHandle(Of(read_end));
}

TEST_F(WindowsSystemTest, WriteToAPipeWithoutReaderFailsWithTheSystemsNumber) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ASSERT_TRUE(system_.CloseHandle(Of(read_end)));
  EXPECT_FALSE(system_.WriteFile(Of(write_end), "x", 1));
  // Windows tells the two ends apart: a write without a reader gives ERROR_NO_DATA, a read without
  // a writer ERROR_BROKEN_PIPE.
  EXPECT_EQ(system_.GetLastError(), kErrorNoData);
  system_.CloseHandle(Of(write_end));
}

TEST_F(WindowsSystemTest, NoStandardHandleIsTheInvalidHandle) {
  // The standard handle belongs to the whole process, so it is put back at the end for whatever
  // runs later.
  const HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, nullptr));
  EXPECT_EQ(system_.GetStdHandle(kStdInputHandle), kInvalidHandle);
  // Windows hands back the null handle without reporting an error; GetStdHandle in the backend
  // sets this number itself.
  EXPECT_EQ(system_.GetLastError(), kErrorInvalidHandle);
  ::SetStdHandle(STD_INPUT_HANDLE, saved);
}

}  // namespace
}  // namespace matpow::platform
