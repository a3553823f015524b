// A scripted stand-in for the system, for unit tests: handles whose reads hand out chunks
// from a script (then the end of the input, or an error), whose writes are recorded one
// hand-over at a time or fail with a chosen error number, a missing handle, a handle whose
// kind cannot be told.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/system.h"

namespace matpow::platform {

class FakeSystem final : public System {
 public:
  struct Read {
    std::string bytes;        // delivered when `error` is 0
    std::uint32_t error = 0;  // a failing read with this error number
  };
  struct Stream {
    bool present = true;
    FileType type = FileType::kChar;
    std::deque<Read> reads;            // an empty script is the end of the input
    std::vector<std::string> writes;   // every hand-over, in order
    std::uint32_t write_error = 0;     // when not 0, writes fail with this number ...
    std::size_t fail_writes_from = 0;  // ... from this hand-over on (counting from 0)
    int read_calls = 0;
    int write_calls = 0;
    bool closed = false;
  };

  FakeSystem();
  // Puts itself in use for as long as it lives.
  void Install();
  ~FakeSystem() override;
  // Back to the streams of a new fake, still in use if it was: no script, nothing written.
  void Reset();

  Stream& in() { return streams_[0]; }
  Stream& out() { return streams_[1]; }
  Stream& err() { return streams_[2]; }

  // Appends a chunk that one read delivers, or a failing read.
  void AddInput(std::string bytes) { in().reads.push_back({std::move(bytes), 0}); }
  void AddReadError(std::uint32_t error) { in().reads.push_back({{}, error}); }

  // Everything handed to a stream, joined.
  static std::string Joined(const Stream& stream);

  Handle GetStdHandle(std::int32_t which) override;
  FileType GetFileType(Handle handle) override;
  bool ReadFile(Handle handle, void* buffer, std::uint32_t count,
                std::uint32_t* delivered) override;
  bool WriteFile(Handle handle, const void* data, std::uint32_t count) override;
  std::uint32_t GetLastError() override { return last_error_; }
  bool CloseHandle(Handle handle) override;

 private:
  Stream* Find(Handle handle);
  Stream streams_[3];
  std::uint32_t last_error_ = 0;
  bool installed_ = false;
  System* previous_ = nullptr;
};

}  // namespace matpow::platform
