/*
 * Checks the report text, the fallback line and the location lookup by direct calls, then whole
 * runs that end in the exit sequence. The run tests hand a captureless lambda to RunProgram as the
 * main line, over fake standard handles, and look at the exit status, the writes each handle
 * received and the release count. The exit action, the release counter and the installed error
 * kinds are global, so the fixture sets them up and puts them back around each test.
 */
#include "failure/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/output.h"
#include "errors/check_io.h"
#include "platform/fake_system.h"
#include "platform/module_lookup.h"
#include "platform/process.h"

namespace matpow {
namespace {

using platform::FakeSystem;

// The report names the bare file name of the test's own program, which has no extension on
// Linux and ends in .exe on Windows; the build passes it in.
const char kOwnModule[] = MATPOW_TEST_MODULE;

TEST(ComposeReport, TwoLinesWithTheFullStopAddedOnlyWhenMissing) {
  struct Case {
    const char* message;
    const char* second_line;
  };
  // The empty message gets no full stop, since ComposeReport looks at the last character only when
  // there is one.
  const Case cases[] = {
      {"Invalid numeric input", "Invalid numeric input.\r\n"},
      {"Already stopped.", "Already stopped.\r\n"},
      {"", "\r\n"},
  };
  for (const Case& c : cases) {
    char text[1024];
    const std::size_t length =
        ComposeReport(text, sizeof text, "EInOutError", "matpow", 0x1A2B, c.message);
    EXPECT_EQ(
        std::string(text, length),
        std::string("Exception EInOutError in module matpow at 00001A2B.\r\n") + c.second_line);
  }
}

TEST(ComposeReport, CutsToTheBuffer) {
  char text[32];
  const std::size_t length = ComposeReport(text, sizeof text, "EOverflow", "matpow", 0, "x");
  // The whole report would be 55 characters; the result is the length kept, 31, with the last byte
  // left for the terminator.
  EXPECT_EQ(length, 31u);
  EXPECT_EQ(text[31], '\0');
}

TEST(FallbackLine, NumberEndsInTheSeventeenthPosition) {
  struct Case {
    std::int32_t number;
    const char* line;
  };
  // The prefix with its blank takes 14 characters and the number is padded to three, 14 + 3 = 17;
  // 1117 has four digits and moves the rest one place right.
  const Case cases[] = {
      {203, "Runtime error 203 at 00005555DEADBEEF"},
      {5, "Runtime error   5 at 00005555DEADBEEF"},
      {42, "Runtime error  42 at 00005555DEADBEEF"},
      {1117, "Runtime error 1117 at 00005555DEADBEEF"},
  };
  for (const Case& c : cases) {
    char line[64];
    const std::size_t length = ComposeFallbackLine(line, sizeof line, c.number, 0x5555DEADBEEF);
    EXPECT_EQ(std::string(line, length), c.line);
  }
}

[[gnu::noinline]] void Marker() {
  asm volatile("");
}

TEST(LocateFailure, OffsetsInsideTheExecutableAndOutsideEveryModule) {
  // RunProgram's start-up does not run in this test, so the executable's details are taken here,
  // before they are compared.
  platform::TakeExecutableInfo();
  const auto inside = reinterpret_cast<std::uintptr_t>(&Marker);
  const ReportedLocation here = LocateFailure(inside);
  EXPECT_STREQ(here.module, kOwnModule);
  EXPECT_EQ(here.offset, inside - platform::ExecutableModule().base);
  // Without its special case, 0 less 0x1000 would wrap to FFFFF000.
  EXPECT_EQ(LocateFailure(0).offset, 0u) << "a location of 0 stays 0";
  EXPECT_STREQ(LocateFailure(0x3000).module, kOwnModule);
  EXPECT_EQ(LocateFailure(0x3000).offset, 0x2000u);
}

// The exit sequence and the report, through the fake system; the end of the process becomes
// an exception the test catches.
struct Ended {
  std::int32_t status;
};
// Leaving by a throw keeps HaltProgram's [[noreturn]] promise, and by then its release and stream
// closing are done.
void ThrowEnded(std::int32_t status) {
  throw Ended{status};
}
// ReleaseAction is a plain function pointer that carries no context, so the count has to be
// global.
int releases = 0;
void CountRelease() noexcept {
  ++releases;
}

class ReportTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    releases = 0;
    previous_ = platform::SetExitAction(ThrowEnded);
    platform::TakeExecutableInfo();
  }
  // The exit sequence removes the error kinds; they are back for whatever runs next.
  void TearDown() override {
    platform::SetExitAction(previous_);
    InstallErrorKinds();
  }
  // Runs `main_line` as the program would and gives the exit status.
  std::int32_t Run(void (*main_line)()) {
    try {
      RunProgramForTest(main_line);
    } catch (const Ended& e) {
      return e.status;
    }
    // RunProgram is [[noreturn]], so no run is expected to get here; -1 differs from every status
    // the tests expect.
    return -1;
  }
  static void RunProgramForTest(void (*main_line)()) { RunProgram(main_line, CountRelease); }
  platform::ExitAction previous_ = nullptr;
};

