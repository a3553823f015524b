#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/code_page.h"
#include "platform/error_numbers.h"
#include "platform/memory.h"
#include "platform/module_lookup.h"
#include "platform/posix/error_numbers.h"
#include "platform/posix/fault_stack.h"
#include "platform/posix/memory.h"
#include "platform/posix/system.h"
#include "platform/threads.h"

namespace matpow::platform {
namespace {

TEST(ErrorNumbers, EveryErrnoTheProgramMeetsHasItsNumber) {
  struct Case {
    int error;
    std::uint32_t number;
  };
  const Case cases[] = {
      {EPIPE, 232}, {ENOSPC, 112}, {EDQUOT, 112}, {EFBIG, 223}, {EBADF, 6},
      {EACCES, 5},  {EPERM, 5},    {ENOENT, 2},   {EMFILE, 4},  {ENFILE, 4},
      {EINVAL, 87}, {EIO, 1117},   {ENOMEM, 8},   {EXDEV, 31},  {ECONNRESET, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorNumberFromErrno(c.error), c.number) << c.error;
}

TEST(MeminfoBytes, ReadsTheNamedLineInBytes) {
  const char* meminfo =
      "MemTotal:       24683500 kB\n"
      "MemFree:        24380448 kB\n"
      "MemAvailable:   24383632 kB\n"
      "SwapTotal:            0 kB\n"
      "SwapFree:            12 kB\n";
  EXPECT_EQ(MeminfoBytes(meminfo, "MemAvailable"), 24383632LL * 1024);
  EXPECT_EQ(MeminfoBytes(meminfo, "SwapFree"), 12 * 1024);
  EXPECT_EQ(MeminfoBytes(meminfo, "MemTotal"), 24683500LL * 1024);
  // A name must match a whole key, not the start of one.
  EXPECT_EQ(MeminfoBytes(meminfo, "Mem"), -1);
  EXPECT_EQ(MeminfoBytes(meminfo, "Swap"), -1);
  EXPECT_EQ(MeminfoBytes(meminfo, "Cached"), -1);
  EXPECT_EQ(MeminfoBytes("MemAvailable: kB\n", "MemAvailable"), -1);
  EXPECT_EQ(MeminfoBytes("MemAvailable: 99999999999999999999 kB\n", "MemAvailable"), -1);
  // The last line need not end with a line end.
  EXPECT_EQ(MeminfoBytes("SwapFree: 3 kB", "SwapFree"), 3 * 1024);
}

#if !defined(MATPOW_EMULATED)
// The large-page bytes that /proc/self/smaps gives the mapping holding `address`; -1 when
// the file does not tell.
long LargePageKiB(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stol(line.substr(14));
    }
  }
  return -1;
}

// Whether the system backs a range with large pages when asked to.
bool LargePagesOnAdvice() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}
#endif

// A block comes zeroed and on a cache line at every size; one of several large pages lies on
// their boundary and, where the system gives them on advice, is backed by them, its last,
// partial large page too.
TEST(ZeroedPages, ComeZeroedAlignedAndOnLargePages) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{5000}, 3 * kLargePage + 12345}) {
    SCOPED_TRACE(bytes);
    auto* const block = static_cast<unsigned char*>(TakeZeroedPages(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    for (std::size_t i = 0; i < bytes; i += 997) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[bytes - 1], 0);
    std::memset(block, 0x5a, bytes);
    if (bytes > kLargePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u);
#if !defined(MATPOW_EMULATED)
      if (LargePagesOnAdvice()) {
        EXPECT_EQ(LargePageKiB(block), 4 * 2048);
      }
#endif
    }
    ReturnPages(block, bytes);
  }
  ReturnPages(nullptr, 1);
}

// Adds 3 to the first byte of every page. Not instrumented, so that under the address
// sanitizer the faults counted are the block's own, not those of its shadow.
[[gnu::no_sanitize_address]] void TouchEveryPage(unsigned char* block, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 4096) block[i] = static_cast<unsigned char>(block[i] + 3);
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Prepared pages keep what was written into them and take no fault when touched later.
TEST(ZeroedPages, PreparedPagesKeepTheirBytesAndTakeNoFaultLater) {
  constexpr std::size_t kBytes = std::size_t{5} << 20;
  auto* const block = static_cast<unsigned char*>(TakeZeroedPages(kBytes));
  ASSERT_NE(block, nullptr);
  // On small pages, so that a page left to its first touch shows as a fault of its own.
  ::madvise(block, kBytes, MADV_NOHUGEPAGE);
  block[0] = 1;
  block[kBytes - 1] = 2;
  if (!PreparePages(block, kBytes)) {
    ReturnPages(block, kBytes);
    GTEST_SKIP() << "this system cannot take a range's pages in one call";
  }
  const long before = MinorFaults();
  TouchEveryPage(block, kBytes);
#if !defined(MATPOW_EMULATED)
  // (qemu accepts the advice and ignores it.)
  EXPECT_LE(MinorFaults() - before, 2);
#else
  static_cast<void>(before);
#endif
  EXPECT_EQ(block[0], 4);
  EXPECT_EQ(block[4096], 3);
  EXPECT_EQ(block[kBytes - 1], 2);
  ReturnPages(block, kBytes);
}

