// The error kinds. Every failure of a run is one of these objects, raised where it is met
// together with its failure location, and caught only by the outermost handler. Each kind
// has its name, as the report shows it, a message, and the run-time error number used when
// a failure arrives while the kinds are not installed.
#pragma once

#include <cstdint>

namespace matpow {

class Exception {
 public:
  explicit Exception(const char* message = "");
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  virtual const char* KindName() const noexcept { return "Exception"; }
  // The run-time error number of the fallback path.
  virtual std::int32_t FallbackNumber() const noexcept { return 217; }

  const char* Message() const noexcept { return message_; }
  std::uintptr_t Location() const noexcept { return location_; }
  void SetLocation(std::uintptr_t location) noexcept { location_ = location; }

 protected:
  void SetMessage(const char* message) noexcept;

 private:
  // Held inside the object, so that raising a failure takes no memory of its own.
  char message_[192];
  std::uintptr_t location_ = 0;
};

#define MATPOW_ERROR_KIND(Kind, Base, message, number)                       \
  class Kind : public Base {                                                 \
   public:                                                                   \
    Kind() : Base(message) {}                                                \
    explicit Kind(const char* text) : Base(text) {}                          \
    const char* KindName() const noexcept override { return #Kind; }         \
    std::int32_t FallbackNumber() const noexcept override { return number; } \
  }

// The bases; never raised themselves.
MATPOW_ERROR_KIND(EHeapException, Exception, "", 217);
MATPOW_ERROR_KIND(EExternal, Exception, "", 217);
MATPOW_ERROR_KIND(EIntError, EExternal, "", 217);
MATPOW_ERROR_KIND(EMathError, EExternal, "", 217);

MATPOW_ERROR_KIND(EOutOfMemory, EHeapException, "Out of memory", 203);
MATPOW_ERROR_KIND(EInvalidPointer, EHeapException, "Invalid pointer operation", 204);
MATPOW_ERROR_KIND(EDivByZero, EIntError, "Division by zero", 200);
MATPOW_ERROR_KIND(ERangeError, EIntError, "Range check error", 201);
MATPOW_ERROR_KIND(EIntOverflow, EIntError, "Integer overflow", 215);
MATPOW_ERROR_KIND(EInvalidOp, EMathError, "Invalid floating point operation", 207);
MATPOW_ERROR_KIND(EZeroDivide, EMathError, "Floating point division by zero", 200);
MATPOW_ERROR_KIND(EOverflow, EMathError, "Floating point overflow", 205);
MATPOW_ERROR_KIND(EUnderflow, EMathError, "Floating point underflow", 206);
MATPOW_ERROR_KIND(EAccessViolation, EExternal, "Access violation", 216);
MATPOW_ERROR_KIND(EPrivilege, EExternal, "Privileged instruction", 218);
MATPOW_ERROR_KIND(EControlC, EExternal, "Control-C hit", 217);
MATPOW_ERROR_KIND(EStackOverflow, EExternal, "Stack overflow", 202);
MATPOW_ERROR_KIND(EExternalException, EExternal, "External exception", 255);

#undef MATPOW_ERROR_KIND

// A failed console operation, built from the pending I/O code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(std::int32_t code);
  const char* KindName() const noexcept override { return "EInOutError"; }
  std::int32_t FallbackNumber() const noexcept override { return code_; }
  std::int32_t Code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

// The message for an I/O code: the table's, or "I/O error N".
void InOutMessage(std::int32_t code, char* out, std::size_t size) noexcept;

// Whether failures are raised as error objects: not until start-up installs the kinds, and
// no longer once the exit sequence has removed them. Outside that stretch a failure takes
// the fallback path (`RuntimeError`).
void InstallErrorKinds();
void RemoveErrorKinds() noexcept;
bool ErrorKindsInstalled() noexcept;

// The raising points of the program's own failures. Each takes its caller's return point as
// the failure location, so the same point of the program gives the same location every run.
[[noreturn]] void RaiseRangeError();
[[noreturn]] void RaiseOutOfMemory();
[[noreturn]] void RaiseOverflow();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseZeroDivide();

// The fallback path: records `location` as the error address and runs the exit sequence
// with `number` as the exit status. The exit sequence is put in place by the report layer
// (SetHaltAction); until then the process simply ends with that status.
[[noreturn]] void RuntimeError(std::int32_t number, std::uintptr_t location);
using HaltAction = void (*)(std::int32_t status);
void SetHaltAction(HaltAction action) noexcept;

// The error address recorded by `RuntimeError`; taking it clears the record.
bool TakeRecordedErrorAddress(std::uintptr_t* address) noexcept;

}  // namespace matpow
