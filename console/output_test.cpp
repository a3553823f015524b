#include "console/output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/integer_text.h"
#include "errors/io_status.h"
#include "platform/code_page.h"
#include "platform/fake_system.h"

namespace matpow {
namespace {

using platform::FakeSystem;
using platform::FileType;

class OutputTest : public testing::ConsoleTest {
 protected:
  std::vector<std::string>& HandOvers() { return fake_.out().writes; }
};

std::u16string Text(std::size_t length, char16_t c = u'a') {
  return std::u16string(length, c);
}

TEST_F(OutputTest, CharacterDeviceGetsOneHandOverPerStatement) {
  fake_.out().type = FileType::kChar;
  WriteText(ConsoleOut, u"dimensione  : ");
  EXPECT_TRUE(HandOvers().empty()) << "nothing reaches the device before the flush";
  DeviceFlush(ConsoleOut);
  WriteText(ConsoleOut, u"Elemento [");
  WriteInteger(ConsoleOut, 1);
  WriteChar(ConsoleOut, u',');
  WriteInteger(ConsoleOut, 2);
  WriteText(ConsoleOut, u"] : ");
  WriteReal(ConsoleOut, 7.0, 7, 2);
  EndLine(ConsoleOut);
  EXPECT_EQ(HandOvers(),
            (std::vector<std::string>{"dimensione  : ", "Elemento [1,2] :    7.00\r\n"}));
  EXPECT_EQ(IoStatus, 0);
}

TEST_F(OutputTest, LongStatementOnACharacterDeviceGoesInPiecesOf128AndARest) {
  fake_.out().type = FileType::kChar;
  WriteText(ConsoleOut, Text(300));
  EndLine(ConsoleOut);
  ASSERT_EQ(HandOvers().size(), 3u);
  EXPECT_EQ(HandOvers()[0].size(), 128u);
  EXPECT_EQ(HandOvers()[1].size(), 128u);
  EXPECT_EQ(HandOvers()[2], std::string(44, 'a') + "\r\n");
}

TEST_F(OutputTest, FileAndPipeGetWholeBlocksAndTheRestOnlyAtTheEnd) {
  for (FileType type : {FileType::kDisk, FileType::kPipe}) {
    Restart();
    fake_.out().type = type;
    for (int line = 0; line < 20; ++line) {
      WriteText(ConsoleOut, u"elevato a   : ");
      DeviceFlush(ConsoleOut);
      EndLine(ConsoleOut);
    }
    // 20 lines of 16 bytes: two full blocks, 64 bytes pending.
    ASSERT_EQ(HandOvers().size(), 2u);
    EXPECT_EQ(HandOvers()[0].size(), 128u);
    EXPECT_EQ(HandOvers()[1].size(), 128u);
    CloseStream(ConsoleOut);
    ASSERT_EQ(HandOvers().size(), 3u);
    EXPECT_EQ(HandOvers()[2].size(), 64u);
    EXPECT_EQ(FakeSystem::Joined(fake_.out()).substr(0, 16), "elevato a   : \r\n");
  }
}

TEST_F(OutputTest, AnAppendThatFillsTheBufferExactlyHandsOverAtOnce) {
  fake_.out().type = FileType::kDisk;
  WriteText(ConsoleOut, Text(100));
  EXPECT_TRUE(HandOvers().empty());
  WriteText(ConsoleOut, Text(28, u'b'));
  ASSERT_EQ(HandOvers().size(), 1u);
  EXPECT_EQ(HandOvers()[0], std::string(100, 'a') + std::string(28, 'b'));
  WriteOutPending(ConsoleOut);
  EXPECT_EQ(HandOvers().size(), 1u) << "nothing was pending";
}

TEST_F(OutputTest, WriteOutPendingHandsOverWhateverTheKind) {
  fake_.out().type = FileType::kDisk;
  WriteText(ConsoleOut, u"abc");
  WriteOutPending(ConsoleOut);
  EXPECT_EQ(HandOvers(), (std::vector<std::string>{"abc"}));
}

TEST_F(OutputTest, FailedOpenSets105WritesNothingAndIsTriedAgain) {
  struct Case {
    const char* what;
    bool present;
    FileType type;
    bool released;
  };
  const Case cases[] = {
      {"no standard output handle", false, FileType::kChar, false},
      {"a handle of unknown kind is released", true, FileType::kUnknown, true},
  };
  for (const Case& c : cases) {
    Restart();
    fake_.out().present = c.present;
    fake_.out().type = c.type;
    EndLine(ConsoleOut);
    EXPECT_EQ(IoStatus, 105) << c.what;
    EXPECT_EQ(ConsoleOut.mode, StreamMode::kClosed) << c.what;
    EXPECT_EQ(fake_.out().write_calls, 0) << c.what;
    EXPECT_EQ(fake_.out().closed, c.released) << c.what;
    // The next write opens it once the handle is usable.
    fake_.out() = FakeSystem::Stream{};
    IoStatus = 0;
    WriteText(ConsoleOut, u"x");
    EndLine(ConsoleOut);
    EXPECT_EQ(IoStatus, 0) << c.what;
    EXPECT_EQ(HandOvers(), (std::vector<std::string>{"x\r\n"})) << c.what;
  }
}

TEST_F(OutputTest, EmptyTextStillOpensTheStream) {
  WriteText(ConsoleOut, u"");
  EXPECT_EQ(ConsoleOut.mode, StreamMode::kOutput);
  EXPECT_EQ(fake_.out().write_calls, 0);
}

TEST_F(OutputTest, FailedHandOverDropsItsBytesAndTheRestOfTheAppend) {
  fake_.out().type = FileType::kDisk;
  fake_.out().write_error = 232;
  fake_.out().fail_writes_from = 0;
  WriteText(ConsoleOut, Text(200));
  EXPECT_EQ(IoStatus, 232);
  EXPECT_EQ(ConsoleOut.mode, StreamMode::kOutput) << "the stream stays open";
  EXPECT_EQ(ConsoleOut.pending, 0) << "the 72 bytes after the failed block are dropped";
  // Later writes go on buffering; a later failure overwrites the code.
  fake_.out().write_error = 112;
  WriteText(ConsoleOut, u"next");
  EXPECT_EQ(ConsoleOut.pending, 4);
  WriteOutPending(ConsoleOut);
  EXPECT_EQ(IoStatus, 112);
  EXPECT_EQ(fake_.out().write_calls, 2);
}

TEST_F(OutputTest, BlankFillStopsAfterAFailedBlock) {
  fake_.out().type = FileType::kDisk;
  fake_.out().write_error = 112;
  WriteText(ConsoleOut, u"x", 300);
  // The second block of 64 blanks fills the buffer; its hand-over fails and the rest of the
  // fill is skipped, so no second hand-over is tried.
  EXPECT_EQ(fake_.out().write_calls, 1);
  EXPECT_EQ(IoStatus, 112);
  EXPECT_EQ(ConsoleOut.pending, 1);
}

TEST_F(OutputTest, ClosedStreamFlushWriteOutAndCloseDoNothing) {
  fake_.out().present = false;
  DeviceFlush(ConsoleOut);
  WriteOutPending(ConsoleOut);
  CloseStream(ConsoleOut);
  CloseStream(ConsoleErr);
  CloseStream(ConsoleIn);
  EXPECT_EQ(IoStatus, 0);
  EXPECT_EQ(ConsoleOut.mode, StreamMode::kClosed);
}

TEST_F(OutputTest, CloseStreamHandsOverAndKeepsTheHandle) {
  fake_.out().type = FileType::kPipe;
  WriteText(ConsoleOut, u"tail");
  CloseStream(ConsoleOut);
  EXPECT_EQ(HandOvers(), (std::vector<std::string>{"tail"}));
  EXPECT_FALSE(fake_.out().closed);
  EXPECT_EQ(ConsoleOut.mode, StreamMode::kOutput);
}

TEST_F(OutputTest, IntegersAndCharacters) {
  struct Case {
    std::int32_t value, width;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {7, 0, "7"},
      {12, 0, "12"},
      {-12, 0, "-12"},
      {2147483647, 0, "2147483647"},
      {-2147483647 - 1, 0, "-2147483648"},
      {42, 5, "   42"},
      {-5, 1, "-5"},
  };
  fake_.out().type = FileType::kDisk;
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&] { WriteInteger(ConsoleOut, c.value, c.width); }), c.text);
  }
  // Text leaves in the process's code page: UTF-8 on Linux, the ANSI code page on Windows.
  struct Encoding {
    std::uint32_t code_page;
    const char* e_grave;
  };
  const Encoding encodings[] = {
      {platform::kCodePageUtf8, "\xc3\xa8"},
      {1252, "\xe8"},
      {850, "\x8a"},
      {437, "\x8a"},
  };
  const std::uint32_t code_page = platform::ProcessCodePage();
  const Encoding* encoding = nullptr;
  for (const Encoding& e : encodings) {
    if (e.code_page == code_page) encoding = &e;
  }
  ASSERT_NE(encoding, nullptr) << "no expected bytes for code page " << code_page;
  EXPECT_EQ(Written([] {
              WriteChar(ConsoleOut, u',');
              WriteChar(ConsoleOut, u'x', 3);
              WriteText(ConsoleOut, u"\u00e8", 0);
            }),
            std::string(",  x") + encoding->e_grave);
}

