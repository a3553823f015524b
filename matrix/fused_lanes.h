// Which sets of lane operations a file of fused kernels (matrix/fused_kernel.h) has, and
// every header the template uses, so that the file includes all of them before its target
// pragmas. The one place that looks at the processor for the lanes: the AVX-512 kernel's file
// asks for its lanes itself (MATPOW_LANES_AVX512); the portable kernel takes AVX2 on x86-64
// (in a build with the x87 within target pragmas, MATPOW_LANES_AVX2_TARGET, as the program's
// processor need not have it), single doubles with a fused multiply-add where the target has
// one (ARM64), WebAssembly's 128-bit pairs (with relaxed SIMD's fused multiply-add where the
// file is compiled for it), and none elsewhere.
#pragma once

#if defined(MATPOW_LANES_AVX512)
#elif defined(__x86_64__) && !defined(MATPOW_SOFT_EXTENDED)
#define MATPOW_LANES_AVX2 1
#define MATPOW_LANES_AVX2_TARGET 1
#elif defined(__AVX2__) && defined(__FMA__)
#define MATPOW_LANES_AVX2 1
#elif defined(__FMA__) || defined(__ARM_FEATURE_FMA)
#define MATPOW_LANES_SCALAR_FMA 1
#elif defined(__wasm_relaxed_simd__)
#define MATPOW_LANES_WASM128 1
#define MATPOW_LANES_RELAXED128 1
#elif defined(__wasm_simd128__)
#define MATPOW_LANES_WASM128 1
#endif

#if defined(MATPOW_LANES_AVX2) || defined(MATPOW_LANES_AVX512)
#include <immintrin.h>
#endif
#if defined(MATPOW_LANES_WASM128)
#include <wasm_simd128.h>
#endif

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "extended/term.h"
#include "matrix/kernel.h"
#include "matrix/product.h"
#include "matrix/product_blocks.h"
#include "matrix/product_rows.h"
