// The pending I/O code: 0 when no console failure is pending. A failing console operation
// overwrites it; only the I/O check resets it.
#pragma once

#include <cstdint>

namespace matpow {

// Initialised with a constant, so that a use in another file needs no call to a
// thread-local initialiser first: every console operation and every check reads it. Only the
// program's executables hold it, never a library loaded at run time, so on ELF systems it
// lies at a place in the thread's block fixed when the executable is linked, and each read
// is one instruction rather than the block's address first.
#if defined(__ELF__)
[[gnu::tls_model("local-exec")]]
#endif
extern thread_local constinit std::int32_t IoStatus;

}  // namespace matpow