std::string Converted(const std::u16string& text) {
  const std::size_t count =
      WideCharToMultiByte(ProcessCodePage(), text.data(), text.size(), nullptr, 0);
  std::string out(count, '\0');
  EXPECT_EQ(WideCharToMultiByte(ProcessCodePage(), text.data(), text.size(), out.data(), count),
            count);
  return out;
}

TEST(CodePage, SixteenBitTextBecomesUtf8) {
  EXPECT_EQ(ProcessCodePage(), 65001u);
  struct Case {
    const char* what;
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII byte for byte", u"Elemento [1,2] : ", "Elemento [1,2] : "},
      {"two and three bytes", u"\u00e8\u20ac", "\xc3\xa8\xe2\x82\xac"},
      {"a surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high", {u'a', char16_t(0xD800), u'b'}, "a?b"},
      {"lone low", {char16_t(0xDC00)}, "?"},
      {"high at the end", {char16_t(0xD83D)}, "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Converted(c.text), c.utf8) << c.what;
}

[[gnu::noinline]] void Marker() {
  asm volatile("");
}

TEST(ModuleLookup, NamesTheExecutableAndGivesOffsetsFromItsLoadAddress) {
  TakeExecutableInfo();
  const auto address = reinterpret_cast<std::uintptr_t>(&Marker);
  ModuleInfo module{};
  ASSERT_TRUE(FindModule(address, &module));
  EXPECT_STREQ(module.name, "platform_test") << "the bare file name, no directory";
  EXPECT_EQ(module.base, ExecutableModule().base);
  EXPECT_TRUE(InExecutable(address));
  EXPECT_LT(address - module.base, std::uintptr_t{64} << 20) << "an offset inside the file";
}

TEST(ModuleLookup, AddressesOutsideTheExecutable) {
  ModuleInfo module{};
  EXPECT_FALSE(FindModule(0, &module));
  // A program linked statically (the ARM64 build) has no dynamic loader, and the C library
  // is part of the executable.
  if (::getauxval(AT_BASE) == 0) GTEST_SKIP() << "linked statically: no C library of its own";
  ASSERT_TRUE(FindModule(reinterpret_cast<std::uintptr_t>(&::getpid), &module));
  EXPECT_EQ(std::string(module.name).substr(0, 4), "libc");
  EXPECT_FALSE(InExecutable(reinterpret_cast<std::uintptr_t>(&::getpid)));
}

// The load address is where the file's header lies, whether the program was placed at an
// address of the system's choosing or linked for a fixed one.
TEST(ModuleLookup, TheLoadAddressHoldsTheFileHeader) {
  TakeExecutableInfo();
  const auto* header = reinterpret_cast<const unsigned char*>(ExecutableModule().base);
  EXPECT_EQ(std::memcmp(header,
                        "\x7F"
                        "ELF",
                        4),
            0);
}

// The count follows the affinity, as `taskset` sets it: every prefix of the processors this
// test may run on, then the whole set again.
TEST(Threads, UsableProcessorsFollowTheAffinity) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  const int count = CPU_COUNT(&original);
  EXPECT_EQ(UsableProcessors(), count);
  cpu_set_t prefix;
  CPU_ZERO(&prefix);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &original)) continue;
    CPU_SET(cpu, &prefix);
    ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof prefix, &prefix), 0);
    EXPECT_EQ(UsableProcessors(), taken);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(UsableProcessors(), count);
}

// What a started thread sees of itself: another thread than its creator, its argument, a
// stack of at least the size asked for, asynchronous signals blocked and faults not, and a
// stack of its own for the fault handler, inside its stack (so that nothing is allocated for
// it) and near its top, with the room asked for below it.
struct Seen {
  pthread_t creator;
  bool other_thread = false;
  std::size_t stack_bytes = 0;
  bool interrupt_blocked = false;
  bool segfault_blocked = true;
  bool fault_stack_set = false;
  std::size_t fault_stack_above_bottom = 0;  // from the thread's stack's lowest address
  std::size_t fault_stack_bytes = 0;
};

void LookAround(void* raw) {
  auto& seen = *static_cast<Seen*>(raw);
  seen.other_thread = pthread_equal(pthread_self(), seen.creator) == 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* bottom = nullptr;
    pthread_attr_getstack(&attributes, &bottom, &seen.stack_bytes);
    pthread_attr_destroy(&attributes);
    stack_t fault_stack{};
    sigaltstack(nullptr, &fault_stack);
    seen.fault_stack_set = (fault_stack.ss_flags & SS_DISABLE) == 0;
    const auto at = reinterpret_cast<std::uintptr_t>(fault_stack.ss_sp);
    const auto low = reinterpret_cast<std::uintptr_t>(bottom);
    if (at >= low && at + fault_stack.ss_size <= low + seen.stack_bytes) {
      seen.fault_stack_above_bottom = at - low;
      seen.fault_stack_bytes = fault_stack.ss_size;
    }
  }
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  seen.interrupt_blocked = sigismember(&mask, SIGINT) == 1;
  seen.segfault_blocked = sigismember(&mask, SIGSEGV) == 1;
}

