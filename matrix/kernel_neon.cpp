// The NEON kernel of ARM64: two doubles a lane, the last column of a row of odd length a
// single double.
#include "matrix/lanes_neon.h"
MATPOW_FUSED_KERNEL(Neon, Neon, Scalar)