TEST_F(OutputTest, ErrorStreamOpensOnStandardError) {
  fake_.err().type = FileType::kChar;
  WriteText(ConsoleErr, u"e");
  EndLine(ConsoleErr);
  EXPECT_EQ(fake_.err().writes, (std::vector<std::string>{"e\r\n"}));
  EXPECT_TRUE(HandOvers().empty());
}

// What the writes of a case came to: every hand-over, the code, the bytes still pending.
struct Outcome {
  std::vector<std::string> writes;
  std::int32_t status;
  std::int32_t pending;
  StreamMode mode;
  bool operator==(const Outcome&) const = default;
};

// The systems a fast path is held against the plain writes on: hand-overs that succeed,
// that fail, and no standard output at all.
struct Setting {
  const char* what;
  bool present;
  std::uint32_t error;
};
constexpr Setting kSettings[] = {
    {"hand-overs succeed", true, 0},
    {"hand-overs fail", true, 112},
    {"no standard output", false, 0},
};

class FastPathTest : public OutputTest {
 protected:
  // `write` after `before` bytes on a file, then a write of its own: a failure must drop no
  // more than the bytes of its own append.
  template <typename Write>
  Outcome After(const Setting& setting, std::int32_t before, Write write) {
    Restart();
    fake_.out().type = FileType::kDisk;
    fake_.out().present = setting.present;
    fake_.out().write_error = setting.error;
    WriteText(ConsoleOut, Text(static_cast<std::size_t>(before)));
    write();
    WriteText(ConsoleOut, u"next");
    const std::int32_t pending = ConsoleOut.pending;
    WriteOutPending(ConsoleOut);
    return Outcome{fake_.out().writes, IoStatus, pending, ConsoleOut.mode};
  }
};

