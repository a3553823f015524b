#include "errors/error_kinds.h"

#include <cstring>
#include <new>

#include "errors/check_io.h"
#include "errors/io_codes.h"
#include "errors/raise.h"
#include "platform/process.h"
#include "platform/return_point.h"

namespace matpow {

constinit thread_local std::int32_t IoStatus = 0;

namespace {

enum class KindsState { kNotInstalled, kInstalled, kRemoved };
KindsState kinds_state = KindsState::kNotInstalled;

// The two reserved objects, made when the kinds are installed, so that raising exhausted
// memory needs no memory.
alignas(EOutOfMemory) unsigned char out_of_memory_storage[sizeof(EOutOfMemory)];
alignas(EInvalidPointer) unsigned char invalid_pointer_storage[sizeof(EInvalidPointer)];
EOutOfMemory* reserved_out_of_memory = nullptr;
EInvalidPointer* reserved_invalid_pointer = nullptr;

HaltAction halt_action = nullptr;
bool error_address_recorded = false;
std::uintptr_t recorded_error_address = 0;

template <class Kind>
[[noreturn]] void Throw(Kind error, std::uintptr_t location) {
  error.SetLocation(location);
  if (kinds_state != KindsState::kInstalled) RuntimeError(error.FallbackNumber(), location);
  RaiseObject(error);
}

}  // namespace

Exception::Exception(const char* message) {
  SetMessage(message);
}

void Exception::SetMessage(const char* message) noexcept {
  std::size_t length = std::strlen(message);
  if (length >= sizeof message_) length = sizeof message_ - 1;
  std::memcpy(message_, message, length);
  message_[length] = '\0';
}

namespace {

// `length` bytes of `text` into `out`, cut to size - 1 and ended by a NUL.
void CopyCut(const char* text, std::size_t length, char* out, std::size_t size) noexcept {
  if (size == 0) return;
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

// Formed by hand rather than by snprintf: a run that ends in an I/O report would otherwise
// bring the C library's whole formatter into the run (the largest function of the
// WebAssembly module, compiled on its first call).
void InOutMessage(std::int32_t code, char* out, std::size_t size) noexcept {
  for (const IoMessage& row : kIoMessages) {
    if (row.code == code) {
      CopyCut(row.message, std::strlen(row.message), out, size);
      return;
    }
  }
  constexpr char kPrefix[] = "I/O error ";
  char text[sizeof kPrefix + 11];
  char* end = text + sizeof text;
  char* at = end;
  std::uint32_t magnitude =
      code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (code < 0) *--at = '-';
  at -= sizeof kPrefix - 1;
  std::memcpy(at, kPrefix, sizeof kPrefix - 1);
  CopyCut(at, static_cast<std::size_t>(end - at), out, size);
}

EInOutError::EInOutError(std::int32_t code) : code_(code) {
  char text[32];
  InOutMessage(code, text, sizeof text);
  SetMessage(text);
}

void InstallErrorKinds() {
  reserved_out_of_memory = new (out_of_memory_storage) EOutOfMemory();
  reserved_invalid_pointer = new (invalid_pointer_storage) EInvalidPointer();
  kinds_state = KindsState::kInstalled;
}

void RemoveErrorKinds() noexcept {
  if (reserved_out_of_memory != nullptr) reserved_out_of_memory->~EOutOfMemory();
  if (reserved_invalid_pointer != nullptr) reserved_invalid_pointer->~EInvalidPointer();
  reserved_out_of_memory = nullptr;
  reserved_invalid_pointer = nullptr;
  kinds_state = KindsState::kRemoved;
}

bool ErrorKindsInstalled() noexcept {
  return kinds_state == KindsState::kInstalled;
}

[[MATPOW_KEPT_APART]] void RaiseRangeError() {
  Throw(ERangeError(), MATPOW_RETURN_POINT());
}

[[MATPOW_KEPT_APART]] void RaiseOutOfMemory() {
  const std::uintptr_t location = MATPOW_RETURN_POINT();
  if (reserved_out_of_memory == nullptr) RuntimeError(203, location);
  Throw(*reserved_out_of_memory, location);
}

[[MATPOW_KEPT_APART]] void RaiseOverflow() {
  Throw(EOverflow(), MATPOW_RETURN_POINT());
}

[[MATPOW_KEPT_APART]] void RaiseInvalidOp() {
  Throw(EInvalidOp(), MATPOW_RETURN_POINT());
}

[[MATPOW_KEPT_APART]] void RaiseZeroDivide() {
  Throw(EZeroDivide(), MATPOW_RETURN_POINT());
}

EInOutError TakeInOutError() {
  const std::int32_t code = IoStatus;
  IoStatus = 0;
  return EInOutError(code);
}

namespace {

// Cold and apart from CheckIoCall, so that the check's call stays a test and a return when
// nothing is pending.
[[noreturn, gnu::noinline, gnu::cold]] void CheckIoFailed(std::uintptr_t location) {
  // Outside the installed stretch the code stays pending and becomes the exit status.
  if (kinds_state != KindsState::kInstalled) RuntimeError(IoStatus, location);
  Throw(TakeInOutError(), location);
}

}  // namespace

[[MATPOW_KEPT_APART]] void CheckIoCall() {
  if (IoStatus != 0) [[unlikely]]
    CheckIoFailed(MATPOW_RETURN_POINT());
}

void RuntimeError(std::int32_t number, std::uintptr_t location) {
  error_address_recorded = true;
  recorded_error_address = location;
  if (halt_action != nullptr) halt_action(number);
  platform::ExitProcess(number);
}

void SetHaltAction(HaltAction action) noexcept {
  halt_action = action;
}

bool TakeRecordedErrorAddress(std::uintptr_t* address) noexcept {
  if (!error_address_recorded) return false;
  *address = recorded_error_address;
  error_address_recorded = false;
  return true;
}

}  // namespace matpow
