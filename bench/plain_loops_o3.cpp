// The plain double loops compiled at -O3 (vectorised for the baseline x86-64 SSE2).
#define MATPOW_PLAIN_LEVEL o3
#include "bench/plain_loops.inc"