// The fast paths (the label as one copy, a real's blanks and text under one look at the
// room, texts known to be ASCII) against the plain writes, from every pending count.
TEST_F(FastPathTest, FastPathsAreThePlainWritesOneByOne) {
  static constexpr AsciiText kStart(u"Elemento [");
  static constexpr AsciiText kEnd(u"] : ");
  struct Pair {
    const char* what;
    void (*fast)();
    void (*plain)();
  };
  const Pair pairs[] = {
      {"the label",
       [] {
         static const char bytes[48] = "Elemento [12,345] : ";
         static const std::int32_t at[5] = {10, 12, 13, 16, 20};
         WriteJoined(ConsoleOut, bytes, at, 5);
       },
       [] {
         WriteText(ConsoleOut, u"Elemento [");
         WriteInteger(ConsoleOut, 12);
         WriteChar(ConsoleOut, u',');
         WriteInteger(ConsoleOut, 345);
         WriteText(ConsoleOut, u"] : ");
       }},
      {"the label's texts known to be ASCII",
       [] {
         WriteText(ConsoleOut, kStart);
         WriteText(ConsoleOut, kEnd, 9);
       },
       [] {
         WriteText(ConsoleOut, u"Elemento [");
         WriteText(ConsoleOut, u"] : ", 9);
       }},
      {"a real with blanks", [] { WriteReal(ConsoleOut, 0.125, 7, 2); },
       [] {
         WriteText(ConsoleOut, u"   ");
         WriteText(ConsoleOut, u"0.13");
       }},
      {"a real longer than its width", [] { WriteReal(ConsoleOut, -123.456, 7, 2); },
       [] { WriteText(ConsoleOut, u"-123.46"); }},
      {"a real's text in a word, with its blanks", [] { WriteReal<2>(ConsoleOut, -0.125, 7); },
       [] {
         WriteText(ConsoleOut, u"  ");
         WriteText(ConsoleOut, u"-0.13");
       }},
      {"a real's text in a word, its field wider than a word",
       [] { WriteReal<2>(ConsoleOut, 9.999, 9); },
       [] {
         WriteText(ConsoleOut, u"    ");
         WriteText(ConsoleOut, u"10.00");
       }},
      {"a real of ten or more where a word is usual", [] { WriteReal<2>(ConsoleOut, 10.0, 7); },
       [] {
         WriteText(ConsoleOut, u"  ");
         WriteText(ConsoleOut, u"10.00");
       }},
      {"a real with more than 64 blanks", [] { WriteReal(ConsoleOut, 1.5, 70, 1); },
       [] {
         WriteText(ConsoleOut, u"", 67);
         WriteText(ConsoleOut, u"1.5");
       }},
  };
  for (const Setting& setting : kSettings) {
    for (const Pair& pair : pairs) {
      for (std::int32_t before = 0; before < kStreamBufferSize; ++before) {
        SCOPED_TRACE(std::string(setting.what) + ", " + pair.what + " after " +
                     std::to_string(before) + " bytes");
        EXPECT_EQ(After(setting, before, pair.fast), After(setting, before, pair.plain));
      }
    }
  }
}

