/*
 * Checks the error kinds from their names, messages and numbers up to the two ways in which a
 * failure leaves the code. Tests that only construct errors need no installation; those on the
 * fixture install the kinds first, so that a raised failure arrives as an exception with a
 * location. The last test removes the kinds and sets a halt action that throws, so that the
 * fallback path comes back to it. The pending code, the installation and the halt action outlive a
 * test, so that one puts them back at its end.
 */
#include "errors/error_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "errors/check_io.h"
#include "platform/process.h"

namespace matpow {
namespace {

TEST(ErrorKinds, NamesMessagesAndFallbackNumbers) {
  struct Case {
    // A reference, as a copy into an Exception would lose the kind and its overrides. The brace
    // initialization below keeps each temporary alive as long as the array.
    const Exception& error;
    const char* name;
    const char* message;
    std::int32_t number;
  };
  const Case cases[] = {
      {EOutOfMemory(), "EOutOfMemory", "Out of memory", 203},
      {EInvalidPointer(), "EInvalidPointer", "Invalid pointer operation", 204},
      {ERangeError(), "ERangeError", "Range check error", 201},
      {EOverflow(), "EOverflow", "Floating point overflow", 205},
      {EInvalidOp(), "EInvalidOp", "Invalid floating point operation", 207},
      {EZeroDivide(), "EZeroDivide", "Floating point division by zero", 200},
      {EUnderflow(), "EUnderflow", "Floating point underflow", 206},
      {EDivByZero(), "EDivByZero", "Division by zero", 200},
      {EIntOverflow(), "EIntOverflow", "Integer overflow", 215},
      {EPrivilege(), "EPrivilege", "Privileged instruction", 218},
      {EControlC(), "EControlC", "Control-C hit", 217},
      {EStackOverflow(), "EStackOverflow", "Stack overflow", 202},
      {EAccessViolation(), "EAccessViolation", "Access violation", 216},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.error.KindName(), c.name);
    EXPECT_STREQ(c.error.Message(), c.message) << c.name;
    EXPECT_EQ(c.error.FallbackNumber(), c.number) << c.name;
  }
}

// Settled at compile time. The bases decide which handlers catch a kind: one for EExternal takes
// both arithmetic families but not an EInOutError.
TEST(ErrorKinds, Bases) {
  static_assert(std::is_base_of_v<EHeapException, EOutOfMemory>);
  static_assert(std::is_base_of_v<EHeapException, EInvalidPointer>);
  static_assert(std::is_base_of_v<EIntError, ERangeError>);
  static_assert(std::is_base_of_v<EIntError, EDivByZero>);
  static_assert(std::is_base_of_v<EIntError, EIntOverflow>);
  static_assert(std::is_base_of_v<EExternal, EIntError>);
  static_assert(std::is_base_of_v<EMathError, EOverflow>);
  static_assert(std::is_base_of_v<EMathError, EInvalidOp>);
  static_assert(std::is_base_of_v<EMathError, EZeroDivide>);
  static_assert(std::is_base_of_v<EMathError, EUnderflow>);
  static_assert(std::is_base_of_v<EExternal, EMathError>);
  static_assert(std::is_base_of_v<EExternal, EAccessViolation>);
  static_assert(std::is_base_of_v<EExternal, EStackOverflow>);
  static_assert(std::is_base_of_v<Exception, EInOutError>);
  static_assert(!std::is_base_of_v<EExternal, EInOutError>);
}

TEST(InOutMessages, TableRowsAndTheNumberedRest) {
  struct Case {
    std::int32_t code;
    const char* message;
  };
  // 104 and 232 have no row in the table, so their digits are formed. The lowest value is written
  // as a difference because 2147483648 does not fit an int; its magnitude is taken unsigned, where
  // negating it cannot overflow.
  const Case cases[] = {
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {104, "I/O error 104"},
      {232, "I/O error 232"},
      {-7, "I/O error -7"},
      {-2147483647 - 1, "I/O error -2147483648"},
  };
  for (const Case& c : cases) {
    const EInOutError error(c.code);
    EXPECT_STREQ(error.Message(), c.message);
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_STREQ(error.KindName(), "EInOutError");
  }
}

// A buffer shorter than the message gets its start, ended by a NUL, and nothing beyond.
TEST(InOutMessages, CutToTheBuffer) {
  struct Case {
    std::int32_t code;
    std::size_t size;
    const char* text;
  };
  // The size counts the NUL: 8 leaves seven characters, "Invalid"; 12 cuts the 7 off "I/O error
  // -7"; 1 leaves room for the NUL alone.
  const Case cases[] = {
      {106, 8, "Invalid"},
      {-7, 12, "I/O error -"},
      {232, 13, "I/O error 23"},
      {5, 1, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    // The fill makes a write just past the given size visible; the largest size, 13, keeps that
    // byte inside the array.
    std::memset(out, 'x', sizeof out);
    InOutMessage(c.code, out, c.size);
    EXPECT_STREQ(out, c.text) << c.code << " in " << c.size;
    EXPECT_EQ(out[c.size], 'x') << c.code << " in " << c.size;
  }
}

class InstalledKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallErrorKinds();
    IoStatus = 0;
  }
};

