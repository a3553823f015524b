// The plain double loops compiled at -O3 -march=native (AVX-512 where the machine has it).
#define MATPOW_PLAIN_LEVEL native
#include "bench/plain_loops.inc"
