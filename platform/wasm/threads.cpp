// One worker: a WebAssembly module under WASI has no threads. The product kernels ask for
// one processor and start no thread, so the waits below never find anyone to wait for.
#include "platform/threads.h"

#include <wasi/api.h>

namespace matpow::platform {

std::int32_t UsableProcessors() noexcept {
  return 1;
}

bool StartThread(const ThreadStart* /*start*/, std::size_t /*stack_bytes*/,
                 ThreadHandle* /*handle*/) noexcept {
  return false;
}

void JoinThread(ThreadHandle /*handle*/) noexcept {}

void WaitWhileEqual(const std::atomic<std::uint32_t>& /*word*/,
                    std::uint32_t /*expected*/) noexcept {}

void WakeWaiters(std::atomic<std::uint32_t>& /*word*/) noexcept {}

void YieldToSystem() noexcept {
  // A host that answers the call with ENOSYS (as the page's worker answers every call it
  // does not know) loses only the early hand-on of held output; its result is not needed.
  (void)__wasi_sched_yield();
}

}  // namespace matpow::platform
