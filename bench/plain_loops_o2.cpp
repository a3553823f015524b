// The plain double loops compiled at -O2, the release level.
#define MATPOW_PLAIN_LEVEL o2
#include "bench/plain_loops.inc"
