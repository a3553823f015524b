// What an ARM64 (A64) fault handler reads: whether an instruction word writes to memory,
// whether it is reserved for the kernel or the hypervisor, and the exception syndrome that the
// kernel puts in the signal frame. Plain decoding of words and bytes, on every machine, so the
// tables are tested on any build.
#pragma once

#include <cstddef>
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

// The exception syndrome (ESR_EL1) among the records that follow the registers in the
// signal frame (the `size` bytes at `records`): each record a 32-bit magic number and a
// 32-bit size, the syndrome's the magic 0x45535201 and the 64-bit syndrome, the last record
// a zero. False when no syndrome is there (qemu gives none) or the records are malformed.
bool A64FaultSyndrome(const unsigned char* records, std::size_t size,
                      std::uint64_t* syndrome) noexcept;

// Whether the syndrome tells of a write: a data abort with WnR set. An instruction fetch
// and every other exception class read.
bool A64SyndromeWrite(std::uint64_t syndrome) noexcept;

}  // namespace matpow::platform
