// The failure location of a raising function: the point in its caller that called it, the
// same on every run. Used inside the raising function itself, so a macro: it must name that
// function's own frame.
#pragma once

#include <cstdint>

#if defined(__wasm__)

// WebAssembly code has no addresses a program can see, and its call stack is the host's: the
// host reads the caller's code offset from its own stack trace (see wasm/host_contract.md).
extern "C" __attribute__((import_module("matpow"), import_name("caller_offset"))) std::uint32_t
matpow_caller_offset();

#define MATPOW_RETURN_POINT() static_cast<std::uintptr_t>(::matpow_caller_offset())

#else

#define MATPOW_RETURN_POINT() \
  reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)))

#endif
