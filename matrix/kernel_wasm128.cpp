// The WebAssembly kernel: two doubles a lane of its 128-bit SIMD, the paired check in each, the
// last column of a row of odd length a single double.
#include "matrix/lanes_wasm128.h"
MATPOW_FUSED_KERNEL(Wasm128, Wasm128, PairedScalar)