TEST(Threads, StartedThreadRunsItsEntryAndIsJoined) {
  stack_t creators_fault_stack{};
  sigaltstack(nullptr, &creators_fault_stack);
  for (const std::size_t asked : {std::size_t{64} << 10, std::size_t{1} << 20}) {
    Seen seen;
    seen.creator = pthread_self();
    ThreadHandle handle;
    const ThreadStart start{LookAround, &seen};
    ASSERT_TRUE(StartThread(&start, asked, &handle));
    JoinThread(handle);
    EXPECT_TRUE(seen.other_thread);
    EXPECT_GE(seen.stack_bytes, asked);
    EXPECT_TRUE(seen.interrupt_blocked);
    EXPECT_FALSE(seen.segfault_blocked);
    EXPECT_TRUE(seen.fault_stack_set);
    EXPECT_EQ(seen.fault_stack_bytes, kFaultStackBytes);
    // Below it, the room asked for, less the few KiB that the C library's start of a thread
    // keeps at the top of its stack.
    EXPECT_GE(seen.fault_stack_above_bottom, asked - (std::size_t{16} << 10));
  }
  // The creator's own stack for the handler is as it was.
  stack_t fault_stack{};
  sigaltstack(nullptr, &fault_stack);
  EXPECT_EQ(fault_stack.ss_sp, creators_fault_stack.ss_sp);
  EXPECT_EQ(fault_stack.ss_flags, creators_fault_stack.ss_flags);
  // The creator's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

// Real descriptors: a pipe, a file and /dev/null.
class PosixSystemTest : public ::testing::Test {
 protected:
  PosixSystem system_;
};

TEST_F(PosixSystemTest, FileKinds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(system_.GetFileType(fds[0]), FileType::kPipe);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(system_.GetFileType(null_fd), FileType::kChar);
  char name[] = "/tmp/matpow-kind-XXXXXX";
  const int file_fd = mkstemp(name);
  unlink(name);
  EXPECT_EQ(system_.GetFileType(file_fd), FileType::kDisk);
  close(fds[0]);
  close(fds[1]);
  close(null_fd);
  close(file_fd);
  EXPECT_EQ(system_.GetFileType(file_fd), FileType::kUnknown);
  EXPECT_EQ(system_.GetLastError(), 6u);
}

TEST_F(PosixSystemTest, WriteToAPipeWithoutReaderIsError232) {
  TakeStandardHandles();  // ignores SIGPIPE
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_FALSE(system_.WriteFile(fds[1], "x", 1));
  EXPECT_EQ(system_.GetLastError(), 232u);
  close(fds[1]);
}

TEST_F(PosixSystemTest, WriteToAFullDeviceIsError112) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(system_.WriteFile(fd, "x", 1));
  EXPECT_EQ(system_.GetLastError(), 112u);
  close(fd);
}

// The console's output goes by WriteBlock, which with no fake in use calls the system
// directly: the error number comes back from the write itself, and is GetLastError's too.
TEST_F(PosixSystemTest, WriteBlockGivesTheErrorNumberOfItsFailure) {
  TakeStandardHandles();  // ignores SIGPIPE
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(WriteBlock(fds[1], "dimensione", 10), 0u);
  char got[16] = {};
  ASSERT_EQ(read(fds[0], got, sizeof got), 10);
  EXPECT_STREQ(got, "dimensione");
  close(fds[0]);
  EXPECT_EQ(WriteBlock(fds[1], "x", 1), 232u);
  EXPECT_EQ(system_.GetLastError(), 232u);
  close(fds[1]);
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteBlock(fd, "x", 1), 112u);
  EXPECT_EQ(system_.GetLastError(), 112u);
  close(fd);
}

TEST_F(PosixSystemTest, NonBlockingDescriptorsBehaveAsBlockingOnes) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  // A block larger than the pipe holds: the write waits for the reader instead of failing.
  const std::string block(200000, 'z');
  const pid_t child = fork();
  if (child == 0) {
    close(fds[1]);
    char buffer[4096];
    std::size_t total = 0;
    for (;;) {
      std::uint32_t got = 0;
      PosixSystem reader;
      if (!reader.ReadFile(fds[0], buffer, sizeof buffer, &got)) _exit(2);
      if (got == 0) break;
      total += got;
    }
    _exit(total == 200000 ? 0 : 1);
  }
  close(fds[0]);
  EXPECT_TRUE(system_.WriteFile(fds[1], block.data(), static_cast<std::uint32_t>(block.size())));
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace matpow::platform
