// What an ARM64 (A64) instruction word is, as far as the fault handler needs to know: whether
// it writes to memory, and whether it is reserved for the kernel or the hypervisor. Plain
// decoding of the word, on every machine, so the tables are tested on any build.
#pragma once

#include <cstdint>

namespace matpow::platform {

// Whether the instruction stores to memory: the plain, pair, exclusive, release and vector
// stores, the atomic read-modify-writes (a fault on them is one of writing) and the cache
// zeroing. Loads, prefetches and every instruction that does not touch memory give false.
bool A64WritesMemory(std::uint32_t instruction) noexcept;

// Whether the instruction is one that a program may not run at its own level: an access to a
// system register or a system instruction of the kernel's, the hypervisor's or the secure
// monitor's level (op1 other than 3, the program's own), a call to the hypervisor or the
// monitor, or a return from an exception.
bool A64Privileged(std::uint32_t instruction) noexcept;

}  // namespace matpow::platform