// A result written with two decimals in a field of every width from 1 to 12, from every
// pending count: the text in one word or two, with its blanks, or the general text when it
// is longer, against its blanks and text written one after the other. A field that fills
// the buffer to the last byte must hand it over at once, as the plain writes do.
TEST_F(FastPathTest, ResultsInFieldsOfEveryWidthAreThePlainWrites) {
  const struct {
    const char* what;
    double value;
  } results[] = {
      {"below ten, negative", -0.125},
      {"below ten, rounded up to ten", 9.999},
      {"ten or more", 23.75},
      {"ten or more, negative, its text longer than 7", -123.456},
      {"ten or more, a carry into the slot within a word", 99.999},
      {"ten or more, its text a whole word", -9999.994},
      {"a carry into the slot beyond a word", 99999.999},
      {"a text of sixteen bytes, its slot from a carry", -99999999999.999},
      {"a scale beyond the two words", 1234567890123.45},
      {"far beyond", 1e20},
      {"an infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const Setting& setting : kSettings) {
    for (const auto& result : results) {
      for (std::int32_t width = 1; width <= 12; ++width) {
        char area[kFormatAreaSize];
        const std::int32_t length = FormatReal(result.value, 2, width, area);
        const std::u16string text(area, area + length);
        const auto blanks = static_cast<std::size_t>(width > length ? width - length : 0);
        for (std::int32_t before = 0; before < kStreamBufferSize; ++before) {
          SCOPED_TRACE(std::string(setting.what) + ", " + result.what + " in width " +
                       std::to_string(width) + " after " + std::to_string(before) + " bytes");
          const Outcome fast =
              After(setting, before, [&] { WriteReal<2>(ConsoleOut, result.value, width); });
          const Outcome plain = After(setting, before, [&] {
            WriteText(ConsoleOut, Text(blanks, u' '));
            WriteText(ConsoleOut, text);
          });
          ASSERT_EQ(fast, plain);
        }
      }
    }
  }
}

// The digit pairs, and the text of a whole number against the library's, at every change of
// the digit count and at both ends of the range.
TEST(IntegerTextTest, DigitPairsAndTexts) {
  for (std::size_t i = 0; i < 100; ++i) {
    const char expected[2] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    EXPECT_EQ(std::string(kDigitPairs + 2 * i, 2), std::string(expected, 2)) << i;
  }
  std::vector<std::int32_t> values = {0, 2147483647, -2147483647 - 1};
  for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const std::int64_t v : {power - 1, power, power + 1}) {
      values.push_back(static_cast<std::int32_t>(v));
      values.push_back(static_cast<std::int32_t>(-v));
    }
  }
  for (const std::int32_t value : values) {
    char text[kIntegerTextSize];
    const std::int32_t length = IntegerText(value, text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), std::to_string(value));
  }
}

}  // namespace
}  // namespace matpow