// Whether `text` is `pattern` with each '#' standing for one upper-case hexadecimal digit.
bool Matches(const std::string& text, const std::string& pattern) {
  // Equal sizes also keep pattern[i] in range below.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (pattern[i] == '#' ? !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) : c != pattern[i])
      return false;
  }
  return true;
}

// The offset depends on the build, so only its eight digits are required; `message` must include
// its full stop.
std::string Report(const std::string& kind, const std::string& message) {
  return "Exception " + kind + " in module " + kOwnModule + " at ########.\r\n" + message + "\r\n";
}

TEST_F(ReportTest, FailureWritesPendingOutputThenTheReportInTwoWrites) {
  fake_.out().type = platform::FileType::kDisk;
  const std::int32_t status = Run([] {
    WriteText(ConsoleOut, u"dimensione  : ");
    DeviceFlush(ConsoleOut);
    CheckIo();
    RaiseRangeError();
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(FakeSystem::Joined(fake_.out()), "dimensione  : ");
  ASSERT_EQ(fake_.err().writes.size(), 2u);
  EXPECT_TRUE(Matches(fake_.err().writes[0], Report("ERangeError", "Range check error.")))
      << fake_.err().writes[0];
  EXPECT_EQ(fake_.err().writes[1], "\r\n");
  EXPECT_EQ(releases, 1);
}

TEST_F(ReportTest, TheSameFailurePointGivesTheSameOffset) {
  // Both runs use this one lambda, because the location is the raising call's return point and a
  // second copy would have another.
  auto main_line = [] {
    IoStatus = 106;
    CheckIo();
  };
  Run(main_line);
  const std::string first = fake_.err().writes.at(0);
  fake_.err().writes.clear();
  Run(main_line);
  EXPECT_EQ(fake_.err().writes.at(0), first);
  // Shows that the two equal reports are the ones for code 106.
  EXPECT_NE(first.find("Invalid numeric input.\r\n"), std::string::npos);
}

TEST_F(ReportTest, AFailedWriteOutDuringTheReportIsReportedInstead) {
  fake_.out().type = platform::FileType::kPipe;
  fake_.out().write_error = 232;
  // RaiseOverflow leads to ReportFailure, where writing out the pending text fails and CheckIo
  // raises EInOutError before WriteReport is reached. The handler then runs again for the new
  // error, so the overflow report is never written.
  const std::int32_t status = Run([] {
    WriteText(ConsoleOut, u"pending text");
    RaiseOverflow();
  });
  EXPECT_EQ(status, 1);
  ASSERT_EQ(fake_.err().writes.size(), 2u) << "one report only";
  EXPECT_TRUE(Matches(fake_.err().writes[0], Report("EInOutError", "I/O error 232.")))
      << fake_.err().writes[0];
}

TEST_F(ReportTest, NoStandardErrorStillEndsWithStatusOne) {
  fake_.err().present = false;
  EXPECT_EQ(Run([] { RaiseInvalidOp(); }), 1);
  EXPECT_TRUE(fake_.err().writes.empty());
}

TEST_F(ReportTest, NormalEndClosesTheStreamsWithPendingOutputWrittenOut) {
  fake_.out().type = platform::FileType::kDisk;
  const std::int32_t status = Run([] {
    WriteText(ConsoleOut, u"tail");
    HaltProgram(0);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fake_.out().writes, (std::vector<std::string>{"tail"}));
  EXPECT_TRUE(fake_.err().writes.empty());
  EXPECT_EQ(releases, 1);
  // Checked before TearDown installs the kinds again.
  EXPECT_FALSE(ErrorKindsInstalled());
}

TEST_F(ReportTest, FallbackLineAfterTheKindsAreRemoved) {
  fake_.out().type = platform::FileType::kDisk;
  const std::int32_t status = Run([] {
    WriteText(ConsoleOut, u"before");
    RemoveErrorKinds();
    // With the kinds gone this goes through RuntimeError, which records the address and halts with
    // 203; HaltProgram then finds the address and writes the line to standard output, not standard
    // error.
    RaiseOutOfMemory();
  });
  EXPECT_EQ(status, 203);
  ASSERT_GE(fake_.out().writes.size(), 3u);
  EXPECT_EQ(fake_.out().writes[0], "before") << "pending text goes first";
  EXPECT_TRUE(Matches(fake_.out().writes[1], "Runtime error 203 at ################"))
      << fake_.out().writes[1];
  EXPECT_EQ(fake_.out().writes[2], "\r\n");
  EXPECT_TRUE(fake_.err().writes.empty());
}

}  // namespace
}  // namespace matpow