TEST_F(InstalledKinds, CheckIoRaisesTheCodeAndResetsIt) {
  CheckIo();  // nothing pending: returns
  IoStatus = 106;
  try {
    CheckIo();
    FAIL() << "CheckIo returned with a code pending";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), 106);
    EXPECT_STREQ(e.Message(), "Invalid numeric input");
    EXPECT_NE(e.Location(), 0u);
  }
  // TakeInOutError clears the code before the throw; left pending, it would fail the next check
  // too.
  EXPECT_EQ(IoStatus, 0);
}

// Kept out of line so that the raising call has one return point, within a function whose address
// the test can compare with it.
[[gnu::noinline]] std::uintptr_t RangeErrorLocation() {
  try {
    RaiseRangeError();
  } catch (const ERangeError& e) {
    return e.Location();
  }
  return 0;
}

TEST_F(InstalledKinds, TheSamePointGivesTheSameLocation) {
  const std::uintptr_t first = RangeErrorLocation();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(RangeErrorLocation(), first);
  // The location lies in the function that raised.
  const auto start = reinterpret_cast<std::uintptr_t>(&RangeErrorLocation);
  EXPECT_GT(first, start);
  EXPECT_LT(first, start + 4096);
}

// Two console statements in a row, each followed by its check, the first or the second
// failing.
[[gnu::noinline]] void TwoStatements(std::int32_t first_code, std::int32_t second_code) {
  // Setting the code stands for a console statement's outcome. CheckIo is inlined here, so each
  // check makes its own call with its own return point; a nonzero first code throws before the
  // second is set.
  IoStatus = first_code;
  CheckIo();
  IoStatus = second_code;
  CheckIo();
}

std::uintptr_t FailedCheckLocation(std::int32_t first_code, std::int32_t second_code) {
  try {
    TwoStatements(first_code, second_code);
  } catch (const EInOutError& e) {
    return e.Location();
  }
  return 0;
}

// A failed check points at the statement it follows, in the caller: the checks of one function
// are not made to share one location.
TEST_F(InstalledKinds, EachCheckHasTheLocationOfItsStatement) {
  const std::uintptr_t first = FailedCheckLocation(106, 0);
  const std::uintptr_t second = FailedCheckLocation(0, 106);
  // Both failures carry 106, so only the failing check differs, and the later one returns to a
  // higher address.
  EXPECT_LT(first, second);
  EXPECT_EQ(FailedCheckLocation(106, 0), first);
  const auto start = reinterpret_cast<std::uintptr_t>(&TwoStatements);
  EXPECT_GT(first, start);
  EXPECT_LT(second, start + 4096);
}

// Relies on the fixture: with the kinds not installed, these calls would go to RuntimeError and,
// with no halt action set, end the process.
TEST_F(InstalledKinds, OutOfMemoryUsesTheReservedObject) {
  EXPECT_THROW(RaiseOutOfMemory(), EOutOfMemory);
  EXPECT_THROW(RaiseOverflow(), EOverflow);
  EXPECT_THROW(RaiseInvalidOp(), EInvalidOp);
  EXPECT_THROW(RaiseZeroDivide(), EZeroDivide);
}

// Outside the installed stretch a failure takes the fallback path with its number.
struct Halted {
  std::int32_t status;
};
// Throwing leaves RuntimeError before it reaches ExitProcess, so the test goes on and can read the
// status.
void ThrowHalted(std::int32_t status) {
  throw Halted{status};
}

TEST(FallbackPath, FailuresOutsideTheInstalledKindsEndWithTheirNumber) {
  SetHaltAction(ThrowHalted);
  // This also clears the reserved objects, so RaiseOutOfMemory passes 203 itself; the range and
  // overflow errors give the number of their own kind.
  RemoveErrorKinds();
  struct Case {
    void (*raise)();
    std::int32_t number;
  };
  const Case cases[] = {
      {[] { RaiseOutOfMemory(); }, 203},
      {[] { RaiseRangeError(); }, 201},
      {[] { RaiseOverflow(); }, 205},
      {[] {
         IoStatus = 104;
         // Here the number is the pending code itself, 104, not one from the table of kinds.
         CheckIo();
       },
       104},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      FAIL() << "returned";
    } catch (const Halted& h) {
      EXPECT_EQ(h.status, c.number);
    }
    std::uintptr_t address = 0;
    // The address is recorded before the halt action runs, so it is there although that action
    // threw.
    EXPECT_TRUE(TakeRecordedErrorAddress(&address));
    EXPECT_NE(address, 0u);
    EXPECT_FALSE(TakeRecordedErrorAddress(&address)) << "taking it clears the record";
  }
  EXPECT_EQ(IoStatus, 104) << "on the fallback path the code stays pending";
  IoStatus = 0;
  // A halt action left in place would turn a later fallback into a thrown Halted.
  SetHaltAction(nullptr);
  InstallErrorKinds();
}

}  // namespace
}  // namespace matpow
