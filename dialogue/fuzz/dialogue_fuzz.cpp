// The whole dialogue on arbitrary standard input, through the fake system. Every run must
// end through the normal end or exactly one report, never a crash, a hang or undefined
// behaviour; and the bytes written must be the same whether standard output is a character
// device or a file (only the moments of hand-over differ). The harness caps the memory and
// the products of a run so that one run stays small, and turns the end of the process into a
// return.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialogue/main_line.h"
#include "failure/report.h"
#include "matrix/matrix.h"
#include "matrix/memory_budget.h"
#include "matrix/power.h"
#include "platform/fake_system.h"
#include "platform/process.h"
#include "tests/support/fuzz_check.h"

namespace {

using matpow::fuzz::Fail;
using matpow::platform::FakeSystem;
using matpow::platform::FileType;

struct Ended {
  std::int32_t status;
};
struct Capped {};

// A product costs n^3 terms and some fixed work; a run may take this much of either.
constexpr std::int64_t kMaxTermsPerRun = 4'000'000;

void EndRun(std::int32_t status) {
  throw Ended{status};
}

void CountProduct(std::int64_t products_done) {
  const std::int64_t n = matpow::A.n;
  const std::int64_t terms = n * n * n > 64 ? n * n * n : 64;
  if (products_done * terms > kMaxTermsPerRun) throw Capped{};
}

struct Outcome {
  bool capped = false;
  std::int32_t status = -1;
  std::string out;
  std::vector<std::string> err;
  std::size_t hand_overs = 0;
};

Outcome RunOnce(const std::uint8_t* data, std::size_t size, FileType out_type) {
  FakeSystem fake;
  fake.Install();
  fake.out().type = out_type;
  fake.err().type = FileType::kChar;
  // The input arrives in chunks whose sizes the data itself chooses, as a terminal or a
  // pipe would deliver it.
  std::size_t at = 0;
  std::size_t chunk = size > 0 ? 1 + data[0] % 128 : 1;
  while (at < size) {
    const std::size_t take = chunk < size - at ? chunk : size - at;
    fake.AddInput(std::string(reinterpret_cast<const char*>(data + at), take));
    at += take;
    chunk = 1 + (chunk * 37 + 11) % 128;
  }
  matpow::MemoryBudget budget(std::uint64_t{512} * 1024);
  matpow::SetHarnessBudget(&budget);
  matpow::SetProductAction(CountProduct);
  Outcome outcome;
  const matpow::platform::ExitAction previous = matpow::platform::SetExitAction(EndRun);
  try {
    matpow::RunProgram(matpow::MainLine, matpow::ReleaseMatrices,
                       matpow::PlatformFaults::kLeaveToTheHarness);
  } catch (const Ended& ended) {
    outcome.status = ended.status;
  } catch (const Capped&) {
    outcome.capped = true;
    matpow::ReleaseMatrices();
  }
  matpow::platform::SetExitAction(previous);
  matpow::SetProductAction(nullptr);
  matpow::SetHarnessBudget(nullptr);
  outcome.out = FakeSystem::Joined(fake.out());
  outcome.err = fake.err().writes;
  outcome.hand_overs = fake.out().writes.size();
  return outcome;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "Exception K in module M at XXXXXXXX." CR LF, a message line, CR LF; then CR LF alone.
void CheckReport(const Outcome& o) {
  if (o.err.size() != 2 || o.err[1] != "\r\n") Fail("not exactly one report", o.out);
  const std::string& text = o.err[0];
  const std::string start = "Exception E";
  if (text.compare(0, start.size(), start) != 0) Fail("report start", text);
  const std::size_t at = text.find(" in module ");
  const std::size_t offset = text.find(" at ", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || offset == std::string::npos) Fail("report fields", text);
  for (std::size_t i = offset + 4; i < offset + 12; ++i) {
    if (i >= text.size() || !IsHex(text[i])) Fail("report offset", text);
  }
  if (text.compare(offset + 12, 3, ".\r\n") != 0) Fail("report first line end", text);
  if (text.size() < offset + 18 || text.compare(text.size() - 3, 3, ".\r\n") != 0) {
    Fail("report message", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome console = RunOnce(data, size, FileType::kChar);
  const Outcome file = RunOnce(data, size, FileType::kDisk);
  if (console.capped || file.capped) return 0;
  if (console.status != file.status) Fail("the status depends on the kind of output");
  if (console.out != file.out) Fail("the bytes depend on the kind of output", file.out);
  if (console.err != file.err) Fail("the report depends on the kind of output");
  if (console.status == 0) {
    if (!console.err.empty()) Fail("a normal end wrote to standard error", console.err[0]);
  } else if (console.status == 1) {
    CheckReport(console);
  } else {
    Fail("an exit status other than 0 and 1", std::to_string(console.status));
  }
  // To a file every hand-over but the last carries exactly 128 bytes.
  if (file.hand_overs * 128 < file.out.size() ||
      (file.hand_overs > 0 && (file.hand_overs - 1) * 128 >= file.out.size())) {
    Fail("blocks of 128 bytes to a file", std::to_string(file.hand_overs));
  }
  return 0;
}
