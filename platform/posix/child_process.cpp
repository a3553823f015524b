#include "platform/child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace matpow::platform {

// An emulator of another processor (qemu's user mode) keeps the limits of the address space
// for itself: a program's setrlimit is accepted there and has no effect. A child sets a
// limit and reads it back.
bool CanLimitAddressSpace() noexcept {
  constexpr rlim_t kTried = rlim_t{1} << 30;
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{kTried, kTried};
    rlimit now{};
    const bool limited = ::setrlimit(RLIMIT_AS, &limit) == 0 && ::getrlimit(RLIMIT_AS, &now) == 0 &&
                         now.rlim_cur == kTried;
    ::_exit(limited ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunUnderAddressSpaceLimit(std::uint64_t bytes, int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace matpow::platform
