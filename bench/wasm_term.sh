#!/usr/bin/env bash
# The terms' time in WebAssembly (bench/wasm_term.cpp): built for wasm32-wasi with clang 14
# against the wasm preset's libraries (built here when needed, so the kernel is the program's),
# and run under node's WASI. MATPOW_BENCH_SHORT=1 makes it one short run, which shows that
# the bench still builds and runs (CI starts it so); its figures then mean nothing.
#
# usage: bench/wasm_term.sh [OUT_DIR]     (default: build/wasm-term-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build/wasm-term-bench}
mkdir -p "$out"
cd "$root"
[ -f build/wasm/build.ninja ] || cmake --preset wasm >/dev/null
cmake --build --preset wasm --target matpow_kernel_test_support -j "${JOBS:-4}" >/dev/null
libs=build/wasm
clang++-14 --target=wasm32-wasi --sysroot=/usr \
  -isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi \
  -L/usr/lib/wasm32-wasi -L/usr/lib/llvm-14/lib/wasm32-wasi \
  -std=c++20 -O2 -Wall -Wextra -Werror -fno-exceptions -mmutable-globals -DMATPOW_SOFT_EXTENDED=1 -I"$root" \
  "$here/wasm_term.cpp" -o "$out/wasm_term.wasm" \
  "$libs/matrix/libmatpow_kernel_test_support.a" "$libs/matrix/libmatpow_matrix.a" \
  "$libs/extended/libmatpow_extended.a" \
  "$libs/errors/libmatpow_errors.a" "$libs/platform/libmatpow_platform.a" -lc++ -lc++abi \
  -Wl,-z,stack-size=1048576 -Wl,--export=__stack_pointer
node --no-warnings --input-type=module -e '
  import {readFileSync} from "node:fs";
  import {WASI} from "node:wasi";
  const {matpowImports} = await import(process.argv[2]);
  const wasi = new WASI({version: "preview1",
                         env: {MATPOW_BENCH_SHORT: process.env.MATPOW_BENCH_SHORT ?? ""}});
  const module = await WebAssembly.compile(readFileSync(process.argv[1]));
  wasi.start(await WebAssembly.instantiate(module, {...wasi.getImportObject(), matpow: matpowImports()}));
' "$out/wasm_term.wasm" "$root/platform/wasm/host/faults.mjs"
