// The AVX-512 kernel: eight doubles a lane, the last columns of a row single doubles.
#include "matrix/lanes_avx512.h"
MATPOW_FUSED_KERNEL(Avx512, Avx512, Scalar)
