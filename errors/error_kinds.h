// The error kinds. Every failure of a run is one of these objects, raised where it is met
// together with its failure location, and caught only by the outermost handler. Each kind
// has its name, as the report shows it, a message, and the run-time error number used when
// a failure arrives while the kinds are not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace matpow {

// The one table of the kinds: their names as the report shows them, their messages and
// their fallback numbers. The classes below and the report of a platform fault both read it.
enum class KindId : std::uint8_t {
  kException,
  kEInOutError,
  kEHeapException,
  kEExternal,
  kEIntError,
  kEMathError,
  kEOutOfMemory,
  kEInvalidPointer,
  kEDivByZero,
  kERangeError,
  kEIntOverflow,
  kEInvalidOp,
  kEZeroDivide,
  kEOverflow,
  kEUnderflow,
  kEAccessViolation,
  kEPrivilege,
  kEControlC,
  kEStackOverflow,
  kEExternalException,
};

struct KindInfo {
  KindId id;
  const char* name;
  const char* message;  // the fixed message; EInOutError builds its own from the code
  std::int32_t fallback;
};

// An object of a kind that reaches the outermost handler while the kinds are not in place.
inline constexpr std::int32_t kUninstalledFallback = 217;

inline constexpr KindInfo kKinds[] = {
    {KindId::kException, "Exception", "", kUninstalledFallback},
    {KindId::kEInOutError, "EInOutError", "", kUninstalledFallback},
    {KindId::kEHeapException, "EHeapException", "", kUninstalledFallback},
    {KindId::kEExternal, "EExternal", "", kUninstalledFallback},
    {KindId::kEIntError, "EIntError", "", kUninstalledFallback},
    {KindId::kEMathError, "EMathError", "", kUninstalledFallback},
    {KindId::kEOutOfMemory, "EOutOfMemory", "Out of memory", 203},
    {KindId::kEInvalidPointer, "EInvalidPointer", "Invalid pointer operation", 204},
    {KindId::kEDivByZero, "EDivByZero", "Division by zero", 200},
    {KindId::kERangeError, "ERangeError", "Range check error", 201},
    {KindId::kEIntOverflow, "EIntOverflow", "Integer overflow", 215},
    {KindId::kEInvalidOp, "EInvalidOp", "Invalid floating point operation", 207},
    {KindId::kEZeroDivide, "EZeroDivide", "Floating point division by zero", 200},
    {KindId::kEOverflow, "EOverflow", "Floating point overflow", 205},
    {KindId::kEUnderflow, "EUnderflow", "Floating point underflow", 206},
    {KindId::kEAccessViolation, "EAccessViolation", "Access violation", 216},
    {KindId::kEPrivilege, "EPrivilege", "Privileged instruction", 218},
    {KindId::kEControlC, "EControlC", "Control-C hit", 217},
    {KindId::kEStackOverflow, "EStackOverflow", "Stack overflow", 202},
    {KindId::kEExternalException, "EExternalException", "External exception", 255},
};

constexpr const KindInfo& Info(KindId id) {
  return kKinds[static_cast<std::size_t>(id)];
}

// Every row stands at the index of its kind.
constexpr bool KindsTableInOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].id) != i) return false;
  }
  return true;
}
static_assert(KindsTableInOrder());

class Exception {
 public:
  explicit Exception(const char* message = Info(KindId::kException).message);
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  virtual const char* KindName() const noexcept { return Info(KindId::kException).name; }
  // The run-time error number of the fallback path.
  virtual std::int32_t FallbackNumber() const noexcept { return kUninstalledFallback; }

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

#define MATPOW_ERROR_KIND(Kind, Base)                                                     \
  class Kind : public Base {                                                              \
   public:                                                                                \
    Kind() : Base(Info(KindId::k##Kind).message) {}                                       \
    explicit Kind(const char* text) : Base(text) {}                                       \
    const char* KindName() const noexcept override { return Info(KindId::k##Kind).name; } \
    std::int32_t FallbackNumber() const noexcept override {                               \
      return Info(KindId::k##Kind).fallback;                                              \
    }                                                                                     \
  }

// The bases; never raised themselves.
MATPOW_ERROR_KIND(EHeapException, Exception);
MATPOW_ERROR_KIND(EExternal, Exception);
MATPOW_ERROR_KIND(EIntError, EExternal);
MATPOW_ERROR_KIND(EMathError, EExternal);

MATPOW_ERROR_KIND(EOutOfMemory, EHeapException);
MATPOW_ERROR_KIND(EInvalidPointer, EHeapException);
MATPOW_ERROR_KIND(EDivByZero, EIntError);
MATPOW_ERROR_KIND(ERangeError, EIntError);
MATPOW_ERROR_KIND(EIntOverflow, EIntError);
MATPOW_ERROR_KIND(EInvalidOp, EMathError);
MATPOW_ERROR_KIND(EZeroDivide, EMathError);
MATPOW_ERROR_KIND(EOverflow, EMathError);
MATPOW_ERROR_KIND(EUnderflow, EMathError);
MATPOW_ERROR_KIND(EAccessViolation, EExternal);
MATPOW_ERROR_KIND(EPrivilege, EExternal);
MATPOW_ERROR_KIND(EControlC, EExternal);
MATPOW_ERROR_KIND(EStackOverflow, EExternal);
MATPOW_ERROR_KIND(EExternalException, EExternal);

#undef MATPOW_ERROR_KIND

// A failed console operation, built from the pending I/O code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(std::int32_t code);
  const char* KindName() const noexcept override { return Info(KindId::kEInOutError).name; }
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

// The raising functions of the program's own failures. Each takes its caller's return point as
// the failure location, so the same point of the program gives the same location every run.
//
// That caller is the failure point: the one function that raises one failure of the program
// (the product step's overflow, the array sizing, ...), called from wherever that failure is
// met, however many copies of those places the compiler makes. It is defined as
//   MATPOW_FAILURE_POINT void SizeDoesNotFit() { RaiseRangeError(); }
// and must stay whole and apart in every build, or its one call would become a call in each
// place it was met: not inlined, not even in part, not cloned for one caller, and not merged
// with another point of the same code (which would make two points one). The raising
// functions themselves are kept apart the same way, so that their return point is their
// caller's.
#if __has_cpp_attribute(gnu::noipa)
#define MATPOW_KEPT_APART gnu::noipa
#else
// A compiler without the attribute (clang) clones and merges functions only when asked to.
#define MATPOW_KEPT_APART gnu::noinline
#endif
#define MATPOW_FAILURE_POINT [[noreturn, MATPOW_KEPT_APART]]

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
