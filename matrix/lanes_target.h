// Opens the region of a kernel file that is compiled for the processor its lane set needs:
// the set's header names the target (MATPOW_LANES_TARGET, the compiler's own string of
// instruction sets) and includes this header after every header it uses, and the kernel's
// definitions (MATPOW_FUSED_KERNEL, fused_kernel.h) close the region at the end of the file.
// Everything included before stays compiled for the program's processor, so that no inline
// function of a header can come out of the file in a form an older processor cannot run. No
// include guard: it opens one region, once in each such file.

#define MATPOW_LANES_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define MATPOW_LANES_OPEN(set) \
  MATPOW_LANES_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#undef MATPOW_LANES_END
#define MATPOW_LANES_END _Pragma("clang attribute pop")
#else
#define MATPOW_LANES_OPEN(set) \
  MATPOW_LANES_PRAGMA(GCC push_options) MATPOW_LANES_PRAGMA(GCC target(set))
#undef MATPOW_LANES_END
#define MATPOW_LANES_END _Pragma("GCC pop_options")
#endif

MATPOW_LANES_OPEN(MATPOW_LANES_TARGET)
