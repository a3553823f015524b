// The AVX2 kernel: four doubles a lane, the last columns of a row single doubles.
#include "matrix/lanes_avx2.h"
MATPOW_FUSED_KERNEL(Avx2, Avx2, Scalar)
