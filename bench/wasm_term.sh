#!/usr/bin/env bash
# The terms' time in WebAssembly (bench/wasm_term.cpp), for both terms of the portable kernel:
# the term without a fused multiply-add (linked as the program is, through wasm-opt, and as the
# rows modules are, without), and the fused term of relaxed SIMD where node's
# f64x2.relaxed_madd rounds once (platform/wasm/host/relaxed_madd.mjs). Built for wasm32-wasi
# with clang 14 against the wasm preset's libraries (built here when needed, so the kernel is
# the program's), the fused one with that preset's kernel objects of relaxed SIMD, and run
# under node's WASI (node 20 with relaxed SIMD for the fused one).
# MATPOW_BENCH_SHORT=1 makes each one short run, which shows that the bench still builds and
# runs (CI starts it so); its figures then mean nothing.
#
# usage: bench/wasm_term.sh [OUT_DIR]     (default: build/wasm-term-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build/wasm-term-bench}
mkdir -p "$out"
cd "$root"
[ -f build/wasm/build.ninja ] || cmake --preset wasm >/dev/null
libs=build/wasm
relaxed=$libs/matrix/CMakeFiles/matpow_relaxed_kernel.dir
targets=(matpow_kernel_test_support)
if grep -q matpow_relaxed_kernel "$libs/build.ninja"; then targets+=(matpow_relaxed_kernel); fi
cmake --build --preset wasm --target "${targets[@]}" -j "${JOBS:-4}" >/dev/null
clang=(clang++-14 --target=wasm32-wasi --sysroot=/usr)
"${clang[@]}" -isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi \
  -std=c++20 -O2 -Wall -Wextra -Werror -fno-exceptions -mmutable-globals -DMATPOW_SOFT_EXTENDED=1 \
  -I"$root" -c "$here/wasm_term.cpp" -o "$out/wasm_term.o"
link=(-L/usr/lib/wasm32-wasi -L/usr/lib/llvm-14/lib/wasm32-wasi
      "$libs/matrix/libmatpow_kernel_test_support.a" "$libs/matrix/libmatpow_matrix.a"
      "$libs/extended/libmatpow_extended.a"
      "$libs/errors/libmatpow_errors.a" "$libs/platform/libmatpow_platform.a" -lc++ -lc++abi
      -Wl,-z,stack-size=1048576 -Wl,--export=__stack_pointer)
"${clang[@]}" -O2 "$out/wasm_term.o" -o "$out/wasm_term.wasm" "${link[@]}"

run() {
  node --no-warnings "$@" --input-type=module -e '
    import {readFileSync} from "node:fs";
    import {WASI} from "node:wasi";
    const {matpowImports} = await import(process.argv[2]);
    const wasi = new WASI({version: "preview1",
                           env: {MATPOW_BENCH_SHORT: process.env.MATPOW_BENCH_SHORT ?? ""}});
    const module = await WebAssembly.compile(readFileSync(process.argv[1]));
    wasi.start(await WebAssembly.instantiate(module, {...wasi.getImportObject(), matpow: matpowImports()}));
  ' "$module" "$root/platform/wasm/host/faults.mjs"
}

echo "The term without a fused multiply-add (the module linked as the program's, through wasm-opt):"
module=$out/wasm_term.wasm run
# The rows modules are linked with no optimisation level, so that no wasm-opt runs.
"${clang[@]}" "$out/wasm_term.o" -o "$out/wasm_term_rows.wasm" "${link[@]}"
echo
echo "The same linked as the rows modules are, with no wasm-opt:"
module=$out/wasm_term_rows.wasm run

echo
flag=--experimental-wasm-relaxed-simd
if [ ! -f "$relaxed/kernel_relaxed128.cpp.obj" ]; then
  echo "The fused term: not built (no clang++-16, Debian package clang-16)"
  exit 0
fi
rounding=$(node "$flag" --input-type=module -e '
  const {relaxedMadd} = await import(process.argv[1]);
  process.stdout.write(relaxedMadd());' "$root/platform/wasm/host/relaxed_madd.mjs")
if [ "$rounding" != once ]; then
  echo "The fused term: not run, relaxed_madd here rounds $rounding"
  exit 0
fi
# As the rows modules: clang's driver would run wasm-opt, which cannot read relaxed SIMD's
# final opcodes.
"${clang[@]}" "$out/wasm_term.o" "$relaxed/kernel_relaxed128.cpp.obj" \
  -o "$out/wasm_term_relaxed.wasm" "${link[@]}"
echo "The fused term of relaxed SIMD (node $flag; relaxed_madd rounds once here):"
module=$out/wasm_term_relaxed.wasm run "$flag"
