// The fixture of the tests that go through the console: the run's floating-point environment
// and error kinds, and the three console streams closed, as at the start of a run, on a
// scripted system that stays in place for the whole test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "console/output.h"
#include "console/text_stream.h"
#include "errors/error_kinds.h"
#include "errors/io_status.h"
#include "platform/fake_system.h"
#include "platform/fpu.h"

namespace matpow::testing {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFloatingPointEnvironment();
    InstallErrorKinds();
    fake_.Install();
    Restart();
  }

  // Starts the console over: a new script whose standard input delivers `reads`, one chunk
  // per read and then the end, the streams closed again and no code pending. A table of
  // cases calls it once per case, so that no case sees what the one before left behind.
  void Restart(const std::vector<std::string>& reads = {}) {
    fake_.Reset();
    InitConsoleStreams();
    IoStatus = 0;
    for (const std::string& chunk : reads) fake_.AddInput(chunk);
  }

  // The bytes still in the input buffer; a trailing byte 26 is the end of the input.
  static std::string Unread() {
    return std::string(reinterpret_cast<const char*>(ConsoleIn.buffer) + ConsoleIn.pending,
                       static_cast<std::size_t>(ConsoleIn.input_end - ConsoleIn.pending));
  }

  // What `write` puts on standard output once the pending bytes are written out, on its own:
  // earlier hand-overs are forgotten first.
  template <typename Write>
  std::string Written(Write write) {
    fake_.out().writes.clear();
    write();
    WriteOutPending(ConsoleOut);
    return platform::FakeSystem::Joined(fake_.out());
  }

  platform::FakeSystem fake_;
};

}  // namespace matpow::testing
