/*
 * Answers the console and file calls from three streams in memory, so that a test can script the
 * input and inspect the output. Calls that take a handle look up its stream through Find, and a
 * failing call leaves its number in last_error_, which a later success does not clear. Install
 * puts the fake in place of the current system, and the destructor puts that one back.
 */
#include "platform/fake_system.h"

#include <algorithm>
#include <cstring>

#include "platform/error_numbers.h"

namespace matpow::platform {

FakeSystem::FakeSystem() = default;

void FakeSystem::Install() {
  // Only the first call saves the previous system; a second would save the fake itself, and the
  // destructor would then restore a dying object.
  if (!installed_) previous_ = SetSystem(this);
  installed_ = true;
}

FakeSystem::~FakeSystem() {
  if (installed_) SetSystem(previous_);
}

void FakeSystem::Reset() {
  for (Stream& stream : streams_) stream = Stream{};
  last_error_ = 0;
}

std::string FakeSystem::Joined(const Stream& stream) {
  std::string all;
  for (const std::string& w : stream.writes) all += w;
  return all;
}

// The fake hands out small positive handles: 100, 101, 102.
FakeSystem::Stream* FakeSystem::Find(Handle handle) {
  if (handle < 100 || handle > 102) return nullptr;
  Stream* s = &streams_[handle - 100];
  // An absent or closed stream looks the same as an unknown handle, so callers report both as an
  // invalid handle.
  return s->present && !s->closed ? s : nullptr;
}

Handle FakeSystem::GetStdHandle(std::int32_t which) {
  const int index = which == kStdInputHandle    ? 0
                    : which == kStdOutputHandle ? 1
                    : which == kStdErrorHandle  ? 2
                                                : -1;
  if (index < 0 || !streams_[index].present || streams_[index].closed) {
    last_error_ = kErrorInvalidHandle;
    return kInvalidHandle;
  }
  return 100 + index;
}

FileType FakeSystem::GetFileType(Handle handle) {
  Stream* s = Find(handle);
  if (s == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return FileType::kUnknown;
  }
  return s->type;
}

bool FakeSystem::ReadFile(Handle handle, void* buffer, std::uint32_t count,
                          std::uint32_t* delivered) {
  Stream* s = Find(handle);
  *delivered = 0;
  if (s == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  ++s->read_calls;
  // Success with 0 bytes delivered is the end of the input, and it repeats on every further read.
  if (s->reads.empty()) return true;
  Read& next = s->reads.front();
  if (next.error != 0) {
    last_error_ = next.error;
    // The error is used up, so the next read goes on with the script after it.
    s->reads.pop_front();
    return false;
  }
  // A 10-byte chunk read with a count of 4 arrives as 4, 4 and 2 bytes.
  const std::size_t n = std::min<std::size_t>(count, next.bytes.size());
  std::memcpy(buffer, next.bytes.data(), n);
  *delivered = static_cast<std::uint32_t>(n);
  // A chunk larger than the request is delivered over several reads.
  if (n < next.bytes.size()) {
    next.bytes.erase(0, n);
  } else {
    s->reads.pop_front();
  }
  return true;
}

bool FakeSystem::WriteFile(Handle handle, const void* data, std::uint32_t count) {
  Stream* s = Find(handle);
  if (s == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  // Failed writes are counted too: with fail_writes_from at 2, writes 0 and 1 are recorded and all
  // later ones fail.
  const std::size_t index = static_cast<std::size_t>(s->write_calls++);
  if (s->write_error != 0 && index >= s->fail_writes_from) {
    last_error_ = s->write_error;
    return false;
  }
  s->writes.emplace_back(static_cast<const char*>(data), count);
  return true;
}

bool FakeSystem::CloseHandle(Handle handle) {
  Stream* s = Find(handle);
  if (s == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return false;
  }
  // Only marks the stream, so its writes can still be inspected; a second close fails in Find.
  s->closed = true;
  return true;
}

}  // namespace matpow::platform
