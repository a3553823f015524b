#include "console/text_stream.h"
#include "failure/error_kinds.h"
#include "platform/fpu.h"
#include "platform/module_lookup.h"
#include "platform/posix_system.h"
#include "platform/process.h"

int main() {
  matpow::platform::TakeStandardHandles();
  matpow::platform::TakeExecutableInfo();
  matpow::platform::SetFloatingPointEnvironment();
  matpow::InitConsoleStreams();
  matpow::InstallErrorKinds();
  matpow::platform::ExitProcess(0);
}
