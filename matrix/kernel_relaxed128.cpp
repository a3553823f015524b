// The WebAssembly kernel with relaxed SIMD's fused multiply-add: the parts of the list's
// WebAssembly kernel (kernel_wasm128.cpp) over the lanes of lanes_relaxed128.h, for the modules
// that the hosts run where f64x2.relaxed_madd rounds once; linked ahead of the library, whose
// own parts of that kernel are then left out.
#include "matrix/lanes_relaxed128.h"
MATPOW_FUSED_KERNEL(Wasm128, Relaxed128, PairedScalar)
